/*
 * Tests the Antigravity CLI and DeepSeek Harness adapters through pca::render, pca::inspect,
 * pca::check_version and pca::agy_profile. Local helpers wrap render so a success or a refusal is
 * asserted in one place. The refusal helper also checks that the provider's API key does not
 * appear in the error text. Tests go from the version gate, to the preconditions both adapters
 * share, to each adapter's rendering, read-back and refusals. Rendered NewTexts are turned back
 * into CurrentTexts with as_current, so a render can be inspected or rendered again from its own
 * output.
 */
#include <gtest/gtest.h>

#include "adapter_fixture.hpp"
#include "adapters/provider_config_adapters.hpp"
#include "formats/unique.hpp"
#include "formats/yaml_writer.hpp"

using namespace norvex;
using namespace norvex::adapters;
using namespace norvex::adapters::test;
using nlohmann::json;
namespace pca = norvex::adapters::provider_config_adapters;

namespace {

// The lowest Antigravity version the gate accepts, as VersionGate shows.
const std::optional<std::string> kAgyVersion = "1.5.15";
// The one Harness version the gate accepts; the bare release and the next prerelease are both
// refused.
const std::optional<std::string> kHarnessVersion = "0.2.3-alpha.2";

// The "desktop" owner id matters: CommonPreconditions shows that a plain model(...) without it is
// refused as invalid.
Model gm(const std::string& name) { return model(name, std::nullopt, "desktop"); }

// On failure the test is marked failed and a two-entry NewTexts is returned, so callers that index
// [0] and [1] stay in range.
NewTexts agy(const CurrentTexts& texts, const std::vector<Model>& models) {
    auto out = pca::render("antigravity-cli", kAgyVersion, texts, gateway("gemini"), models);
    EXPECT_TRUE(out.has_value()) << (out ? "" : out.error());
    return out ? *out : NewTexts(2);
}

// Same pattern as agy, for the Harness adapter with an "anthropic" gateway.
NewTexts harness(const CurrentTexts& texts, const std::vector<Model>& models) {
    auto out = pca::render("deepseek-harness", kHarnessVersion, texts, gateway("anthropic"), models);
    EXPECT_TRUE(out.has_value()) << (out ? "" : out.error());
    return out ? *out : NewTexts(2);
}

// Returns an empty string when render unexpectedly succeeds, so the caller's EXPECT_EQ on the
// message fails as well.
std::string refusal(const std::string& type, const CurrentTexts& texts, const std::vector<Model>& models,
                    const Provider& p, const std::optional<std::string>& version) {
    auto out = pca::render(type, version, texts, p, models);
    EXPECT_FALSE(out.has_value());
    if (out) return {};
    EXPECT_EQ(out.error().find(p.api_key), std::string::npos) << "key in message";
    return out.error();
}

// The defaults are one valid model and a gemini gateway, so each call changes only the input under
// test.
std::string agy_refusal(const CurrentTexts& texts, const std::vector<Model>& models = {gm("gemini-2.5-pro")},
                        const Provider& p = gateway("gemini")) {
    return refusal("antigravity-cli", texts, models, p, kAgyVersion);
}

std::string harness_refusal(const CurrentTexts& texts, const std::vector<Model>& models = {gm("deepseek-v3")}) {
    return refusal("deepseek-harness", texts, models, gateway("anthropic"), kHarnessVersion);
}

// A parse failure flags the test and yields a null json, so later lookups compare unequal instead
// of crashing.
json yaml(const std::string& text) {
    auto doc = formats::read_unique_yaml(text);
    EXPECT_TRUE(doc.has_value()) << text;
    return doc ? *doc : json();
}

}  // namespace

