/*
 * Writes and reads back the two-file settings of the antigravity-cli and deepseek-harness clients
 * so they reach the service's desktop gateway. render checks the version, the file count and the
 * selection, then dispatches on client type and protocol. inspect reports what the two texts point
 * at now. agy_profile is the shared antigravity-cli reader: render uses it so that it overwrites
 * only a folder it wrote itself, and inspect uses it to fill the reading. For deepseek-harness,
 * parse_yaml and encode_yaml wrap the strict YAML reader and writer, and patch_config and
 * map_entry find or create the mappings being patched.
 */
#include "adapters/provider_config_adapters.hpp"

#include <algorithm>
#include <cstdint>

#include "adapters/json_members.hpp"
#include "formats/unique.hpp"
#include "formats/yaml_writer.hpp"

namespace norvex::adapters::provider_config_adapters {
namespace {

using nlohmann::json;

constexpr std::string_view kLabelPrefix = "Norvex \xC2\xB7 ";  // "Norvex · ", 10 bytes
// The key of the gateway entry in the harness providers mapping, and the provider that the
// default-model plugin must name before inspect_harness reports its model.
constexpr std::string_view kHarnessProvider = "norvex-desktop";
// Written as the entry's apiKeyEnv and used as the key under credentials refs that holds the
// client key; render and inspect both require this exact text.
constexpr std::string_view kHarnessKeyRef = "NORVEX_HARNESS_DESKTOP_API_KEY";
constexpr std::string_view kHarnessApi = "anthropic-messages";
constexpr std::string_view kNotMapping = "Harness 配置必须是映射，已保留原文件。";

std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }

// A client key as the service issues it: 16 to 8192 printable ASCII bytes without the space.
bool token_shape(std::string_view key) {
    // Only bytes 0x21 to 0x7E pass, so a 15-byte key fails, and so does any key with a space,
    // newline or non-ASCII byte.
    return key.size() >= 16 && key.size() <= 8192 &&
           std::all_of(key.begin(), key.end(), [](char c) { return c >= 0x21 && c <= 0x7E; });
}

// Allows only ASCII letters, digits and - . : _, so a name holding a slash or space cannot change
// the route path that custom_model builds.
bool gemini_route_id(std::string_view name) {
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
               c == ':' || c == '_';
    });
}

// Keeps everything after the first "://", path included; text without "://" is returned whole.
std::string_view origin_host(std::string_view origin) {
    const std::size_t at = origin.find("://");
    return at == std::string_view::npos ? origin : origin.substr(at + 3);
}

// agy_profile rebuilds this entry for every listed model and compares it with the file, so any
// change here changes what counts as an unchanged folder.
json custom_model(const std::string& name, std::string_view api_origin) {
    return json{{"label", std::string(kLabelPrefix) + name},
                {"modelName", "gemini-api://" + std::string(origin_host(api_origin)) + "/models/" + name}};
}

json agy_settings(json custom_models, const std::string& model) {
    return json{{"customModelsConfig", {{"customModels", std::move(custom_models)}}},
                {"model", std::string(kLabelPrefix) + model},
                {"modelProvider", "gemini"}};
}

// ---- Antigravity CLI ---------------------------------------------------------------------------------------

Outcome<NewTexts> render_antigravity(const CurrentTexts& texts, const Provider& provider,
                                     const std::vector<Model>& models, std::string_view api_origin) {
    // Every name is checked before any file is read, so one bad name rejects the whole selection.
    for (const Model& m : models)
        if (!gemini_route_id(m.name)) return fail("所选模型 ID 不符合 Antigravity Gemini 路由格式。");
    // When either file exists, agy_profile must accept the pair, so a hand-edited folder, or one
    // holding only one of the two files, is refused rather than overwritten.
    if (texts[0] || texts[1])
        if (auto current = agy_profile(texts, api_origin); !current) return std::unexpected(current.error());
    json custom_models = json::object();
    // Keyed by name, so a name selected twice gives one entry; the first model becomes the
    // default.
    for (const Model& m : models) custom_models[m.name] = custom_model(m.name, api_origin);
    auto settings = formats::pretty(agy_settings(std::move(custom_models), models.front().name));
    if (!settings) return std::unexpected(std::move(settings.error()));
    return NewTexts{std::move(*settings), provider.api_key + "\n"};
}

// ---- DeepSeek Harness --------------------------------------------------------------------------------------

