/*
 * Exercises the Arguments reader, which takes a command name and a JSON object of call arguments
 * and returns typed values as expected-style results whose error is a message string. Each test
 * builds a small Json object, wraps it with a command name and checks either the parsed value or
 * the exact error text, so these tests fix the wording callers see. Wrong-type messages name the
 * key and the command and describe the JSON kind, while missing keys get a shorter message of
 * their own. A third constructor argument, a sink callback, is used only when a channel argument
 * is read.
 */
#include "commands/arguments.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace norvex {
namespace {

// Shared command name for the u32 bounds cases, whose errors must quote it in backticks.
const std::string kCmd = "desktop_usage";

// Returns the error text, or records a failure and returns an empty string when the result holds a
// value, so callers can compare the message without touching an empty error. The auto parameter
// lets it take any result type that has has_value and error.
std::string expect_error(const auto& result) {
    EXPECT_FALSE(result.has_value());
    return result.has_value() ? std::string() : result.error();
}

TEST(Arguments, MissingRequiredKeyNamesCommandAndKey) {
    Json args = Json::object();
    Arguments a("get_client", args);
    // Missing keys use a different form from type errors: no backticks and no "invalid args"
    // prefix.
    EXPECT_EQ(expect_error(a.text("id")), "command get_client missing required key id");
}

TEST(Arguments, WrongTypeNamesKeyAndCommandWithoutEchoingText) {
    struct Case { Json value; std::string kind; };
    // Each JSON kind is described differently: scalars have their value shown in backticks, while
    // null and containers get only a kind word.
    const Case cases[] = {
        {Json(5), "integer `5`"},
        {Json(nullptr), "null"},
        {Json(true), "boolean `true`"},
        {Json::array(), "a sequence"},
        {Json::object(), "a map"},
    };
    for (const auto& c : cases) {
        Json args = {{"id", c.value}};
        std::string error = expect_error(Arguments("get_client", args).text("id"));
        EXPECT_EQ(error, "invalid args `id` for command `get_client`: invalid type: " + c.kind + ", expected a string")
            << c.value.dump();
    }
    // Unlike the integers and booleans above, a string given where a boolean is expected must not
    // appear in the error text.
    Json args = {{"confirmed", "hunter2"}};
    std::string error = expect_error(Arguments("run_application_install", args).boolean("confirmed"));
    EXPECT_EQ(error.find("hunter2"), std::string::npos);
}

TEST(Arguments, KeysAreExactAndCaseSensitive) {
    // Keys match byte for byte: a case change, an underscore or a trailing space all count as a
    // missing key.
    for (const char* near : {"clientid", "ClientId", "client_id", "clientId "}) {
        Json args = {{near, "x"}};
        EXPECT_EQ(expect_error(Arguments("get_client_config_paths", args).text("clientId")),
                  "command get_client_config_paths missing required key clientId")
            << near;
    }
    // Keys the reader is not asked for are ignored rather than rejected.
    Json args = {{"clientId", "claude-code"}, {"unlisted", 1}};
    EXPECT_EQ(Arguments("get_client_config_paths", args).text("clientId").value(), "claude-code");
}

// The optional readers map both an absent key and an explicit JSON null to an empty optional
// inside a successful result.
TEST(Arguments, OptionalsTreatMissingAndNullAsAbsent) {
    Json empty = Json::object();
    Json nulls = {{"owner", nullptr}, {"flag", nullptr}};
    for (const Json* args : {&empty, &nulls}) {
        Arguments a("desktop_models", *args);
        EXPECT_EQ(a.optional_text("owner").value(), std::nullopt);
        EXPECT_EQ(a.optional_boolean("flag").value(), std::nullopt);
    }
    Json present = {{"owner", "u-1"}, {"flag", false}};
    Arguments a("desktop_models", present);
    EXPECT_EQ(a.optional_text("owner").value(), "u-1");
    EXPECT_EQ(a.optional_boolean("flag").value(), false);

    // A present value of the wrong type is still an error; it is not treated as absent.
    Json wrong = {{"owner", 7}, {"flag", "yes"}};
    Arguments w("desktop_models", wrong);
    EXPECT_FALSE(w.optional_text("owner").has_value());
    EXPECT_FALSE(w.optional_boolean("flag").has_value());
}

TEST(Arguments, UnsignedThirtyTwoBitBounds) {
    struct Case { Json value; std::optional<std::uint32_t> expected; };
    // 4294967295 is the largest accepted value and 4294967296 is one past it. 2.0 fails although
    // it is integral, so a floating JSON number is rejected by its type, not its value.
    const Case cases[] = {
        {Json(0), 0u},
        {Json(1), 1u},
        {Json(4294967295ull), 4294967295u},
        {Json(4294967296ull), std::nullopt},
        {Json(-1), std::nullopt},
        {Json(1.5), std::nullopt},
        {Json(2.0), std::nullopt},
        {Json("1"), std::nullopt},
        {Json(nullptr), std::nullopt},
    };
    for (const auto& c : cases) {
        Json args = {{"page", c.value}};
        auto result = Arguments(kCmd, args).u32("page");
        if (c.expected) {
            // ASSERT ends the test before an empty result is dereferenced.
            ASSERT_TRUE(result.has_value()) << c.value.dump() << ": " << result.error();
            EXPECT_EQ(*result, *c.expected);
        } else {
            std::string error = expect_error(result);
            // Only the backticked key and command are checked, because the kind wording differs
            // from case to case.
            EXPECT_NE(error.find("`page`"), std::string::npos) << error;
            EXPECT_NE(error.find("`desktop_usage`"), std::string::npos) << error;
        }
    }
}

TEST(Arguments, SignedSixtyFourBitBounds) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    Json ok = {{"a", kMin}, {"b", kMax}, {"c", -5}};
    Arguments a("get_provider_usage", ok);
    EXPECT_EQ(a.i64("a").value(), kMin);
    EXPECT_EQ(a.i64("b").value(), kMax);
    EXPECT_EQ(a.i64("c").value(), -5);
    // The unsigned cast avoids signed overflow; kMax + 1 is stored as an unsigned JSON number one
    // past the i64 range and must be rejected.
    Json bad = {{"big", static_cast<std::uint64_t>(kMax) + 1}, {"frac", 0.5}, {"text", "10"}};
    Arguments b("get_provider_usage", bad);
    EXPECT_FALSE(b.i64("big").has_value());
    EXPECT_FALSE(b.i64("frac").has_value());
    EXPECT_FALSE(b.i64("text").has_value());
}

