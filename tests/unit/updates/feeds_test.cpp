// Release feeds: the catalogue, versions and their order, the JSON and appcast readers, the download
// address rules and the result rule with its messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "updates/release_feeds.hpp"

namespace norvex::updates {
namespace {

// Tests the feed rules without a network. source_url and desktop_source map an app to its feed,
// and parse_version, clean_version and compare_versions set the version grammar and order.
// parse_json_release and parse_appcast turn a body into a Release or a CheckError, artifact_url
// keeps only exact download address forms, and update_result joins an installed app with a cached
// feed result into status, message and flags. Each test is a table with the exact expected outcome
// per row, and a failing row prints its input. kHosts holds the default hosts, so expected
// addresses name the real feed hosts.
const FeedHosts kHosts;
// Mixed case on purpose: the address checks accept upper-case hex in this 40-character segment.
const std::string kHex40 = "0123456789abcdef0123456789ABCDEF01234567";
const Source kNpmCodex{SourceKind::Npm, "@openai/codex"};
const Source kClaude{SourceKind::ClaudeDesktop, {}};
const Source kCursor{SourceKind::Cursor, {}};
const Source kCodexApp{SourceKind::CodexDesktop, {}};
const Source kWorkBuddy{SourceKind::WorkBuddy, {}};

CheckError invalid() { return {CheckError::Kind::Invalid, 0}; }

std::string codex_zip(const std::string& version) {
    return "https://" + std::string(CODEX_DOWNLOAD_HOST) + "/codex-app-prod/ChatGPT-darwin-x64-" + version + ".zip";
}

TEST(Catalogue, SourceUrlsAndDesktopSources) {
    // A scoped npm name is fetched from /latest with its slash written as %2f.
    EXPECT_EQ(source_url(kNpmCodex, kHosts), "https://registry.npmjs.org/@openai%2fcodex/latest");
    EXPECT_EQ(source_url(kClaude, kHosts), kHosts.claude_desktop + "/releases/darwin/universal/RELEASES.json");
    EXPECT_EQ(source_url(kCursor, kHosts), kHosts.cursor + "/updates/api/update/darwin-x64/cursor/0.0.0/stable");
    EXPECT_EQ(source_url(kCodexApp, kHosts), kHosts.codex_desktop + "/codex-app-prod/appcast-x64.xml");
    EXPECT_EQ(source_url(kWorkBuddy, kHosts), kHosts.workbuddy + "/v2/update?platform=workbuddy-darwin-x64");
    auto claude = desktop_source("claude-desktop");
    ASSERT_TRUE(claude);
    EXPECT_EQ(claude->bundle_id, "com.anthropic.claudefordesktop");
    EXPECT_EQ(claude->source.kind, SourceKind::ClaudeDesktop);
    // App type lookup is case-sensitive.
    EXPECT_FALSE(desktop_source("Claude-Desktop"));
    // Two app types that share one feed.
    EXPECT_EQ(source_url(desktop_source("codex-desktop")->source, kHosts),
              source_url(desktop_source("desktop-com.openai.codex")->source, kHosts));
}

TEST(Versions, Grammar) {
    // Accepted: one to eight numeric parts, a lower-case v, hyphens inside pre-release
    // identifiers, build metadata, and leading zeros in a core part.
    for (const std::string ok : {"1", "2024.10.01.1234", "1.2.3.4.5.6.7.8", "1.2.3-beta.1+build.5", "v1", "v1.2.3.4.5.6.7.8",
                                 "1.0.0-rc-1", "1.0-0a", "1.0-a0", "1.0-0", "01.2"}) {
        EXPECT_TRUE(parse_version(ok)) << ok;
    }
    // Refused: empty or v alone, V, an empty part, nine parts, an empty pre-release or build, a
    // numeric pre-release identifier with a leading zero, a space, 2^64 which overflows a 64-bit
    // unsigned number, an empty build identifier and non-ASCII.
    for (const std::string bad : {"", "v", "V1.2", "1..2", "1.2.3.4.5.6.7.8.9", "1.0-", "1.0+", "1.0-01", "1.0 beta",
                                  "18446744073709551616", "1.0+a..b", "1.é"}) {
        EXPECT_FALSE(parse_version(bad)) << bad;
    }
    // rc-1 stays one identifier.
    EXPECT_EQ(parse_version("1.0.0-rc-1")->pre_release, "rc-1");
    // eighty_bytes is 6 + 74 = 80 bytes. With a v it is 81 characters and accepted, while 81
    // without v is refused, so the limit of 80 is counted after v is removed.
    const std::string eighty_bytes = "1.0.0-" + std::string(74, 'a');
    EXPECT_TRUE(parse_version("v" + eighty_bytes));
    EXPECT_FALSE(parse_version(eighty_bytes + "a"));
    // clean_version drops a lower-case v, refuses V, and keeps build metadata.
    EXPECT_EQ(clean_version("v1.2.3"), "1.2.3");
    EXPECT_EQ(clean_version("V1.2.3"), std::nullopt);
    EXPECT_EQ(clean_version("1.2.3+build.7"), "1.2.3+build.7");
}

TEST(Versions, Order) {
    using O = std::strong_ordering;
    // Missing parts count as zero and parts compare as numbers. A pre-release sorts below its
    // release, numeric identifiers compare as numbers and below words, and a shorter list sorts
    // first. Build metadata is ignored, and a non-version gives nullopt.
    const std::vector<std::tuple<std::string, std::string, std::optional<O>>> cases = {
        {"1.2", "1.2.0", O::equal},
        {"1.2", "1.2.0.0", O::equal},
        {"1.2.9", "1.10", O::less},
        {"1.0.0-alpha", "1.0.0-alpha.1", O::less},
        {"1.0.0-alpha.1", "1.0.0-alpha.beta", O::less},
        {"1.0.0-beta.2", "1.0.0-beta.11", O::less},
        {"1.0.0-rc.1", "1.0.0", O::less},
        {"1.0.0", "1.0.0-rc.1", O::greater},
        {"1.0.0+a", "1.0.0+b", O::equal},
        {"1.0", "latest", std::nullopt},
        {"2.0", "1.99.99", O::greater},
    };
    for (const auto& [a, b, expected] : cases) EXPECT_EQ(compare_versions(a, b), expected) << a << " vs " << b;
}

TEST(JsonFeeds, Table) {
    const std::string claude_url =
        "https://" + std::string(CLAUDE_DOWNLOAD_HOST) + "/releases/darwin/universal/1.0.5/Claude-" + kHex40 + ".zip";
    // currentRelease has a v and the list holds 1.0.5 with and without one; both clean to 1.0.5,
    // which keeps the url.
    const std::string claude_list =
        R"({"currentRelease":"v1.0.5","releases":[{"version":"v1.0.5","updateTo":{"version":"v1.0.5","url":")" +
        claude_url + R"("}},{"version":"1.0.5","updateTo":{"version":"1.0.5","url":")" + claude_url + R"("}}]})";
    const std::string cursor_url = "https://" + std::string(CURSOR_DOWNLOAD_HOST) + "/production/" + kHex40 +
                                   "/darwin/x64/Cursor-darwin-x64.zip";
    const std::string wb_url = "https://" + std::string(WORKBUDDY_DOWNLOAD_HOST) +
                               "/workbuddy/saas/darwin-x64/WorkBuddy-darwin-x64-4.1.2.1234-0a1b2c3d.zip";
    struct Case {
        Source source;
        std::string body;
        FeedResult expected;
    };
    // npm: the v is cleaned and a url is ignored, while another name, a numeric version, an array
    // or trailing text is Invalid. cursor-desktop keeps the release but drops an address with
    // :443. workbuddy needs four numeric parts: the version is the first three, normalised (04
    // becomes 4), and the whole string is the build.
    const std::vector<Case> cases = {
        {kNpmCodex, R"({"name":"@openai/codex","version":"v0.47.0","url":")" + codex_zip("0.47.0") + R"("})",
         Release{"0.47.0", std::nullopt, std::nullopt}},
        {kNpmCodex, R"({"name":"@openai/other","version":"0.47.0"})", invalid()},
        {kNpmCodex, R"({"name":"@openai/codex","version":47})", invalid()},
        {kNpmCodex, R"(["@openai/codex"])", invalid()},
        {kNpmCodex, R"({"name":"@openai/codex","version":"0.47.0"} trailing)", invalid()},
        {kClaude, claude_list, Release{"1.0.5", std::nullopt, claude_url}},
        {kCursor, R"({"name":"1.7.3","url":")" + cursor_url + R"("})", Release{"1.7.3", std::nullopt, cursor_url}},
        {kCursor, R"({"name":"1.7.3","url":"https://downloads.cursor.com:443/production/)" + kHex40 +
                      R"(/darwin/x64/Cursor-darwin-x64.zip"})",
         Release{"1.7.3", std::nullopt, std::nullopt}},
        {kWorkBuddy, R"({"version":"4.1.2.1234","url":")" + wb_url + R"("})", Release{"4.1.2", "4.1.2.1234", wb_url}},
        {kWorkBuddy, R"({"version":"04.1.2.1234"})", Release{"4.1.2", "04.1.2.1234", std::nullopt}},
        {kWorkBuddy, R"({"version":"4.1.2"})", invalid()},
        {kWorkBuddy, R"({"version":"4.1.2.1234-beta"})", invalid()},
        {kNpmCodex, std::string(FEED_BODY_LIMIT + 1, ' '), CheckError{CheckError::Kind::TooLarge, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_json_release(c.source, c.body), c.expected) << c.body.substr(0, 200);
    // Exactly the limit is read (and here refused only as not being JSON of the right shape).
    const std::string padded = R"({"name":"@openai/codex","version":"1.0.0"})";
    EXPECT_EQ(parse_json_release(kNpmCodex, padded + std::string(FEED_BODY_LIMIT - padded.size(), ' ')),
              FeedResult(Release{"1.0.0", std::nullopt, std::nullopt}));
}

