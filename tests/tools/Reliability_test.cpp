// The tool's promise under damaged inputs and a hostile system, checked on the built binary: every
// run either succeeds with a readable output, or exits 1 with one line on stderr that names the
// file at fault; it never dies of a signal, never leaves a file it did not finish in the output
// folder, and never touches an existing output unless it replaces it with a finished one. The
// same holds when the output folder refuses new files, when the disk fills up, and (for the
// folder) when the process is killed while it writes.

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "FileText.h"
#include "TempDirTest.h"
#include "ToolProcess.h"
#include "tools/ImageFile.h"

namespace {

using file_text::lines;
using file_text::fileBytes;

using tinctor::ImageSpec;
using tinctor::SampleKind;
using tool_process::Result;
using Vantrel::ColorSpace;

void writeBytes(const std::string& file, const std::string& bytes)
{
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

bool startsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Every name in a directory, hidden ones included, sorted.
std::vector<std::string> listing(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string describe(const Result& r)
{
    std::ostringstream s;
    if (r.signal)
        s << "killed by signal " << r.signal;
    else
        s << "exit " << r.status;
    s << ", stderr: \"" << r.err << "\"";
    return s.str();
}

// Deterministic bytes that vary from sample to sample (and compress poorly).
std::vector<std::uint8_t> noise(std::size_t count, std::uint32_t seed)
{
    std::vector<std::uint8_t> bytes(count);
    std::uint32_t state = seed * 2654435761u + 1;
    for (std::uint8_t& b : bytes) {
        state = state * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(state >> 24);
    }
    return bytes;
}

ImageSpec makeSpec(ColorSpace::Scheme scheme, std::uint32_t width, std::uint32_t height, bool alpha = false)
{
    ImageSpec spec;
    spec.scheme = scheme;
    spec.width = width;
    spec.height = height;
    spec.sample = SampleKind::U8;
    spec.bitsPerSample = 8;
    spec.extraChannels = alpha ? 1 : 0;
    spec.alpha = alpha;
    return spec;
}

// An image written by the tool's own writers, band by band, with noise for samples.
void writeImage(const std::string& file, const ImageSpec& spec, const std::string& compression = "deflate")
{
    tinctor::WriteOptions options;
    options.compression = compression;
    std::unique_ptr<tinctor::ImageWriter> writer =
        tinctor::createImage(tinctor::formatForOutput(file), file, spec, options);
    const std::uint32_t band = 64;
    for (std::uint32_t row = 0; row < spec.height; row += band) {
        const std::uint32_t rows = std::min(band, spec.height - row);
        const std::vector<std::uint8_t> samples = noise(rows * spec.rowBytes(), row);
        writer->writeRows(samples.data(), rows);
    }
    writer->finish();
}

// ---- TIFF files as other programs write them, through libtiff ------------------------------

struct TiffLayout {
    std::uint32_t width, height;
    int spp = 3;  // RGB, with an unassociated alpha when 4
    int bps = 8;
    int sampleFormat = SAMPLEFORMAT_UINT;
    int compression = COMPRESSION_NONE;
    std::uint32_t tile = 0;  // tile width and height; 0: strips
    std::uint32_t rowsPerStrip = 0;  // 0: the whole image in one strip
};

void quietTiffHandler(const char*, const char*, va_list) {}

// Writes the directory before the image data, as some writers do: a cut then loses pixels (and
// the strip tables, which stay at the end) rather than the directory.
void writeTiff(const std::string& file, const TiffLayout& layout, std::size_t rawBytes = 0)
{
    TIFF* t = TIFFOpen(file.c_str(), "w");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, layout.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, layout.height);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, layout.spp);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, layout.bps);
    TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, layout.sampleFormat);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, layout.spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, layout.compression);
    if (layout.spp == 4) {
        const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    if (layout.tile) {
        TIFFSetField(t, TIFFTAG_TILEWIDTH, layout.tile);
        TIFFSetField(t, TIFFTAG_TILELENGTH, layout.tile);
    } else {
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, layout.rowsPerStrip ? layout.rowsPerStrip : layout.height);
    }
    if (rawBytes) {
        // A token strip for a directory whose data is never reached.
        std::vector<std::uint8_t> data(rawBytes, 0x55);
        EXPECT_GE(TIFFWriteRawStrip(t, 0, data.data(), static_cast<tmsize_t>(rawBytes)), 0);
        TIFFClose(t);
        return;
    }
    EXPECT_TRUE(TIFFDeferStrileArrayWriting(t));
    EXPECT_TRUE(TIFFWriteCheck(t, layout.tile != 0, "writeTiff"));
    EXPECT_TRUE(TIFFWriteDirectory(t));
    EXPECT_TRUE(TIFFSetDirectory(t, 0));
    const std::size_t pixelBytes = static_cast<std::size_t>(layout.spp * layout.bps / 8);
    if (layout.tile) {
        const std::uint32_t across = (layout.width + layout.tile - 1) / layout.tile;
        const std::uint32_t down = (layout.height + layout.tile - 1) / layout.tile;
        for (std::uint32_t i = 0; i < across * down; ++i) {
            const std::vector<std::uint8_t> data = noise(layout.tile * layout.tile * pixelBytes, i);
            EXPECT_GE(TIFFWriteEncodedTile(t, i, const_cast<std::uint8_t*>(data.data()),
                                           static_cast<tmsize_t>(data.size())),
                      0);
        }
    } else {
        const std::uint32_t rows = layout.rowsPerStrip ? layout.rowsPerStrip : layout.height;
        for (std::uint32_t s = 0, row = 0; row < layout.height; ++s, row += rows) {
            const std::uint32_t n = std::min(rows, layout.height - row);
            const std::vector<std::uint8_t> data = noise(n * layout.width * pixelBytes, s);
            EXPECT_GE(TIFFWriteEncodedStrip(t, s, const_cast<std::uint8_t*>(data.data()),
                                            static_cast<tmsize_t>(data.size())),
                      0);
        }
    }
    EXPECT_TRUE(TIFFForceStrileArrayWriting(t));
    TIFFClose(t);
}

