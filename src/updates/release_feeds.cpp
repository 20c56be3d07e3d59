/*
 * Turns the bodies of official release feeds into one checked release and compares it with what is
 * installed. source_url builds the query address for each source kind. read_feed sends a body
 * either to the JSON reader or, for one desktop kind, to the appcast reader built on the small
 * XmlPull parser. Both paths pass versions through parse_version, and download links through
 * artifact_url, which accepts only exact https paths on a fixed host per kind. update_result then
 * combines an installed record with a cached release or error into the status, message and flags
 * sent to the interface.
 */
#include "updates/release_feeds.hpp"

#include <algorithm>
#include <charconv>
#include <set>
#include <utility>

#include "formats/json_reader.hpp"
#include "utils/utf8.hpp"
#include "formats/url.hpp"

namespace norvex::updates {

namespace {

// ASCII-only tests; a byte above 0x7F is never a digit, letter or hex digit here.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool all_digits(std::string_view s) { return std::all_of(s.begin(), s.end(), is_digit); }
bool all_hex(std::string_view s) { return std::all_of(s.begin(), s.end(), is_hex); }

// Always returns at least one part: an empty text gives one empty part, and adjacent separators
// give empty parts. Example: "a..b" gives "a", "" and "b".
std::vector<std::string_view> split(std::string_view text, char sep) {
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t at = text.find(sep);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

// Non-empty identifiers of letters, digits and "-".
bool identifiers_ok(std::string_view text, bool numeric_without_leading_zero) {
    for (std::string_view id : split(text, '.')) {
        if (id.empty()) return false;
        for (char c : id) {
            if (!is_digit(c) && !is_alpha(c) && c != '-') return false;
        }
        // With the flag set, an all-digit identifier of two or more characters may not start with
        // 0, so "01" fails while "0" and "0a" pass.
        if (numeric_without_leading_zero && id.size() >= 2 && all_digits(id) && id[0] == '0') return false;
    }
    return true;
}

}  // namespace

// ---- catalogue -----------------------------------------------------------------------------------------

const std::array<CliSourceRow, 4> CLI_SOURCES = {{
    {"claude-code", "@anthropic-ai/claude-code", "claude"},
    {"codex", "@openai/codex", "codex"},
    {"gemini-cli", "@google/gemini-cli", "gemini"},
    {"opencode", "@opencode/cli", "opencode"},
}};

// Returns a pointer into the static table, valid for the whole program, or null for an unknown
// type.
const CliSourceRow* cli_source(std::string_view client_type) {
    for (const auto& row : CLI_SOURCES) {
        if (row.client_type == client_type) return &row;
    }
    return nullptr;
}

// Maps each known desktop type to its bundle identifier and a source with an empty package; one
// kind accepts two spellings of the type.
std::optional<DesktopSource> desktop_source(std::string_view app_type) {
    if (app_type == "claude-desktop") return DesktopSource{"com.anthropic.claudefordesktop", {SourceKind::ClaudeDesktop, {}}};
    if (app_type == "cursor-desktop") return DesktopSource{"com.todesktop.230313mzl4w4u92", {SourceKind::Cursor, {}}};
    if (app_type == "codex-desktop" || app_type == "desktop-com.openai.codex") {
        return DesktopSource{"com.openai.codex", {SourceKind::CodexDesktop, {}}};
    }
    if (app_type == "desktop-com.tencent.workbuddy.mac") {
        return DesktopSource{"com.tencent.workbuddy.mac", {SourceKind::WorkBuddy, {}}};
    }
    return std::nullopt;
}

// For npm, each "/" in the package becomes "%2f", so a scoped name stays one path segment, and the
// query asks for the latest tag. Example: "@scope/cli" gives the npm host followed by
// "/@scope%2fcli/latest". The other kinds use fixed paths that include the architecture token
// where the feed differs per architecture.
std::string source_url(const Source& source, const FeedHosts& hosts) {
    const std::string arch(ARCH_TOKEN);
    switch (source.kind) {
        case SourceKind::Npm: {
            std::string path;
            for (char c : source.package) path += c == '/' ? std::string("%2f") : std::string(1, c);
            return hosts.npm + "/" + path + "/latest";
        }
        case SourceKind::ClaudeDesktop: return hosts.claude_desktop + "/releases/darwin/universal/RELEASES.json";
        case SourceKind::Cursor: return hosts.cursor + "/updates/api/update/darwin-" + arch + "/cursor/0.0.0/stable";
        case SourceKind::CodexDesktop:
            return hosts.codex_desktop + "/codex-app-prod/appcast" + std::string(ARCH_SUFFIX) + ".xml";
        case SourceKind::WorkBuddy: return hosts.workbuddy + "/v2/update?platform=workbuddy-darwin-" + arch;
    }
    return {};
}

// Only Status carries a number, the HTTP code placed in its text.
std::string CheckError::message() const {
    switch (kind) {
        case Kind::Timeout: return "官方更新查询超时，请稍后重试";
        case Kind::Network: return "无法连接官方更新源，请检查网络后重试";
        case Kind::Status: return "官方更新源返回 HTTP " + std::to_string(status) + "，无法确认最新版本";
        case Kind::TooLarge: return "官方更新信息超过安全大小限制，未解析响应";
        case Kind::Invalid: return "官方更新信息格式异常或缺少可靠版本，无法确认是否有更新";
    }
    return {};
}

// Each absent optional field becomes JSON null.
void to_json(Json& out, const ApplicationUpdate& u) {
    const auto opt = [](const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); };
    out = Json::object();
    out["app_type"] = u.app_type;
    out["current_version"] = opt(u.current_version);
    out["latest_version"] = opt(u.latest_version);
    out["status"] = u.status;
    out["message"] = u.message;
    out["source_url"] = opt(u.source_url);
    out["download_url"] = opt(u.download_url);
    out["checked_at"] = u.checked_at;
    out["can_install"] = u.can_install;
    out["can_download"] = u.can_download;
}

// ---- versions ------------------------------------------------------------------------------------------

std::optional<Version> parse_version(std::string_view text) {
    // Accepts an optional "v", then at most 80 ASCII bytes made of one to eight numeric fields, an
    // optional "-" pre-release part and an optional "+" build part, each part being dot-separated
    // identifiers. The build part is checked, then dropped; the pre-release part is kept for
    // ordering. Example: "v1.2.3-rc.1+abc" gives numbers 1, 2, 3 and pre-release "rc.1", while
    // "1.2.3-01" fails on the leading zero.
    if (!text.empty() && text.front() == 'v') text.remove_prefix(1);
    if (text.empty() || text.size() > 80) return std::nullopt;
    if (std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
        return std::nullopt;
    }
    // The build part is cut off first, so a "-" inside it is not taken as a pre-release start.
    // Example: in "1.0+b-2" the pre-release stays empty.
    if (const std::size_t plus = text.find('+'); plus != std::string_view::npos) {
        const std::string_view build = text.substr(plus + 1);
        if (build.empty() || !identifiers_ok(build, false)) return std::nullopt;
        text = text.substr(0, plus);
    }
    Version version;
    if (const std::size_t dash = text.find('-'); dash != std::string_view::npos) {
        const std::string_view pre = text.substr(dash + 1);
        if (pre.empty() || !identifiers_ok(pre, true)) return std::nullopt;
        version.pre_release = std::string(pre);
        text = text.substr(0, dash);
    }
    const auto pieces = split(text, '.');
    if (pieces.empty() || pieces.size() > 8) return std::nullopt;
    for (std::string_view piece : pieces) {
        if (piece.empty() || !all_digits(piece)) return std::nullopt;
        std::uint64_t n = 0;
        // from_chars fails on values above 2^64−1, so an overlong digit run is refused rather than
        // wrapped.
        const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), n);
        if (ec != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
        version.numbers.push_back(n);
    }
    return version;
}

