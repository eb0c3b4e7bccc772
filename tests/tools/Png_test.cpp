// The PNG reader and writer: round trips through our own writer, files made directly with libpng
// (as other programs write them), and damaged or hostile files.
#include "tools/ImageFile.h"

#include <gtest/gtest.h>

#include "TempDirTest.h"
#include <png.h>
#include <zlib.h>

#include <unistd.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using tinctor::ImageSpec;
using tinctor::Limits;
using tinctor::SampleKind;
using tinctor::ToolError;
using Vantrel::ColorSpace;

// ---- a fresh directory per test -------------------------------------------------------------

class PngTest : public TempDirTest {
protected:

};

// Reads a whole file as raw bytes. The binary flag keeps CR and LF bytes as stored, and a path
// that cannot be opened gives an empty vector rather than an error.
std::vector<unsigned char> readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces the file with exactly these bytes. Truncation matters because several tests write one
// name again and again in a loop: a shorter cut must not keep the tail of the longer one before
// it. The stream closes on return, so the reader that opens the path next sees the full content.
void writeBytes(const std::string& path, const std::vector<unsigned char>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Deterministic filler bytes that do not compress, so that the image data of a small file is long.
std::vector<unsigned char> noise(std::size_t n, std::uint32_t seed)
{
    // A xorshift generator: the same seed gives the same bytes on each run, so a failure can be
    // repeated.
    std::vector<unsigned char> v(n);
    // A state of 0 would stay 0 through the shifts and xors below and fill the buffer with zeros.
    // The added constant means that seed 0 starts at 12345 instead.
    std::uint32_t x = seed * 2654435761u + 12345u;
    for (auto& b : v) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Takes the top eight bits of the state, which itself carries on to the next byte.
        b = static_cast<unsigned char>(x >> 24);
    }
    return v;
}

// Reads a whole image in bands of the given heights (cycled), as the pipeline does.
std::vector<unsigned char> readAll(tinctor::ImageReader& reader, std::vector<std::uint32_t> bands = {1000000})
{
    // The result is one buffer of height times rowBytes() bytes, with the rows packed one after
    // another without gaps.
    const ImageSpec& s = reader.spec();
    std::vector<unsigned char> data(s.rowBytes() * s.height);
    std::uint32_t y = 0;
    for (std::size_t i = 0; y < s.height; ++i) {
        // The last band is cut to the rows that are left: height 5 with bands {3, 1} reads 3, 1
        // and then min(3, 1) = 1. The default of 1000000 therefore means the whole image in one
        // call. The list must not be empty and must not consist of zeros, or the loop could not
        // advance.
        const std::uint32_t rows = std::min(bands[i % bands.size()], s.height - y);
        reader.readRows(data.data() + s.rowBytes() * y, rows);
        y += rows;
    }
    return data;
}

// Opens and reads in one go. A ToolError from either step passes through to the caller, so tests
// that use this helper do not tell a failure at opening from one while reading rows.
std::vector<unsigned char> readFile(const std::string& path, ImageSpec* spec = nullptr, const Limits& limits = Limits())
{
    auto reader = tinctor::openPng(path, limits);
    // The spec is copied out because the reader, which owns it, is destroyed when this function
    // returns.
    if (spec)
        *spec = reader->spec();
    return readAll(*reader);
}

// Writes all rows in bands, cut at the image height in the same way as in readAll. The data must
// hold at least rowBytes() * height bytes, since the offsets are not checked here.
void writeFile(const std::string& path, const ImageSpec& spec, const std::vector<unsigned char>& data,
               std::vector<std::uint32_t> bands = {1000000})
{
    auto writer = tinctor::createPng(path, spec, tinctor::WriteOptions());
    std::uint32_t y = 0;
    for (std::size_t i = 0; y < spec.height; ++i) {
        const std::uint32_t rows = std::min(bands[i % bands.size()], spec.height - y);
        writer->writeRows(data.data() + spec.rowBytes() * y, rows);
        y += rows;
    }
    // finish() comes after the last row; WriteFailuresNameTheFile shows that it throws when rows
    // are missing.
    writer->finish();
}

// Reinterprets bytes as 16-bit samples in machine order. Copying with memcpy avoids reading
// through a pointer that may not be aligned for 16 bits. An odd last byte would be dropped by the
// division.
std::vector<std::uint16_t> asU16(const std::vector<unsigned char>& bytes)
{
    std::vector<std::uint16_t> v(bytes.size() / 2);
    std::memcpy(v.data(), bytes.data(), v.size() * 2);
    return v;
}

// The inverse of asU16: two bytes per sample, in machine order, which is the form the writer takes
// its 16-bit rows in.
std::vector<unsigned char> fromU16(const std::vector<std::uint16_t>& v)
{
    std::vector<unsigned char> bytes(v.size() * 2);
    std::memcpy(bytes.data(), v.data(), bytes.size());
    return bytes;
}

// ---- libpng directly: files as another program writes them, and reading ours back raw ---------

struct RawPng {
    // Describes a file for writeRaw. The height must equal rows.size(), because libpng takes that
    // many row pointers from the array.
    png_uint_32 width = 0, height = 0;
    int bitDepth = 8, colorType = PNG_COLOR_TYPE_RGB, interlace = PNG_INTERLACE_NONE;
    std::vector<png_color> plte;
    // May be shorter than plte: by the PNG standard, entries without a tRNS value are opaque. When
    // empty, no alpha list is written.
    std::vector<png_byte> trnsAlpha;  // palette images
    bool hasTrnsColor = false;        // grey and RGB images
    png_color_16 trnsColor = {};
    int sbit = 0;
    // A physX of 0 means that no pHYs chunk is written, whatever physY holds.
    png_uint_32 physX = 0, physY = 0;
    int physUnit = PNG_RESOLUTION_METER;
    std::vector<png_byte> iccp;
    // Each row must hold the full packed width: 7 pixels of 4 bits need 4 bytes, with the last
    // half byte unused.
    std::vector<std::vector<png_byte>> rows;  // as stored: packed, 16-bit big-endian
};

// libpng does not allow an error handler to return, so this jumps to the setjmp in writeRawGuarded
// or readRawGuarded, which then returns false.
void rawError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
// Replaces the default handler, which would print warnings to stderr among the test output.
void rawWarning(png_structp, png_const_charp) {}

// The part of writing that libpng may leave by longjmp. It has no C++ objects of its own, because
// jumping over a destructor that should run is undefined behaviour. Vectors, the file and the
// libpng structs belong to writeRaw, which cleans them up whether this returns true or false.
bool writeRawGuarded(png_structp png, png_infop info, std::FILE* fp, const RawPng* p, png_bytepp rows)
{
    // Must come before the other libpng calls here: an error raised earlier would jump to a point
    // that has not been set. After an error, control comes back here with a nonzero value.
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_init_io(png, fp);
    png_set_check_for_invalid_index(png, -1);  // let a test write indexes beyond its palette
    // The header goes in first because libpng checks the palette against its colour type and bit
    // depth, for example at most 16 entries at 4 bits.
    png_set_IHDR(png, info, p->width, p->height, p->bitDepth, p->colorType, p->interlace, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!p->plte.empty())
        png_set_PLTE(png, info, p->plte.data(), static_cast<int>(p->plte.size()));
    if (!p->trnsAlpha.empty())
        png_set_tRNS(png, info, p->trnsAlpha.data(), static_cast<int>(p->trnsAlpha.size()), nullptr);
    // Grey and RGB images have one transparent colour instead of an alpha list, hence the null
    // list with a count of 0.
    if (p->hasTrnsColor)
        png_set_tRNS(png, info, nullptr, 0, &p->trnsColor);
    if (p->physX)
        png_set_pHYs(png, info, p->physX, p->physY, p->physUnit);
    if (!p->iccp.empty())
        png_set_iCCP(png, info, "test", PNG_COMPRESSION_TYPE_BASE, p->iccp.data(), static_cast<png_uint_32>(p->iccp.size()));
    // Writes the chunks that come before the image data, so everything set on info above has to be
    // there by now.
    png_write_info(png, info);
    // Takes whole rows even for Adam7: libpng splits them into the seven passes itself, so callers
    // fill RawPng::rows the same way for both interlace modes.
    png_write_image(png, rows);
    png_write_end(png, info);
    return true;
}

