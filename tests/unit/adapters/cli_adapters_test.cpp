/*
 * Tests the CLI adapters' render, inspect and selected_catalog entry points: shared provider,
 * model and endpoint checks, then the rules for the kilo JSONC, hermes YAML plus dotenv pair,
 * openclaw JSON5 and grok-build TOML files. Each call takes the current file texts, with nullopt
 * for an absent file, and returns new texts or a refusal message. Outputs are compared with golden
 * fixtures and checked to keep the user's bytes or lines. They are then fed back into inspect or
 * render to confirm they read as configured and stay stable. Refusals are also checked never to
 * contain the API key.
 */
#include <gtest/gtest.h>

#include "adapter_fixture.hpp"
#include "adapters/cli_adapters.hpp"
#include "formats/hermes_dotenv.hpp"
#include "formats/jsonc.hpp"
#include "formats/unique.hpp"
#include "formats/yaml_writer.hpp"

using namespace norvex;
using namespace norvex::adapters;
using namespace norvex::adapters::test;
using nlohmann::json;
namespace cli = norvex::adapters::cli_adapters;

namespace {

// The managed provider ID that the adapters derive for provider(). It is used as the entry key and
// as the prefix of model references.
const std::string kManaged = "norvex-70726f762d31";
// provider()'s base URL after the endpoint rule has appended /v1.
const std::string kEndpoint = "https://llm.example.com/v1";

// After a recorded failure it returns an empty string, so the calling test keeps running and
// reports its later checks too.
std::string render_one(const std::string& type, const CurrentTexts& texts, const Model& m, std::size_t index = 0) {
    auto out = cli::render(type, texts, provider(), m);
    EXPECT_TRUE(out.has_value()) << (out ? "" : out.error());
    return out ? (*out)[index] : std::string();
}

// Besides expecting a refusal, it checks that the message never contains the provider's key.
std::string refusal(const std::string& type, const CurrentTexts& texts, const Provider& p, const Model& m) {
    auto out = cli::render(type, texts, p, m);
    EXPECT_FALSE(out.has_value());
    if (out) return {};
    EXPECT_EQ(out.error().find(p.api_key), std::string::npos) << "key in message";
    return out.error();
}

// The default model carries a 128000 context window, so refusals are not caused by the window
// rule.
std::string refusal(const std::string& type, const CurrentTexts& texts, const Model& m = model("gpt-4.1", 128000)) {
    return refusal(type, texts, provider(), m);
}

// The last field is true only when the file fully routes to the managed entry. Partial matches in
// the tests below still report the endpoint or model they found, with false.
ClientReading configured(const std::string& model_name) { return {"openai", kEndpoint, model_name, true}; }
const ClientReading kNotConfigured{"openai", std::nullopt, std::nullopt, false};

}  // namespace

// ---- common rules ----------------------------------------------------------------------------------------------

TEST(CliAdapters, EndpointRule) {
    // Scheme and host are lowercased, default ports are dropped, and trailing slashes collapse.
    // /v1 is appended unless the path already ends in a lowercase v1, so "/V1" becomes "/V1/v1".
    // Request endpoints are refused. So are even an empty query or fragment, credentials and
    // non-HTTP schemes. Surrounding whitespace, control bytes and a missing scheme make the text
    // invalid.
    const std::pair<const char*, const char*> cases[] = {
        {"https://llm.example.com", "https://llm.example.com/v1"},
        {"https://llm.example.com/", "https://llm.example.com/v1"},
        {"https://llm.example.com/api/", "https://llm.example.com/api/v1"},
        {"https://llm.example.com/v1/", "https://llm.example.com/v1"},
        {"https://llm.example.com/v1//", "https://llm.example.com/v1"},
        {"https://LLM.Example.COM:443/V1", "https://llm.example.com/V1/v1"},
        {"HTTP://llm.example.com:80/openai", "http://llm.example.com/openai/v1"},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080/v1"},
        {"https://llm.example.com/v1/chat/completions/", "Use an API base URL, not a request endpoint"},
        {"https://llm.example.com/v1/models", "Use an API base URL, not a request endpoint"},
        {"https://llm.example.com/responses", "Use an API base URL, not a request endpoint"},
        {"https://llm.example.com/v1/messages", "Use an API base URL, not a request endpoint"},
        {"https://llm.example.com?", "CLI endpoint must be HTTP(S) without credentials, query or fragment"},
        {"https://llm.example.com#", "CLI endpoint must be HTTP(S) without credentials, query or fragment"},
        {"https://user:pw@llm.example.com", "CLI endpoint must be HTTP(S) without credentials, query or fragment"},
        {"ftp://llm.example.com", "CLI endpoint must be HTTP(S) without credentials, query or fragment"},
        {" https://llm.example.com", "Invalid CLI endpoint"},
        {"https://llm.example.com\t", "Invalid CLI endpoint"},
        {"https://llm.\x7f" "example.com", "Invalid CLI endpoint"},
        {"llm.example.com", "Invalid CLI endpoint"},
        {"", "Invalid CLI endpoint"},
    };
    for (const auto& [input, expected] : cases) {
        const auto out = cli::endpoint(input);
        // On failure the error text is compared, so one table covers both results.
        EXPECT_EQ(out ? *out : out.error(), expected) << input;
    }
}

