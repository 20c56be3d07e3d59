// The web platform's URL parsing cases, within our subset.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "conformance/formats/conformance_util.hpp"
#include "formats/url.hpp"

using norvex::formats::parse_url;
using norvex::formats::Url;

namespace {

bool ascii(const std::string& s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

// Out of the subset: hosts that need IDNA mapping or Punycode checks (non-ASCII, or `xn--` labels).
bool needs_idna(const nlohmann::json& c) {
    const std::string input = c["input"].get<std::string>();
    if (input.find("xn--") != std::string::npos || input.find("XN--") != std::string::npos) return true;
    if (c.contains("hostname") && !ascii(c["hostname"].get<std::string>())) return true;
    if (c.contains("hostname") && c["hostname"].get<std::string>().find("xn--") != std::string::npos) return true;
    // A special URL whose authority holds non-ASCII text or percent-encoded non-ASCII bytes.
    const auto scheme_end = input.find(':');
    const auto authority = input.find("//");
    if (scheme_end == std::string::npos || authority == std::string::npos) return !ascii(input) && c.value("failure", false);
    const auto end = input.find_first_of("/?#\\", authority + 2);
    const std::string host = input.substr(authority + 2, end == std::string::npos ? std::string::npos : end - authority - 2);
    if (!ascii(host)) return true;
    for (std::size_t i = 0; i + 2 < host.size(); ++i)
        if (host[i] == '%' && (host[i + 1] >= '8' || (host[i + 1] >= 'A' && host[i + 1] <= 'F') ||
                               (host[i + 1] >= 'a' && host[i + 1] <= 'f')))
            return true;
    return false;
}

}  // namespace

TEST(UrlConformance, UrlTestData) {
    const auto data = nlohmann::json::parse(norvex::test::slurp(norvex::test::testdata("wpt-url/urltestdata.json")));
    int run = 0, skipped = 0;
    for (const auto& c : data) {
        if (!c.is_object()) continue;  // comments between the cases
        if (needs_idna(c)) {
            ++skipped;
            continue;
        }
        ++run;
        const std::string input = c["input"].get<std::string>();
        std::optional<Url> base;
        if (c["base"].is_string()) {
            auto b = parse_url(c["base"].get<std::string>());
            ASSERT_TRUE(b.has_value()) << "base of " << input;
            base = *b;
        }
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
        EXPECT_EQ(url->host_port(), c["host"]) << input;
        EXPECT_EQ(url->hostname(), c["hostname"]) << input;
        EXPECT_EQ(url->port_text(), c["port"]) << input;
        EXPECT_EQ(url->pathname(), c["pathname"]) << input;
        EXPECT_EQ(url->search(), c["search"]) << input;
        EXPECT_EQ(url->hash(), c["hash"]) << input;
    }
    EXPECT_GT(run, 550);
    RecordProperty("skipped_idna", skipped);
    std::cout << run << " cases run, " << skipped << " skipped (IDNA)\n";
}