// Writes p with libpng alone, independent of our writer. The function returns void because the
// ASSERT macros need that. A failed ASSERT leaves this function only, and the calling test runs on
// with the failure recorded.
void writeRaw(const std::string& path, const RawPng& p)
{
    std::FILE* fp = std::fopen(path.c_str(), "wb");
    ASSERT_NE(fp, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, rawError, rawWarning);
    png_infop info = png_create_info_struct(png);
    std::vector<png_bytep> rows;
    // The pointers refer straight into p.rows, so p must stay alive and unchanged until the write
    // is over. The cast is there because png_bytep is not a pointer to const.
    for (auto& r : p.rows)
        rows.push_back(const_cast<png_bytep>(r.data()));
    const bool ok = writeRawGuarded(png, info, fp, &p, rows.data());
    // Cleanup and close come before the check of ok, so that a failed write leaks neither the
    // structs nor the file. Closing also flushes the data that the test is about to read.
    png_destroy_write_struct(&png, &info);
    std::fclose(fp);
    ASSERT_TRUE(ok) << "libpng could not write the test file";
}

// What libpng finds in a file when no conversions are asked for. The defaults stay in place for
// chunks that the file lacks, so an empty plte means no PLTE.
struct RawRead {
    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colorType = 0;
    std::vector<png_color> plte;
    bool hasSbit = false;
    png_color_8 sbit = {};
    bool hasPhys = false;
    png_uint_32 physX = 0, physY = 0;
    // Set to -1, which is neither of libpng's unit values, until a pHYs chunk is found.
    int physUnit = -1;
    std::vector<png_byte> data;  // rows as stored, no transformations
};

// The reading counterpart of writeRawGuarded, with the same rule: only plain local variables
// between setjmp and a possible longjmp. Anything that owns memory lives in readRaw and is reached
// through pointers.
bool readRawGuarded(png_structp png, png_infop info, std::FILE* fp, RawRead* r, std::vector<png_byte>* data)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_init_io(png, fp);
    png_read_info(png, info);
    int interlace, compression, filter;
    png_get_IHDR(png, info, &r->width, &r->height, &r->bitDepth, &r->colorType, &interlace, &compression, &filter);
    png_colorp plte;
    int n;
    // The returned array belongs to info and goes away with it, so the entries are copied. The
    // same holds for the sBIT record below.
    if (png_get_PLTE(png, info, &plte, &n))
        r->plte.assign(plte, plte + n);
    png_color_8p sbit;
    if (png_get_sBIT(png, info, &sbit)) {
        r->hasSbit = true;
        r->sbit = *sbit;
    }
    r->hasPhys = png_get_pHYs(png, info, &r->physX, &r->physY, &r->physUnit) != 0;
    // No transformations were requested, so this is the packed size as stored: 9 palette pixels of
    // 8 bits give 9 bytes, and 3 grey pixels of 16 bits give 6.
    const std::size_t rowBytes = png_get_rowbytes(png, info);
    data->resize(rowBytes * r->height);
    // One read per row fits files without interlacing. An Adam7 file would need its passes
    // combined.
    for (png_uint_32 y = 0; y < r->height; ++y)
        png_read_row(png, data->data() + rowBytes * y, nullptr);
    // Reads on to IEND, so a file with complete pixels but a missing or damaged end still counts
    // as a failure.
    png_read_end(png, nullptr);
    return true;
}

// Reports problems with EXPECT because ASSERT cannot be used in a function that returns a value.
// On failure the caller gets a record that is empty or filled in part, and its own checks then
// fail too.
RawRead readRaw(const std::string& path)
{
    RawRead r;
    std::FILE* fp = std::fopen(path.c_str(), "rb");
    EXPECT_NE(fp, nullptr);
    // The EXPECT above does not stop the function, and libpng must not be handed a null file.
    if (!fp)
        return r;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, rawError, rawWarning);
    png_infop info = png_create_info_struct(png);
    const bool ok = readRawGuarded(png, info, fp, &r, &r.data);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(fp);
    EXPECT_TRUE(ok) << "libpng could not read " << path;
    return r;
}

// Hand-made chunks, for headers no writer would produce.
void appendChunk(std::vector<unsigned char>& out, const char type[4], const std::vector<unsigned char>& data)
{
    // The length field counts the data alone, not the type or the checksum. An empty IEND thus has
    // length 0 but takes up 4 + 4 + 4 = 12 bytes.
    const std::uint32_t n = static_cast<std::uint32_t>(data.size());
    const unsigned char length[4] = {static_cast<unsigned char>(n >> 24), static_cast<unsigned char>(n >> 16),
                                     static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)};
    out.insert(out.end(), length, length + 4);
    // Kept as an offset and not as a pointer, since the inserts that follow may move the buffer.
    const std::size_t typeAt = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    // The checksum covers the type and the data but not the length, so it starts at typeAt.
    const std::uint32_t crc = static_cast<std::uint32_t>(
        crc32(0, out.data() + typeAt, static_cast<uInt>(out.size() - typeAt)));
    const unsigned char c[4] = {static_cast<unsigned char>(crc >> 24), static_cast<unsigned char>(crc >> 16),
                                static_cast<unsigned char>(crc >> 8), static_cast<unsigned char>(crc)};
    out.insert(out.end(), c, c + 4);
}

// Big-endian, as PNG and ICC headers store integers: 400 = 0x190 becomes 0, 0, 1, 0x90.
std::vector<unsigned char> be32(std::uint32_t v)
{
    return {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 8),
            static_cast<unsigned char>(v)};
}

// Builds a file with any header fields, including ones that libpng refuses to write. The checksums
// are correct, so a reader has to object to the fields themselves and not to a CRC. The image data
// does not match the declared size.
std::vector<unsigned char> handMadePng(std::uint32_t width, std::uint32_t height, int depth, int colorType, int interlace)
{
    std::vector<unsigned char> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<unsigned char> ihdr = be32(width);
    const auto h = be32(height);
    ihdr.insert(ihdr.end(), h.begin(), h.end());
    // Completes the 13 bytes of IHDR: two sizes of 4 bytes, depth, colour type, the compression
    // and filter methods (0 is the one value PNG defines for each), and interlace.
    ihdr.insert(ihdr.end(), {static_cast<unsigned char>(depth), static_cast<unsigned char>(colorType), 0, 0,
                             static_cast<unsigned char>(interlace)});
    appendChunk(out, "IHDR", ihdr);
    // A little image data: a valid zlib stream of a few zero bytes.
    std::vector<unsigned char> zeros(64, 0), z(256);
    // In and out value: it holds the room in z before the call and the compressed length after it.
    // That is why z is cut to zlen before it goes into the IDAT chunk.
    uLongf zlen = z.size();
    compress(z.data(), &zlen, zeros.data(), zeros.size());
    z.resize(zlen);
    appendChunk(out, "IDAT", z);
    appendChunk(out, "IEND", {});
    return out;
}

// A spec with the sample depth in full use, 16 bits for U16 and 8 otherwise. Tests that need fewer
// bits, a palette, a resolution or float samples change the result afterwards.
ImageSpec specOf(ColorSpace::Scheme scheme, SampleKind sample, std::uint32_t w, std::uint32_t h, int extra = 0)
{
    ImageSpec s;
    s.scheme = scheme;
    s.sample = sample;
    s.bitsPerSample = sample == SampleKind::U16 ? 16 : 8;
    s.width = w;
    s.height = h;
    s.extraChannels = extra;
    // One extra channel is taken to be alpha. With two extras alpha stays false.
    s.alpha = extra == 1;
    return s;
}

// ---- round trips through our own writer and reader -------------------------------------------

