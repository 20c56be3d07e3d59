// The helpers every adapter shares, the selection gate and result record, the Claude Code settings writer and
// the lookup tables of inspection.
#include <fstream>

#include <gtest/gtest.h>

#include "adapter_fixture.hpp"
#include "adapters/adapter_tables.hpp"
#include "adapters/claude_settings.hpp"
#include "adapters/selection.hpp"
#include "support/private_dir.hpp"

using namespace norvex;
using namespace norvex::adapters;
using namespace norvex::adapters::test;
using nlohmann::json;

// The id goes after "norvex-" as two lowercase hex digits per byte: "a\n\xff" gives 61, 0a, ff.
// Control and non-UTF-8 bytes therefore still give a plain id, and an empty id leaves only the
// prefix.
TEST(AdapterSupport, ManagedId) {
    Provider p = provider();
    p.id = "desktop";
    EXPECT_EQ(managed_id(p), "norvex-6465736b746f70");
    p.id = std::string("a\n\xff", 3);
    EXPECT_EQ(managed_id(p), "norvex-610aff");
    p.id.clear();
    EXPECT_EQ(managed_id(p), "norvex-");
}

TEST(AdapterSupport, LiteralModelId) {
    // "@", "/", ":", "#" and non-ASCII letters are all allowed in a literal id.
    for (const char* ok : {"gpt-4.1", "claude-sonnet-4@20250514", "org/model:free", "模型#1"})
        EXPECT_TRUE(literal_model_id(ok)) << ok;
    // Refused: empty text, ASCII and Unicode whitespace or control characters written as UTF-8
    // escapes, quotes, "$", backslash, backtick, "{env:"/"{file:" forms, doubled braces, and an
    // invalid byte.
    for (const char* bad : {"", " m", "m ", "a b", "a\tb", "a\x7f", "a\xc2\x85", "a\xc2\xa0" "b", "a\xe3\x80\x80" "b", "a\"b",
                            "a$b", "a'b", "a\\b", "a`b", "x{env:y", "{file:z}", "a{{b", "a}}b", "\xff"})
        EXPECT_FALSE(literal_model_id(bad)) << bad;
}

TEST(AdapterSupport, StrictObjectAndPrettyWriter) {
    EXPECT_EQ(*object(std::nullopt), json::object());
    // A JSON value that is not an object and text that fails to parse (comments included) get
    // different messages.
    EXPECT_EQ(object(std::string_view("[]")).error(), "Configuration must be a JSON object");
    EXPECT_EQ(object(std::string_view("{} // c")).error(), "Invalid JSON configuration; original preserved");
    EXPECT_EQ(*pretty(json::object()), "{}");
    // pretty writes keys in sorted order with a two-space indent, keeps empty containers compact
    // as "{}" and "[]", and writes non-ASCII characters raw.
    EXPECT_EQ(*pretty(json::parse(R"({"b": [], "a": {"é": 1}})")), "{\n  \"a\": {\n    \"é\": 1\n  },\n  \"b\": []\n}");
}

// Each case breaks one rule and expects the earliest failing check; bad_url is also inactive, yet
// the URL error wins, so URL checks come before the activity check.
TEST(Selection, ChecksInOrder) {
    Provider p = provider();
    Model m = model("gpt-4.1");
    EXPECT_TRUE(validate_selection(p, m).has_value());
    Provider bad_url = p;
    bad_url.base_url = "not a url";
    bad_url.is_active = false;
    EXPECT_EQ(validate_selection(bad_url, m).error(), "Invalid input: Invalid provider URL");
    Provider query = p;
    query.base_url = "https://x.example/?q";
    EXPECT_EQ(validate_selection(query, m).error(),
              "Invalid input: Use an HTTP(S) base URL without credentials, query or fragment");
    Provider nameless = p;
    nameless.name = " ";
    EXPECT_EQ(validate_selection(nameless, m).error(), "Invalid input: Provider name is required");
    EXPECT_EQ(validate_selection(provider("grpc"), m).error(), "Invalid input: Unsupported provider protocol");
    // Both inactive and owned by another provider, so reporting activity shows that check runs
    // before ownership.
    Model other = model("m", std::nullopt, "prov-10");
    other.is_active = false;
    EXPECT_EQ(validate_selection(p, other).error(), "Provider and model must both be active");
    EXPECT_EQ(validate_selection(p, model("m", std::nullopt, "prov-")).error(), "Model does not belong to the selected provider");
    // Empty, blank and control-character ids are refused, but inner and surrounding spaces pass
    // here, which is looser than literal_model_id.
    for (const char* bad : {"", "   ", "a\tb", "a\nb", "a\x7f", "a\xc2\x85"})
        EXPECT_EQ(validate_selection(p, model(bad)).error(), "Invalid model API identifier") << bad;
    EXPECT_TRUE(validate_selection(p, model(" a b ")).has_value());
}

