/*
 * Parses a URL string into a `Url` record, optionally against a base `Url`, and serialises a
 * record back to text, following the URL Standard's basic parser. `parse_url` strips edge
 * whitespace and tab/newline bytes, then steps a state machine over the bytes one position at a
 * time, collecting text in one shared buffer. States often step the position back so another state
 * re-reads the same byte. Authority text goes through `parse_host`, which picks an IPv6 literal,
 * an opaque host or a domain; domains may go through UTS #46 mapping and end as dotted IPv4.
 * `href` reassembles the fields, and the `Url` accessors format single parts of them.
 */
#include "formats/url.hpp"

#include <unicode/uidna.h>

#include <array>

#include "utils/utf8.hpp"

namespace norvex::formats {
namespace {

// Sentinel that the byte readers return past the end of input; it can never equal an unsigned byte
// value.
constexpr int kEof = -1;

bool alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool digit(int c) { return c >= '0' && c <= '9'; }
bool hexdigit(int c) { return digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
// Assumes `c` is already a hex digit: a non-hex letter gives a meaningless value, so callers check
// with `hexdigit` first.
int hexval(int c) { return digit(c) ? c - '0' : (lower(static_cast<char>(c)) - 'a' + 10); }

// Percent-encode sets, each a strict superset of the one it is built from, except `Fragment`,
// which adds a backtick but not '#'.
enum class Set { C0, Fragment, Query, SpecialQuery, Path, Userinfo };

bool in_set(unsigned char c, Set set) {
    // Control bytes, DEL and every byte of a multi-byte UTF-8 sequence are encoded in every set,
    // so non-ASCII text is always escaped byte by byte.
    if (c < 0x20 || c > 0x7E) return true;
    switch (set) {
        case Set::C0: return false;
        case Set::Fragment: return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
        case Set::Query: return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
        case Set::SpecialQuery: return in_set(c, Set::Query) || c == '\'';
        case Set::Path: return in_set(c, Set::Query) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
        case Set::Userinfo:
            // The range '[' to ']' also takes in the backslash between them.
            return in_set(c, Set::Path) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
                   (c >= '[' && c <= ']') || c == '|';
    }
    return true;
}

// Appends `c` to `out`, either as is or as '%' and two upper-case hex digits; e.g. a space under
// `Path` becomes "%20".
void encode(std::string& out, unsigned char c, Set set) {
    static constexpr char hex[] = "0123456789ABCDEF";
    if (in_set(c, set)) {
        out += '%';
        out += hex[c >> 4];
        out += hex[c & 0xF];
    } else {
        out += static_cast<char>(c);
    }
}

// Decodes only well-formed "%XY" triples; a lone '%' or "%G1" is copied unchanged. The result may
// hold bytes that are not valid UTF-8, e.g. "%FF".
std::string percent_decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // The bound guarantees that both `s[i + 1]` and `s[i + 2]` exist before they are read.
        if (s[i] == '%' && i + 2 < s.size() + 0 && hexdigit(s[i + 1]) && hexdigit(s[i + 2])) {
            out += static_cast<char>(hexval(s[i + 1]) * 16 + hexval(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Bytes that may never appear in an opaque host; '%' is not among them, so opaque hosts may keep
// percent-escapes.
bool forbidden_host(unsigned char c) {
    switch (c) {
        case 0: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<': case '>':
        case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
            return true;
        default:
            return false;
    }
}

// Domains also refuse '%', because any escape that remains after decoding and IDNA cannot be
// valid.
bool forbidden_domain(unsigned char c) { return forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F; }

bool equals_ci(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// "." or its escaped form, compared without regard to case.
bool single_dot(std::string_view s) { return s == "." || equals_ci(s, "%2e"); }
bool double_dot(std::string_view s) {
    return s == ".." || equals_ci(s, ".%2e") || equals_ci(s, "%2e.") || equals_ci(s, "%2e%2e");
}

// Accepts '|' as well as ':'; `normalized_drive_letter` below accepts only ':'.
bool drive_letter(std::string_view s) { return s.size() == 2 && alpha(s[0]) && (s[1] == ':' || s[1] == '|'); }
bool normalized_drive_letter(std::string_view s) { return s.size() == 2 && alpha(s[0]) && s[1] == ':'; }
// True for "C:", "C|/x" or "c:?q", but false for "C:x", where the letters do not stand alone.
bool starts_with_drive_letter(std::string_view s) {
    if (s.size() < 2 || !drive_letter(s.substr(0, 2))) return false;
    if (s.size() == 2) return true;
    const char c = s[2];
    return c == '/' || c == '\\' || c == '?' || c == '#';
}

// One IPv4 part: decimal, 0x-hex or 0-octal; nullopt on bad digits. Values above 2^32 saturate.
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
    // An empty part, as in "1..2", makes the whole host fail as IPv4.
    if (s.empty()) return std::nullopt;
    int radix = 10;
    // A lone "0" stays decimal because the octal branch needs at least two characters; "0x" alone
    // reads as zero, since the loop then sees no digits.
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        radix = 16;
        s.remove_prefix(2);
    } else if (s.size() >= 2 && s[0] == '0') {
        radix = 8;
        s.remove_prefix(1);
    }
    std::uint64_t value = 0;
    for (const char c : s) {
        int d;
        if (radix == 16 && hexdigit(c)) {
            d = hexval(c);
        } else if (digit(c) && c - '0' < radix) {
            d = c - '0';
        } else {
            return std::nullopt;
        }
        value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
        // Clamping at 2^40 keeps the multiply from overflowing, and stays above the largest limit
        // (2^32) that `parse_ipv4` checks, so a clamped part is still rejected.
        if (value > (1ULL << 40)) value = 1ULL << 40;
    }
    return value;
}

// Decides whether a domain must be parsed as IPv4: its last dot-separated label, ignoring one
// trailing empty label, is all decimal digits or "0x" followed by hex digits.
bool ends_in_number(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = s.find('.', start);
        parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    // "a.1." is judged by "1"; a lone empty label (empty input) is not a number.
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    const std::string_view last = parts.back();
    if (!last.empty()) {
        bool all_digits = true;
        for (char c : last) all_digits = all_digits && digit(c);
        if (all_digits) return true;
    }
    // "0x" with nothing after it counts as a number here too.
    if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) {
        for (char c : last.substr(2))
            if (!hexdigit(c)) return false;
        return true;
    }
    return false;
}

// Turns one to four numeric parts into a dotted quad, and returns nullopt when the text is not a
// valid IPv4 address.
std::optional<std::string> parse_ipv4(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = s.find('.', start);
        parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (const auto part : parts) {
        const auto n = ipv4_number(part);
        if (!n) return std::nullopt;
        numbers.push_back(*n);
    }
    // Every part but the last must fit in one byte; the last one fills all remaining bytes.
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return std::nullopt;
    const std::uint64_t limit = 1ULL << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) return std::nullopt;
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xFF);
        if (shift) out += '.';
    }
    return out;
}

// Parses the text between the brackets into eight 16-bit pieces, then re-serialises it in
// canonical form: lower-case hex, no leading zeros, and the longest zero run compressed.
std::optional<std::string> parse_ipv6(std::string_view in) {
    std::array<std::uint16_t, 8> address{};
    int piece = 0;
    int compress = -1;
    std::size_t p = 0;
    // Returns `kEof` past the end, so lookahead never reads outside `in`.
    const auto at = [&](std::size_t i) -> int { return i < in.size() ? static_cast<unsigned char>(in[i]) : kEof; };
    // A leading colon must be "::"; `compress` records the piece index where the compressed gap
    // starts.
    if (at(p) == ':') {
        if (at(p + 1) != ':') return std::nullopt;
        p += 2;
        compress = ++piece;
    }
    while (at(p) != kEof) {
        // A ninth piece would overflow `address`.
        if (piece == 8) return std::nullopt;
        // A second "::" fails, because only one gap can be expanded.
        if (at(p) == ':') {
            if (compress != -1) return std::nullopt;
            ++p;
            compress = ++piece;
            continue;
        }
        // At most four hex digits are read; a fifth leaves the position on a hex digit, which the
        // separator check below rejects.
        unsigned value = 0, length = 0;
        while (length < 4 && hexdigit(at(p))) {
            value = value * 16 + static_cast<unsigned>(hexval(at(p)));
            ++p;
            ++length;
        }
        // An embedded IPv4 tail: the hex digits just read are re-read as decimal. It needs two
        // free pieces, hence the `piece > 6` check.
        if (at(p) == '.') {
            if (length == 0) return std::nullopt;
            p -= length;
            if (piece > 6) return std::nullopt;
            int numbers_seen = 0;
            while (at(p) != kEof) {
                int ipv4_piece = -1;
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4) {
                        ++p;
                    } else {
                        return std::nullopt;
                    }
                }
                if (!digit(at(p))) return std::nullopt;
                while (digit(at(p))) {
                    const int number = at(p) - '0';
                    // A leading zero followed by more digits ("01") is refused.
                    if (ipv4_piece == -1) {
                        ipv4_piece = number;
                    } else if (ipv4_piece == 0) {
                        return std::nullopt;
                    } else {
                        ipv4_piece = ipv4_piece * 10 + number;
                    }
                    if (ipv4_piece > 255) return std::nullopt;
                    ++p;
                }
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
                ++numbers_seen;
                // The piece index advances after the second and fourth numbers; only four numbers
                // are allowed in all.
                if (numbers_seen == 2 || numbers_seen == 4) ++piece;
            }
            if (numbers_seen != 4) return std::nullopt;
            break;
        }
        if (at(p) == ':') {
            ++p;
            // A trailing single colon, as in "1:", fails.
            if (at(p) == kEof) return std::nullopt;
        } else if (at(p) != kEof) {
            return std::nullopt;
        }
        address[piece++] = static_cast<std::uint16_t>(value);
    }
    // Moves the pieces written after the gap to the end of the array and leaves zeros in between:
    // "1::2" first gives [1,2,0,…], and ends as [1,0,0,0,0,0,0,2].
    if (compress != -1) {
        int swaps = piece - compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return std::nullopt;
    }
    // Serialise: the first longest run of two or more zero pieces becomes "::".
    int best = -1, best_len = 1;
    // `best_len` starts at 1, so a single zero piece is never compressed, and the strict `>` keeps
    // the first of several runs of equal length.
    for (int i = 0; i < 8;) {
        int j = i;
        while (j < 8 && address[j] == 0) ++j;
        if (j - i > best_len) {
            best = i;
            best_len = j - i;
        }
        i = j == i ? i + 1 : j;
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = "[";
    // Set while inside the compressed run, so its zero pieces are skipped.
    bool ignore0 = false;
    for (int i = 0; i < 8; ++i) {
        if (ignore0 && address[i] == 0) continue;
        ignore0 = false;
        if (i == best) {
            // In other cases the piece before the run has already written its ':', so one more
            // colon makes "::".
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        std::string h;
        std::uint16_t v = address[i];
        do {
            h.insert(h.begin(), hex[v & 0xF]);
            v >>= 4;
        } while (v);
        out += h;
        if (i != 7) out += ':';
    }
    out += ']';
    return out;
}

// UTS #46 ToASCII with the URL Standard's flags: nontransitional, CheckBidi and CheckJoiners on,
// CheckHyphens, STD3 rules and the DNS length checks off. Bytes that are not UTF-8 become U+FFFD, which
// the mapping refuses.
std::optional<std::string> idna_to_ascii(const std::string& domain) {
    // The ICU converter is opened once, on first use, and reused; if opening failed, every later
    // call returns nullopt.
    static UIDNA* const idna = [] {
        UErrorCode ec = U_ZERO_ERROR;
        UIDNA* made = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                          UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                      &ec);
        return U_SUCCESS(ec) ? made : nullptr;
    }();
    if (!idna) return std::nullopt;
    // The error bits that are tolerated: empty labels, length limits and hyphen placement.
    constexpr std::uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                       UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                       UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    std::string input;
    input.reserve(domain.size());
    // A zero length from `utf8_decode` marks an undecodable byte, which can come from
    // percent-decoding such as "%C3" alone.
    for (std::size_t i = 0; i < domain.size();) {
        char32_t cp;
        const std::size_t n = utf8_decode(domain, i, cp);
        if (n == 0) {
            input += "\xEF\xBF\xBD";
            ++i;
        } else {
            input.append(domain, i, n);
            i += n;
        }
    }
    // First guess at the output size; ICU reports the exact length on overflow, and the second
    // attempt uses it.
    std::string out(input.size() * 4 + 16, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        UErrorCode ec = U_ZERO_ERROR;
        const int32_t n = uidna_nameToASCII_UTF8(idna, input.data(), static_cast<int32_t>(input.size()), out.data(),
                                                 static_cast<int32_t>(out.size()), &info, &ec);
        if (ec == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(static_cast<std::size_t>(n) + 1, '\0');
            continue;
        }
        // An empty result is refused along with real errors.
        if (U_FAILURE(ec) || (info.errors & ~kIgnored) != 0 || n <= 0) return std::nullopt;
        out.resize(static_cast<std::size_t>(n));
        return out;
    }
    return std::nullopt;
}

