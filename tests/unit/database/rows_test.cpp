/*
 * Tests how the DAOs turn table rows into structs and JSON text. The tests cover key order, null
 * handling, how list and find queries order their rows, which lookups count as missing, and the
 * errors raised when a stored value has the wrong storage class. The Rows fixture gives each test
 * a freshly migrated database in its own folder. Tests insert data through raw_exec, so it reaches
 * the file the way another program's writes would. parse_capabilities and validate_provider are
 * tested without a database.
 */
#include <gtest/gtest.h>

#include "database/client_dao.hpp"
#include "database/model_dao.hpp"
#include "database/model_preset_dao.hpp"
#include "database/provider_dao.hpp"
#include "formats/json_text.hpp"
#include "unit/database/db_fixture.hpp"

using namespace norvex;
using namespace norvex::testing;

namespace {

class Rows : public ::testing::Test {
protected:
    // Opens with the fixture's default now, 1'700'000'000, which becomes created_at of the seeded
    // presets.
    void SetUp() override { db_.emplace(open_db(path_)); }
    // Writes through a separate connection while db_ stays open.
    void exec(const std::string& sql) { raw_exec(path_, sql); }
    const Database& db() const { return *db_; }

    // dir_ is declared before path_ so it is built first and path_'s initialiser can use it; db_
    // is declared last, so it is destroyed first and the database closes before the folder is
    // removed.
    PrivateDir dir_;
    fs::path path_ = dir_ / "database.db";
    // Held in an optional so SetUp can open the database after the other members exist.
    std::optional<Database> db_;
};

}  // namespace

TEST_F(Rows, ClientJsonKeepsDeclarationOrderAndNulls) {
    exec("INSERT INTO clients (id, name, type, is_installed, is_active, created_at, updated_at) "
         "VALUES ('c1', 'Codex', 'codex', 1, 1, 100, 101)");
    auto client = ClientDao(db()).find_by_id("c1");
    ASSERT_TRUE(client) << client.error().display();
    // The type column appears under the key client_type, and unset optional columns are written as
    // null rather than left out.
    EXPECT_EQ(formats::json_text(Json(*client)),
              R"({"id":"c1","name":"Codex","client_type":"codex","is_installed":true,"config_path":null,)"
              R"("version":null,"last_check":null,"last_sync":null,"created_at":100,"updated_at":101})");
}

TEST_F(Rows, ClientQueries) {
    // 'old' has every optional column filled; 'new' shares its type and has a later created_at.
    exec("INSERT INTO clients (id, name, type, created_at, updated_at, config_path, version, last_check, last_sync) "
         "VALUES ('old', 'Codex', 'codex', 100, 100, '/p', '1.2', 5, 6),"
         "       ('new', 'Codex', 'codex', 200, 200, NULL, NULL, NULL, NULL),"
         "       ('g', 'Gemini', 'gemini-cli', 150, 150, NULL, NULL, NULL, NULL)");
    ClientDao dao(db());
    // Of the two rows with this type, the one with the larger created_at, 200, is returned.
    auto newest = dao.find_by_type("codex");
    ASSERT_TRUE(newest);
    EXPECT_EQ(newest->id, "new");

    auto all = dao.list();
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 3u);
    // list orders by created_at descending: new (200), g (150), old (100).
    EXPECT_EQ((*all)[0].id, "new");
    EXPECT_EQ((*all)[2].id, "old");
    EXPECT_EQ((*all)[2].config_path, "/p");
    EXPECT_EQ((*all)[2].version, "1.2");
    EXPECT_EQ((*all)[2].last_sync, 6);

    // An empty id is an ordinary miss and gets the same no-rows error as an unknown one.
    for (const std::string& id : {"", "missing"}) {
        auto none = dao.find_by_id(id);
        ASSERT_FALSE(none);
        EXPECT_EQ(none.error().display(),
                  "Database error: no rows returned by a query that expected to return at least one row");
        EXPECT_EQ(none.error().kind(), AppError::Kind::Database);
    }
    // The stored type is lower case, so the capitalised one matches nothing.
    EXPECT_FALSE(dao.find_by_type("Codex")) << "types compare as exact text";
}