// Every call passes unparseable file text. Each expected message is therefore a shared check
// rather than a parse error, which proves those checks run before the file is read. The file count
// is checked per adapter type, inspect included.
TEST(CliAdapters, CommonRefusalsComeBeforeAnyFileIsRead) {
    const CurrentTexts garbage = {std::string("{{{ not a config")};
    EXPECT_EQ(refusal("kilo", garbage, provider("anthropic"), model("m")),
              "CLI adapter currently requires OpenAI-compatible protocol");
    Provider spaced = provider();
    spaced.api_key += " ";
    EXPECT_EQ(refusal("kilo", garbage, spaced, model("m")), "A valid provider, model and API key are required");
    Provider templated = provider();
    templated.api_key = "key-${HOME}";
    EXPECT_EQ(refusal("kilo", garbage, templated, model("m")), "A valid provider, model and API key are required");
    Provider anonymous = provider();
    anonymous.id.clear();
    EXPECT_EQ(refusal("kilo", garbage, anonymous, model("m")), "A valid provider, model and API key are required");
    EXPECT_EQ(refusal("kilo", garbage, model("a\nb")), "A valid provider, model and API key are required");
    EXPECT_EQ(refusal("kilo", garbage, model("m", 0)), "Model context window must be positive when supplied");
    EXPECT_EQ(refusal("kilo", garbage, provider("openai", "https://x.example/v1/chat/completions"), model("m")),
              "Use an API base URL, not a request endpoint");
    EXPECT_EQ(refusal("hermes", {std::nullopt, std::nullopt, std::nullopt}), "hermes requires exactly 2 configuration files");
    EXPECT_EQ(refusal("kilo", {}), "kilo requires exactly 1 configuration files");
    EXPECT_EQ(refusal("copilot-cli", {std::nullopt}), "Unsupported CLI adapter");
    EXPECT_EQ(cli::selected_catalog("hermes", {std::nullopt, std::nullopt}, provider(), {}).error(),
              "Unsupported multi-model CLI catalog");
    EXPECT_EQ(cli::inspect("grok-build", {}).error(), "grok-build requires exactly 1 configuration files");
}

