// The command line's contract: exit statuses, the one-line error messages, the help of every
// command, `pixel` on the documented conversions, `info` on files made by the writers, and the
// guards that protect the input. The built `tinctor` binary is run wherever files, signals or the
// process's own streams are involved, and shown to give exactly what runTool gives in-process; the
// long tables of arguments run in-process, where they cost no process start each.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "FileText.h"
#include "tools/Cli.h"
#include "tools/Commands.h"
#include "tools/ImageFile.h"

namespace {

using file_text::lines;
using file_text::fileBytes;

using tinctor::ImageSpec;
using tinctor::SampleKind;
using Vantrel::ColorSpace;

// Filled by both run and runInProcess, so that their results can be compared field by field. A run
// that ends by a signal keeps status at -1, and an in-process run leaves signal at 0.
struct RunResult {
    int status = -1;  // exit status, or -1 when killed by a signal
    int signal = 0;   // the signal that ended the process, if any
    std::string out;
    std::string err;
};

// What the child finds as its stdout: a pipe the parent reads, a pipe whose reading end is already
// closed, or /dev/full, where writes fail with ENOSPC.
enum class StdoutMode { Capture, ClosedPipe, DevFull };

// Called in the forked child after a failed exec, so it keeps to strlen and write and does not
// touch stdio or the heap. The result is stored just to satisfy compilers that warn about an
// ignored write.
void writeAll(int fd, const char* text)
{
    const std::size_t n = std::strlen(text);
    ssize_t ignored = ::write(fd, text, n);
    (void)ignored;
}

// Runs the binary with the given arguments, stdin from /dev/null, capturing stdout and stderr.
RunResult run(const std::vector<std::string>& args, StdoutMode mode = StdoutMode::Capture, bool ignoreSigpipe = false)
{
    RunResult result;
    // In each pair, [0] is the reading end kept by the parent and [1] the writing end that becomes
    // the child's stdout or stderr.
    int outPipe[2], errPipe[2];
    if (::pipe(outPipe) != 0 || ::pipe(errPipe) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return result;
    }
    if (mode == StdoutMode::ClosedPipe) {
        ::close(outPipe[0]);  // nobody will ever read what the tool writes
        // -1 marks the end as closed, so that the child's closing loop and the parent's poll loop
        // both pass it over.
        outPipe[0] = -1;
    }
    // argvStorage owns the strings and argv points into them, so the storage must not change once
    // the pointers are taken. Both are built before the fork, which spares the child from
    // allocating memory.
    std::vector<std::string> argvStorage = {TINCTOR_BINARY};
    argvStorage.insert(argvStorage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argvStorage)
        argv.push_back(&a[0]);
    // execv finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid == 0) {
        // The tool sees end of file at once if it reads stdin, instead of waiting on the terminal
        // of whoever runs the tests.
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        // The stdout pipe exists in this mode too, but nothing is written to it: once the child
        // has closed its copies, the parent reads end of file and out stays empty.
        if (mode == StdoutMode::DevFull) {
            const int full = ::open("/dev/full", O_WRONLY);
            ::dup2(full, 1);
        } else {
            ::dup2(outPipe[1], 1);
        }
        ::dup2(errPipe[1], 2);
        // The originals are no longer needed after dup2, and the tool should not inherit them. The
        // test against 2 skips the end already marked -1 and spares a descriptor that was itself
        // handed out as 0, 1 or 2.
        for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1], null})
            if (fd > 2)
                ::close(fd);
        ::signal(SIGPIPE, ignoreSigpipe ? SIG_IGN : SIG_DFL);
        ::execv(argv[0], argv.data());
        // Reached when execv has failed, since a successful one does not return. The text goes to
        // the captured stderr, and 127 is the status shells use for a command they cannot run.
        // _exit skips the parent's exit handlers and buffered output, of which the child holds a
        // copy.
        writeAll(2, "exec failed\n");
        ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    // Pairs a reading end with the string it fills. The parent has just closed its own writing
    // ends; with those open, the pipes would not reach end of file when the child exits.
    struct Stream {
        int fd;
        std::string* text;
    } streams[2] = {{outPipe[0], &result.out}, {errPipe[0], &result.err}};
    // Both pipes are drained together. Reading one to its end first could hang: the child would
    // block on the other once that pipe is full, and so would not finish the first.
    for (;;) {
        pollfd fds[2];
        int n = 0;
        // which[i] is the stream behind fds[i]. The two arrays are rebuilt in every round because
        // a finished stream drops out: with stdout done, stderr moves up to index 0.
        Stream* which[2];
        for (Stream& s : streams)
            if (s.fd >= 0) {
                fds[n] = {s.fd, POLLIN, 0};
                which[n++] = &s;
            }
        // Both streams have reached their end, so there is nothing left to wait for but the exit
        // status.
        if (n == 0)
            break;
        if (::poll(fds, static_cast<nfds_t>(n), -1) < 0) {
            // A signal caught by the test process interrupts poll without any loss, so the round
            // is simply repeated.
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < n; ++i) {
            // POLLHUP counts as ready: a pipe that is empty and has lost its writers may report
            // nothing else, and skipping it would keep the loop spinning without ever reading the
            // end of file.
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[4096];
            // Longer output arrives over several rounds, at most 4096 bytes at a time, and is
            // appended in order.
            const ssize_t got = ::read(which[i]->fd, buffer, sizeof buffer);
            if (got > 0) {
                which[i]->text->append(buffer, static_cast<std::size_t>(got));
            } else {
                ::close(which[i]->fd);
                // Zero bytes mean end of file, and an error is treated the same way: the stream is
                // closed and leaves the poll set.
                which[i]->fd = -1;
            }
        }
    }
    int status = 0;
    // Waits after the pipes are drained, so the child cannot be stuck on a write. The wait also
    // reaps the process, and it is repeated when a signal interrupts it.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) {
        result.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        // status keeps its initial -1 here, which no exit status can equal, as those run from 0 to
        // 255.
        result.signal = WTERMSIG(status);
    }
    return result;
}

// The same, through runTool in this process.
RunResult runInProcess(const std::vector<std::string>& args)
{
    // Two string streams stand in for the process's own, so there is no descriptor, signal or
    // terminal involved. A crash in runTool would take the test program down with it, which run
    // avoids.
    std::ostringstream out, err;
    RunResult result;
    result.status = tinctor::runTool(args, out, err);
    result.out = out.str();
    result.err = err.str();
    return result;
}

// Builds the text for SCOPED_TRACE. The quotes make empty arguments and blanks visible: {"info",
// "a b"} gives tinctor 'info' 'a b'.
std::string describe(const std::vector<std::string>& args)
{
    std::string text = "tinctor";
    for (const std::string& a : args)
        text += " '" + a + "'";
    return text;
}

