/*
 * Tests the shell's asset table. A fixture packs four small pages with Brotli into an AssetTable
 * with one script hash, and the tests check how request paths resolve to entries, what serve_asset
 * answers for HTML and for other files, and that damaged data or an empty table is refused.
 * Further tests check the table built into the program against its own index page, recomputing the
 * script hash with OpenSSL. They also cover media types, which addresses the opener hands on, and
 * the bridge script's token.
 */
#include "platform/shell/asset_table.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <string>
#include <vector>

#include "platform/shell/bridge_script.hpp"
#include "platform/shell/opener.hpp"

namespace norvex::shell {
namespace {

// Brotli quality 5. The buffer is the encoder's worst case plus slack, and `size` goes in as that
// capacity and comes back as the bytes written, so the vector is cut to it.
std::vector<unsigned char> pack(const std::string& text) {
    std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
    std::size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                      reinterpret_cast<const uint8_t*>(text.data()), &size, out.data()));
    out.resize(size);
    return out;
}

class AssetTableTest : public ::testing::Test {
protected:
    std::vector<unsigned char> index_ = pack("<!doctype html><title>Norvex</title>");
    std::vector<unsigned char> script_ = pack("console.log(1)");
    std::vector<unsigned char> style_ = pack("body{}");
    std::vector<unsigned char> about_ = pack("<p>about</p>");
    // table_ is initialised from entries_ and hashes_, and members initialise in declaration
    // order, so both must stay declared above it.
    std::vector<AssetEntry> entries_{{"/index.html", index_},
                                     {"/assets/index-abc.js", script_},
                                     {"/assets/index-abc.css", style_},
                                     {"/about.html", about_}};
    std::string_view hashes_[1] = {"'sha256-AAAA'"};
    AssetTable table_{entries_, hashes_};
};

TEST_F(AssetTableTest, LookupFallsBackToHtmlThenIndex) {
    struct Case { std::string_view request, entry; };
    // The query and fragment are dropped, so "/assets/index-abc.js?v=2#x" finds the script.
    // "/about" gains ".html". Any path with no entry, even a missing asset or one climbing with
    // "..", gets the index page rather than nullptr.
    const Case cases[] = {
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/index.html", "/index.html"},
        {"/assets/index-abc.js", "/assets/index-abc.js"},
        {"/assets/index-abc.js?v=2#x", "/assets/index-abc.js"},
        {"/about", "/about.html"},
        {"/clients", "/index.html"},
        {"/clients?app=claude-code", "/index.html"},
        {"/assets/missing.js", "/index.html"},
        {"/../index.html", "/index.html"},
    };
    for (const auto& c : cases) {
        const AssetEntry* entry = resolve_asset(table_, c.request);
        ASSERT_NE(entry, nullptr) << c.request;
        EXPECT_EQ(entry->path, c.entry) << c.request;
    }
}

TEST_F(AssetTableTest, HtmlAnswersCarryThePolicyWithTheScriptHash) {
    auto page = serve_asset(table_, "/dashboard");
    ASSERT_TRUE(page.has_value()) << page.error().display();
    EXPECT_EQ(page->media_type, "text/html");
    EXPECT_EQ(page->body, "<!doctype html><title>Norvex</title>");
    ASSERT_EQ(page->headers.size(), 1u);
    EXPECT_EQ(page->headers[0].first, "Content-Security-Policy");
    // The policy is the only header, and its script-src admits the table's one hash beside 'self'.
    EXPECT_EQ(page->headers[0].second,
              "default-src 'self'; script-src 'self' 'sha256-AAAA'; style-src 'self' 'unsafe-inline'; "
              "img-src 'self' asset: http://asset.localhost data: blob:; font-src 'self' data:; "
              "connect-src 'self' ipc: http://ipc.localhost http://localhost:1420 ws://localhost:1420; "
              "object-src 'none'; base-uri 'self'; frame-ancestors 'none'");

    // Non-HTML answers take their media type from the extension and carry no headers at all.
    for (auto [path, type] : {std::pair{"/assets/index-abc.css", "text/css"}, {"/assets/index-abc.js", "text/javascript"}}) {
        auto file = serve_asset(table_, path);
        ASSERT_TRUE(file.has_value());
        EXPECT_EQ(file->media_type, type);
        EXPECT_TRUE(file->headers.empty()) << path;
    }
}