TEST(CliAdapters, PlainAndReferences) {
    // plain() accepts inner spaces but refuses empty text, and leading or trailing whitespace
    // including NBSP. It also refuses control bytes, an embedded NEL, and ${...}, {env:...} and
    // {file:...} references.
    EXPECT_TRUE(cli::plain("gpt-4.1 mini"));
    for (const char* bad : {"", " a", "a ", "a\u00a0", "a\x01", "a\xc2\x85" "b", "x${Y}", "{env:K}", "{file:/k}"})
        EXPECT_FALSE(cli::plain(bad)) << bad;
    // A "source" member whose string value is "file" or "exec", a $include or $ref key, or an
    // "{env:" string anywhere counts as a reference.
    EXPECT_TRUE(cli::references(json::parse(R"({"a": [{"source": "file"}]})")));
    EXPECT_TRUE(cli::references(json::parse(R"({"a": {"source": "exec", "x": 1}})")));
    EXPECT_TRUE(cli::references(json::parse(R"({"$include": "./more.json5"})")));
    EXPECT_TRUE(cli::references(json::parse(R"({"a": {"$ref": "#/x"}})")));
    EXPECT_TRUE(cli::references(json::parse(R"(["{env:TOKEN}"])")));
    // A non-string or unknown source value is not a reference, and member names are never
    // searched.
    EXPECT_FALSE(cli::references(json::parse(R"({"a": {"source": "other"}, "b": {"source": 1}})")));
    EXPECT_FALSE(cli::references(json::parse(R"({"${not searched}": {"{env:": 1}})")));
    // The last segment of the ID is uppercased between a fixed prefix and suffix; the repeated
    // prefix in the input does not appear.
    EXPECT_EQ(cli::env_key("norvex-norvex-70ab"), "NORVEX_HERMES_70AB_API_KEY");
}

// ---- Kilo ------------------------------------------------------------------------------------------------------

TEST(Kilo, RendersAbsentAndUserFiles) {
    // An absent file becomes a document with exactly two members: the managed provider entry and
    // the model reference.
    const std::string absent = render_one("kilo", {std::nullopt}, model("gpt-4.1"));
    expect_golden("kilo/absent.out.jsonc", absent);
    const json doc = *formats::parse_jsonc(absent);
    EXPECT_EQ(doc.size(), 2u);
    EXPECT_EQ(doc["model"], kManaged + "/gpt-4.1");

    const std::string user = fixture("kilo/user.jsonc");
    const std::string out = render_one("kilo", {user}, model("gpt-4.1"));
    expect_golden("kilo/user.out.jsonc", out);
    // Removing only the replaced model value from the user's file leaves a byte subsequence of the
    // output, so comments and formatting survive.
    expect_bytes_kept(user, out, {"local/qwen2.5-coder\","});
    EXPECT_EQ(*cli::inspect("kilo", {out}), configured("gpt-4.1"));

    const std::string crlf = fixture("kilo/crlf.jsonc");
    const std::string crlf_out = render_one("kilo", {crlf}, model("gpt-4.1"));
    expect_golden("kilo/crlf.out.jsonc", crlf_out);
    // Nothing is removed from the CRLF file at all, so its line endings are kept too.
    expect_bytes_kept(crlf, crlf_out);
}

TEST(Kilo, ChainsModelsAndPrunesOnlyItsOwnEntries) {
    const std::string first = render_one("kilo", {std::nullopt}, model("a"));
    // Rendering model b over the output for model a keeps a in the managed catalog and moves the
    // selected model to b.
    const std::string both = render_one("kilo", {first}, model("b"));
    const json entry = (*formats::parse_jsonc(both))["provider"][kManaged];
    EXPECT_EQ(entry["models"], json::parse(R"({"a": {"name": "a"}, "b": {"name": "b"}})"));
    EXPECT_EQ(*cli::inspect("kilo", {both}), configured("b"));

    // selected_catalog prunes the managed models down to the given list.
    auto pruned = cli::selected_catalog("kilo", {both}, provider(), {model("b")});
    ASSERT_TRUE(pruned.has_value());
    // The outcome holds optional texts, so the first text needs a second dereference.
    EXPECT_EQ((*formats::parse_jsonc(**pruned->begin()))["provider"][kManaged]["models"], json::parse(R"({"b": {"name": "b"}})"));

    // A managed model that is about to be pruned but has a user setting makes the pruning refuse
    // instead of dropping that setting.
    auto custom = formats::set_jsonc(both, {"provider", kManaged, "models", "a", "limit"}, 5);
    ASSERT_TRUE(custom.has_value());
    EXPECT_EQ(cli::selected_catalog("kilo", {*custom}, provider(), {model("b")}).error(),
              "Stale Norvex Kilo model has custom settings; original preserved");

    const CurrentTexts none = {std::nullopt};
    // An absent file stays absent, and an entry without models gains an empty models object.
    EXPECT_EQ(*cli::selected_catalog("kilo", none, provider(), {model("b")}), none);
    const std::string bare = R"({"provider": {")" + kManaged + R"(": {"name": "Norvex"}}})";
    auto emptied = cli::selected_catalog("kilo", {bare}, provider(), {model("b")});
    ASSERT_TRUE(emptied.has_value());
    EXPECT_EQ((*formats::parse_jsonc(**emptied->begin()))["provider"][kManaged]["models"], json::object());
}

// The file is refused when it has a BOM, invalid UTF-8, duplicate or "<<" keys, a non-object where
// an object is needed, or the legacy schema. Any enabled_providers member blocks it, even an empty
// one. disabled_providers blocks it only when it names the managed ID, as a string or in an array.
// A managed entry is refused when it carries another name, a header or extra member, a model with
// extra fields, or an {env:} key.
TEST(Kilo, Refusals) {
    const auto entry = [](const std::string& body) { return R"({"provider": {")" + kManaged + R"(": )" + body + "}}"; };
    const std::string own_options = R"("options": {"apiKey": "k", "baseURL": "https://llm.example.com/v1"})";
    const std::pair<std::string, const char*> cases[] = {
        {R"({"a": 1,, })", "Invalid JSON/JSONC; original preserved"},
        {"\xef\xbb\xbf{}", "Invalid JSON/JSONC; original preserved"},
        {"{\"a\": \"\xff\"}", "Invalid JSON/JSONC; original preserved"},
        {R"({"a": 1, "a": 2})", "Invalid or duplicate-key Kilo JSONC; original preserved"},
        {R"({"<<": {}})", "Invalid or duplicate-key Kilo JSONC; original preserved"},
        {"[]", "CLI configuration member must be an object; original preserved"},
        {R"({"provider": []})", "CLI configuration member must be an object; original preserved"},
        {R"({"providers": {}})", "Legacy Kilo provider schema requires migration before switching"},
        {R"({"defaultProvider": "x"})", "Legacy Kilo provider schema requires migration before switching"},
        {R"({"enabled_providers": []})", "Kilo provider filters block Norvex; original preserved"},
        {R"({"disabled_providers": ")" + kManaged + "\"}", "Kilo provider filters block Norvex; original preserved"},
        {R"({"disabled_providers": [")" + kManaged + "\"]}", "Kilo provider filters block Norvex; original preserved"},
        {entry(R"({"name": "Norvex mine", "npm": "@ai-sdk/openai-compatible", )" + own_options + "}"),
         "Kilo provider ID is already occupied"},
        {entry(R"({"name": "Norvex", "npm": "@ai-sdk/openai-compatible", "options": {"headers": {}}})"),
         "Existing managed entry has unsupported overrides; original preserved"},
        {entry(R"({"name": "Norvex", "npm": "@ai-sdk/openai-compatible", "options": {"apiKey": "{env:KEY}"}})"),
         "Kilo managed authentication requires manual resolution"},
        {entry(R"({"name": "Norvex", "npm": "@ai-sdk/openai-compatible"})"),
         "CLI configuration member must be an object; original preserved"},
        {entry(R"({"name": "Norvex", "npm": "@ai-sdk/openai-compatible", "extra": 1})"),
         "Existing managed entry has unsupported overrides; original preserved"},
        {entry(R"({"name": "Norvex", "npm": "@ai-sdk/openai-compatible", )" + own_options +
               R"(, "models": {"gpt-4.1": {"name": "gpt-4.1", "tools": true}}})"),
         "Existing managed entry has unsupported overrides; original preserved"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(refusal("kilo", {text}), expected) << text;
    // An empty disabled list names nothing, so rendering proceeds.
    EXPECT_TRUE(cli::render("kilo", {R"({"disabled_providers": []})"}, provider(), model("m")).has_value());
}

TEST(Kilo, Inspection) {
    const std::string base = R"({"provider": {")" + kManaged +
                             R"(": {"name": "Norvex", "npm": "@ai-sdk/openai-compatible", "options": {"apiKey": "k", "baseURL": ")";
    // Only the first slash separates the provider ID, so "org/model" stays whole as the model
    // name.
    EXPECT_EQ(*cli::inspect("kilo", {base + kEndpoint + R"("}}}, "model": ")" + kManaged + "/org/model\"}"}),
              configured("org/model"));
    // A base URL stored in another form than the one written is not counted.
    EXPECT_EQ(*cli::inspect("kilo", {base + "https://llm.example.com/\"}}}, \"model\": \"" + kManaged + "/m\"}"}),
              (ClientReading{"openai", std::nullopt, "m", false}));
    // A model member written as an object with "primary" is read like the plain string.
    EXPECT_EQ(*cli::inspect("kilo", {base + kEndpoint + R"("}}}, "model": {"primary": ")" + kManaged + "/m\"}}"}),
              configured("m"));
    // An enabled_providers member makes the file count as not configured, although the endpoint
    // and model are still reported.
    EXPECT_EQ(*cli::inspect("kilo", {base + kEndpoint + R"("}}}, "enabled_providers": [], "model": ")" + kManaged + "/m\"}"}),
              (ClientReading{"openai", kEndpoint, "m", false}));
    EXPECT_EQ(*cli::inspect("kilo", {std::nullopt}), kNotConfigured);
    EXPECT_EQ(*cli::inspect("kilo", {R"({"model": "local/qwen"})"}), kNotConfigured);
    // A reference with a different prefix from the managed ID is ignored entirely.
    EXPECT_EQ(*cli::inspect("kilo", {R"({"model": "norvex/qwen"})"}), kNotConfigured);
    EXPECT_EQ(cli::inspect("kilo", {R"({"providers": {}})"}).error(),
              "Legacy Kilo provider schema requires migration before switching");
}