TEST_F(Rows, EmptyTablesListNothing) {
    auto clients = ClientDao(db()).list();
    ASSERT_TRUE(clients);
    EXPECT_TRUE(clients->empty());
    auto providers = ProviderDao(db()).list();
    ASSERT_TRUE(providers);
    EXPECT_TRUE(providers->empty());
}

TEST_F(Rows, ProviderHealthStatusAndHiddenKey) {
    // Three providers store a NULL, an empty and a literal health_status; the fourth insert omits
    // both that column and api_key.
    exec("INSERT INTO providers (id, name, base_url, protocol, created_at, updated_at, api_key, health_status) "
         "VALUES ('null-status', 'A', 'https://a', 'openai', 1, 1, 'sk-secret', NULL),"
         "       ('empty-status', 'B', 'https://b', 'anthropic', 2, 2, NULL, ''),"
         "       ('default-status', 'C', 'https://c', 'gemini', 3, 3, NULL, 'unknown')");
    exec("INSERT INTO providers (id, name, base_url, protocol, created_at, updated_at) "
         "VALUES ('defaults', 'D', 'https://d', 'openai', 4, 4)");
    ProviderDao dao(db());
    struct Case {
        const char* id;
        const char* status;
    };
    // NULL reads as "unknown" while an empty string stays empty, so only NULL is replaced; the
    // omitted column also comes back as "unknown".
    for (const auto& c : {Case{"null-status", "unknown"}, Case{"empty-status", ""}, Case{"defaults", "unknown"}}) {
        auto p = dao.find_by_id(c.id);
        ASSERT_TRUE(p) << c.id;
        EXPECT_EQ(p->health_status, c.status) << c.id;
        EXPECT_TRUE(p->api_key.empty()) << "the stored key is never read";
    }
    auto p = dao.find_by_id("null-status");
    // A key set in memory must stay out of the JSON too.
    p->api_key = "client-key-in-memory";
    const std::string json = formats::json_text(Json(*p));
    // There is no api_key entry at all; health_score 100 and is_active true are what the row gets
    // when the insert leaves them out.
    EXPECT_EQ(json, R"({"id":"null-status","name":"A","base_url":"https://a","protocol":"openai","api_key_id":null,)"
                    R"("is_active":true,"health_score":100,"health_status":"unknown","created_at":1,"updated_at":1})");
    EXPECT_EQ(json.find("sk-secret"), std::string::npos);
    EXPECT_EQ(json.find("client-key"), std::string::npos);
}

