#pragma once
// The program's one HTTPS client (libcurl): fixed time-outs, no redirects unless a request opts in to
// https-only ones, proxy control, a body cap
// enforced while reading, optional streaming, progress and abort. Trusted roots are the CA bundle built
// into the executable, never the system store, plus an optional extra PEM the caller supplies.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace norvex::http {

using Header = std::pair<std::string, std::string>;

enum class Proxy {
    System,  // the proxy environment variables apply
    None,    // never a proxy, whatever the environment says
};

struct Request {
    std::string method = "GET";
    std::string url;
    std::vector<Header> headers;
    std::optional<std::string> body;
    std::chrono::milliseconds connect_timeout{10'000};
    std::chrono::milliseconds total_timeout{20'000};
    // Largest body accepted; a declared larger Content-Length is refused before any body byte.
    std::optional<std::uint64_t> max_body;
    Proxy proxy = Proxy::System;
    bool https_only = true;
    // Redirects followed, each to an https address; 0 makes a 3xx the reply. An Authorization header is
    // dropped when a hop leaves the first address's host, port or scheme.
    int https_redirects = 0;
    // PEM certificates trusted besides the built-in roots (tests, test-hook builds).
    std::string extra_ca_pem;
    // When set, body bytes go here instead of into Response::body; return false to stop the transfer.
    std::function<bool(std::string_view chunk)> sink;
    // Called once the final reply's status and headers are in (a redirect that is followed is not final), before any body byte, with its declared
    // Content-Length (when it is a decimal number); false aborts.
    std::function<bool(long status, const std::vector<Header>& headers, std::optional<std::uint64_t> declared_length)>
        on_headers;
    // Called while transferring with bytes received and the declared total (if any); false aborts.
    std::function<bool(std::uint64_t received, std::optional<std::uint64_t> total)> progress;
};

struct Response {
    long status = 0;
    std::vector<Header> headers;  // of the final reply, in arrival order
    std::string body;             // empty when a sink took the body

    // First header of that name, compared ASCII case-insensitively.
    std::optional<std::string> header(std::string_view name) const;
};

enum class ErrorKind {
    Setup,     // the client could not be built
    Timeout,   // the time limits ran out before the status and headers arrived
    Connect,   // no reply: name resolution, refused connection, TLS, proxy
    Read,      // the body broke off or timed out after the headers arrived
    TooLarge,  // declared or received body above max_body
    Aborted,   // the sink or the progress callback stopped the transfer
};

struct Error {
    ErrorKind kind;
    std::string detail;  // libcurl's description; never carries headers or bodies
};

// The built-in trusted roots (PEM), embedded at build time.
std::string_view builtin_ca_bundle();

// One request with a fresh handle: no connection, cookie or TLS session is shared between two calls.
std::expected<Response, Error> perform(const Request& request);

}  // namespace norvex::http
