#pragma once
// Managed state handed to interface commands besides their JSON arguments.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "utils/command_result.hpp"
#include "platform/environment.hpp"
#include "platform/host.hpp"
#include "self_update/self_update.hpp"
#include "utils/error.hpp"

namespace norvex {

class SharedDatabase;

using self_update::UpdateState;

// What commands may ask of the running application (`app`).
class AppFacilities {
public:
    virtual ~AppFacilities() = default;
    // Opens a web, mail or telephone address with the desktop's default handler.
    virtual Result<void> open_url(std::string_view url) = 0;
    // Ends the running instance and starts the program again with the same arguments.
    virtual void request_restart() {}
};

// Where asynchronous commands run. spawn() returns false when the runner no longer takes work; the
// task is then destroyed without running.
class TaskRunner {
public:
    virtual ~TaskRunner() = default;
    virtual bool spawn(std::function<void()> task) = 0;
};

struct AppState {
    // The process's environment snapshot, taken once at start-up.
    Environment env;
    // Every other outside fact (applications folders, system programs, origins, clock).
    std::shared_ptr<const HostFacts> host;
    std::shared_ptr<SharedDatabase> db;
    std::shared_ptr<UpdateState> update;
    std::shared_ptr<AppFacilities> app;
    std::shared_ptr<TaskRunner> runtime;
};

}  // namespace norvex