// Chooses the host kind: a bracketed IPv6 literal, an opaque host for schemes that are not
// special, or a domain that may turn out to be IPv4.
std::optional<std::string> read_host(std::string_view input, bool not_special) {
    if (!input.empty() && input.front() == '[') {
        // The `size() < 2` test rejects a lone "[", which would otherwise pass, since its first
        // and last byte are the same.
        if (input.back() != ']' || input.size() < 2) return std::nullopt;
        return parse_ipv6(input.substr(1, input.size() - 2));
    }
    // Opaque hosts are not decoded; they are only checked for forbidden bytes, and control or
    // non-ASCII bytes are percent-encoded.
    if (not_special) {
        std::string out;
        for (const char c : input) {
            if (forbidden_host(static_cast<unsigned char>(c))) return std::nullopt;
            encode(out, static_cast<unsigned char>(c), Set::C0);
        }
        return out;
    }
    // Domains are decoded first, so "%41.com" becomes "a.com" after lower-casing.
    std::string domain = percent_decode(input);
    bool ascii = true;
    for (char& c : domain) {
        if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
        c = lower(c);
    }
    // Only non-ASCII domains go to IDNA; ASCII ones stay as lower-cased text.
    if (!ascii) {
        auto mapped = idna_to_ascii(domain);
        if (!mapped) return std::nullopt;
        domain = std::move(*mapped);
    }
    // Checked after IDNA too, since decoding may leave nothing: e.g. an input of "%" has no valid
    // escape but is kept as "%", while a domain that maps to empty fails here.
    if (domain.empty()) return std::nullopt;
    for (const char c : domain)
        if (forbidden_domain(static_cast<unsigned char>(c))) return std::nullopt;
    if (ends_in_number(domain)) return parse_ipv4(domain);
    return domain;
}

