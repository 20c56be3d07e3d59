/*
 * Tests the desktop adapters, which write and read desktop client configuration as JSON. A
 * CurrentTexts value holds one optional text per file: one for the workbuddy types and four for
 * claude-desktop. Render returns replacement texts in the same order. inspect turns texts back
 * into a ClientReading of protocol, endpoint, model and a credentials flag, so each render can be
 * checked round trip. The helpers wrap each call so a test states only its inputs and records a
 * failure on the wrong outcome.
 */
#include <gtest/gtest.h>

#include "adapter_fixture.hpp"
#include "adapters/desktop_adapters.hpp"
#include "formats/json_reader.hpp"
#include "config/config_paths.hpp"

using namespace norvex;
using namespace norvex::adapters;
using namespace norvex::adapters::test;
using nlohmann::json;
namespace desktop = norvex::adapters::desktop_adapters;

namespace {

// The profile ID that render_claude_models writes into the meta entries. The refusal cases reuse
// it to build entries that claim it under another name.
const std::string kProfileId(config_file::CLAUDE_DESKTOP_PROFILE_ID);
// The chat URL that workbuddy output for the default provider() carries, as inspect reports it.
const std::string kChat = "https://llm.example.com/v1/chat/completions";

// Parses strictly, as plain JSON with duplicate keys rejected, so output that only a lenient
// reader accepts fails the test. Unparsable text records a failure and yields a null json.
json read(const std::string& text) {
    auto doc = formats::read_json(text, formats::JsonSyntax::Json, formats::DuplicateKeys::Reject);
    EXPECT_TRUE(doc.has_value()) << text;
    return doc ? *doc : json();
}

// Renders the single workbuddy file and returns its text, or an empty string after recording the
// error. The provider defaults to provider().
std::string workbuddy(const CurrentTexts& texts, const Model& m, const Provider& p = provider()) {
    auto out = desktop::render("workbuddy", texts, p, m);
    EXPECT_TRUE(out.has_value()) << (out ? "" : out.error());
    return out ? (*out)[0] : std::string();
}

// Besides returning the refusal message, this fails if the message contains the provider's API
// key. Every refusal case thus also checks that errors do not leak the key.
std::string refusal(const std::string& type, const CurrentTexts& texts, const Provider& p, const Model& m) {
    auto out = desktop::render(type, texts, p, m);
    EXPECT_FALSE(out.has_value());
    if (out) return {};
    EXPECT_EQ(out.error().find(p.api_key), std::string::npos) << "key in message";
    return out.error();
}

Provider anthropic() { return provider("anthropic", "https://gw.example.com/v1/messages"); }

NewTexts claude(const CurrentTexts& texts, const std::vector<Model>& models) {
    auto out = desktop::render_claude_models(texts, anthropic(), models);
    EXPECT_TRUE(out.has_value()) << (out ? "" : out.error());
    // On failure it returns four default entries, so callers indexing [0] to [3] stay in range.
    return out ? *out : NewTexts(4);
}

std::string claude_refusal(const CurrentTexts& texts, const std::vector<Model>& models, const Provider& p = anthropic()) {
    auto out = desktop::render_claude_models(texts, p, models);
    EXPECT_FALSE(out.has_value());
    return out ? std::string() : out.error();
}

// Four absent files are the starting state for claude-desktop, which refuses any other count; a
// three-entry CurrentTexts is refused below.
const CurrentTexts kNoClaudeFiles(4);

}  // namespace