TEST_F(AssetTableTest, DamagedOrOversizedEntriesAreRefused) {
    const unsigned char junk[] = {0xff, 0x00, 0x12, 0x34};
    // The index page unpacks to 36 bytes, so a limit of 8 refuses it and a limit of 1024 accepts
    // it.
    EXPECT_FALSE(decompress(junk).has_value());
    EXPECT_FALSE(decompress(index_, 8).has_value());
    EXPECT_TRUE(decompress(index_, 1024).has_value());
    // A default-constructed table serves nothing, not even "/".
    AssetTable empty{};
    EXPECT_FALSE(serve_asset(empty, "/").has_value());
}

TEST(MediaType, ByExtension) {
    EXPECT_EQ(media_type("/norvex.svg"), "image/svg+xml");
    EXPECT_EQ(media_type("/workbuddy.png"), "image/png");
    EXPECT_EQ(media_type("/x.html"), "text/html");
    EXPECT_EQ(media_type("/blob"), "application/octet-stream");
}

// SHA-256 of the bytes, Base64-encoded by EVP_EncodeBlock and wrapped as a CSP source. The 32
// digest bytes become 44 characters, which fit the 64-byte buffer.
std::string sha256_source(const std::string& bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    unsigned char encoded[64] = {};
    int length = EVP_EncodeBlock(encoded, digest, sizeof digest);
    return "'sha256-" + std::string(reinterpret_cast<char*>(encoded), length) + "'";
}

TEST(EmbeddedAssets, HoldTheIndexPageAndOneScriptHash) {
    const AssetTable& table = embedded_assets();
    auto index = serve_asset(table, "/");
    ASSERT_TRUE(index.has_value());
    EXPECT_NE(index->body.find("<div id=\"root\"></div>"), std::string::npos);
    ASSERT_EQ(table.script_hashes.size(), 1u);

    // The one script module the index page loads is the one its hash admits.
    std::vector<const AssetEntry*> scripts, styles;
    for (const auto& entry : table.entries) {
        if (entry.path.starts_with("/assets/") && entry.path.ends_with(".js")) scripts.push_back(&entry);
        if (entry.path.starts_with("/assets/") && entry.path.ends_with(".css")) styles.push_back(&entry);
    }
    // Exactly one JS file and one CSS file must lie under /assets/. The page must load that script
    // as a module and link that stylesheet, and the one hash must match the unpacked script, so a
    // rebuilt script with a stale hash fails here.
    ASSERT_EQ(scripts.size(), 1u);
    ASSERT_EQ(styles.size(), 1u);
    EXPECT_NE(index->body.find("<script type=\"module\" crossorigin src=\"" + std::string(scripts[0]->path) + "\">"),
              std::string::npos);
    EXPECT_NE(index->body.find("href=\"" + std::string(styles[0]->path) + "\""), std::string::npos);
    auto script = decompress(scripts[0]->compressed);
    ASSERT_TRUE(script.has_value());
    EXPECT_EQ(table.script_hashes[0], sha256_source(*script));
    EXPECT_NE(resolve_asset(table, "/norvex.svg"), nullptr);
    EXPECT_EQ(resolve_asset(table, "/norvex.svg")->path, "/norvex.svg");
}

TEST(Opener, HandsOnOnlyWebMailAndTelephoneAddresses) {
    for (std::string_view ok : {"https://norvex.ai/account", "http://x", "mailto:a@b.c", "tel:+123"})
        EXPECT_TRUE(openable_address(ok)) << ok;
    for (std::string_view bad : {"file:///etc/passwd", "javascript:alert(1)", "https://", "HTTPS://x", "", "smb://h/s",
                                 "/usr/bin/xterm"})
        EXPECT_FALSE(openable_address(bad)) << bad;
}

TEST(BridgeScript, CarriesItsTokenAndDefinesTheBridgeOnce) {
    std::string script = bridge_script("0123abcd");
    // The token replaces the @TOKEN@ marker as a quoted JavaScript constant.
    EXPECT_NE(script.find("const token = \"0123abcd\";"), std::string::npos);
    EXPECT_EQ(script.find("@TOKEN@"), std::string::npos);
    EXPECT_NE(script.find("window.webkit.messageHandlers.norvex"), std::string::npos);
    EXPECT_NE(script.find("\"__NORVEX_BRIDGE__\""), std::string::npos);
}

}  // namespace
}  // namespace norvex::shell