TEST(Selection, SwitchResultRecord) {
    SwitchResult empty;
    empty.provider_name = "Norvex";
    // Fields dump in declaration order, not alphabetically, and empty lists stay as [].
    EXPECT_EQ(Json(empty).dump(),
              R"({"success":false,"provider_name":"Norvex","model_name":"","updated_clients":[],"failed_clients":[],"message":""})");
    // connected_result takes the client and model; the provider name and the success message come
    // from it.
    EXPECT_EQ(Json(connected_result("Kilo", "gpt-4.1")).dump(),
              R"({"success":true,"provider_name":"Norvex","model_name":"gpt-4.1","updated_clients":["Kilo"],"failed_clients":[],)"
              R"("message":"已安全接入 Norvex；已保留原配置备份，请重启工具加载配置。"})");
}

TEST(ClaudeSettings, WritesTheProviderAndKeepsTheRest) {
    json settings = json::object();
    // An empty object gets the model, plus an env block holding the token, the provider's base URL
    // and ANTHROPIC_MODEL.
    ASSERT_TRUE(update_claude_config(settings, provider("anthropic"), model("claude-sonnet-4")));
    EXPECT_EQ(settings, json::parse(R"({"model": "claude-sonnet-4", "env": {"ANTHROPIC_AUTH_TOKEN": ")" + std::string(kKey) +
                                    R"(", "ANTHROPIC_BASE_URL": "https://llm.example.com/", "ANTHROPIC_MODEL": "claude-sonnet-4"}})"));

    settings = json::parse(R"j({"permissions": {"allow": ["Bash(ls)"]}, "env": {"ANTHROPIC_AUTH_TOKEN": "old", "DEBUG": "1",
                              "ANTHROPIC_DEFAULT_SONNET_MODEL": "x", "ANTHROPIC_DEFAULT_HAIKU_MODEL": null}})j");
    // The host differs in case and the URL has a port, path and query; the key carries a trailing
    // space.
    Provider official = provider("anthropic", "http://API.Anthropic.com:8443/some/path?x");
    official.api_key += " ";
    ASSERT_TRUE(update_claude_config(settings, official, model("m")));
    const json& env = settings["env"];
    // For this URL the key goes to ANTHROPIC_API_KEY unchanged (trailing space kept) and the old
    // AUTH_TOKEN is removed.
    EXPECT_FALSE(env.contains("ANTHROPIC_AUTH_TOKEN"));
    EXPECT_EQ(env["ANTHROPIC_API_KEY"], std::string(kKey) + " ");
    // Default-model keys already present, even as null, are set to the model; OPUS is absent and
    // so is not added; unrelated env and top-level keys stay.
    EXPECT_EQ(env["ANTHROPIC_DEFAULT_SONNET_MODEL"], "m");
    EXPECT_EQ(env["ANTHROPIC_DEFAULT_HAIKU_MODEL"], "m");
    EXPECT_FALSE(env.contains("ANTHROPIC_DEFAULT_OPUS_MODEL"));
    EXPECT_EQ(env["DEBUG"], "1");
    EXPECT_EQ(settings["permissions"]["allow"][0], "Bash(ls)");

    settings = json::parse(R"({"env": {"ANTHROPIC_API_KEY": "old"}})");
    // An unparsable base URL still succeeds but drops an existing ANTHROPIC_API_KEY.
    ASSERT_TRUE(update_claude_config(settings, provider("anthropic", "::not a url"), model("m")));
    EXPECT_FALSE(settings["env"].contains("ANTHROPIC_API_KEY"));

    // A non-object root, a null env and a blank key each fail with their own message.
    json list = json::array();
    EXPECT_EQ(update_claude_config(list, provider(), model("m")).error(), "Claude settings must be a JSON object");
    json null_env = json::parse(R"({"env": null})");
    EXPECT_EQ(update_claude_config(null_env, provider(), model("m")).error(), "Claude settings env must be a JSON object");
    Provider blank = provider();
    blank.api_key = "   ";
    json fine = json::object();
    EXPECT_EQ(update_claude_config(fine, blank, model("m")).error(), "API key is required");
}