// Returns the input minus one leading "v" once it parses, with the pre-release and build parts
// kept as written.
std::optional<std::string> clean_version(std::string_view text) {
    if (!parse_version(text)) return std::nullopt;
    if (!text.empty() && text.front() == 'v') text.remove_prefix(1);
    return std::string(text);
}

// Missing numeric fields count as 0, so "1.2" equals "1.2.0". With equal numbers, a release ranks
// above any pre-release. Two pre-releases are compared identifier by identifier: numeric ones by
// value, numeric below alphanumeric, text by byte order, and a longer list wins when one is a
// prefix of the other. Build parts never matter. Returns nothing when either side fails to parse.
std::optional<std::strong_ordering> compare_versions(std::string_view left, std::string_view right) {
    const auto a = parse_version(left);
    const auto b = parse_version(right);
    if (!a || !b) return std::nullopt;
    const std::size_t n = std::max(a->numbers.size(), b->numbers.size());
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t x = i < a->numbers.size() ? a->numbers[i] : 0;
        const std::uint64_t y = i < b->numbers.size() ? b->numbers[i] : 0;
        if (x != y) return x <=> y;
    }
    if (!a->pre_release && !b->pre_release) return std::strong_ordering::equal;
    if (!b->pre_release) return std::strong_ordering::less;
    if (!a->pre_release) return std::strong_ordering::greater;
    const auto xs = split(*a->pre_release, '.');
    const auto ys = split(*b->pre_release, '.');
    for (std::size_t i = 0; i < xs.size() && i < ys.size(); ++i) {
        const bool xd = all_digits(xs[i]);
        const bool yd = all_digits(ys[i]);
        std::strong_ordering order = std::strong_ordering::equal;
        if (xd && yd) {
            // parse_version has already ruled out leading zeros in numeric identifiers, so a
            // longer digit run is the larger number and runs of equal length compare as text. No
            // conversion is needed, whatever the length. Example: "10" beats "9" on length.
            order = xs[i].size() != ys[i].size() ? xs[i].size() <=> ys[i].size() : xs[i].compare(ys[i]) <=> 0;
        } else if (xd != yd) {
            order = xd ? std::strong_ordering::less : std::strong_ordering::greater;
        } else {
            order = xs[i].compare(ys[i]) <=> 0;
        }
        if (order != 0) return order;
    }
    return xs.size() <=> ys.size();
}

