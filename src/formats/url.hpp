#pragma once
// WHATWG URL parsing (the basic URL parser without state override) and serialisation.
// Subset: input must be valid UTF-8; no encoding other than UTF-8 for queries. A domain that is ASCII
// after percent-decoding is only lower-cased (`xn--` labels included); any other goes through UTS #46.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/json_reader.hpp"

namespace norvex::formats {

// Longest host the parser reads, both as written in the URL (before percent-decoding and IDNA) and as
// serialised: far above any real host (a DNS name stops at 253 bytes, and even fully percent-encoded stays
// below this), yet low enough that IDNA's mapping and normalisation, superlinear on crafted hosts, stay in
// the milliseconds. A longer host is an invalid host.
inline constexpr std::size_t kMaxHostBytes = 4096;

struct Url {
    std::string scheme;  // lower case, without ':'
    std::string username;
    std::string password;
    std::optional<std::string> host;  // serialised: domain, dotted IPv4, or [IPv6]
    std::optional<std::uint16_t> port;  // absent when it is the scheme's default
    std::vector<std::string> path;      // segments of a hierarchical path
    std::optional<std::string> opaque_path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    bool special() const;
    // Replaces a hierarchical path with an already-encoded one ("/a/b", or "" for none), as the
    // endpoint rules do before serialising.
    void set_pathname(std::string_view encoded);
    std::string href() const;
    std::string pathname() const;
    // Accessors in the form of the URL API: "https:", "host:port", "?q" ("" when absent or empty), …
    std::string protocol() const { return scheme + ":"; }
    std::string hostname() const { return host.value_or(""); }
    std::string host_port() const;
    std::string port_text() const { return port ? std::to_string(*port) : ""; }
    std::string search() const { return query && !query->empty() ? "?" + *query : ""; }
    std::string hash() const { return fragment && !fragment->empty() ? "#" + *fragment : ""; }
};

// The scheme's default port, if it has one.
std::optional<std::uint16_t> default_port(std::string_view scheme);

// Parses `input` (relative to `base` when given). The error text is "Invalid URL: " and a reason.
Parsed<Url> parse_url(std::string_view input, const Url* base = nullptr);

}  // namespace norvex::formats
