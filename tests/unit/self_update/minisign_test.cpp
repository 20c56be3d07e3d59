/*
 * Checks verify_minisign and trusted_comment_version against signatures that the test SigningKey
 * helper makes over a small file written in SetUp. Each test signs that file and verifies the
 * result against the in-memory copy of its bytes, so a change to the key, the signature text, the
 * trusted comment or the data must be refused.
 */
#include "self_update/minisign.hpp"

#include <gtest/gtest.h>

#include "signing.hpp"
#include "support/private_dir.hpp"

namespace norvex::self_update {
namespace {

using testing::base64;

class Minisign : public ::testing::Test {
protected:
    testing::PrivateDir dir{"norvex-minisign"};
    testing::SigningKey key{dir.path(), "release"};
    testing::SigningKey other{dir.path(), "other"};
    std::filesystem::path file = dir.path() / "archive.tar.gz";
    std::string data = "release bytes\n";
    void SetUp() override { testing::write_file(file, data); }
};

TEST_F(Minisign, VerifiesPrehashedAndLegacySignaturesWithTheirTrustedComment) {
    // Both signature forms are tried, with the legacy flag passed to SigningKey::sign, and the
    // trusted comment must come back unchanged either way.
    for (bool legacy : {false, true}) {
        auto sig = key.sign(file, "timestamp:1\tfile:archive.tar.gz\tversion:v0.2.0", legacy);
        auto verified = verify_minisign(key.pubkey(), sig, data);
        ASSERT_TRUE(verified) << verified.error();
        EXPECT_EQ(verified->trusted_comment, "timestamp:1\tfile:archive.tar.gz\tversion:v0.2.0");
        EXPECT_EQ(trusted_comment_version(verified->trusted_comment), "v0.2.0");
    }
}

TEST_F(Minisign, RefusesWhatDoesNotVerify) {
    const auto good = key.sign(file, "version:0.2.0");
    const auto pub = key.pubkey();
    const std::string sig_file = testing::read_file(file.string() + ".minisig");
    std::string forged = sig_file;
    // Both strings are 13 characters, so the replacement keeps the .minisig layout and changes
    // only the trusted comment, which the global signature still covers in its original form.
    forged.replace(forged.find("version:0.2.0"), 13, "version:0.3.0");
    const std::pair<std::string, std::string> cases[] = {
        {other.pubkey(), good},               // another key
        {pub, base64("not a signature")},     // not minisign
        {pub, good + "!"},                    // not Base64
        {pub, base64("\xff\xfe\n")},          // not UTF-8
        {"untrusted", good},                  // key not Base64
        {pub, base64(forged)},                // trusted comment changed
    };
    for (const auto& [key_text, signature] : cases) EXPECT_FALSE(verify_minisign(key_text, signature, data));
    // The signature is valid but the data differs: one appended byte must be enough to fail.
    EXPECT_FALSE(verify_minisign(pub, good, data + "x"));
}

TEST(MinisignComment, VersionIsTheTabSeparatedField) {
    EXPECT_EQ(trusted_comment_version("timestamp:5\tversion:1.0.0\tfile:x"), "1.0.0");
    EXPECT_EQ(trusted_comment_version("timestamp:5\tfile:x"), "");
    // The field must begin exactly with version:, so a longer key that merely ends in it does not
    // count.
    EXPECT_EQ(trusted_comment_version("xversion:1.0.0"), "");
}

}  // namespace
}  // namespace norvex::self_update