TEST(DesktopAdapters, EndpointRule) {
    using desktop::EndpointStyle;
    // OpenAi style lowercases the scheme and host, drops port 443, and ends the path with
    // /v1/chat/completions, reusing a trailing /v1. For example, /api becomes
    // /api/v1/chat/completions, while a path already ending in chat/completions is kept. Anthropic
    // style removes a trailing /v1, /v1/ or /v1/messages and any trailing slash, and keeps a
    // prefix such as /api. Queries, userinfo, non-HTTP schemes and non-URLs share one message;
    // trailing whitespace or a newline gives another.
    const std::tuple<const char*, EndpointStyle, const char*> cases[] = {
        {"https://llm.example.com", EndpointStyle::OpenAi, "https://llm.example.com/v1/chat/completions"},
        {"https://llm.example.com/v1/", EndpointStyle::OpenAi, "https://llm.example.com/v1/chat/completions"},
        {"https://llm.example.com/x/chat/completions", EndpointStyle::OpenAi, "https://llm.example.com/x/chat/completions"},
        {"HTTPS://LLM.example.com:443/api", EndpointStyle::OpenAi, "https://llm.example.com/api/v1/chat/completions"},
        {"https://gw.example.com/", EndpointStyle::Anthropic, "https://gw.example.com"},
        {"https://gw.example.com/v1", EndpointStyle::Anthropic, "https://gw.example.com"},
        {"https://gw.example.com/v1/", EndpointStyle::Anthropic, "https://gw.example.com"},
        {"https://gw.example.com/v1/messages", EndpointStyle::Anthropic, "https://gw.example.com"},
        {"https://gw.example.com/api/v1/messages", EndpointStyle::Anthropic, "https://gw.example.com/api"},
        {"https://gw.example.com/api/v1", EndpointStyle::Anthropic, "https://gw.example.com/api"},
        {"https://gw.example.com/api", EndpointStyle::Anthropic, "https://gw.example.com/api"},
        {"https://llm.example.com?q=1", EndpointStyle::OpenAi, "Use an HTTP(S) endpoint without credentials, query or fragment"},
        {"https://u@llm.example.com", EndpointStyle::Anthropic, "Use an HTTP(S) endpoint without credentials, query or fragment"},
        {"file:///tmp/x", EndpointStyle::OpenAi, "Use an HTTP(S) endpoint without credentials, query or fragment"},
        {"nonsense", EndpointStyle::OpenAi, "Use an HTTP(S) endpoint without credentials, query or fragment"},
        {"https://llm.example.com ", EndpointStyle::OpenAi, "Invalid desktop endpoint"},
        {"https://llm.example.com/\n", EndpointStyle::Anthropic, "Invalid desktop endpoint"},
    };
    for (const auto& [input, style, expected] : cases) {
        const auto out = desktop::endpoint(input, style);
        // Success and error are compared against the same column, so a row expecting an error
        // fails if a URL comes back, and the reverse.
        EXPECT_EQ(out ? *out : out.error(), expected) << input;
    }
}

// ---- WorkBuddy -------------------------------------------------------------------------------------------------

TEST(WorkBuddy, RendersAbsentAndUserFiles) {
    // With no file, the output has no availableModels. inspect reads it as openai at kChat for
    // this model, with the credentials flag set.
    const std::string absent = workbuddy({std::nullopt}, model("gpt-4.1"));
    expect_golden("workbuddy/absent.out.json", absent);
    EXPECT_FALSE(read(absent).contains("availableModels"));
    EXPECT_EQ(*desktop::inspect("workbuddy", {absent}), (ClientReading{"openai", kChat, "gpt-4.1", true}));

    // The program's earlier entry at the same endpoint is updated in place; the user's entries stay as they were.
    const std::string user = fixture("workbuddy/models.json");
    const std::string out = workbuddy({user}, model("gpt-4.1"));
    expect_golden("workbuddy/models.out.json", out);
    json before = read(user);
    json after = read(out);
    // The user's first entry and ui object are equal after parsing, and the earlier own entry now
    // carries kKey.
    EXPECT_EQ(after["models"][0], before["models"][0]);
    EXPECT_EQ(after["ui"], before["ui"]);
    EXPECT_EQ(after["models"][1]["apiKey"], kKey);
    // inspect accepts the workbuddy-ai type for the same file.
    EXPECT_EQ(*desktop::inspect("workbuddy-ai", {out}), (ClientReading{"openai", kChat, "gpt-4.1", true}));

    // A top-level array stays an array, and the user's entry comes first with its unknown members
    // unchanged.
    const std::string array = workbuddy({std::string(R"([{"id": "mine", "custom": [1, 2]}])")}, model("m"));
    EXPECT_TRUE(read(array).is_array());
    EXPECT_EQ(read(array)[0], json::parse(R"({"id": "mine", "custom": [1, 2]})"));
}