// The bound holds for the host as written, before IDNA sees it, and for the host as serialised, which IDNA
// or percent-encoding can make longer: so every URL that parses serialises to one that parses again.
std::optional<std::string> parse_host(std::string_view input, bool not_special) {
    if (input.size() > kMaxHostBytes) return std::nullopt;
    auto host = read_host(input, not_special);
    // The bound is checked again after serialising, because IPv6 canonical form, IDNA or escaping
    // can change the length.
    if (host && host->size() > kMaxHostBytes) return std::nullopt;
    return host;
}

// Copies the base's credentials, host and port for a relative reference that has no authority of
// its own.
void take_authority(Url& url, const Url& base) {
    url.username = base.username;
    url.password = base.password;
    url.host = base.host;
    url.port = base.port;
}

void shorten(Url& url) {
    if (url.scheme == "file" && url.path.size() == 1 && normalized_drive_letter(url.path[0])) return;
    if (!url.path.empty()) url.path.pop_back();
}

// All parse errors share the "Invalid URL: " prefix.
std::unexpected<std::string> failure(std::string_view why) { return std::unexpected("Invalid URL: " + std::string(why)); }

enum class State {
    SchemeStart, Scheme, NoScheme, SpecialRelativeOrAuthority, PathOrAuthority, Relative, RelativeSlash,
    SpecialAuthoritySlashes, SpecialAuthorityIgnoreSlashes, Authority, Host, Port, File, FileSlash, FileHost,
    PathStart, Path, OpaquePath, Query, Fragment,
};

