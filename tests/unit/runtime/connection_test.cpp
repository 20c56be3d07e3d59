// The Codex connection read from the private Codex Desktop configuration, and the provider override table
// built from the user's own Codex configuration.
#include <gtest/gtest.h>

#include <fstream>

#include "runtime/codex_connection.hpp"
#include "support/private_dir.hpp"

using namespace norvex;
using namespace norvex::runtime;
using norvex::testing::PrivateDir;
using nlohmann::json;

namespace {

// kApi is both the base_url that provider() writes by default and the second member of the
// CodexPaths that paths() builds, so the default provider's URL matches the one connection() is
// given. The "trailing slash" case shows that adding a single "/" breaks this match and the file
// is refused.
const std::string kApi = "https://api.example.test/v1";
// At 24 bytes this token is above the 16-byte minimum that the length cases pin down, and it has
// no spaces, so provider() produces a valid file by default.
const std::string kToken = "sk-test-0123456789abcdef";

// The parent directories are created first because a fresh private home has neither .codex nor
// .codex-norvex-desktop. Opening in binary mode truncates any earlier contents and writes the text
// with no newline translation.
void write(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// Each test gets its own private home, and every path the code under test reads resolves inside
// it, so tests never see a real Codex configuration.
class CodexConfig : public ::testing::Test {
protected:
    // HOME is set in the fixture's Environment object, not in the process environment. This shows
    // that connection() and provider_overrides() resolve the home through that object.
    CodexConfig() { env_.vars["HOME"] = home_.path().string(); }
    // The system configuration file also sits inside the private home, so the refusal cases can
    // delete it between runs.
    CodexPaths paths() const { return {&env_, kApi, home_ / "etc-codex.toml"}; }
    // desktop() writes the private connection file that connection() reads, replacing whatever was
    // there before.
    void desktop(const std::string& text) { write(home_ / ".codex-norvex-desktop" / "config.toml", text); }
    // provider() builds a complete desktop file for one provider id. Because extra is appended
    // after the [model_providers.<id>] header, keys such as norvex_model_ids land inside that
    // provider's table.
    std::string provider(const std::string& id = "norvex-ab12", const std::string& extra = "",
                         const std::string& token = kToken, const std::string& base = kApi) {
        // wire_api "responses", requires_openai_auth = false and a bearer token are all written
        // here because the "wire api", "auth absent" and "auth true" cases show that a file
        // missing any of them is refused.
        return "model = \"a\"\nmodel_provider = \"" + id + "\"\n[model_providers." + id + "]\nbase_url = \"" + base +
               "\"\nwire_api = \"responses\"\nrequires_openai_auth = false\nexperimental_bearer_token = \"" + token +
               "\"\n" + extra;
    }
    // The user's own file goes under ~/.codex, which CodexHomeFromTheEnvironment shows is the
    // location used when CODEX_HOME is empty.
    void user(const std::string& text) { write(home_ / ".codex" / "config.toml", text); }
    // This path matches the system_config member of paths(), so provider_overrides() merges this
    // file with the user's file.
    void system(const std::string& text) { write(home_ / "etc-codex.toml", text); }

    PrivateDir home_;
    Environment env_;
};

}  // namespace

// Before any file exists, the error is kConnectFirst. Once a file exists but is not valid TOML,
// the error becomes kInvalidConnection instead.
TEST_F(CodexConfig, MissingAndInvalidConnections) {
    EXPECT_EQ(connection(paths()).error(), kConnectFirst);
    desktop("model = ");
    EXPECT_EQ(connection(paths()).error(), kInvalidConnection);

    // The array ends with a trailing comma, which TOML accepts. Closing it with "]" gives exactly
    // 100 ids (m0 to m99), and closing it with "\"m100\"]" gives 101, which tests the upper bound
    // from both sides.
    std::string ids100 = "norvex_model_ids = [";
    for (int i = 0; i < 100; ++i) ids100 += "\"m" + std::to_string(i) + "\",";
    // The id cases show the provider id must be "norvex-" followed by at least one hex digit in
    // either letter case: a bare prefix and "xyz1" are refused. The token cases show that 15 bytes
    // or any space, including a no-break space, is refused. The id-list cases show an empty list,
    // more than 100 ids, or an id containing a quote is refused.
    const struct {
        const char* name;
        std::string text;
        bool valid;
    } cases[] = {
        {"plain", provider(), true},
        {"bare prefix", provider("norvex-"), false},
        {"mixed-case hex", provider("norvex-aB09fF"), true},
        {"non-hex", provider("norvex-xyz1"), false},
        {"trailing slash", provider("norvex-ab12", "", kToken, kApi + "/"), false},
        {"auth absent", "model = \"a\"\nmodel_provider = \"norvex-1\"\n[model_providers.norvex-1]\nbase_url = \"" + kApi +
                            "\"\nwire_api = \"responses\"\nexperimental_bearer_token = \"" + kToken + "\"\n",
         false},
        {"auth true",
         "model = \"a\"\nmodel_provider = \"norvex-1\"\n[model_providers.norvex-1]\nbase_url = \"" + kApi +
             "\"\nwire_api = \"responses\"\nrequires_openai_auth = true\nexperimental_bearer_token = \"" + kToken + "\"\n",
         false},
        {"token 15 bytes", provider("norvex-ab12", "", std::string(15, 'k')), false},
        {"token 16 bytes", provider("norvex-ab12", "", std::string(16, 'k')), true},
        {"token 8192 bytes", provider("norvex-ab12", "", std::string(8192, 'k')), true},
        {"token with space", provider("norvex-ab12", "", "sk-test 0123456789ab"), false},
        {"token with no-break space", provider("norvex-ab12", "", "sk-test\u00a00123456789ab"), false},
        {"empty id list", provider("norvex-ab12", "norvex_model_ids = []\n"), false},
        {"100 ids", provider("norvex-ab12", ids100 + "]\n"), true},
        {"101 ids", provider("norvex-ab12", ids100 + "\"m100\"]\n"), false},
        {"id with a quote", provider("norvex-ab12", "norvex_model_ids = ['x\"y']\n"), false},
        {"wrong wire api", "model = \"a\"\nmodel_provider = \"norvex-1\"\n[model_providers.norvex-1]\nbase_url = \"" +
                               kApi + "\"\nwire_api = \"chat\"\nrequires_openai_auth = false\n"
                               "experimental_bearer_token = \"" + kToken + "\"\n",
         false},
    };
    // Every case overwrites the same desktop file, so no case depends on the one before it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        desktop(c.text);
        auto got = connection(paths());
        // If the result disagrees with the case, the error text is streamed to show why
        // connection() refused the file.
        EXPECT_EQ(got.has_value(), c.valid) << (got ? "" : got.error());
        // Every refusal of a readable file gives the one message kInvalidConnection, not a reason
        // specific to the check that failed.
        if (!c.valid && !got) EXPECT_EQ(got.error(), kInvalidConnection);
    }
}