struct RoundTrip {
    // One layout to write, with the colour type and depth that libpng must then find in the file.
    const char* name;
    ColorSpace::Scheme scheme;
    int extra;
    SampleKind sample;
    std::uint32_t width, height;
    int pngColorType;
    int pngDepth;
};

TEST_F(PngTest, RoundTripsEveryLayoutPngHolds)
{
    // The eight cases are grey or RGB, with or without alpha, in 8 or 16 bits. Sizes of one pixel,
    // one column and odd widths are mixed in to catch mistakes in row sizes.
    const RoundTrip cases[] = {
        {"grey8", ColorSpace::GRAYSCALE, 0, SampleKind::U8, 7, 5, PNG_COLOR_TYPE_GRAY, 8},
        {"greyAlpha8", ColorSpace::GRAYSCALE, 1, SampleKind::U8, 1, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8},
        {"rgb8", ColorSpace::RGB, 0, SampleKind::U8, 33, 17, PNG_COLOR_TYPE_RGB, 8},
        {"rgba8", ColorSpace::RGB, 1, SampleKind::U8, 5, 9, PNG_COLOR_TYPE_RGB_ALPHA, 8},
        {"grey16", ColorSpace::GRAYSCALE, 0, SampleKind::U16, 3, 11, PNG_COLOR_TYPE_GRAY, 16},
        {"greyAlpha16", ColorSpace::GRAYSCALE, 1, SampleKind::U16, 13, 2, PNG_COLOR_TYPE_GRAY_ALPHA, 16},
        {"rgb16", ColorSpace::RGB, 0, SampleKind::U16, 1, 23, PNG_COLOR_TYPE_RGB, 16},
        {"rgba16", ColorSpace::RGB, 1, SampleKind::U16, 17, 7, PNG_COLOR_TYPE_RGB_ALPHA, 16},
    };
    // Each case gets its own seed, so pixels left over from another case could not match by
    // accident.
    int seed = 1;
    for (const RoundTrip& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = file(std::string(c.name) + ".png");
        ImageSpec spec = specOf(c.scheme, c.sample, c.width, c.height, c.extra);
        const std::vector<unsigned char> data = noise(spec.rowBytes() * spec.height, seed++);
        // Written in bands of 2, 1, 3 and read below in bands of 3, 1. For height 5 that is 2 + 1
        // + 2 against 3 + 1 + 1, so the result must not depend on how the rows are grouped.
        writeFile(path, spec, data, {2, 1, 3});

        ImageSpec got;
        auto reader = tinctor::openPng(path, Limits());
        // The spec is copied before the rows are read, so the checks below look at what was known
        // right after opening.
        got = reader->spec();
        EXPECT_EQ(readAll(*reader, {3, 1}), data);
        EXPECT_EQ(got.width, c.width);
        EXPECT_EQ(got.height, c.height);
        EXPECT_EQ(got.scheme, c.scheme);
        EXPECT_EQ(got.sample, c.sample);
        EXPECT_EQ(got.bitsPerSample, c.sample == SampleKind::U16 ? 16 : 8);
        EXPECT_EQ(got.extraChannels, c.extra);
        EXPECT_EQ(got.alpha, c.extra == 1);
        EXPECT_FALSE(got.indexed);
        EXPECT_FALSE(got.planar);
        EXPECT_EQ(got.format, "PNG");
        EXPECT_FALSE(got.hasResolution);
        EXPECT_FALSE(got.hasIccProfile);

        // Another reader sees the layout we meant, 16-bit samples big-endian.
        const RawRead raw = readRaw(path);
        EXPECT_EQ(raw.colorType, c.pngColorType);
        EXPECT_EQ(raw.bitDepth, c.pngDepth);
        // All bits of each sample are significant here, so the writer has no reason to add sBIT.
        EXPECT_FALSE(raw.hasSbit);
        if (c.sample == SampleKind::U16) {
            const std::vector<std::uint16_t> samples = asU16(data);
            // An ASSERT, because the loop below indexes raw.data by the number of samples.
            ASSERT_EQ(raw.data.size(), samples.size() * 2);
            for (std::size_t i = 0; i < samples.size(); ++i)
                ASSERT_EQ(raw.data[2 * i] << 8 | raw.data[2 * i + 1], samples[i]) << "sample " << i;
        } else {
            EXPECT_EQ(raw.data, data);
        }
    }
}

TEST_F(PngTest, IndexedRoundTripKeepsIndexesAndPalette)
{
    // An indexed image keeps the scheme of its palette, RGB, but stores one byte per pixel.
    ImageSpec spec = specOf(ColorSpace::RGB, SampleKind::U8, 9, 4);
    spec.indexed = true;
    spec.palette.entryBits = 8;
    spec.palette.rgb = {0, 0, 0, 255, 255, 255, 10, 20, 30, 200, 100, 50, 1, 2, 3};
    std::vector<unsigned char> data(spec.rowBytes() * spec.height);
    // Runs through 0, 2, 4, 1, 3 and repeats, so all five palette entries are used and none is out
    // of range.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>((i * 7) % 5);
    const std::string path = file("indexed.png");
    writeFile(path, spec, data, {3});

    ImageSpec got;
    EXPECT_EQ(readFile(path, &got), data);
    EXPECT_TRUE(got.indexed);
    EXPECT_EQ(got.channels(), 1);
    EXPECT_EQ(got.sample, SampleKind::U8);
    EXPECT_EQ(got.extraChannels, 0);
    EXPECT_EQ(got.palette.entryBits, 8);
    EXPECT_EQ(got.palette.rgb, spec.palette.rgb);

    const RawRead raw = readRaw(path);
    EXPECT_EQ(raw.colorType, PNG_COLOR_TYPE_PALETTE);
    EXPECT_EQ(raw.bitDepth, 8);
    // The palette is stored at its own length and not filled up to 256 entries, so a later reader
    // can still tell which indexes are invalid.
    EXPECT_EQ(raw.plte.size(), 5u);
}

TEST_F(PngTest, SixteenBitPaletteEntriesAndSixteenBitIndexesAreNarrowed)
{
    // A TIFF colour map has 16-bit entries; PNG's PLTE holds 8 bits: v * 255 / 65535, rounded.
    ImageSpec spec = specOf(ColorSpace::RGB, SampleKind::U16, 4, 1);
    // Nine values make three entries, so 2 is the highest valid index below.
    spec.indexed = true;
    spec.palette.entryBits = 16;
    // The values sit close to rounding limits. The scale amounts to a division by 257: 128 gives
    // 0.498 and becomes 0, 129 gives 0.502 and becomes 1, 32767 gives 127.498 and becomes 127,
    // 65407 gives 254.502 and becomes 255.
    spec.palette.rgb = {0, 65535, 32767, 257, 128, 129, 65407, 65408, 1000};
    const std::vector<std::uint16_t> indexes = {2, 0, 1, 2};
    const std::string path = file("narrowed.png");
    writeFile(path, spec, fromU16(indexes));

    ImageSpec got;
    // The indexes went in as 16-bit samples and come back as single bytes with the same values.
    // Only palette colours are scaled; scaling an index would point it at another entry.
    EXPECT_EQ(readFile(path, &got), std::vector<unsigned char>({2, 0, 1, 2}));
    ASSERT_EQ(got.palette.rgb.size(), spec.palette.rgb.size());
    for (std::size_t i = 0; i < spec.palette.rgb.size(); ++i) {
        const double exact = spec.palette.rgb[i] * 255.0 / 65535.0;
        EXPECT_EQ(got.palette.rgb[i], static_cast<int>(exact + 0.5)) << "entry value " << i;
    }
}

