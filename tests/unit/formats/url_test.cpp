#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

#include "formats/url.hpp"

using namespace norvex::formats;

TEST(Url, NormalisesEndpoints) {
    const std::pair<const char*, const char*> cases[] = {
        {"HTTPS://API.Example.COM:443/", "https://api.example.com/"},
        {"http://example.com:80", "http://example.com/"},
        {"https://example.com:8443/v1/", "https://example.com:8443/v1/"},
        {"https://example.com/a/./b/../c/%2e%2E/d", "https://example.com/a/d"},
        {"https://example.com/a b?q r#f g", "https://example.com/a%20b?q%20r#f%20g"},
        {"https://example.com/caf\xc3\xa9", "https://example.com/caf%C3%A9"},
        {"http://0x7f.1/", "http://127.0.0.1/"},
        {"http://[0:0:0:0:0:0:0:1]:8080/", "http://[::1]:8080/"},
        {"http://[2001:db8:0:0:1:0:0:1]/", "http://[2001:db8::1:0:0:1]/"},
        {"https://user:p%40ss@host/", "https://user:p%40ss@host/"},
        {"  https://example.com\t/x\n ", "https://example.com/x"},
        {"https:example.com", "https://example.com/"},
        {"https://example.com?", "https://example.com/?"},
        {"mailto:Someone@Example.com", "mailto:Someone@Example.com"},
        {"foo://Host:1/p", "foo://Host:1/p"},
    };
    for (const auto& [input, href] : cases) {
        const auto url = parse_url(input);
        ASSERT_TRUE(url.has_value()) << input << ": " << url.error();
        EXPECT_EQ(url->href(), href) << input;
    }
}

TEST(Url, Parts) {
    const auto url = parse_url("https://u:p@Example.com:444/v1/x?a=1#top");
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->scheme, "https");
    EXPECT_EQ(url->username, "u");
    EXPECT_EQ(url->password, "p");
    EXPECT_EQ(url->host, "example.com");
    EXPECT_EQ(url->port, 444);
    EXPECT_EQ(url->pathname(), "/v1/x");
    EXPECT_EQ(url->query, "a=1");
    EXPECT_EQ(url->fragment, "top");
    const auto bare = parse_url("https://example.com");
    ASSERT_TRUE(bare.has_value());
    EXPECT_FALSE(bare->query.has_value());
    EXPECT_FALSE(bare->fragment.has_value());
    EXPECT_FALSE(bare->port.has_value());
    EXPECT_EQ(default_port("https"), 443);
}

TEST(Url, InternationalisedHostsBecomeAscii) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://fa\xc3\x9f.ExAmPlE/", "https://xn--fa-hia.example/"},
        {"https://b\xc3\xbc\x63her.de/v1", "https://xn--bcher-kva.de/v1"},
        {"https://B%C3%BCcher.de/", "https://xn--bcher-kva.de/"},
        {"http://www.foo\xe3\x80\x82" "bar.com", "http://www.foo.bar.com/"},
        {"https://%e2%98%83", "https://xn--n3h/"},
        {"https://ab--c.\xc3\xa9/", "https://ab--c.xn--9ca/"},  // no hyphen checks in URLs
        {"https://XN--9CA.example/", "https://xn--9ca.example/"},
    };
    for (const auto& [input, href] : cases) {
        const auto url = parse_url(input);
        ASSERT_TRUE(url.has_value()) << input << ": " << url.error();
        EXPECT_EQ(url->href(), href) << input;
    }
    // Mapped to a forbidden code point, disallowed, or nothing left.
    for (const char* input : {"http://%ef%bc%85%ef%bc%94%ef%bc%91.com", "http://\xef\xb7\x90zyx.com", "https://\xc2\xad/",
                              "https://example.com%80/", "https://\xef\xbf\xbd"}) {
        EXPECT_FALSE(parse_url(input).has_value()) << input;
    }
}

TEST(Url, Failures) {
    for (const char* input : {"", "example.com/v1", "https://", "http://exa mple.com/", "http://a:99999/",
                              "http://[::1/", "http://1.2.3.256/", "http://a%00b/",
                              "https://\xff/", "http://user@/"}) {
        const auto url = parse_url(input);
        EXPECT_FALSE(url.has_value()) << input << " -> " << url->href();
        if (!url) EXPECT_TRUE(url.error().starts_with("Invalid URL: ")) << url.error();
    }
}