// ---- download addresses --------------------------------------------------------------------------------

std::optional<std::string> artifact_url(SourceKind kind, std::string_view version, std::string_view url) {
    // Accepts a download link only if it is printable ASCII within DOWNLOAD_URL_LIMIT and parses
    // as https with a host and no user, password, port, query or fragment. It must also
    // re-serialise to the same text, have no "%" in its path, end in .zip, .dmg or .pkg, and match
    // the host and path shape of its source kind with the version in place. npm sources never get
    // a link.
    if (url.size() > DOWNLOAD_URL_LIMIT) return std::nullopt;
    for (char c : url) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x21 || b >= 0x7F) return std::nullopt;
    }
    auto parsed = formats::parse_url(url);
    if (!parsed) return std::nullopt;
    if (parsed->scheme != "https" || !parsed->username.empty() || !parsed->password.empty() || parsed->port ||
        parsed->query || parsed->fragment || !parsed->host) {
        return std::nullopt;
    }
    // Requiring href() to equal the input rejects any link the parser would rewrite, so the path
    // checked below is exactly the text returned.
    if (parsed->href() != url) return std::nullopt;
    const std::string path = parsed->pathname();
    if (path.find('%') != std::string::npos) return std::nullopt;
    if (!path.ends_with(".zip") && !path.ends_with(".dmg") && !path.ends_with(".pkg")) return std::nullopt;
    const std::string& host = *parsed->host;
    const std::string arch(ARCH_TOKEN);
    const std::string ver(version);
    // The rest of `path` after `prefix` must be `hex_len` hexadecimal digits and ".zip".
    const auto hex_tail = [&](const std::string& prefix, std::size_t hex_len) {
        if (!path.starts_with(prefix)) return false;
        const std::string_view rest = std::string_view(path).substr(prefix.size());
        return rest.size() == hex_len + 4 && all_hex(rest.substr(0, hex_len)) && rest.substr(hex_len) == ".zip";
    };
    bool ok = false;
    switch (kind) {
        case SourceKind::Npm: ok = false; break;
        case SourceKind::ClaudeDesktop:
            // The version is followed by a fixed file-name stem, a 40-digit hex tail and ".zip".
            ok = host == CLAUDE_DOWNLOAD_HOST && hex_tail("/releases/darwin/universal/" + ver + "/Claude-", 40);
            break;
        case SourceKind::Cursor: {
            if (host != CURSOR_DOWNLOAD_HOST) break;
            // Leading slashes are stripped so the path splits into exactly five segments: a fixed
            // folder, a 40-digit hex id, the platform, the architecture token and a file name
            // built from that token. The version does not appear in this path.
            std::string_view rest = path;
            while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
            const auto seg = split(rest, '/');
            ok = seg.size() == 5 && seg[0] == "production" && seg[1].size() == 40 && all_hex(seg[1]) &&
                 seg[2] == "darwin" && seg[3] == arch && seg[4] == "Cursor-darwin-" + arch + ".zip";
            break;
        }
        case SourceKind::CodexDesktop:
            // An exact match, with the architecture and version spelled into the file name.
            ok = host == CODEX_DOWNLOAD_HOST && path == "/codex-app-prod/ChatGPT-darwin-" + arch + "-" + ver + ".zip";
            break;
        case SourceKind::WorkBuddy:
            // Here the version passed in is the full four-field build, followed by 8 hex digits
            // and ".zip".
            ok = host == WORKBUDDY_DOWNLOAD_HOST &&
                 hex_tail("/workbuddy/saas/darwin-" + arch + "/WorkBuddy-darwin-" + arch + "-" + ver + "-", 8);
            break;
    }
    if (!ok) return std::nullopt;
    return std::string(url);
}