// ---- Hermes ----------------------------------------------------------------------------------------------------

TEST(Hermes, RendersAbsentAndUserFiles) {
    // Hermes renders a YAML file and a dotenv file. The dotenv holds the key single-quoted under
    // an environment name derived from the managed ID.
    auto absent = cli::render("hermes", {std::nullopt, std::nullopt}, provider(), model("gpt-4.1", 128000));
    ASSERT_TRUE(absent.has_value()) << absent.error();
    expect_golden("hermes/absent.out.yaml", (*absent)[0]);
    EXPECT_EQ((*absent)[1], std::string("NORVEX_HERMES_70726F762D31_API_KEY='") + kKey + "'\n");
    // as_current turns the rendered texts back into current texts for the round trip.
    EXPECT_EQ(*cli::inspect("hermes", as_current(*absent)), configured("gpt-4.1"));

    const std::string yaml = fixture("hermes/config.yaml");
    const std::string env = fixture("hermes/env");
    auto out = cli::render("hermes", {yaml, env}, provider(), model("gpt-4.1"));
    ASSERT_TRUE(out.has_value()) << out.error();
    expect_golden("hermes/config.out.yaml", (*out)[0]);
    expect_golden("hermes/env.out", (*out)[1]);
    EXPECT_EQ(*cli::inspect("hermes", as_current(*out)), configured("gpt-4.1"));

    // Every member the user had keeps its value; only the model section's route and the managed entry change.
    json before = *formats::read_unique_yaml(yaml);
    json after = *formats::read_unique_yaml((*out)[0]);
    EXPECT_EQ(after["display"]["version_tag"], "1.10");
    EXPECT_EQ(after["display"]["greeting"], "It's ready — 准备好了");
    EXPECT_FALSE(after["model"].contains("api_key"));
    for (json* doc : {&before, &after}) {
        (*doc)["providers"].erase(kManaged);
        doc->erase("model");
    }
    EXPECT_EQ(after, before);
    // Values in the dotenv the adapter does not own keep their spaces.
    EXPECT_EQ(*formats::env_value((*out)[1], "TAVILY_API_KEY"), "tv key with space");
}

