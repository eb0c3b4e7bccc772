#include "AtomicFile.h"

#include "ImageFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <vector>

namespace tinctor {

namespace {

// The directory part of a path ("." when it has none) and its last component.
void splitPath(const std::string& path, std::string& directory, std::string& name)
{
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        directory = ".";
        name = path;
    } else {
        directory = slash == 0 ? "/" : path.substr(0, slash);
        name = path.substr(slash + 1);
    }
}

// The process's file-creation mask. Read from /proc where it is shown, so that no other thread
// ever sees a changed mask; otherwise set and restored at once, under a lock of our own.
mode_t currentUmask()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, 6, "Umask:") == 0) {
            try {
                return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8) & 0777);
            } catch (const std::exception&) {
                break;
            }
        }
    }
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

[[noreturn]] void writeFailed(const std::string& target, int error)
{
    throw ToolError(target + ": write failed: " + std::strerror(error));
}

// The permissions an output gets: those of the regular file it replaces, or those of any new file.
mode_t outputMode(const std::string& target)
{
    struct stat existing;
    if (::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode))
        return existing.st_mode & 07777;
    return 0666 & ~currentUmask();
}

// A suffix for a hidden name no other run uses at the same time: this process's id and a count.
// A name left by an earlier run that had the same id is simply passed over for the next count.
std::string uniqueSuffix()
{
    static std::atomic<std::uint64_t> counter{0};
    return std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

// The start of the hidden names beside a target: "DIR/.NAME.tinctor-".
std::string hiddenPrefix(const std::string& target)
{
    const std::size_t slash = target.find_last_of('/');
    const std::size_t name = slash == std::string::npos ? 0 : slash + 1;
    return target.substr(0, name) + "." + target.substr(name) + ".tinctor-";
}

}  // namespace

AtomicFile::AtomicFile(const std::string& target) : AtomicFile(target, Temporary::Unnamed) {}

AtomicFile::AtomicFile(const std::string& target, Temporary kind) : target_(target)
{
    std::string directory, name;
    splitPath(target, directory, name);
    if (name.empty())
        writeFailed(target, EISDIR);
    // Either way the temporary is made in the target's own directory, so that the final rename
    // stays on one file system and is atomic.
    if (kind == Temporary::Unnamed && openUnnamed(directory))
        return;
    openNamed();
}

// An unnamed file in the directory, and a path by which writers open it. False when the file
// system or the system cannot give one (no O_TMPFILE there, no /proc): the caller then falls back
// to a named file. Errors that a named file would meet too are reported at once.
bool AtomicFile::openUnnamed(const std::string& directory)
{
    const int fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int error = errno;
        // EOPNOTSUPP: the file system has no unnamed files; EISDIR or EINVAL: the kernel knows no
        // O_TMPFILE (and took the flags for a plain open of the directory).
        if (error == EOPNOTSUPP || error == EISDIR || error == EINVAL)
            return false;
        writeFailed(target_, error);
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    // The writers open the path by name, for reading and writing, whatever the umask.
    const int probe = ::fchmod(fd, 0600) == 0 ? ::open(path.c_str(), O_RDWR | O_CLOEXEC) : -1;
    if (probe < 0) {
        ::close(fd);
        return false;
    }
    ::close(probe);
    fd_ = fd;
    unnamed_ = true;
    temporary_ = path;
    return true;
}

void AtomicFile::openNamed()
{
    const std::string pattern = hiddenPrefix(target_) + "XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const int fd = ::mkstemp(buffer.data());
    if (fd < 0)
        writeFailed(target_, errno);
    fd_ = fd;
    temporary_.assign(buffer.data());
}

AtomicFile::~AtomicFile()
{
    if (!committed_)
        discard();
}

// Removes the temporary: a named one by its name; an unnamed one vanishes with its last
// descriptor.
void AtomicFile::discard()
{
    if (!unnamed_ && !temporary_.empty())
        ::unlink(temporary_.c_str());
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    temporary_.clear();  // gone: the destructor has nothing left to remove
}

// Puts the written file at the target's name; 0 or the errno of the failure.
int AtomicFile::publish()
{
    if (!unnamed_)
        return ::rename(temporary_.c_str(), target_.c_str()) == 0 ? 0 : errno;
    // An unnamed file is given a name by linking it through /proc (AT_EMPTY_PATH would need a
    // privilege). With no target there, it takes the target's name directly; an existing target is
    // replaced by linking to a hidden name first and renaming that over it, so that the target is
    // swapped in one step and never missing.
    if (::linkat(AT_FDCWD, temporary_.c_str(), AT_FDCWD, target_.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return 0;
    if (errno != EEXIST)
        return errno;
    const std::string prefix = hiddenPrefix(target_);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string hidden = prefix + uniqueSuffix();
        if (::linkat(AT_FDCWD, temporary_.c_str(), AT_FDCWD, hidden.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            if (errno == EEXIST)
                continue;
            return errno;
        }
        if (::rename(hidden.c_str(), target_.c_str()) == 0)
            return 0;
        const int error = errno;
        ::unlink(hidden.c_str());
        return error;
    }
    return EEXIST;
}

void AtomicFile::commit()
{
    if (committed_)
        return;
    if (fd_ < 0)
        writeFailed(target_, EBADF);  // a failed commit already removed the temporary
    // The data reach the disk before the file appears under the target's name, so a crash never
    // leaves a target that is a truncated file. The temporary is private while it is written; the
    // output gets its final permissions only now.
    int error = 0;
    if (::fsync(fd_) != 0)
        error = errno;
    if (error == 0 && ::fchmod(fd_, outputMode(target_)) != 0)
        error = errno;
    if (error == 0)
        error = publish();
    if (error != 0) {
        discard();
        writeFailed(target_, error);
    }
    committed_ = true;
    ::close(fd_);
    fd_ = -1;

    // The new name is made durable by syncing the directory. The new file is already in place, so
    // a failure here is reported but removes nothing.
    std::string directory, name;
    splitPath(target_, directory, name);
    const int dirFd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        writeFailed(target_, errno);
    const bool syncFailed = ::fsync(dirFd) != 0 && errno != EINVAL;
    const int syncError = errno;
    ::close(dirFd);
    if (syncFailed)
        writeFailed(target_, syncError);
}

std::string AtomicFile::forTarget(const std::string& message) const
{
    if (temporary_.empty() || message.compare(0, temporary_.size(), temporary_) != 0)
        return message;
    return target_ + message.substr(temporary_.size());
}

bool sameFile(const std::string& a, const std::string& b)
{
    struct stat sa, sb;
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace tinctor
