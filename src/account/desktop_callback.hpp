#pragma once
// desktop_callback: the one-shot loopback listener of a browser sign-in. It accepts one GET of the secret
// path with the expected state on 127.0.0.1, hands the code over, and later redirects the waiting browser
// to the site's result page.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace norvex::account {

struct CallbackLimits {
    std::chrono::milliseconds overall{600'000};
    std::chrono::milliseconds per_connection{2'000};
    std::chrono::milliseconds result_wait{90'000};
};

// What a finished listener task left: the code, or one of its error texts, or nothing of its own (aborted).
struct ListenerResult {
    std::optional<std::string> code{};
    std::optional<std::string> error{};
    bool aborted = false;
};

class ListenerTask;

// The listener task's handle: looked at without waiting, and aborted from any thread.
class ListenerHandle {
public:
    explicit ListenerHandle(std::shared_ptr<ListenerTask> task) : task_(std::move(task)) {}
    // None while the task still runs.
    std::optional<ListenerResult> result() const;
    void abort() const;

private:
    std::shared_ptr<ListenerTask> task_;
};

class Callback {
public:
    // `site_origin` is the site origin without a trailing "/", used in the redirect.
    static std::expected<std::unique_ptr<Callback>, std::string> bind(std::string callback_path,
                                                                      std::string callback_state,
                                                                      std::string site_origin,
                                                                      CallbackLimits limits = {});
    ~Callback();
    Callback(const Callback&) = delete;
    Callback& operator=(const Callback&) = delete;

    // Sends the sign-in's outcome to the waiting browser; only the first call counts.
    void finish(bool success);

    const std::string& callback_path() const { return path_; }
    const std::string& callback_state() const { return state_; }
    std::uint16_t callback_port() const { return port_; }
    const ListenerHandle& listener() const { return listener_; }

    struct Outcome;

private:
    Callback(std::string path, std::string state, std::uint16_t port, ListenerHandle listener,
             std::shared_ptr<Outcome> outcome)
        : path_(std::move(path)), state_(std::move(state)), port_(port), listener_(std::move(listener)),
          outcome_(std::move(outcome)) {}

    std::string path_;
    std::string state_;
    std::uint16_t port_;
    ListenerHandle listener_;
    std::shared_ptr<Outcome> outcome_;  // the sending end; null once finish or drop used it
};

// The authorisation code of an acceptable request head, or none.
std::optional<std::string> parse_request(std::string_view bytes, std::uint16_t port, std::string_view path,
                                         std::string_view state);

// application/x-www-form-urlencoded pairs of a query (no leading "?").
std::vector<std::pair<std::string, std::string>> form_decode(std::string_view query);

}  // namespace norvex::account