TEST_F(PngTest, FewerSignificantBitsAreScaledToTheStoredDepthWithSbit)
{
    struct Case {
        SampleKind sample;
        int bits;
        std::vector<std::uint16_t> samples;
    };
    // Each list holds 0 and the largest value for its depth, which must reach the full stored
    // range, as well as values in between where the rounding shows.
    const Case cases[] = {
        {SampleKind::U16, 12, {0, 1, 2048, 4095}},
        {SampleKind::U16, 10, {0, 3, 511, 1023}},
        {SampleKind::U8, 4, {0, 1, 8, 15}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        ImageSpec spec = specOf(ColorSpace::GRAYSCALE, c.sample, 4, 1);
        spec.bitsPerSample = c.bits;
        std::vector<unsigned char> data;
        // 16-bit samples are handed over as machine-order byte pairs, while the 8-bit case narrows
        // each number to one byte.
        if (c.sample == SampleKind::U16)
            data = fromU16(c.samples);
        else
            data.assign(c.samples.begin(), c.samples.end());
        const std::string path = file("sbit.png");
        writeFile(path, spec, data);

        const RawRead raw = readRaw(path);
        ASSERT_TRUE(raw.hasSbit);
        EXPECT_EQ(raw.sbit.gray, c.bits);
        // The top of the stored range. For 12 bits, 2048 becomes 2048 * 65535 / 4095 = 32775.502,
        // rounded to 32776; for 4 bits, 8 becomes 8 * 255 / 15 = 136. A plain shift would take
        // 4095 only to 65520.
        const int full = c.sample == SampleKind::U16 ? 65535 : 255;
        ImageSpec got;
        const std::vector<unsigned char> back = readFile(path, &got);
        // Our reader reports the stored depth even though the file carries sBIT, because the
        // samples it returns have already been scaled to that range.
        EXPECT_EQ(got.bitsPerSample, c.sample == SampleKind::U16 ? 16 : 8);
        for (std::size_t i = 0; i < c.samples.size(); ++i) {
            const double exact = c.samples[i] * double(full) / double((1 << c.bits) - 1);
            const int expected = static_cast<int>(exact + 0.5);
            const int value = c.sample == SampleKind::U16 ? asU16(back)[i] : back[i];
            EXPECT_EQ(value, expected) << "sample " << i;
        }
    }
}

TEST_F(PngTest, ResolutionIsWrittenInPixelsPerMetreAndReadInCentimetres)
{
    // The unit numbers are those of ImageSpec: 2 for inches, 3 for centimetres, 1 for no unit.
    // written tells whether a pHYs chunk is expected, and the last two fields are its values in
    // pixels per metre.
    struct Case {
        int unit;
        double x, y;
        bool written;
        png_uint_32 ppmX, ppmY;
    };
    // 300 / 0.0254 = 11811.02 becomes 11811, and 150 / 0.0254 = 5905.51 becomes 5906. Per
    // centimetre the factor is exactly 100, so 20.5 gives 2050. The x and y values differ so that
    // a swap of the two would show.
    const Case cases[] = {
        {2, 300.0, 150.0, true, 11811, 5906},  // dpi: x / 0.0254, rounded
        {3, 40.0, 20.5, true, 4000, 2050},
        {1, 2.0, 1.0, false, 0, 0},  // no unit: PNG writes no pHYs
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.unit);
        ImageSpec spec = specOf(ColorSpace::RGB, SampleKind::U8, 2, 2);
        spec.hasResolution = true;
        spec.resolutionUnit = c.unit;
        spec.xResolution = c.x;
        spec.yResolution = c.y;
        const std::string path = file("res.png");
        writeFile(path, spec, std::vector<unsigned char>(spec.rowBytes() * 2, 9));

        const RawRead raw = readRaw(path);
        EXPECT_EQ(raw.hasPhys, c.written);
        ImageSpec got;
        readFile(path, &got);
        EXPECT_EQ(got.hasResolution, c.written);
        // Without a chunk there are no values to compare.
        if (!c.written)
            continue;
        EXPECT_EQ(raw.physUnit, PNG_RESOLUTION_METER);
        EXPECT_EQ(raw.physX, c.ppmX);
        EXPECT_EQ(raw.physY, c.ppmY);
        // A file written in dpi does not come back in dpi: 300 becomes 11811 per metre and is read
        // as 118.11 per centimetre. The original unit is not stored in the file.
        EXPECT_EQ(got.resolutionUnit, 3);
        EXPECT_DOUBLE_EQ(got.xResolution, c.ppmX / 100.0);
        EXPECT_DOUBLE_EQ(got.yResolution, c.ppmY / 100.0);
    }
}

// ---- files made by another writer ----------------------------------------------------------

TEST_F(PngTest, FourBitPaletteIsReadAsIndexes)
{
    RawPng p;
    p.width = 7;  // odd: the last byte of each row holds one index
    p.height = 3;
    p.bitDepth = 4;
    p.colorType = PNG_COLOR_TYPE_PALETTE;
    // Eleven entries, fewer than the 16 that 4 bits could address, so the entry count checked
    // below has to come from PLTE and not from the bit depth.
    for (int i = 0; i < 11; ++i)
        p.plte.push_back(png_color{static_cast<png_byte>(20 * i), static_cast<png_byte>(255 - i), static_cast<png_byte>(i)});
    std::vector<unsigned char> expected;
    for (png_uint_32 y = 0; y < p.height; ++y) {
        std::vector<png_byte> row(4, 0);
        for (png_uint_32 x = 0; x < p.width; ++x) {
            const unsigned index = (x * 3 + y * 5) % 11;
            // The left pixel goes into the high half of the byte. Row 0 has the indexes 0, 3, 6,
            // 9, 1, 4, 7 and packs to 0x03, 0x69, 0x14, 0x70.
            row[x / 2] |= static_cast<png_byte>(x % 2 ? index : index << 4);
            expected.push_back(static_cast<unsigned char>(index));
        }
        p.rows.push_back(row);
    }
    const std::string path = file("pal4.png");
    writeRaw(path, p);

    ImageSpec got;
    EXPECT_EQ(readFile(path, &got), expected);
    EXPECT_TRUE(got.indexed);
    EXPECT_EQ(got.scheme, ColorSpace::RGB);
    EXPECT_EQ(got.sample, SampleKind::U8);
    // The indexes are unpacked to one byte each, so the reported depth is 8 and not the 4 bits of
    // the file.
    EXPECT_EQ(got.bitsPerSample, 8);
    EXPECT_FALSE(got.alpha);
    // Guards the loop below, which would otherwise read past a shorter palette.
    ASSERT_EQ(got.palette.entries(), 11);
    EXPECT_EQ(got.palette.entryBits, 8);
    for (int i = 0; i < 11; ++i) {
        EXPECT_EQ(got.palette.rgb[3 * i], p.plte[i].red);
        EXPECT_EQ(got.palette.rgb[3 * i + 1], p.plte[i].green);
        EXPECT_EQ(got.palette.rgb[3 * i + 2], p.plte[i].blue);
    }
}

TEST_F(PngTest, PaletteWithTransparencyIsExpandedToRgba)
{
    RawPng p;
    p.width = 5;
    p.height = 2;
    p.bitDepth = 2;
    p.colorType = PNG_COLOR_TYPE_PALETTE;
    p.plte = {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}, {100, 110, 120}};
    p.trnsAlpha = {0, 128};  // entries 2 and 3 are opaque
    std::vector<unsigned char> expected;
    for (png_uint_32 y = 0; y < p.height; ++y) {
        std::vector<png_byte> row(2, 0);
        for (png_uint_32 x = 0; x < p.width; ++x) {
            const unsigned index = (x + y) % 4;
            // Four pixels per byte, leftmost in the top bits: shifts 6, 4, 2, 0. Row 0 has the
            // indexes 0, 1, 2, 3, 0 and packs to 0x1B, 0x00.
            row[x / 4] |= static_cast<png_byte>(index << (6 - 2 * (x % 4)));
            // Indexes 0 and 1 take their alpha from tRNS, the others 255. The partly transparent
            // value 128 shows that alpha is carried over and not reduced to on or off.
            expected.insert(expected.end(), {p.plte[index].red, p.plte[index].green, p.plte[index].blue,
                                             static_cast<unsigned char>(index < 2 ? p.trnsAlpha[index] : 255)});
        }
        p.rows.push_back(row);
    }
    const std::string path = file("paltrns.png");
    writeRaw(path, p);

    ImageSpec got;
    EXPECT_EQ(readFile(path, &got), expected);
    // The spec's palette entries are RGB triples with no place for alpha, so such a file is
    // delivered as plain RGBA pixels instead of indexes.
    EXPECT_FALSE(got.indexed);
    EXPECT_EQ(got.scheme, ColorSpace::RGB);
    EXPECT_EQ(got.extraChannels, 1);
    EXPECT_TRUE(got.alpha);
    EXPECT_EQ(got.sample, SampleKind::U8);
}