// Where the first strip or tile starts: everything before it is header and directory.
std::size_t tiffDataStart(const std::string& file)
{
    TIFFSetWarningHandler(quietTiffHandler);
    TIFF* t = TIFFOpen(file.c_str(), "r");
    EXPECT_NE(t, nullptr);
    const std::size_t start = t ? static_cast<std::size_t>(TIFFGetStrileOffset(t, 0)) : 0;
    if (t)
        TIFFClose(t);
    return start;
}

std::uint32_t le(const std::string& f, std::size_t at, int size)
{
    std::uint32_t v = 0;
    for (int i = size - 1; i >= 0; --i)
        v = v << 8 | static_cast<std::uint8_t>(f.at(at + static_cast<std::size_t>(i)));
    return v;
}

// Sets the single value of a tag in the first directory of a classic little-endian TIFF (what
// libtiff would refuse to write: a zero or huge width or height).
void patchTag(std::string& f, std::uint16_t tag, std::uint32_t value)
{
    ASSERT_EQ(f.compare(0, 2, "II"), 0);
    const std::size_t ifd = le(f, 4, 4);
    for (std::uint32_t e = 0; e < le(f, ifd, 2); ++e) {
        const std::size_t entry = ifd + 2 + 12 * e;
        if (le(f, entry, 2) != tag)
            continue;
        const int size = le(f, entry + 2, 2) == TIFF_SHORT ? 2 : 4;
        ASSERT_TRUE(size == 4 || value <= 0xFFFF) << "tag " << tag << " is too narrow for " << value;
        for (int i = 0; i < size; ++i)
            f[entry + 8 + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
        return;
    }
    FAIL() << "no tag " << tag;
}

// ---- PNG chunks -----------------------------------------------------------------------------

const char kPngSignature[] = "\x89PNG\r\n\x1a\n";

std::string be32(std::uint32_t v)
{
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

std::uint32_t crcOf(const std::string& bytes, std::size_t at, std::size_t size)
{
    return static_cast<std::uint32_t>(
        ::crc32(0, reinterpret_cast<const Bytef*>(bytes.data() + at), static_cast<uInt>(size)));
}

std::string chunk(const char* type, const std::string& data)
{
    const std::string body = type + data;
    return be32(static_cast<std::uint32_t>(data.size())) + body + be32(crcOf(body, 0, body.size()));
}

// A PNG whose header declares any size, with a few bytes of pixel data: the size is refused
// before anything is allocated for it, or else the data run short.
std::string declaredPng(std::uint32_t width, std::uint32_t height)
{
    const std::string ihdr = be32(width) + be32(height) + std::string("\x08\x02\x00\x00\x00", 5);  // RGB, 8 bits
    const std::string raw(64, '\0');
    uLongf size = compressBound(raw.size());
    std::string idat(size, '\0');
    EXPECT_EQ(::compress(reinterpret_cast<Bytef*>(&idat[0]), &size, reinterpret_cast<const Bytef*>(raw.data()),
                         raw.size()),
              Z_OK);
    idat.resize(size);
    return std::string(kPngSignature, 8) + chunk("IHDR", ihdr) + chunk("IDAT", idat) + chunk("IEND", "");
}

std::uint32_t beAt(const std::string& f, std::size_t at)
{
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i)
        v = v << 8 | static_cast<std::uint8_t>(f.at(at + i));
    return v;
}

// The chunk that holds byte `at` of a PNG: its start (at the length field) and data length, or
// false for the signature and anything past the chunks.
bool chunkAround(const std::string& png, std::size_t at, std::size_t& start, std::size_t& length)
{
    for (std::size_t c = 8; c + 12 <= png.size();) {
        const std::size_t n = beAt(png, c);
        if (c + 12 + n > png.size())
            return false;
        if (at < c + 12 + n) {
            start = c;
            length = n;
            return at >= c;
        }
        c += 12 + n;
    }
    return false;
}

// Where the first IDAT's data start.
std::size_t pngDataStart(const std::string& png)
{
    std::size_t c = 8;
    while (c + 8 <= png.size() && png.compare(c + 4, 4, "IDAT") != 0) {
        std::size_t start = 0, length = 0;
        if (!chunkAround(png, c, start, length))
            break;
        c += 12 + length;
    }
    return c + 8;
}

// ---- The fixture ----------------------------------------------------------------------------

// Inputs go to in/, outputs to out/, so that out/ holds nothing but what the tool leaves there.
class ReliabilityTest : public TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        ASSERT_EQ(::mkdir(in("").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(out("").c_str(), 0755), 0);
    }

    std::string in(const std::string& name) const { return path("in/" + name); }
    std::string out(const std::string& name) const { return path("out/" + name); }

    static constexpr const char* kPrevious = "an earlier output, to be kept unless replaced whole";

    // Runs the tool and checks the promise. `previous`: whether the target held kPrevious before
    // the run. `culprit`: the file the error line must name. Returns whether the run succeeded.
    bool runAndCheck(const std::vector<std::string>& args, const std::string& target, bool previous,
                     const std::string& culprit, const std::string& label)
    {
        SCOPED_TRACE(label);
        ::unlink(target.c_str());
        if (previous)
            writeBytes(target, kPrevious);
        const Result r = tool_process::run(args);
        const std::string name = target.substr(target.find_last_of('/') + 1);
        EXPECT_EQ(r.signal, 0) << describe(r);
        if (r.status == 0) {
            EXPECT_EQ(listing(out("")), std::vector<std::string>{name}) << describe(r);
            for (const std::string& line : lines(r.err))
                EXPECT_TRUE(startsWith(line, culprit + ": ")) << "not a notice: " << line;
            expectReadable(target);
            return true;
        }
        EXPECT_EQ(r.status, 1) << describe(r);
        const std::vector<std::string> text = lines(r.err);
        EXPECT_EQ(text.size(), 1u) << describe(r);
        EXPECT_TRUE(startsWith(r.err, "tinctor: " + culprit + ": ")) << describe(r);
        EXPECT_TRUE(r.out.empty()) << r.out;
        EXPECT_EQ(listing(out("")), previous ? std::vector<std::string>{name} : std::vector<std::string>{})
            << describe(r);
        if (previous) {
            EXPECT_EQ(fileBytes(target), kPrevious);
        }
        return false;
    }

    // A finished output: the tool's own reader takes every row of it.
    static void expectReadable(const std::string& file)
    {
        try {
            std::unique_ptr<tinctor::ImageReader> reader = tinctor::openImage(file, tinctor::Limits());
            const ImageSpec& spec = reader->spec();
            std::vector<unsigned char> rows(spec.rowBytes());
            for (std::uint32_t y = 0; y < spec.height; ++y)
                reader->readRows(rows.data(), 1);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "the output does not read back: " << e.what();
        }
    }
};