TEST(ProviderConfigAdapters, VersionGate) {
    const std::string agy_message = "自动接入需要 macOS 上的 Antigravity CLI 1.5.15 或更新的 1.5.x 版本。";
    // Accepted: any 1.5.x with patch at least 15, up to 4294967295 (the 32-bit unsigned maximum),
    // with a single leading plus sign allowed.
    for (const char* ok : {"1.5.15", "1.5.16", "1.5.100", "1.5.+20", "1.5.4294967295"})
        EXPECT_TRUE(pca::check_version("antigravity-cli", std::string(ok))) << ok;
    // Refused: a lower patch, a missing or empty patch, another minor, a prerelease suffix, a
    // patch one past the 32-bit maximum, a doubled or minus sign, and a "v" prefix.
    for (const char* bad : {"1.5.14", "1.5", "1.5.", "1.6.0", "1.5.15-beta", "1.5.4294967296", "1.5.++15", "1.5.-15", "v1.5.15"})
        EXPECT_EQ(pca::check_version("antigravity-cli", std::string(bad)).error(), agy_message) << bad;
    // An unknown version is refused with the same message as a too-old one.
    EXPECT_EQ(pca::check_version("antigravity-cli", std::nullopt).error(), agy_message);
    const std::string harness_message =
        "自动接入仅适用于 macOS 的 DeepSeek Harness Desktop 0.2.3-alpha.2，不修改 CLI 或 Web 配置。";
    EXPECT_TRUE(pca::check_version("deepseek-harness", kHarnessVersion));
    for (const char* bad : {"0.2.3", "0.2.3-alpha.3"})
        EXPECT_EQ(pca::check_version("deepseek-harness", std::string(bad)).error(), harness_message) << bad;
    // claude-code has no version gate, so even an absent version passes.
    EXPECT_TRUE(pca::check_version("claude-code", std::nullopt));
}

TEST(ProviderConfigAdapters, CommonPreconditions) {
    // render applies the version gate itself, before the file and selection checks further down.
    EXPECT_EQ(refusal("antigravity-cli", {std::nullopt, std::nullopt}, {gm("m")}, gateway("gemini"), std::string("1.5.3")),
              "自动接入需要 macOS 上的 Antigravity CLI 1.5.15 或更新的 1.5.x 版本。");
    // A single-entry CurrentTexts is refused as an incomplete file set; Antigravity needs both the
    // settings and the key file.
    EXPECT_EQ(agy_refusal({std::nullopt}), "配置文件集不完整。");
    EXPECT_EQ(agy_refusal({std::nullopt, std::nullopt}, {}), "请先选择模型。");
    const std::string invalid = "所选模型或应用专属 Key 无效，未修改配置。";
    Provider short_key = gateway("gemini");
    // A 15-character key is refused, like the spaced key, the plain provider, the trailing-slash
    // base URL, the wrongly owned model and the id containing "$" below, all with one shared
    // message.
    short_key.api_key = "123456789012345";
    EXPECT_EQ(agy_refusal({std::nullopt, std::nullopt}, {gm("m")}, short_key), invalid);
    Provider spaced = gateway("gemini");
    spaced.api_key = "test gateway key 0123456789";
    EXPECT_EQ(agy_refusal({std::nullopt, std::nullopt}, {gm("m")}, spaced), invalid);
    EXPECT_EQ(agy_refusal({std::nullopt, std::nullopt}, {gm("m")}, provider("gemini")), invalid);
    Provider trailing = gateway("gemini");
    trailing.base_url += "/";
    EXPECT_EQ(agy_refusal({std::nullopt, std::nullopt}, {gm("m")}, trailing), invalid);
    EXPECT_EQ(agy_refusal({std::nullopt, std::nullopt}, {model("m")}), invalid);
    EXPECT_EQ(agy_refusal({std::nullopt, std::nullopt}, {gm("m$")}), invalid);
    // A protocol mismatch has its own message, checked for both adapters.
    EXPECT_EQ(agy_refusal({std::nullopt, std::nullopt}, {gm("m")}, gateway("anthropic")), "所选协议不兼容。");
    EXPECT_EQ(refusal("deepseek-harness", {std::nullopt, std::nullopt}, {gm("m")}, gateway("openai"), kHarnessVersion),
              "所选协议不兼容。");
}

// ---- Antigravity CLI -------------------------------------------------------------------------------------------

TEST(AntigravityCli, RendersAndReadsBack) {
    // The selection repeats "gemini-2.5-pro"; out[0] is the settings JSON and out[1] is the key
    // file, holding the key and one newline.
    const NewTexts out = agy({std::nullopt, std::nullopt}, {gm("gemini-2.5-pro"), gm("gemini-2.5-flash"), gm("gemini-2.5-pro")});
    expect_golden("antigravity/settings.out.json", out[0]);
    EXPECT_EQ(out[1], std::string(kGatewayKey) + "\n");
    // agy_profile reads back the first selected model and the key from the written pair.
    EXPECT_EQ(*pca::agy_profile(as_current(out)), (pca::AgyProfile{"gemini-2.5-pro", kGatewayKey}));
    EXPECT_EQ(*pca::inspect("antigravity-cli", as_current(out)),
              (ClientReading{"gemini", std::string(SERVICE_API_ORIGIN), "gemini-2.5-pro", true}));
    // With no files, inspect still succeeds and reports only the protocol, with the configured
    // flag false.
    EXPECT_EQ(*pca::inspect("antigravity-cli", {std::nullopt, std::nullopt}),
              (ClientReading{"gemini", std::nullopt, std::nullopt, false}));
    // Its own folder may be rewritten with another selection.
    const NewTexts again = agy(as_current(out), {gm("b"), gm("a"), gm("b")});
    // The default model is the label prefix followed by the first selected id, here "b".
    const json doc = *formats::read_unique_json(again[0]);
    EXPECT_EQ(doc["model"], "Norvex \xC2\xB7 b");
    std::vector<std::string> keys;
    // The selection b, a, b yields keys a, b: duplicates collapse, and nlohmann::json objects
    // iterate their keys in sorted order.
    for (const auto& [key, _] : doc["customModelsConfig"]["customModels"].items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"a", "b"}));
}