// ---- JSON feeds ----------------------------------------------------------------------------------------

namespace {

// The readers' documents are plain nlohmann::json; taking `Json` here would convert into a temporary.
using Doc = nlohmann::json;

// Returns null for a non-object or a missing key, so callers can chain lookups on arbitrary JSON
// without checking types first.
const Doc* member(const Doc& doc, std::string_view key) {
    if (!doc.is_object()) return nullptr;
    auto it = doc.find(key);
    return it == doc.end() ? nullptr : &*it;
}

// Returns null unless the member exists and is a string; the pointer refers into doc.
const std::string* string_member(const Doc& doc, std::string_view key) {
    const Doc* value = member(doc, key);
    return value && value->is_string() ? value->get_ptr<const std::string*>() : nullptr;
}

CheckError invalid() { return {CheckError::Kind::Invalid, 0}; }
CheckError too_large() { return {CheckError::Kind::TooLarge, 0}; }

}  // namespace

// npm bodies must name the requested package, and the version key depends on the kind. The
// download candidate is the top-level url, or for one desktop kind the url of the releases entry
// whose own version and updateTo version both equal the current release. A link that artifact_url
// rejects leaves download_url empty, but the release still counts as valid.
FeedResult parse_json_release(const Source& source, std::string_view body) {
    if (body.size() > FEED_BODY_LIMIT) return too_large();
    auto doc = formats::read_json(body, formats::JsonSyntax::Json, formats::DuplicateKeys::LastWins);
    if (!doc) return invalid();
    if (source.kind == SourceKind::Npm) {
        const std::string* name = string_member(*doc, "name");
        if (!name || *name != source.package) return invalid();
    }
    std::string_view version_key = "version";
    // Two kinds keep their version under a different key than "version".
    if (source.kind == SourceKind::ClaudeDesktop) version_key = "currentRelease";
    if (source.kind == SourceKind::Cursor) version_key = "name";
    const std::string* raw = string_member(*doc, version_key);
    if (!raw) return invalid();
    auto version = clean_version(*raw);
    if (!version) return invalid();

    std::optional<std::string> candidate;
    if (source.kind == SourceKind::ClaudeDesktop) {
        const Doc* releases = member(*doc, "releases");
        if (releases && releases->is_array()) {
            for (const Doc& entry : *releases) {
                const Doc* update_to = member(entry, "updateTo");
                if (!update_to) continue;
                const std::string* own = string_member(entry, "version");
                const std::string* target = string_member(*update_to, "version");
                const std::string* url = string_member(*update_to, "url");
                if (own && *own == *version && target && *target == *version && url) {
                    candidate = *url;
                    break;
                }
            }
        }
    } else if (const std::string* url = string_member(*doc, "url")) {
        candidate = *url;
    }

    Release release;
    if (source.kind == SourceKind::WorkBuddy) {
        const auto parsed = parse_version(*version);
        if (!parsed || parsed->numbers.size() != 4 || parsed->pre_release) return invalid();
        release.version = std::to_string(parsed->numbers[0]) + "." + std::to_string(parsed->numbers[1]) + "." +
                          std::to_string(parsed->numbers[2]);
        release.build_version = *version;
    } else {
        release.version = *version;
    }
    if (candidate) {
        // This kind's file name carries the four-field build, while the other kinds carry the
        // plain version.
        const std::string& match = source.kind == SourceKind::WorkBuddy ? *release.build_version : *version;
        release.download_url = artifact_url(source.kind, match, *candidate);
    }
    return release;
}

// ---- appcast -------------------------------------------------------------------------------------------

namespace {

// A small pull reader for the appcast: trimmed text, checked end tags, unescaped attribute values,
// repeated attributes refused; a document type declaration or any reference in element text is refused
// rather than resolved. Comments, processing instructions and CDATA sections are skipped unread.
class XmlPull {
public:
    // Refused marks input the reader will not interpret, such as declarations and references in
    // text. Empty is a self-closing tag and has no matching End.
    enum class Event { Start, Empty, End, Text, Eof, Error, Refused };

