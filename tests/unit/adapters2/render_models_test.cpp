// Selection rules, strategies and dispatch of the adapter entry.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "adapters/client_adapter.hpp"
#include "formats/jsonc.hpp"
#include "formats/toml.hpp"
#include "support.hpp"

namespace norvex::adapters {
namespace {

using nlohmann::json;
using testing::error_of;
using testing::model;
using testing::models;
using testing::provider;

const std::vector<std::string> kAllTypes = {
    "claude-code", "codex",          "codex-desktop",  "gemini-cli",       "opencode",    "opencode-desktop",
    "kimi-cli",    "kilo",           "hermes",         "openclaw",         "grok-build",  "copilot-cli",
    "antigravity", "antigravity-cli", "claude-desktop", "cursor",          "cursor-desktop", "windsurf",
    "deepseek",    "deepseek-harness", "workbuddy",    "workbuddy-ai",     "no-such-client"};

TEST(RenderModels, EmptySelectionIsRefusedForEveryType) {
    for (const auto& type : kAllTypes)
        EXPECT_EQ(error_of(render_models(type, "2.0.1", {std::nullopt}, provider(), {})), "Select at least one model")
            << type;
}

TEST(RenderModels, ProviderAndSelectionChecksComeBeforeDispatch) {
    Provider inactive = provider();
    inactive.is_active = false;
    Provider no_id = provider();
    no_id.id.clear();
    EXPECT_EQ(error_of(render_models("copilot-cli", std::nullopt, {}, inactive, models({"a"}))),
              "An active provider is required");
    EXPECT_EQ(error_of(render_models("codex", std::nullopt, {}, no_id, models({"a"}))), "An active provider is required");
    EXPECT_EQ(error_of(render_models("copilot-cli", std::nullopt, {}, provider(), models({"a"}))),
              "This client supports detection and backups only");
    EXPECT_EQ(error_of(render_models("cursor-desktop", std::nullopt, {}, provider(), models({"a"}))),
              "This client supports detection and backups only");
    EXPECT_EQ(error_of(render_models("Codex", std::nullopt, {}, provider(), models({"a"}))),
              "This client supports detection and backups only");
}

TEST(RenderModels, SelectionCheckRefusesTheWholeSelection) {
    const std::string kSelection = "Selected models must be active literal IDs from the selected provider";
    const char* bad_names[] = {" a", "a\tb", "a$b", "a\"b", "a'b", "a`b", "a\\b", "{env:X}", "{file:x}", "a{{b",
                               "a}}b", "", "a\u00a0b", "a\u3000", "a\x7f"};
    for (const char* name : bad_names) {
        std::vector<Model> selection = models({"good"});
        selection.push_back(model(name));
        EXPECT_EQ(error_of(render_models("claude-code", std::nullopt, {std::nullopt}, provider("anthropic"), selection)),
                  kSelection)
            << name;
    }
    Model inactive = model("a");
    inactive.is_active = false;
    Model foreign = model("a");
    foreign.provider_id = "other";
    for (const Model& bad : {inactive, foreign, model("a", 0), model("a", -5)})
        EXPECT_EQ(error_of(render_models("codex", std::nullopt, {std::nullopt, std::nullopt}, provider(), {bad})),
                  kSelection);
    EXPECT_TRUE(render_models("codex", std::nullopt, {std::nullopt, std::nullopt}, provider(), {model("a")}));
    // A number sign passes the selection check; only OpenCode refuses it.
    EXPECT_TRUE(render_models("codex", std::nullopt, {std::nullopt, std::nullopt}, provider(), {model("a#b")}));
    EXPECT_EQ(error_of(render_models("opencode", "2", {std::nullopt}, provider(), {model("a#b")})),
              "OpenCode model IDs containing # conflict with variant syntax");
}

TEST(RenderModels, ProtocolAndKeyChecks) {
    EXPECT_EQ(error_of(render_models("codex", std::nullopt, {std::nullopt, std::nullopt}, provider("anthropic"),
                                     models({"a"}))),
              "codex requires openai-compatible protocol");
    EXPECT_EQ(error_of(render_models("codex-desktop", std::nullopt, {std::nullopt, std::nullopt}, provider("gemini"),
                                     models({"a"}))),
              "codex-desktop requires openai-compatible protocol");
    EXPECT_EQ(error_of(render_models("claude-code", std::nullopt, {std::nullopt}, provider("openai"), models({"a"}))),
              "claude-code requires anthropic-compatible protocol");
    EXPECT_EQ(error_of(render_models("gemini-cli", std::nullopt, {std::nullopt, std::nullopt}, provider("openai"),
                                     models({"a"}))),
              "gemini-cli requires gemini-compatible protocol");
    EXPECT_EQ(error_of(render_models("cursor", std::nullopt, {std::nullopt}, provider("mistral"), models({"a"}))),
              "cursor requires mistral-compatible protocol");
    for (const char* protocol : {"anthropic", "openai", "gemini"})
        EXPECT_TRUE(render_models("deepseek", std::nullopt, {std::nullopt}, provider(protocol), models({"a"})))
            << protocol;

    Provider blank_key = provider();
    blank_key.api_key = " \u3000\t";
    EXPECT_EQ(error_of(render_models("opencode-desktop", "2.0.0", {std::nullopt}, blank_key, models({"a"}))),
              "An API key is required for this client");
    EXPECT_EQ(error_of(render_models("windsurf", std::nullopt, {std::nullopt}, blank_key, models({"a"}))),
              "An API key is required for this client");
    const auto opencode = render_models("opencode", "2.0.0", {std::nullopt}, blank_key, models({"a"}));
    ASSERT_TRUE(opencode) << opencode.error();
    // The key is written exactly as given.
    EXPECT_EQ(formats::parse_jsonc((*opencode)[0])->at("providers").at("norvex-6465736b746f70").at("settings").at("apiKey"),
              " \u3000\t");
}

TEST(RenderModels, OnlyTheFirstModelIsWrittenButEveryModelIsTried) {
    const auto written = render_models("claude-code", std::nullopt, {std::nullopt}, provider("anthropic"),
                                       models({"a", "b"}));
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(json::parse((*written)[0]).at("model"), "a");
    // b cannot be rendered alone for OpenCode (number sign), so the pair is refused.
    EXPECT_EQ(error_of(render_models("opencode", "2", {std::nullopt}, provider(), {model("a"), model("b#c")})),
              "OpenCode model IDs containing # conflict with variant syntax");
}

TEST(RenderModels, OpenCodeChainsEveryModelAndNamesTheFirstAsDefault) {
    const auto result = render_models("opencode", "2.1.0", {std::nullopt}, provider(), models({"a", "b", "c"}));
    ASSERT_TRUE(result) << result.error();
    ASSERT_EQ(result->size(), 1u);
    const auto config = formats::parse_jsonc((*result)[0]);
    const json& entry = config->at("providers").at("norvex-6465736b746f70");
    EXPECT_EQ(entry.at("models"), json::parse(R"({"a":{"name":"a"},"b":{"name":"b"},"c":{"name":"c"}})"));
    EXPECT_EQ(config->at("model"), "norvex-6465736b746f70/a");
    // Rendered b, then c, then a: the models appear in that insertion order in the text.
    const std::string& text = (*result)[0];
    EXPECT_LT(text.find("\"b\":{"), text.find("\"c\":{"));
    EXPECT_LT(text.find("\"c\":{"), text.find("\"a\":{"));
}

TEST(RenderModels, OpenCodeStaleModels) {
    const std::string start = R"({
  // mine
  "theme": "dark",
  "providers": {"norvex-6465736b746f70": {"name": "Norvex", "package": "@opencode/ai/providers/openai-compatible",
    "settings": {"baseURL": "https://api.norvex.dev/v1", "apiKey": "old"},
    "models": {"old": {"name": "old"}, "a": {"name": "a"}}}}
})";
    const auto pruned = render_models("opencode", "2", {start}, provider(), models({"a"}));
    ASSERT_TRUE(pruned) << pruned.error();
    const auto config = formats::parse_jsonc((*pruned)[0]);
    EXPECT_EQ(config->at("providers").at("norvex-6465736b746f70").at("models"), json::parse(R"({"a":{"name":"a"}})"));
    EXPECT_NE((*pruned)[0].find("// mine"), std::string::npos);