// ---- Truncated and damaged inputs -----------------------------------------------------------

struct SweepCase {
    const char* name;
    std::function<void(const std::string&)> make;  // writes the valid input
    const char* inputName;
    const char* outputName;
    bool png;
};

class DamagedInputTest : public ReliabilityTest, public ::testing::WithParamInterface<SweepCase> {};

// Each input is cut at every length through its first bytes (signature, header, the start of
// the directory or the first chunks), then at lengths spread evenly through the rest; and has
// single bytes changed in the header region (densely) and in the data (sparsely). A changed byte
// inside a PNG chunk gets the chunk's checksum recomputed, so that the damage reaches the
// decoder instead of stopping at the checksum. Runs alternate between a target that exists
// already and none.
TEST_P(DamagedInputTest, EveryRunSucceedsOrFailsWithOneLineAndLeavesNothing)
{
    const SweepCase& c = GetParam();
    const std::string valid = in(std::string("valid-") + c.inputName);
    c.make(valid);
    const std::string whole = fileBytes(valid);
    ASSERT_GT(whole.size(), 200u);
    const std::size_t header = c.png ? pngDataStart(whole) : tiffDataStart(valid);
    ASSERT_GT(header, 8u);
    ASSERT_LT(header, whole.size());

    struct Variant {
        std::string label;
        std::string bytes;
    };
    std::vector<Variant> variants = {{"undamaged", whole}};
    const std::size_t dense = std::min<std::size_t>(header + 4, 40);
    for (std::size_t n = 0; n < dense; ++n)
        variants.push_back({"cut to " + std::to_string(n) + " bytes", whole.substr(0, n)});
    const std::size_t cuts = 20;
    for (std::size_t i = 0; i < cuts; ++i) {
        const std::size_t n = dense + (whole.size() - dense) * i / cuts;
        variants.push_back({"cut to " + std::to_string(n) + " bytes", whole.substr(0, n)});
    }
    std::vector<std::size_t> positions;
    const std::size_t headerFlips = 36, dataFlips = 8;
    for (std::size_t i = 0; i < headerFlips; ++i)
        positions.push_back(header * i / headerFlips);
    for (std::size_t i = 0; i < dataFlips; ++i)
        positions.push_back(header + (whole.size() - header) * i / dataFlips);
    static const std::uint8_t masks[] = {0xFF, 0x01, 0x80, 0x10, 0x7F};
    for (std::size_t i = 0; i < positions.size(); ++i) {
        const std::size_t at = positions[i];
        std::string bytes = whole;
        bytes[at] = static_cast<char>(bytes[at] ^ masks[i % 5]);
        std::size_t start = 0, length = 0;
        if (c.png && chunkAround(whole, at, start, length) && at >= start + 4 && at < start + 8 + length) {
            const std::string crc = be32(crcOf(bytes, start + 4, length + 4));
            bytes.replace(start + 8 + length, 4, crc);
        }
        std::ostringstream label;
        label << "byte " << at << " xor 0x" << std::hex << static_cast<int>(masks[i % 5]);
        variants.push_back({label.str(), bytes});
    }

    const std::string input = in(c.inputName);
    const std::string target = out(c.outputName);
    int succeeded = 0;
    for (std::size_t i = 0; i < variants.size(); ++i) {
        writeBytes(input, variants[i].bytes);
        // The memory limit keeps a width or height made huge by a changed byte from costing
        // gigabytes of band buffers (the default limit is 4 GiB of decoded input).
        succeeded += runAndCheck({"convert", input, target, "--type", "u16", "--threads", "2", "--max-memory", "16M"},
                                 target, i % 2 == 0, input, variants[i].label);
        if (HasFailure())
            break;  // one damaged file reported in full, rather than a screen of echoes
    }
    // The undamaged file converts, and some harmless changes with it: the checks above saw both
    // outcomes.
    EXPECT_GT(succeeded, 0);
    EXPECT_LT(succeeded, static_cast<int>(variants.size()));
    EXPECT_EQ(fileBytes(valid), whole);
}