    // A leading UTF-8 byte order mark is skipped.
    explicit XmlPull(std::string_view text) : text_(text) {
        if (text_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
    }

    // One loop over everything skipped (blank text, comments, CDATA, processing instructions), so a long
    // run of them costs neither stack nor more than one pass.
    Event next() {
        for (;;) {
            if (pos_ >= text_.size()) return Event::Eof;
            if (text_[pos_] != '<') {
                if (const auto event = read_text()) return *event;
                continue;
            }
            const std::string_view rest = text_.substr(pos_);
            if (rest.starts_with("<!--")) {
                if (!skip_past("-->", 4)) return Event::Error;
                continue;
            }
            if (rest.starts_with("<![CDATA[")) {
                if (!skip_past("]]>", 9)) return Event::Error;
                continue;
            }
            if (rest.starts_with("<!")) return Event::Refused;  // DOCTYPE and every other declaration
            if (rest.starts_with("<?")) {
                if (!skip_past("?>", 2)) return Event::Error;
                continue;
            }
            if (rest.starts_with("</")) return read_end();
            return read_start();
        }
    }

    const std::string& name() const { return name_; }
    const std::string& text() const { return value_; }
    const std::vector<std::pair<std::string, std::string>>& attributes() const { return attrs_; }

private:
    static bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
    // Every byte at or above 0x80 counts as a name byte, so multibyte UTF-8 names pass without
    // decoding; parse_appcast checks the whole body as UTF-8 first.
    static bool name_char(char c) {
        return is_alpha(c) || is_digit(c) || c == '_' || c == ':' || c == '-' || c == '.' ||
               static_cast<unsigned char>(c) >= 0x80;
    }

    // The search for the terminator starts after the opening marker, so "<!-->" is not closed by
    // its own dashes. An unterminated construct returns false, which next() reports as Error.
    bool skip_past(std::string_view end, std::size_t open) {
        const std::size_t at = text_.find(end, pos_ + open);
        if (at == std::string_view::npos) return false;
        pos_ = at + end.size();
        return true;
    }
    void skip_space() {
        while (pos_ < text_.size() && space(text_[pos_])) ++pos_;
    }
    // The name at the reading position, as a view into the document; empty when there is none.
    std::string_view read_name() {
        const std::size_t start = pos_;
        while (pos_ < text_.size() && name_char(text_[pos_])) ++pos_;
        if (pos_ == start) return {};
        const char first = text_[start];
        if (is_digit(first) || first == '-' || first == '.') return {};
        return text_.substr(start, pos_ - start);
    }
    bool read_name(std::string& out) {
        const std::string_view name = read_name();
        out.assign(name);
        return !name.empty();
    }

    // Nothing when the text is blank.
    std::optional<Event> read_text() {
        // Any "&" in element text makes the document Refused, so no reference in text is ever
        // expanded, even a valid one such as "&amp;". Blank text is skipped; other text is trimmed
        // of spaces, tabs and line ends.
        const std::size_t end = std::min(text_.find('<', pos_), text_.size());
        std::string_view raw = text_.substr(pos_, end - pos_);
        pos_ = end;
        if (raw.find('&') != std::string_view::npos) return Event::Refused;
        while (!raw.empty() && space(raw.front())) raw.remove_prefix(1);
        while (!raw.empty() && space(raw.back())) raw.remove_suffix(1);
        if (raw.empty()) return std::nullopt;
        value_.assign(raw);
        return Event::Text;
    }

    // Accepts only "</name", optional white space, then ">".
    Event read_end() {
        pos_ += 2;
        if (!read_name(name_)) return Event::Error;
        skip_space();
        if (pos_ >= text_.size() || text_[pos_] != '>') return Event::Error;
        ++pos_;
        return Event::End;
    }

    // Reads "<name", then attributes that each follow white space, until ">" gives Start or "/>"
    // gives Empty. Example: <enclosure url="a"/> gives Empty with one attribute, while <a
    // x="1"y="2"> fails because no space separates the attributes.
    Event read_start() {
        ++pos_;
        if (!read_name(name_)) return Event::Error;
        attrs_.clear();
        // Ordered, so a tag of very many attributes costs n log n to check and no crafted names can flood it.
        std::set<std::string_view> seen;
        for (;;) {
            const std::size_t before = pos_;
            skip_space();
            if (pos_ >= text_.size()) return Event::Error;
            if (text_[pos_] == '>') {
                ++pos_;
                return Event::Start;
            }
            if (text_.substr(pos_).starts_with("/>")) {
                pos_ += 2;
                return Event::Empty;
            }
            if (pos_ == before) return Event::Error;  // attributes are separated by white space
            const std::string_view key = read_name();
            if (key.empty()) return Event::Error;
            skip_space();
            if (pos_ >= text_.size() || text_[pos_] != '=') return Event::Error;
            ++pos_;
            skip_space();
            if (pos_ >= text_.size() || (text_[pos_] != '"' && text_[pos_] != '\'')) return Event::Error;
            const char quote = text_[pos_++];
            const std::size_t close = text_.find(quote, pos_);
            if (close == std::string_view::npos) return Event::Error;
            auto value = unescape(text_.substr(pos_, close - pos_));
            pos_ = close + 1;
            if (!value) return Event::Error;
            // The set holds views into the document text, which stays valid while the set exists.
            // A repeated key fails the whole tag.
            if (!seen.insert(key).second) return Event::Error;
            attrs_.emplace_back(std::string(key), std::move(*value));
        }
    }

    // Expands the five named references and decimal or hex character references in attribute
    // values. A raw "<", an "&" without ";" or any other reference name fails. A character
    // reference must have 1 to 8 digits and name a non-zero code point up to 0x10FFFF outside the
    // surrogate range. Example: "&#x41;" gives "A", while "&#0;" and "&#xD800;" fail.
    static std::optional<std::string> unescape(std::string_view raw) {
        std::string out;
        while (!raw.empty()) {
            const char c = raw.front();
            if (c == '<') return std::nullopt;
            if (c != '&') {
                out += c;
                raw.remove_prefix(1);
                continue;
            }
            const std::size_t semi = raw.find(';');
            if (semi == std::string_view::npos) return std::nullopt;
            const std::string_view ref = raw.substr(1, semi - 1);
            raw.remove_prefix(semi + 1);
            if (ref == "lt") out += '<';
            else if (ref == "gt") out += '>';
            else if (ref == "amp") out += '&';
            else if (ref == "quot") out += '"';
            else if (ref == "apos") out += '\'';
            else if (ref.starts_with("#")) {
                std::string_view digits = ref.substr(1);
                int base = 10;
                if (digits.starts_with("x")) {
                    digits.remove_prefix(1);
                    base = 16;
                }
                if (digits.empty() || digits.size() > 8) return std::nullopt;
                std::uint32_t cp = 0;
                const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), cp, base);
                if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
                if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
                formats::utf8_append(out, static_cast<char32_t>(cp));
            } else {
                return std::nullopt;
            }
        }
        return out;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    std::string name_;
    std::string value_;
    std::vector<std::pair<std::string, std::string>> attrs_;
};

// State of the single item being read. depth is the size of the open-element stack once the item's
// own tag is pushed, so elements starting at that depth are its direct children.
struct OpenItem {
    std::size_t depth = 0;  // depth of the item element itself
    std::optional<std::string> version;
    std::optional<std::string> build;
    std::optional<std::string> hardware;
    // URLs of the accepted enclosures in document order; the first one artifact_url accepts
    // becomes the download link.
    std::vector<std::string> candidates;
    bool accepted_enclosure = false;
};

// Selects which item field the next text event fills. It is reset on every tag, so text counts
// only directly inside the matching child.
enum class Target { None, Version, Build, Hardware };

// An enclosure for another OS, or one marked as a delta, is ignored entirely; nothing from it
// reaches the item. Otherwise the item is marked as having an enclosure, and valid version
// attributes replace whatever the item already had. An attribute that fails clean_version sets
// nothing.
void read_enclosure(OpenItem& item, const std::vector<std::pair<std::string, std::string>>& attrs) {
    std::optional<std::string> url, version, short_version;
    for (const auto& [key, value] : attrs) {
        if (key == "sparkle:os" && value != "macos") return;
        if (key == "sparkle:deltaFrom") return;
        if (key == "url") url = value;
        if (key == "sparkle:version") version = clean_version(value);
        if (key == "sparkle:shortVersionString") short_version = clean_version(value);
    }
    item.accepted_enclosure = true;
    if (short_version) item.version = short_version;
    if (version) item.build = version;
    if (url) item.candidates.push_back(std::move(*url));
}

// Unparseable versions count as equal. When versions are equal, builds decide only if both
// releases have one; otherwise the result is false.
bool strictly_greater(const Release& a, const Release& b) {
    const auto order = compare_versions(a.version, b.version).value_or(std::strong_ordering::equal);
    if (order != 0) return order > 0;
    if (a.build_version && b.build_version) {
        return compare_versions(*a.build_version, *b.build_version).value_or(std::strong_ordering::equal) > 0;
    }
    return false;
}

}  // namespace

