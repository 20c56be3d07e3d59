#pragma once
// The loopback API bridge: an HTTP/1.1 server on 127.0.0.1 that stands in for the service's `/v1` API while
// Codex Desktop runs through the program. It takes only Responses API calls that carry the per-run token,
// forwards each to the service with the real client key, and streams the answer back; the native executable
// never holds the key.
#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>

namespace norvex::runtime {

inline constexpr std::size_t kBridgeBodyLimit = 67'108'864;
inline constexpr std::string_view kStreamInterrupted = "Codex response stream interrupted";
// Connections served at once; more wait in the listen queue, so idle ones cannot use up the descriptors.
inline constexpr std::size_t kBridgeMaxConnections = 64;

struct BridgeSettings {
    std::string api_base_url;  // the service API origin followed by "/v1"
    std::string client_key;
    std::string extra_ca_pem;  // trusted besides the built-in roots (tests, test-hook builds)
    std::chrono::milliseconds head_timeout{15'000};
    std::chrono::milliseconds connect_timeout{15'000};
    std::size_t max_connections = kBridgeMaxConnections;
};

class HttpBridge {
public:
    // Listens at once on 127.0.0.1 with a port the system picks; serves on `io` while it runs.
    static std::expected<std::unique_ptr<HttpBridge>, std::string> start(boost::asio::io_context& io,
                                                                         BridgeSettings settings);
    // Stops serving: the listener closes and every connection, streaming answers included, is cut.
    ~HttpBridge();
    HttpBridge(const HttpBridge&) = delete;
    HttpBridge& operator=(const HttpBridge&) = delete;

    const std::string& base_url() const { return base_url_; }
    const std::string& token() const { return token_; }
    unsigned short port() const { return port_; }

    struct State;

private:
    HttpBridge() = default;
    std::shared_ptr<State> state_;
    std::string base_url_, token_;
    unsigned short port_ = 0;
};

// Byte-for-byte comparison whose time does not depend on where the texts differ.
bool same_secret(std::string_view a, std::string_view b);

}  // namespace norvex::runtime