TEST(AdapterTables, SwitchesAndModels) {
    // Only the exact strings "0" and "false" count as off; a boolean false, "FALSE" and null all
    // count as on, and a non-object never does.
    EXPECT_FALSE(claude_cloud_provider(json::parse(R"({"CLAUDE_CODE_USE_BEDROCK": "0", "CLAUDE_CODE_USE_VERTEX": "false"})")));
    EXPECT_TRUE(claude_cloud_provider(json::parse(R"({"CLAUDE_CODE_USE_FOUNDRY": false})")));
    EXPECT_TRUE(claude_cloud_provider(json::parse(R"({"CLAUDE_CODE_USE_VERTEX": "FALSE"})")));
    EXPECT_TRUE(claude_cloud_provider(json::parse(R"({"CLAUDE_CODE_USE_BEDROCK": null})")));
    EXPECT_FALSE(claude_cloud_provider(json::parse(R"(["CLAUDE_CODE_USE_BEDROCK"])")));

    // VERTEXAI set to "TRUE" does not count, while GCA set to "true" does.
    EXPECT_FALSE(gemini_alternative_sign_in({{"GOOGLE_GENAI_USE_VERTEXAI", "TRUE"}}));
    EXPECT_TRUE(gemini_alternative_sign_in({{"GOOGLE_GENAI_USE_GCA", "true"}}));

    // A blank env model falls through to the top-level model, which comes back untrimmed; a
    // non-blank env model wins; a non-string gives nullopt.
    EXPECT_EQ(claude_code_model(json::parse(R"({"env": {"ANTHROPIC_MODEL": "  "}, "model": " opus "})")), " opus ");
    EXPECT_EQ(claude_code_model(json::parse(R"({"env": {"ANTHROPIC_MODEL": "m"}, "model": "x"})")), "m");
    EXPECT_EQ(claude_code_model(json::parse(R"({"model": 3})")), std::nullopt);
    // For Gemini, an env model wins even when empty, but a blank settings name gives nullopt.
    EXPECT_EQ(gemini_cli_model({{"GEMINI_MODEL", ""}}, json::parse(R"({"model": {"name": "x"}})")), "");
    EXPECT_EQ(gemini_cli_model({}, json::parse(R"({"model": {"name": "gemini-2.5-pro"}})")), "gemini-2.5-pro");
    EXPECT_EQ(gemini_cli_model({}, json::parse(R"({"model": {"name": " "}})")), std::nullopt);
}

TEST(AdapterTables, CodexBaseUrl) {
    const auto base = [](const char* text) { return codex_base_url(*toml::Document::parse(text)); };
    // No settings give the default OpenAI URL, while an explicitly empty openai_base_url comes
    // back empty.
    EXPECT_EQ(base(""), "https://api.openai.com/v1");
    EXPECT_EQ(base("openai_base_url = \"\""), "");
    // A custom provider without its own table has no known URL.
    EXPECT_EQ(base("model_provider = \"azure\""), std::nullopt);
    EXPECT_EQ(base("model_provider = \"azure\"\n[model_providers.azure]\nbase_url = \"https://a.example/v1\""),
              "https://a.example/v1");
    // For the openai provider, its [model_providers.openai] base_url wins over openai_base_url.
    EXPECT_EQ(base("openai_base_url = \"https://proxy.example/v1\"\n[model_providers.openai]\nbase_url = \"https://o.example\""),
              "https://o.example");
}