// enclosure_attrs are written as given so a row can add, repeat or omit attributes; extra becomes
// another child of item after the versions.
std::string item(const std::string& version, const std::string& build, const std::string& enclosure_attrs,
                 const std::string& extra = {}) {
    return "<item><title>Codex</title><sparkle:shortVersionString>" + version + "</sparkle:shortVersionString>"
           "<sparkle:version>" + build + "</sparkle:version>" + extra + "<enclosure " + enclosure_attrs + "/></item>";
}

std::string appcast(const std::string& items) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<rss version=\"2.0\" "
           "xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\"><channel><title>Codex</title>" +
           items + "</channel></rss>\n";
}

TEST(Appcast, Table) {
    // The url attribute holding the one address the artifact check keeps for 1.2.3.
    const std::string url123 = "url=\"" + codex_zip("1.2.3") + "\"";
    struct Case {
        std::string name;
        std::string body;
        FeedResult expected;
    };
    // Ranking: the newest version wins, equal versions go to the higher build compared as a number
    // (10 above 9), and a full tie goes to the later item. Items with deltaFrom or another os are
    // dropped even when newer, and versions on the enclosure override the elements. A hardware
    // requirement other than x64, matched after trimming, keeps the release but drops its address.
    const std::vector<Case> cases = {
        {"one item", appcast(item("1.2.3", "812", url123)), Release{"1.2.3", "812", codex_zip("1.2.3")}},
        {"newest wins", appcast(item("1.2.3", "812", url123) + item("1.3.0", "900", "url=\"" + codex_zip("1.3.0") + "\"")),
         Release{"1.3.0", "900", codex_zip("1.3.0")}},
        {"builds decide", appcast(item("1.2.3", "10", url123 + " a=\"1\"") + item("1.2.3", "9", url123)),
         Release{"1.2.3", "10", codex_zip("1.2.3")}},
        {"later wins a tie", appcast(item("1.2.3", "10", "url=\"https://x.example/a.zip\"") + item("1.2.3", "10", url123)),
         Release{"1.2.3", "10", codex_zip("1.2.3")}},
        {"delta dropped", appcast(item("1.2.3", "812", url123) + item("1.4.0", "950", "sparkle:deltaFrom=\"800\" url=\"x\"")),
         Release{"1.2.3", "812", codex_zip("1.2.3")}},
        {"other os dropped", appcast(item("1.4.0", "950", "sparkle:os=\"windows\"")), invalid()},
        {"enclosure version wins",
         appcast(item("1.0.0", "1", "sparkle:shortVersionString=\"1.2.3\" sparkle:version=\"812\" " + url123)),
         Release{"1.2.3", "812", codex_zip("1.2.3")}},
        {"other hardware", appcast(item("1.2.3", "812", url123, "<sparkle:hardwareRequirements>arm64</sparkle:hardwareRequirements>")),
         Release{"1.2.3", "812", std::nullopt}},
        {"own hardware", appcast(item("1.2.3", "812", url123, "<sparkle:hardwareRequirements> x64 </sparkle:hardwareRequirements>")),
         Release{"1.2.3", "812", codex_zip("1.2.3")}},
        {"attribute reference unescaped",
         appcast(item("1.2.3", "812", "url=\"https://persistent.oaistatic.com/codex-app-prod/ChatGPT-darwin-x64-1.2.3&#46;zip\"")),
         Release{"1.2.3", "812", codex_zip("1.2.3")}},
        {"amp in url attribute judged", appcast(item("1.2.3", "812", "url=\"" + codex_zip("1.2.3") + "?a=1&amp;b=2\"")),
         Release{"1.2.3", "812", std::nullopt}},
        {"doctype", "<!DOCTYPE rss [<!ENTITY x \"1.2.3\">]>" + appcast(item("1.2.3", "812", url123)), invalid()},
        {"entity in text", appcast(item("1.2.3&amp;", "812", url123)), invalid()},
        {"char ref in text", appcast(item("1.2.&#51;", "812", url123)), invalid()},
        {"cdata not read", appcast(item("<![CDATA[1.2.3]]>", "812", url123)), invalid()},
        {"comment skipped", appcast(item("1.2.3<!-- x -->", "812", url123)), Release{"1.2.3", "812", codex_zip("1.2.3")}},
        {"nested items", appcast("<item><item></item></item>"), invalid()},
        {"mismatched end", "<rss><channel></rss></channel>", invalid()},
        {"unclosed", "<rss><channel>" + item("1.2.3", "812", url123), invalid()},
        {"stray end", item("1.2.3", "812", url123) + "</x>", invalid()},
        {"repeated attribute", appcast(item("1.2.3", "812", url123 + " " + url123)), invalid()},
        {"no usable item", appcast("<item><sparkle:shortVersionString>1.0</sparkle:shortVersionString></item>"), invalid()},
        {"not xml", "{\"version\":\"1.0\"}", invalid()},
        {"grandchild ignored",
         appcast("<item><x><sparkle:shortVersionString>9.9.9</sparkle:shortVersionString></x>"
                 "<sparkle:shortVersionString>1.2.3</sparkle:shortVersionString><enclosure " + url123 + "/></item>"),
         Release{"1.2.3", std::nullopt, codex_zip("1.2.3")}},
    };
    // Reading: character references in attributes are decoded, so &#46; becomes a dot and &amp;
    // forms a query that fails the address check. A DOCTYPE, references or CDATA in text, nested
    // items, bad end tags, a repeated attribute and non-XML are Invalid. Comments in text are
    // skipped, an item needs an enclosure, and only direct children of item count.
    for (const auto& c : cases) EXPECT_EQ(parse_appcast(kCodexApp, c.body), c.expected) << c.name;

    EXPECT_EQ(parse_appcast(kCodexApp, std::string(FEED_BODY_LIMIT + 1, ' ')),
              FeedResult(CheckError{CheckError::Kind::TooLarge, 0}));
    // An item 31 levels down has its children at level 32, the deepest allowed; one level more is refused.
    const auto nested = [&](int levels) {
        std::string body;
        for (int i = 0; i < levels; ++i) body += "<b>";
        body += "<item><sparkle:shortVersionString>1.2.3</sparkle:shortVersionString><enclosure " + url123 + "/></item>";
        for (int i = 0; i < levels; ++i) body += "</b>";
        return body;
    };
    // No rss or channel surrounds these items, yet they are found.
    EXPECT_EQ(parse_appcast(kCodexApp, nested(30)), FeedResult(Release{"1.2.3", std::nullopt, codex_zip("1.2.3")}));
    EXPECT_EQ(parse_appcast(kCodexApp, nested(31)), FeedResult(invalid()));
}

