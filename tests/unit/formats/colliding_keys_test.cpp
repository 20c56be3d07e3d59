// Files whose keys all share one standard-library hash value: the editors still see every key, keep the
// order and find the duplicate, in time that does not grow with the square of the key count.
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "colliding_keys.hpp"
#include "formats/hermes_dotenv.hpp"
#include "formats/jsonc.hpp"

using namespace norvex::formats;

namespace {

// The keys are built once for the whole suite and shared read-only by every test; SetUp skips each
// test when they were not built.
class CollidingKeys : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
#if defined(__GLIBCXX__)
        // Keys are built only under libstdc++ with an 8-byte size_t. On any other build keys_
        // stays null, so every test is skipped rather than run on keys that may not share a hash.
        if (sizeof(std::size_t) == 8) keys_ = new std::vector<std::string>(colliding_keys::make(64));
#endif
    }
    static void TearDownTestSuite() {
        delete keys_;
        // Reset to null so the pointer does not dangle once the suite ends.
        keys_ = nullptr;
    }
    void SetUp() override {
        if (!keys_) GTEST_SKIP() << "the fixture is built for libstdc++'s 64-bit string hash";
    }
    // Dereferences without a check. That holds because SetUp has already skipped the test when
    // keys_ is null.
    static const std::vector<std::string>& keys() { return *keys_; }

private:
    static inline std::vector<std::string>* keys_ = nullptr;
};

}  // namespace

TEST_F(CollidingKeys, AreDistinctValidNamesOfOneHash) {
    ASSERT_EQ(keys().size(), 4096u);
    EXPECT_EQ(std::set<std::string>(keys().begin(), keys().end()).size(), keys().size());
    const std::size_t hash = std::hash<std::string>{}(keys().front());
    for (const auto& key : keys()) {
        ASSERT_EQ(std::hash<std::string>{}(key), hash) << key;
        // env_value must find the key in a one-line text, which shows that each key is accepted as
        // a dotenv name.
        ASSERT_TRUE(env_value(key + "=1\n", key).has_value()) << key;  // a valid dotenv name
    }
}

TEST_F(CollidingKeys, JsoncEditSeesEveryKey) {
    std::string text = "{\n";
    // The first member has no leading comma, and member i holds the value i, so keys()[2048] maps
    // to 2048 below.
    for (std::size_t i = 0; i < keys().size(); ++i) text += (i ? ",\n\"" : "\"") + keys()[i] + "\": " + std::to_string(i);
    text += "\n}";

    const auto inserted = set_jsonc(text, {"model"}, "m");
    ASSERT_TRUE(inserted.has_value()) << inserted.error();
    // Dropping the last two characters removes the final "\n}". The inserted member lands after
    // the last existing one.
    EXPECT_EQ(*inserted, text.substr(0, text.size() - 2) + ",\n\n\"model\":\"m\"\n}");

    const std::string& middle = keys()[2048];
    const auto replaced = set_jsonc(text, {middle}, "x");
    ASSERT_TRUE(replaced.has_value()) << replaced.error();
    std::string expected = text;
    const std::string old_member = "\"" + middle + "\": 2048";
    expected.replace(expected.find(old_member), old_member.size(), "\"" + middle + "\": \"x\"");
    EXPECT_EQ(*replaced, expected);

    // A repeat of the first key and a repeat of the last key are both refused, even though the
    // edit targets an unrelated key.
    for (const std::size_t twice : {std::size_t{0}, std::size_t{4095}}) {
        const std::string doubled = text.substr(0, text.size() - 2) + ",\n\"" + keys()[twice] + "\": 0\n}";
        const auto refused = set_jsonc(doubled, {"model"}, "m");
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error(), "Duplicate JSONC keys cannot be safely edited");
    }
}

TEST_F(CollidingKeys, HermesDotenvSeesEveryKey) {
    std::string text;
    for (std::size_t i = 0; i < keys().size(); ++i) text += keys()[i] + "=" + std::to_string(i) + "\n";

    const auto appended = env_write(text, "NORVEX_HERMES_X_API_KEY", "v");
    ASSERT_TRUE(appended.has_value()) << appended.error();
    EXPECT_EQ(*appended, text + "NORVEX_HERMES_X_API_KEY='v'\n");

    const std::string& moved = keys()[1000];
    const auto rewritten = env_write(text, moved, "v");
    ASSERT_TRUE(rewritten.has_value()) << rewritten.error();
    std::string expected = text;
    // "=1000\n" is six characters, so this erases exactly the old line of keys()[1000].
    expected.erase(expected.find(moved + "=1000\n"), moved.size() + 6);
    // A rewritten key loses its old place and is appended, single-quoted, at the end.
    EXPECT_EQ(*rewritten, expected + moved + "='v'\n");
    EXPECT_EQ(*env_value(text, keys()[4000]), "4000");

    for (const std::size_t twice : {std::size_t{0}, std::size_t{4095}}) {
        // The repeated line comes after all 4096 keys.
        const auto refused = env_write(text + keys()[twice] + "=again\n", "NORVEX_HERMES_X_API_KEY", "v");
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error(), "Invalid or duplicate Hermes dotenv key; original preserved");
    }
}