TEST(Arguments, TextListRequiresStringsOnly) {
    // An empty array is a valid, empty list.
    Json ok = {{"modelIds", {"a", "b"}}, {"none", Json::array()}};
    Arguments a("desktop_connect", ok);
    EXPECT_EQ(a.text_list("modelIds").value(), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(a.text_list("none").value().empty());
    // A single non-string element fails the whole list, and a bare string is not taken as a
    // one-element list.
    Json bad = {{"mixed", {"a", 1}}, {"scalar", "a"}};
    Arguments b("desktop_connect", bad);
    EXPECT_FALSE(b.text_list("mixed").has_value());
    EXPECT_FALSE(b.text_list("scalar").has_value());
}

TEST(Arguments, WebsitePageAcceptsExactlyFourNames) {
    // website_page_name supplies the accepted spelling for each value, so the round trip checks
    // that naming and parsing agree.
    for (auto page : {WebsitePage::Console, WebsitePage::Billing, WebsitePage::Models, WebsitePage::Keys}) {
        Json args = {{"page", std::string(website_page_name(page))}};
        EXPECT_EQ(Arguments("desktop_open_website", args).website_page("page").value(), page);
    }
    // Different case, a trailing space, empty text, unknown names and non-strings are all
    // rejected; rfind at position 0 tests that the error starts with the shared prefix.
    for (Json bad : {Json("Console"), Json("keys "), Json(""), Json("account"), Json(1), Json(nullptr)}) {
        Json args = {{"page", bad}};
        std::string error = expect_error(Arguments("desktop_open_website", args).website_page("page"));
        EXPECT_EQ(error.rfind("invalid args `page` for command `desktop_open_website`: ", 0), 0u) << error;
    }
}

TEST(Arguments, ChannelCarriesItsIdToTheSink) {
    std::vector<std::pair<std::uint32_t, Json>> sent;
    // A channel argument is an object whose "__channel__" field holds the id; the sink given to
    // Arguments receives that id with each message sent.
    Json args = {{"progress", Json::object({{"__channel__", 7}})}};
    Arguments a("desktop_install_release", args, [&](std::uint32_t id, Json m) { sent.emplace_back(id, m); });
    auto channel = a.channel("progress");
    ASSERT_TRUE(channel.has_value());
    channel->send({{"event", "Started"}});
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].first, 7u);
    EXPECT_EQ(sent[0].second["event"], "Started");

    // Rejected shapes: a bare number, an object without the id, a negative id and an id given as a
    // string.
    for (Json bad : {Json(7), Json::object(), Json::object({{"__channel__", -1}}), Json::object({{"__channel__", "7"}})}) {
        Json bad_args = {{"progress", bad}};
        EXPECT_FALSE(Arguments("desktop_install_release", bad_args).channel("progress").has_value()) << bad.dump();
    }
}

}  // namespace
}  // namespace norvex