// The iterator gives the names in no particular order, so callers that compare against a list sort
// the result first. Hidden files are included, which lets the tests notice a temporary left
// behind.
std::vector<std::string> listDirectory(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    return names;
}

// Runs the binary's `info` on file, expects it to succeed with nothing on stderr, and returns what
// it printed.
std::string infoOf(const std::string& file)
{
    const RunResult r = run({"info", file});
    // EXPECT rather than ASSERT, because gtest's fatal assertions return without a value and so
    // cannot stand in a function that returns a string.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    return r.out;
}

// Expects r to have ended with status and a single line on stderr that begins with prefix; a
// different number of lines is a fatal failure.
void expectOneErrorLine(const RunResult& r, int status, const std::string& prefix)
{
    EXPECT_EQ(r.status, status);
    const std::vector<std::string> text = lines(r.err);
    // Guards text[0] below. A fatal failure leaves this helper but not the test that called it,
    // which is why the callers wrap it in ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(text.size(), 1u) << r.err;
    // rfind with position 0 can match nowhere but at the start, so it is a test for the prefix.
    EXPECT_EQ(text[0].rfind(prefix, 0), 0u) << text[0];
}

// A fresh directory per test, removed afterwards.
class CliTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* base = std::getenv("TMPDIR");
        // TMPDIR counts when it is set and not empty, otherwise /tmp is used. mkdtemp replaces the
        // six X in place, so the string holds the real name afterwards, and it is copied to dir_
        // once the call has succeeded.
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/tinctor-cli-XXXXXX";
        ASSERT_NE(::mkdtemp(&pattern[0]), nullptr) << std::strerror(errno);
        dir_ = pattern;
    }
    void TearDown() override
    {
        // The overload with an error code does not throw, so a directory that cannot be removed
        // does not fail the test.
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    // Writes a small image through the tool's own writers; its samples are a simple ramp.
    void writeImage(const std::string& file, const ImageSpec& spec, const tinctor::WriteOptions& options = {})
    {
        const tinctor::FileFormat format = tinctor::formatForOutput(file);
        std::unique_ptr<tinctor::ImageWriter> writer = tinctor::createImage(format, file, spec, options);
        // One buffer holds the whole image, since all rows go to the writer in a single call
        // below.
        std::vector<unsigned char> rows(spec.rowBytes() * spec.height);
        if (spec.sample == SampleKind::F32) {
            for (std::size_t i = 0; i < rows.size() / 4; ++i) {
                // Steps through 0.0, 0.1 and so on up to 1.0 and starts again: sample 12 gets (12
                // % 11) / 10 = 0.1. The values stay within the range float samples have by
                // default, and memcpy puts them into the byte buffer without a cast of the
                // pointer.
                const float v = static_cast<float>(i % 11) / 10.0f;
                std::memcpy(&rows[i * 4], &v, 4);
            }
        } else {
            // The ramp runs over bytes, not samples, and wraps at 256: byte 36 is 252 and byte 37
            // is 259 - 256 = 3. A u16 sample is therefore made of two neighbouring ramp values.
            for (std::size_t i = 0; i < rows.size(); ++i)
                rows[i] = static_cast<unsigned char>(i * 7);
        }
        // Indexed images overwrite the ramp, because a value such as 7 would point past the end of
        // a small palette. With three entries the indexes run 0, 1, 2, 0, 1, 2.
        if (spec.indexed)
            for (std::size_t i = 0; i < rows.size(); ++i)
                rows[i] = static_cast<unsigned char>(i % static_cast<std::size_t>(spec.palette.entries()));
        writer->writeRows(rows.data(), spec.height);
        // finish comes after the last row and before the writer is destroyed; the tests read the
        // file back as soon as this helper returns.
        writer->finish();
    }

    std::string dir_;
};

// ---------------------------------------------------------------------------------------------
// Usage errors: exit 2, the message on one line, then the pointer to the help; nothing on stdout,
// and no file touched (every argument is checked before any file is opened).

struct UsageCase {
    std::vector<std::string> args;  // "@" stands for the test's directory
    // "@" is replaced in the message too, so an error that quotes a path can be compared in full.
    const char* message;
};