INSTANTIATE_TEST_SUITE_P(
    , DamagedInputTest,
    ::testing::Values(
        SweepCase{"TiffStrips",
                  [](const std::string& file) {
                      TiffLayout l{24, 20};
                      l.compression = COMPRESSION_LZW;
                      l.rowsPerStrip = 4;
                      writeTiff(file, l);
                  },
                  "strips.tif", "out.tif", false},
        SweepCase{"TiffTilesWithAlpha",
                  [](const std::string& file) {
                      TiffLayout l{40, 24};
                      l.spp = 4;
                      l.compression = COMPRESSION_ADOBE_DEFLATE;
                      l.tile = 16;
                      writeTiff(file, l);
                  },
                  "tiles.tif", "out.tif", false},
        SweepCase{"PngWithAlpha",
                  [](const std::string& file) { writeImage(file, makeSpec(ColorSpace::RGB, 20, 16, true)); },
                  "image.png", "out.png", true}),
    [](const ::testing::TestParamInfo<SweepCase>& info) { return std::string(info.param.name); });

// ---- Sizes and sample formats the tool refuses ----------------------------------------------

// Tiny files that declare huge or empty images, or samples the library has no type for: one
// line naming the input, at once, with nothing allocated for the declared size and nothing
// written.
TEST_F(ReliabilityTest, DeclaredSizesAndSampleFormatsTheToolRefuses)
{
    struct Case {
        const char* name;
        std::function<std::string()> make;  // writes the file, returns its path
        const char* reason;  // part of the error line
    };
    auto tiff = [this](const char* name, TiffLayout layout, std::function<void(std::string&)> patch = nullptr) {
        return [=]() {
            const std::string file = in(name);
            writeTiff(file, layout, 4);
            if (patch) {
                std::string bytes = fileBytes(file);
                patch(bytes);
                writeBytes(file, bytes);
            }
            return file;
        };
    };
    auto format = [](int spp, int bps, int sampleFormat) {
        TiffLayout l{2, 2};
        l.spp = spp;
        l.bps = bps;
        l.sampleFormat = sampleFormat;
        return l;
    };
    auto png = [this](const char* name, std::uint32_t width, std::uint32_t height) {
        return [=]() {
            const std::string file = in(name);
            writeBytes(file, declaredPng(width, height));
            return file;
        };
    };
    const Case cases[] = {
        {"60000x60000 RGBA 16-bit TIFF", tiff("huge.tif", [] { TiffLayout l{60000, 60000}; l.spp = 4; l.bps = 16; return l; }()),
         "image too large"},
        {"2^31 rows of RGB", tiff("tall.tif", TiffLayout{3, 70000},
                                  [](std::string& b) { patchTag(b, TIFFTAG_IMAGELENGTH, 1u << 31); patchTag(b, TIFFTAG_ROWSPERSTRIP, 1u << 31); }),
         "image too large"},
        {"2^31 rows of one grey pixel, 2 GiB decoded: within the limit",
         tiff("column.tif", [] { TiffLayout l{1, 70000}; l.spp = 1; return l; }(),
              [](std::string& b) { patchTag(b, TIFFTAG_IMAGELENGTH, 1u << 31); patchTag(b, TIFFTAG_ROWSPERSTRIP, 1u << 31); }),
         "corrupt TIFF"},
        {"zero width TIFF", tiff("narrow.tif", TiffLayout{4, 4}, [](std::string& b) { patchTag(b, TIFFTAG_IMAGEWIDTH, 0); }), "empty image"},
        {"zero height TIFF", tiff("flat.tif", TiffLayout{4, 4}, [](std::string& b) { patchTag(b, TIFFTAG_IMAGELENGTH, 0); }), "empty image"},
        {"32-bit signed integers", tiff("int32.tif", format(1, 32, SAMPLEFORMAT_INT)), "unsupported sample format"},
        {"32-bit unsigned integers", tiff("uint32.tif", format(3, 32, SAMPLEFORMAT_UINT)), "unsupported sample format"},
        {"8-bit signed integers", tiff("int8.tif", format(3, 8, SAMPLEFORMAT_INT)), "unsupported sample format"},
        {"16-bit signed integers", tiff("int16.tif", format(1, 16, SAMPLEFORMAT_INT)), "unsupported sample format"},
        {"64-bit floats", tiff("double.tif", format(3, 64, SAMPLEFORMAT_IEEEFP)), "unsupported sample format"},
        {"16-bit floats", tiff("half.tif", format(1, 16, SAMPLEFORMAT_IEEEFP)), "unsupported sample format"},
        {"complex integers", tiff("cint.tif", format(1, 32, SAMPLEFORMAT_COMPLEXINT)), "unsupported sample format"},
        {"complex floats", tiff("cfloat.tif", format(1, 64, SAMPLEFORMAT_COMPLEXIEEEFP)), "unsupported sample format"},
        {"60000x60000 PNG", png("huge.png", 60000, 60000), "image too large"},
        {"PNG of 2^31 rows", png("tall.png", 1, 1u << 31), "corrupt PNG file"},
        {"zero width PNG", png("narrow.png", 0, 4), "corrupt PNG file"},
        {"zero height PNG", png("flat.png", 4, 0), "corrupt PNG file"},
    };
    const std::string target = out("out.tif");
    bool previous = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string input = c.make();
        if (HasFatalFailure())
            return;
        EXPECT_LT(fileBytes(input).size(), 1024u);
        previous = !previous;
        ::unlink(target.c_str());
        if (previous)
            writeBytes(target, kPrevious);
        const Result r = tool_process::run({"convert", input, target, "--threads", "2"});
        EXPECT_EQ(r.status, 1) << describe(r);
        EXPECT_EQ(r.signal, 0) << describe(r);
        EXPECT_EQ(lines(r.err).size(), 1u) << describe(r);
        EXPECT_TRUE(startsWith(r.err, "tinctor: " + input + ": ")) << describe(r);
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << describe(r);
        EXPECT_EQ(listing(out("")), previous ? std::vector<std::string>{"out.tif"} : std::vector<std::string>{});
        if (previous) {
            EXPECT_EQ(fileBytes(target), kPrevious);
        }
    }
}

