#pragma once
// The desktop window: GTK + WebKitGTK, the app's own scheme, the command bridge and the opener.
#include <memory>

#include "platform/environment.hpp"

namespace norvex {
class SharedDatabase;
}

namespace norvex::shell {

struct ShellOptions {
    // What commands are given of the outside world.
    Environment env;
    // Started by a WebDriver session: allow automation and hand it the window's web view.
    bool automation = false;
};

// Opens the window `main` and runs the event loop until the application quits; returns the exit status.
int run_desktop(std::shared_ptr<SharedDatabase> db, const ShellOptions& options);

}  // namespace norvex::shell