TEST(AdapterTables, ProviderMatching) {
    const auto with = [](std::string id, std::string protocol, std::string url) {
        Provider p = provider(std::move(protocol), std::move(url));
        p.id = std::move(id);
        return p;
    };
    // The rows differ from "a" in trailing slash plus host case and default port, in scheme, in
    // protocol, and in path.
    const std::vector<Provider> rows = {
        with("a", "openai", "https://llm.example.com/v1/"),
        with("b", "openai", "https://LLM.example.com:443/v1"),
        with("c", "openai", "http://llm.example.com/v1"),
        with("d", "anthropic", "https://llm.example.com/v1"),
        with("e", "openai", "https://llm.example.com/v2"),
    };
    const auto ids = [&](const char* protocol, std::optional<std::string> url) {
        std::vector<std::string> out;
        for (const Provider& p : matching_providers(protocol, url, rows)) out.push_back(p.id);
        return out;
    };
    // Trailing slashes, host case, a default port, query and fragment are ignored; scheme, path
    // and protocol must match.
    EXPECT_EQ(ids("openai", "https://llm.example.com/v1//?key=x#f"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(ids("anthropic", "https://llm.example.com/v1"), (std::vector<std::string>{"d"}));
    EXPECT_EQ(ids("openai", "http://llm.example.com:80/v1"), (std::vector<std::string>{"c"}));
    EXPECT_TRUE(ids("openai", std::nullopt).empty());
    EXPECT_TRUE(ids("openai", "not a url").empty());
    // A root URL matches with or without its trailing slash.
    EXPECT_EQ(matching_providers("openai", "https://root.example", {with("r", "openai", "https://root.example/")}).size(), 1u);
}

TEST(AdapterTables, SelectionPredicates) {
    const Provider p = provider();
    // A second model argument of 8 passes, 0 fails; another owner or an id with a space also fails
    // the whole selection.
    EXPECT_TRUE(valid_kimi_selection(p, {model("a"), model("b", 8)}));
    EXPECT_FALSE(valid_kimi_selection(p, {model("a", 0)}));
    EXPECT_FALSE(valid_kimi_selection(p, {model("a", std::nullopt, "other")}));
    EXPECT_FALSE(valid_kimi_selection(p, {model("a b")}));
    // selected_model compares ids exactly, so case matters.
    EXPECT_TRUE(selected_model("b", {model("a"), model("b")}));
    EXPECT_FALSE(selected_model("B", {model("a"), model("b")}));
}

TEST(AdapterTables, PrepareChangesStopsAtTheFirstFailure) {
    norvex::testing::PrivateDir dir;
    std::ofstream(dir / "one.json") << "{}";
    std::filesystem::create_directory(dir / "two.json");
    // A missing file reads as nullopt, not as an error.
    auto texts = prepare_changes({dir / "one.json", dir / "missing.json"});
    ASSERT_TRUE(texts.has_value()) << texts.error();
    EXPECT_EQ(*texts, (CurrentTexts{std::string("{}"), std::nullopt}));
    // The directory read fails and its error is returned as-is, the same text read_optional gives
    // for that path.
    auto failed = prepare_changes({dir / "one.json", dir / "two.json", dir / "missing.json"});
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), config_file::read_optional(dir / "two.json").error());

    // A link and a file over 8 MiB are refused by the guarded read, with its own message.
    std::filesystem::create_symlink(dir / "one.json", dir / "link.json");
    std::ofstream(dir / "big.json") << std::string(config_file::CONFIG_SIZE_LIMIT + 1, ' ');
    for (const char* name : {"link.json", "big.json"}) {
        auto refused = prepare_changes({dir / "one.json", dir / name});
        ASSERT_FALSE(refused.has_value()) << name;
        EXPECT_EQ(refused.error(), config_file::read_optional(dir / name).error());
    }
}