TEST(WorkBuddy, SelectionRemovesOnlyStaleEntriesOfThisEndpoint) {
    // A and C are ours at this endpoint, D is ours at another provider's endpoint; the selection is A, B.
    const json file = {
        {"models",
         {{{"id", "A"}, {"norvexManaged", true}, {"url", kChat}, {"name", "A"}},
          {{"id", "C"}, {"norvexManaged", true}, {"url", "https://llm.example.com/v1"}},
          {{"id", "D"}, {"norvexManaged", true}, {"url", "https://other.example.com/v1/chat/completions"}},
          {{"id", "mine"}, {"url", kChat}}}},
        {"availableModels", {"A", "C", "D", "mine"}}};
    const std::vector<Model> selection = {model("A"), model("B")};
    // Each selected model renders on its own against the unpruned file.
    for (const Model& m : selection) ASSERT_TRUE(desktop::render("workbuddy", {file.dump()}, provider(), m));
    // C's url differs in text from kChat but counts as this endpoint. Because it is unselected,
    // selected_catalog drops it. D, at another endpoint, and mine, which is unmarked, stay.
    auto start = desktop::selected_catalog({file.dump()}, provider(), selection);
    ASSERT_TRUE(start.has_value()) << start.error();
    std::string text = workbuddy(*start, model("B"));
    // B is rendered first, then A. A keeps its first position and its name while B is appended,
    // giving A, D, mine, B in both lists.
    text = workbuddy({text}, model("A"));
    const json doc = read(text);
    std::vector<std::string> ids;
    for (const json& e : doc["models"]) ids.push_back(e["id"]);
    EXPECT_EQ(ids, (std::vector<std::string>{"A", "D", "mine", "B"}));
    EXPECT_EQ(doc["availableModels"], json({"A", "D", "mine", "B"}));
    EXPECT_EQ(doc["models"][0]["name"], "A");

    const auto none = desktop::selected_catalog({std::nullopt}, provider(), selection);
    // With no file, the pruned catalog is an object holding an empty models array, indented by two
    // spaces.
    EXPECT_EQ(**none->begin(), "{\n  \"models\": []\n}");
    const auto empty_list = desktop::selected_catalog({std::string(R"({"availableModels": []})")}, provider(), selection);
    // An existing empty availableModels stays an empty array instead of being removed.
    EXPECT_EQ(read(**empty_list->begin())["availableModels"], json::array());
}

