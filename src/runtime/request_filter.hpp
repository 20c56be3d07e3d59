#pragma once
// Keeps the native Codex app server on the program's provider and credentials and off realtime voice:
// which requests from Codex Desktop are refused, the thread route check and the refusal reply.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "runtime/codex_connection.hpp"

namespace norvex::runtime {

inline constexpr std::string_view kSwitchMessage =
    "Norvex 接入期间不支持切换供应商、登录凭据或使用实时语音。请退出接入后操作。";
inline constexpr std::string_view kRouteCheckPrefix = "norvex-route-check-";

// Reads one JSON text as `nlohmann::json::parse` does (a repeated member keeps its last value); `repeated`
// tells whether some object in it names a member twice. Such a request means different things to different
// readers, so the filter's judgement of it would not hold for the native app server: it is refused.
std::optional<nlohmann::json> parse_message(std::string_view text, bool& repeated);

// None, or the message the request is refused with.
std::optional<std::string_view> blocked_request(const nlohmann::json& request, const ProviderOverrides& table);
bool changes_route(std::string_view key_path);

// The refusal line for a request with that id (newline included).
std::string refusal_reply(const nlohmann::json& id, std::string_view message);

// True for "thread/resume" and "thread/fork", which are forwarded only after a route check.
bool needs_route_check(const nlohmann::json& request);
std::string new_route_check_id();
// The "thread/read" line asking the native app server about the request's thread.
std::string route_check_request(const std::string& check_id, const nlohmann::json& request);
// A route-check reply: the raw text names the prefix, the line is JSON, and its `id` starts with it.
std::optional<nlohmann::json> route_check_reply(std::string_view line);
// None when the thread the reply describes may be resumed or forked by the request; else the route message.
std::optional<std::string_view> judge_route(const nlohmann::json& request, const nlohmann::json& reply,
                                            const ProviderOverrides& table);

// A member of an object, or null for anything else.
const nlohmann::json& member_or_null(const nlohmann::json& value, std::string_view key);

}  // namespace norvex::runtime