// Shapes that filled a whole feed body: one enclosure of very many attributes, and long runs of blank
// text and comments between elements (once read by mutual recursion, one level per pair).
TEST(Appcast, LongRunsWithinOneBody) {
    const std::string url123 = "url=\"" + codex_zip("1.2.3") + "\"";
    const auto attributes = [&](const std::string& last) {
        std::string attrs = url123;
        // Adds empty attributes a0, a1, ... until within 1024 bytes of the limit, leaving room for
        // the wrapper and the last attribute.
        for (int i = 0; attrs.size() < FEED_BODY_LIMIT - 1024; ++i) attrs += " a" + std::to_string(i) + "=\"\"";
        return appcast(item("1.2.3", "812", attrs + last));
    };
    const std::string many = attributes("");
    ASSERT_LE(many.size(), FEED_BODY_LIMIT);
    EXPECT_EQ(parse_appcast(kCodexApp, many), FeedResult(Release{"1.2.3", "812", codex_zip("1.2.3")}));
    // a7 is already among the generated attributes, so adding it again is a repeat, as is a second
    // url.
    EXPECT_EQ(parse_appcast(kCodexApp, attributes(" a7=\"x\"")), FeedResult(invalid()));
    EXPECT_EQ(parse_appcast(kCodexApp, attributes(" " + url123)), FeedResult(invalid()));

    // Space and empty comment pairs filling all but 2048 bytes of the limit must still leave the
    // item readable.
    std::string blank;
    while (blank.size() < FEED_BODY_LIMIT - 2048) blank += " <!---->";
    const std::string spaced = appcast(item("1.2.3", "812", url123) + blank);
    ASSERT_LE(spaced.size(), FEED_BODY_LIMIT);
    EXPECT_EQ(parse_appcast(kCodexApp, spaced), FeedResult(Release{"1.2.3", "812", codex_zip("1.2.3")}));
}