TEST_F(CliTest, UsageErrorsExitTwoWithOneMessageLineAndTheHelpPointer)
{
    // Some rows show how options bear on one another: --bits 12 is refused with --type u8, where
    // the limit is 8, while 17 without a type is held against 16. 1e39 counts as not finite
    // because it exceeds the largest float, about 3.4e38. In the pixel rows, -1 is read as a
    // sample and not as an unknown option.
    const UsageCase cases[] = {
        {{}, "missing command"},
        {{"frob"}, "unknown command 'frob'"},
        {{"--frob"}, "unknown option '--frob'"},
        {{"help", "frob"}, "unknown command 'frob'"},
        {{"convert"}, "convert: missing input and output files"},
        {{"convert", "@/in.tif"}, "convert: missing output file"},
        {{"convert", "@/in.tif", "@/out.tif", "extra"}, "convert: unexpected argument 'extra'"},
        {{"convert", "@/in.tif", "@/out.tif", "--bogus"}, "unknown option '--bogus'"},
        {{"convert", "@/in.tif", "@/out.tif", "-x"}, "unknown option '-x'"},
        {{"convert", "@/in.tif", "@/out.tif", "--to"}, "option '--to' needs a value (SPACE)"},
        {{"convert", "@/in.tif", "@/out.tif", "--planar=yes"}, "option '--planar' takes no value"},
        {{"convert", "@/in.tif", "@/out.tif", "--to", "lab"},
         "--to: unknown colour space 'lab' (use rgb, cmyk, gray, rgbk, yiq or yiqk)"},
        {{"convert", "@/in.tif", "@/out.tif", "--to=hsv"},
         "--to: unknown colour space 'hsv' (use rgb, cmyk, gray, rgbk, yiq or yiqk)"},
        {{"convert", "@/in.tif", "@/out.tif", "--type", "u32"}, "--type: unknown sample type 'u32' (use u8, u16 or f32)"},
        {{"convert", "@/in.tif", "@/out.tif", "--bits", "17"}, "--bits: '17' is not a whole number from 1 to 16"},
        {{"convert", "@/in.tif", "@/out.tif", "--bits", "0"}, "--bits: '0' is not a whole number from 1 to 16"},
        {{"convert", "@/in.tif", "@/out.tif", "--type", "u8", "--bits", "12"},
         "--bits: '12' is not a whole number from 1 to 8"},
        {{"convert", "@/in.tif", "@/out.tif", "--type", "f32", "--bits", "8"},
         "--bits: f32 samples run from 0.0 to 1.0 and take no bit count"},
        {{"convert", "@/in.tif", "@/out.tif", "--to", "rgb", "--order", "bgg"},
         "--order: 'bgg' is not an order of the 3 channels of RGB (letters such as 'rgb' in storage order, or "
         "positions such as '2,1,0')"},
        {{"convert", "@/in.tif", "@/out.tif", "--to", "cmyk", "--order", "2,1,0"},
         "--order: '2,1,0' is not an order of the 4 channels of CMYK (letters such as 'cmyk' in storage order, or "
         "positions such as '3,2,1,0')"},
        {{"convert", "@/in.tif", "@/out.tif", "--compression", "jpeg"},
         "--compression: unknown compression 'jpeg' (use none, lzw, deflate or packbits)"},
        {{"convert", "@/in.tif", "@/out.png", "--compression", "lzw"}, "--compression: PNG output is always deflated"},
        {{"convert", "@/in.tif", "@/out.png", "--planar"}, "--planar: PNG output has no planar layout"},
        {{"convert", "@/in.tif", "@/out.tif", "--to", "cmyk", "--palette", "web"},
         "--palette: palette entries are RGB, so the output must be rgb"},
        {{"convert", "@/in.tif", "@/out.tif", "--source-width", "nan"}, "--source-width: 'nan' is not a finite number"},
        {{"convert", "@/in.tif", "@/out.tif", "--source-width", "-2"}, "--source-width: '-2' is negative"},
        {{"convert", "@/in.tif", "@/out.tif", "--dest-center", "abc"}, "--dest-center: 'abc' is not a number"},
        {{"convert", "@/in.tif", "@/out.tif", "--dest-width", "1e39"}, "--dest-width: '1e39' is not a finite number"},
        {{"convert", "@/in.tif", "@/out.tif", "--threads", "0"}, "--threads: '0' is not a whole number from 1 to 1024"},
        {{"convert", "@/in.tif", "@/out.tif", "--threads", "2x"}, "--threads: '2x' is not a whole number from 1 to 1024"},
        {{"convert", "@/in.tif", "@/out.tif", "--max-memory", "4X"},
         "--max-memory: '4X' is not a size (a positive number of bytes, or with K, M, G or T)"},
        {{"convert", "@/in.tif", "@/out.tif", "--max-memory", "0"},
         "--max-memory: '0' is not a size (a positive number of bytes, or with K, M, G or T)"},
        {{"convert", "@/in.tif", "@/out.jpg"}, "@/out.jpg: unknown output format (use .tif, .tiff or .png)"},
        {{"info"}, "info: missing file"},
        {{"info", "@/a.tif", "@/b.tif"}, "info: unexpected argument '@/b.tif'"},
        {{"info", "--all", "@/a.tif"}, "unknown option '--all'"},
        {{"demo"}, "demo: missing directory"},
        {{"demo", "@/d", "--threads", "many"}, "--threads: 'many' is not a whole number from 1 to 1024"},
        {{"pixel", "--to", "rgb:u8", "1", "2", "3"}, "pixel: missing --from"},
        {{"pixel", "--from", "rgb:u8", "1", "2", "3"}, "pixel: missing --to"},
        {{"pixel", "--from", "rgb", "--to", "rgb:u8", "1", "2", "3"},
         "--from: expected SPACE:TYPE[:BITS][:ORDER], got 'rgb'"},
        {{"pixel", "--from", "rgb:u8:8:bgr:x", "--to", "rgb:u8", "1", "2", "3"},
         "--from: expected SPACE:TYPE[:BITS][:ORDER], got 'rgb:u8:8:bgr:x'"},
        {{"pixel", "--from", "hsv:u8", "--to", "rgb:u8", "1", "2", "3"},
         "--from: unknown colour space 'hsv' (use rgb, cmyk, gray, rgbk, yiq or yiqk)"},
        {{"pixel", "--from", "rgb:u8", "--to", "rgb:f64", "1", "2", "3"},
         "--to: unknown sample type 'f64' (use u8, u16 or f32)"},
        {{"pixel", "--from", "rgb:u8:9", "--to", "rgb:u8", "1", "2", "3"},
         "--from: bits of u8: '9' is not a whole number from 1 to 8"},
        {{"pixel", "--from", "rgb:u16:17", "--to", "rgb:u8", "1", "2", "3"},
         "--from: bits of u16: '17' is not a whole number from 1 to 16"},
        {{"pixel", "--from", "rgb:u8:brr", "--to", "rgb:u8", "1", "2", "3"},
         "--from: 'brr' is not an order of the 3 channels of RGB (letters such as 'rgb' in storage order, or "
         "positions such as '2,1,0')"},
        {{"pixel", "--from", "rgb:u8", "--to", "rgb:u8", "1", "2"}, "pixel: RGB takes 3 samples, got 2"},
        {{"pixel", "--from", "cmyk:u8", "--to", "rgb:u8", "1", "2", "3", "4", "5"}, "pixel: CMYK takes 4 samples, got 5"},
        {{"pixel", "--from", "gray:u8", "--to", "rgb:u8"}, "pixel: grayscale takes 1 sample, got 0"},
        {{"pixel", "--from", "rgb:u8", "--to", "rgb:u8", "1", "2", "256"},
         "pixel: sample 3: '256' is not a whole number from 0 to 255"},
        {{"pixel", "--from", "rgb:u8", "--to", "rgb:u8", "-1", "2", "3"},
         "pixel: sample 1: '-1' is not a whole number from 0 to 255"},
        {{"pixel", "--from", "rgb:u8", "--to", "rgb:u8", "1.5", "2", "3"},
         "pixel: sample 1: '1.5' is not a whole number from 0 to 255"},
        {{"pixel", "--from", "gray:u16", "--to", "gray:u8", "65536"},
         "pixel: sample 1: '65536' is not a whole number from 0 to 65535"},
        {{"pixel", "--from", "gray:f32", "--to", "gray:u8", "inf"}, "pixel: sample 1: 'inf' is not a finite number"},
        {{"pixel", "--from", "gray:f32", "--to", "gray:u8", "nan"}, "pixel: sample 1: 'nan' is not a finite number"},
        {{"pixel", "--from", "gray:f32", "--to", "gray:u8", "1e40"}, "pixel: sample 1: '1e40' is not a finite number"},
        {{"pixel", "--from", "gray:u8", "--to", "gray:u8", "--source-width", "wide", "1"},
         "--source-width: 'wide' is not a number"},
    };
    for (const UsageCase& c : cases) {
        std::vector<std::string> args;
        // Taken by value, since the leading "@" is replaced in the copy and the table stays as
        // written.
        for (std::string a : c.args) {
            if (a[0] == '@')
                a = dir_ + a.substr(1);
            args.push_back(a);
        }
        std::string message = c.message;
        // Paths can stand anywhere in a message, so this replaces "@" wherever it occurs, unlike
        // the arguments, where it counts in first place only.
        for (std::size_t at; (at = message.find('@')) != std::string::npos;)
            message.replace(at, 1, dir_);
        SCOPED_TRACE(describe(args));
        const RunResult r = runInProcess(args);
        // The input files named in the table do not exist. A check that ran after opening them
        // would end with status 1, as for a missing input, and not with 2.
        EXPECT_EQ(r.status, 2);
        // The whole of stderr is compared, so a second message or a missing newline fails as well.
        EXPECT_EQ(r.err, "tinctor: " + message + "\nTry 'tinctor --help'.\n");
        EXPECT_EQ(r.out, "");
    }
    EXPECT_TRUE(listDirectory(dir_).empty()) << "a usage error left a file behind";
}