// The default model "a" comes from model = "a". The list ["b", "a", "b"] becomes ["a", "b"]: the
// default goes first, then the other ids in file order, each kept once.
TEST_F(CodexConfig, ModelIdsStartWithTheDefaultWithoutDuplicates) {
    desktop(provider("norvex-ab12", "norvex_model_ids = [\"b\", \"a\", \"b\"]\n"));
    auto got = connection(paths());
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->model, "a");
    EXPECT_EQ(got->model_ids, (std::vector<std::string>{"a", "b"}));
    // api_key is the provider's experimental_bearer_token, taken verbatim.
    EXPECT_EQ(got->api_key, kToken);
    // validate_connection() accepts the same file that connection() just read.
    EXPECT_TRUE(validate_connection(paths()));
}

// Both files describe corp. The system file gives it X-Team, and the user file adds Authorization
// and env_http_headers. The expected table below holds all three header names, so the two files
// are merged before the overrides are built.
TEST_F(CodexConfig, OverridesNeutraliseEveryCustomProvider) {
    system("[model_providers.corp]\nbase_url = \"https://corp\"\nhttp_headers = { \"X-Team\" = \"t\" }\n");
    user("model_providers.openai = {}\n[model_providers.corp]\nhttp_headers = { Authorization = \"k\" }\n"
         "env_http_headers = { \"X-Key\" = \"CORP_KEY\" }\n[model_providers.\"my.local\"]\nquery_params = {}\n");
    // The loopback URL passed here is the base_url written into every override entry.
    auto table = provider_overrides(paths(), "http://127.0.0.1:5/v1");
    ASSERT_TRUE(table) << table.error();
    // fixed lists the members every override entry carries: the loopback URL, the
    // NORVEX_CODEX_LOOPBACK_TOKEN env key, an empty bearer token, and realtime and web-search
    // support turned off.
    const std::string fixed = "name = \"Norvex\", base_url = \"http://127.0.0.1:5/v1\", env_key = "
                              "\"NORVEX_CODEX_LOOPBACK_TOKEN\", experimental_bearer_token = \"\", wire_api = "
                              "\"responses\", requires_openai_auth = false, supports_websockets = false, "
                              "supports_standalone_web_search = false";
    // openai gets no entry even though the user file names it. Each header value is blanked, and
    // header names appear sorted (Authorization before X-Team). The env header is pointed at
    // NORVEX_CODEX_DISABLED_HEADER. The dotted key "my.local" keeps its quotes, and its empty
    // query_params table stays empty.
    EXPECT_EQ(table->toml, "{ corp = { " + fixed +
                               ", env_http_headers = { X-Key = \"NORVEX_CODEX_DISABLED_HEADER\" }, http_headers = { "
                               "Authorization = \"\", X-Team = \"\" } }, \"my.local\" = { " + fixed +
                               ", query_params = {} } }");
    // openai is allowed without an entry in the table, corp is allowed because it has one, and any
    // other id is refused.
    EXPECT_TRUE(provider_allowed("openai", *table));
    EXPECT_TRUE(provider_allowed("corp", *table));
    EXPECT_FALSE(provider_allowed("other", *table));

    // entry is what Codex should report for each provider once the overrides are applied. Its name
    // is not "Norvex", yet the first match below succeeds, so the name is not compared.
    const json entry = {{"name", "whatever"},
                        {"base_url", "http://127.0.0.1:5/v1"},
                        {"env_key", "NORVEX_CODEX_LOOPBACK_TOKEN"},
                        {"experimental_bearer_token", ""},
                        {"wire_api", "responses"},
                        {"requires_openai_auth", false},
                        {"supports_websockets", false},
                        {"supports_standalone_web_search", false},
                        {"http_headers", {{"Authorization", ""}}},
                        {"env_http_headers", {{"X-Key", "NORVEX_CODEX_DISABLED_HEADER"}}}};
    json config = {{"model_providers", {{"corp", entry}, {"my.local", entry}}}};
    // Only the base URL differs between these two calls (port 5 against port 6), so the URL is
    // part of the match.
    EXPECT_TRUE(providers_match(config, "http://127.0.0.1:5/v1", *table));
    EXPECT_FALSE(providers_match(config, "http://127.0.0.1:6/v1", *table));
    // Each later change is made against a matching config. A non-empty header value, an extra auth
    // member, or a missing provider entry each make providers_match() fail.
    config["model_providers"]["corp"]["http_headers"]["Authorization"] = "k";
    EXPECT_FALSE(providers_match(config, "http://127.0.0.1:5/v1", *table));
    config["model_providers"]["corp"]["http_headers"]["Authorization"] = "";
    config["model_providers"]["corp"]["auth"] = {{"command", "x"}};
    EXPECT_FALSE(providers_match(config, "http://127.0.0.1:5/v1", *table));
    config["model_providers"].erase("corp");
    EXPECT_FALSE(providers_match(config, "http://127.0.0.1:5/v1", *table)) << "one entry missing";
}

