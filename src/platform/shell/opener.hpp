#pragma once
// The desktop's default handler for web, mail and telephone addresses.
#include <string_view>

#include "main/app_state.hpp"

namespace norvex::shell {

// Only http, https, mailto and tel addresses are handed on; anything else could start a local program.
bool openable_address(std::string_view url);

class DesktopOpener final : public AppFacilities {
public:
    Result<void> open_url(std::string_view url) override;
};

}  // namespace norvex::shell