    std::string custom = start;
    custom.replace(custom.find("{\"name\": \"old\"}"), 15, "{\"name\": \"old\", \"limit\": 5}");
    EXPECT_EQ(error_of(render_models("opencode", "2", {custom}, provider(), models({"a"}))),
              "Stale Norvex OpenCode model has custom settings; original preserved");
    // The trial rendering of each model runs before pruning and meets a list first.
    const std::string not_object = R"({"providers": {"norvex-6465736b746f70": {"models": ["a"]}}})";
    EXPECT_EQ(error_of(render_models("opencode", "2", {not_object}, provider(), models({"a"}))),
              "JSONC config member must be an object");
    EXPECT_EQ(error_of(render_models("opencode-desktop", "2", {"{"}, provider(), models({"a"}))),
              "Invalid JSON/JSONC; original preserved");
}

TEST(RenderModels, CodexDesktopListsEverySelectedModelOnce) {
    const auto result = render_models("codex-desktop", std::nullopt, {std::nullopt, std::nullopt}, provider(),
                                      models({"a", "b", "a"}));
    ASSERT_TRUE(result) << result.error();
    ASSERT_EQ(result->size(), 2u);
    const auto doc = toml::Document::parse((*result)[0]);
    ASSERT_TRUE(doc);
    EXPECT_EQ(*doc->get({"model"})->as_string(), "a");
    const toml::Item* ids = doc->get({"model_providers", "norvex-6465736b746f70", "norvex_model_ids"});
    ASSERT_TRUE(ids);
    ASSERT_EQ(ids->size(), 2u);
    EXPECT_EQ(*ids->at(0).as_string(), "a");
    EXPECT_EQ(*ids->at(1).as_string(), "b");
    EXPECT_EQ((*result)[1], "{}");
}

TEST(RenderModels, WholeSelectionRenderersSkipTheProviderChecks) {
    Provider inactive = provider("anthropic", "https://api.norvex.dev");
    inactive.is_active = false;
    // Kimi makes its own checks, so the text is its own rather than the entry's.
    EXPECT_EQ(error_of(render_models("kimi-cli", "2.0.1", {std::nullopt}, inactive, models({"a"}))),
              "Kimi requires the authorized Norvex Anthropic Messages gateway");
    EXPECT_EQ(error_of(render_models("kimi-cli", "1.9.0", {std::nullopt}, inactive, models({"a"}))),
              "需要 Kimi Code CLI 2.x，未修改配置。");
}

}  // namespace
}  // namespace norvex::adapters