TEST(AntigravityCli, RefusesAFolderItDidNotWrite) {
    const NewTexts own = agy({std::nullopt, std::nullopt}, {gm("gemini-2.5-pro")});
    const std::string changed = "Antigravity 专属配置已变更，未启动。";
    // Settings without the key file, or the key file alone, count as not yet written.
    EXPECT_EQ(agy_refusal({own[0], std::nullopt}), "Antigravity 专属配置尚未写入。");
    EXPECT_EQ(pca::agy_profile({std::nullopt, own[1]}).error(), "Antigravity 专属配置尚未写入。");
    // Re-parses the adapter's own settings, applies one change, and re-dumps it next to the
    // untouched key file.
    const auto edited = [&](const std::function<void(json&)>& change) {
        json doc = *formats::read_unique_json(own[0]);
        change(doc);
        return CurrentTexts{doc.dump(), own[1]};
    };
    // Each variant differs from the written output in exactly one place: an extra top-level key, a
    // changed label, a removed model, an extra config key, another provider, or CRLF at the end of
    // the key file.
    const CurrentTexts variants[] = {
        edited([](json& d) { d["theme"] = "dark"; }),
        edited([](json& d) { d["customModelsConfig"]["customModels"]["gemini-2.5-pro"]["label"] = "Mine"; }),
        edited([](json& d) { d["customModelsConfig"]["customModels"].erase("gemini-2.5-pro"); }),
        edited([](json& d) { d["customModelsConfig"]["extra"] = 1; }),
        edited([](json& d) { d["modelProvider"] = "openai"; }),
        {own[0], std::string(kGatewayKey) + "\r\n"},
    };
    // render, inspect and agy_profile must all report the same changed message for every variant.
    for (const auto& texts : variants) {
        EXPECT_EQ(agy_refusal(texts), changed) << *texts[0];
        EXPECT_EQ(pca::inspect("antigravity-cli", texts).error(), changed);
        EXPECT_EQ(pca::agy_profile(texts).error(), changed);
    }
    // Extra trailing "\n" on the key file is tolerated, while a trailing "\r\n" counts as a
    // change.
    EXPECT_TRUE(pca::agy_profile({own[0], std::string(kGatewayKey) + "\n\n\n"}).has_value());
    // Duplicate keys are rejected by the unique JSON reader and reported as an invalid format,
    // just like text that is not JSON.
    EXPECT_EQ(agy_refusal({std::string(R"({"model": "a", "model": "a"})"), own[1]}), "Antigravity 配置格式无效，已保留原文件。");
    EXPECT_EQ(agy_refusal({std::string("not json"), own[1]}), "Antigravity 配置格式无效，已保留原文件。");
    // A label prefix with an empty id after it, or a bare id without the prefix, is an invalid
    // default model.
    EXPECT_EQ(agy_refusal({edited([](json& d) { d["model"] = "Norvex \xC2\xB7 "; })[0], own[1]}), "Antigravity 的默认模型无效。");
    EXPECT_EQ(agy_refusal({edited([](json& d) { d["model"] = "gemini-2.5-pro"; })[0], own[1]}), "Antigravity 的默认模型无效。");
    EXPECT_EQ(agy_refusal({edited([](json& d) { d["customModelsConfig"] = 1; })[0], own[1]}), "Antigravity 的模型列表无效。");
    // Ids with "/" are refused for Antigravity even though literal_model_id accepts
    // "org/model:free".
    EXPECT_EQ(agy_refusal({std::nullopt, std::nullopt}, {gm("models/gemini-2.5-pro")}),
              "所选模型 ID 不符合 Antigravity Gemini 路由格式。");
}

