/*
 * Checks json_number_text and json_text against the nlohmann library's dump. Numbers must take the
 * shortest digits that read back to the same bits, in the library's layout. Everything else must
 * match dump byte for byte, including indent, ASCII escaping and invalid UTF-8 handling. read_back
 * and significant_digits are helpers for the random-number test.
 */
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "formats/json_text.hpp"

using namespace norvex::formats;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// Fails the test unless from_chars reads the whole text, so trailing characters or an unreadable
// number show up.
double read_back(const std::string& text) {
    double d = 0;
    const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
    EXPECT_EQ(ec, std::errc()) << text;
    EXPECT_EQ(p, text.data() + text.size()) << text;
    return d;
}

// Counts mantissa digits without leading or trailing zeros. For 0.000649 the digits are 0000649,
// giving 3; 1.0 gives 10, so 1; an all-zero mantissa counts as 1.
std::size_t significant_digits(const std::string& text) {
    std::string digits;
    for (char c : text) {
        if (c == 'e') break;
        if (c >= '0' && c <= '9') digits += c;
    }
    const auto first = digits.find_first_not_of('0');
    if (first == std::string::npos) return 1;
    const auto last = digits.find_last_not_of('0');
    return last - first + 1;
}

}  // namespace

// Whole numbers keep a .0 and exponents take at least two digits. Decimal form runs from 1e-4 up
// to below 1e15, and non-finite values print null.
TEST(JsonText, NumbersAreShortestInTheDumpLayout) {
    const std::pair<double, const char*> cases[] = {
        {0.000649, "0.000649"},
        {0.003, "0.003"},
        {0.1, "0.1"},
        {0.3, "0.3"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1.0, "1.0"},
        {-2.5, "-2.5"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {1e-5, "1e-05"},
        {0.0001, "0.0001"},
        {1.5e-7, "1.5e-07"},
        {123456789012345.0, "123456789012345.0"},
        {1e15, "1e+15"},
        {1.25e16, "1.25e+16"},
        {1e100, "1e+100"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {std::numeric_limits<double>::infinity(), "null"},
        {std::nan(""), "null"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(json_number_text(value), text) << text;
}

TEST(JsonText, SixPlaceDecimalsPrintAsWritten) {
    // Every k/10^6 from 1e-4 up prints exactly its six-place decimal, trailing zeros dropped.
    for (int k = 100; k < 1'000'000; ++k) {
        char want[16];
        // For k=100 this gives 0.000100, which is trimmed to 0.0001.
        std::snprintf(want, sizeof want, "0.%06d", k);
        std::string expected(want);
        while (expected.back() == '0') expected.pop_back();
        const std::string got = json_number_text(k / 1e6);
        // FAIL stops at the first mismatch instead of reporting up to a million.
        if (got != expected) FAIL() << k << ": " << got;
    }
}

TEST(JsonText, RandomDoublesReadBackAndAreNeverLongerThanTheLibrarys) {
    // A fixed seed makes any failing value reproducible.
    std::mt19937_64 rng(20261213);
    for (int i = 0; i < 200'000; ++i) {
        // Random bits cover every exponent, subnormals and negatives; infinities and NaNs are
        // skipped.
        const double value = std::bit_cast<double>(rng());
        if (!std::isfinite(value)) continue;
        const std::string text = json_number_text(value);
        const std::string library = json(value).dump();
        // Comparing bits tells -0.0 from 0.0.
        ASSERT_EQ(std::bit_cast<std::uint64_t>(read_back(text)), std::bit_cast<std::uint64_t>(value)) << text;
        ASSERT_LE(significant_digits(text), significant_digits(library)) << text << " vs " << library;
        // Same notation as the library's writer.
        ASSERT_EQ(text.find('e') == std::string::npos, library.find('e') == std::string::npos) << text;
        // The shortest digits are the standard library's.
        char buf[40];
        // to_chars with a format and no precision gives the shortest text that reads back, which
        // serves as the reference digit count.
        const auto end = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific).ptr;
        ASSERT_EQ(significant_digits(text), significant_digits(std::string(buf, end))) << text;
    }
}

TEST(JsonText, LayoutMatchesTheLibraryForEverythingButFloats) {
    // The document mixes member order, the largest unsigned 64-bit value, escaped control bytes
    // and non-ASCII text. Indent -1 is the compact form.
    const ordered_json doc = ordered_json::parse(
        R"({"z":1,"a":[true,false,null,-7,18446744073709551615,"q\"\\\b\f\n\r\t\u0001\u007f é 😀"],"e":{},"f":[],)"
        R"("o":{"k":[{"x":"y"}]}})");
    for (int indent : {-1, 0, 2, 4}) {
        for (bool ascii : {false, true}) {
            JsonTextOptions options{indent, ascii, InvalidUtf8::Throw};
            EXPECT_EQ(json_text(doc, options), doc.dump(indent, ' ', ascii)) << indent << ascii;
            // Reparsed into json, whose object keys are sorted, so that ordering is checked too.
            const json sorted = json::parse(doc.dump());
            EXPECT_EQ(json_text(sorted, options), sorted.dump(indent, ' ', ascii)) << indent << ascii;
        }
    }
}

TEST(JsonText, InvalidUtf8IsRefusedOrReplacedLikeTheLibrary) {
    const std::string cases[] = {
        "a\xFFz", "\xC3", "\xE2\x82", "x\xE2\x82y", "\xED\xA0\x80", "\xF0\x9F\x98", "\xC0\xAF", "ok\xF5", "\x80\x80",
    };
    for (const auto& bad : cases) {
        const json value(bad);
        // With default options, invalid UTF-8 throws the library's type_error.
        EXPECT_THROW(json_text(value), json::type_error);
        for (bool ascii : {false, true}) {
            JsonTextOptions options{-1, ascii, InvalidUtf8::Replace};
            EXPECT_EQ(json_text(value, options), value.dump(-1, ' ', ascii, json::error_handler_t::replace));
        }
    }
}

TEST(JsonText, LongStringsEscapeOnlyWhatNeedsIt) {
    // Characters that need escapes sit at the start, middle and end of a long plain run, followed
    // by a two-byte UTF-8 character.
    std::string text(1000, 'a');
    text[3] = '"';
    text[500] = '\n';
    text[997] = '\\';
    text += "\xC3\xA9";
    EXPECT_EQ(json_text(json(text)), json(text).dump());
}