TEST_F(PngTest, LowBitGreyIsScaledToTheFullEightBitRange)
{
    for (int depth : {1, 2, 4}) {
        SCOPED_TRACE(depth);
        RawPng p;
        p.width = 11;
        p.height = 2;
        p.bitDepth = depth;
        p.colorType = PNG_COLOR_TYPE_GRAY;
        // The largest value of the depth: 1, 3 or 15. Each divides 255, so the factors are the
        // whole numbers 255, 85 and 17.
        const int top = (1 << depth) - 1;
        std::vector<unsigned char> expected;
        for (png_uint_32 y = 0; y < p.height; ++y) {
            std::vector<png_byte> row((p.width * depth + 7) / 8, 0);
            for (png_uint_32 x = 0; x < p.width; ++x) {
                // The step of 3 with an offset per row reaches all values of the depth: at 4 bits
                // the two rows together cover 0 to 15.
                const int v = static_cast<int>(x * 3 + y) % (top + 1);
                // Packs from the top bit down. At depth 2, pixel 5 starts at bit 10, which is byte
                // 1 with shift 8 - 2 - 2 = 4.
                const int shift = 8 - depth - static_cast<int>((x * depth) % 8);
                row[x * depth / 8] |= static_cast<png_byte>(v << shift);
                expected.push_back(static_cast<unsigned char>(v * 255 / top));  // exact for 1, 2, 4 bits
            }
            p.rows.push_back(row);
        }
        const std::string path = file("grey-low.png");
        writeRaw(path, p);

        ImageSpec got;
        EXPECT_EQ(readFile(path, &got), expected);
        EXPECT_EQ(got.scheme, ColorSpace::GRAYSCALE);
        EXPECT_EQ(got.sample, SampleKind::U8);
        EXPECT_EQ(got.bitsPerSample, 8);
        EXPECT_EQ(got.extraChannels, 0);
    }
}

TEST_F(PngTest, InterlacedImageIsDecodedWhole)
{
    RawPng p;
    p.width = 13;
    p.height = 11;
    p.colorType = PNG_COLOR_TYPE_RGB;
    p.interlace = PNG_INTERLACE_ADAM7;
    const std::vector<unsigned char> pixels = noise(13 * 11 * 3, 77);
    // A row is 13 pixels of 3 bytes, 39 in all. The rows are given in normal order, and libpng
    // spreads them over the passes.
    for (png_uint_32 y = 0; y < p.height; ++y)
        p.rows.emplace_back(pixels.begin() + y * 39, pixels.begin() + (y + 1) * 39);
    const std::string path = file("adam7.png");
    writeRaw(path, p);

    auto reader = tinctor::openPng(path, Limits());
    EXPECT_EQ(reader->spec().scheme, ColorSpace::RGB);
    // The odd rows of an Adam7 image come in its last pass, so even the first band of 4 rows needs
    // data from the end of the stream. Small bands therefore check that the rows are complete
    // before any is handed out.
    EXPECT_EQ(readAll(*reader, {4, 1, 2}), pixels);
}

TEST_F(PngTest, SixteenBitRgbaIsReadInMachineOrder)
{
    RawPng p;
    p.width = 3;
    p.height = 2;
    p.bitDepth = 16;
    p.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
    const std::vector<unsigned char> stored = noise(3 * 2 * 8, 5);
    std::vector<std::uint16_t> expected;
    // PNG stores the high byte first, so the bytes 0x12, 0x34 mean 0x1234. Working out the value
    // by shifts makes the expectation the same on any machine.
    for (std::size_t i = 0; i < stored.size(); i += 2)
        expected.push_back(static_cast<std::uint16_t>(stored[i] << 8 | stored[i + 1]));
    // A row takes 3 pixels * 4 channels * 2 bytes = 24 bytes.
    for (png_uint_32 y = 0; y < p.height; ++y)
        p.rows.emplace_back(stored.begin() + y * 24, stored.begin() + (y + 1) * 24);
    const std::string path = file("rgba16.png");
    writeRaw(path, p);

    ImageSpec got;
    EXPECT_EQ(asU16(readFile(path, &got)), expected);
    EXPECT_EQ(got.sample, SampleKind::U16);
    EXPECT_EQ(got.bitsPerSample, 16);
    EXPECT_EQ(got.extraChannels, 1);
    EXPECT_TRUE(got.alpha);
}

TEST_F(PngTest, TransparentColourBecomesAnAlphaChannel)
{
    struct Case {
        int colorType;
        ColorSpace::Scheme scheme;
        int channels;
    };
    // The number of channels is that of the file. The image read back has one more, for alpha.
    for (const Case& c : {Case{PNG_COLOR_TYPE_GRAY, ColorSpace::GRAYSCALE, 1}, Case{PNG_COLOR_TYPE_RGB, ColorSpace::RGB, 3}}) {
        SCOPED_TRACE(c.channels);
        RawPng p;
        p.width = 4;
        p.height = 1;
        p.colorType = c.colorType;
        p.hasTrnsColor = true;
        // Both forms are filled in, because libpng uses gray for grey images and red, green and
        // blue for RGB ones.
        p.trnsColor.gray = 0x40;
        p.trnsColor.red = p.trnsColor.green = p.trnsColor.blue = 0x40;
        // 0x41 is one step away from the transparent colour and must stay opaque: the match is
        // exact. The matching pixels at both ends keep their colour and get alpha 0.
        const unsigned char values[4] = {0x40, 0x41, 0x00, 0x40};
        std::vector<png_byte> row;
        std::vector<unsigned char> expected;
        for (unsigned char v : values) {
            for (int k = 0; k < c.channels; ++k) {
                row.push_back(v);
                expected.push_back(v);
            }
            expected.push_back(v == 0x40 ? 0 : 255);
        }
        p.rows.push_back(row);
        const std::string path = file("trns.png");
        writeRaw(path, p);

        ImageSpec got;
        EXPECT_EQ(readFile(path, &got), expected);
        EXPECT_EQ(got.scheme, c.scheme);
        EXPECT_EQ(got.extraChannels, 1);
        EXPECT_TRUE(got.alpha);
    }
}

TEST_F(PngTest, ResolutionWithoutUnitAndIccProfileAreReported)
{
    RawPng p;
    p.width = 2;
    p.height = 2;
    p.colorType = PNG_COLOR_TYPE_RGB;
    // With an unknown unit the two numbers give only the pixel shape. They must come back as 3 and
    // 2, not divided by 100 as values per metre are.
    p.physX = 3;
    p.physY = 2;
    p.physUnit = PNG_RESOLUTION_UNKNOWN;
    // A profile header with an empty tag table, padded so that the compressed chunk is not too
    // short for libpng.
    p.iccp = noise(400, 8);
    // Clears the 128 bytes of the header and the 4 bytes of the tag count. The noise after them
    // stays, which keeps the compressed data long.
    std::fill(p.iccp.begin(), p.iccp.begin() + 132, 0);
    // The profile starts with its own length, which libpng compares with the actual data, so this
    // must follow the size of p.iccp.
    const auto len = be32(400);
    std::copy(len.begin(), len.end(), p.iccp.begin());
    p.iccp[8] = 2;  // version 2.0
    std::memcpy(&p.iccp[12], "mntr", 4);
    // The colour space in the profile has to fit the image: libpng does not accept an RGB profile
    // for a grey file.
    std::memcpy(&p.iccp[16], "RGB ", 4);
    std::memcpy(&p.iccp[20], "XYZ ", 4);
    std::memcpy(&p.iccp[36], "acsp", 4);
    const unsigned char d50[12] = {0, 0, 0xF6, 0xD6, 0, 1, 0, 0, 0, 0, 0xD3, 0x2D};
    std::memcpy(&p.iccp[68], d50, 12);
    p.rows.assign(2, std::vector<png_byte>(6, 100));
    const std::string path = file("meta.png");
    writeRaw(path, p);

    ImageSpec got;
    readFile(path, &got);
    EXPECT_TRUE(got.hasIccProfile);
    EXPECT_TRUE(got.hasResolution);
    EXPECT_EQ(got.resolutionUnit, 1);
    EXPECT_DOUBLE_EQ(got.xResolution, 3.0);
    EXPECT_DOUBLE_EQ(got.yResolution, 2.0);
}