// The binary is runTool and nothing more: the same status and the same bytes on both streams.
TEST_F(CliTest, TheBinaryGivesWhatRunToolGives)
{
    // A sample of the ways a run can end: usage errors with status 2, a conversion that is not
    // registered with status 1, and successful output from pixel, the help and the version.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frob"},
        {"--frob"},
        {"convert", path("in.tif")},
        {"convert", path("missing.tif"), path("out.tif"), "--type", "u12"},  // usage before any file
        {"pixel", "--from", "cmyk:u8", "--to", "rgb:u16", "0", "0", "0", "255"},
        {"pixel", "--from", "rgb:u8", "--to", "rgbk:u8", "1", "2", "3"},
        {"--help"},
        {"--version"},
    };
    for (const std::vector<std::string>& args : cases) {
        SCOPED_TRACE(describe(args));
        const RunResult binary = run(args);
        const RunResult inProcess = runInProcess(args);
        // Compared with 0 rather than with inProcess.signal, which runInProcess does not set.
        EXPECT_EQ(binary.signal, 0);
        EXPECT_EQ(binary.status, inProcess.status);
        EXPECT_EQ(binary.out, inProcess.out);
        EXPECT_EQ(binary.err, inProcess.err);
    }
    EXPECT_TRUE(listDirectory(dir_).empty());
}

// ---------------------------------------------------------------------------------------------
// Help and version.

struct HelpCase {
    const char* command;
    // The options that must open a line of their own in this command's help.
    std::vector<const char*> options;
};

TEST_F(CliTest, HelpOfEveryCommandGivesALineToEachOption)
{
    // The test checks that these options are present; an option in the help that is missing from
    // this table does not fail it.
    const HelpCase cases[] = {
        {"convert",
         {"--to", "--type", "--bits", "--order", "--planar", "--compression", "--palette", "--source-width",
          "--source-center", "--dest-width", "--dest-center", "--threads", "--progress", "--quiet", "--timings",
          "--max-memory", "--help"}},
        {"info", {"--max-memory", "--help"}},
        {"pixel", {"--from", "--to", "--source-width", "--source-center", "--dest-width", "--dest-center", "--help"}},
        {"demo", {"--threads", "--help"}},
    };
    for (const HelpCase& c : cases) {
        // `COMMAND --help`, `help COMMAND`, and --help among other (even wrong) arguments.
        const std::vector<std::vector<std::string>> spellings = {
            {c.command, "--help"}, {"help", c.command}, {c.command, "--bogus", "-h"}};
        // In the last spelling -h follows an unknown option and still wins: the help appears with
        // status 0 instead of a usage error.
        for (const std::vector<std::string>& args : spellings) {
            SCOPED_TRACE(describe(args));
            const RunResult r = runInProcess(args);
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.out.rfind(std::string("Usage: tinctor ") + c.command, 0), 0u) << r.out;
            const std::vector<std::string> text = lines(r.out);
            for (const char* option : c.options) {
                bool found = false;
                for (const std::string& line : text) {
                    // The two blanks are the indentation of an option line. A mention of the
                    // option inside a sentence does not start a line this way and so does not
                    // count.
                    const std::string head = std::string("  ") + option;
                    // "  --to SPACE   what it does": the option opens its own line and has a text.
                    if (line.compare(0, head.size(), head) == 0 && line.size() > head.size() &&
                        (line[head.size()] == ' ') && line.find_first_not_of(' ', head.size()) != std::string::npos)
                        found = true;
                }
                // The space required after the name keeps a longer option with the same beginning
                // from counting, and a line that holds nothing but the option is not enough
                // either.
                EXPECT_TRUE(found) << "no help line for " << option;
            }
        }
    }
}

TEST_F(CliTest, GeneralHelpNamesEveryCommand)
{
    // "help help" asks for help on the help command itself and gets the general page.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--help"}, {"-h"}, {"help"}, {"help", "help"}}) {
        SCOPED_TRACE(describe(args));
        const RunResult r = runInProcess(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.rfind("Usage: tinctor COMMAND", 0), 0u);
        // The two leading blanks and the one after the name pick out the entry in the command
        // list, as opposed to the word in running text.
        for (const char* command : {"convert", "info", "pixel", "demo", "help", "--version"})
            EXPECT_NE(r.out.find(std::string("  ") + command + " "), std::string::npos) << command;
    }
}

