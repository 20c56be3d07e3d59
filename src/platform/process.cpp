/*
 * Starts child processes with chosen standard streams and runs them to completion under a
 * deadline. Child::spawn makes the pipes, then uses posix_spawn, or fork_exec when a parent-death
 * signal or a detached session that posix_spawn cannot give is needed; parent-death children are
 * forked on one long-lived spawner thread reached through on_spawner. A Child owns the pid, the
 * parent's ends of the pipes and an optional exit descriptor, and kill() signals, reaps and closes
 * them, also on move-assignment. run() spawns, then polls, feeding input through write_quietly and
 * collecting output through drain, until the outputs end and the child has exited, the deadline
 * passes, a limit is hit or I/O fails; after a successful spawn the child is then killed and
 * reaped.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace norvex::process {

// Names missing from env are skipped; output follows the order of names, so a name listed twice
// appears twice.
EnvList allow_listed(const Environment& env, std::span<const std::string_view> names) {
    EnvList out;
    for (auto name : names) {
        if (auto value = env.get(name)) out.emplace_back(std::string(name), std::move(*value));
    }
    return out;
}

// The self-check keeps a self-move from closing the descriptor it is about to keep.
UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
}

// Any held descriptor (>= 0) is closed before fd is taken over; the result of close is not
// checked.
void UniqueFd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

namespace {

struct Pipe {
    UniqueFd read, write;
};

// Both ends are close-on-exec so they leak into no child; a child gets its end through dup2, whose
// copy does not carry that flag. Failure returns errno.
std::expected<Pipe, int> make_pipe() {
    int fds[2];
#if defined(__linux__)
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
#else
    if (::pipe(fds) != 0) return std::unexpected(errno);
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
#endif
    return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Closes the spawn settings on every path.
struct SpawnSettings {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    SpawnSettings() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnSettings() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
};

// A descriptor that becomes readable when the process ends (Linux 5.3+); -1 elsewhere.
int open_exit_fd(pid_t pid) {
#if defined(__linux__) && defined(SYS_pidfd_open)
    // Where the kernel lacks the call, syscall returns -1, which run treats like the non-Linux
    // case and falls back to 10 ms polling.
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

// Anything not ended by a signal counts as an exit: exit(3) gives {Exited, 3}, a SIGKILL gives
// {Signaled, SIGKILL}.
ExitStatus decode(int raw) {
    if (WIFSIGNALED(raw)) return {ExitStatus::Kind::Signaled, WTERMSIG(raw)};
    return {ExitStatus::Kind::Exited, WEXITSTATUS(raw)};
}

// Non-blocking ends make drain and the stdin write return EAGAIN instead of stalling run's poll
// loop; an empty descriptor is skipped.
void set_nonblocking(const UniqueFd& fd) {
    if (!fd) return;
    int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK);
}

// A write that cannot raise SIGPIPE in this process: the signal is blocked for the call and a SIGPIPE it
// caused is taken back.
ssize_t write_quietly(int fd, const char* data, size_t size) {
    sigset_t pipe_only, previous, pending;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    sigemptyset(&pending);
    // Whether SIGPIPE was already pending is recorded first, so only a signal raised by this write
    // is taken back.
    sigpending(&pending);
    const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
    ssize_t written = ::write(fd, data, size);
    const int saved = errno;
    // EPIPE with no earlier pending SIGPIPE means this write queued one; it is consumed here, with
    // a zero timeout on Linux, because restoring the mask would otherwise deliver it.
    if (written < 0 && saved == EPIPE && !was_pending) {
#if defined(__linux__)
        timespec zero{};
        while (sigtimedwait(&pipe_only, nullptr, &zero) < 0 && errno == EINTR) {
        }
#else
        int taken;
        sigwait(&pipe_only, &taken);
#endif
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    // errno is restored because the signal calls may overwrite it, and callers test it for EPIPE
    // and EAGAIN.
    errno = saved;
    return written;
}

// posix_spawn cannot set a parent-death signal, so such children are started by fork and exec. Between
// the two only async-signal-safe calls run. Stream descriptors: >= 0 dup'd in, -1 the null device, -2 kept.
int fork_exec(pid_t& pid, const char* program, char* const* argv, char* const* envp, std::array<int, 3> streams,
              const char* cwd, bool own_group, bool new_session, int death_signal) {
    // The report pipe is close-on-exec: a successful execve closes the child's write end, so the
    // parent reads end of file; any failure before that writes its errno instead.
    auto report = make_pipe();
    if (!report) return report.error();
    // Taken before fork so the child can tell whether its parent has already gone.
    const pid_t parent = ::getpid();
    pid = ::fork();
    if (pid < 0) return errno;
    if (pid == 0) {
        // Sends the error number to the parent and exits 127 without running any atexit handlers
        // or destructors.
        auto fail = [&](int err) {
            while (::write(report->write.get(), &err, sizeof err) < 0 && errno == EINTR) {
            }
            ::_exit(127);
        };
        // Handlers and ignored dispositions inherited through fork are reset; ignored signals
        // would otherwise stay ignored after execve.
        for (int sig = 1; sig < NSIG; ++sig) {
            if (sig == SIGKILL || sig == SIGSTOP) continue;
            struct sigaction dfl {};
            dfl.sa_handler = SIG_DFL;
            ::sigaction(sig, &dfl, nullptr);
        }
#if defined(__linux__)
        if (::prctl(PR_SET_PDEATHSIG, death_signal) != 0) fail(errno);
        // The parent may have gone before the signal was armed.
        if (::getppid() != parent) ::_exit(127);
#else
        (void)death_signal;
        (void)parent;
#endif
        // setsid also makes the child its own group leader, so setpgid is needed only without a
        // new session.
        if (new_session) {
            if (::setsid() < 0) fail(errno);
        } else if (own_group && ::setpgid(0, 0) != 0) {
            fail(errno);
        }
        // Indexed by target stream: stdin opens for reading, stdout and stderr for writing.
        const int modes[3] = {O_RDONLY, O_WRONLY, O_WRONLY};
        for (int target = 0; target < 3; ++target) {
            int fd = streams[target];
            if (fd == -2) continue;
            if (fd == -1) {
                fd = ::open("/dev/null", modes[target]);
                if (fd < 0) fail(errno);
            }
            // dup2 is skipped when the descriptor is already in place; the dup2 copy does not
            // inherit close-on-exec.
            if (fd != target && ::dup2(fd, target) < 0) fail(errno);
        }
        if (cwd && ::chdir(cwd) != 0) fail(errno);
        // Descriptors opened elsewhere without close-on-exec must not leak into the child.
#if defined(__linux__) && defined(SYS_close_range)
        if (::syscall(SYS_close_range, STDERR_FILENO + 1, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */) != 0)