TEST(ArtifactUrl, OnlyTheExactForms) {
    // The exact cursor-desktop prefix; only Cursor-darwin-x64.zip may follow.
    const std::string cursor = "https://" + std::string(CURSOR_DOWNLOAD_HOST) + "/production/" + kHex40 + "/darwin/x64/";
    EXPECT_TRUE(artifact_url(SourceKind::Cursor, "", cursor + "Cursor-darwin-x64.zip"));
    // Refused: an explicit port, host in other case, query, fragment, percent-encoding, other
    // extension, arm64, http, user part, dot segment and trailing space.
    for (const std::string bad :
         {"https://downloads.cursor.com:443/production/" + kHex40 + "/darwin/x64/Cursor-darwin-x64.zip",
          "https://Downloads.cursor.com/production/" + kHex40 + "/darwin/x64/Cursor-darwin-x64.zip",
          cursor + "Cursor-darwin-x64.zip?x=1", cursor + "Cursor-darwin-x64.zip#f", cursor + "Cursor%2Ddarwin-x64.zip",
          cursor + "Cursor-darwin-x64.dmg", cursor + "Cursor-darwin-x64.tar.gz",
          "https://" + std::string(CURSOR_DOWNLOAD_HOST) + "/production/" + kHex40 + "/darwin/arm64/Cursor-darwin-arm64.zip",
          "http://downloads.cursor.com/production/" + kHex40 + "/darwin/x64/Cursor-darwin-x64.zip",
          "https://user@downloads.cursor.com/production/" + kHex40 + "/darwin/x64/Cursor-darwin-x64.zip",
          "https://downloads.cursor.com/production/" + kHex40 + "/darwin/./x64/Cursor-darwin-x64.zip",
          cursor + "Cursor-darwin-x64.zip " }) {
        EXPECT_FALSE(artifact_url(SourceKind::Cursor, "", bad)) << bad;
    }
    // Npm sources never get a download address.
    EXPECT_FALSE(artifact_url(SourceKind::Npm, "1.0.0", codex_zip("1.0.0")));
    EXPECT_TRUE(artifact_url(SourceKind::CodexDesktop, "1.0.0", codex_zip("1.0.0")));
    // The version in the file name must equal the release version.
    EXPECT_FALSE(artifact_url(SourceKind::CodexDesktop, "1.0.1", codex_zip("1.0.0")));
    const std::string claude = "https://" + std::string(CLAUDE_DOWNLOAD_HOST) + "/releases/darwin/universal/1.0.5/Claude-";
    // Exactly 40 hex characters and a .zip name; 41 characters or .dmg is refused.
    EXPECT_TRUE(artifact_url(SourceKind::ClaudeDesktop, "1.0.5", claude + kHex40 + ".zip"));
    EXPECT_FALSE(artifact_url(SourceKind::ClaudeDesktop, "1.0.5", claude + kHex40 + "0.zip"));
    EXPECT_FALSE(artifact_url(SourceKind::ClaudeDesktop, "1.0.5", claude + kHex40 + ".dmg"));
    EXPECT_FALSE(artifact_url(SourceKind::ClaudeDesktop, "1.0.5", std::string(4097, 'a')));
}

