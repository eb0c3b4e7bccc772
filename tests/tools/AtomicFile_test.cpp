// AtomicFile: an output appears under its name whole or not at all, and an existing file is
// replaced only by a committed one. sameFile: the test that keeps the tool from writing over its
// input.

#include "tools/AtomicFile.h"
#include "tools/ImageFile.h"

#include <gtest/gtest.h>

#include "FileText.h"
#include "TempDirTest.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace {

using file_text::fileBytes;

using tinctor::AtomicFile;
using tinctor::ToolError;

// The helpers inspect dir_ with plain POSIX calls rather than through AtomicFile, so the checks do
// not lean on the code under test. The tests compare the directory's whole contents, so it has to
// start out empty.
class AtomicFileTest : public TempDirTest {
protected:

    // A set, so the order in which readdir yields names does not matter. Hidden names stay in, so
    // a forgotten ".out.tif.tinctor-" temporary would make a comparison fail.
    std::set<std::string> entries() const
    {
        std::set<std::string> names;
        DIR* d = ::opendir(dir_.c_str());
        if (!d)
            return names;
        while (dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..")
                names.insert(name);
        }
        ::closedir(d);
        return names;
    }

    // The stream object dies at the end of the statement, so the bytes are flushed and the file
    // closed before the next line runs. Opening it truncates what was there.
    static void write(const std::string& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }
    static bool exists(const std::string& file)
    {
        struct stat st;
        return ::lstat(file.c_str(), &st) == 0;
    }
    // Whether the directory's file system makes unnamed files (O_TMPFILE).
    bool unnamedFilesHere() const
    {
        // O_TMPFILE takes a directory, not a file name. The probe has no name, so closing it makes
        // it vanish and leaves dir_ empty for the test.
        const int fd = ::open(dir_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        ::close(fd);
        return true;
    }
    static mode_t modeOf(const std::string& file)
    {
        struct stat st;
        EXPECT_EQ(::stat(file.c_str(), &st), 0);
        // Drops the file type bits: 0100640 for a regular file becomes 0640. The setuid, setgid
        // and sticky bits stay in.
        return st.st_mode & 07777;
    }

};

// The two kinds of temporary: every behaviour below holds for both (an unnamed one is made
// wherever the file system allows, a named one is the fallback elsewhere).
class AtomicFileKinds : public AtomicFileTest, public ::testing::WithParamInterface<AtomicFile::Temporary> {
protected:
    void SetUp() override
    {
        // The base class runs first because the probe below opens dir_. A skip raised in SetUp
        // keeps the test body from running.
        AtomicFileTest::SetUp();
        if (GetParam() == AtomicFile::Temporary::Unnamed && !unnamedFilesHere())
            GTEST_SKIP() << "no unnamed files on this file system";
    }
    AtomicFile::Temporary kind() const { return GetParam(); }
};

// The name function makes the test names end in /Unnamed or /Named instead of /0 and /1.
INSTANTIATE_TEST_SUITE_P(, AtomicFileKinds,
                         ::testing::Values(AtomicFile::Temporary::Unnamed, AtomicFile::Temporary::Named),
                         [](const ::testing::TestParamInfo<AtomicFile::Temporary>& info) {
                             return info.param == AtomicFile::Temporary::Unnamed ? "Unnamed" : "Named";
                         });

TEST_F(AtomicFileTest, NamedTemporaryIsAHiddenFileBesideTheTarget)
{
    const std::string target = path("out.png");
    AtomicFile file(target, AtomicFile::Temporary::Named);
    EXPECT_FALSE(file.unnamed());
    const std::string& temporary = file.temporaryPath();
    const std::string prefix = dir_ + "/.out.png.tinctor-";
    ASSERT_EQ(temporary.compare(0, prefix.size(), prefix), 0) << temporary;
    EXPECT_EQ(temporary.size(), prefix.size() + 6);  // the six characters mkstemp fills in
    // The constructor alone has created the file, before a byte is written, while the target's
    // name stays free.
    EXPECT_TRUE(exists(temporary));
    EXPECT_FALSE(exists(target));
}

// An unnamed temporary is a file of the target's directory (same file system, so that it can be
// linked there) that no listing shows: a process killed while writing it leaves nothing behind.
TEST_F(AtomicFileTest, UnnamedTemporaryHasNoNameInTheDirectoryUntilCommitted)
{
    if (!unnamedFilesHere())
        GTEST_SKIP() << "no unnamed files on this file system";
    const std::string target = path("out.tif");
    AtomicFile file(target);
    ASSERT_TRUE(file.unnamed());
    write(file.temporaryPath(), "written through the path writers get");
    EXPECT_TRUE(entries().empty());
    struct stat temporary, directory;
    ASSERT_EQ(::stat(file.temporaryPath().c_str(), &temporary), 0);
    ASSERT_EQ(::stat(dir_.c_str(), &directory), 0);
    EXPECT_EQ(temporary.st_dev, directory.st_dev);
    // A link count of 0 means that no directory names the file, so the kernel frees it when its
    // last descriptor closes.
    EXPECT_EQ(temporary.st_nlink, 0u);
    EXPECT_EQ(temporary.st_mode & 07777, 0600u);  // private while it is written
    file.commit();
    EXPECT_EQ(fileBytes(target), "written through the path writers get");
    EXPECT_EQ(entries(), std::set<std::string>{"out.tif"});
}

// Both objects are alive at once, so the second cannot simply take over a name that the first has
// given up.
TEST_P(AtomicFileKinds, TwoOutputsForOneTargetGetDistinctTemporaries)
{
    AtomicFile a(path("out.tif"), kind());
    AtomicFile b(path("out.tif"), kind());
    EXPECT_NE(a.temporaryPath(), b.temporaryPath());
}

// A writer's error names the path it was given; the user is shown the output's own name.
TEST_P(AtomicFileKinds, MessagesAboutTheTemporaryNameTheTargetInstead)
{
    AtomicFile file(path("out.png"), kind());
    EXPECT_EQ(file.forTarget(file.temporaryPath() + ": write failed: No space left on device"),
              path("out.png") + ": write failed: No space left on device");
    EXPECT_EQ(file.forTarget(path("in.tif") + ": corrupt TIFF"), path("in.tif") + ": corrupt TIFF");
}

TEST_P(AtomicFileKinds, CommitMovesTheDataToTheTargetAndLeavesNothingElse)
{
    const std::string target = path("out.tif");
    {
        AtomicFile file(target, kind());
        write(file.temporaryPath(), "converted");
        file.commit();
        // Checked while file is still alive, so commit itself must have done away with the
        // temporary's path; the destructor has not run yet.
        EXPECT_FALSE(exists(file.temporaryPath()));
    }
    EXPECT_EQ(fileBytes(target), "converted");
    EXPECT_EQ(entries(), std::set<std::string>{"out.tif"});
}

// The inner block ends without a commit, so the destructor has to do the cleaning up that the
// checks after it look for.
TEST_P(AtomicFileKinds, UncommittedOutputLeavesAnExistingTargetAsItWas)
{
    const std::string target = path("out.tif");
    write(target, "old contents");
    {
        AtomicFile file(target, kind());
        write(file.temporaryPath(), "half a file");
    }
    EXPECT_EQ(fileBytes(target), "old contents");
    EXPECT_EQ(entries(), std::set<std::string>{"out.tif"});
}

TEST_P(AtomicFileKinds, UncommittedOutputWithNoTargetLeavesAnEmptyDirectory)
{
    {
        AtomicFile file(path("out.tif"), kind());
        write(file.temporaryPath(), "half a file");
    }
    EXPECT_TRUE(entries().empty());
}

TEST_P(AtomicFileKinds, CommitReplacesAnExistingTargetAndKeepsItsPermissions)
{
    const std::string target = path("out.tif");
    write(target, "old");
    // 0640 differs from the 0600 of a private temporary and from the 0644 a new file gets under
    // the common umask 022, so a mode taken from either would show.
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    {
        AtomicFile file(target, kind());
        write(file.temporaryPath(), "new");
        file.commit();
    }
    EXPECT_EQ(fileBytes(target), "new");
    EXPECT_EQ(modeOf(target), 0640u);
    EXPECT_EQ(entries(), std::set<std::string>{"out.tif"});
}

TEST_P(AtomicFileKinds, NewTargetGetsTheUsualPermissionsNotThoseOfAPrivateTemporary)
{
    // mkstemp makes a file only its owner can read; a finished output is an ordinary file.
    const mode_t saved = ::umask(027);
    {
        // The umask belongs to the whole process, so it is changed just around this block.
        AtomicFile file(path("out.png"), kind());
        write(file.temporaryPath(), "x");
        file.commit();
    }
    ::umask(saved);
    // An ordinary file asks for 0666 and the umask cuts that down: 0666 & ~027 = 0640.
    EXPECT_EQ(modeOf(path("out.png")), 0640u);
}

TEST_P(AtomicFileKinds, RelativeTargetWithoutADirectoryUsesTheWorkingDirectory)
{
    char* previous = ::getcwd(nullptr, 0);
    ASSERT_NE(previous, nullptr);
    // The working directory is shared by the whole process, so the old one is restored before the
    // results are checked. The target is a relative name, so construction, write and commit all
    // happen in between.
    ASSERT_EQ(::chdir(dir_.c_str()), 0);
    std::string temporary;
    {
        AtomicFile file("plain.tif", kind());
        temporary = file.temporaryPath();
        write(temporary, "data");
        file.commit();
    }
    EXPECT_EQ(::chdir(previous), 0);
    std::free(previous);
    if (kind() == AtomicFile::Temporary::Named) {
        // 19 is the length of ".plain.tif.tinctor-"; comparing from position 0 also shows that no
        // directory part comes before the name.
        EXPECT_EQ(temporary.compare(0, 19, ".plain.tif.tinctor-"), 0) << temporary;
    }
    EXPECT_EQ(fileBytes(path("plain.tif")), "data");
    EXPECT_EQ(entries(), std::set<std::string>{"plain.tif"});
}

TEST_P(AtomicFileKinds, DirectoryThatCannotHoldTheFileIsAToolError)
{
    write(path("file"), "a regular file");
    struct Case {
        std::string target;
        std::string message;
    };
    const Case cases[] = {
        {path("file/out.png"), path("file/out.png") + ": write failed: Not a directory"},
        {path("missing/out.png"), path("missing/out.png") + ": write failed: No such file or directory"},
    };
    for (const Case& c : cases) {
        try {
            // The failure has to come from the constructor, before a writer gets a path to fill. A
            // parent that is a regular file gives ENOTDIR, one that does not exist gives ENOENT.
            AtomicFile file(c.target, kind());
            ADD_FAILURE() << "no error for " << c.target;
        } catch (const ToolError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
    EXPECT_EQ(entries(), std::set<std::string>{"file"});
}

TEST_P(AtomicFileKinds, FailedCommitRemovesTheTemporaryAndKeepsWhatIsAtTheTarget)
{
    // A directory at the target's name cannot be replaced by a file.
    const std::string target = path("out.tif");
    ASSERT_EQ(::mkdir(target.c_str(), 0755), 0);
    write(target + "/inside", "kept");
    // No inner block here: file outlives the failed commit, so the absence of the temporary below
    // is the work of commit and not of the destructor.
    AtomicFile file(target, kind());
    const std::string temporary = file.temporaryPath();
    write(temporary, "new");
    try {
        file.commit();
        ADD_FAILURE() << "commit over a directory succeeded";
    } catch (const ToolError& e) {
        EXPECT_EQ(std::string(e.what()), target + ": write failed: Is a directory");
    }
    EXPECT_FALSE(exists(temporary));
    EXPECT_EQ(fileBytes(target + "/inside"), "kept");
    EXPECT_EQ(entries(), std::set<std::string>{"out.tif"});
}

// sameFile goes by the identity of the file, not by the spelling of the path or the contents: a
// hard link under another name matches, a second file with equal bytes does not.
TEST_F(AtomicFileTest, SameFileFollowsLinksAndPathSpellings)
{
    const std::string a = path("a.tif");
    const std::string b = path("b.tif");
    write(a, "same bytes");
    write(b, "same bytes");
    ASSERT_EQ(::symlink(a.c_str(), path("link.tif").c_str()), 0);
    ASSERT_EQ(::link(a.c_str(), path("hard.tif").c_str()), 0);
    struct Case {
        std::string first, second;
        bool same;
    };
    const Case cases[] = {
        {a, a, true},
        {a, dir_ + "/./a.tif", true},
        {a, dir_ + "//a.tif", true},
        {a, path("link.tif"), true},
        {path("link.tif"), a, true},
        {a, path("hard.tif"), true},
        {a, b, false},  // equal contents, different files
        {a, path("missing.tif"), false},
        {path("missing.tif"), path("missing.tif"), false},  // nothing to overwrite
    };
    for (const Case& c : cases)
        EXPECT_EQ(tinctor::sameFile(c.first, c.second), c.same) << c.first << " vs " << c.second;
}

}  // namespace
