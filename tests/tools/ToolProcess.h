#ifndef TINCTOR_TESTS_TOOLS_TOOLPROCESS_H
#define TINCTOR_TESTS_TOOLS_TOOLPROCESS_H

// The built `tinctor` binary run as a child process: how it ended (exit status or signal) and what
// it printed, optionally under restrictions set up in the child before it starts (another user, a
// file-size limit, no permission override for root). For the tests that must see the real
// process: crashes, signals, kills, limits of the operating system.

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <linux/capability.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

namespace tool_process {

struct Restrictions {
    // Run as this user, and as the group of the same number, with no supplementary groups
    // (0: as the caller).
    uid_t user = 0;
    // Take from the child the capabilities that let root ignore permission bits (it then meets
    // them like any user), for a caller that is root.
    bool noPermissionOverride = false;
    // The largest file the child may write (RLIMIT_FSIZE). SIGXFSZ is ignored, so a write past it
    // fails with EFBIG rather than killing the child, as a full disk fails with ENOSPC.
    rlim_t maxFileBytes = RLIM_INFINITY;
};

struct Result {
    int status = -1;  // exit status, or -1 when a signal ended the process
    int signal = 0;   // that signal
    std::string out;
    std::string err;
};

namespace detail {

inline void say(const char* text)
{
    const ssize_t ignored = ::write(2, text, std::strlen(text));
    (void)ignored;
}

// In the child, between fork and exec: only calls that are safe there.
[[noreturn]] inline void execRestricted(char* const* argv, const Restrictions& r, int in, int out, int err)
{
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    for (int fd : {in, out, err})
        if (fd > 2)
            ::close(fd);
    ::signal(SIGPIPE, SIG_DFL);
    if (r.maxFileBytes != RLIM_INFINITY) {
        ::signal(SIGXFSZ, SIG_IGN);  // an ignored signal stays ignored across exec
        const rlimit limit = {r.maxFileBytes, r.maxFileBytes};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            say("setrlimit failed\n");
            ::_exit(126);
        }
    }
    if (r.noPermissionOverride) {
        // Out of the bounding set, they are not given back by exec even to root.
        if (::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) != 0 ||
            ::prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0) != 0) {
            say("cannot drop capabilities\n");
            ::_exit(126);
        }
    }
    if (r.user != 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(static_cast<gid_t>(r.user)) != 0 || ::setuid(r.user) != 0) {
            say("cannot change user\n");
            ::_exit(126);
        }
    }
    ::execv(argv[0], argv);
    say("exec failed\n");
    ::_exit(127);
}

// Starts the child without copying this process (posix_spawn, a vfork underneath: cheap even for
// a sanitized test binary with its large shadow mappings); for runs without restrictions.
inline pid_t spawnPlain(char* const* argv, int in, int out, int err)
{
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_adddup2(&actions, in, 0);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_adddup2(&actions, err, 2);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    if (::posix_spawn(&pid, argv[0], &actions, &attributes, argv, environ) != 0)
        pid = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Starts the child, restricted as asked.
inline pid_t start(char* const* argv, const Restrictions& r, int in, int out, int err)
{
    if (r.user == 0 && !r.noPermissionOverride && r.maxFileBytes == RLIM_INFINITY)
        return spawnPlain(argv, in, out, err);
    const pid_t pid = ::fork();
    if (pid == 0)
        execRestricted(argv, r, in, out, err);
    return pid;
}

inline std::vector<std::string> argvOf(const std::vector<std::string>& args)
{
    std::vector<std::string> all = {TINCTOR_BINARY};
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

inline std::vector<char*> pointersTo(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (std::string& s : strings)
        pointers.push_back(&s[0]);
    pointers.push_back(nullptr);
    return pointers;
}

inline void decode(int status, Result& result)
{
    if (WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
}

inline int waitFor(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

}  // namespace detail

// Runs the binary to its end with stdin from /dev/null, capturing stdout and stderr.
inline Result run(const std::vector<std::string>& args, const Restrictions& restrictions = {})
{
    Result result;
    std::vector<std::string> strings = detail::argvOf(args);
    std::vector<char*> argv = detail::pointersTo(strings);
    int outPipe[2], errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0)
        return result;
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        return result;
    }
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const pid_t pid = detail::start(argv.data(), restrictions, null, outPipe[1], errPipe[1]);
    ::close(null);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    int fds[2] = {outPipe[0], errPipe[0]};
    std::string* texts[2] = {&result.out, &result.err};
    while (fds[0] >= 0 || fds[1] >= 0) {
        pollfd polled[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};  // a negative fd is skipped
        if (::poll(polled, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i] < 0 || !(polled[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[4096];
            const ssize_t got = ::read(fds[i], buffer, sizeof buffer);
            if (got > 0) {
                texts[i]->append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                ::close(fds[i]);
                fds[i] = -1;
            }
        }
    }
    for (int fd : fds)
        if (fd >= 0)
            ::close(fd);
    if (pid < 0)
        return result;
    detail::decode(detail::waitFor(pid), result);
    return result;
}

// The binary started in the background, with every standard stream on /dev/null; for tests that
// stop it on the way. A child still running when the object goes is killed and reaped.
class Background {
public:
    explicit Background(const std::vector<std::string>& args)
    {
        std::vector<std::string> strings = detail::argvOf(args);
        std::vector<char*> argv = detail::pointersTo(strings);
        const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        pid_ = detail::start(argv.data(), Restrictions(), null, null, null);
        ::close(null);
    }
    ~Background()
    {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            detail::waitFor(pid_);
        }
    }
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    pid_t pid() const { return pid_; }

    // Whether the child has ended (and then how, in `result`), without waiting.
    bool ended(Result& result)
    {
        if (reaped_)
            return true;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) != pid_)
            return false;
        reaped_ = true;
        detail::decode(status, result);
        return true;
    }

    // Sends SIGKILL and waits for the end.
    Result kill()
    {
        Result result;
        if (reaped_)
            return result;
        ::kill(pid_, SIGKILL);
        detail::decode(detail::waitFor(pid_), result);
        reaped_ = true;
        return result;
    }

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
};

}  // namespace tool_process

#endif