// ---- A hostile system -----------------------------------------------------------------------

// Whether the tool runs under these restrictions at all (it may not be reachable by another user).
bool runsUnder(const tool_process::Restrictions& restrictions)
{
    return tool_process::run({"--version"}, restrictions).status == 0;
}

// An output folder that takes no new file: the run fails with one line naming the output, and
// what the folder held stays as it was. Root ignores permission bits, so for root the child runs
// as an unprivileged user, or else without the capabilities that override them.
TEST_F(ReliabilityTest, OutputFolderThatRefusesNewFiles)
{
    tool_process::Restrictions restrictions;
    if (::geteuid() == 0) {
        // The input and the tool must stay readable for that user.
        ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
        restrictions.user = 65534;
        if (!runsUnder(restrictions)) {
            restrictions = tool_process::Restrictions();
            restrictions.noPermissionOverride = true;
            if (!runsUnder(restrictions))
                GTEST_SKIP() << "cannot run the tool without root's permission override";
        }
    }
    const std::string input = in("in.png");
    writeImage(input, makeSpec(ColorSpace::RGB, 8, 8));
    ASSERT_EQ(::chmod(input.c_str(), 0644), 0);
    writeBytes(out("old.png"), kPrevious);
    ASSERT_EQ(::chmod(out("").c_str(), 0555), 0);
    for (const char* name : {"old.png", "new.png", "new.tif"}) {
        SCOPED_TRACE(name);
        const Result r = tool_process::run({"convert", input, out(name), "--to", "gray"}, restrictions);
        EXPECT_EQ(r.status, 1) << describe(r);
        EXPECT_EQ(r.err, "tinctor: " + out(name) + ": write failed: Permission denied\n");
        EXPECT_EQ(listing(out("")), std::vector<std::string>{"old.png"});
        EXPECT_EQ(fileBytes(out("old.png")), kPrevious);
    }
    ASSERT_EQ(::chmod(out("").c_str(), 0755), 0);
}

