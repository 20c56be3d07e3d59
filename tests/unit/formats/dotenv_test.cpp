/*
 * Tests the two dotenv editors: merge_env and dotenv_values on one side, and the Hermes functions
 * env_write, env_value and env_lines on the other. Table cases check the output text and the exact
 * refusal messages. Each successful edit is applied again to its own output and must come back
 * unchanged. Line ends are normalised to LF, and updated keys are dropped from their old lines and
 * appended single-quoted.
 */
#include <gtest/gtest.h>

#include "formats/dotenv.hpp"
#include "formats/hermes_dotenv.hpp"

using namespace norvex::formats;

TEST(Dotenv, MergeKeepsOtherLines) {
    struct Case {
        const char* text;
        std::vector<EnvUpdate> updates;
        const char* expected;
    };
    // Updated keys lose every old line, including an export form or a repeated line, and come back
    // at the end. Untouched lines, comments, blank lines and the odd spacing of export  X = y are
    // kept byte for byte.
    const Case cases[] = {
        {"", {{"A", "1"}, {"B", "2"}}, "A='1'\nB='2'\n"},
        {"# c\n\nA=1\nexport B=2\nC=3", {{"B", "9"}}, "# c\n\nA=1\nC=3\nB='9'\n"},
        {"A=1\r\n  # x\r\n", {}, "A=1\n  # x\n"},
        // A CR ending the text is a line end like a CR LF, so a second merge changes nothing.
        {"A=1\r", {}, "A=1\n"},
        {"A=1\r\r\n# c\r\r\r\nB=2\r\r", {}, "A=1\n# c\nB=2\n"},
        {"B=1\nB=2\nexport  X = y \n", {{"B", "say \"hi\" # ok"}}, "export  X = y \nB='say \"hi\" # ok'\n"},
        {"_A1=x\nGOOGLE_GENAI_USE_VERTEXAI=false\nGOOGLE_GENAI_USE_GCA=0\nK='\n", {},
         "_A1=x\nGOOGLE_GENAI_USE_VERTEXAI=false\nGOOGLE_GENAI_USE_GCA=0\nK='\n"},
        {"GOOGLE_GENAI_USE_VERTEXAI='false'\nGOOGLE_GENAI_USE_GCA=\"false\"\n", {}, nullptr},
    };
    for (const auto& c : cases) {
        const auto merged = merge_env(c.text, c.updates);
        ASSERT_TRUE(merged.has_value()) << c.text << ": " << merged.error();
        // A null expected only checks that merging succeeds and that a second merge keeps the
        // result.
        if (c.expected) EXPECT_EQ(*merged, c.expected) << c.text;
        EXPECT_EQ(merge_env(*merged, c.updates), *merged) << c.text;
    }
}

TEST(Dotenv, RefusalsOfBothFunctions) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"A", "Unsupported dotenv syntax; original preserved"},
        {"1A=x", "Unsupported dotenv key; original preserved"},
        {"A-B=x", "Unsupported dotenv key; original preserved"},
        {"export\tA=x", "Unsupported dotenv key; original preserved"},
        {"A=\"open", "Multiline dotenv is not safely editable"},
        {"KEY='a b' # note", "Multiline dotenv is not safely editable"},
        {"GOOGLE_GENAI_USE_VERTEXAI=true", "Gemini dotenv selects Vertex/Google authentication; resolve before switching"},
        {"GOOGLE_GENAI_USE_GCA=", "Gemini dotenv selects Vertex/Google authentication; resolve before switching"},
    };
    for (const auto& c : cases) {
        // Each text is refused by both functions with the same message, whatever update is asked
        // for.
        const auto merged = merge_env(c.text, {{"Z", "1"}});
        ASSERT_FALSE(merged.has_value()) << c.text;
        EXPECT_EQ(merged.error(), c.error) << c.text;
        const auto values = dotenv_values(c.text);
        ASSERT_FALSE(values.has_value()) << c.text;
        EXPECT_EQ(values.error(), c.error) << c.text;
    }
    // Each value is refused even against an empty text, so the check is on the value alone.
    for (const char* value : {"a'b", "$X", "a\\b", "a`b", "a\nb", "\x7f", "\xc2\x85"}) {
        const auto merged = merge_env("", {{"K", value}});
        ASSERT_FALSE(merged.has_value()) << value;
        EXPECT_EQ(merged.error(), "Credential/model contains unsafe dotenv characters");
    }
}

