#pragma once
// The desktop's default handler for web, mail and telephone addresses.
#include <string_view>

#include "utils/error.hpp"

namespace norvex::shell {

// Only http, https, mailto and tel addresses are handed on; anything else could start a local program.
bool openable_address(std::string_view url);

// Opens `url` with the desktop's default handler (GIO).
Result<void> open_address(std::string_view url);

}  // namespace norvex::shell