TEST_F(CliTest, VersionIsOneLine)
{
    // Run through the binary, so the line is checked as it leaves the real stdout.
    const RunResult r = run({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(lines(r.out).size(), 1u) << r.out;
    EXPECT_EQ(r.out.rfind("tinctor ", 0), 0u) << r.out;
    EXPECT_EQ(r.out.back(), '\n');
}

// ---------------------------------------------------------------------------------------------
// `pixel`: one pixel through the library, printed in the destination's storage order.

struct PixelCase {
    std::vector<std::string> args;
    // Without the newline, which is added in the comparison.
    const char* expected;
};

TEST_F(CliTest, PixelConvertsOneSampleSetThroughTheRegisteredConversion)
{
    // Two rows worked out: RGB 200 100 50 into CMYK gives K = 255 - 200 = 55 and, as differences
    // from the largest channel, 0, 200 - 100 = 100 and 200 - 50 = 150. The grey of 100 150 200 is
    // 29.9 + 88.05 + 22.8 = 140.75, truncated to 140.
    const PixelCase cases[] = {
        // CMYK to RGB at A = 255: t1 = 0 and t2 = 255 - 127, so v = 64: full black ink is not black.
        {{"--from", "cmyk:u8", "--to", "rgb:u8", "0", "0", "0", "255"}, "64 64 64"},
        {{"--from", "cmyk:u8", "--to", "rgb:u8", "200", "0", "0", "100"}, "69 180 180"},
        // Into 16 bits K = 255 is full scale, 65535: t1 = 0, t2 = 65535 - 32767, so v = 16384.
        {{"--from", "cmyk:u8", "--to", "rgb:u16", "0", "0", "0", "255"}, "16384 16384 16384"},
        {{"--from", "rgb:u8", "--to", "cmyk:u8", "200", "100", "50"}, "0 100 150 55"},
        // Luminance 0.299 * 255 = 76.2, truncated.
        {{"--from", "rgb:u8", "--to", "gray:u8", "255", "0", "0"}, "76"},
        {{"--from", "rgb:u8", "--to", "grayscale:u8", "100", "150", "200"}, "140"},
        {{"--from", "rgb:u8", "--to", "yiq:u8", "255", "0", "0"}, "76 153 53"},
        {{"--from", "yiq:u8", "--to", "rgb:u8", "255", "100", "0"}, "255 226 145"},
        // The copier between depths: 8 to 16 bits multiplies by 65536 / 256; back divides.
        {{"--from", "rgb:u8", "--to", "rgb:u16", "1", "128", "255"}, "256 32768 65280"},
        {{"--from", "rgb:u16", "--to", "rgb:u8", "65535", "256", "255"}, "255 1 0"},
        // 12 significant bits: 4096 values onto 256, a factor of 1/16.
        {{"--from", "gray:u16:12", "--to", "gray:u8", "4095"}, "255"},
        {{"--from", "gray:u16:12", "--to", "gray:u8", "16"}, "1"},
        // Float samples run from 0.0 to 1.0 by default: extent 1 onto 256 values, rounded to nearest.
        {{"--from", "rgb:f32", "--to", "rgb:u8", "1", "0.5", "0"}, "255 128 0"},
        {{"--from", "gray:f32", "--to", "gray:u8", "-0.25"}, "0"},
        // Float to float at 2 bits ([0, 3]): a factor of 3, printed as short decimals.
        {{"--from", "rgb:f32", "--to", "rgb:f32:2", "0.5", "0.25", "1"}, "1.5 0.75 3"},
        // CMYK to RGB on the float scale 1: d = 0, t1 = 0, t2 = 0.5, mean 0.25.
        {{"--from", "cmyk:f32", "--to", "rgb:f32", "0", "0", "0", "1"}, "0.25 0.25 0.25"},
        // An 8-bit source into a float destination at 8 bits: scale 255/256, whole numbers only.
        {{"--from", "gray:u8", "--to", "gray:f32:8", "128"}, "127"},
        // Channel orders: samples are read and printed in storage order.
        {{"--from", "cmyk:u8:kcmy", "--to", "rgb:u8", "255", "0", "0", "0"}, "64 64 64"},
        {{"--from", "cmyk:u8:1,2,3,0", "--to", "rgb:u8", "100", "200", "0", "0"}, "69 180 180"},
        {{"--from", "cmyk:u8", "--to", "rgb:u8:bgr", "200", "0", "0", "100"}, "180 180 69"},
        {{"--from", "rgb:u8:8:bgr", "--to", "rgb:u16:16:2,1,0", "1", "2", "3"}, "256 512 768"},
        // Grey from a luminance channel goes through the copier: Y is kept, I and Q ignored.
        {{"--from", "yiq:u8", "--to", "gray:u8", "100", "3", "4"}, "100"},
        // Range settings: a destination width of 128 gives [64, 191] and halves the scale.
        {{"--from", "gray:u8", "--to", "gray:u8", "--dest-width", "128", "0"}, "64"},
        {{"--from", "gray:u8", "--to", "gray:u8", "--dest-width=128", "255"}, "191"},
        // A 12-bit source window of 1000 values centred on 2000: [1500, 2499] onto 256 values.
        {{"--from", "gray:u16:12", "--to", "gray:u8", "--source-width", "1000", "--source-center", "2000", "2000"},
         "128"},
        {{"--from", "gray:u16:12", "--to", "gray:u8", "--source-width", "1000", "--source-center", "2000", "1499"},
         "0"},
    };
    for (const PixelCase& c : cases) {
        // The table leaves out the command word, which is put in front here.
        std::vector<std::string> args = {"pixel"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(describe(args));
        const RunResult r = runInProcess(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, std::string(c.expected) + "\n");
        EXPECT_EQ(r.err, "");
    }
}

// The arguments are well formed and the sample counts fit, so this is no usage error: the status
// is 1 and the pointer to the help is absent.
TEST_F(CliTest, PixelWithoutAConversionFailsWithOneLine)
{
    // The samples are valid for their source type, so the missing conversion is the one thing left
    // to complain about.
    const struct {
        const char* from;
        const char* to;
        std::vector<std::string> samples;
        const char* message;
    } cases[] = {
        {"rgb:u8", "rgbk:u8", {"1", "2", "3"}, "tinctor: no conversion from RGB to RGBK\n"},
        {"yiq:u16", "cmyk:u8", {"1", "2", "3"}, "tinctor: no conversion from YIQ to CMYK\n"},
        {"gray:f32", "yiq:u8", {"0.5"}, "tinctor: no conversion from grayscale to YIQ\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"pixel", "--from", c.from, "--to", c.to};
        args.insert(args.end(), c.samples.begin(), c.samples.end());
        SCOPED_TRACE(describe(args));
        const RunResult r = runInProcess(args);
        EXPECT_EQ(r.status, 1);
        // The message names the colour spaces and leaves the sample types out, although the rows
        // differ in those as well.
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(r.out, "");
    }
}

// ---------------------------------------------------------------------------------------------
// Files: the input is protected, and a file that cannot be read gives one line naming it.

TEST_F(CliTest, ConvertOntoItsOwnInputIsAUsageErrorAndLeavesTheInputAlone)
{
    const std::string input = path("in.tif");
    // Plain text on purpose: the refusal must come before the input is decoded, since a failure to
    // recognise the format would end with status 1 instead of 2.
    const std::string content = "these bytes must survive";
    std::ofstream(input, std::ios::binary) << content;
    const std::string sameThroughDot = dir_ + "/./in.tif";
    // The symbolic link reaches the input under an unrelated name, so comparing path strings could
    // not detect it.
    const std::string link = path("alias.tif");
    ASSERT_EQ(::symlink(input.c_str(), link.c_str()), 0);

    // Covers the same path with and without a conversion asked for, another spelling of the path,
    // and a link to the file.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"convert", input, input, "--to", "cmyk"},
             {"convert", input, input},
             {"convert", input, sameThroughDot, "--to", "gray", "--quiet"},
             {"convert", input, link, "--to", "rgb"},
         }) {
        SCOPED_TRACE(describe(args));
        const RunResult r = run(args);
        EXPECT_EQ(r.status, 2);
        const std::vector<std::string> text = lines(r.err);
        // Guards the two subscripts below: one line for the error and one that points to the help.
        ASSERT_EQ(text.size(), 2u) << r.err;
        EXPECT_EQ(text[0].rfind("tinctor: ", 0), 0u);
        // The message has to mention in.tif even when the output was given as alias.tif.
        EXPECT_NE(text[0].find("in.tif"), std::string::npos);
        EXPECT_EQ(text[1], "Try 'tinctor --help'.");
        EXPECT_EQ(r.out, "");
        // Read again after each run, so the command line that damaged the file is the one named in
        // the trace.
        EXPECT_EQ(fileBytes(input), content);
    }
    std::vector<std::string> names = listDirectory(dir_);
    std::sort(names.begin(), names.end());
    // The exact list shows that the refused runs left no output and no temporary beside the input.
    EXPECT_EQ(names, (std::vector<std::string>{"alias.tif", "in.tif"}));
}

TEST_F(CliTest, AMissingInputIsOneLineNamingItWithExitOne)
{
    const std::string missing = path("missing.tif");
    // In the last command both the input and the palette file are missing.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"convert", missing, path("out.tif"), "--to", "rgb"},
             {"convert", missing, path("out.png")},
             {"info", missing},
             {"convert", missing, path("out.tif"), "--palette", path("missing.gpl")},
         }) {
        SCOPED_TRACE(describe(args));
        const RunResult r = run(args);
        // The prefix stops after "missing.", so it fits missing.tif and missing.gpl alike and the
        // test does not fix which of the two is looked for first.
        ASSERT_NO_FATAL_FAILURE(expectOneErrorLine(r, 1, "tinctor: " + dir_ + "/missing."));
        EXPECT_EQ(r.out, "");
    }
    // No output was started for an input that could not be opened.
    EXPECT_TRUE(listDirectory(dir_).empty());
}