#endif
        {
            // Fallback when close_range is unavailable or fails. Descriptors are marked
            // close-on-exec rather than closed, so the report pipe's write end survives until
            // execve; at most 65536 are touched.
            for (int fd = STDERR_FILENO + 1, top = static_cast<int>(::sysconf(_SC_OPEN_MAX)); fd < top && fd < 65536; ++fd)
                ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
        // The child inherits the forking thread's mask, which on the spawner thread blocks
        // everything, so it is cleared just before execve.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(program, argv, envp);
        // execve returns only on failure.
        fail(errno);
    }
    // Closing the parent's write end lets the read below end once the child's copy closes at
    // execve or exit.
    report->write.reset();
    int err = 0;
    ssize_t n;
    while ((n = ::read(report->read.get(), &err, sizeof err)) < 0 && errno == EINTR) {
    }
    // A full int means the child failed before execve and has exited with 127, so it is reaped
    // here, pid becomes -1 and the error is returned; end of file means execve succeeded.
    if (n == static_cast<ssize_t>(sizeof err)) {
        int raw;
        while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
        }
        pid = -1;
        return err;
    }
    return 0;
}

// A parent-death signal follows the thread that forked, not the process: a child forked on a pool worker
// would be killed as soon as that worker idles out. Such children are forked on one thread of their own,
// started on first use and never ended, so the signal comes only when the program ends.
struct SpawnJob {
    // Points at the caller's function, which stays alive because on_spawner waits until done;
    // result and done are written under the spawner lock.
    const std::function<int()>* work;
    int result = 0;
    bool done = false;
};

// One condition variable carries both new jobs and completions, so every change uses notify_all.
struct Spawner {
    std::mutex lock;
    std::condition_variable changed;
    std::deque<SpawnJob*> queue;
    // Holds the pthread_create error; waiters check it so they do not wait forever on a thread
    // that never ran.
    int start_error = 0;  // the thread could not be started

