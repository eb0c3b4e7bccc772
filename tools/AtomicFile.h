#ifndef TINCTOR_TOOL_ATOMICFILE_H
#define TINCTOR_TOOL_ATOMICFILE_H

#include <string>

namespace tinctor {

// An output written to a temporary file beside its target and renamed over the target only by
// commit(). Destroying an uncommitted AtomicFile removes the temporary file, so a failed run
// leaves nothing behind and never replaces an existing target.
class AtomicFile {
public:
    // Throws ToolError when the target's directory cannot hold a new file.
    explicit AtomicFile(const std::string& target);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Where to write.
    const std::string& temporaryPath() const { return temporary_; }
    // fsync, then rename over the target. Throws ToolError on failure (the temporary is removed).
    void commit();

private:
    std::string target_;
    std::string temporary_;
    bool committed_ = false;
};

// True when both paths name the same existing file (same device and inode: symlinks, hard links
// and "./" prefixes included).
bool sameFile(const std::string& a, const std::string& b);

}  // namespace tinctor

#endif
