#pragma once
// What every command adapter shares: one argument read, one managed-state check, each ending the handler with
// the shell's rejection text; and the templates for commands that only reach the database.
#include <algorithm>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "commands/app_state.hpp"
#include "commands/arguments.hpp"
#include "database/database.hpp"
#include "utils/command_result.hpp"

// Reads one argument or returns its rejection from the enclosing handler.
#define NORVEX_ARG(var, expr)                                     \
    auto var##_read = (expr);                                     \
    if (!var##_read) return std::unexpected(var##_read.error()); \
    auto& var = *var##_read

// Managed state a command needs; its absence is a start-up fault, reported rather than dereferenced.
#define NORVEX_NEED(member, what) \
    if (!state.member) return ::norvex::missing_state(args, what)

namespace norvex {

inline std::unexpected<std::string> missing_state(const Arguments& args, std::string_view what) {
    return std::unexpected("command " + std::string(args.command()) + " has no " + std::string(what));
}

// A key as a template argument, so a table row can name its argument in place.
template <std::size_t N>
struct Key {
    constexpr Key(const char (&text)[N]) { std::copy_n(text, N, chars); }
    constexpr std::string_view view() const { return {chars, N - 1}; }
    char chars[N];
};

using DbCommand = CommandResult (*)(SharedDatabase&);
using DbTextCommand = CommandResult (*)(SharedDatabase&, const std::string&);

// A database command without arguments.
template <DbCommand F>
CommandResult db_command(AppState& state, const Arguments& args) {
    NORVEX_NEED(db, "database");
    return F(*state.db);
}

// A database command with one text argument.
template <Key K, DbTextCommand F>
CommandResult db_command_by(AppState& state, const Arguments& args) {
    NORVEX_ARG(value, args.text(K.view()));
    NORVEX_NEED(db, "database");
    return F(*state.db, value);
}

}  // namespace norvex
