// A file rewritten whole must not change a number the user wrote: an integer beyond 64 bits refuses the file
// with its "original preserved" text; a file edited member by member keeps it as written.
#include <gtest/gtest.h>

#include "adapter_fixture.hpp"
#include "adapters/cli_adapters.hpp"
#include "adapters/client_adapter.hpp"
#include "adapters/desktop_adapters.hpp"

using namespace norvex;
using namespace norvex::adapters;
using namespace norvex::adapters::test;

namespace {

// 30 digits is far beyond the 64-bit ceiling of about 1.8 × 10^19, so neither an integer nor a
// double can hold it exactly.
constexpr const char* kBig = "123456789012345678901234567890";

TEST(BigIntegers, WholeFileRewritesRefuseInsteadOfAltering) {
    const std::string json = std::string(R"({"note": {"id": )") + kBig + "}}";
    const std::string json5 = std::string("{note: {id: ") + kBig + "}}";
    struct Case {
        const char* name;
        Outcome<NewTexts> rendered;
        const char* error;
    };
    // Each whole-file renderer gets an otherwise valid file whose only problem is the big integer.
    // Each must refuse with its own message rather than write a rounded value.
    const Case cases[] = {
        {"claude-code", render("claude-code", std::nullopt, {json}, provider("anthropic", "https://gw.example.com"), model("m")),
         "Invalid JSON configuration; original preserved"},
        {"windsurf", render("windsurf", std::nullopt, {json}, provider(), model("m")),
         "Invalid JSON configuration; original preserved"},
        {"openclaw", cli_adapters::render("openclaw", {json5}, provider(), model("m")),
         "Invalid OpenClaw JSON5; original preserved"},
        {"workbuddy", desktop_adapters::render("workbuddy", {json}, provider(), model("m")),
         "Invalid desktop JSON; original preserved"},
    };
    for (const auto& c : cases) {
        // The first rendered text is printed only when a renderer accepted the file, to show what
        // it changed.
        ASSERT_FALSE(c.rendered.has_value()) << c.name << " rewrote: " << (*c.rendered)[0];
        EXPECT_EQ(c.rendered.error(), c.error) << c.name;
    }
}

TEST(BigIntegers, MemberEditsKeepThemAsWritten) {
    // The kilo adapter edits members in place, so the integer must survive as the exact digits
    // written.
    const auto kilo = cli_adapters::render("kilo", {std::string(R"({"note": )") + kBig + "}"}, provider(), model("m"));
    ASSERT_TRUE(kilo.has_value()) << kilo.error();
    EXPECT_NE((*kilo)[0].find(std::string(R"("note": )") + kBig), std::string::npos) << (*kilo)[0];
}

}  // namespace