TEST(Hermes, RenderIsStableOverItsOwnOutput) {
    // Found by fuzzing: a dotenv text ending in a CR came back with a CR LF once, then with a LF.
    const std::string yaml =
        "model:\n  default: gpt-4o-mini\n  provider: openrouter\n"
        "  api_key: sk-old-inline-key   # movedIt''s ready \u2014 \u51c6\u5907\u597d\u4e86'\n";
    // Each dotenv text has a lone CR, at the end or between lines. Rendering the first output
    // again must give identical texts.
    for (const std::string env : {"OPENROUTER_API_KEY=sk-or-xxxxxxxx\r", "# keys\r\nA=1\r\n\r", "A=1\rB=2\n"}) {
        auto first = cli::render("hermes", {yaml, env}, provider(), model("gpt-4.1"));
        ASSERT_TRUE(first.has_value()) << first.error();
        auto second = cli::render("hermes", as_current(*first), provider(), model("gpt-4.1"));
        ASSERT_TRUE(second.has_value()) << second.error();
        EXPECT_EQ(*second, *first) << env;
    }
}

// A line scan refuses YAML the editor cannot rewrite safely. '|' and '>' count only at the start
// of a value. '&', '*' and '!' count only at the start of a token, including inside flow
// collections. An apostrophe inside an unquoted word such as "it's" is refused, yet "it's Bob's"
// and a quote in a comment are accepted. A leading "---" is allowed but a later "---", "..." or
// directive is not. The parser then refuses duplicates, .nan, invalid UTF-8 and empty text, and
// checks the member types.
TEST(Hermes, LineScan) {
    const std::pair<const char*, const char*> cases[] = {
        {"a: |\n  x\n", "YAML block scalars are not safely editable"},
        {"a: >-\n  x\n", "YAML block scalars are not safely editable"},
        {"a: x|y>z\n", nullptr},
        {"a:!str x\n", "YAML anchors, aliases and tags are not safely editable"},
        {"- &anchor x\n", "YAML anchors, aliases and tags are not safely editable"},
        {"a: b&c*d!e\n", nullptr},
        {"a: [x,*y]\n", "YAML anchors, aliases and tags are not safely editable"},
        {"a: [*y]\n", "YAML anchors, aliases and tags are not safely editable"},
        {"a: {k: *y}\n", "YAML anchors, aliases and tags are not safely editable"},
        {"a: it's\n", "Multiline YAML scalars are not safely editable"},
        {"a: it's Bob's\n", nullptr},
        {"a: x # it's fine\n", nullptr},
        {"a: 'x''y'\n", nullptr},
        {"a: \"x\\\"y\"\n", nullptr},
        {"a: \"open\n", "Multiline YAML scalars are not safely editable"},
        {"--- # comment\na: 1\n", nullptr},
        {"a: 1\n---\nb: 2\n", "Multi-document or directive YAML is not safely editable"},
        {"  ...  \n", "Multi-document or directive YAML is not safely editable"},
        {"%YAML 1.2\n---\na: 1\n", "Multi-document or directive YAML is not safely editable"},
        {"a: 1\r\nb: 'x'\r\n", nullptr},
        {"a: 1\na: 2\n", "Invalid or duplicate-key Hermes YAML; original preserved"},
        {"a: .nan\n", "Invalid or duplicate-key Hermes YAML; original preserved"},
        {"a: \"\xff\"\n", "Invalid or duplicate-key Hermes YAML; original preserved"},
        {"", "Invalid or duplicate-key Hermes YAML; original preserved"},
        {"- 1\n", "CLI configuration member must be an object; original preserved"},
        {"model: gpt\n", "CLI configuration member must be an object; original preserved"},
        {"providers: [a]\n", "CLI configuration member must be an object; original preserved"},
        {"custom_providers: {}\n", "Hermes legacy providers must be an array"},
    };
    for (const auto& [text, expected] : cases) {
        auto out = cli::render("hermes", {std::string(text), std::nullopt}, provider(), model("m"));
        if (expected) {
            // The ternary lets an unexpected success fail the comparison with a readable value.
            EXPECT_EQ(out ? "rendered" : out.error(), expected) << text;
        } else {
            EXPECT_TRUE(out.has_value()) << text << ": " << out.error();
        }
    }
}