// ---- DeepSeek Harness ------------------------------------------------------------------------------------------

TEST(DeepSeekHarness, RendersAbsentAndUserFiles) {
    // With no files, the patch is built from nothing and the credentials hold version 1 with the
    // key under NORVEX_HARNESS_DESKTOP_API_KEY.
    const NewTexts absent = harness({std::nullopt, std::nullopt}, {gm("deepseek-v3")});
    expect_golden("harness/absent.patch.out.yml", absent[0]);
    EXPECT_EQ(yaml(absent[1]), json::parse(R"({"refs": {"NORVEX_HARNESS_DESKTOP_API_KEY": ")" + std::string(kGatewayKey) +
                                           R"("}, "version": 1})"));
    const ClientReading configured{"anthropic", std::string(SERVICE_API_ORIGIN), "deepseek-v3", true};
    EXPECT_EQ(*pca::inspect("deepseek-harness", as_current(absent)), configured);

    // User-supplied patch and credentials fixtures check merging, not only rendering from scratch.
    const CurrentTexts user = {fixture("harness/patch.yml"), fixture("harness/credentials.yaml")};
    const NewTexts out = harness(user, {gm("deepseek-v3"), gm("deepseek-r1"), gm("deepseek-v3")});
    expect_golden("harness/patch.out.yml", out[0]);
    expect_golden("harness/credentials.out.yaml", out[1]);
    EXPECT_EQ(*pca::inspect("deepseek-harness", as_current(out)), configured);
    json patch = yaml(out[0]);
    const json before = yaml(*user[0]);
    // The merge leaves the third plugin entry and the user's deepseek provider as they were.
    EXPECT_EQ(patch[2], before[2]);
    EXPECT_EQ(patch[0]["config"]["providers"]["deepseek"], before[0]["config"]["providers"]["deepseek"]);
    EXPECT_EQ(patch[1]["config"]["temperature"], 0.7);
    EXPECT_FALSE(patch[1]["config"].contains("effort"));
    // Unlike Antigravity, Harness keeps the selection's order and its duplicates in the provider's
    // model list.
    EXPECT_EQ(patch[0]["config"]["providers"]["norvex-desktop"]["models"],
              json::parse(R"([{"id": "deepseek-v3"}, {"id": "deepseek-r1"}, {"id": "deepseek-v3"}])"));
    // The user's own credential ref survives beside the added key.
    EXPECT_EQ(yaml(out[1])["refs"]["DEEPSEEK_API_KEY"], "sk-deepseek-user-0001");

    // A second render keeps what the user added to the provider entry.
    patch[0]["config"]["providers"]["norvex-desktop"]["timeoutMs"] = 60000;
    // Re-renders from the user-edited patch text; the existing provider entry is updated in place
    // instead of being refused as a name clash.
    const NewTexts again = harness({*formats::write_yaml(patch), out[1]}, {gm("deepseek-r1")});
    const json second = yaml(again[0]);
    EXPECT_EQ(second[0]["config"]["providers"]["norvex-desktop"]["timeoutMs"], 60000);
    EXPECT_EQ(second[1]["config"]["model"], "deepseek-r1");

    // When the default model points at another provider, inspect still reports the origin but no
    // model, and configured is false.
    patch[1]["config"]["provider"] = "deepseek";
    EXPECT_EQ(*pca::inspect("deepseek-harness", {*formats::write_yaml(patch), out[1]}),
              (ClientReading{"anthropic", std::string(SERVICE_API_ORIGIN), std::nullopt, false}));
    // A mapping that render would refuse as not being a plugin list still inspects, giving just
    // the protocol.
    EXPECT_EQ(*pca::inspect("deepseek-harness", {std::string("a: 1\n"), std::nullopt}),
              (ClientReading{"anthropic", std::nullopt, std::nullopt, false}));
}

