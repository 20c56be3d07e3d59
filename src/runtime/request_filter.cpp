/*
 * Decides which Codex Desktop requests the native app server may receive. `parse_message` reads a
 * line while noting repeated member names. `blocked_request` refuses provider, login and realtime
 * switches and config writes that touch routing keys. `thread/resume` and `thread/fork` are held
 * for a route check: a `thread/read` line with a prefixed id is sent, `route_check_reply`
 * recognises its reply, and `judge_route` compares the thread's provider and path with the
 * request.
 */
#include "runtime/request_filter.hpp"

#include <array>
#include <vector>

#include "config/config_file.hpp"

namespace norvex::runtime {

namespace {

using nlohmann::json;

// Methods refused outright, whatever their parameters.
constexpr std::array<std::string_view, 7> kSwitchMethods = {
    "account/logout",    "account/login/start",        "account/gatewayOAuth/login", "account/gcp/setup",
    "account/bedrock/setup", "modelProvider/default/set", "modelProvider/config/write"};
// Top-level configuration keys that can move traffic off the program's provider or credentials;
// `changes_route` matches only the first dotted segment of a key path against them.
constexpr std::array<std::string_view, 9> kRoutingKeys = {
    "profile",         "profiles",         "oss_provider",        "model_provider",           "model_providers",
    "openai_base_url", "chatgpt_base_url", "forced_login_method", "cli_auth_credentials_store"};
constexpr std::string_view kRealtime = "thread/realtime/";

bool key_path_routes(const json& value) {
    return value.is_string() && changes_route(value.get_ref<const std::string&>());
}

// Builds the value as json::parse does, noting any object member named twice.
class NoteRepeats final : public json::json_sax_t {
public:
    json root;
    bool repeated = false;

