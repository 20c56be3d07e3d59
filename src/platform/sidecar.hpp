#pragma once
// opencode_desktop: the one OpenCode server the program may run for OpenCode Desktop (`SIDECAR`), and
// `stop`, which everything that changes the account or that configuration calls.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace norvex::opencode {

// The running server process, as the pairing started it.
class ServerProcess {
public:
    virtual ~ServerProcess() = default;
    virtual void close_stdin() = 0;
    // True once the process has exited within `limit`.
    virtual bool wait_for(std::chrono::milliseconds limit) = 0;
    virtual void kill_and_wait() = 0;
    // Whether the process has ended; unknown counts as ended, so it is never reused.
    virtual bool exited() { return true; }
    // The process id while the process is not reaped; none when unknown.
    virtual std::optional<std::uint32_t> process_id() { return std::nullopt; }
};

struct Sidecar {
    std::unique_ptr<ServerProcess> process;
    std::string base_url;
    std::string password;
    std::string owner;
};

struct SidecarSlot {
    std::mutex lock;  // SIDECAR
    std::optional<Sidecar> server;
};

// The process-wide slot.
SidecarSlot& sidecar_slot();

// Empties the slot and ends its server: stdin closed, up to `grace` to exit, then killed. Cannot fail.
void stop(SidecarSlot& slot = sidecar_slot(), std::chrono::milliseconds grace = std::chrono::seconds(3));

}  // namespace norvex::opencode
