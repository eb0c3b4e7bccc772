#include "AtomicFile.h"

#include "ImageFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

}  // namespace

AtomicFile::AtomicFile(const std::string& target) : target_(target)
{
    const std::size_t slash = target.find_last_of('/');
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    if (name.empty())
        writeFailed(target, EISDIR);
    // A hidden name in the target's own directory, so that the final rename stays on one file
    // system and is atomic.
    const std::string pattern =
        (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) + "." + name + ".tinctor-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const int fd = ::mkstemp(buffer.data());
    if (fd < 0)
        writeFailed(target, errno);
    temporary_.assign(buffer.data());

    // mkstemp creates the file for its owner only. The output gets the permissions of the file it
    // replaces, or those of any new file.
    struct stat existing;
    const mode_t mode = ::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)
                            ? (existing.st_mode & 07777)
                            : (0666 & ~currentUmask());
    const bool chmodFailed = ::fchmod(fd, mode) != 0;
    const int chmodError = errno;
    ::close(fd);
    if (chmodFailed) {
        ::unlink(temporary_.c_str());
        writeFailed(target, chmodError);
    }
}

AtomicFile::~AtomicFile()
{
    if (!committed_ && !temporary_.empty())
        ::unlink(temporary_.c_str());
}

void AtomicFile::commit()
{
    if (committed_)
        return;
    // The data reach the disk before the rename makes them visible under the target's name, so a
    // crash never leaves a target that is a truncated file.
    int error = 0;
    const int fd = ::open(temporary_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
    } else {
        if (::fsync(fd) != 0)
            error = errno;
        if (::close(fd) != 0 && error == 0)
            error = errno;
    }
    if (error == 0 && ::rename(temporary_.c_str(), target_.c_str()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(temporary_.c_str());
        temporary_.clear();  // gone: the destructor has nothing left to remove
        writeFailed(target_, error);
    }
    committed_ = true;

    // The rename itself is made durable by syncing the directory. The new file is already in place,
    // so a failure here is reported but removes nothing.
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

bool sameFile(const std::string& a, const std::string& b)
{
    struct stat sa, sb;
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace tinctor