TEST(Hermes, EntryRulesAndInspection) {
    const std::string entry = "providers:\n  " + kManaged + ":\n    name: " + kManaged +
                              "\n    key_env: NORVEX_HERMES_70726F762D31_API_KEY\n    models:\n      m:\n        context_length: 8000\n";
    // Rendering an existing managed entry resets the selected model's settings to an empty object.
    auto out = cli::render("hermes", {entry, std::nullopt}, provider(), model("m"));
    ASSERT_TRUE(out.has_value()) << out.error();
    EXPECT_EQ((*formats::read_unique_yaml((*out)[0]))["providers"][kManaged]["models"]["m"], json::object());

    // A route override on the model section or a same-name legacy provider refuses rendering. An
    // entry with another name is occupied, one without models has the wrong shape, and extra entry
    // or model members are unsupported overrides.
    const std::pair<std::string, const char*> refusals[] = {
        {"model:\n  transport: codex\n", "Hermes model has custom route overrides; original preserved"},
        {"model:\n  extra_body: {}\n", "Hermes model has custom route overrides; original preserved"},
        {"custom_providers:\n  - name: " + kManaged + "\n", "Hermes has a same-name legacy provider; resolve before switching"},
        {"providers:\n  " + kManaged + ":\n    name: other\n    key_env: NORVEX_HERMES_70726F762D31_API_KEY\n    models: {}\n",
         "Hermes provider ID is already occupied"},
        {"providers:\n  " + kManaged + ":\n    name: " + kManaged + "\n    key_env: NORVEX_HERMES_70726F762D31_API_KEY\n",
         "CLI configuration member must be an object; original preserved"},
        {entry + "    headers: {}\n", "Existing managed entry has unsupported overrides; original preserved"},
        {entry + "        temperature: 1\n", "Existing managed entry has unsupported overrides; original preserved"},
    };
    for (const auto& [text, expected] : refusals) EXPECT_EQ(refusal("hermes", {text, std::nullopt}, model("m")), expected) << text;
    EXPECT_EQ(refusal("hermes", {std::nullopt, std::string("JUNK\n")}), "Unsupported Hermes dotenv syntax");
    Provider spaced = provider();
    // A key containing '$' has no form the dotenv writer accepts, so rendering refuses.
    spaced.api_key = "key$with-dollar";
    EXPECT_EQ(refusal("hermes", {std::nullopt, std::nullopt}, spaced, model("m")),
              "Credential cannot be safely represented in Hermes dotenv");

    auto good = cli::render("hermes", {std::string("custom_providers:\n  - name: lab\n"), std::nullopt}, provider(), model("m"));
    ASSERT_TRUE(good.has_value());
    // A missing dotenv key, or a stored value that is not plain because of its leading space,
    // reports the route but not configured.
    EXPECT_EQ(*cli::inspect("hermes", {(*good)[0], std::nullopt}), (ClientReading{"openai", kEndpoint, "m", false}));
    EXPECT_EQ(*cli::inspect("hermes", {(*good)[0], std::string("NORVEX_HERMES_70726F762D31_API_KEY=' lead'\n")}),
              (ClientReading{"openai", kEndpoint, "m", false}));
    EXPECT_EQ(cli::inspect("hermes", {(*good)[0], std::string("JUNK\n")}).error(), "Unsupported Hermes dotenv syntax");
    auto legacy = *formats::read_unique_yaml((*good)[0]);
    legacy["custom_providers"].push_back(json{{"name", kManaged}});
    // A same-name legacy provider added after rendering makes inspection fail as well.
    EXPECT_EQ(cli::inspect("hermes", {*formats::write_yaml(legacy), (*good)[1]}).error(),
              "Hermes has a same-name legacy provider");
    // A "custom:" route to a bare prefix is not the managed provider.
    EXPECT_EQ(*cli::inspect("hermes", {std::string("model:\n  provider: custom:norvex-\n"), std::nullopt}), kNotConfigured);
}

// ---- OpenClaw --------------------------------------------------------------------------------------------------

TEST(OpenClaw, RendersAbsentAndUserFiles) {
    const std::string absent = render_one("openclaw", {std::nullopt}, model("gpt-4.1", 128000));
    expect_golden("openclaw/absent.out.json", absent);
    EXPECT_EQ(*cli::inspect("openclaw", {absent}), configured("gpt-4.1"));

    const std::string user = fixture("openclaw/openclaw.json5");
    // JSON5 input comes back as strict JSON, which is why the output is read with the JSON reader.
    const std::string out = render_one("openclaw", {user}, model("gpt-4.1"));
    expect_golden("openclaw/openclaw.out.json", out);
    EXPECT_EQ(*cli::inspect("openclaw", {out}), configured("gpt-4.1"));
    json before = *formats::read_unique_json5(user);
    json after = *formats::read_unique_json(out);
    // The user's fallbacks survive. Only the primary model and the managed entry may differ, as
    // the following equality shows.
    EXPECT_EQ(after["agents"]["defaults"]["model"]["fallbacks"], json::array({"openai/gpt-4o"}));
    for (json* doc : {&before, &after}) {
        (*doc)["models"]["providers"].erase(kManaged);
        (*doc)["agents"]["defaults"]["model"].erase("primary");
    }
    EXPECT_EQ(after, before);
}

