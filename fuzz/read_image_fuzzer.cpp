// Fuzz target: the tool's TIFF reader (built as read-tiff) or PNG reader (read-png, with
// TINCTOR_FUZZ_PNG) on arbitrary bytes. The bytes become a file, the reader opens it with a small
// size limit and reads every row, in bands, into buffers exactly as large as the ImageSpec says.
// Checks: a bad file is a ToolError (anything else escapes and is reported); an accepted file
// describes a non-empty image within the limit, with a channel count and sample size the tool
// can hand to the library.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "ImageFile.h"

namespace {

// A file in memory that every input is written to.
const std::string& scratchFile()
{
    static const std::string path = [] {
        const int fd = memfd_create("tinctor-fuzz-input", 0);
        if (fd < 0) {
            std::perror("memfd_create");
            std::abort();
        }
        return "/proc/self/fd/" + std::to_string(fd);
    }();
    return path;
}

void writeScratch(const std::uint8_t* data, std::size_t size)
{
    const std::string& path = scratchFile();
    const int fd = std::stoi(path.substr(path.rfind('/') + 1));
    FUZZ_CHECK(ftruncate(fd, 0) == 0);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        FUZZ_CHECK(n > 0);
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    writeScratch(data, size);
    tinctor::Limits limits;
    limits.maxImageBytes = 1u << 20;
    try {
#ifdef TINCTOR_FUZZ_PNG
        std::unique_ptr<tinctor::ImageReader> reader = tinctor::openPng(scratchFile(), limits);
#else
        std::unique_ptr<tinctor::ImageReader> reader = tinctor::openTiff(scratchFile(), limits);
#endif
        const tinctor::ImageSpec& spec = reader->spec();
        FUZZ_CHECK(spec.width > 0 && spec.height > 0);
        FUZZ_CHECK(spec.channels() >= 1 && spec.channels() <= Vantrel::ImageBufferInfo::maxSamples);
        FUZZ_CHECK(!spec.indexed || spec.palette.entries() >= 1);
        const std::uint64_t decoded = static_cast<std::uint64_t>(spec.rowBytes()) * spec.height;
        FUZZ_CHECK(decoded <= limits.maxImageBytes);
        // Bands of 1, 2, 3 ... rows: every reader keeps its place across calls of any size.
        std::uint32_t row = 0, band = 1;
        while (row < spec.height) {
            const std::uint32_t rows = std::min(band++, spec.height - row);
            std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[spec.rowBytes() * rows]);
            reader->readRows(buffer.get(), rows);
            row += rows;
        }
    } catch (const tinctor::ToolError&) {
    }
    return 0;
}