TEST(ModelCapabilities, OnlyAnArrayOfStringsIsKept) {
    using List = std::vector<std::string>;
    struct Case {
        const char* text;
        std::optional<List> expected;
    };
    // Surrounding whitespace is allowed, but the whole text must be one array of strings: numbers,
    // null members, objects, a bare string, trailing text, a trailing comma, bytes before the
    // array, invalid UTF-8 inside a string and empty text all give nullopt.
    const Case cases[] = {
        {R"(["chat","vision"])", List{"chat", "vision"}},
        {" [ \"a\" ]\n", List{"a"}},
        {"[]", List{}},
        {"chat", std::nullopt},
        {"[1,2]", std::nullopt},
        {R"(["a",null])", std::nullopt},
        {R"({"a":"b"})", std::nullopt},
        {R"("chat")", std::nullopt},
        {"null", std::nullopt},
        {R"(["a"] x)", std::nullopt},
        {R"(["a",])", std::nullopt},
        {"\xEF\xBB\xBF[\"a\"]", std::nullopt},
        {"[\"\xff\"]", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_capabilities(c.text), c.expected) << c.text;
}

TEST_F(Rows, ModelJsonAndCapabilitiesFromRows) {
    exec("INSERT INTO providers (id, name, base_url, protocol, created_at, updated_at) VALUES ('p', 'P', 'x', 'openai', 1, 1);"
         "INSERT INTO models (id, name, provider_id, capabilities, context_window, input_price, output_price, "
         "is_active, created_at, updated_at) VALUES "
         "('m1', 'gpt', 'p', '[\"chat\",\"tools\"]', 8192, 0.5, 1.5, 0, 10, 11),"
         "('m2', 'raw', 'p', 'not json', NULL, NULL, NULL, 1, 20, 21),"
         "('m3', 'blob', 'p', x'5b5d', NULL, NULL, NULL, 1, 30, 31),"
         "('m4', 'cheap', 'p', NULL, NULL, 0.000649, 0.0012345, 1, 40, 41)");
    ModelDao dao(db());
    auto m1 = dao.find_by_id("m1");
    ASSERT_TRUE(m1);
    // The capabilities text becomes a real JSON array, and is_active 0 becomes false.
    EXPECT_EQ(formats::json_text(Json(*m1)),
              R"({"id":"m1","name":"gpt","provider_id":"p","capabilities":["chat","tools"],"context_window":8192,)"
              R"("input_price":0.5,"output_price":1.5,"is_active":false,"created_at":10,"updated_at":11})");
    // Text that is not JSON and a value stored as a blob both come out as null capabilities rather
    // than as an error.
    for (const char* id : {"m2", "m3"}) {
        auto m = dao.find_by_id(id);
        ASSERT_TRUE(m) << id;
        EXPECT_EQ(Json(*m)["capabilities"], Json(nullptr)) << id;
    }
    // The library's own printer gives 0.0006489999999999999 here.
    auto m4 = dao.find_by_id("m4");
    ASSERT_TRUE(m4);
    // json_text writes the shortest text that reads back as the same double, so 0.000649 stays as
    // it was typed.
    EXPECT_NE(formats::json_text(Json(*m4)).find(R"("input_price":0.000649,"output_price":0.0012345,)"),
              std::string::npos);
}

TEST_F(Rows, PresetJsonUsesShortestFloats) {
    // Only one seeded preset has this provider.
    auto presets = ModelPresetDao(db()).find_by_provider("anthropic");
    ASSERT_TRUE(presets);
    ASSERT_EQ(presets->size(), 1u);
    Json j = (*presets)[0];
    // The seeded id is random, so it is overwritten before the full text is compared.
    j["id"] = "ID";
    // created_at is the fixture's default now, and the costs print as 0.003 and 0.015 rather than
    // longer expansions.
    EXPECT_EQ(formats::json_text(j),
              R"({"id":"ID","name":"Claude 3.5 Sonnet","provider":"anthropic","model_id":"claude-3-5-sonnet-20241022",)"
              R"("context_window":200000,"max_tokens":8192,"supports_streaming":true,"supports_function_calling":true,)"
              R"("cost_per_1k_input":0.003,"cost_per_1k_output":0.015,)"
              R"("description":"Balance of speed and capability","created_at":1700000000})");
}

// Values another program stored in the wrong storage class are reported, never read as garbage.
TEST_F(Rows, WrongStorageClassIsADatabaseError) {
    // Each statement plants one bad value: text in created_at, a blob name, 4294967296 (2^32) in
    // health_score, text in input_price, and 1.5 in max_tokens for one provider's presets.
    exec("INSERT INTO providers (id, name, base_url, protocol, created_at, updated_at) VALUES ('p', 'P', 'x', 'openai', 1, 1);"
         "INSERT INTO clients (id, name, type, created_at, updated_at) VALUES ('c', 'C', 'codex', 'yesterday', 1);"
         "INSERT INTO clients (id, name, type, created_at, updated_at) VALUES ('n', x'41', 'codex', 1, 1);"
         "INSERT INTO providers (id, name, base_url, protocol, created_at, updated_at, health_score) "
         "VALUES ('big', 'B', 'x', 'openai', 1, 1, 4294967296);"
         "INSERT INTO models (id, name, provider_id, input_price, is_active, created_at, updated_at) "
         "VALUES ('m', 'M', 'p', 'cheap', 1, 1, 1);"
         "UPDATE model_presets SET max_tokens = 1.5 WHERE provider = 'google';");
    struct Case {
        const char* name;
        Result<void> outcome;
        const char* column;
    };
    // Turns any Result<T> into Result<void>, so the outcomes of different DAO calls fit in one
    // array.
    auto drop = [](const auto& r) -> Result<void> {
        if (!r) return fail(r.error());
        return {};
    };
    // Every call runs while the array is built, before the loop checks the outcomes.
    const Case cases[] = {
        {"text in an integer column", drop(ClientDao(db()).find_by_id("c")), "created_at"},
        {"blob in a text column", drop(ClientDao(db()).find_by_id("n")), "name"},
        {"integer beyond 32 bits", drop(ProviderDao(db()).find_by_id("big")), "health_score"},
        {"text in a float column", drop(ModelDao(db()).list()), "input_price"},
        {"float in an integer column", drop(ModelPresetDao(db()).list()), "max_tokens"},
        {"a bad row fails the whole list", drop(ClientDao(db()).list()), "created_at"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.outcome);
        EXPECT_EQ(c.outcome.error().kind(), AppError::Kind::Database);
        // The failing column's name must appear in double quotes in the message.
        EXPECT_NE(c.outcome.error().display().find(std::string("\"") + c.column + "\""), std::string::npos)
            << c.outcome.error().display();
    }
}

TEST(ValidateProvider, FirstFailingCheckWins) {
    constexpr const char* kName = "Provider name is required";
    constexpr const char* kUrl = "Invalid provider URL";
    constexpr const char* kShape = "Use an HTTP(S) base URL without credentials, query or fragment";
    constexpr const char* kProtocol = "Unsupported provider protocol";
    struct Case {
        const char* name;
        const char* url;
        const char* protocol;
        const char* error;  // nullptr: accepted
    };
    // Checks run in this order: name, URL parse, URL shape, protocol; "   " with a bad URL and a
    // bad protocol therefore reports only the name message.
    const Case cases[] = {
        {"Norvex", "https://api.example.com/v1", "anthropic", nullptr},
        {"Local", "http://127.0.0.1:8080", "openai", nullptr},
        {"G", "https://[::1]:9/x", "gemini", nullptr},
        {"   ", "not a url", "nope", kName},
        {"\xE3\x80\x80\t\xC2\xA0", "https://a", "openai", kName},  // ideographic space, tab, no-break space
        {"", "https://a", "openai", kName},
        {"N", "three plain words", "openai", kUrl},
        {"N", "", "openai", kUrl},
        {"N", "ftp://files.example.com", "openai", kShape},
        {"N", "https://user@example.com", "openai", kShape},
        {"N", "https://user:pw@example.com", "openai", kShape},
        {"N", "https://:pw@example.com", "openai", kShape},
        {"N", "https://example.com/?q=1", "openai", kShape},
        {"N", "https://example.com/?", "openai", kShape},
        {"N", "https://example.com/#", "openai", kShape},
        {"N", "https://example.com/#top", "openai", kShape},
        {"N", "file:///etc/passwd", "openai", kShape},
        {"N", "https://example.com", "Anthropic", kProtocol},
        {"N", "https://example.com", "openai ", kProtocol},
        {"N", "https://example.com", "google", kProtocol},
    };
    for (const auto& c : cases) {
        // Whitespace-only names, non-ASCII spaces included, count as missing; only http and https
        // URLs without user info, query or fragment pass, even an empty ? or # fails; protocols
        // must match exactly, with no case folding or trimming.
        auto r = validate_provider(c.name, c.url, c.protocol);
        if (!c.error) {
            EXPECT_TRUE(r) << c.url << ": " << r.error().display();
        } else {
            ASSERT_FALSE(r) << c.url;
            EXPECT_EQ(r.error().display(), std::string("Invalid input: ") + c.error) << c.name << " " << c.url;
        }
    }
}
