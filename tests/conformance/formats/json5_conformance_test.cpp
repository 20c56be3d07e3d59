// The JSON5 conformance cases: .json and .json5 read, .js and .txt refused.
#include <gtest/gtest.h>

#include <map>

#include "conformance/formats/conformance_util.hpp"
#include "formats/unique.hpp"

namespace fs = std::filesystem;
using namespace norvex::formats;

namespace {

// Valid JSON5 that the duplicate-rejecting reader refuses on purpose, with the refusal it must give.
const std::map<std::string, std::string_view> kRefusedByDesign = {
    {"misc/readme-example.json5", kNonFiniteNumber},
    {"numbers/nan.json5", kNonFiniteNumber},
    {"numbers/negative-infinity.json5", kNonFiniteNumber},
    {"numbers/positive-infinity.json5", kNonFiniteNumber},
    {"objects/duplicate-keys.json", kDuplicateOrMergeKey},
};

}  // namespace

TEST(Json5Conformance, Suite) {
    const fs::path root = norvex::test::testdata("json5-tests");
    int checked = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        const std::string ext = entry.path().extension().string();
        if (ext != ".json" && ext != ".json5" && ext != ".js" && ext != ".txt") continue;
        const std::string name = fs::relative(entry.path(), root).generic_string();
        const std::string text = norvex::test::slurp(entry.path());
        const auto read = read_unique_json5(text);
        ++checked;
        if (ext == ".js" || ext == ".txt") {
            EXPECT_FALSE(read.has_value()) << name << " must be refused";
            continue;
        }
        if (const auto it = kRefusedByDesign.find(name); it != kRefusedByDesign.end()) {
            ASSERT_FALSE(read.has_value()) << name;
            EXPECT_EQ(read.error(), it->second) << name;
            continue;
        }
        ASSERT_TRUE(read.has_value()) << name << ": " << read.error();
        if (ext == ".json") {
            // Plain JSON: the strict reader agrees, and both agree with an independent parser.
            const auto strict = read_unique_json(text);
            ASSERT_TRUE(strict.has_value()) << name << ": " << strict.error();
            const auto reference = nlohmann::json::parse(text);
            EXPECT_EQ(*strict, reference) << name;
            EXPECT_EQ(*read, reference) << name;
        }
    }
    EXPECT_GT(checked, 80);
}