    static void* main(void* self) {
        auto& s = *static_cast<Spawner*>(self);
        std::unique_lock guard(s.lock);
        for (;;) {
            s.changed.wait(guard, [&] { return !s.queue.empty(); });
            SpawnJob* job = s.queue.front();
            s.queue.pop_front();
            // Unlocked while the job runs, so other callers can queue meanwhile.
            guard.unlock();
            const int result = (*job->work)();
            guard.lock();
            job->result = result;
            job->done = true;
            s.changed.notify_all();
        }
    }
};

// Never freed: the thread waits on it until the program ends. A process made by fork() has no copy of the
// thread, so it forgets the spawner and starts its own.
std::atomic<Spawner*> current_spawner{nullptr};

std::expected<Spawner*, int> spawner() {
    static std::once_flag forget_in_forks;
    // Registered once per process; in a forked child the pointer is cleared because the spawner
    // thread is not copied.
    std::call_once(forget_in_forks, [] { ::pthread_atfork(nullptr, nullptr, +[] { current_spawner.store(nullptr); }); });
    Spawner* seen = current_spawner.load(std::memory_order_acquire);
    while (!seen) {
        auto* fresh = new Spawner;
        // Racing first callers are settled here: on a lost exchange seen now holds the winner's
        // spawner, so the loser deletes its own and the loop ends returning the winner.
        if (!current_spawner.compare_exchange_strong(seen, fresh, std::memory_order_acq_rel)) {
            delete fresh;
            continue;
        }
        // Every signal blocked from its first instruction: the program's signals are for its other threads.
        sigset_t all, previous;
        sigfillset(&all);
        // The new thread inherits the creator's mask, so everything is blocked only around
        // pthread_create and then restored.
        pthread_sigmask(SIG_SETMASK, &all, &previous);
        pthread_attr_t attr;
        int rc = pthread_attr_init(&attr);
        pthread_t thread;
        if (rc == 0) {
            pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
            rc = pthread_create(&thread, &attr, &Spawner::main, fresh);
            pthread_attr_destroy(&attr);
        }
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        if (rc != 0) {
            // Callers that already queued on it are told; it stays allocated for them, and a later spawn
            // tries again.
            {
                std::lock_guard guard(fresh->lock);
                fresh->start_error = rc;
            }
            fresh->changed.notify_all();
            Spawner* expected = fresh;
            // Clears the pointer only if it still names this spawner, so the next spawn creates a
            // fresh one.
            current_spawner.compare_exchange_strong(expected, nullptr);
            return std::unexpected(rc);
        }
        return fresh;
    }
    return seen;
}

// Runs `work` on the spawner thread and returns its result, or the error of starting that thread.
int on_spawner(const std::function<int()>& work) {
    auto s = spawner();
    if (!s) return s.error();
    // The job lives on this stack; the wait below keeps it alive until the spawner marks it done.
    SpawnJob job{&work};
    std::unique_lock guard((*s)->lock);
    if ((*s)->start_error != 0) return (*s)->start_error;
    (*s)->queue.push_back(&job);
    (*s)->changed.notify_all();
    (*s)->changed.wait(guard, [&] { return job.done || (*s)->start_error != 0; });
    // Returns the work's own result, or the pthread_create error if the thread never started.
    return job.done ? job.result : (*s)->start_error;
}

}  // namespace