// ---- damaged and hostile files ---------------------------------------------------------------

TEST_F(PngTest, FilesThatAreNotPngAreRefused)
{
    // An empty file, a signature cut one byte short, one with a wrong last byte, and the start of
    // a TIFF file. All must be refused by the signature alone.
    const std::vector<std::vector<unsigned char>> contents = {
        {},
        {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A},  // 7 bytes of the signature
        {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\r', 0, 0, 0, 13},
        {'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0},
    };
    for (std::size_t i = 0; i < contents.size(); ++i) {
        const std::string path = file("bad" + std::to_string(i) + ".png");
        writeBytes(path, contents[i]);
        try {
            // Only openPng is called, so the refusal has to come at opening and not at the first
            // row.
            tinctor::openPng(path, Limits());
            // Reached when nothing was thrown. Without it an accepted file would let the test pass
            // in silence. The other tests that expect an error use the same pattern.
            ADD_FAILURE() << "case " << i << " was accepted";
        } catch (const ToolError& e) {
            EXPECT_EQ(std::string(e.what()), path + ": not a PNG file") << "case " << i;
        }
    }
    const std::string missing = file("missing.png");
    try {
        tinctor::openPng(missing, Limits());
        ADD_FAILURE() << "a missing file was accepted";
    } catch (const ToolError& e) {
        // A missing file must be told apart from one that is not PNG. The end of the message is
        // the system's text for the error, so this comparison depends on the platform's wording.
        EXPECT_EQ(std::string(e.what()), missing + ": cannot be opened: No such file or directory");
    }
}

// A small valid file whose image data is long, for cutting and corrupting.
std::vector<unsigned char> sampleFile(const std::string& path, int interlace)
{
    RawPng p;
    p.width = 40;
    p.height = 30;
    p.colorType = PNG_COLOR_TYPE_RGB;
    p.interlace = interlace;
    // The interlace value is 0 or 1, so the plain and the Adam7 sample have different pixels, from
    // seeds 9 and 10.
    const std::vector<unsigned char> pixels = noise(40 * 30 * 3, 9 + interlace);
    for (png_uint_32 y = 0; y < p.height; ++y)
        p.rows.emplace_back(pixels.begin() + y * 120, pixels.begin() + (y + 1) * 120);
    // Written by libpng and not by our writer, so the damage tests do not depend on our own
    // output.
    writeRaw(path, p);
    return readBytes(path);
}

// Where the chunk of this type starts (its length field), or 0.
std::size_t findChunk(const std::vector<unsigned char>& bytes, const char type[4])
{
    // Starts behind the 8-byte signature, which is also why 0 can stand for not found. 12 bytes is
    // the smallest chunk, so the length and type can be read whenever the loop condition holds.
    for (std::size_t at = 8; at + 12 <= bytes.size();) {
        const std::size_t length =
            std::size_t(bytes[at]) << 24 | std::size_t(bytes[at + 1]) << 16 | std::size_t(bytes[at + 2]) << 8 | bytes[at + 3];
        if (std::memcmp(&bytes[at + 4], type, 4) == 0)
            return at;
        // Steps over length, type and checksum (12 bytes) plus the data. The first chunk of the
        // type is returned, which matters when there are several IDATs.
        at += 12 + length;
    }
    return 0;
}

TEST_F(PngTest, ChecksumErrorsInCriticalChunksAreCorruption)
{
    const std::vector<unsigned char> good = sampleFile(file("good.png"), PNG_INTERLACE_NONE);
    const std::size_t idat = findChunk(good, "IDAT");
    ASSERT_GT(idat, 0u);
    // Uses the low two bytes of the length, which is enough below 65536. The sample has 30 rows of
    // 121 bytes with their filter bytes, 3630 in all before compression.
    const std::size_t idatLength = std::size_t(good[idat + 2]) << 8 | good[idat + 3];
    struct Case {
        std::size_t offset;  // a byte to change
        const char* message;
    };
    // Offsets count from the start of the file. 8 + 8 + 3 skips the signature, then the length and
    // type of IHDR, then three bytes of the width. In the second case, the data ends at idat + 8 +
    // idatLength and the checksum follows.
    const Case cases[] = {
        {8 + 8 + 3, ": corrupt PNG file: IHDR: CRC error"},  // the low byte of the width
        {idat + 8 + idatLength + 2, ": corrupt PNG file: IDAT: CRC error"},  // the checksum itself
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<unsigned char> bad = good;
        // Flipping one bit is sure to change the byte: the width goes from 40 to 41, still a valid
        // size, so only the checksum can reveal the damage.
        bad[c.offset] ^= 0x01;
        const std::string path = file("crc.png");
        writeBytes(path, bad);
        try {
            readFile(path);
            ADD_FAILURE() << "the damaged file was read";
        } catch (const ToolError& e) {
            EXPECT_EQ(std::string(e.what()), path + c.message);
        }
    }
}

TEST_F(PngTest, TruncatedFilesNeverYieldRows)
{
    for (int interlace : {PNG_INTERLACE_NONE, PNG_INTERLACE_ADAM7}) {
        // Both modes are tried because interlaced rows cannot be handed out as the data arrives,
        // while plain ones can.
        const std::vector<unsigned char> good = sampleFile(file("good.png"), interlace);
        const std::size_t n = good.size();
        // Inside the IHDR, just after it, through the image data, before IEND and inside it.
        const std::size_t lengths[] = {8, 12, 20, 33, 40, 60, n / 3, n / 2, n - 200, n - 20, n - 12, n - 5, n - 1};
        for (std::size_t length : lengths) {
            SCOPED_TRACE("interlace " + std::to_string(interlace) + ", length " + std::to_string(length));
            const std::string path = file("cut.png");
            writeBytes(path, std::vector<unsigned char>(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(length)));
            try {
                readFile(path);
                ADD_FAILURE() << "the truncated file was read whole";
            } catch (const ToolError& e) {
                EXPECT_EQ(std::string(e.what()), path + ": truncated PNG file");
            }
        }
    }
}

TEST_F(PngTest, DeclaredSizesAboveTheLimitsAreRefusedBeforeDecoding)
{
    // The declared size, the byte limit to set, and the message expected after the path.
    struct Case {
        std::uint32_t width, height;
        int depth, colorType, interlace;
        std::uint64_t maxBytes;
        const char* message;
    };
    // 60000 * 60000 * 8 is 28.8 billion bytes, against a limit of 4 GiB. The palette case counts
    // one byte per pixel although it declares a depth of 1, since indexes are unpacked to bytes.
    // 30 * 30 * 3 = 2700 is exactly one over 2699. The last case expects the message about width
    // or height instead of the byte count.
    const Case cases[] = {
        {60000, 60000, 16, PNG_COLOR_TYPE_RGB_ALPHA, 0, 4ull << 30,
         ": image too large: 60000 x 60000 pixels of 8 bytes exceed the limit of 4294967296 bytes"},
        {60000, 60000, 8, PNG_COLOR_TYPE_RGB, 1, 4ull << 30,
         ": image too large: 60000 x 60000 pixels of 3 bytes exceed the limit of 4294967296 bytes"},
        {2000000000, 2000000000, 1, PNG_COLOR_TYPE_PALETTE, 0, 4ull << 30,
         ": image too large: 2000000000 x 2000000000 pixels of 1 bytes exceed the limit of 4294967296 bytes"},
        {30, 30, 8, PNG_COLOR_TYPE_RGB, 0, 2699, ": image too large: 30 x 30 pixels of 3 bytes exceed the limit of 2699 bytes"},
        {5000, 1, 8, PNG_COLOR_TYPE_GRAY, 0, 4000, ": image too large: its width or height is above the limit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        std::vector<unsigned char> bytes = handMadePng(c.width, c.height, c.depth, c.colorType, c.interlace);
        if (c.colorType == PNG_COLOR_TYPE_PALETTE) {
            // PLTE must come before the image data: rebuild with one.
            bytes.resize(8 + 25);
            // The resize kept the signature (8 bytes) and IHDR (25) and dropped the rest. Two
            // entries are as many as a depth of 1 can address.
            appendChunk(bytes, "PLTE", {0, 0, 0, 255, 255, 255});
            appendChunk(bytes, "IDAT", {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
            appendChunk(bytes, "IEND", {});
        }
        // The file really is tiny, so the huge size exists in the header alone and the refusal
        // cannot come from the amount of data.
        ASSERT_LT(bytes.size(), 200u);
        const std::string path = file("huge.png");
        writeBytes(path, bytes);
        Limits limits;
        limits.maxImageBytes = c.maxBytes;
        try {
            // No row is asked for: the limit has to be applied while opening.
            tinctor::openPng(path, limits);
            ADD_FAILURE() << "the header was accepted";
        } catch (const ToolError& e) {
            EXPECT_EQ(std::string(e.what()), path + c.message);
        }
    }
    // Exactly at the limit is allowed.
    const std::string path = file("fits.png");
    // 30 * 30 * 3 = 2700 bytes with a limit of 2700, the other side of the 2699 case above: the
    // limit itself still passes.
    const ImageSpec spec = specOf(ColorSpace::RGB, SampleKind::U8, 30, 30);
    writeFile(path, spec, std::vector<unsigned char>(2700, 1));
    Limits limits;
    limits.maxImageBytes = 2700;
    EXPECT_EQ(readFile(path, nullptr, limits).size(), 2700u);
}

TEST_F(PngTest, BadHeaderFieldsAreCorruption)
{
    struct Case {
        std::uint32_t width, height;
        int depth, colorType, interlace;
    };
    // 0x80000000 is one more than the largest size PNG allows, 2^31 - 1. The last header is valid
    // in itself; what is wrong there is that the image data comes without a palette before it.
    const Case cases[] = {
        {0, 10, 8, PNG_COLOR_TYPE_RGB, 0},           // no width
        {0x80000000u, 1, 8, PNG_COLOR_TYPE_GRAY, 0},  // beyond what PNG allows
        {10, 10, 4, PNG_COLOR_TYPE_RGB, 0},           // RGB has no 4-bit depth
        {10, 10, 8, 5, 0},                            // no such colour type
        {10, 10, 8, PNG_COLOR_TYPE_RGB, 2},           // no such interlace method
        {10, 10, 8, PNG_COLOR_TYPE_PALETTE, 0},       // palette image without PLTE
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "/" + std::to_string(c.depth) + "/" + std::to_string(c.colorType) + "/" +
                     std::to_string(c.interlace));
        const std::string path = file("header.png");
        writeBytes(path, handMadePng(c.width, c.height, c.depth, c.colorType, c.interlace));
        try {
            // Reads the whole image, so the error may come at opening or later.
            readFile(path);
            ADD_FAILURE() << "the header was accepted";
        } catch (const ToolError& e) {
            const std::string message = e.what();
            // rfind with position 0 tries only the start of the string, so this tests for the
            // prefix. The detail after it is left open, but it has to stay on one line.
            EXPECT_EQ(message.rfind(path + ": corrupt PNG file: ", 0), 0u) << message;
            EXPECT_EQ(message.find('\n'), std::string::npos);
        }
    }
}

TEST_F(PngTest, IndexesBeyondThePaletteAreRefused)
{
    // transparent adds a tRNS chunk, which takes the reader along the path that expands to RGBA.
    // The index has to be checked there too, where it no longer appears in the output.
    struct Case {
        int depth;
        bool transparent;
        int interlace;
        unsigned badIndex;
    };
    // Three entries: index 3 is the first outside the palette.
    const Case cases[] = {
        {4, false, PNG_INTERLACE_NONE, 3},
        {4, false, PNG_INTERLACE_NONE, 15},
        {8, false, PNG_INTERLACE_NONE, 200},
        {8, true, PNG_INTERLACE_NONE, 7},
        {2, false, PNG_INTERLACE_ADAM7, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.depth) + (c.transparent ? " transparent" : "") + " index " +
                     std::to_string(c.badIndex));
        RawPng p;
        p.width = 8;
        p.height = 6;
        p.bitDepth = c.depth;
        p.colorType = PNG_COLOR_TYPE_PALETTE;
        p.interlace = c.interlace;
        p.plte = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
        if (c.transparent)
            p.trnsAlpha = {0};
        const int perByte = 8 / c.depth;
        for (png_uint_32 y = 0; y < p.height; ++y) {
            std::vector<png_byte> row((8 * c.depth + 7) / 8, 0);
            for (int x = 0; x < 8; ++x) {
                // One bad pixel, in row 4 at column 5, away from the edges. All others use 0 to 2,
                // so the message can name only this index.
                const unsigned index = (y == 4 && x == 5) ? c.badIndex : static_cast<unsigned>(x % 3);
                // Works for the three depths used: at depth 4, pixel 5 is the second in its byte
                // and gets shift 0; at depth 2 it is also the second, with shift 4; at depth 8 the
                // shift is 0 throughout.
                row[x / perByte] |= static_cast<png_byte>(index << (8 - c.depth * (x % perByte + 1)));
            }
            p.rows.push_back(row);
        }
        const std::string path = file("badindex.png");
        // Works because writeRawGuarded turns off libpng's own check of the indexes.
        writeRaw(path, p);
        try {
            readFile(path);
            ADD_FAILURE() << "the index outside the palette was accepted";
        } catch (const ToolError& e) {
            EXPECT_EQ(std::string(e.what()),
                      path + ": palette index " + std::to_string(c.badIndex) + " outside the palette of 3 entries");
        }
    }
}

TEST_F(PngTest, RowsBeforeTheCutAreDeliveredThenTheReadFailsForGood)
{
    // Large enough for several IDAT chunks, so that the first rows decode before the data ends.
    RawPng p;
    // Each row is 300 bytes of noise plus a filter byte, about 30100 bytes in all that hardly
    // compress.
    p.width = 100;
    p.height = 100;
    p.colorType = PNG_COLOR_TYPE_RGB;
    const std::vector<unsigned char> pixels = noise(100 * 100 * 3, 21);
    for (png_uint_32 y = 0; y < p.height; ++y)
        p.rows.emplace_back(pixels.begin() + y * 300, pixels.begin() + (y + 1) * 300);
    writeRaw(file("big.png"), p);
    const std::vector<unsigned char> good = readBytes(file("big.png"));
    const std::string path = file("late.png");
    // Half of the file is kept, which is enough data for about 50 of the 100 rows.
    writeBytes(path, std::vector<unsigned char>(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2)));

    auto reader = tinctor::openPng(path, Limits());
    std::vector<unsigned char> row(reader->spec().rowBytes());
    std::uint32_t read = 0;
    try {
        for (; read < reader->spec().height; ++read) {
            // One row at a time, so that the count shows exactly how far the reader got before it
            // threw.
            reader->readRows(row.data(), 1);
            // Rows handed out before the failure have to be correct, not just present.
            ASSERT_TRUE(std::equal(row.begin(), row.end(), pixels.begin() + read * 300)) << "row " << read;
        }
        ADD_FAILURE() << "every row was read";
    } catch (const ToolError& e) {
        EXPECT_EQ(std::string(e.what()), path + ": truncated PNG file");
    }
    // Rows must arrive before the error, so the reader may not wait for the whole file here. The
    // upper bound of 60 leaves some room above the 50 rows that the data can hold.
    EXPECT_GT(read, 0u);
    EXPECT_LT(read, 60u);
    // A failed reader stays failed: a second call must throw the same message again and not carry
    // on from a broken state.
    try {
        reader->readRows(row.data(), 1);
        ADD_FAILURE() << "a row was read after the failure";
    } catch (const ToolError& e) {
        EXPECT_EQ(std::string(e.what()), path + ": truncated PNG file");
    }
}

// ---- what PNG cannot hold, and failed writes -------------------------------------------------

TEST(PngCannotHold, NamesWhatDoesNotFit)
{
    // No file is involved, so this test does without the fixture. An empty reason means that the
    // image fits.
    struct Case {
        const char* name;
        ImageSpec spec;
        const char* reason;
    };
    // Takes the spec by value and returns the changed copy, so rgb and indexed stay as they are
    // for the other cases.
    auto with = [](ImageSpec s, auto change) {
        change(s);
        return s;
    };
    const ImageSpec rgb = specOf(ColorSpace::RGB, SampleKind::U8, 4, 4);
    ImageSpec indexed = rgb;
    indexed.indexed = true;
    // Three values per entry, so this is 256 entries, the most that PLTE may hold. The case with
    // 257 goes one beyond it.
    indexed.palette.rgb.assign(3 * 256, 7);
    const Case cases[] = {
        {"rgb", rgb, ""},
        {"grey alpha 16", specOf(ColorSpace::GRAYSCALE, SampleKind::U16, 4, 4, 1), ""},
        {"256 entries", indexed, ""},
        {"cmyk", specOf(ColorSpace::CMYK, SampleKind::U8, 4, 4), "PNG cannot hold CMYK"},
        {"rgbk", specOf(ColorSpace::RGBK, SampleKind::U16, 4, 4), "PNG cannot hold RGBK"},
        {"yiq", specOf(ColorSpace::YIQ, SampleKind::U8, 4, 4), "PNG cannot hold YIQ"},
        {"yiqk", specOf(ColorSpace::YIQK, SampleKind::U8, 4, 4), "PNG cannot hold YIQK"},
        {"float", with(rgb, [](ImageSpec& s) { s.sample = SampleKind::F32; s.bitsPerSample = 32; }),
         "PNG cannot hold float samples"},
        {"two extras", specOf(ColorSpace::RGB, SampleKind::U8, 4, 4, 2), "PNG cannot hold 2 extra channels (only one alpha channel)"},
        {"extra not alpha", with(rgb, [](ImageSpec& s) { s.extraChannels = 1; }),
         "PNG cannot hold an extra channel that is not alpha"},
        {"257 entries", with(indexed, [](ImageSpec& s) { s.palette.rgb.resize(3 * 257, 1); }),
         "PNG cannot hold a palette of 257 entries (at most 256)"},
        {"empty palette", with(indexed, [](ImageSpec& s) { s.palette.rgb.clear(); }), "PNG cannot hold an empty palette"},
        {"no pixels", with(rgb, [](ImageSpec& s) { s.height = 0; }), "PNG cannot hold an image of 4 x 0 pixels"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tinctor::pngCannotHold(c.spec), c.reason) << c.name;
}

TEST_F(PngTest, CreatingWhatPngCannotHoldFailsWithoutAFile)
{
    const std::string path = file("cmyk.png");
    try {
        tinctor::createPng(path, specOf(ColorSpace::CMYK, SampleKind::U8, 2, 2), tinctor::WriteOptions());
        ADD_FAILURE() << "CMYK was accepted";
    } catch (const ToolError& e) {
        EXPECT_EQ(std::string(e.what()), path + ": PNG cannot hold CMYK");
    }
    // The check of the spec has to come before the file is opened for writing; otherwise an empty
    // file would stay behind, or an existing one would be lost.
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(PngTest, WriteFailuresNameTheFile)
{
    const ImageSpec spec = specOf(ColorSpace::RGB, SampleKind::U8, 8, 5);
    const std::vector<unsigned char> data = noise(spec.rowBytes() * 5, 3);

    // The folder does not exist in the test's directory, so creating the file is what fails,
    // before any row is written.
    const std::string noDir = file("none/out.png");
    try {
        tinctor::createPng(noDir, spec, tinctor::WriteOptions());
        ADD_FAILURE() << "a file in a missing folder was created";
    } catch (const ToolError& e) {
        EXPECT_EQ(std::string(e.what()), noDir + ": write failed: No such file or directory");
    }

    const std::string shortPath = file("short.png");
    auto shortWriter = tinctor::createPng(shortPath, spec, tinctor::WriteOptions());
    // Two of five rows. The count must show up in the message from finish(), which is the first
    // point where missing rows can be noticed.
    shortWriter->writeRows(data.data(), 2);
    try {
        shortWriter->finish();
        ADD_FAILURE() << "an image with missing rows was finished";
    } catch (const ToolError& e) {
        EXPECT_EQ(std::string(e.what()), shortPath + ": write failed: 2 of 5 rows written");
    }

    const std::string longPath = file("long.png");
    auto longWriter = tinctor::createPng(longPath, spec, tinctor::WriteOptions());
    // Three rows fit in a height of 5, but three more would make 6. Both calls read from the start
    // of data, which holds 5 rows, so the buffer itself is never overrun.
    longWriter->writeRows(data.data(), 3);
    try {
        longWriter->writeRows(data.data(), 3);
        ADD_FAILURE() << "rows past the height were taken";
    } catch (const ToolError& e) {
        EXPECT_EQ(std::string(e.what()), longPath + ": write failed: more rows than the image height");
    }
    // After a failed write the writer must not complete the file, so finish() has to throw as
    // well.
    EXPECT_THROW(longWriter->finish(), ToolError);

    ImageSpec indexed = spec;
    indexed.indexed = true;
    // Four entries, so 3 is the last valid index. The row below is filled with it, and the 4 at
    // position 6 is the first value outside.
    indexed.palette.rgb = {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3};
    const std::string indexPath = file("index.png");
    auto indexWriter = tinctor::createPng(indexPath, indexed, tinctor::WriteOptions());
    std::vector<unsigned char> indexes(8, 3);
    indexes[6] = 4;
    try {
        indexWriter->writeRows(indexes.data(), 1);
        ADD_FAILURE() << "an index outside the palette was written";
    } catch (const ToolError& e) {
        EXPECT_EQ(std::string(e.what()), indexPath + ": write failed: index 4 outside the palette of 4 entries");
    }
}

TEST_F(PngTest, FullDiskIsAWriteFailure)
{
    // A Linux device that opens normally and then fails each write for lack of space.
    const std::string full = "/dev/full";
    // Other systems may not have the device, so the test is skipped there instead of failing.
    if (::access(full.c_str(), W_OK) != 0)
        GTEST_SKIP() << "no full device";
    // 64 * 64 pixels of 6 bytes are 24576 bytes of noise, which do not shrink when compressed.
    const ImageSpec spec = specOf(ColorSpace::RGB, SampleKind::U16, 64, 64);
    const std::vector<unsigned char> data = noise(spec.rowBytes() * 64, 4);
    try {
        // Creation, rows and finish share one try block, because buffering decides which of them
        // first reaches the device. The system's reason has to survive until the error is
        // reported.
        auto writer = tinctor::createPng(full, spec, tinctor::WriteOptions());
        writer->writeRows(data.data(), 64);
        writer->finish();
        ADD_FAILURE() << "writing to a full disk succeeded";
    } catch (const ToolError& e) {
        EXPECT_EQ(std::string(e.what()), full + ": write failed: No space left on device");
    }
}

}  // namespace