// The `config` of the plugin entry `id`, appending the entry when the list has none.
Outcome<json*> patch_config(json& list, std::string_view id) {
    // Only the first entry with a matching string id is used; a second match makes the call fail
    // instead of choosing between them.
    auto entry = std::find_if(list.begin(), list.end(), [&](const json& e) { return is_string(member(e, "id"), id); });
    if (entry == list.end()) {
        // push_back can move the list's elements, so a pointer from an earlier call stays valid
        // only until the list grows; render_harness stops using the llm pointer before it asks for
        // the defaults entry.
        list.push_back(json{{"config", json::object()}, {"id", id}});
        entry = std::prev(list.end());
    } else if (std::any_of(std::next(entry), list.end(), [&](const json& e) { return is_string(member(e, "id"), id); })) {
        return fail("Harness 配置中有重复条目，已保留原文件。");
    }
    const json* disabled = member(*entry, "disabled");
    // An entry whose disabled is anything but false, or that has any remove member, makes the
    // whole write fail.
    if ((disabled && *disabled != json(false)) || member(*entry, "remove"))
        return fail("Harness 已禁用所需插件，未修改配置。");
    if (!entry->is_object()) return fail(kNotMapping);
    if (!entry->contains("config")) (*entry)["config"] = json::object();
    return &(*entry)["config"];
}

// A member that is already present is returned whatever its kind, so callers check that it is a
// mapping.
Outcome<json*> map_entry(json& value, std::string_view key) {
    if (!value.is_object()) return fail(kNotMapping);
    const std::string name(key);
    if (!value.contains(name)) value[name] = json::object();
    return &value[name];
}

// Both documents are changed only in memory and encoded after every check passes, so a failure
// returns before any text is produced.
Outcome<NewTexts> render_harness(const CurrentTexts& texts, const Provider& provider,
                                 const std::vector<Model>& models, std::string_view api_origin) {
    // An absent profile patch starts as an empty plugin list, and absent credentials start as
    // version 1 with no refs.
    auto patch = parse_yaml(texts[0], json::array());
    if (!patch) return std::unexpected(std::move(patch.error()));
    auto credentials = parse_yaml(texts[1], json{{"version", 1}});
    if (!credentials) return std::unexpected(std::move(credentials.error()));
    const json* version = member(*credentials, "version");
    // The version must be the integer 1; a value such as 1.0 or "1" fails.
    if (!version || !version->is_number_integer() || *version != 1) return fail("Harness 凭据格式不支持自动修改。");
    auto refs = map_entry(*credentials, "refs");
    if (!refs) return std::unexpected(std::move(refs.error()));
    if (!(*refs)->is_object()) return fail("Harness 的凭据引用格式无效。");
    if (!patch->is_array()) return fail("Harness 桌面配置应为插件列表。");

    auto llm = patch_config(*patch, "llm-pi-ai");
    if (!llm) return std::unexpected(std::move(llm.error()));
    auto providers = map_entry(**llm, "providers");
    if (!providers) return std::unexpected(std::move(providers.error()));
    if (!(*providers)->is_object()) return fail("Harness 的供应商列表格式无效。");
    json entry;
    // An existing entry is reused only when its apiKeyEnv, baseURL and api all match the gateway;
    // its other members are kept, and only models is replaced.
    if (const json* existing = member(**providers, kHarnessProvider)) {
        if (!is_string(member(*existing, "apiKeyEnv"), kHarnessKeyRef) ||
            !is_string(member(*existing, "baseURL"), api_origin) || !is_string(member(*existing, "api"), kHarnessApi))
            return fail("Harness 中已有同名供应商，未覆盖。");
        entry = *existing;
    } else {
        // A new entry is refused when refs already holds a key under that name.
        if ((*refs)->contains(kHarnessKeyRef)) return fail("Harness 中已有同名凭据，未覆盖。");
        entry = json{{"displayName", "Norvex"}, {"apiKeyEnv", kHarnessKeyRef}, {"baseURL", api_origin}, {"api", kHarnessApi}};
    }
    json list = json::array();
    // Each selected model becomes an entry holding only its id, in selection order.
    for (const Model& m : models) list.push_back(json{{"id", m.name}});
    entry["models"] = std::move(list);
    (**providers)[std::string(kHarnessProvider)] = std::move(entry);

    auto defaults = patch_config(*patch, "agent-default-model");
    if (!defaults) return std::unexpected(std::move(defaults.error()));
    // provider and model are set to the gateway and the first selection, and any effort member is
    // removed.
    if (!(*defaults)->is_object()) return fail("Harness 默认模型配置无效。");
    (**defaults)["provider"] = kHarnessProvider;
    (**defaults)["model"] = models.front().name;
    (*defaults)->erase("effort");
    (**refs)[std::string(kHarnessKeyRef)] = provider.api_key;

    auto patch_text = encode_yaml(*patch);
    if (!patch_text) return std::unexpected(std::move(patch_text.error()));
    auto credentials_text = encode_yaml(*credentials);
    if (!credentials_text) return std::unexpected(std::move(credentials_text.error()));
    return NewTexts{std::move(*patch_text), std::move(*credentials_text)};
}