std::expected<Child, int> Child::spawn(const Command& command) {
    // Input text implies a stdin pipe even without pipe_stdin.
    const bool stdin_piped = command.pipe_stdin || command.input.has_value();
    const bool out_piped = command.out.mode == OutputSpec::Mode::Pipe;
    const bool err_piped = command.err.mode == OutputSpec::Mode::Pipe;

    Pipe in, out, err;
    if (stdin_piped) {
        auto p = make_pipe();
        if (!p) return std::unexpected(p.error());
        in = std::move(*p);
    }
    if (out_piped) {
        auto p = make_pipe();
        if (!p) return std::unexpected(p.error());
        out = std::move(*p);
    }
    if (err_piped) {
        auto p = make_pipe();
        if (!p) return std::unexpected(p.error());
        err = std::move(*p);
    }

    SpawnSettings s;
    int rc = 0;
    // Keeps the first nonzero error; later setup calls still run, but only the first failure is
    // reported.
    auto check = [&rc](int r) {
        if (rc == 0 && r != 0) rc = r;
    };
    if (stdin_piped) {
        check(posix_spawn_file_actions_adddup2(&s.actions, in.read.get(), STDIN_FILENO));
    } else if (!command.inherit_stdin) {
        check(posix_spawn_file_actions_addopen(&s.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0));
    }
    if (out_piped) {
        check(posix_spawn_file_actions_adddup2(&s.actions, out.write.get(), STDOUT_FILENO));
    } else if (command.out.mode == OutputSpec::Mode::Null) {
        check(posix_spawn_file_actions_addopen(&s.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0));
    }
    if (err_piped) {
        check(posix_spawn_file_actions_adddup2(&s.actions, err.write.get(), STDERR_FILENO));
    } else if (command.err.mode == OutputSpec::Mode::Null) {
        check(posix_spawn_file_actions_addopen(&s.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0));
    }
    if (command.cwd) check(posix_spawn_file_actions_addchdir_np(&s.actions, command.cwd->c_str()));

    // SETPGROUP with the group id 0 set below makes the child its own group leader, which kill()
    // relies on to signal the whole group.
    short flags = (command.own_process_group ? POSIX_SPAWN_SETPGROUP : 0) | POSIX_SPAWN_SETSIGMASK |
                  POSIX_SPAWN_SETSIGDEF;
#if defined(POSIX_SPAWN_SETSID)
    // A detached child gets a new session instead of a new group.
    if (command.detached) flags = static_cast<short>((flags & ~POSIX_SPAWN_SETPGROUP) | POSIX_SPAWN_SETSID);
    const bool spawn_can_detach = true;
#else
    const bool spawn_can_detach = false;
#endif
#if defined(__linux__)
    // Descriptors opened elsewhere without close-on-exec must not leak into the child.
    check(posix_spawn_file_actions_addclosefrom_np(&s.actions, STDERR_FILENO + 1));
#elif defined(__APPLE__)
    flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#endif
    check(posix_spawnattr_setflags(&s.attr, flags));
    check(posix_spawnattr_setpgroup(&s.attr, 0));
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // SIGKILL and SIGSTOP cannot have their dispositions changed, so they are left out of the
    // reset set.
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    check(posix_spawnattr_setsigmask(&s.attr, &none));
    // Ignored signals (SIGPIPE in particular) would otherwise stay ignored in the child.
    check(posix_spawnattr_setsigdefault(&s.attr, &all));
    // Returns before any process exists if any setup call failed.
    if (rc != 0) return std::unexpected(rc);

    const std::string program = command.program.string();
    std::vector<std::string> env_texts;
    env_texts.reserve(command.env.size());
    // The child's environment is exactly command.env; an empty env gives an empty environment.
    // envp points into these strings, which outlive the spawn.
    for (const auto& [name, value] : command.env) env_texts.push_back(name + "=" + value);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : command.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env_texts) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    // Detached children never get a death signal.
    const int death_signal = command.detached ? 0 : command.parent_death_signal;
    if (death_signal != 0 || (command.detached && !spawn_can_detach)) {
        // Maps each stream to fork_exec's codes: the child's pipe end, -2 to inherit, -1 for
        // /dev/null.
        const int child_in = stdin_piped ? in.read.get() : command.inherit_stdin ? -2 : -1;
        const int child_out = out_piped ? out.write.get() : command.out.mode == OutputSpec::Mode::Inherit ? -2 : -1;
        const int child_err = err_piped ? err.write.get() : command.err.mode == OutputSpec::Mode::Inherit ? -2 : -1;
        auto fork_it = [&] {
            return fork_exec(pid, program.c_str(), argv.data(), envp.data(), {child_in, child_out, child_err},
                             command.cwd ? command.cwd->c_str() : nullptr, command.own_process_group,
                             command.detached, death_signal);
        };
        // Only death-signal children go to the spawner thread; a detached fork runs on the calling
        // thread.
        rc = death_signal != 0 ? on_spawner(fork_it) : fork_it();
    } else {
        // posix_spawn returns its error number rather than setting errno.
        rc = posix_spawn(&pid, program.c_str(), &s.actions, &s.attr, argv.data(), envp.data());
    }
    if (rc != 0) return std::unexpected(rc);

    // The parent keeps stdin's write end and the outputs' read ends; the child's ends close with
    // the local Pipes at return, which lets run see end of file once the child closes its copies.
    Child child;
    child.pid_ = pid;
    child.detached_ = command.detached;
    child.in_ = std::move(in.write);
    child.out_ = std::move(out.read);
    child.err_ = std::move(err.read);
    child.exit_fd_.reset(open_exit_fd(pid));
    return child;
}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      reaped_(std::exchange(other.reaped_, false)),
      detached_(std::exchange(other.detached_, false)),
      status_(std::exchange(other.status_, std::nullopt)),
      in_(std::move(other.in_)),
      out_(std::move(other.out_)),
      err_(std::move(other.err_)),
      exit_fd_(std::move(other.exit_fd_)) {}

Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        // The current child is killed and reaped first, so assignment leaves no unreaped process
        // behind.
        kill();
        pid_ = std::exchange(other.pid_, -1);
        reaped_ = std::exchange(other.reaped_, false);
        detached_ = std::exchange(other.detached_, false);
        status_ = std::exchange(other.status_, std::nullopt);
        in_ = std::move(other.in_);
        out_ = std::move(other.out_);
        err_ = std::move(other.err_);
        exit_fd_ = std::move(other.exit_fd_);
    }
    return *this;
}