// Hosts of crafted shapes on which IDNA is superlinear, and a plain long one: read up to the bound on the
// host as written, refused one byte beyond it. The serialised host is bound too, so that what parses
// serialises to a URL that parses again.
TEST(Url, HostLengthBound) {
    // `unit` repeated, then padded with "a", to exactly `size` bytes.
    const auto host = [](std::string_view unit, std::size_t size) {
        std::string out;
        while (out.size() + unit.size() <= size) out += unit;
        out.resize(size, 'a');
        return out;
    };
    std::string marks = "a";  // alternating combining classes 202 and 230 in each label
    for (int i = 0; i < 15; ++i) marks += "\xcc\xa7\xcc\x81";
    marks += ".";
    const std::pair<const char*, std::string> shapes[] = {
        {"combining marks", marks},
        {"short fullwidth labels", "\xef\xbd\x85."},
        {"percent-encoded labels", "%EF%BD%85."},
        {"ascii", "a"},
    };
    for (const auto& [name, unit] : shapes) {
        const auto at = parse_url("https://" + host(unit, kMaxHostBytes) + "/v1");
        ASSERT_TRUE(at.has_value()) << name << ": " << at.error();
        EXPECT_LE(at->host->size(), kMaxHostBytes) << name;
        EXPECT_EQ(at->pathname(), "/v1") << name;
        const auto again = parse_url(at->href());
        ASSERT_TRUE(again.has_value()) << name;
        EXPECT_EQ(again->href(), at->href()) << name;
        const auto over = parse_url("https://" + host(unit, kMaxHostBytes + 1) + "/v1");
        ASSERT_FALSE(over.has_value()) << name;
        EXPECT_EQ(over.error(), "Invalid URL: invalid host") << name;
    }
    // "\u00e9." becomes "xn--9ca.": 512 of them serialise to exactly the bound, one byte more is refused.
    const std::string labels = host("\xc3\xa9.", 3 * 512);
    const auto exact = parse_url("https://" + labels + "/");
    ASSERT_TRUE(exact.has_value());
    EXPECT_EQ(exact->host->size(), kMaxHostBytes);
    EXPECT_TRUE(parse_url(exact->href()).has_value());
    EXPECT_FALSE(parse_url("https://" + labels + "a/").has_value());
    // The same bound after a port, for a file host, and for an opaque host that percent-encoding lengthens.
    EXPECT_FALSE(parse_url("http://" + std::string(kMaxHostBytes + 1, 'a') + ":8080/").has_value());
    EXPECT_FALSE(parse_url("file://" + std::string(kMaxHostBytes + 1, 'a') + "/x").has_value());
    EXPECT_TRUE(parse_url("file://" + std::string(kMaxHostBytes, 'a') + "/x").has_value());
    EXPECT_TRUE(parse_url("x://" + host("\xc3\xa9", kMaxHostBytes / 3)).has_value());
    EXPECT_FALSE(parse_url("x://" + host("\xc3\xa9", kMaxHostBytes / 3 + 1)).has_value());
}

TEST(Url, RelativeToBase) {
    const auto base = parse_url("https://example.com/a/b?q");
    ASSERT_TRUE(base.has_value());
    const std::pair<const char*, const char*> cases[] = {
        {"c", "https://example.com/a/c"},
        {"../d", "https://example.com/d"},
        {"//other.org/x", "https://other.org/x"},
        {"?z", "https://example.com/a/b?z"},
        {"#f", "https://example.com/a/b?q#f"},
    };
    for (const auto& [input, href] : cases) {
        const auto url = parse_url(input, &*base);
        ASSERT_TRUE(url.has_value()) << input;
        EXPECT_EQ(url->href(), href) << input;
    }
}

TEST(Url, EndpointPathRewrite) {
    auto url = parse_url("HTTPS://API.Example.COM:443/v1///");
    ASSERT_TRUE(url.has_value());
    std::string path = url->pathname();
    while (path.ends_with('/')) path.pop_back();
    url->set_pathname(path + "/chat/completions");
    EXPECT_EQ(url->href(), "https://api.example.com/v1/chat/completions");
    url->set_pathname("");
    EXPECT_EQ(url->href(), "https://api.example.com");
    const auto again = parse_url(url->href());
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->href(), "https://api.example.com/");
}
