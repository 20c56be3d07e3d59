// The request filter, the route-check messages and the model list merging, judged message by message.
#include <gtest/gtest.h>

#include "runtime/model_catalog.hpp"
#include "runtime/request_filter.hpp"

using namespace norvex::runtime;
using nlohmann::json;

namespace {

// table_with() builds an override table with a default-valued entry for each id, which is enough
// for blocked_request() and judge_route() to treat those ids as allowed.
ProviderOverrides table_with(std::initializer_list<const char*> ids) {
    ProviderOverrides t;
    for (auto id : ids) t.providers[id] = {};
    return t;
}

// request() builds a request with the numeric id 1, the given method and params, which default to
// an empty object.
json request(const char* method, json params = json::object()) {
    return {{"id", 1}, {"method", method}, {"params", std::move(params)}};
}

}  // namespace

TEST(RequestFilter, RefusalsByMethodAndParameters) {
    const auto table = table_with({"corp"});
    // none means the request passes. sw and route are the two refusal messages a request can get.
    const std::optional<std::string_view> none, sw = kSwitchMessage, route = kRouteMessage;
    // Only thread/realtime/start is refused among the realtime methods, and thread/realtime itself
    // passes, so method names are matched exactly. thread/start is refused only for a string
    // provider the table does not allow. A non-null history refuses thread/resume. Config writes
    // touching model_providers.*, experimental_realtime_* or profile are refused. Edits that are
    // not objects or have a non-string keyPath are skipped. A top-level openai_base_url in
    // turn/start config is refused, but a nested one is not. Replies and non-string methods pass.
    const struct {
        json message;
        std::optional<std::string_view> want;
    } cases[] = {
        {request("account/logout"), sw},
        {request("account/login/start"), sw},
        {request("modelProvider/config/write"), sw},
        {request("thread/realtime/start"), sw},
        {request("thread/realtime/list"), none},
        {request("thread/realtime/stop"), none},
        {request("thread/realtime/listVoices"), none},
        {request("thread/realtime"), none},
        {request("thread/start", {{"modelProvider", "openai"}}), none},
        {request("thread/start", {{"modelProvider", "corp"}}), none},
        {request("thread/start", {{"modelProvider", "other"}}), route},
        {request("thread/start", {{"modelProvider", 5}}), none},
        {request("thread/resume", {{"history", nullptr}}), none},
        {request("thread/resume", {{"history", json::array()}}), route},
        {request("config/value/write", {{"keyPath", "model_providers.x.base_url"}}), route},
        {request("config/value/write", {{"keyPath", "experimental_realtime_ws_url"}}), route},
        {request("config/value/write", {{"keyPath", "experimental_realtime_"}}), route},
        {request("config/value/write", {{"keyPath", "model"}}), none},
        {request("config/batchWrite", {{"edits", {{{"keyPath", "profile"}}}}}), route},
        {request("config/batchWrite", {{"edits", {1, {{"keyPath", 3}}, {{"keyPath", "model"}}}}}), none},
        {request("turn/start", {{"config", {{"openai_base_url", "x"}}}}), route},
        {request("turn/start", {{"config", {{"nested", {{"openai_base_url", "x"}}}}}}), none},
        {request("config/batchWrite", {{"edits", 1}, {"config", {{"profile", 1}}}}), route},
        {json{{"id", 1}, {"result", {{"method", "account/logout"}}}}, none},
        {json{{"id", 1}, {"method", 7}}, none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message.dump());
        // blocked_request() returns the refusal message to send, or nullopt when the request may
        // go to the native server.
        EXPECT_EQ(blocked_request(c.message, table), c.want);
    }
}