// Reads the appcast in one pass. It refuses oversize or non-UTF-8 bodies, any parser error or
// refusal, nesting beyond APPCAST_DEPTH_LIMIT, mismatched end tags and nested items. Each closed
// item with an accepted enclosure and a version becomes a release, and the highest release is
// returned. The download link is looked for only when the item's hardware requirement is absent or
// equals ARCH_TOKEN, but the release is kept either way.
FeedResult parse_appcast(const Source& source, std::string_view body) {
    if (body.size() > FEED_BODY_LIMIT) return too_large();
    if (!formats::utf8_valid(body)) return invalid();
    XmlPull reader(body);
    std::vector<std::string> open;  // names of the open elements
    std::optional<OpenItem> item;
    Target target = Target::None;
    std::vector<Release> releases;

    // The item is moved out and the slot cleared before any check, so the slot is free even when
    // the item is dropped.
    const auto complete = [&] {
        OpenItem done = std::move(*item);
        item.reset();
        if (!done.accepted_enclosure || !done.version) return;
        Release release{*done.version, done.build, std::nullopt};
        if (!done.hardware || *done.hardware == ARCH_TOKEN) {
            for (const auto& candidate : done.candidates) {
                // Candidates are matched against the item's short version; the build takes no part
                // in the artifact check.
                if (auto url = artifact_url(source.kind, *done.version, candidate)) {
                    release.download_url = std::move(url);
                    break;
                }
            }
        }
        releases.push_back(std::move(release));
    };

    for (;;) {
        const auto event = reader.next();
        switch (event) {
            case XmlPull::Event::Error:
            case XmlPull::Event::Refused: return invalid();
            case XmlPull::Event::Start:
            case XmlPull::Event::Empty: {
                const bool empty = event == XmlPull::Event::Empty;
                const std::size_t depth = open.size();
                // Checked before the push, so the limit also counts the new element.
                if (depth + 1 > APPCAST_DEPTH_LIMIT) return invalid();
                const std::string& name = reader.name();
                target = Target::None;
                if (name == "item") {
                    // An item inside an item is refused. A self-closing item opens nothing and
                    // adds no release.
                    if (item) return invalid();
                    if (!empty) item = OpenItem{depth + 1, {}, {}, {}, {}, false};
                } else if (item && depth == item->depth) {
                    if (name == "sparkle:shortVersionString") target = Target::Version;
                    else if (name == "sparkle:version") target = Target::Build;
                    else if (name == "sparkle:hardwareRequirements") target = Target::Hardware;
                    else if (name == "enclosure") read_enclosure(*item, reader.attributes());
                    // A self-closing child has no text of its own, so no later text may land in
                    // its field.
                    if (empty) target = Target::None;
                }
                if (!empty) open.push_back(name);
                break;
            }
            case XmlPull::Event::End: {
                if (open.empty() || open.back() != reader.name()) return invalid();
                // The item's own end tag is the one at its recorded depth; the item is completed
                // before that name is popped.
                if (item && open.size() == item->depth) complete();
                target = Target::None;
                open.pop_back();
                break;
            }
            case XmlPull::Event::Text:
                // Text outside an item, or with no target, is ignored. A targeted text that fails
                // clean_version clears the field.
                if (!item) break;
                if (target == Target::Version) item->version = clean_version(reader.text());
                else if (target == Target::Build) item->build = clean_version(reader.text());
                else if (target == Target::Hardware) item->hardware = reader.text();
                break;
            case XmlPull::Event::Eof: {
                // A complete document needs every element closed and at least one release.
                if (!open.empty() || item || releases.empty()) return invalid();
                std::size_t best = 0;
                // Ties go to the later release, because best moves whenever the current best is
                // not strictly greater. Example: releases 1.0, 1.1 and 1.1 select the third.
                for (std::size_t i = 1; i < releases.size(); ++i) {
                    if (!strictly_greater(releases[best], releases[i])) best = i;
                }
                return std::move(releases[best]);
            }
        }
    }
}