bool Child::exited() {
    if (pid_ < 0 || reaped_) return true;
    siginfo_t info{};
    // WNOWAIT looks without reaping, so the pid stays reserved for kill(); si_pid 0 means still
    // running, and ECHILD counts as ended.
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno == ECHILD;
    return info.si_pid != 0;
}

ExitStatus Child::wait() {
    if (pid_ >= 0 && !reaped_) {
        siginfo_t info{};
        // Blocks until exit without reaping; kill() then reaps, and SIGKILL to an ended, unreaped
        // child has no effect.
        while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
        }
    }
    // A status that could not be collected is reported as a SIGKILL.
    return kill().value_or(ExitStatus{ExitStatus::Kind::Signaled, SIGKILL});
}

std::optional<ExitStatus> Child::kill() {
    // A moved-from Child or one already killed just returns the stored status.
    if (pid_ < 0) return status_;
    if (!reaped_) {
        // The child is not reaped yet, so its pid (and with it the group id) cannot have been reused. A
        // detached child's session is the desktop's; a child that has ended ignores the signal.
        if (!detached_) ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
        reap();
    }
    in_.reset();
    out_.reset();
    err_.reset();
    exit_fd_.reset();
    return status_;
}

// status_ is set only when waitpid returns this pid; on ECHILD, reaped_ becomes true without a
// status, which run reports as IoFailed with ECHILD.
void Child::reap() {
    int raw = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &raw, 0);
    } while (r < 0 && errno == EINTR);
    reaped_ = true;
    if (r == pid_) status_ = decode(raw);
}

namespace {

// Points into run's child and result, valid for the length of its loop.
struct Reader {
    UniqueFd* fd;
    const OutputSpec* spec;
    std::string* buffer;
    bool* truncated;
};

enum class ReadState { Open, Ended, OverLimit, Failed };

// Reads what is available now. Never reads more than limit + 1 bytes in Fail mode.
ReadState drain(Reader& r, int& error) {
    // Keeps reading until the pipe would block, ends, goes over the limit or fails.
    char chunk[65536];
    for (;;) {
        std::size_t want = sizeof chunk;
        if (r.spec->overflow == OutputSpec::Overflow::Fail) {
            // Caps the read so the buffer never exceeds limit + 1: limit 100 with 98 buffered
            // gives want 3, and reading 3 makes 101, which reports OverLimit.
            want = std::min(want, r.spec->limit + 1 - r.buffer->size());
        }
        ssize_t n = ::read(r.fd->get(), chunk, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return ReadState::Open;
            error = errno;
            return ReadState::Failed;
        }
        if (n == 0) return ReadState::Ended;
        const auto got = static_cast<std::size_t>(n);
        if (r.spec->overflow == OutputSpec::Overflow::Fail) {
            r.buffer->append(chunk, got);
            if (r.buffer->size() > r.spec->limit) return ReadState::OverLimit;
        } else {
            // In other overflow modes the excess is read and dropped so the child never blocks on
            // a full pipe: limit 10, 8 buffered and 5 read keeps 2 and sets truncated.
            const std::size_t room = r.spec->limit - std::min(r.spec->limit, r.buffer->size());
            r.buffer->append(chunk, std::min(room, got));
            if (got > room) *r.truncated = true;
        }
    }
}

}  // namespace

