// Process entry: the start-up sequence decides the mode; the desktop mode runs the window.
#include <cstring>

#include "main/startup.hpp"
#include "platform/environment.hpp"
#include "platform/shell/desktop_shell.hpp"

int main(int argc, char** argv) {
    norvex::shell::ShellOptions options;
    options.env = norvex::Environment::from_process();
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--automation") == 0) options.automation = true;
    }
    return norvex::run_startup(argc, argv, options.env,
                               [&](std::shared_ptr<norvex::SharedDatabase> db) {
                                   return norvex::shell::run_desktop(std::move(db), options);
                               });
}