TEST(WorkBuddy, Refusals) {
    const Provider service = gateway("openai");
    const std::string service_chat = std::string(SERVICE_API_ORIGIN) + "/v1/chat/completions";
    const json unmarked = {{"models", {{{"id", "m"}, {"vendor", "Custom"}, {"url", service_chat}}}}};
    const Model service_model = model("m", std::nullopt, "desktop");
    const std::string taken = workbuddy({unmarked.dump()}, service_model, service);
    // An unmarked entry at the service's own chat URL is adopted and marked.
    EXPECT_EQ(read(taken)["models"][0]["norvexManaged"], true);
    json elsewhere = unmarked;
    elsewhere["models"][0]["url"] = "https://x.example.com/v1/chat/completions";
    const std::string occupied = "WorkBuddy 中的模型 m 已被其他配置占用，未覆盖原配置。请在「自定义选择」中取消勾选该模型后重试。";
    EXPECT_EQ(refusal("workbuddy", {elsewhere.dump()}, service, service_model), occupied);
    elsewhere["models"][0]["norvexManaged"] = true;
    // The same entry at another URL is refused whether or not it is marked, so only the service
    // URL allows taking an entry over.
    EXPECT_EQ(refusal("workbuddy", {elsewhere.dump()}, service, service_model), occupied);

    // The rows cover invalid syntax or UTF-8, wrong top-level shapes, a non-string availableModels
    // item, an empty or missing id, duplicate ids, and an unmarked entry holding the model's id.
    // The last row is a marked entry whose api override is anthropic.
    const std::pair<std::string, const char*> cases[] = {
        {"{", "Invalid desktop JSON; original preserved"},
        {"{\"a\": \"\xc3\x28\"}", "Invalid desktop JSON; original preserved"},
        {"\"text\"", "WorkBuddy configuration must be an object with models or a model array"},
        {R"({"models": {}})", "WorkBuddy configuration must be an object with models or a model array"},
        {R"({"availableModels": [1]})", "WorkBuddy availableModels must be a string array"},
        {R"({"models": [{"id": ""}]})", "Invalid WorkBuddy model entry"},
        {R"([{"name": "x"}])", "Invalid WorkBuddy model entry"},
        {R"([{"id": "x"}, {"id": "x"}])", "Duplicate WorkBuddy model IDs; original preserved"},
        {R"([{"id": "m", "api": "anthropic"}])", occupied.c_str()},
        {R"([{"id": "m", "norvexManaged": true, "api": "anthropic"}])", "WorkBuddy model has an incompatible API override"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(refusal("workbuddy", {text}, provider(), model("m")), expected) << text;
    // selected_catalog and inspect refuse duplicate IDs with the same message as render.
    EXPECT_EQ(desktop::selected_catalog({std::string(R"([{"id": "x"}, {"id": "x"}])")}, provider(), {}).error(),
              "Duplicate WorkBuddy model IDs; original preserved");
    EXPECT_EQ(desktop::inspect("workbuddy", {std::string(R"([{"id": "x"}, {"id": "x"}])")}).error(),
              "Duplicate WorkBuddy model IDs; original preserved");

    // Each of these has its own message: an anthropic provider, a templated key, a model id with a
    // leading space, a model tied to another provider, and an unknown adapter type.
    EXPECT_EQ(refusal("workbuddy", {std::nullopt}, provider("anthropic"), model("m")), "workbuddy requires openai protocol");
    Provider templated = provider();
    templated.api_key = "${TOKEN}";
    EXPECT_EQ(refusal("workbuddy", {std::nullopt}, templated, model("m")), "A nonempty literal API key is required");
    EXPECT_EQ(refusal("workbuddy", {std::nullopt}, provider(), model(" m")), "Invalid model or mismatched provider");
    EXPECT_EQ(refusal("workbuddy", {std::nullopt}, provider(), model("m", std::nullopt, "other")),
              "Invalid model or mismatched provider");
    // workbuddy-ai is held to the same one-file rule and the same message as workbuddy.
    EXPECT_EQ(refusal("workbuddy-ai", {std::nullopt, std::nullopt}, provider(), model("m")),
              "workbuddy requires exactly 1 configuration files");
    EXPECT_EQ(refusal("cursor", {std::nullopt}, provider(), model("m")), "Unsupported desktop adapter");
}

TEST(WorkBuddy, Inspection) {
    const std::string two = R"([{"id": "a", "norvexManaged": true}, {"id": "b", "norvexManaged": true}])";
    // Two marked entries leave the active model ambiguous, so inspect refuses rather than pick
    // one.
    EXPECT_EQ(desktop::inspect("workbuddy", {two}).error(),
              "Multiple Norvex WorkBuddy models; active selection cannot be inferred");
    // An absent file reads as openai with no endpoint or model, and the credentials flag unset.
    EXPECT_EQ(*desktop::inspect("workbuddy", {std::nullopt}), (ClientReading{"openai", std::nullopt, std::nullopt, false}));
    json doc = read(workbuddy({std::nullopt}, model("m")));
    doc["models"][0]["api"] = "openai-responses";
    // An openai-responses api override still reports the endpoint and model but clears the
    // credentials flag. An availableModels list that omits the model does the same.
    EXPECT_EQ(*desktop::inspect("workbuddy", {doc.dump()}), (ClientReading{"openai", kChat, "m", false}));
    doc["models"][0].erase("api");
    doc["availableModels"] = {"other"};
    EXPECT_EQ(*desktop::inspect("workbuddy", {doc.dump()}), (ClientReading{"openai", kChat, "m", false}));
}

// ---- Claude Desktop --------------------------------------------------------------------------------------------

TEST(ClaudeDesktop, RendersAbsentAndUserFiles) {
    const NewTexts absent = claude(kNoClaudeFiles, {model("claude-sonnet-4")});
    expect_golden("claude-desktop/absent.main.out.json", absent[0]);
    expect_golden("claude-desktop/absent.meta.out.json", absent[2]);
    expect_golden("claude-desktop/absent.profile.out.json", absent[3]);
    // With no existing files, the same main content is written to the first two outputs.
    EXPECT_EQ(absent[1], absent[0]);
    const ClientReading expected{"anthropic", "https://gw.example.com", "claude-sonnet-4", true};
    // as_current feeds the rendered texts back. inspect reports the origin derived from
    // anthropic(), the first model, and credentials set.
    EXPECT_EQ(*desktop::inspect("claude-desktop", as_current(absent)), expected);

    const CurrentTexts user = {fixture("claude-desktop/main.json"), fixture("claude-desktop/third_party.json"),
                               fixture("claude-desktop/meta.json"), std::nullopt};
    // The repeated claude-sonnet-4 collapses, leaving two inferenceModels. The own meta entry is
    // appended after the user's work entry.
    const NewTexts out = claude(user, {model("claude-sonnet-4"), model("claude-opus-4"), model("claude-sonnet-4")});
    expect_golden("claude-desktop/meta.out.json", out[2]);
    json main = read(out[0]);
    EXPECT_EQ(main["mcpServers"], read(*user[0])["mcpServers"]);
    EXPECT_EQ(read(out[1])["telemetry"], false);
    const json meta = read(out[2]);
    EXPECT_EQ(meta["entries"], json::parse(R"([{"id": "work", "name": "Work gateway"}, {"id": ")" + kProfileId +
                                           R"(", "name": "Norvex"}])"));
    EXPECT_EQ(read(out[3])["inferenceModels"].size(), 2u);
    // inspect reports the first listed model even when two are rendered.
    EXPECT_EQ(*desktop::inspect("claude-desktop", as_current(out)), expected);
    // Rendering again over its own profile keeps the profile's other members.
    json profile = read(out[3]);
    profile["userNote"] = "kept";
    const NewTexts again = claude({out[0], out[1], out[2], profile.dump()}, {model("claude-opus-4")});
    EXPECT_EQ(read(again[3])["userNote"], "kept");
    // The model list is replaced whole, not merged, and each entry gets a labelOverride built from
    // its name.
    EXPECT_EQ(read(again[3])["inferenceModels"], json::parse(R"([{"labelOverride": "Norvex claude-opus-4", "name": "claude-opus-4"}])"));
}

