/*
 * Checks that parse_version accepts and prints semantic versions and that compare_versions orders
 * them. Each case parses first, and ASSERT_TRUE ends the whole test on the first failed parse,
 * before that case's printed text is compared.
 */
#include "self_update/version.hpp"

#include <gtest/gtest.h>

namespace norvex::self_update {
namespace {

TEST(SelfUpdateVersion, ParsesAndPrintsWithoutLeadingVs) {
    const std::pair<const char*, const char*> cases[] = {
        {"1.2.3", "1.2.3"},       {"v1.2.3", "1.2.3"},           {"vv0.1.4", "0.1.4"},
        {"1.0.0-rc.1", "1.0.0-rc.1"}, {"1.0.0+build.5", "1.0.0+build.5"}, {"2.0.0-a-b.0+x", "2.0.0-a-b.0+x"},
    };
    for (const auto& [input, printed] : cases) {
        auto v = parse_version(input);
        ASSERT_TRUE(v) << input;
        EXPECT_EQ(v->text(), printed);
    }
    // Each rejected string breaks a single rule: an empty input or a bare prefix, the wrong number
    // of numeric parts, a leading zero in a numeric part or a numeric pre-release part, an empty
    // pre-release or build, an empty part, a leading space, or a non-digit.
    for (const char* bad : {"", "v", "1.2", "1.2.3.4", "01.2.3", "1.2.3-01", "1.2.3-", "1.2.3+", "1..3", " 1.2.3", "1.2.x"})
        EXPECT_FALSE(parse_version(bad)) << bad;
}

TEST(SelfUpdateVersion, OrdersByPrecedenceThenBuild) {
    const char* ascending[] = {"0.1.3", "0.1.4-alpha", "0.1.4-alpha.1", "0.1.4-alpha.beta", "0.1.4-beta.2",
                               "0.1.4-beta.11", "0.1.4-rc.1", "0.1.4", "0.1.4+1", "0.1.4+2", "0.2.0", "1.0.0"};
    // Only neighbours are compared, and a strict less at every step proves the whole list ascends.
    // For example, beta.2 sorts before beta.11 because the parts compare as numbers, and 0.1.4
    // sorts before 0.1.4+1.
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        auto a = parse_version(ascending[i]);
        auto b = parse_version(ascending[i + 1]);
        EXPECT_EQ(compare_versions(*a, *b), std::strong_ordering::less) << ascending[i] << " < " << ascending[i + 1];
    }
    // Leading v characters take no part in the comparison.
    EXPECT_EQ(compare_versions(*parse_version("v1.0.0"), *parse_version("1.0.0")), std::strong_ordering::equal);
}

}  // namespace
}  // namespace norvex::self_update