// opencode uses @opencode/cli and every other app type the codex package; the last field marks a
// managed install.
Installed npm_installed(const std::string& app, std::optional<std::string> version, bool managed) {
    const std::string package = app == "opencode" ? "@opencode/cli" : "@openai/codex";
    return {Source{SourceKind::Npm, package}, app, std::move(version), std::nullopt, std::nullopt, managed};
}

// The timestamp differs from the 42 passed as now below, so the test can tell which one checked_at
// reports.
CachedRelease cached(FeedResult result) { return {std::move(result), {}, 1'700'000'100}; }

TEST(UpdateResult, Table) {
    // Suffixes added to the base message: managed npm, external npm, browser download, and the
    // opencode note on majors.
    const std::string managed = "；升级仅管理 Norvex 独立安装，执行前仍须通过安装环境检查及确认";
    const std::string external = "；检测到的原生或外部安装不由 Norvex 升级；可另行安装新版 Norvex 独立版，不会替换原安装";
    const std::string browser = "；更新仅通过浏览器请求下载官方安装包，需手动安装，不会自动安装或执行";
    const std::string opencode =
        "；OpenCode 官方包为 @opencode/cli，跨主版本不保证兼容；1.x 配置不可直接按 2.x 写入，当前自动接入仅支持 2.x";
    const Installed codex_app{kCodexApp, "codex-desktop", "1.2.3", "800", std::nullopt, false};
    const Release codex_release{"1.2.3", "812", codex_zip("1.2.3")};
    struct Case {
        std::string name;
        Installed installed;
        std::optional<CachedRelease> entry;
        std::string status, message;
        bool can_install, can_download;
    };
    const std::vector<Case> cases = {
        {"managed newer", npm_installed("codex", "0.46.0", true), cached(Release{"0.47.0", {}, {}}), "update_available",
         "官方更新源发现新版本" + managed, true, false},
        {"external newer", npm_installed("codex", "0.46.0", false), cached(Release{"0.47.0", {}, {}}), "update_available",
         "官方更新源发现新版本" + external, false, false},
        {"equal", npm_installed("codex", "0.47", true), cached(Release{"0.47.0", {}, {}}), "up_to_date",
         "当前版本与本次官方稳定渠道查询结果一致" + managed, false, false},
        {"installed newer", npm_installed("codex", "0.48.0", false), cached(Release{"0.47.0", {}, {}}), "unknown",
         "本机版本高于官方稳定渠道，可能属于不同渠道或灰度发布；不建议降级" + external, false, false},
        {"version unknown", npm_installed("codex", std::nullopt, false), cached(Release{"0.47.0", {}, {}}), "unknown",
         "已查到官方最新版本，但本机版本或构建号未知、无法可靠比较" + external, false, false},
        {"opencode major", npm_installed("opencode", "1.9.0", true), cached(Release{"2.0.1", {}, {}}), "update_available",
         "官方更新源发现新版本" + managed + opencode, true, false},
        {"opencode same major", npm_installed("opencode", "2.0.0", true), cached(Release{"2.0.1", {}, {}}),
         "update_available", "官方更新源发现新版本" + managed, true, false},
        {"failed", npm_installed("codex", "0.46.0", true), cached(CheckError{CheckError::Kind::Status, 503}), "failed",
         "官方更新源返回 HTTP 503，无法确认最新版本", false, false},
        {"no entry", npm_installed("codex", "0.46.0", true), std::nullopt, "unsupported", std::string(MSG_NO_SOURCE), false,
         false},
        {"codex build newer", codex_app, cached(codex_release), "update_available", "官方更新源发现新版本" + browser, false, true},
        {"codex no build", Installed{kCodexApp, "codex-desktop", "1.2.3", std::nullopt, std::nullopt, false},
         cached(codex_release), "unknown", "已查到官方最新版本，但本机版本或构建号未知、无法可靠比较" + browser, false, false},
        {"no artifact", codex_app, cached(Release{"1.3.0", "900", std::nullopt}), "unsupported", std::string(MSG_NO_ARTIFACT),
         false, false},
        {"workbuddy", Installed{kWorkBuddy, "desktop-com.tencent.workbuddy.mac", "4.1.2", "4.1.2.9", std::nullopt, false},
         cached(Release{"4.1.2", "4.1.2.1234", "https://x"}), "up_to_date",
         "当前版本与本次官方稳定渠道查询结果一致" + browser + "；比较产品版本前三段，官方第四段为构建号", false, false},
        {"no source", Installed{std::nullopt, "desktop-com.example", "1.0", std::nullopt, std::nullopt, false}, std::nullopt,
         "unsupported", std::string(MSG_NO_SOURCE), false, false},
    };
    for (const auto& c : cases) {
        // A missing entry goes in as nullptr; 42 is the time used when there is none.
        const auto r = update_result(c.installed, c.entry ? &*c.entry : nullptr, kHosts, 42);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.message, c.message) << c.name;
        EXPECT_EQ(r.can_install, c.can_install) << c.name;
        EXPECT_EQ(r.can_download, c.can_download) << c.name;
        EXPECT_EQ(r.checked_at, c.entry ? 1'700'000'100 : 42) << c.name;
    }
    // The JSON keeps every key in a fixed order, writes absent values as null, and fills
    // source_url from the source even without an entry.
    Json json = update_result(npm_installed("codex", "0.46.0", true), nullptr, kHosts, 42);
    EXPECT_EQ(json.dump(),
              R"({"app_type":"codex","current_version":"0.46.0","latest_version":null,"status":"unsupported","message":")" +
                  std::string(MSG_NO_SOURCE) +
                  R"(","source_url":"https://registry.npmjs.org/@openai%2fcodex/latest","download_url":null,"checked_at":42,"can_install":false,"can_download":false})");
}

// Each kind has a fixed message; the Status message carries its HTTP code, as the update_result
// rows show.
TEST(CheckErrors, Messages) {
    EXPECT_EQ((CheckError{CheckError::Kind::Timeout, 0}).message(), "官方更新查询超时，请稍后重试");
    EXPECT_EQ((CheckError{CheckError::Kind::Network, 0}).message(), "无法连接官方更新源，请检查网络后重试");
    EXPECT_EQ((CheckError{CheckError::Kind::TooLarge, 0}).message(), "官方更新信息超过安全大小限制，未解析响应");
    EXPECT_EQ((CheckError{CheckError::Kind::Invalid, 0}).message(), "官方更新信息格式异常或缺少可靠版本，无法确认是否有更新");
}

}  // namespace
}  // namespace norvex::updates
