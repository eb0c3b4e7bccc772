#ifndef TINCTOR_TOOL_ATOMICFILE_H
#define TINCTOR_TOOL_ATOMICFILE_H

#include <string>

namespace tinctor {

// An output written to a temporary file beside its target and renamed over the target only by
// commit(). Destroying an uncommitted AtomicFile removes the temporary file, so a failed run
// leaves nothing behind and never replaces an existing target.
//
// Where the file system allows, the temporary is an unnamed file in the target's directory
// (O_TMPFILE): it has no name to leave behind even when the process is killed, and is given one
// only at commit. Writers reach it by the path "/proc/self/fd/N", which opens the same file.
// Elsewhere it is a hidden file ".NAME.tinctor-XXXXXX" beside the target.
class AtomicFile {
public:
    enum class Temporary {
        Unnamed,  // unnamed where possible, else Named
        Named,    // always a hidden file beside the target
    };

    // Throws ToolError when the target's directory cannot hold a new file.
    explicit AtomicFile(const std::string& target);
    AtomicFile(const std::string& target, Temporary kind);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Where to write.
    const std::string& temporaryPath() const { return temporary_; }
    // fsync, then rename over the target. Throws ToolError on failure (the temporary is removed).
    void commit();

    // Whether the temporary has no name in the directory (see above).
    bool unnamed() const { return unnamed_; }
    // A message that names the temporary file (a writer's error) with the target named instead:
    // the temporary's path means nothing to a user, and never outlives a failure.
    std::string forTarget(const std::string& message) const;

private:
    void openNamed();
    bool openUnnamed(const std::string& directory);
    int publish();
    void discard();

    std::string target_;
    std::string temporary_;
    bool committed_ = false;
    int fd_ = -1;          // the temporary, open for the whole life of the object
    bool unnamed_ = false;
};

// True when both paths name the same existing file (same device and inode: symlinks, hard links
// and "./" prefixes included).
bool sameFile(const std::string& a, const std::string& b);

}  // namespace tinctor

#endif