bool special_scheme(std::string_view s) {
    return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

}  // namespace

// `file` and schemes that are not special have no default; `parse_url` compares a parsed port
// against this to drop it.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

bool Url::special() const { return special_scheme(scheme); }

// Splits on '/' without decoding: "/a/b" gives ["a","b"], "/" gives [""] and "" gives no segments.
// Any opaque path is dropped, so the URL becomes hierarchical.
void Url::set_pathname(std::string_view encoded) {
    opaque_path.reset();
    path.clear();
    if (encoded.starts_with('/')) encoded.remove_prefix(1);
    else if (encoded.empty()) return;
    while (true) {
        const std::size_t slash = encoded.find('/');
        path.emplace_back(encoded.substr(0, slash));
        if (slash == std::string_view::npos) break;
        encoded.remove_prefix(slash + 1);
    }
}

std::string Url::pathname() const {
    // An opaque path is returned exactly as stored.
    if (opaque_path) return *opaque_path;
    std::string out;
    for (const auto& segment : path) {
        out += '/';
        out += segment;
    }
    return out;
}

std::string Url::host_port() const {
    if (!host) return "";
    return port ? *host + ":" + std::to_string(*port) : *host;
}

std::string Url::href() const {
    std::string out = scheme + ":";
    if (host) {
        out += "//";
        // The '@' is written only when there are credentials; a password without a username gives
        // ":pw@".
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty()) out += ":" + password;
            out += '@';
        }
        out += host_port();
    } else if (!opaque_path && path.size() > 1 && path[0].empty()) {
        out += "/.";
    }
    out += pathname();
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