RunResult run(const Command& command, std::chrono::milliseconds deadline) {
    RunResult result;
    auto spawned = Child::spawn(command);
    if (!spawned) {
        result.outcome = Outcome::StartFailed;
        result.error = spawned.error();
        return result;
    }
    Child& child = *spawned;
    // The deadline counts from after the spawn.
    const auto end = std::chrono::steady_clock::now() + deadline;

    std::string_view pending = command.input ? std::string_view(*command.input) : std::string_view();
    // With no input, stdin closes at once, so the child reads end of file even when only
    // pipe_stdin asked for a pipe.
    if (pending.empty()) child.stdin_pipe().reset();
    set_nonblocking(child.stdin_pipe());
    set_nonblocking(child.stdout_pipe());
    set_nonblocking(child.stderr_pipe());

    Reader out{&child.stdout_pipe(), &command.out, &result.out, &result.out_truncated};
    Reader err{&child.stderr_pipe(), &command.err, &result.err, &result.err_truncated};
    bool ended = false;
    std::optional<Outcome> stop;

    while (!stop) {
        // Exited only once both outputs have ended and the exit has been seen; a descendant still
        // holding an output pipe keeps the loop going until the deadline.
        if (!*out.fd && !*err.fd && ended) {
            stop = Outcome::Exited;
            break;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= end) {
            stop = Outcome::TimedOut;
            break;
        }
        // Rounded up so a fraction of a millisecond left does not become a zero timeout and spin.
        auto wait_ms = std::chrono::ceil<std::chrono::milliseconds>(end - now).count();
        pollfd fds[4];
        int count = 0;
        int out_at = -1, err_at = -1, in_at = -1, exit_at = -1;
        if (*out.fd) {
            out_at = count;
            fds[count++] = {out.fd->get(), POLLIN, 0};
        }
        if (*err.fd) {
            err_at = count;
            fds[count++] = {err.fd->get(), POLLIN, 0};
        }
        if (child.stdin_pipe()) {
            in_at = count;
            fds[count++] = {child.stdin_pipe().get(), POLLOUT, 0};
        }
        if (!ended) {
            if (child.exit_fd() >= 0) {
                exit_at = count;
                fds[count++] = {child.exit_fd(), POLLIN, 0};
            } else {
                // Without an exit descriptor, poll wakes every 10 ms to check exited().
                wait_ms = std::min<decltype(wait_ms)>(wait_ms, 10);
            }
        }
        const int rc = ::poll(fds, static_cast<nfds_t>(count), static_cast<int>(std::max<decltype(wait_ms)>(wait_ms, 0)));
        if (rc < 0) {
            if (errno == EINTR) continue;
            result.error = errno;
            stop = Outcome::IoFailed;
            break;
        }
        for (auto [at, reader] : {std::pair{out_at, &out}, std::pair{err_at, &err}}) {
            // POLLHUP and POLLERR also trigger a drain, since a closed pipe may report hangup
            // without POLLIN; drain then sees end of file.
            if (at < 0 || stop || !(fds[at].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            switch (drain(*reader, result.error)) {
                case ReadState::Open: break;
                case ReadState::Ended: reader->fd->reset(); break;
                case ReadState::OverLimit: stop = Outcome::OutputLimit; break;
                case ReadState::Failed: stop = Outcome::IoFailed; break;
            }
        }
        if (stop) break;
        // Writes what the pipe accepts; a partial write leaves the rest in pending for the next
        // round.
        if (in_at >= 0 && (fds[in_at].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t n = write_quietly(child.stdin_pipe().get(), pending.data(), pending.size());
            if (n >= 0) {
                pending.remove_prefix(static_cast<std::size_t>(n));
                if (pending.empty()) child.stdin_pipe().reset();
            } else if (errno == EPIPE) {
                // The child stopped reading its input; what it does next decides the outcome.
                child.stdin_pipe().reset();
            } else if (errno != EAGAIN && errno != EINTR) {
                result.error = errno;
                stop = Outcome::IoFailed;
                break;
            }
        }
        // The exit is checked when the exit descriptor fired, or every round when there is none.
        if (!ended && (exit_at < 0 || fds[exit_at].revents != 0)) ended = child.exited();
    }

    // Kills anything still running in the child's group, reaps the child and closes every pipe.
    auto status = child.kill();
    result.outcome = *stop;
    // Exited needs a collected status; without one the result becomes IoFailed with ECHILD.
    if (result.outcome == Outcome::Exited) {
        if (status) {
            result.status = *status;
        } else {
            result.outcome = Outcome::IoFailed;
            result.error = ECHILD;
        }
    }
    return result;
}

// The command is taken by value so the detached flag changes only the copy; the child gets no
// death signal and kill() skips the group signal, but it is still killed and reaped when run ends.
RunResult run_detached(Command command, std::chrono::milliseconds deadline) {
    command.detached = true;
    return run(command, deadline);
}

}  // namespace norvex::process