// Unlike patch_config, this neither adds entries nor checks for duplicates.
const json* first_plugin(const json& patch, std::string_view id) {
    const auto it = std::find_if(patch.begin(), patch.end(), [&](const json& e) { return is_string(member(e, "id"), id); });
    return it == patch.end() ? nullptr : &*it;
}

// A null start or a missing key at any step gives null.
const json* path(const json* at, std::initializer_list<std::string_view> keys) {
    for (const std::string_view key : keys) {
        if (!at) return nullptr;
        at = member(*at, key);
    }
    return at;
}

Outcome<ClientReading> inspect_harness(const CurrentTexts& texts, std::string_view api_origin) {
    auto patch = parse_yaml(texts[0], json::array());
    if (!patch) return std::unexpected(std::move(patch.error()));
    // Absent credentials become an empty mapping with no version, so credentials stay false until
    // the file exists.
    auto credentials = parse_yaml(texts[1], json::object());
    if (!credentials) return std::unexpected(std::move(credentials.error()));
    ClientReading reading{"anthropic", std::nullopt, std::nullopt, false};
    // A patch that is not a list gives the bare reading: no model, no base URL, no credentials.
    if (!patch->is_array()) return reading;
    const json* defaults = path(first_plugin(*patch, "agent-default-model"), {"config"});
    // The model is reported only when the default-model plugin names the gateway provider.
    if (const json* model = path(defaults, {"model"});
        is_string(path(defaults, {"provider"}), kHarnessProvider) && model && model->is_string())
        reading.model = model->get<std::string>();
    const json* entry = path(first_plugin(*patch, "llm-pi-ai"), {"config", "providers", kHarnessProvider});
    // base_url is taken from the gateway entry whatever it holds, while credentials below require
    // it to equal api_origin.
    if (const json* url = path(entry, {"baseURL"}); url && url->is_string()) reading.base_url = url->get<std::string>();
    const json* models = path(entry, {"models"});
    const json* version = member(*credentials, "version");
    const json* key = path(&*credentials, {"refs", kHarnessKeyRef});
    // True only when the entry matches the gateway in all three fields, the default model appears
    // by id in its models list, the credentials version is the integer 1, and the referenced key
    // has the client-key shape.
    reading.credentials =
        entry && is_string(member(*entry, "apiKeyEnv"), kHarnessKeyRef) && is_string(member(*entry, "api"), kHarnessApi) &&
        is_string(member(*entry, "baseURL"), api_origin) && reading.model && models && models->is_array() &&
        std::any_of(models->begin(), models->end(), [&](const json& m) { return is_string(member(m, "id"), *reading.model); }) &&
        version && version->is_number_integer() && *version == 1 && key && key->is_string() &&
        token_shape(key->get_ref<const std::string&>());
    return reading;
}

}  // namespace

// deepseek-harness is admitted only at one exact version, and antigravity-cli at 1.5.N with N of
// at least 15, which may also be written 1.5.+N.
Outcome<void> check_version(std::string_view client_type, const std::optional<std::string>& version) {
    if (client_type == "deepseek-harness") {
        if (!version || *version != "0.2.3-alpha.2")
            return fail("自动接入仅适用于 macOS 的 DeepSeek Harness Desktop 0.2.3-alpha.2，不修改 CLI 或 Web 配置。");
        return {};
    }
    if (client_type != "antigravity-cli") return {};
    const auto admitted = [&] {
        if (!version || !version->starts_with("1.5.")) return false;
        // Skips "1.5.": "1.5.15" leaves 15 and is admitted, "1.5.9" leaves 9 and fails, and
        // "1.5.15-beta" fails on the dash.
        std::string_view rest = std::string_view(*version).substr(4);
        if (rest.starts_with('+')) rest.remove_prefix(1);
        if (rest.empty()) return false;
        std::uint64_t number = 0;
        for (const char c : rest) {
            if (c < '0' || c > '9') return false;
            number = number * 10 + static_cast<unsigned>(c - '0');
            // Stopping at the 32-bit maximum keeps the total far below the 64-bit limit, so a long
            // run of digits fails instead of wrapping.
            if (number > 4294967295ULL) return false;
        }
        return number >= 15;
    };
    if (!admitted()) return fail("自动接入需要 macOS 上的 Antigravity CLI 1.5.15 或更新的 1.5.x 版本。");
    return {};
}