// Only the appcast kind is XML; every other kind, npm included, is read as JSON.
FeedResult read_feed(const Source& source, std::string_view body) {
    return source.kind == SourceKind::CodexDesktop ? parse_appcast(source, body) : parse_json_release(source, body);
}

// ---- results -------------------------------------------------------------------------------------------

ApplicationUpdate update_result(Installed installed, const CachedRelease* cached, const FeedHosts& hosts,
                                std::int64_t now_unix) {
    // Starts as unsupported, with the installed message or a fallback, and returns that when
    // nothing is cached. A cached error becomes failed with its text. Otherwise, a desktop kind
    // without an accepted link stays unsupported with a no-artifact message. All remaining cases
    // compare installed and latest versions to choose a status, then append kind-specific notes
    // and set can_download or can_install.
    ApplicationUpdate out;
    out.app_type = std::move(installed.app_type);
    out.current_version = installed.current_version;
    out.status = STATUS_UNSUPPORTED;
    out.message = installed.message ? *installed.message : std::string(MSG_NO_SOURCE);
    if (installed.source) out.source_url = source_url(*installed.source, hosts);
    // Uses the cache's check time when a cached result exists, otherwise now.
    out.checked_at = cached ? cached->checked_at : now_unix;
    if (!cached) return out;
    if (const auto* error = std::get_if<CheckError>(&cached->result)) {
        out.status = STATUS_FAILED;
        out.message = error->message();
        return out;
    }
    const Release& release = std::get<Release>(cached->result);
    out.latest_version = release.version;
    out.download_url = release.download_url;
    // A record with no source is treated as npm here.
    const SourceKind kind = installed.source ? installed.source->kind : SourceKind::Npm;
    if (kind != SourceKind::Npm && !release.download_url) {
        out.message = MSG_NO_ARTIFACT;
        return out;
    }

    std::optional<std::strong_ordering> outcome;
    if (installed.current_version) {
        outcome = compare_versions(*installed.current_version, release.version);
        // For the appcast kind, equal product versions fall back to build numbers, and the result
        // becomes unknown when either build is missing.
        if (outcome && *outcome == 0 && kind == SourceKind::CodexDesktop) {
            outcome = installed.build_version && release.build_version
                          ? compare_versions(*installed.build_version, *release.build_version)
                          : std::nullopt;
        }
    }
    if (outcome && *outcome < 0) {
        out.status = STATUS_UPDATE_AVAILABLE;
        out.message = "官方更新源发现新版本";
    } else if (outcome && *outcome == 0) {
        out.status = STATUS_UP_TO_DATE;
        out.message = "当前版本与本次官方稳定渠道查询结果一致";
    } else if (outcome) {
        out.status = STATUS_UNKNOWN;
        out.message = "本机版本高于官方稳定渠道，可能属于不同渠道或灰度发布；不建议降级";
    } else {
        out.status = STATUS_UNKNOWN;
        out.message = "已查到官方最新版本，但本机版本或构建号未知、无法可靠比较";
    }

    const bool available = out.status == STATUS_UPDATE_AVAILABLE;
    if (kind != SourceKind::Npm) {
        out.can_download = available;
        out.message += "；更新仅通过浏览器请求下载官方安装包，需手动安装，不会自动安装或执行";
        if (kind == SourceKind::WorkBuddy) out.message += "；比较产品版本前三段，官方第四段为构建号";
    } else {
        // Only a managed install can be upgraded; any other install only gets a note.
        out.can_install = available && installed.managed;
        out.message += installed.managed
                           ? "；升级仅管理 Norvex 独立安装，执行前仍须通过安装环境检查及确认"
                           : "；检测到的原生或外部安装不由 Norvex 升级；可另行安装新版 Norvex 独立版，不会替换原安装";
        if (out.app_type == "opencode" && out.current_version && out.latest_version) {
            const auto a = parse_version(*out.current_version);
            const auto b = parse_version(*out.latest_version);
            // Every parsed version has at least one numeric field, so numbers[0] exists on both
            // sides. A change of major version adds a compatibility note for this app type.
            if (a && b && a->numbers[0] != b->numbers[0]) {
                out.message += "；OpenCode 官方包为 @opencode/cli，跨主版本不保证兼容；1.x 配置不可直接按 2.x 写入，当前自动接入仅支持 2.x";
            }
        }
    }
    return out;
}

}  // namespace norvex::updates