TEST(Dotenv, ValuesAreReadLiterally) {
    // Unquoted values keep inner spaces. A # after a space starts a comment, but a # inside a word
    // does not. export is dropped, and the last of the two E lines wins.
    const auto values = dotenv_values(
        "A='a b'\nB=a b # note\nC=a#b\nexport D=x\nE=1\nE=2\nF=\"q\"\nG=\nH='\"'\n");
    ASSERT_TRUE(values.has_value()) << values.error();
    const std::map<std::string, std::string> expected = {{"A", "a b"}, {"B", "a b"}, {"C", "a#b"}, {"D", "x"},
                                                         {"E", "1"},   {"F", "q"},   {"G", ""},    {"H", "\""}};
    EXPECT_EQ(*values, expected);
    // A dollar is refused even inside single quotes.
    for (const char* dynamic : {"K='$HOME'", "K=a\\b", "K=`x`"}) {
        const auto r = dotenv_values(dynamic);
        ASSERT_FALSE(r.has_value()) << dynamic;
        EXPECT_EQ(r.error(), "Dynamic dotenv values cannot be resolved safely");
    }
}

TEST(HermesDotenv, WriteAppendsTheManagedKey) {
    struct Case {
        const char* text;
        const char* expected;
    };
    // Line ends become LF and the last line gets one, but a lone CR inside a line is kept. An
    // existing K line, exported or quoted, is removed and K is appended.
    const Case cases[] = {
        {"", "K='v1'\n"},
        {"\n", "\nK='v1'\n"},
        {"A=1\r\nB=2", "A=1\nB=2\nK='v1'\n"},
        {"A=1\r\nB=2\r", "A=1\nB=2\nK='v1'\n"},
        // Every CR before a line end goes with it, so the next write changes nothing.
        {"A=1\r\r\n# c\r\r\r\n \r\r\nB=2\r\r", "A=1\n# c\n \nB=2\nK='v1'\n"},
        {"A=1\rB=2\n", "A=1\rB=2\nK='v1'\n"},
        {"export K=old\n# c\n   \n  # x", "# c\n   \n  # x\nK='v1'\n"},
        {"A = \"x y\"\nK='old'\n", "A = \"x y\"\nK='v1'\n"},
    };
    for (const auto& c : cases) {
        const auto written = env_write(c.text, "K", "v1");
        ASSERT_TRUE(written.has_value()) << c.text << ": " << written.error();
        EXPECT_EQ(*written, c.expected) << c.text;
        EXPECT_EQ(env_write(*written, "K", "v1"), *written) << c.text;
    }
}

TEST(HermesDotenv, Refusals) {
    struct Case {
        const char* text;
        const char* value;
        const char* error;
    };
    const Case cases[] = {
        {"word", "v", "Unsupported Hermes dotenv syntax"},
        {"A=1\nA=2", "v", "Invalid or duplicate Hermes dotenv key; original preserved"},
        {"1A=1", "v", "Invalid or duplicate Hermes dotenv key; original preserved"},
        {"A=\"x", "v", "Multiline Hermes dotenv is not safely editable"},
        {"A='", "v", "Multiline Hermes dotenv is not safely editable"},
        {"", "a$b", "Credential cannot be safely represented in Hermes dotenv"},
        {"word", "a b", "Credential cannot be safely represented in Hermes dotenv"},
        {"", "caf\xc3\xa9", "Credential cannot be safely represented in Hermes dotenv"},
        {"", "\"", "Credential cannot be safely represented in Hermes dotenv"},
    };
    for (const auto& c : cases) {
        const auto written = env_write(c.text, "K", c.value);
        ASSERT_FALSE(written.has_value()) << c.text;
        EXPECT_EQ(written.error(), c.error) << c.text;
    }
    // The explicit length keeps the NUL and the y after it in the input; a view built from a char
    // pointer would end at the NUL.
    const auto nul = env_lines(std::string_view("A=x\0y", 5));
    ASSERT_FALSE(nul.has_value());
    EXPECT_EQ(nul.error(), "Multiline Hermes dotenv is not safely editable");
}

TEST(HermesDotenv, ValueReadsWithoutQuotes) {
    const char* text = "A = \"x y\"\nB=plain # not a comment\nC=''\nexport D='q'\nE=\"\n";
    EXPECT_FALSE(env_value(text, "A").has_value());  // E's open quote refuses the whole text
    const char* good = "A = \"x y\"\nB=plain # not a comment\nC=''\nexport D='q'\nF=\n";
    EXPECT_EQ(*env_value(good, "A"), "x y");
    EXPECT_EQ(*env_value(good, "B"), "plain # not a comment");
    EXPECT_EQ(*env_value(good, "C"), "");
    EXPECT_EQ(*env_value(good, "D"), "q");
    EXPECT_EQ(*env_value(good, "F"), "");
    // env_value's result dereferences to an optional that is empty for an absent key. The lookup
    // is case sensitive, so a does not find A.
    EXPECT_EQ(*env_value(good, "G"), std::nullopt);
    EXPECT_EQ(*env_value(good, "a"), std::nullopt);
}
