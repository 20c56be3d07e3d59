#pragma once
// Reading the text a page call arrives as: {"token": …, "cmd": …, "args": {…}}, written by JSON.stringify.
#include <optional>
#include <string>
#include <string_view>

#include "utils/command_result.hpp"

namespace norvex::shell {

struct PageCall {
    std::string token;
    std::string cmd;
    Json args;  // an object, or whatever the page sent under "args"
};

// None when the text is not a call at all. A lone UTF-16 surrogate, which the page's JSON.stringify writes as
// an escape that strict JSON refuses, does not lose the call: in the name (and token) it reads as U+FFFD, and an
// argument that holds one anywhere becomes an unreadable value, which every argument reader refuses by name.
// So does an argument that nests deeper than any of our readers go. Reading takes time linear in the text
// (n log n for an object with many members), and no stack in proportion to its nesting.
std::optional<PageCall> read_page_call(std::string_view text);

}  // namespace norvex::shell