// The same member name in two different objects is not a repeat, as the last case shows. Only a
// name repeated inside one object counts, at any depth and inside arrays.
TEST(RequestFilter, RepeatedMembersAreNotedAtAnyDepth) {
    const struct {
        const char* text;
        bool repeated;
    } cases[] = {
        {R"({"id":1,"method":"thread/list","params":{"a":{"b":1},"c":[{"b":2},{"b":3}]}})", false},
        {R"({"id":1,"method":"account/logout","method":"thread/list"})", true},
        {R"({"id":1,"params":{"config":{"model":"a","model":"b"}}})", true},
        {R"({"params":{"edits":[{"keyPath":"x"},{"keyPath":"model_provider","keyPath":"x"}]}})", true},
        {R"([{"a":1},{"a":2,"b":{"c":{"d":0,"d":0}}}])", true},
        {R"({"method":"a","method":"b"})", true},
        {R"({"a":{"a":{"a":1}},"b":{"a":1}})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The flag starts as the opposite of the expected answer, so the check only passes if
        // parse_message() writes it in both the true and false cases.
        bool repeated = !c.repeated;
        auto value = parse_message(c.text, repeated);
        ASSERT_TRUE(value);
        EXPECT_EQ(repeated, c.repeated);
        // Even when members repeat, the parsed value is the one json::parse returns for the same
        // text.
        EXPECT_EQ(*value, json::parse(c.text)) << "read as json::parse reads it";
    }
    bool repeated = false;
    // These inputs are refused: empty text, an unclosed object, trailing text, a trailing comma in
    // an array, the byte 0xFF (never valid in UTF-8), and a number too large for a double.
    for (const char* bad : {"", "{", "{\"a\":1} x", "[1,]", "\"\xff\"", "1e999"})
        EXPECT_FALSE(parse_message(bad, repeated)) << bad;
    // Leading spaces and a trailing CR LF are accepted around the value.
    EXPECT_TRUE(parse_message(" {\"id\":1}\r\n", repeated));
}

TEST(RequestFilter, RefusalReplyAndRouteCheckLines) {
    // The reply is a single line: an error object with code -32602 and the message, then the
    // request's id echoed as given, whether a number or a string, with a newline at the end.
    EXPECT_EQ(refusal_reply(7, kSwitchMessage),
              "{\"error\":{\"code\":-32602,\"message\":\"Norvex 接入期间不支持切换供应商、登录凭据或使用实时语音。请退出接入后操作。"
              "\"},\"id\":7}\n");
    EXPECT_EQ(refusal_reply("a", kRouteMessage),
              "{\"error\":{\"code\":-32602,\"message\":\"无法安全接管 Codex 的供应商配置；未使用原网关或密钥。\"},\"id\":\"a\"}\n");

    // Each route-check id has the same fixed length of 55 characters.
    const std::string id = new_route_check_id();
    EXPECT_EQ(id.size(), 55u);
    // route_check_request() turns a fork into a thread/read of the same threadId without turns,
    // under the given id. When the request has no threadId, the thread/read sends null.
    EXPECT_EQ(route_check_request(id, request("thread/fork", {{"threadId", "t1"}})),
              "{\"id\":\"" + id + "\",\"method\":\"thread/read\",\"params\":{\"includeTurns\":false,\"threadId\":\"t1\"}}\n");
    EXPECT_EQ(route_check_request(id, request("thread/fork")),
              "{\"id\":\"" + id + "\",\"method\":\"thread/read\",\"params\":{\"includeTurns\":false,\"threadId\":null}}\n");

    // A line is a route-check reply only when its id carries the "norvex-route-check-" prefix. The
    // prefix appearing in another member, or in text that is not JSON, does not count.
    EXPECT_TRUE(route_check_reply("{\"id\":\"norvex-route-check-x\",\"result\":{}}\n"));
    EXPECT_FALSE(route_check_reply("{\"id\":1,\"note\":\"norvex-route-check-x\"}\n")) << "mentioned elsewhere";
    EXPECT_FALSE(route_check_reply("norvex-route-check-"));

    // The fork passes when the thread's provider is allowed and its path matches, or when the fork
    // gives no path. A different path, a provider outside the table, or an error reply each refuse
    // it with kRouteMessage.
    const auto table = table_with({"corp"});
    const auto fork = request("thread/fork", {{"threadId", "t"}, {"path", "/w/a"}});
    const json same = {{"result", {{"thread", {{"modelProvider", "openai"}, {"path", "/w/a"}}}}}};
    EXPECT_EQ(judge_route(fork, same, table), std::nullopt);
    EXPECT_EQ(judge_route(request("thread/fork", {{"threadId", "t"}}), same, table), std::nullopt);
    const json elsewhere = {{"result", {{"thread", {{"modelProvider", "openai"}, {"path", "/w/b"}}}}}};
    EXPECT_EQ(judge_route(fork, elsewhere, table), kRouteMessage);
    const json foreign = {{"result", {{"thread", {{"modelProvider", "azure"}, {"path", "/w/a"}}}}}};
    EXPECT_EQ(judge_route(fork, foreign, table), kRouteMessage);
    EXPECT_EQ(judge_route(fork, json{{"error", {{"code", 1}}}}, table), kRouteMessage);
}

namespace {

// modelProvider and cursor are added only when given, so a request without them is a fresh listing
// for the default provider.
json list_request(json id, json provider = nullptr, json cursor = nullptr) {
    json params = json::object();
    if (!provider.is_null()) params["modelProvider"] = provider;
    if (!cursor.is_null()) params["cursor"] = cursor;
    return {{"id", id}, {"method", "model/list"}, {"params", params}};
}

// nextCursor is present only when another page follows, which is how extend() tells the last page
// from earlier ones.
json page(json id, std::vector<std::string> models, std::optional<std::string> next = std::nullopt) {
    json data = json::array();
    for (auto& m : models) data.push_back({{"model", m}});
    json result = {{"data", data}};
    if (next) result["nextCursor"] = *next;
    return {{"id", id}, {"result", result}};
}

std::vector<std::string> models_of(const json& reply) {
    std::vector<std::string> out;
    for (const auto& e : reply["result"]["data"]) out.push_back(e["model"]);
    return out;
}

const std::vector<std::string> kAbc = {"a", "b", "c"};

}  // namespace

// The reply is changed in place. The last page holds only "b", so the account models missing from
// the listing, "a" and "c", are appended in account order after it. A page that already has every
// model, or an empty account list, leaves the reply unchanged, and extend() returns false.
TEST(ModelCatalog, LastPageGetsTheMissingAccountModels) {
    ModelCatalogRequests catalog;
    catalog.record(list_request(1));
    json reply = page(1, {"b"});
    ASSERT_TRUE(catalog.extend(reply, kAbc));
    EXPECT_EQ(models_of(reply), (std::vector<std::string>{"b", "a", "c"}));
    // An added model is a full entry built from its id alone: the id is used as the display name,
    // the description is empty, the only input is text, and the only reasoning effort is "none".
    EXPECT_EQ(reply["result"]["data"][1], json::parse(R"({"defaultReasoningEffort":"none","description":"",
        "displayName":"a","hidden":false,"id":"a","inputModalities":["text"],"isDefault":false,"model":"a",
        "supportedReasoningEfforts":[{"description":"","reasoningEffort":"none"}]})"));

    catalog.record(list_request(2));
    json full = page(2, {"a", "b", "c"});
    EXPECT_FALSE(catalog.extend(full, kAbc));
    catalog.record(list_request(3));
    json empty_ids = page(3, {"x"});
    EXPECT_FALSE(catalog.extend(empty_ids, {}));
}

// record() ignores a model/list request whose id is null, a boolean, or absent, so nothing is
// pending. extend() then leaves alone replies with an unknown id, an id of a different JSON type,
// or data that is not an array.
TEST(ModelCatalog, UnrecordedAndMalformedAnswersPassUnchanged) {
    ModelCatalogRequests catalog;
    for (json id : {json(nullptr), json(true)}) catalog.record(list_request(id));
    json no_id = {{"method", "model/list"}};
    catalog.record(no_id);
    EXPECT_EQ(catalog.pending_count(), 0u);
    json unknown = page(9, {"x"});
    EXPECT_FALSE(catalog.extend(unknown, kAbc));
    catalog.record(list_request(7));
    json string_seven = page("7", {"x"});
    EXPECT_FALSE(catalog.extend(string_seven, kAbc)) << "the number 7 and the text \"7\" differ";
    json no_data = {{"id", 7}, {"result", {{"data", 1}}}};
    EXPECT_FALSE(catalog.extend(no_data, kAbc));
}

// A first page with a nextCursor is left as it is, but its models are remembered. The cursor page
// for the same provider adds only "b", because "a" and "c" were already seen across the two pages.
// A cursor page for a different provider is treated as a new listing, so "a" and "b" are added
// after "c".
TEST(ModelCatalog, PagesOfOneListingAreFollowed) {
    ModelCatalogRequests catalog;
    catalog.record(list_request(1, "openai"));
    json first = page(1, {"a"}, "p1");
    EXPECT_FALSE(catalog.extend(first, kAbc));
    catalog.record(list_request(2, "openai", "p1"));
    json second = page(2, {"c"});
    ASSERT_TRUE(catalog.extend(second, kAbc));
    EXPECT_EQ(models_of(second), (std::vector<std::string>{"c", "b"}));

    // Another provider on the second page starts afresh.
    catalog.record(list_request(3, "openai"));
    json again = page(3, {"a"}, "p1");
    EXPECT_FALSE(catalog.extend(again, kAbc));
    catalog.record(list_request(4, "corp", "p1"));
    json other = page(4, {"c"});
    ASSERT_TRUE(catalog.extend(other, kAbc));
    EXPECT_EQ(models_of(other), (std::vector<std::string>{"c", "a", "b"}));
}

// Recording id 1 twice still counts it once, so 128 distinct ids are pending. The 129th record
// clears the earlier ones and keeps only itself. id 5 is then unknown, while the empty page for
// 129 gets all three account models, so extend() returns true.
TEST(ModelCatalog, PendingRequestsAreBounded) {
    ModelCatalogRequests catalog;
    catalog.record(list_request(1, "first"));
    catalog.record(list_request(1, "later"));
    for (int i = 2; i <= 128; ++i) catalog.record(list_request(i));
    EXPECT_EQ(catalog.pending_count(), 128u);
    catalog.record(list_request(129));
    EXPECT_EQ(catalog.pending_count(), 1u);
    json early = page(5, {});
    EXPECT_FALSE(catalog.extend(early, kAbc));
    json last = page(129, {});
    EXPECT_TRUE(catalog.extend(last, kAbc));
}
