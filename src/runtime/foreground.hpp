#pragma once
// A child run in the foreground of this process's terminal: in this process's group (a group of its own
// could not read the terminal, and a signal to the group must reach it too), ended when this process ends,
// and with the terminal's ^C and ^\ left to it.
#include <signal.h>

#include "platform/process.hpp"

namespace norvex::runtime {

inline void run_in_foreground(process::Command& command) {
    command.own_process_group = false;
    command.parent_death_signal = SIGKILL;
}

// While the child owns the terminal, ^C and ^\ are its keys: this process must not die under it.
class TerminalKeysIgnored {
public:
    TerminalKeysIgnored() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGINT, &ignore, &int_);
        ::sigaction(SIGQUIT, &ignore, &quit_);
    }
    ~TerminalKeysIgnored() {
        ::sigaction(SIGINT, &int_, nullptr);
        ::sigaction(SIGQUIT, &quit_, nullptr);
    }
    TerminalKeysIgnored(const TerminalKeysIgnored&) = delete;
    TerminalKeysIgnored& operator=(const TerminalKeysIgnored&) = delete;

private:
    struct sigaction int_ {}, quit_ {};
};

}  // namespace norvex::runtime
