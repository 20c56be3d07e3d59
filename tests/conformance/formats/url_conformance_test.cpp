// The web platform's URL parsing cases, all of them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "conformance/formats/conformance_util.hpp"
#include "formats/url.hpp"

using norvex::formats::parse_url;
using norvex::formats::Url;

// Each case parses its input against its base, if it has one; failure cases must be refused, and
// every other case must match the expected href and each component.
TEST(UrlConformance, UrlTestData) {
    const auto data = nlohmann::json::parse(norvex::test::slurp(norvex::test::testdata("wpt-url/urltestdata.json")));
    int run = 0;
    for (const auto& c : data) {
        // Plain strings in the data file are notes, not cases, and are not counted.
        if (!c.is_object()) continue;  // comments between the cases
        ++run;
        const std::string input = c["input"].get<std::string>();
        std::optional<Url> base;
        if (c["base"].is_string()) {
            auto b = parse_url(c["base"].get<std::string>());
            ASSERT_TRUE(b.has_value()) << "base of " << input;
            base = *b;
        }
        // A case whose base is not a string (null or absent) parses with no base pointer.
        const auto url = parse_url(input, base ? &*base : nullptr);
        if (c.value("failure", false)) {
            EXPECT_FALSE(url.has_value()) << "should fail: " << input << " got " << url->href();
            continue;
        }
        ASSERT_TRUE(url.has_value()) << "should parse: " << input << ": " << url.error();
        EXPECT_EQ(url->href(), c["href"]) << input;
        EXPECT_EQ(url->protocol(), c["protocol"]) << input;
        EXPECT_EQ(url->username, c["username"]) << input;
        EXPECT_EQ(url->password, c["password"]) << input;
        // host_port is compared with the data's "host", which carries the port, and hostname with
        // "hostname", which does not.
        EXPECT_EQ(url->host_port(), c["host"]) << input;
        EXPECT_EQ(url->hostname(), c["hostname"]) << input;
        EXPECT_EQ(url->port_text(), c["port"]) << input;
        EXPECT_EQ(url->pathname(), c["pathname"]) << input;
        EXPECT_EQ(url->search(), c["search"]) << input;
        EXPECT_EQ(url->hash(), c["hash"]) << input;
    }
    // The object count is pinned, so any case added to or dropped from the data file shows up
    // here.
    EXPECT_EQ(run, 675);
}