Outcome<NewTexts> render(std::string_view client_type, const std::optional<std::string>& version,
                         const CurrentTexts& texts, const Provider& provider, const std::vector<Model>& models,
                         std::string_view api_origin) {
    if (auto r = check_version(client_type, version); !r) return std::unexpected(r.error());
    if (texts.size() != 2) return fail("配置文件集不完整。");
    // The emptiness check comes before anything reads models.front(), so both renderers can take a
    // first model for granted.
    if (models.empty()) return fail("请先选择模型。");
    // The provider must be the active desktop row whose base URL equals api_origin and whose key
    // has the client-key shape; every model must be active, belong to it and pass
    // literal_model_id.
    const bool gateway = provider.id == "desktop" && provider.is_active && provider.base_url == api_origin &&
                         token_shape(provider.api_key) &&
                         std::all_of(models.begin(), models.end(), [&](const Model& m) {
                             return m.is_active && m.provider_id == provider.id && literal_model_id(m.name);
                         });
    if (!gateway) return fail("所选模型或应用专属 Key 无效，未修改配置。");
    // A known client type paired with the other protocol falls through to the incompatibility
    // failure.
    if (client_type == "antigravity-cli" && provider.protocol == "gemini")
        return render_antigravity(texts, provider, models, api_origin);
    if (client_type == "deepseek-harness" && provider.protocol == "anthropic")
        return render_harness(texts, provider, models, api_origin);
    return fail("所选协议不兼容。");
}

Outcome<ClientReading> inspect(std::string_view client_type, const CurrentTexts& texts, std::string_view api_origin) {
    if (texts.size() != 2) return fail("配置文件集不完整。");
    // Every other client type is read as antigravity-cli.
    if (client_type == "deepseek-harness") return inspect_harness(texts, api_origin);
    ClientReading reading{"gemini", std::nullopt, std::nullopt, false};
    // Both files absent means not yet connected: no error, and credentials stay false.
    if (!texts[0] && !texts[1]) return reading;
    auto profile = agy_profile(texts, api_origin);
    if (!profile) return std::unexpected(std::move(profile.error()));
    // api_origin is used directly, because agy_profile succeeds only when every route was built
    // from it.
    reading.base_url = std::string(api_origin);
    reading.model = std::move(profile->model);
    reading.credentials = true;
    return reading;
}

Outcome<AgyProfile> agy_profile(const CurrentTexts& texts, std::string_view api_origin) {
    if (texts.size() != 2 || !texts[0] || !texts[1]) return fail("Antigravity 专属配置尚未写入。");
    auto doc = formats::read_unique_json(*texts[0]);
    if (!doc) return fail("Antigravity 配置格式无效，已保留原文件。");
    const auto routable = [](std::string_view id) { return literal_model_id(id) && gemini_route_id(id); };
    const json* model = member(*doc, "model");
    if (!model || !model->is_string() || !model->get_ref<const std::string&>().starts_with(kLabelPrefix) ||
        !routable(std::string_view(model->get_ref<const std::string&>()).substr(kLabelPrefix.size())))
        return fail("Antigravity 的默认模型无效。");
    const std::string id = model->get<std::string>().substr(kLabelPrefix.size());
    const json* custom_models = path(&*doc, {"customModelsConfig", "customModels"});
    if (!custom_models || !custom_models->is_object()) return fail("Antigravity 的模型列表无效。");
    // Strips every trailing newline, not only the one that render_antigravity appends.
    std::string key = *texts[1];
    while (key.ends_with('\n')) key.pop_back();
    bool entries_unchanged = true;
    for (const auto& [name, entry] : custom_models->items())
        entries_unchanged = entries_unchanged && routable(name) && entry == custom_model(name, api_origin);
    // The full comparison with agy_settings also rejects extra members, and the default must be
    // one of the listed models.
    const bool unchanged = is_string(member(*doc, "modelProvider"), "gemini") && custom_models->contains(id) &&
                           entries_unchanged && *doc == agy_settings(*custom_models, id) && token_shape(key);
    if (!unchanged) return fail("Antigravity 专属配置已变更，未启动。");
    return AgyProfile{id, std::move(key)};
}

// A present file that read_unique_yaml rejects gives one fixed message, and nothing is merged.
Outcome<nlohmann::json> parse_yaml(const std::optional<std::string>& text, const nlohmann::json& default_document) {
    if (!text) return default_document;
    auto doc = formats::read_unique_yaml(*text);
    if (!doc) return fail("Harness 配置包含无法安全合并的 YAML，已保留原文件。");
    return std::move(*doc);
}

Outcome<std::string> encode_yaml(const nlohmann::json& document) {
    auto out = formats::write_yaml(document);
    if (!out) return fail("无法生成 Harness 配置。");
    return std::move(*out);
}

}  // namespace norvex::adapters::provider_config_adapters