// Each case starts from a home with neither a user file nor a system file. An empty openai table
// is accepted, but openai with a base_url, a profile key in either file, a built-in ollama table,
// a credential_file, or any member of the wrong type is refused.
TEST_F(CodexConfig, RefusalsOfTheUserConfiguration) {
    const struct {
        const char* name;
        std::string user, system;
        bool refused;
    } cases[] = {
        {"nothing", "", "", false},
        {"empty openai", "[model_providers.openai]\n", "", false},
        {"openai with base_url", "[model_providers.openai]\nbase_url = \"x\"\n", "", true},
        {"profile in user file", "profile = 1\n", "", true},
        {"profile in system file", "", "profile = \"p\"\n", true},
        {"built-in ollama", "[model_providers.ollama]\n", "", true},
        {"credential file", "[model_providers.c]\ncredential_file = \"x\"\n", "", true},
        {"headers not a table", "[model_providers.c]\nhttp_headers = 1\n", "", true},
        {"providers not a table", "model_providers = 1\n", "", true},
        {"provider not a table", "model_providers = { c = 1 }\n", "", true},
        {"not toml", "a = ", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // std::filesystem::remove returns false rather than throwing when the file is absent, so
        // the first case, which has nothing to remove, works.
        std::filesystem::remove(home_ / ".codex" / "config.toml");
        std::filesystem::remove(home_ / "etc-codex.toml");
        if (!c.user.empty()) user(c.user);
        if (!c.system.empty()) system(c.system);
        auto got = provider_overrides(paths(), kPlaceholderBaseUrl);
        EXPECT_EQ(!got, c.refused);
        // Every refusal of the user's configuration reports kRouteMessage.
        if (!got) EXPECT_EQ(got.error(), kRouteMessage);
        // With no configuration, the table is "{}". providers_match() then accepts a config with
        // model_providers missing, null or empty, but not one that names any provider.
        if (got && std::string(c.name) == "nothing") {
            EXPECT_EQ(got->toml, "{}");
            EXPECT_TRUE(providers_match(json::object(), kPlaceholderBaseUrl, *got));
            EXPECT_TRUE(providers_match({{"model_providers", nullptr}}, kPlaceholderBaseUrl, *got));
            EXPECT_TRUE(providers_match({{"model_providers", json::object()}}, kPlaceholderBaseUrl, *got));
            EXPECT_FALSE(providers_match({{"model_providers", {{"x", json::object()}}}}, kPlaceholderBaseUrl, *got));
        }
    }
}

// The user file is written under ~/.codex. An empty CODEX_HOME still finds it. A relative
// CODEX_HOME is refused. An absolute CODEX_HOME pointing at an empty directory finds no providers
// at all.
TEST_F(CodexConfig, CodexHomeFromTheEnvironment) {
    user("[model_providers.a]\n");
    env_.vars["CODEX_HOME"] = "";
    auto fallback = provider_overrides(paths(), kPlaceholderBaseUrl);
    ASSERT_TRUE(fallback);
    EXPECT_TRUE(fallback->providers.contains("a")) << "empty CODEX_HOME falls back to ~/.codex";
    env_.vars["CODEX_HOME"] = "relative/codex";
    EXPECT_EQ(provider_overrides(paths(), kPlaceholderBaseUrl).error(), kRouteMessage);
    env_.vars["CODEX_HOME"] = (home_ / "elsewhere").string();
    auto moved = provider_overrides(paths(), kPlaceholderBaseUrl);
    ASSERT_TRUE(moved);
    EXPECT_TRUE(moved->providers.empty());
}
