/*
 * Owns the process-wide sidecar slot and shuts its server down while holding the slot's lock.
 */
#include "platform/sidecar.hpp"

namespace norvex::opencode {

SidecarSlot& sidecar_slot() {
    static SidecarSlot slot;
    return slot;
}

void stop(SidecarSlot& slot, std::chrono::milliseconds grace) {
    std::lock_guard guard(slot.lock);
    std::optional<Sidecar> server = std::move(slot.server);
    // A moved-from optional stays engaged, so this reset is what empties the slot.
    slot.server.reset();
    if (!server || !server->process) return;
    server->process->close_stdin();
    if (!server->process->wait_for(grace)) server->process->kill_and_wait();
}

}  // namespace norvex::opencode