TEST(ClaudeDesktop, Refusals) {
    const auto meta = [](const std::string& entries) { return CurrentTexts{std::nullopt, std::nullopt, entries, std::nullopt}; };
    const std::string belongs = "Claude profile ID belongs to another configuration";
    // kProfileId under another name, kProfileId listed twice, and the third case's entry all give
    // the same message, and inspect reports it too.
    EXPECT_EQ(claude_refusal(meta(R"({"entries": [{"id": ")" + kProfileId + R"(", "name": "Other"}]})"), {model("m")}), belongs);
    EXPECT_EQ(claude_refusal(meta(R"({"entries": [{"id": ")" + kProfileId + R"(", "name": "Norvex"}, {"id": ")" + kProfileId + R"("}]})"),
                             {model("m")}),
              belongs);
    EXPECT_EQ(claude_refusal(meta(R"({"entries": [{"id": "norvex", "name": "Mine"}]})"), {model("m")}), belongs);
    // Shape errors in the meta index: entries that are not an array, a non-string id, a non-object
    // root, and unparsable text.
    EXPECT_EQ(claude_refusal(meta(R"({"entries": {}})"), {model("m")}), "Claude profile entries must be an array");
    EXPECT_EQ(claude_refusal(meta(R"({"entries": [{"id": 7}]})"), {model("m")}), "Invalid Claude profile entry");
    EXPECT_EQ(claude_refusal(meta("[]"), {model("m")}), "Desktop configuration must be an object");
    EXPECT_EQ(claude_refusal(meta("{"), {model("m")}), "Invalid desktop JSON; original preserved");
    EXPECT_EQ(desktop::inspect("claude-desktop", meta(R"({"entries": [{"id": "norvex", "name": "Mine"}]})")).error(), belongs);

    const NewTexts own = claude(kNoClaudeFiles, {model("m")});
    json profile = read(own[3]);
    // Without norvexManaged, a profile the program wrote is treated as foreign and is not
    // overwritten.
    profile.erase("norvexManaged");
    const CurrentTexts unowned = {own[0], own[1], own[2], profile.dump()};
    EXPECT_EQ(claude_refusal(unowned, {model("m")}), "Claude profile file is not owned by Norvex");
    // Setting either OIDC member on the own profile is refused, so render does not replace another
    // credential source.
    for (const auto& [key, value] : {std::pair<const char*, json>{"inferenceCredentialKind", "oidc"},
                                     std::pair<const char*, json>{"inferenceGatewayOidc", json::object()}}) {
        json other = read(own[3]);
        other[key] = value;
        EXPECT_EQ(claude_refusal({own[0], own[1], own[2], other.dump()}, {model("m")}),
                  "Claude profile has another credential source; original preserved");
    }

    // Refused here: an openai provider, an empty model list, an inactive model, an id containing
    // {{, a model from another provider, three files, and an endpoint with a query.
    EXPECT_EQ(claude_refusal(kNoClaudeFiles, {model("m")}, provider()), "claude-desktop requires anthropic protocol");
    EXPECT_EQ(claude_refusal(kNoClaudeFiles, {}), "Claude Desktop requires at least one model");
    Model inactive = model("m");
    inactive.is_active = false;
    const std::string literal = "Claude Desktop requires active literal model IDs from the selected provider";
    EXPECT_EQ(claude_refusal(kNoClaudeFiles, {inactive}), literal);
    EXPECT_EQ(claude_refusal(kNoClaudeFiles, {model("a{{b")}), literal);
    EXPECT_EQ(claude_refusal(kNoClaudeFiles, {model("m", std::nullopt, "other")}), literal);
    EXPECT_EQ(claude_refusal(CurrentTexts(3), {model("m")}), "claude-desktop requires exactly 4 configuration files");
    EXPECT_EQ(claude_refusal(kNoClaudeFiles, {model("m")}, provider("anthropic", "https://gw.example.com/?x")),
              "Use an HTTP(S) endpoint without credentials, query or fragment");

    std::vector<Model> many;
    for (int i = 0; i < 200; ++i) many.push_back(model("m" + std::to_string(i)));
    EXPECT_TRUE(desktop::render_claude_models(kNoClaudeFiles, anthropic(), many).has_value());
    many.push_back(model("m200"));
    // 200 distinct models are accepted and the 201st is refused, so the limit is inclusive at 200.
    EXPECT_EQ(claude_refusal(kNoClaudeFiles, many), "Claude Desktop accepts at most 200 distinct models");
}

TEST(ClaudeDesktop, InspectionFlag) {
    const NewTexts own = claude(kNoClaudeFiles, {model("a"), model("b")});
    json profile = read(own[3]);
    profile["inferenceModels"].push_back(profile["inferenceModels"][0]);
    EXPECT_EQ(*desktop::inspect("claude-desktop", {own[0], own[1], own[2], profile.dump()}),
              (ClientReading{"anthropic", "https://gw.example.com", "a", false}));
    json index = read(own[2]);
    index["hybridPointer"] = "x";
    // A hybridPointer in the meta index, or a missing first file, also clears the flag.
    EXPECT_FALSE(desktop::inspect("claude-desktop", {own[0], own[1], index.dump(), own[3]})->credentials);
    EXPECT_FALSE(desktop::inspect("claude-desktop", {std::nullopt, own[1], own[2], own[3]})->credentials);
    // Four absent files read as anthropic with no endpoint or model.
    EXPECT_EQ(*desktop::inspect("claude-desktop", kNoClaudeFiles),
              (ClientReading{"anthropic", std::nullopt, std::nullopt, false}));
}
