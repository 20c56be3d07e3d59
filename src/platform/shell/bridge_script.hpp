#pragma once
// The page side of the command bridge, injected into the top frame before any page script runs.
#include <string>
#include <string_view>

namespace norvex::shell {

// Name of the WebKit script message handler that carries calls to the native side.
inline constexpr std::string_view kBridgeHandler = "norvex";

// `token` is a per-process secret that only this script knows; the native side drops calls without it,
// so frames that did not get the script cannot call in through the shared message handler.
inline std::string bridge_script(std::string_view token) {
    std::string script = R"JS((() => {
  if (window.__NORVEX_BRIDGE__) return;
  const port = window.webkit.messageHandlers.norvex;
  const token = "@TOKEN@";
  const channels = new Map();
  let nextChannel = 1;

  class Channel {
    constructor() {
      this.id = nextChannel++;
      this.onmessage = () => {};
      channels.set(this.id, this);
    }
    toJSON() {
      return { __channel__: this.id };
    }
  }

  // The answer is the message's reply, "[true, value]" or "[false, error]"; it reaches only the page that asked.
  function invoke(cmd, args) {
    const values = args === undefined || args === null ? {} : args;
    let body;
    try {
      body = JSON.stringify({ token, cmd: String(cmd), args: values });
    } catch (error) {
      return Promise.reject(String(error));
    }
    const owned = [];
    for (const value of Object.values(values)) if (value instanceof Channel) owned.push(value.id);
    return port.postMessage(body).then((reply) => {
      for (const channel of owned) channels.delete(channel);
      const [ok, value] = JSON.parse(reply);
      if (ok) return value;
      throw value;
    });
  }

  function message(channelId, value) {
    const channel = channels.get(channelId);
    if (channel) channel.onmessage(value);
  }

  Object.defineProperty(window, "__NORVEX_BRIDGE__", {
    value: Object.freeze({ invoke, Channel, __message: message }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
)JS";
    script.replace(script.find("@TOKEN@"), 7, token);
    return script;
}

}  // namespace norvex::shell