    bool null() override { return put(nullptr); }
    bool boolean(bool v) override { return put(v); }
    bool number_integer(json::number_integer_t v) override { return put(v); }
    bool number_unsigned(json::number_unsigned_t v) override { return put(v); }
    bool number_float(json::number_float_t v, const json::string_t&) override { return put(v); }
    bool string(json::string_t& v) override { return put(std::move(v)); }
    bool binary(json::binary_t& v) override { return put(json::binary(std::move(v))); }
    bool start_object(std::size_t) override { return open(json::object()); }
    bool key(json::string_t& name) override {
        json& object = *open_.back();
        // A repeated name is noted, then `object[name]` reuses the existing member so the later
        // value overwrites the earlier, matching `json::parse`.
        repeated |= object.contains(name);
        slot_ = &object[name];
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(json::array()); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    // Puts a finished value where the parse stands: as the root when no container is open,
    // appended to an open array, or into the member whose key came last; the returned address lets
    // `open` track a new container.
    json* place(json&& v) {
        if (open_.empty()) return &(root = std::move(v));
        json& top = *open_.back();
        if (top.is_array()) {
            top.push_back(std::move(v));
            return &top.back();
        }
        return &(*slot_ = std::move(v));
    }
    bool put(json v) {
        place(std::move(v));
        return true;
    }
    bool open(json v) {
        open_.push_back(place(std::move(v)));
        return true;
    }
    bool close() {
        open_.pop_back();
        return true;
    }

    std::vector<json*> open_;  // the containers still open; an array only grows at its last element
    json* slot_ = nullptr;     // the member whose key was read last
};

}  // namespace

const json& member_or_null(const json& value, std::string_view key) {
    // A function-local static, so the reference returned for a missing member stays valid for the
    // caller.
    static const json null;
    if (!value.is_object()) return null;
    auto it = value.find(key);
    return it == value.end() ? null : *it;
}

std::optional<json> parse_message(std::string_view text, bool& repeated) {
    NoteRepeats sax;
    // Any syntax error makes `parse_error` return false, which stops the parse; `repeated` is then
    // left untouched.
    if (!json::sax_parse(text.begin(), text.end(), &sax)) return std::nullopt;
    repeated = sax.repeated;
    return std::move(sax.root);
}

bool changes_route(std::string_view key_path) {
    // With no dot `find` gives npos and the whole path is taken: "model_providers.x.base_url" and
    // "model_providers" both yield "model_providers".
    const std::string_view first = key_path.substr(0, key_path.find('.'));
    for (auto key : kRoutingKeys)
        if (first == key) return true;
    return first.starts_with("experimental_realtime_");
}

std::optional<std::string_view> blocked_request(const json& request, const ProviderOverrides& table) {
    const json& method_value = member_or_null(request, "method");
    if (!method_value.is_string()) return std::nullopt;
    const std::string& method = method_value.get_ref<const std::string&>();
    for (auto m : kSwitchMethods)
        if (method == m) return kSwitchMessage;
    // All realtime methods but listing, stopping and voice listing are refused.
    if (method.starts_with(kRealtime) && method != "thread/realtime/list" && method != "thread/realtime/stop" &&
        method != "thread/realtime/listVoices")
        return kSwitchMessage;

    const json& params = member_or_null(request, "params");
    const json& provider = member_or_null(params, "modelProvider");
    if (provider.is_string() && !provider_allowed(provider.get_ref<const std::string&>(), table)) return kRouteMessage;
    // A resume carrying its own `history` is refused whatever the thread's recorded provider.
    if (method == "thread/resume" && !member_or_null(params, "history").is_null()) return kRouteMessage;

    // A routing key among the `config` overrides refuses every method; the branches below add
    // checks on the keys each write names.
    bool routing_config = false;
    if (const json& config = member_or_null(params, "config"); config.is_object())
        for (const auto& [key, value] : config.items())  // nlohmann::json keeps keys in ascending order
            if ((routing_config = changes_route(key))) break;

    // A batch write is refused if any edit's `keyPath` routes; edits without a string `keyPath`
    // pass.
    if (method == "config/batchWrite") {
        if (const json& edits = member_or_null(params, "edits"); edits.is_array()) {
            if (routing_config) return kRouteMessage;
            for (const json& edit : edits)
                if (key_path_routes(member_or_null(edit, "keyPath"))) return kRouteMessage;
            return std::nullopt;
        }
    } else if (method == "config/value/write") {
        if (const json& key_path = member_or_null(params, "keyPath"); key_path.is_string())
            return routing_config || key_path_routes(key_path) ? std::optional(kRouteMessage) : std::nullopt;
    }
    return routing_config ? std::optional(kRouteMessage) : std::nullopt;
}

std::string refusal_reply(const json& id, std::string_view message) {
    // The refusal echoes the request's id so Codex Desktop can match it to the call it made.
    json reply = {{"error", {{"code", -32602}, {"message", message}}}, {"id", id}};
    return reply.dump() + "\n";
}

bool needs_route_check(const json& request) {
    const json& method = member_or_null(request, "method");
    return method == "thread/resume" || method == "thread/fork";
}

std::string new_route_check_id() { return std::string(kRouteCheckPrefix) + config_file::new_uuid_v4(); }

std::string route_check_request(const std::string& check_id, const json& request) {
    json line = {{"id", check_id},
                 {"method", "thread/read"},
                 {"params", {{"includeTurns", false}, {"threadId", member_or_null(member_or_null(request, "params"), "threadId")}}}};
    return line.dump() + "\n";
}

std::optional<json> route_check_reply(std::string_view line) {
    // A cheap substring test skips parsing for every line that cannot be a route-check reply.
    if (line.size() < kRouteCheckPrefix.size() || line.find(kRouteCheckPrefix) == std::string_view::npos)
        return std::nullopt;
    json value = json::parse(line, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    const json& id = member_or_null(value, "id");
    if (!id.is_string() || !id.get_ref<const std::string&>().starts_with(kRouteCheckPrefix)) return std::nullopt;
    return value;
}

std::optional<std::string_view> judge_route(const json& request, const json& reply, const ProviderOverrides& table) {
    const json& thread = member_or_null(member_or_null(reply, "result"), "thread");
    const json& provider = member_or_null(thread, "modelProvider");
    // A thread with no string provider is refused too, as is one whose provider the table does not
    // allow.
    if (!provider.is_string() || !provider_allowed(provider.get_ref<const std::string&>(), table)) return kRouteMessage;
    const json& path = member_or_null(member_or_null(request, "params"), "path");
    // A request naming a `path` must name exactly the path the native app server reports for that
    // thread.
    if (!path.is_null() && path != member_or_null(thread, "path")) return kRouteMessage;
    return std::nullopt;
}

}  // namespace norvex::runtime
