/*
 * Checks that golden_update_requested accepts only the exact text "1", so unset, empty, padded,
 * longer or word values never rewrite goldens.
 */
#include "unit/adapters/golden_switch.hpp"

#include <gtest/gtest.h>

namespace norvex::adapters::test {
namespace {

TEST(GoldenSwitch, OnlyExactlyOneRewrites) {
    EXPECT_TRUE(golden_update_requested("1"));
    for (const char* value : {static_cast<const char*>(nullptr), "", "0", "10", "true", " 1"})
        EXPECT_FALSE(golden_update_requested(value)) << (value ? value : "(unset)");
}

}  // namespace
}  // namespace norvex::adapters::test