// Fails on input that is not UTF-8, a relative reference with no usable base, a bad host or a bad
// port; each failure returns immediately with a reason.
Parsed<Url> parse_url(std::string_view raw, const Url* base) {
    if (!utf8_valid(raw)) return failure("not UTF-8");
    while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
    while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
    std::string in;
    in.reserve(raw.size());
    // Tab, LF and CR are removed anywhere in the input, not only at the ends.
    for (const char c : raw)
        if (c != '\t' && c != '\n' && c != '\r') in += c;

    Url url;
    State state = State::SchemeStart;
    std::string buffer;
    // Authority flags: `at_sign_seen` and `password_token_seen` persist across several '@' bytes;
    // `inside_brackets` stops ':' inside an IPv6 literal from being taken as the port separator.
    bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
    const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(in.size());
    // `remaining` views the bytes after position `p`, and `from` views them starting at `p`; both
    // are empty past the end.
    const auto remaining = [&](std::ptrdiff_t p) {
        return p + 1 <= n ? std::string_view(in).substr(static_cast<std::size_t>(p + 1)) : std::string_view();
    };
    const auto from = [&](std::ptrdiff_t p) {
        return p <= n ? std::string_view(in).substr(static_cast<std::size_t>(p)) : std::string_view();
    };
    // The position may be moved back (`--p`, or `p = -1` for a full restart), so one byte can be
    // handled by several states in turn.
    for (std::ptrdiff_t p = 0;; ++p) {
        const int c = p < n ? static_cast<unsigned char>(in[static_cast<std::size_t>(p)]) : kEof;
        // Taken from the scheme parsed so far; before a scheme is known this is false.
        const bool special = url.special();
        switch (state) {
            case State::SchemeStart:
                if (alpha(c)) {
                    buffer += lower(static_cast<char>(c));
                    state = State::Scheme;
                } else {
                    state = State::NoScheme;
                    --p;
                }
                break;
            case State::Scheme:
                if (alpha(c) || digit(c) || c == '+' || c == '-' || c == '.') {
                    buffer += lower(static_cast<char>(c));
                } else if (c == ':') {
                    url.scheme = std::move(buffer);
                    buffer.clear();
                    if (url.scheme == "file") {
                        state = State::File;
                    } else if (url.special() && base && base->scheme == url.scheme) {
                        state = State::SpecialRelativeOrAuthority;
                    } else if (url.special()) {
                        state = State::SpecialAuthoritySlashes;
                    } else if (remaining(p).starts_with('/')) {
                        state = State::PathOrAuthority;
                        ++p;
                    } else {
                        url.opaque_path = "";
                        state = State::OpaquePath;
                    }
                } else {
                    buffer.clear();
                    state = State::NoScheme;
                    // Not a scheme after all ("a b:c"): the loop restarts at position 0, since the
                    // `++p` turns -1 into 0.
                    p = -1;
                }
                break;
            case State::NoScheme:
                // A base with an opaque path only accepts a fragment-only reference such as "#x".
                if (!base || (base->opaque_path && c != '#')) return failure("relative URL without a base");
                if (base->opaque_path && c == '#') {
                    url.scheme = base->scheme;
                    url.opaque_path = base->opaque_path;
                    url.query = base->query;
                    url.fragment = "";
                    state = State::Fragment;
                } else {
                    state = base->scheme != "file" ? State::Relative : State::File;
                    --p;
                }
                break;
            case State::SpecialRelativeOrAuthority:
                // "//" after a special scheme that matches the base starts a new authority;
                // anything else resolves against the base.
                if (c == '/' && remaining(p).starts_with('/')) {
                    state = State::SpecialAuthorityIgnoreSlashes;
                    ++p;
                } else {
                    state = State::Relative;
                    --p;
                }
                break;
            case State::PathOrAuthority:
                if (c == '/') {
                    state = State::Authority;
                } else {
                    state = State::Path;
                    --p;
                }
                break;
            case State::Relative:
                url.scheme = base->scheme;
                // With this scheme a backslash counts as a slash.
                if (c == '/' || (url.special() && c == '\\')) {
                    state = State::RelativeSlash;
                } else {
                    take_authority(url, *base);
                    url.path = base->path;
                    url.query = base->query;
                    if (c == '?') {
                        url.query = "";
                        state = State::Query;
                    } else if (c == '#') {
                        url.fragment = "";
                        state = State::Fragment;
                    } else if (c != kEof) {
                        url.query.reset();
                        shorten(url);
                        state = State::Path;
                        --p;
                    }
                }
                break;
            case State::RelativeSlash:
                // Special URLs accept any mix of '/' and '\\' here.
                if (special && (c == '/' || c == '\\')) {
                    state = State::SpecialAuthorityIgnoreSlashes;
                } else if (c == '/') {
                    state = State::Authority;
                } else {
                    // A single slash keeps the base authority, and the path then starts afresh,
                    // not from the base path.
                    take_authority(url, *base);
                    state = State::Path;
                    --p;
                }
                break;
            case State::SpecialAuthoritySlashes:
                // Consumes "//" when present; otherwise the current byte is re-read. The next
                // state then skips any further slashes.
                if (c == '/' && remaining(p).starts_with('/')) {
                    ++p;
                } else {
                    --p;
                }
                state = State::SpecialAuthorityIgnoreSlashes;
                break;
            case State::SpecialAuthorityIgnoreSlashes:
                if (c != '/' && c != '\\') {
                    state = State::Authority;
                    --p;
                }
                break;
            case State::Authority:
                if (c == '@') {
                    // A second '@' means the earlier one was part of the userinfo: for "a:b@c@h"
                    // the password becomes "b%40c" and the host "h".
                    if (at_sign_seen) buffer = "%40" + buffer;
                    at_sign_seen = true;
                    for (const char b : buffer) {
                        // Only the first ':' separates username from password; later colons are
                        // encoded into the password.
                        if (b == ':' && !password_token_seen) {
                            password_token_seen = true;
                            continue;
                        }
                        encode(password_token_seen ? url.password : url.username, static_cast<unsigned char>(b),
                               Set::Userinfo);
                    }
                    buffer.clear();
                } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                    if (at_sign_seen && buffer.empty()) return failure("empty host after credentials");
                    // Steps back to the first byte after the last '@', so the Host state re-reads
                    // only the host and port text.
                    p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
                    buffer.clear();
                    state = State::Host;
                } else {
                    buffer += static_cast<char>(c);
                }
                break;
            case State::Host:
                // An empty host before ':' fails even for schemes that are not special.
                if (c == ':' && !inside_brackets) {
                    if (buffer.empty()) return failure("missing host");
                    auto host = parse_host(buffer, !special);
                    if (!host) return failure("invalid host");
                    url.host = std::move(*host);
                    buffer.clear();
                    state = State::Port;
                } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                    --p;
                    if (special && buffer.empty()) return failure("missing host");
                    auto host = parse_host(buffer, !special);
                    if (!host) return failure("invalid host");
                    url.host = std::move(*host);
                    buffer.clear();
                    state = State::PathStart;
                } else {
                    if (c == '[') inside_brackets = true;
                    if (c == ']') inside_brackets = false;
                    buffer += static_cast<char>(c);
                }
                break;
            case State::Port:
                if (digit(c)) {
                    buffer += static_cast<char>(c);
                } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                    if (!buffer.empty()) {
                        std::uint32_t port = 0;
                        for (const char d : buffer) {
                            // The check inside the loop stops the value before it could overflow,
                            // even with many digits.
                            port = port * 10 + static_cast<std::uint32_t>(d - '0');
                            if (port > 65535) return failure("port out of range");
                        }
                        const auto fallback = default_port(url.scheme);
                        if (fallback && *fallback == port) {
                            url.port.reset();
                        } else {
                            url.port = static_cast<std::uint16_t>(port);
                        }
                        buffer.clear();
                    }
                    state = State::PathStart;
                    --p;
                } else {
                    return failure("invalid port");
                }
                break;
            case State::File:
                url.scheme = "file";
                // File URLs always get a host, empty unless set otherwise.
                url.host = "";
                if (c == '/' || c == '\\') {
                    state = State::FileSlash;
                } else if (base && base->scheme == "file") {
                    url.host = base->host;
                    url.path = base->path;
                    url.query = base->query;
                    if (c == '?') {
                        url.query = "";
                        state = State::Query;
                    } else if (c == '#') {
                        url.fragment = "";
                        state = State::Fragment;
                    } else if (c != kEof) {
                        url.query.reset();
                        // A path that starts with a drive letter replaces the base path entirely;
                        // otherwise the last base segment is dropped.
                        if (!starts_with_drive_letter(from(p))) {
                            shorten(url);
                        } else {
                            url.path.clear();
                        }
                        state = State::Path;
                        --p;
                    }
                } else {
                    state = State::Path;
                    --p;
                }
                break;
            case State::FileSlash:
                if (c == '/' || c == '\\') {
                    state = State::FileHost;
                } else {
                    if (base && base->scheme == "file") {
                        url.host = base->host;
                        // "file:/x" against a base on drive C: keeps "C:" as the first segment.
                        if (!starts_with_drive_letter(from(p)) && !base->path.empty() &&
                            normalized_drive_letter(base->path[0]))
                            url.path.push_back(base->path[0]);
                    }
                    state = State::Path;
                    --p;
                }
                break;
            case State::FileHost:
                if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
                    --p;
                    // The buffer is not cleared: the Path state sees the terminator and pushes it
                    // as the first segment, after normalising '|' to ':'.
                    if (drive_letter(buffer)) {
                        state = State::Path;  // the buffer becomes the first path segment
                    } else if (buffer.empty()) {
                        url.host = "";
                        state = State::PathStart;
                    } else {
                        auto host = parse_host(buffer, false);
                        if (!host) return failure("invalid host");
                        // "localhost" is stored as an empty host.
                        url.host = *host == "localhost" ? "" : std::move(*host);
                        buffer.clear();
                        state = State::PathStart;
                    }
                } else {
                    buffer += static_cast<char>(c);
                }
                break;
            case State::PathStart:
                if (special) {
                    state = State::Path;
                    if (c != '/' && c != '\\') --p;
                } else if (c == '?') {
                    url.query = "";
                    state = State::Query;
                } else if (c == '#') {
                    url.fragment = "";
                    state = State::Fragment;
                } else if (c != kEof) {
                    state = State::Path;
                    if (c != '/') --p;
                }
                break;
            case State::Path:
                if (c == kEof || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
                    const bool slash = c == '/' || (special && c == '\\');
                    // ".." drops a segment; when it is last, as in "/a/..", an empty segment is
                    // added so the result is "/" rather than no path.
                    if (double_dot(buffer)) {
                        shorten(url);
                        if (!slash) url.path.emplace_back();
                    } else if (single_dot(buffer) && !slash) {
                        url.path.emplace_back();
                    } else if (!single_dot(buffer)) {
                        // The first segment of a file path normalises "C|" to "C:".
                        if (url.scheme == "file" && url.path.empty() && drive_letter(buffer)) buffer[1] = ':';
                        url.path.push_back(buffer);
                    }
                    buffer.clear();
                    if (c == '?') {
                        url.query = "";
                        state = State::Query;
                    } else if (c == '#') {
                        url.fragment = "";
                        state = State::Fragment;
                    }
                } else {
                    encode(buffer, static_cast<unsigned char>(c), Set::Path);
                }
                break;
            case State::OpaquePath:
                if (c == '?') {
                    url.query = "";
                    state = State::Query;
                } else if (c == '#') {
                    url.fragment = "";
                    state = State::Fragment;
                } else if (c == ' ') {
                    // A space stays literal unless '?' or '#' follows it, where it becomes "%20".
                    const auto rest = remaining(p);
                    *url.opaque_path += rest.starts_with('?') || rest.starts_with('#') ? "%20" : " ";
                } else if (c != kEof) {
                    encode(*url.opaque_path, static_cast<unsigned char>(c), Set::C0);
                }
                break;
            case State::Query:
                if (c == kEof || c == '#') {
                    // The query is collected raw and encoded only at its end; special schemes also
                    // escape the single quote.
                    for (const char b : buffer)
                        encode(*url.query, static_cast<unsigned char>(b), special ? Set::SpecialQuery : Set::Query);
                    buffer.clear();
                    if (c == '#') {
                        url.fragment = "";
                        state = State::Fragment;
                    }
                } else {
                    buffer += static_cast<char>(c);
                }
                break;
            case State::Fragment:
                if (c != kEof) encode(*url.fragment, static_cast<unsigned char>(c), Set::Fragment);
                break;
        }
        // The loop exits only after a state has handled the end of input without stepping back; a
        // state that rewinds at the end gets another pass.
        if (c == kEof && p >= n) break;
    }
    return url;
}

}  // namespace norvex::formats
