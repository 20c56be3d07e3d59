#pragma once
// desktop_account: the one call to the Norvex service API (`request`), its transport rules, the
// strict reading of replies and the translation of every failure into one code or message.
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "formats/url.hpp"

namespace norvex::account {

inline constexpr std::string_view kContract = "Norvex 返回的数据不符合安全契约。";

template <class T>
using Outcome = std::expected<T, std::string>;

inline std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }

// Where and how requests go. `site` is the origin constant (https, no path, no trailing "/").
struct ServiceConfig {
    std::string site;
    // PEM trusted besides the built-in roots (test-hook builds and tests only).
    std::string extra_ca_pem;
    std::chrono::milliseconds connect_timeout{10'000};
    std::chrono::milliseconds total_timeout{20'000};
};

inline constexpr std::uint64_t kReplyLimit = 2'097'152;

// The site origin as a parsed URL; its href ("https://host/") is the text sessions and owners use.
Outcome<formats::Url> site_url(const ServiceConfig& config);

// One attempt; a 2xx body strictly read as JSON (no duplicate member, at most 127 levels, nothing after).
Outcome<nlohmann::json> request(const ServiceConfig& config, const formats::Url& site, std::string_view method,
                                std::string_view path, const std::optional<std::string>& token,
                                const std::optional<nlohmann::json>& body);

// `request` with the reply decoded by `read` (none: the reply breaks the agreed form).
template <class Reader>
auto request_as(const ServiceConfig& config, const formats::Url& site, std::string_view method, std::string_view path,
                const std::optional<std::string>& token, const std::optional<nlohmann::json>& body, Reader read)
    -> Outcome<typename decltype(read(std::declval<const nlohmann::json&>()))::value_type> {
    auto reply = request(config, site, method, path, token, body);
    if (!reply) return std::unexpected(reply.error());
    auto value = read(*reply);
    if (!value) return fail(kContract);
    return std::move(*value);
}

// The error text of a reply whose status is outside 200..299.
std::string translate_failure(long status, std::string_view body, std::string_view path,
                              const std::optional<nlohmann::json>& request_body);

// Strict reading of a whole reply body.
std::optional<nlohmann::json> read_reply(std::string_view body);

}  // namespace norvex::account
