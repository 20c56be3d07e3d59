/*
 * Validates a client connection before any configuration is written: the model and protocol
 * arguments, client version gates, the protocol each client type accepts, and the grant the
 * service returns. requested_models builds the ordered list sent to the service. check_grant
 * compares the returned grant against that same list, the expected base URL and the key.
 * connection_values turns an accepted grant into an in-memory provider with one selected model and
 * one model per requested id. Each check returns an empty Outcome on success or a failure message,
 * so callers stop at the first refusal.
 */
#include "account/connection_rules.hpp"

#include <algorithm>
#include <set>

#include "account/secrets.hpp"
#include "adapters/provider_config_adapters.hpp"
#include "utils/utf8.hpp"

namespace norvex::account {

namespace {

// Walks the text one scalar at a time. An undecodable sequence (negative result) counts the same
// as a control character, so malformed UTF-8 is rejected too.
bool has_control(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        long c = next_scalar(text, i);
        if (c < 0 || is_control(c)) return true;
    }
    return false;
}

// Trimming must remove nothing, so "a" passes but " a" or "a " fail because their trimmed size
// differs. The entry must also be nonblank, at most 200 bytes, free of commas and free of control
// or undecodable characters.
bool valid_entry(std::string_view entry) {
    std::string_view trimmed = formats::trim_unicode(entry);
    return !trimmed.empty() && trimmed.size() == entry.size() && entry.size() <= 200 &&
           entry.find(',') == std::string_view::npos && !has_control(entry);
}

// Only the first two characters count: "2.0.1" and "2.x" pass, "2" and "20.1" do not.
bool major_two(const std::optional<std::string>& version) {
    return version && version->size() >= 2 && version->starts_with("2.");
}

// Any means the client accepts each of the three protocols; Nothing marks a client type absent
// from the table.
enum class Speaks { Anthropic, OpenAi, Gemini, Any, Nothing };

Speaks protocol_of(std::string_view client_type) {
    static const std::pair<std::string_view, Speaks> table[] = {
        {"claude-code", Speaks::Anthropic},   {"claude-desktop", Speaks::Anthropic}, {"kimi-cli", Speaks::Anthropic},
        {"deepseek-harness", Speaks::Anthropic}, {"codex", Speaks::OpenAi},         {"codex-desktop", Speaks::OpenAi},
        {"hermes", Speaks::OpenAi},           {"workbuddy", Speaks::OpenAi},         {"workbuddy-ai", Speaks::OpenAi},
        {"gemini-cli", Speaks::Gemini},       {"antigravity-cli", Speaks::Gemini},   {"kilo", Speaks::Any},
        {"opencode", Speaks::Any},            {"opencode-desktop", Speaks::Any},     {"openclaw", Speaks::Any},
        {"grok-build", Speaks::Any},
    };
    // Linear lookup by exact, case-sensitive match, so an unlisted spelling such as "Claude-Code"
    // yields Nothing.
    for (auto [type, speaks] : table)
        if (type == client_type) return speaks;
    return Speaks::Nothing;
}

// Takes the vector by value so the caller's list keeps its order; used to compare model lists
// regardless of order.
std::vector<std::string> sorted(std::vector<std::string> values) {
    std::sort(values.begin(), values.end());
    return values;
}

// Every connection model belongs to the provider id "desktop", the same id connection_values gives
// the provider, and starts active.
Model connection_model(std::string id, std::string name) {
    Model m;
    m.id = std::move(id);
    m.name = std::move(name);
    m.provider_id = "desktop";
    m.is_active = true;
    return m;
}

}  // namespace

// Every failing case returns the same message: model_id blank after trimming, over 256 bytes or
// holding control characters; a list that is empty or over 100 entries; model_id not in the list;
// duplicates; any entry refused by valid_entry; or a protocol other than the three names.
Outcome<void> check_connect_arguments(std::string_view model_id, const std::vector<std::string>& model_ids,
                                      std::string_view protocol) {
    if (formats::trim_unicode(model_id).empty() || model_id.size() > 256 || has_control(model_id))
        return fail(kInvalidSelection);
    if (model_ids.empty() || model_ids.size() > 100) return fail(kInvalidSelection);
    if (std::find(model_ids.begin(), model_ids.end(), model_id) == model_ids.end()) return fail(kInvalidSelection);
    // Duplicates are found by building a set: ["a","b","a"] gives a set of size 2 against a list
    // of 3, so it fails.
    if (std::set<std::string>(model_ids.begin(), model_ids.end()).size() != model_ids.size())
        return fail(kInvalidSelection);
    if (!std::all_of(model_ids.begin(), model_ids.end(), [](const std::string& e) { return valid_entry(e); }))
        return fail(kInvalidSelection);
    if (protocol != "anthropic" && protocol != "openai" && protocol != "gemini") return fail(kInvalidSelection);
    return {};
}