TEST(OpenClaw, DefaultModelPolicyAndOwnership) {
    const std::string ref = kManaged + "/m";
    auto primary = [&](const std::string& text) {
        return (*formats::read_unique_json(render_one("openclaw", {text}, model("m"))))["agents"]["defaults"]["model"];
    };
    // A plain string default model is replaced by an object holding only the managed primary.
    EXPECT_EQ(primary(R"({agents: {defaults: {model: "x/y"}}})"), json({{"primary", ref}}));
    // An allow-list that already contains the managed reference does not block rendering, while an
    // empty allow-list does.
    EXPECT_TRUE(cli::render("openclaw", {"{modelPolicy: {allow: ['" + ref + "']}}"}, provider(), model("m")).has_value());

    const std::string entry = "{models: {providers: {'" + kManaged + "': ";
    // The managed entry must use openai-completions, and its models must carry the "Norvex: " name
    // prefix. Otherwise the ID counts as occupied. Duplicate model IDs, extra members and secret
    // references anywhere are refused.
    const std::pair<std::string, const char*> cases[] = {
        {"{a: 1", "Invalid OpenClaw JSON5; original preserved"},
        {"{a: 1, a: 2}", "Invalid OpenClaw JSON5; original preserved"},
        {"{a: Infinity}", "Invalid OpenClaw JSON5; original preserved"},
        {"[]", "CLI configuration member must be an object; original preserved"},
        {"{x: {y: {source: 'env', id: 'K'}}}", "OpenClaw includes or secret references require manual resolution; original preserved"},
        {"{models: {providers: 3}}", "CLI configuration member must be an object; original preserved"},
        {"{agents: {defaults: []}}", "CLI configuration member must be an object; original preserved"},
        {"{agents: {defaults: {model: 5}}}", "Unsupported OpenClaw default model shape"},
        {"{modelPolicy: {allow: []}}", "OpenClaw model policy blocks Norvex"},
        {"{agents: {defaults: {models: []}}}", "Unsupported OpenClaw model settings"},
        {entry + "{api: 'openai-completions', models: [{id: 'm', name: 'm'}]}}}}", "OpenClaw provider ID is already occupied"},
        {entry + "{api: 'openai-responses', models: []}}}}", "OpenClaw provider ID is already occupied"},
        {entry + "{api: 'openai-completions', models: [], headers: {}}}}}",
         "Existing managed entry has unsupported overrides; original preserved"},
        {entry + "{api: 'openai-completions', models: [{id: 'm', name: 'Norvex: m'}, {id: 'm', name: 'Norvex: m'}]}}}}",
         "Duplicate OpenClaw model IDs"},
        {entry + "{api: 'openai-completions', models: [{id: 'm', name: 'Norvex: m', reasoning: true}]}}}}",
         "Existing managed entry has unsupported overrides; original preserved"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(refusal("openclaw", {text}, model("m")), expected) << text;
    // inspect refuses secret references with the same message as render.
    EXPECT_EQ(cli::inspect("openclaw", {std::string("{x: {source: 'env'}}")}).error(),
              "OpenClaw includes or secret references require manual resolution; original preserved");
}

TEST(OpenClaw, PruningKeepsTheAllowListInStep) {
    // The user's allow-list entry "other/x" makes rendering add managed models to that allow-list
    // as well.
    std::string text = render_one("openclaw", {std::string("{agents: {defaults: {models: {'other/x': {}}}}}")}, model("a"));
    auto pruned = cli::selected_catalog("openclaw", {text}, provider(), {model("a"), model("b")});
    ASSERT_TRUE(pruned.has_value()) << pruned.error();
    text = render_one("openclaw", *pruned, model("b"));
    text = render_one("openclaw", {text}, model("a"));
    json doc = *formats::read_unique_json(text);
    // After selecting {a, b} and rendering b then a, the allow-list holds other/x plus both
    // managed models (3). The catalog holds the two managed models.
    EXPECT_EQ(doc["agents"]["defaults"]["models"].size(), 3u);
    EXPECT_EQ(doc["models"]["providers"][kManaged]["models"].size(), 2u);

    // Pruning to b removes a from both the catalog and the allow-list and leaves the user's entry
    // alone.
    pruned = cli::selected_catalog("openclaw", {text}, provider(), {model("b")});
    ASSERT_TRUE(pruned.has_value());
    doc = *formats::read_unique_json(**pruned->begin());
    EXPECT_EQ(doc["agents"]["defaults"]["models"], json::parse(R"({"other/x": {}, ")" + kManaged + R"(/b": {}})"));
    EXPECT_EQ(doc["models"]["providers"][kManaged]["models"], json::parse(R"([{"id": "b", "name": "Norvex: b"}])"));

    doc = *formats::read_unique_json(text);
    // A user alias on a stale allow-list entry stops pruning.
    doc["agents"]["defaults"]["models"][kManaged + "/a"] = json{{"alias", "fast"}};
    EXPECT_EQ(cli::selected_catalog("openclaw", {doc.dump()}, provider(), {model("b")}).error(),
              "Stale Norvex OpenClaw model has custom agent settings; original preserved");
    doc = *formats::read_unique_json(text);
    // A catalog model without the managed name prefix belongs to the user and stops pruning. A
    // model with no ID is refused as invalid.
    doc["models"]["providers"][kManaged]["models"].push_back(json{{"id", "user"}, {"name", "Mine"}});
    EXPECT_EQ(cli::selected_catalog("openclaw", {doc.dump()}, provider(), {model("b")}).error(),
              "Stale OpenClaw model is not owned by Norvex");
    doc["models"]["providers"][kManaged]["models"].push_back(json{{"name", "Norvex: x"}});
    EXPECT_EQ(cli::selected_catalog("openclaw", {doc.dump()}, provider(), {model("user")}).error(), "Invalid OpenClaw model ID");

    // No managed entry: the file is still rewritten as JSON and an allow-list gains the selection; none is created.
    auto plain = cli::selected_catalog("openclaw", {std::string("{a: 1, // c\n}")}, provider(), {model("b")});
    EXPECT_EQ(**plain->begin(), "{\n  \"a\": 1\n}");
    auto listed = cli::selected_catalog("openclaw", {std::string("{agents: {defaults: {models: {}}}}")}, provider(), {model("b")});
    EXPECT_TRUE((*formats::read_unique_json(**listed->begin()))["agents"]["defaults"]["models"].contains(kManaged + "/b"));
}

TEST(OpenClaw, InspectionNeedsTheModelInTheEntry) {
    json doc = *formats::read_unique_json(render_one("openclaw", {std::nullopt}, model("m")));
    // A primary model that is missing from the managed entry is reported with configured false.
    doc["agents"]["defaults"]["model"]["primary"] = kManaged + "/gone";
    EXPECT_EQ(*cli::inspect("openclaw", {doc.dump()}), (ClientReading{"openai", kEndpoint, "gone", false}));
    EXPECT_EQ(*cli::inspect("openclaw", {std::string("{agents: {defaults: {model: 'norvex/m'}}}")}), kNotConfigured);
}

// ---- Grok Build ------------------------------------------------------------------------------------------------

TEST(Grok, RendersAbsentAndUserFiles) {
    // The context-window requirement is checked before the broken TOML is parsed.
    EXPECT_EQ(refusal("grok-build", {std::string("not = [toml")}, model("m")),
              "Grok requires verified model context-window capability");
    const std::string absent = render_one("grok-build", {std::nullopt}, model("grok-code", 256000));
    expect_golden("grok/absent.out.toml", absent);
    EXPECT_EQ(*cli::inspect("grok-build", {absent}), configured("grok-code"));

    const std::string user = fixture("grok/config.toml");
    const std::string out = render_one("grok-build", {user}, model("grok-code", 256000));
    expect_golden("grok/config.out.toml", out);
    // Every user line survives in order except the old default line. It ends in CR because getline
    // splits the CRLF file only at LF.
    expect_lines_kept(user, out, {"default = \"local\"  # was local\r"});
    // The BOM and the CRLF endings of the first line are kept.
    EXPECT_TRUE(out.starts_with("\xef\xbb\xbf# Grok Build settings\r\n"));
    EXPECT_EQ(*cli::inspect("grok-build", {out}), configured("grok-code"));

    // A replaced value keeps its comment; a second render changes only the values.
    std::string commented = out;
    const std::string key_line = std::string("api_key = \"") + kKey + "\"";
    // The comment is added after the key line, and a second render with a different model must
    // leave it in place.
    commented.replace(commented.find(key_line), key_line.size(), key_line + "  # rotated monthly");
    const std::string again = render_one("grok-build", {commented}, model("grok-4", 128000));
    EXPECT_NE(again.find(key_line + "  # rotated monthly"), std::string::npos);
    EXPECT_EQ(*cli::inspect("grok-build", {again}), configured("grok-4"));
}

TEST(Grok, RefusalsAndInspection) {
    const std::string table = "[model." + kManaged + "]\nname = \"Norvex\"\n";
    // Grok rules refused here: model sections that are not tables, a profile or model-discovery
    // override, a managed model written inline, and a managed table with other fields or another
    // name.
    const std::pair<std::string, const char*> cases[] = {
        {"a = ", "Invalid Grok TOML; original preserved"},
        {"a = \"\xff\"", "Invalid Grok TOML; original preserved"},
        {"model = { x = 1 }", "Grok model sections must be TOML tables"},
        {"models = 1", "Grok model sections must be TOML tables"},
        {"profile = \"work\"", "Grok profile or model discovery override requires manual resolution"},
        {"endpoints = { models_base_url = \"x\" }", "Grok profile or model discovery override requires manual resolution"},
        {"[model]\n" + kManaged + " = { name = \"Norvex\" }\n", "Grok managed model must be a table"},
        {table + "temperature = 0.2\n", "Grok model ID is occupied or has custom overrides"},
        {"[model." + kManaged + "]\nname = \"Other\"\n", "Grok model ID is occupied or has custom overrides"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(refusal("grok-build", {text}), expected) << text;
    // A user endpoints table with only a chat member is allowed, and an existing managed table
    // holding just the expected name is reused.
    EXPECT_TRUE(cli::render("grok-build", {std::string("[endpoints]\nchat = \"x\"\n") + table}, provider(), model("m", 8)));

    const std::string out = render_one("grok-build", {std::nullopt}, model("m", 8));
    for (const char* window : {"0", "\"8\""}) {
        std::string changed = out;
        // 18 is the length of "context_window = 8": 14 + 3 + 1. A zero window or a quoted one
        // reads as not configured.
        changed.replace(changed.find("context_window = 8"), 18, std::string("context_window = ") + window);
        EXPECT_EQ(*cli::inspect("grok-build", {changed}), (ClientReading{"openai", kEndpoint, "m", false})) << window;
    }
    // A bare prefix as the default model is not the managed ID.
    EXPECT_EQ(*cli::inspect("grok-build", {std::string("[models]\ndefault = \"norvex-\"\n")}), kNotConfigured);
}
