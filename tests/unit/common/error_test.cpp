/*
 * Checks how AppError renders as display and debug text, how debug_quote escapes text, how a void
 * Result becomes a command result, and how the app data directory is derived from the environment.
 * Each test builds its inputs directly and compares exact strings or paths.
 */
#include <gtest/gtest.h>

#include "utils/command_result.hpp"
#include "platform/environment.hpp"
#include "utils/error.hpp"

using namespace norvex;

// Display text puts the kind label before the message, and debug text wraps the message in quotes
// with escapes. The database variant is the exception: its debug form shows the second argument
// instead of the message.
TEST(AppError, DisplayAndDebugForms) {
    struct Case {
        AppError error;
        const char* display;
        const char* debug;
    };
    const Case cases[] = {
        {AppError::other("x"), "x", "Other(\"x\")"},
        {AppError::config(""), "Config error: ", "Config(\"\")"},
        {AppError::invalid_input("Invalid provider URL"), "Invalid input: Invalid provider URL",
         "InvalidInput(\"Invalid provider URL\")"},
        {AppError::not_found("a \"b\"\n"), "Not found: a \"b\"\n", "NotFound(\"a \\\"b\\\"\\n\")"},
        {AppError::database("no rows returned by a query that expected to return at least one row", "RowNotFound"),
         "Database error: no rows returned by a query that expected to return at least one row",
         "Database(RowNotFound)"},
        {AppError::keychain("k"), "Keychain error: k", "Keychain(\"k\")"},
        {AppError::http("h"), "HTTP error: h", "Http(\"h\")"},
        {AppError::json("j"), "JSON error: j", "Json(\"j\")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.display(), c.display);
        EXPECT_EQ(c.error.debug(), c.debug);
    }
    // Invisible and combining characters are escaped; other text, Chinese included, stays as it is.
    const std::pair<const char*, const char*> quoted[] = {
        {"配置 e\xCC\x81", "\"配置 e\\u{301}\""},
        {"a\xC2\xA0" "b\xE3\x80\x80" "c", "\"a\\u{a0}b\\u{3000}c\""},
        {"\xE0\xA6\x81\xCD\xB8\xD8\x80", "\"\\u{981}\\u{378}\\u{600}\""},
        {"\x1b[0m\xC2\x85\xE2\x80\xA8", "\"\\u{1b}[0m\\u{85}\\u{2028}\""},
        {"bad \xFF", "\"bad \xEF\xBF\xBD\""},
    };
    // Escapes use the braced hex form. A byte that is not valid UTF-8 is not escaped like the
    // others; the expected text replaces it.
    for (const auto& [text, debug] : quoted) EXPECT_EQ(debug_quote(text), debug) << text;
    // The IO form adds the OS error number in parentheses after the system's message.
    EXPECT_EQ(AppError::io(std::make_error_code(std::errc::permission_denied)).display(),
              "IO error: Permission denied (os error 13)");
}

TEST(CommandResult, VoidSuccessIsNullAndErrorIsDisplayText) {
    // A successful void result maps to JSON null. A failure maps to the error's display text, not
    // its debug form.
    Result<void> ok{};
    EXPECT_EQ(to_command_result(ok).value(), Json(nullptr));
    Result<void> bad = fail(AppError::invalid_input("Unsupported provider protocol"));
    EXPECT_EQ(to_command_result(bad).error(), "Invalid input: Unsupported provider protocol");
}

// XDG_DATA_HOME is used only when it is absolute; otherwise HOME/.local/share is the base. With
// neither variable set there is no directory.
TEST(Environment, DataDirectoryFollowsXdgDataHome) {
    Environment env;
    env.vars = {{"HOME", "/home/u"}};
    EXPECT_EQ(app_data_dir(env), std::filesystem::path("/home/u/.local/share/norvex"));
    env.vars["XDG_DATA_HOME"] = "/data";
    EXPECT_EQ(app_data_dir(env), std::filesystem::path("/data/norvex"));
    env.vars["XDG_DATA_HOME"] = "relative";  // not absolute: ignored
    EXPECT_EQ(app_data_dir(env), std::filesystem::path("/home/u/.local/share/norvex"));
    env.vars.clear();
    EXPECT_EQ(app_data_dir(env), std::nullopt);
}