// Only four client types are gated here; any other type passes whatever its version. The OpenCode
// and Kimi types need a probed version starting with "2.".
Outcome<void> check_client_version(std::string_view client_type, const std::optional<std::string>& probed,
                                   const std::optional<std::string>& harness_desktop) {
    namespace pca = adapters::provider_config_adapters;
    if (client_type == "deepseek-harness") return pca::check_version(client_type, harness_desktop);
    if (client_type == "antigravity-cli") return pca::check_version(client_type, probed);
    if ((client_type == "opencode" || client_type == "opencode-desktop") && !major_two(probed))
        return fail("OpenCode 自动接入仅支持 2.x。");
    if (client_type == "kimi-cli" && !major_two(probed)) return fail("Kimi 自动接入仅支持 Kimi Code CLI 2.x。");
    return {};
}

Outcome<void> check_protocol(std::string_view client_type, std::string_view protocol) {
    switch (protocol_of(client_type)) {
        case Speaks::Nothing: return fail("此应用尚未适配接入。");
        case Speaks::Any: return {};
        case Speaks::Anthropic: return protocol == "anthropic" ? Outcome<void>() : fail("所选协议不兼容。");
        case Speaks::OpenAi: return protocol == "openai" ? Outcome<void>() : fail("所选协议不兼容。");
        case Speaks::Gemini: return protocol == "gemini" ? Outcome<void>() : fail("所选协议不兼容。");
    }
    // Reached only for a value outside the five enumerators, and treated like an unadapted client.
    return fail("此应用尚未适配接入。");
}

// Example: model_id "b" with list ["a","b","c"] gives ["b","a","c"]. If model_id is absent from
// the list, it is simply prepended.
std::vector<std::string> requested_models(const std::string& model_id, const std::vector<std::string>& model_ids) {
    std::vector<std::string> out{model_id};
    for (const auto& id : model_ids)
        if (id != model_id) out.push_back(id);
    return out;
}

Outcome<void> validate_integration(const IntegrationResponse& grant, std::string_view model_id,
                                   std::string_view protocol, std::string_view api_origin) {
    // The expected base depends on protocol. For anthropic and gemini it is the origin itself; for
    // openai it is the origin plus "/v1", so origin O gives O/v1. An unknown protocol is a
    // contract failure.
    std::string expected_base;
    if (protocol == "anthropic" || protocol == "gemini")
        expected_base = api_origin;
    else if (protocol == "openai")
        expected_base = std::string(api_origin) + "/v1";
    else
        return fail(kContract);
    // The grant must echo exactly that base and the selected model id, and carry a key
    // secret_valid accepts. Any mismatch is a contract failure.
    if (grant.base_url != expected_base || grant.model_id != model_id || !secret_valid(grant.api_key))
        return fail(kContract);
    return {};
}

Outcome<void> check_grant(const IntegrationResponse& grant, std::string_view client_type,
                          const std::vector<std::string>& requested, std::string_view model_id,
                          std::string_view protocol, std::string_view api_origin) {
    // Base, model and key are checked first, so a grant broken on those reports the contract error
    // before the per-client and model-list messages.
    if (auto valid = validate_integration(grant, model_id, protocol, api_origin); !valid) return valid;
    if (!grant.client_type || *grant.client_type != client_type)
        return fail("官网尚未确认按应用复用 Key，未修改配置。请等待服务端更新后重试。");
    // The comparison ignores order but not duplicates or extra ids: the service must return
    // exactly the requested multiset.
    if (sorted(grant.model_ids) != sorted(requested))
        return fail("官网尚未支持多模型授权或返回列表不一致，未修改应用配置。请先更新官网服务。");
    return {};
}

// Copies base URL and key from the grant without checking them, and fixes the health fields at
// score 100 with status "unknown".
ConnectionValues connection_values(const IntegrationResponse& grant, const std::string& model_id,
                                   const std::string& protocol, const std::vector<std::string>& requested) {
    ConnectionValues out;
    Provider& p = out.provider;
    p.id = "desktop";
    p.name = "Norvex";
    p.base_url = grant.base_url;
    p.protocol = protocol;
    p.api_key = grant.api_key;
    p.is_active = true;
    p.health_score = 100;
    p.health_status = "unknown";
    // The selection takes the caller's model_id as id and the grant's model_id as name; after
    // check_grant these are equal. The models list adds one entry per requested id, so a list
    // built by requested_models also contains the selection, as its first entry.
    out.selection = connection_model(model_id, grant.model_id);
    for (const auto& id : requested) out.models.push_back(connection_model(id, id));
    return out;
}

}  // namespace norvex::account
