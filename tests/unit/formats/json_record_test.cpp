// The record reader: repeated member names refused at any depth, `<<` an ordinary name.
#include <gtest/gtest.h>

#include "formats/json_record.hpp"

namespace norvex::formats {
namespace {

// << is an ordinary member name at any depth, even inside arrays. Only a name repeated within one
// object is refused, however deep, and 1e400 is refused as non-finite.
TEST(RecordJsonTest, RepeatsRefusedMergeKeyOrdinary) {
    struct Case {
        const char* text;
        const char* error;  // none: read
    } cases[] = {
        {R"({"<<":1,"a":{"<<":{"b":2}}})", nullptr},
        {R"([{"<<":[{"<<":null}]}])", nullptr},
        {R"({"a":1,"a":1})", "Duplicate or merge configuration key"},
        {R"({"a":[{"b":1,"c":{"d":1,"d":2}}]})", "Duplicate or merge configuration key"},
        {R"({"<<":1,"<<":1})", "Duplicate or merge configuration key"},
        {R"({"a":1e400})", "Non-finite configuration number"},
    };
    for (const auto& c : cases) {
        auto value = read_record_json(c.text);
        if (c.error) {
            ASSERT_FALSE(value) << c.text;
            // The message is matched as a substring, so the reader may add more text to it.
            EXPECT_NE(value.error().find(c.error), std::string::npos) << c.text << ": " << value.error();
        } else {
            EXPECT_TRUE(value) << c.text << ": " << value.error();
        }
    }
    // A << member reads back as a plain nested object.
    EXPECT_EQ(read_record_json(R"({"<<":{"x":1}})")->at("<<").at("x"), 1);
}

}  // namespace
}  // namespace norvex::formats