// A disk that fills up while the output is written (the child's file-size limit makes writes
// fail with EFBIG, as a full disk fails with ENOSPC): one line, and nothing left but what was
// there.
TEST_F(ReliabilityTest, DiskThatFillsUpWhileTheOutputIsWritten)
{
    const std::string input = in("noise.tif");
    writeImage(input, makeSpec(ColorSpace::RGB, 96, 96), "none");  // 27 KiB of samples
    tool_process::Restrictions restrictions;
    restrictions.maxFileBytes = 16 << 10;  // outputs are twice the input: 16-bit samples
    const struct {
        const char* name;
        std::vector<std::string> options;
    } cases[] = {
        {"new.tif", {"--compression", "none"}},
        {"old.tif", {"--compression", "deflate"}},
        {"new.png", {}},
        {"old.png", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = out(c.name);
        const bool previous = c.name[0] == 'o';
        if (previous)
            writeBytes(target, kPrevious);
        std::vector<std::string> args = {"convert", input, target, "--type", "u16", "--threads", "2"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const Result r = tool_process::run(args, restrictions);
        EXPECT_EQ(r.status, 1) << describe(r);
        EXPECT_EQ(r.signal, 0) << describe(r);
        EXPECT_EQ(r.err, "tinctor: " + target + ": write failed: File too large\n");
        EXPECT_EQ(listing(out("")), previous ? std::vector<std::string>{c.name} : std::vector<std::string>{});
        if (previous) {
            EXPECT_EQ(fileBytes(target), kPrevious);
            ::unlink(target.c_str());
        }
    }
    // Without the limit the same conversions succeed: the limit is what failed them.
    EXPECT_EQ(tool_process::run({"convert", input, out("new.png"), "--type", "u16"}).status, 0);
}

// ---- A kill in the middle of a write --------------------------------------------------------

// The size of the file that the process has open in `dir`, other than its input; -1 while there
// is none.
long long writingInto(pid_t pid, const std::string& dir)
{
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    long long size = -1;
    for (const std::string& fd : listing(fds)) {
        const std::string link = fds + "/" + fd;
        char target[4096];
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0)
            continue;
        target[n] = '\0';
        struct stat st;
        if (startsWith(target, dir + "/") && ::stat(link.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            size = std::max<long long>(size, st.st_size);
    }
    return size;
}

// SIGKILL while the output is half written: the target is not there (or is the earlier output,
// untouched), and where the file system has unnamed files, nothing at all is left in the folder.
TEST_F(ReliabilityTest, KillWhileWritingLeavesTheFolderAsItWas)
{
    const std::string input = in("big.tif");
    writeImage(input, makeSpec(ColorSpace::RGB, 4000, 4000), "none");  // 48 MB of samples
    // Whether the folder's file system has unnamed files, for the tool to write into.
    const int probe = ::open(path("out").c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    const bool unnamed = probe >= 0;
    if (probe >= 0)
        ::close(probe);
    const std::pair<const char*, const char*> cases[] = {{"old.png", "gray"}, {"new.tif", "cmyk"}};
    for (const auto& [name, space] : cases) {
        SCOPED_TRACE(name);
        const std::string target = out(name);
        const bool previous = name[0] == 'o';
        if (previous)
            writeBytes(target, kPrevious);
        tool_process::Background child({"convert", input, target, "--to", space, "--threads", "2"});
        Result result;
        bool writing = false;
        // Until the output holds some data, well before the end (tens of megabytes); the child
        // normally gets there in a fraction of a second.
        for (int polls = 0; polls < 200000 && !child.ended(result); ++polls) {
            if (writingInto(child.pid(), path("out")) >= (256 << 10)) {
                writing = true;
                break;
            }
            ::usleep(100);
        }
        ASSERT_TRUE(writing) << "the child ended before it was stopped: " << describe(result);
        result = child.kill();
        EXPECT_EQ(result.signal, SIGKILL);
        std::vector<std::string> left = listing(out(""));
        if (!unnamed) {
            // A named temporary cannot be removed by a process that is killed.
            left.erase(std::remove_if(left.begin(), left.end(), [](const std::string& n) { return n[0] == '.'; }),
                       left.end());
        }
        EXPECT_EQ(left, previous ? std::vector<std::string>{name} : std::vector<std::string>{});
        if (previous) {
            EXPECT_EQ(fileBytes(target), kPrevious);
            ::unlink(target.c_str());
        }
    }
}

// ---- What a run prints ---------------------------------------------------------------------

// Notices describe the output, so a run that fails after planning one (an alpha channel dropped
// into a palette image) prints its single error line and no notice.
TEST_F(ReliabilityTest, NoticesComeOnlyWithAnOutput)
{
    const std::string whole = in("alpha.tif");
    writeImage(whole, makeSpec(ColorSpace::RGB, 64, 64, true), "none");
    const Result ok = tool_process::run({"convert", whole, out("indexed.png"), "--palette", "web"});
    ASSERT_EQ(ok.status, 0) << describe(ok);
    EXPECT_EQ(lines(ok.err).size(), 1u) << describe(ok);
    EXPECT_TRUE(startsWith(ok.err, whole + ": alpha channel dropped")) << describe(ok);
    ::unlink(out("indexed.png").c_str());

    const std::string cut = in("cut.tif");
    const std::string bytes = fileBytes(whole);
    writeBytes(cut, bytes.substr(0, bytes.size() * 2 / 3));
    EXPECT_FALSE(runAndCheck({"convert", cut, out("indexed.png"), "--palette", "web"}, out("indexed.png"), false, cut,
                             "a truncated input that would drop its alpha channel"));
}

// --timings adds one line, after the output exists, with the seconds of each phase.
TEST_F(ReliabilityTest, TimingsLineGivesEachPhase)
{
    const std::string input = in("noise.tif");
    writeImage(input, makeSpec(ColorSpace::RGB, 300, 200), "none");
    const Result r = tool_process::run({"convert", input, out("cmyk.tif"), "--to", "cmyk", "--threads", "2", "--timings"});
    ASSERT_EQ(r.status, 0) << describe(r);
    ASSERT_EQ(lines(r.err).size(), 1u) << describe(r);
    const std::string prefix = input + ": read ";
    ASSERT_TRUE(startsWith(r.err, prefix)) << r.err;
    double read = -1, converted = -1, speed = -1, wrote = -1;
    unsigned threads = 0;
    EXPECT_EQ(std::sscanf(r.err.c_str() + prefix.size(), "%lf s, converted %lf s (%lf Mpx/s, %u threads), wrote %lf s",
                          &read, &converted, &speed, &threads, &wrote),
              5)
        << r.err;
    EXPECT_GE(read, 0.0);
    EXPECT_GE(converted, 0.0);
    EXPECT_GE(wrote, 0.0);
    EXPECT_EQ(threads, 2u);
    expectReadable(out("cmyk.tif"));
}

// An image wider than a million pixels (libpng's default limit) that the tool reads, it writes.
TEST_F(ReliabilityTest, WideImagesAreWrittenAsTheyAreRead)
{
    const std::string input = in("wide.png");
    writeImage(input, makeSpec(ColorSpace::RGB, 1100000, 2));
    for (const char* name : {"wide-grey.png", "wide-grey.tif"}) {
        EXPECT_TRUE(runAndCheck({"convert", input, out(name), "--to", "gray"}, out(name), false, input, name));
        ::unlink(out(name).c_str());
    }
}

}  // namespace
