#pragma once
// The one way the program starts another program: an explicit environment (nothing inherited), the null
// device or pipes for the standard streams, its own process group, a deadline, bounded capture per stream,
// and on every path the child and its whole process group killed and reaped.
//
// What the clean-up covers, and what it does not:
// - A probe, an install or any other owned run (`run`, `Child`): when the run ends, by itself or not, the child
//   and every process still in its process group get SIGKILL, and the child is reaped. A descendant that left
//   the group (setsid, setpgid, a daemon's double fork) escapes that kill and is not followed; nor is one
//   that another process adopted. `parent_death_signal` covers the child alone, not its descendants.
// - A program whose job is to hand something to the desktop (`run_detached`: an opener such as xdg-open):
//   it starts in its own session, and what it starts (a browser) is never touched. The child itself is
//   killed only when the deadline passes while it still runs; after it ends by itself nothing is sent to
//   anyone, and it is reaped.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/environment.hpp"

namespace norvex::process {

// The child's whole environment, in order.
using EnvList = std::vector<std::pair<std::string, std::string>>;

// The variables of `names` that `env` has set (empty values included), in the order of `names`.
EnvList allow_listed(const Environment& env, std::span<const std::string_view> names);

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset(int fd = -1);
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_ = -1;
};

// What happens to one output stream of the child.
struct OutputSpec {
    enum class Mode { Null, Pipe, Inherit };
    // Past the limit: Fail ends the run at once (child killed); Truncate keeps the first `limit` bytes and
    // drains the rest.
    enum class Overflow { Fail, Truncate };
    Mode mode = Mode::Null;
    std::size_t limit = 0;
    Overflow overflow = Overflow::Fail;

    static OutputSpec null() { return {}; }
    static OutputSpec pipe(std::size_t limit, Overflow overflow = Overflow::Fail) {
        return {Mode::Pipe, limit, overflow};
    }
    // The caller's own stream (`Child` only).
    static OutputSpec inherit() { return {Mode::Inherit, 0, Overflow::Fail}; }
};

struct Command {
    std::filesystem::path program;  // run as given, never looked up
    std::vector<std::string> args;  // after argv[0], which is `program`
    EnvList env;                    // the child's whole environment
    std::optional<std::filesystem::path> cwd;  // none: the caller's working directory
    // False: the child stays in the caller's process group, as a terminal's foreground program must.
    bool own_process_group = true;
    // Linux: the signal the child gets when this program ends (PR_SET_PDEATHSIG), so a crash cannot leave
    // it running; 0: none. It does not come when the thread that started the child ends.
    int parent_death_signal = 0;
    // Its own session, and only the child itself is ever killed (see `run_detached`); overrides the two
    // settings above.
    bool detached = false;

    // Standard input: the null device, these bytes (then end of stream), or a pipe kept by the caller
    // (`Child` only).
    std::optional<std::string> input;
    bool pipe_stdin = false;
    bool inherit_stdin = false;  // the caller's own standard input (`Child` only)
    OutputSpec out = OutputSpec::null();
    OutputSpec err = OutputSpec::null();
};

// How a child ended.
struct ExitStatus {
    enum class Kind { Exited, Signaled };
    Kind kind = Kind::Exited;
    int code = 0;  // exit code, or the signal number

    bool success() const { return kind == Kind::Exited && code == 0; }
};

// A started child in its own process group, with the parent's ends of its pipes. Dropping it (or kill())
// kills the group (a detached child: the child alone, while it runs) and reaps the child.
class Child {
public:
    // Starts `command`; the error is the errno of the failure (a missing program, a pipe that could not be
    // made). `input` is not written here: use the stdin pipe.
    static std::expected<Child, int> spawn(const Command& command);

    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { kill(); }

    pid_t pid() const { return pid_; }
    // The parent's pipe ends (invalid when that stream is not piped); taking one hands it over.
    UniqueFd& stdin_pipe() { return in_; }
    UniqueFd& stdout_pipe() { return out_; }
    UniqueFd& stderr_pipe() { return err_; }

    // True once the child has ended (it is then a zombie until reaped). Does not reap.
    bool exited();
    // Blocks until the child has ended, then kills what is left of its group (not a detached child's) and
    // reaps it.
    ExitStatus wait();
    // Kills the child and its group and reaps it; the status once reaped (by this call or an earlier one).
    std::optional<ExitStatus> kill();
    // A descriptor that polls readable once the child has ended; -1 where the platform has none.
    int exit_fd() const { return exit_fd_.get(); }

private:
    Child() = default;
    void reap();

    pid_t pid_ = -1;
    bool reaped_ = false;
    bool detached_ = false;
    std::optional<ExitStatus> status_;
    UniqueFd in_, out_, err_, exit_fd_;
};

// How a bounded run ended.
enum class Outcome {
    Exited,       // the child ended by itself and every piped stream reached its end; see `status`
    TimedOut,     // the deadline passed first
    OutputLimit,  // a stream with Overflow::Fail went past its limit
    StartFailed,  // the child could not be started; see `error`
    IoFailed,     // reading, writing or waiting failed; see `error`
};

struct RunResult {
    Outcome outcome = Outcome::StartFailed;
    ExitStatus status;  // meaningful for Outcome::Exited
    std::string out;
    std::string err;
    bool out_truncated = false;
    bool err_truncated = false;
    int error = 0;

    // Ended by itself with exit status 0, every stream read to its end within its limit.
    bool success() const { return outcome == Outcome::Exited && status.success(); }
};

// Runs `command` to its end: writes `input`, reads the piped streams to their end and waits for the child,
// all together, within `deadline` counted from the start. Whatever happens, the child's group is killed
// and the child reaped before this returns (see the top of this file for what escapes).
RunResult run(const Command& command, std::chrono::milliseconds deadline);

// `run` for a program that hands something to the desktop: the child starts in its own session; at the
// deadline the child alone is killed; after it ended by itself nothing is killed, so a browser it started
// keeps running. Give it null streams: a pipe inherited by what it starts would hold the run to its deadline.
RunResult run_detached(Command command, std::chrono::milliseconds deadline);

}  // namespace norvex::process