TEST(DeepSeekHarness, Refusals) {
    const std::string unsafe = "Harness 配置包含无法安全合并的 YAML，已保留原文件。";
    // Empty text, duplicate keys, YAML merge keys and an invalid UTF-8 byte all count as unsafe
    // YAML; credentials need the integer version 1 and a mapping of refs; existing names are never
    // overwritten.
    const std::pair<CurrentTexts, const char*> cases[] = {
        {{std::string(""), std::nullopt}, unsafe.c_str()},
        {{std::string("- id: a\n  id: b\n"), std::nullopt}, unsafe.c_str()},
        {{std::string("- <<: {id: a}\n"), std::nullopt}, unsafe.c_str()},
        {{std::string("- id: \"\xff\"\n"), std::nullopt}, unsafe.c_str()},
        {{std::nullopt, std::string("version: 2\n")}, "Harness 凭据格式不支持自动修改。"},
        {{std::nullopt, std::string("refs: {}\n")}, "Harness 凭据格式不支持自动修改。"},
        {{std::nullopt, std::string("version: 1.0\n")}, "Harness 凭据格式不支持自动修改。"},
        {{std::nullopt, std::string("version: 1\nrefs: [a]\n")}, "Harness 的凭据引用格式无效。"},
        {{std::string("id: llm-pi-ai\n"), std::nullopt}, "Harness 桌面配置应为插件列表。"},
        {{std::string("- id: llm-pi-ai\n- id: llm-pi-ai\n"), std::nullopt}, "Harness 配置中有重复条目，已保留原文件。"},
        {{std::string("- id: llm-pi-ai\n  disabled: true\n"), std::nullopt}, "Harness 已禁用所需插件，未修改配置。"},
        {{std::string("- id: agent-default-model\n  remove: true\n"), std::nullopt}, "Harness 已禁用所需插件，未修改配置。"},
        {{std::string("- id: llm-pi-ai\n  config: [1]\n"), std::nullopt}, "Harness 配置必须是映射，已保留原文件。"},
        {{std::string("- id: llm-pi-ai\n  config: {providers: [1]}\n"), std::nullopt}, "Harness 的供应商列表格式无效。"},
        {{std::string("- id: llm-pi-ai\n  config: {providers: {norvex-desktop: {baseURL: \"https://x.example\"}}}\n"), std::nullopt},
         "Harness 中已有同名供应商，未覆盖。"},
        {{std::nullopt, std::string("version: 1\nrefs: {NORVEX_HARNESS_DESKTOP_API_KEY: mine}\n")}, "Harness 中已有同名凭据，未覆盖。"},
        {{std::string("- id: agent-default-model\n  config: off\n"), std::nullopt}, "Harness 默认模型配置无效。"},
    };
    // The failure message prints the patch text, or the credentials text when there is no patch.
    for (const auto& [texts, expected] : cases) EXPECT_EQ(harness_refusal(texts), expected) << texts[0].value_or(texts[1].value_or(""));
    // An explicit disabled: false is accepted; only a true value, or remove: true, blocks the
    // change.
    EXPECT_TRUE(pca::render("deepseek-harness", kHarnessVersion, {std::string("- id: llm-pi-ai\n  disabled: false\n"), std::nullopt},
                            gateway("anthropic"), {gm("m")}));
    // inspect applies the same unsafe-YAML check as render.
    EXPECT_EQ(pca::inspect("deepseek-harness", {std::string("- a: 1\n  a: 2\n"), std::nullopt}).error(), unsafe);
    EXPECT_EQ(pca::inspect("deepseek-harness", {std::nullopt}).error(), "配置文件集不完整。");

    // Aliases come out expanded; an expansion past the reader's bound is refused like any unsafe YAML.
    const NewTexts expanded = harness({std::string("- id: ui\n  config: &c {a: 1}\n- id: tools\n  config: *c\n"), std::nullopt},
                                      {gm("m")});
    EXPECT_EQ(yaml(expanded[0])[1]["config"], json({{"a", 1}}));
    // No alias marker survives in the written patch.
    EXPECT_EQ(expanded[0].find('*'), std::string::npos);
    // a0 holds 10 scalars and each of a1 to a6 lists ten references to the level below, so a6
    // alone expands to 10^7 scalars.
    std::string laughs = "- id: x\n  config:\n    a0: &a0 [1, 1, 1, 1, 1, 1, 1, 1, 1, 1]\n";
    for (int i = 1; i < 7; ++i)
        laughs += "    a" + std::to_string(i) + ": &a" + std::to_string(i) + " [*a" + std::to_string(i - 1) + ", *a" +
                  std::to_string(i - 1) + ", *a" + std::to_string(i - 1) + ", *a" + std::to_string(i - 1) + ", *a" +
                  std::to_string(i - 1) + ", *a" + std::to_string(i - 1) + ", *a" + std::to_string(i - 1) + ", *a" +
                  std::to_string(i - 1) + ", *a" + std::to_string(i - 1) + ", *a" + std::to_string(i - 1) + "]\n";
    EXPECT_EQ(harness_refusal({laughs, std::nullopt}), unsafe);
}