TEST_F(CliTest, InfoOnAFileThatIsNoImageIsOneLine)
{
    // The name ends in .tif, but the contents decide: the extension does not make the text pass
    // for an image.
    std::ofstream(path("notes.tif")) << "just text\n";
    const RunResult r = run({"info", path("notes.tif")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tinctor: " + path("notes.tif") + ": unsupported or unrecognised format\n");
    EXPECT_EQ(r.out, "");
}

// ---------------------------------------------------------------------------------------------
// `info` on files made by the writers: every fact on its own stable line.

TEST_F(CliTest, InfoDescribesAPngWithAlphaAndResolution)
{
    ImageSpec spec;
    spec.width = 5;
    spec.height = 3;
    spec.scheme = ColorSpace::RGB;
    // One channel beyond the three colours, and alpha says what it is; info reports the sum as 4
    // channels.
    spec.extraChannels = 1;
    spec.alpha = true;
    spec.hasResolution = true;
    // Unit 3 is the centimetre, as in TIFF. PNG stores whole pixels per metre, and 40 and 20 per
    // centimetre are exactly 4000 and 2000 per metre, so nothing is lost to rounding on the way
    // through the file.
    spec.resolutionUnit = 3;
    spec.xResolution = 40;
    spec.yResolution = 20;
    writeImage(path("rgba.png"), spec);

    // The full text is compared, so the order of the twelve lines and their wording are part of
    // the contract.
    EXPECT_EQ(infoOf(path("rgba.png")),
              "format: PNG\n"
              "size: 5 x 3\n"
              "colour space: RGB\n"
              "sample type: u8\n"
              "bits per sample: 8\n"
              "channels: 4 (3 colour, 1 alpha)\n"
              "layout: contiguous\n"
              "compression: deflate\n"
              "palette: none\n"
              "resolution: 40 x 20 per centimetre\n"
              "orientation: 1 (top-left)\n"
              "icc profile: no\n");
}

TEST_F(CliTest, InfoDescribesAPalettePng)
{
    ImageSpec spec;
    spec.width = 4;
    spec.height = 2;
    spec.indexed = true;
    // Nine bytes make three entries: black, red and green. writeImage reads the count back through
    // entries() to keep the indexes below 3.
    spec.palette.rgb = {0, 0, 0, 255, 0, 0, 0, 255, 0};
    writeImage(path("indexed.png"), spec);

    const std::string out = infoOf(path("indexed.png"));
    const std::vector<std::string> text = lines(out);
    // Fatal because the lines are picked by index below. The count is the same twelve as for an
    // image without a palette.
    ASSERT_EQ(text.size(), 12u) << out;
    // The colour space is that of the palette entries, although the file stores a single channel
    // per pixel.
    EXPECT_EQ(text[2], "colour space: RGB");
    EXPECT_EQ(text[5], "channels: 1 (palette index)");
    EXPECT_EQ(text[8], "palette: 3 entries");
    EXPECT_EQ(text[9], "resolution: none");
}

TEST_F(CliTest, InfoDescribesTiffLayoutsAndSampleTypes)
{
    // The rows vary the colour space, sample type, layout, compression and orientation together.
    // In the grayscale row, extra is 2 and includes the alpha channel, which gives 1 colour + 1
    // alpha + 1 extra = 3 channels.
    const struct {
        ColorSpace::Scheme scheme;
        SampleKind sample;
        int bits;
        int extra;
        bool alpha;
        bool planar;
        const char* compression;
        int orientation;
        std::vector<std::string> expected;  // lines 2 to 11
    } cases[] = {
        {ColorSpace::CMYK,
         SampleKind::U16,
         16,
         0,
         false,
         true,
         "lzw",
         1,
         {"colour space: CMYK", "sample type: u16", "bits per sample: 16", "channels: 4 (4 colour)",
          "layout: planar, strips", "compression: lzw", "palette: none", "resolution: none",
          "orientation: 1 (top-left)", "icc profile: no"}},
        {ColorSpace::GRAYSCALE,
         SampleKind::F32,
         32,
         2,
         true,
         false,
         "none",
         6,
         {"colour space: grayscale", "sample type: f32", "bits per sample: 32", "channels: 3 (1 colour, 1 alpha, 1 extra)",
          "layout: contiguous, strips", "compression: none", "palette: none", "resolution: none",
          "orientation: 6 (right-top)", "icc profile: no"}},
        {ColorSpace::YIQK,
         SampleKind::U8,
         8,
         0,
         false,
         false,
         "packbits",
         1,
         {"colour space: YIQK", "sample type: u8", "bits per sample: 8", "channels: 4 (4 colour)",
          "layout: contiguous, strips", "compression: packbits", "palette: none", "resolution: none",
          "orientation: 1 (top-left)", "icc profile: no"}},
    };
    for (const auto& c : cases) {
        ImageSpec spec;
        spec.width = 6;
        spec.height = 4;
        spec.scheme = c.scheme;
        spec.sample = c.sample;
        spec.bitsPerSample = c.bits;
        spec.extraChannels = c.extra;
        spec.alpha = c.alpha;
        spec.planar = c.planar;
        spec.orientation = c.orientation;
        tinctor::WriteOptions options;
        options.compression = c.compression;
        // The layout is set both in the description and in the writer's options, from the same
        // value, so the two agree.
        options.planar = c.planar;
        // The colour spaces of the rows differ, so each row gets a file of its own.
        const std::string file = path(std::string("image-") + tinctor::nameOf(c.scheme) + ".tif");
        SCOPED_TRACE(file);
        writeImage(file, spec, options);

        // The first two lines are the same for all rows; the table supplies the other ten.
        std::vector<std::string> expected = {"format: TIFF", "size: 6 x 4"};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(lines(infoOf(file)), expected);
    }
}

// ---------------------------------------------------------------------------------------------
// `convert`: the options reach the conversion (the conversion's results are tested elsewhere).

TEST_F(CliTest, ConvertKeepsTheInputColourSpaceUnlessToldAndWritesNothingElse)
{
    // A single small input serves all the conversions below, whose outputs have different names so
    // that the final listing can account for them.
    ImageSpec spec;
    spec.width = 8;
    spec.height = 3;
    spec.scheme = ColorSpace::RGB;
    writeImage(path("in.png"), spec);

    RunResult r = run({"convert", path("in.png"), path("same.tif")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    // The result is read back with info in-process: the binary was needed for the conversion, not
    // for looking at the file.
    r = runInProcess({"info", path("same.tif")});
    EXPECT_NE(r.out.find("colour space: RGB\nsample type: u8\n"), std::string::npos) << r.out;

    // Several options at once, to show that they do not get in each other's way. Three threads for
    // three rows is a valid request, and --quiet must not change the result.
    r = run({"convert", path("in.png"), path("gray.tif"), "--to", "gray", "--type", "u16", "--compression", "packbits",
             "--threads", "3", "--quiet"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    r = runInProcess({"info", path("gray.tif")});
    EXPECT_NE(r.out.find("colour space: grayscale\nsample type: u16\nbits per sample: 16\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("compression: packbits\n"), std::string::npos) << r.out;

    r = run({"convert", path("in.png"), path("planar.tif"), "--to", "cmyk", "--planar", "--order", "kcmy"});
    EXPECT_EQ(r.status, 0) << r.err;
    r = runInProcess({"info", path("planar.tif")});
    EXPECT_NE(r.out.find("colour space: CMYK\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("layout: planar, strips\n"), std::string::npos) << r.out;

    r = run({"convert", path("in.png"), path("web.png"), "--palette", "web"});
    EXPECT_EQ(r.status, 0) << r.err;
    r = runInProcess({"info", path("web.png")});
    // The web palette has six levels in each of three channels: 6 * 6 * 6 = 216.
    EXPECT_NE(r.out.find("palette: 216 entries\n"), std::string::npos) << r.out;

    // Without --to, an order is one of the input's channels.
    r = runInProcess({"convert", path("in.png"), path("bad.tif"), "--order", "kcmy"});
    // The output is called .tif, but the order is held against the three channels of the PNG
    // input, so four letters are one too many.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              "tinctor: --order: 'kcmy' is not an order of the 3 channels of RGB (letters such as 'rgb' in storage "
              "order, or positions such as '2,1,0')\nTry 'tinctor --help'.\n");

    std::vector<std::string> names = listDirectory(dir_);
    std::sort(names.begin(), names.end());
    // bad.tif is not in the list: the refused order left no output behind.
    EXPECT_EQ(names, (std::vector<std::string>{"gray.tif", "in.png", "planar.tif", "same.tif", "web.png"}));
}

// The bar is drawn when asked for, and not by default when stderr is no terminal; the last of
// --progress and --quiet wins.
TEST_F(CliTest, ProgressIsDrawnOnlyWhenAskedForOffATerminal)
{
    ImageSpec spec;
    spec.width = 4;
    spec.height = 4;
    writeImage(path("in.png"), spec);

    // run captures stderr through a pipe, so it is no terminal here and the bar appears because
    // --progress asks for it.
    RunResult r = run({"convert", path("in.png"), path("a.png"), "--progress"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("100%"), std::string::npos) << r.err;
    // The runs share one output name, so the second and third also replace an existing file
    // without a word on stderr.
    for (const std::vector<std::string>& extra :
         std::vector<std::vector<std::string>>{{}, {"--quiet"}, {"--progress", "--quiet"}}) {
        std::vector<std::string> args = {"convert", path("in.png"), path("b.png")};
        args.insert(args.end(), extra.begin(), extra.end());
        SCOPED_TRACE(describe(args));
        r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(CliTest, MaxMemoryIsTheLimitOnTheDecodedInput)
{
    ImageSpec spec;
    spec.width = 64;
    // 64 * 16 pixels of 3 bytes each: more than the 2048 of 2K and less than the 4096 of 4K, so
    // the limits below fall on either side.
    spec.height = 16;  // 3072 bytes decoded
    writeImage(path("in.png"), spec);

    RunResult r = run({"convert", path("in.png"), path("small.png"), "--to", "rgb", "--max-memory", "2K"});
    ASSERT_NO_FATAL_FAILURE(expectOneErrorLine(r, 1, "tinctor: " + path("in.png") + ": "));
    // The refusal must come before an output appears under its name.
    EXPECT_FALSE(std::filesystem::exists(path("small.png")));

    // The suffix is in lower case here and upper case above; both spellings are accepted.
    r = run({"convert", path("in.png"), path("small.png"), "--to", "rgb", "--max-memory", "4k"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::filesystem::exists(path("small.png")));

    // `info` reads only the header, under the same limit.
    r = runInProcess({"info", path("in.png"), "--max-memory", "2K"});
    // Although info does not decode the pixels, the size worked out from the header is held to the
    // limit.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
    EXPECT_EQ(r.err.rfind("tinctor: " + path("in.png") + ": ", 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
    r = runInProcess({"info", path("in.png"), "--max-memory", "4K"});
    EXPECT_EQ(r.status, 0) << r.err;
}

// `demo` hands its directory to the demo, whose refusal is one line with exit 1 (the demo itself is
// tested on its own: a whole run is too slow for this suite).
TEST_F(CliTest, DemoIntoAPathThatIsAFileFailsWithOneLine)
{
    std::ofstream(path("blocker")) << "a file, not a directory\n";
    // The thread count is valid, so the failure has to come from the path.
    const RunResult r = run({"demo", path("blocker"), "--threads", "2"});
    ASSERT_NO_FATAL_FAILURE(expectOneErrorLine(r, 1, "tinctor: " + path("blocker") + ": "));
    EXPECT_EQ(r.out, "");
}

// ---------------------------------------------------------------------------------------------
// Standard output that cannot be written.

TEST_F(CliTest, AClosedPipeOnStdoutEndsTheToolQuietly)
{
    // An ignored SIGPIPE stays ignored across execv. The tool then gets EPIPE from its write and
    // has to end by itself, while under the default action the signal kills it.
    for (bool ignored : {false, true}) {
        SCOPED_TRACE(ignored ? "SIGPIPE ignored by the caller" : "SIGPIPE default");
        const RunResult r = run({"--help"}, StdoutMode::ClosedPipe, ignored);
        // Either ending is accepted, death by SIGPIPE or a nonzero status. What fails is status 0,
        // which would claim that the help had been delivered.
        EXPECT_TRUE(r.signal == SIGPIPE || (r.signal == 0 && r.status != 0))
            << "status " << r.status << ", signal " << r.signal;
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(CliTest, AFullStdoutIsAnErrorOfItsOwn)
{
    // /dev/full does not exist on every platform; without it there is no stdout that reliably
    // refuses a write.
    if (::access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full here";
    // The output is a few bytes, which may sit in a buffer until it is flushed, so an error that
    // shows up as late as that must still reach the exit status.
    const RunResult r = run({"pixel", "--from", "gray:u8", "--to", "gray:u8", "7"}, StdoutMode::DevFull);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tinctor: cannot write to standard output\n");
}

// ---------------------------------------------------------------------------------------------
// The grammar, in-process: the values that reach the conversion request.

TEST(CliGrammar, ChannelOrdersBecomeSampleMaps)
{
    // map[channel] is the position at which that channel is stored. For CMYK stored as "kcmy", C
    // is at 1, M at 2, Y at 3 and K at 0, hence {1, 2, 3, 0}. Letters list the channels in storage
    // order, so they have to be inverted, while numbers are the map itself.
    const struct {
        ColorSpace::Scheme scheme;
        const char* text;
        std::vector<int> map;
    } cases[] = {
        {ColorSpace::RGB, "rgb", {0, 1, 2}},
        {ColorSpace::RGB, "bgr", {2, 1, 0}},
        {ColorSpace::RGB, "BRG", {1, 2, 0}},  // blue stored first, red second, green third
        {ColorSpace::RGB, "1,2,0", {1, 2, 0}},
        {ColorSpace::CMYK, "kcmy", {1, 2, 3, 0}},
        {ColorSpace::CMYK, "1,2,3,0", {1, 2, 3, 0}},
        {ColorSpace::RGBK, "krgb", {1, 2, 3, 0}},
        {ColorSpace::YIQ, "qiy", {2, 1, 0}},
        {ColorSpace::YIQK, "yqik", {0, 2, 1, 3}},
        {ColorSpace::GRAYSCALE, "g", {0}},
        {ColorSpace::GRAYSCALE, "0", {0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(tinctor::parseChannelOrder(c.text, c.scheme, "--order"), c.map);
    }
    // Too few or too many channels, a repeated one, letters of another colour space, positions out
    // of range, empty items, a trailing comma and letters separated by commas are refused alike.
    for (const char* bad : {"", "rg", "rgbk", "rgr", "cmy", "0,1", "0,1,1", "0,1,3", "0,,1", "0,1,2,", "-1,0,1", "r,g,b"})
        EXPECT_THROW(tinctor::parseChannelOrder(bad, ColorSpace::RGB, "--order"), tinctor::UsageError) << bad;
}

TEST(CliGrammar, SizesTakePowerOfTwoSuffixes)
{
    // 16777215T is (2^24 - 1) * 2^40 = 2^64 - 2^40, the largest whole number of T that fits in 64
    // bits. One more is exactly 2^64 and is refused below.
    const struct {
        const char* text;
        std::uint64_t bytes;
    } cases[] = {
        {"1", 1}, {"4096", 4096}, {"2K", 2048}, {"2k", 2048}, {"3M", 3ull << 20}, {"4G", 4ull << 30}, {"1t", 1ull << 40},
        {"16777215T", 16777215ull << 40},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tinctor::parseByteSize(c.text, "--max-memory"), c.bytes) << c.text;
    // Fractions, blanks, signs, two-letter suffixes and a suffix without a number are refused, and
    // so is zero with or without a suffix. The last value has twenty digits and overflows even
    // before a suffix is applied.
    for (const char* bad : {"", "G", "0", "0K", "-1", "1.5G", "1GB", "1 G", "16777216T", "99999999999999999999"})
        EXPECT_THROW(tinctor::parseByteSize(bad, "--max-memory"), tinctor::UsageError) << bad;
}

TEST(CliGrammar, FloatsArePrintedShortestThatReadsBack)
{
    // 0.99609375 is 255/256 and needs all eight digits to read back. 4294967296 needs just eight
    // of its ten: floats around it are hundreds apart, so 4.2949673e+09 still reads back as the
    // same value.
    const struct {
        float value;
        const char* text;
    } cases[] = {
        {0.0f, "0"},           {64.0f, "64"},         {0.25f, "0.25"},        {0.1f, "0.1"},
        {0.99609375f, "0.99609375"}, {1e-5f, "1e-05"}, {16777216.0f, "16777216"}, {4294967296.0f, "4.2949673e+09"},
        {-1.5f, "-1.5"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tinctor::formatFloat(c.value), c.text);
    // For these values no text is fixed, just the round trip. They include the largest float and
    // the smallest normal one, where the exponent takes up the most room.
    for (float v : {1.0f / 3.0f, 3.4028235e38f, 1.17549435e-38f, 0.501960814f}) {
        const std::string text = tinctor::formatFloat(v);
        EXPECT_EQ(std::strtof(text.c_str(), nullptr), v) << text;
        // Nine significant digits are enough to tell floats apart, so the longest form is like
        // -1.17549435e-38, which has 15 characters.
        EXPECT_LE(text.size(), 15u) << text;
    }
}

}  // namespace
