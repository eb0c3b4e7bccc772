// The TIFF reader and writer: round trips of every colour space, sample type, layout and a few
// compressions; files as other programs write them (built here with libtiff directly); and
// damaged, hostile or unsupported files, which must end in one-line errors and never in rows of
// garbage.

#include "tools/ImageFile.h"

#include <gtest/gtest.h>

#include "TempDirTest.h"
#include <tiffio.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

using tinctor::ImageSpec;
using tinctor::Limits;
using tinctor::SampleKind;
using tinctor::ToolError;
using tinctor::UsageError;
using tinctor::WriteOptions;
using Vantrel::ColorSpace;
using Scheme = ColorSpace::Scheme;

namespace {

// ---- Files -----------------------------------------------------------------------------------

class TiffTest : public TempDirTest {};

// Goes through stream buffer iterators, so bytes arrive unformatted, whitespace included. A file
// that cannot be opened gives an empty vector rather than an error; the users notice through a
// size check or through the bounds-checked reads in tagValueAt.
std::vector<std::uint8_t> readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces whatever the file held, so a shorter version leaves no tail of a longer one behind. The
// stream closes on return, which puts the bytes on disk before the caller opens the path with the
// reader.
void writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The message of the ToolError that `f` throws ("" if it throws none; other exceptions fail).
std::string toolErrorOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const ToolError& e) {
        return e.what();
    }
    // Reaching this line means that f ran to its end, so comparing the result with "" asserts
    // success: readAll relies on that for the uncut files, and DeclaredSizeBeyondTheLimit for the
    // image exactly at its limit.
    return "";
}

// ---- Pixels ----------------------------------------------------------------------------------

std::uint32_t nextRandom(std::uint32_t& state)
{
    // A linear congruential step modulo 2^32 by unsigned wrap-around. The state is the caller's
    // variable, so successive calls continue one sequence, and the same seed gives the same
    // samples on each run.
    state = state * 1664525u + 1013904223u;
    // Drops the weakest bits: with an odd multiplier, an odd increment and a modulus of 2^32, the
    // lowest bit of the state merely alternates. What remains is a number of 24 bits, enough for a
    // full 16-bit sample.
    return state >> 8;
}

// Rows of arbitrary samples for an image: full-range integers, or floats on the 0..1 scale with a
// few values outside it (which must be stored bit for bit too); indexes inside the palette.
std::vector<std::uint8_t> makePixels(const ImageSpec& spec, std::uint32_t seed)
{
    // The buffer is tightly packed, rows of rowBytes() one after the other and channels
    // interleaved, which is the form writeRows takes and readRows gives back.
    std::vector<std::uint8_t> pixels(spec.rowBytes() * spec.height);
    // Counts samples rather than pixels, so colour and extra channels are filled alike.
    // bitsPerSample plays no part here: integer samples use the full range of their type.
    const std::size_t samples = pixels.size() / spec.sampleBytes();
    std::uint32_t state = seed;
    for (std::size_t i = 0; i < samples; ++i) {
        const std::uint32_t r = nextRandom(state);
        if (spec.indexed) {
            // The remainder keeps the index below the number of entries: with 16 entries, r = 1000
            // gives index 8. An index of 16 would be refused by the writer, as
            // IndexOutsideThePaletteIsRefusedOnWriting checks.
            const std::uint32_t v = r % static_cast<std::uint32_t>(spec.palette.entries());
            if (spec.sample == SampleKind::U8)
                pixels[i] = static_cast<std::uint8_t>(v);
            else
                std::memcpy(&pixels[2 * i], &v, 2);  // little-endian host: the low half
        } else if (spec.sample == SampleKind::U8) {
            pixels[i] = static_cast<std::uint8_t>(r);
        } else if (spec.sample == SampleKind::U16) {
            const std::uint16_t v = static_cast<std::uint16_t>(r);
            // memcpy rather than a cast pointer, since the buffer is one of bytes and writing
            // through a pointer of another type would break the aliasing rules.
            std::memcpy(&pixels[2 * i], &v, 2);
        } else {
            // The -0.0f compares equal to 0.0f as a number, so a lost sign bit shows only because
            // the tests compare the buffers byte by byte.
            static const float specials[] = {0.0f, 1.0f, -0.0f, 1.5f, -0.25f};
            // The first five samples take the special values and the rest are hundred-thousandths
            // from 0 to 1, both ends included: r = 150001 leaves 50000, which gives 0.5.
            const float v = i < 5 ? specials[i] : static_cast<float>(r % 100001) / 100000.0f;
            std::memcpy(&pixels[4 * i], &v, 4);
        }
    }
    return pixels;
}

// Bands of uneven heights, as the tool's band loop might hand them over.
std::vector<std::uint32_t> bands(std::uint32_t height, std::vector<std::uint32_t> pattern)
{
    // The result adds up to height exactly, and a height of 0 gives no bands. The pattern must not
    // be empty, and its entries must be above 0 or the loop would make no progress.
    std::vector<std::uint32_t> out;
    std::uint32_t done = 0;
    for (std::size_t i = 0; done < height; ++i) {
        // The pattern repeats and the last band is cut to what is left. For 19 rows and {1, 4, 2,
        // 7, 3} the bands are 1, 4, 2, 7, 3, 1, 1: after 17 rows the pattern starts again with 1,
        // and its 4 is cut to 1.
        const std::uint32_t n = std::min(pattern[i % pattern.size()], height - done);
        out.push_back(n);
        done += n;
    }
    return out;
}

// Writes a complete file through the writer under test, handing over the rows in uneven bands. The
// pixels must hold rowBytes() * height bytes in the form that makePixels gives; a refusal or
// failure leaves as an exception.
void writeImage(const std::string& path, const ImageSpec& spec, const WriteOptions& options,
                const std::vector<std::uint8_t>& pixels)
{
    auto writer = tinctor::createTiff(path, spec, options);
    std::size_t row = 0;
    for (std::uint32_t n : bands(spec.height, {1, 4, 2, 7, 3})) {
        // The row counter is a std::size_t, so the offset is computed in that type and not in 32
        // bits.
        writer->writeRows(pixels.data() + row * spec.rowBytes(), n);
        row += n;
    }
    // Called explicitly so that an error at the end reaches the test: finish() is where missing
    // rows are reported, as WriterCountsItsRows shows.
    writer->finish();
}

// What readImage brings back: the description as the reader gives it after opening, which may
// differ from the spec that was written (a 16-entry u16 palette returns as u8), and the rows laid
// out by that description.
struct ReadImage {
    ImageSpec spec;
    std::vector<std::uint8_t> pixels;
};

// Opens and decodes a whole file in bands. Its pattern differs from the one in writeImage, so a
// round trip does not read in the same portions as it wrote. The default Limits apply unless a
// test passes its own.
ReadImage readImage(const std::string& path, const Limits& limits = Limits())
{
    auto reader = tinctor::openTiff(path, limits);
    ReadImage image{reader->spec(), {}};
    // The buffer is sized by the reader's own spec and filled with a pattern first, so rows that
    // readRows left untouched would show up as a mismatch instead of passing for black pixels.
    image.pixels.assign(image.spec.rowBytes() * image.spec.height, 0xA5);
    std::size_t row = 0;
    // For the usual 19 rows the bands are 5, 1, 3, 8 and 2, against 1, 4, 2, 7, 3, 1 and 1 on
    // writing.
    for (std::uint32_t n : bands(image.spec.height, {5, 1, 3, 8, 2})) {
        reader->readRows(image.pixels.data() + row * image.spec.rowBytes(), n);
        row += n;
    }
    return image;
}

// The common starting point for specs. The default size of 37 x 19 is a multiple of neither 8 nor
// 16, so packed rows need padding and tiles of 16 stick out at both edges; several expected
// messages spell out the 19 rows.
ImageSpec colourSpec(Scheme scheme, SampleKind sample, int extras = 0, bool alpha = false,
                     std::uint32_t width = 37, std::uint32_t height = 19)
{
    ImageSpec spec;
    spec.width = width;
    spec.height = height;
    spec.scheme = scheme;
    spec.sample = sample;
    // The full width of the sample type. Tests for narrower samples lower this afterwards and
    // leave the type as it is.
    spec.bitsPerSample = sample == SampleKind::U8 ? 8 : sample == SampleKind::U16 ? 16 : 32;
    spec.extraChannels = extras;
    spec.alpha = alpha;
    return spec;
}

// Builds an RGB palette image on top of colourSpec. The entries are arithmetic patterns that
// differ between red, green and blue, so swapped channels or shifted entries change the result.
ImageSpec paletteSpec(int entries, SampleKind sample, int entryBits = 8)
{
    ImageSpec spec = colourSpec(ColorSpace::RGB, sample);
    spec.indexed = true;
    spec.palette.entryBits = entryBits;
    // The largest value an entry can have: 255 for 8 bits, 15 for 4. Entries are kept in 16 bits,
    // so entryBits must not go above 16.
    const std::uint32_t top = (1u << entryBits) - 1;
    for (int i = 0; i < entries; ++i) {
        // The three values of an entry are pushed as red, green, blue and stay within 0..top. With
        // 8-bit entries, entry 3 becomes 111, 222 and 47 (303 modulo 256), and entry 0 becomes 0,
        // 255 and 255.
        spec.palette.rgb.push_back(static_cast<std::uint16_t>((i * 37u) % (top + 1)));
        spec.palette.rgb.push_back(static_cast<std::uint16_t>(top - (i * 11u) % (top + 1)));
        spec.palette.rgb.push_back(static_cast<std::uint16_t>(i == 0 ? top : (i * 101u) % (top + 1)));
    }
    return spec;
}

// ---- Files written by libtiff directly, as another program would ---------------------------

// A TIFF being written with libtiff's plain API.
class ForeignTiff {
public:
    // Opens the file and sets the tags that the tests' images have in common. Further tags go
    // through operator* before any data is written, including a PLANARCONFIG that replaces the
    // contiguous one set here.
    ForeignTiff(const std::string& path, std::uint32_t width, std::uint32_t height, int spp, int bps,
                int photometric, const char* mode = "w")
        : tif_(TIFFOpen(path.c_str(), mode)), height_(height)
    {
        // EXPECT and not ASSERT, because the fatal assertions of gtest return from the function
        // and cannot be used in a constructor.
        EXPECT_NE(tif_, nullptr);
        TIFFSetField(tif_, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(tif_, TIFFTAG_IMAGELENGTH, height);
        TIFFSetField(tif_, TIFFTAG_SAMPLESPERPIXEL, spp);
        TIFFSetField(tif_, TIFFTAG_BITSPERSAMPLE, bps);
        TIFFSetField(tif_, TIFFTAG_PHOTOMETRIC, photometric);
        TIFFSetField(tif_, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    }
    // Closing is what completes the file, so the tests put the object in a block of its own and
    // read the path back after the block has ended.
    ~ForeignTiff() { close(); }
    // Lends the handle for direct libtiff calls. It still belongs to this object, so callers must
    // not close it.
    TIFF* operator*() const { return tif_; }

    // Writes the directory before the image data (as some writers do), so that cutting the file
    // short loses pixels rather than the directory.
    void directoryFirst(bool tiled)
    {
        // The deferral has to be requested before the directory is written. Every tag must be set
        // by then as well, since the directory goes to disk in this method.
        ASSERT_TRUE(TIFFDeferStrileArrayWriting(tif_));
        // Makes libtiff check the layout and set up its strip or tile arrays, which the directory
        // written next refers to.
        ASSERT_TRUE(TIFFWriteCheck(tif_, tiled, "directoryFirst"));
        ASSERT_TRUE(TIFFWriteDirectory(tif_));
        // Writing a directory leaves libtiff ready for a further page. Going back to directory 0
        // makes the strips or tiles that follow belong to the page just written.
        ASSERT_TRUE(TIFFSetDirectory(tif_, 0));
        // Set after the other steps have succeeded, so close() does not try to write arrays that
        // were not deferred.
        deferred_ = true;
    }

    // Writes stored data, plane after plane (one plane when contiguous), rowsPerStrip rows a strip.
    void writeStrips(const std::vector<std::uint8_t>& stored, std::size_t planeRowBytes, int planes,
                     std::uint32_t rowsPerStrip)
    {
        // Rounds up, since the last strip may be short: 19 rows at 4 a strip give 5 strips.
        // rowsPerStrip must match the ROWSPERSTRIP tag the test has set, because libtiff works out
        // its own strip layout from the tag.
        const std::uint32_t strips = (height_ + rowsPerStrip - 1) / rowsPerStrip;
        for (int p = 0; p < planes; ++p)
            for (std::uint32_t s = 0; s < strips; ++s) {
                // The last strip of a plane holds the rest: with 19 rows at 4 a strip, strip 4
                // starts at row 16 and has 3 rows.
                const std::uint32_t rows = std::min(rowsPerStrip, height_ - s * rowsPerStrip);
                // The stored planes follow each other without gaps, height_ rows apiece. With 19
                // rows of 37 bytes at 5 rows a strip, strip 2 of plane 1 starts at (19 + 10) * 37
                // = 1073.
                const std::size_t at = (static_cast<std::size_t>(p) * height_ + s * rowsPerStrip) * planeRowBytes;
                // Strip numbers run on from plane to plane: with 4 strips a plane, strip 1 of
                // plane 1 is number 5. The const_cast is needed because libtiff takes a non-const
                // buffer. A failed assertion ends this method, not the calling test.
                ASSERT_GE(TIFFWriteEncodedStrip(tif_, static_cast<std::uint32_t>(p) * strips + s,
                                                const_cast<std::uint8_t*>(stored.data() + at),
                                                static_cast<tmsize_t>(rows * planeRowBytes)),
                          0);
            }
    }

    // One raw strip of arbitrary bytes: enough for a directory whose data is never read.
    void writeRawStrip(std::size_t bytes = 4)
    {
        std::vector<std::uint8_t> data(bytes, 0x55);
        // A raw write bypasses the codec, so these bytes can stand in a file whose tags declare a
        // compression or a size that they do not fit.
        ASSERT_GE(TIFFWriteRawStrip(tif_, 0, data.data(), static_cast<tmsize_t>(bytes)), 0);
    }

    // Clearing the handle makes a second call harmless, and the same check covers a file that
    // could not be opened.
    void close()
    {
        if (!tif_)
            return;
        // Arrays put off by directoryFirst have to be written while the handle is still open;
        // without them the directory would not say where the data lies.
        if (deferred_) {
            EXPECT_TRUE(TIFFForceStrileArrayWriting(tif_));
        }
        // For a file without directoryFirst, this is the step at which libtiff writes the
        // directory.
        TIFFClose(tif_);
        tif_ = nullptr;
    }

private:
    // Owned by this object; null once close() has run or if the file could not be opened.
    TIFF* tif_;
    // Kept because writeStrips needs it for the number of strips, the length of the last one and
    // the distance between planes.
    std::uint32_t height_;
    // True from a completed directoryFirst on: the strip or tile arrays still have to be written
    // by close().
    bool deferred_ = false;
};

// Packs one row of samples of `bits` bits, high bits first, padded to a byte.
std::vector<std::uint8_t> packRow(const std::vector<unsigned>& values, int bits)
{
    // Rounds the row up to whole bytes: 37 values of 2 bits are 74 bits, so 10 bytes. Starting
    // from zeros lets the loop merge values with OR and leaves the padding bits 0.
    std::vector<std::uint8_t> out((values.size() * static_cast<std::size_t>(bits) + 7) / 8, 0);
    for (std::size_t i = 0; i < values.size(); ++i) {
        const std::size_t bit = i * static_cast<std::size_t>(bits);
        // Shifts the value to its place counted from the high end of the byte: with 4 bits, value
        // 0 moves up by 4 and value 1 by 0. Bits must divide 8 so that no value crosses a byte,
        // and values must fit in them or they would spill over their neighbour.
        out[bit / 8] |= static_cast<std::uint8_t>(values[i] << (8 - bits - static_cast<int>(bit % 8)));
    }
    return out;
}

// Where entry `index` of tag `tag` of the first directory of a classic little-endian TIFF is
// stored, and its size; for patching files into damaged ones.
std::size_t tagValueAt(const std::vector<std::uint8_t>& f, std::uint16_t tag, std::uint32_t index, int& size)
{
    // Reads through at(), so an offset outside the file raises an exception instead of reading
    // past the buffer.
    auto u16 = [&](std::size_t at) { return static_cast<std::uint32_t>(f.at(at) | f.at(at + 1) << 8); };
    auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
    EXPECT_EQ(f.at(0), 'I');
    // Bytes 4 to 7 of a classic TIFF header hold the offset of the first directory.
    const std::size_t ifd = u32(4);
    for (std::uint32_t e = 0; e < u16(ifd); ++e) {
        // A directory is a 2-byte entry count followed by entries of 12 bytes: tag at 0, type at
        // 2, number of values at 4, and at 8 the values or their offset.
        const std::size_t entry = ifd + 2 + 12 * e;
        if (u16(entry) != tag)
            continue;
        // A SHORT takes 2 bytes; anything else is treated as 4, which is right for the LONG tags
        // that the tests patch.
        size = u16(entry + 2) == TIFF_SHORT ? 2 : 4;
        const std::uint32_t count = u32(entry + 4);
        EXPECT_LT(index, count);
        // Values that fit in 4 bytes together sit in the entry itself, larger arrays elsewhere in
        // the file. A single SHORT is inline, while BitsPerSample for three samples needs 6 bytes
        // and is reached through its offset.
        const std::size_t base = count * static_cast<std::uint32_t>(size) <= 4 ? entry + 8 : u32(entry + 8);
        return base + index * static_cast<std::size_t>(size);
    }
    // Fails the test without stopping it. The size stays at the 0 that patchTag passes in, so its
    // loop then changes nothing.
    ADD_FAILURE() << "no tag " << tag;
    return 0;
}

// Reads one value of a tag straight from the bytes, without libtiff, putting 2 or 4 of them
// together with the low byte first. Used to find where a tile's compressed data lies.
std::uint32_t tagValue(const std::vector<std::uint8_t>& f, std::uint16_t tag, std::uint32_t index)
{
    int size = 0;
    const std::size_t at = tagValueAt(f, tag, index, size);
    return size == 2 ? static_cast<std::uint32_t>(f[at] | f[at + 1] << 8)
                     : static_cast<std::uint32_t>(f[at] | f[at + 1] << 8 | f[at + 2] << 16 | f[at + 3] << 24);
}

// Overwrites one value in place, low byte first, so the file keeps its length and its offsets.
// Only as many bytes as the tag stores are written, so a value that needs 32 bits is cut down if
// the tag was stored as SHORT.
void patchTag(std::vector<std::uint8_t>& f, std::uint16_t tag, std::uint32_t index, std::uint32_t value)
{
    int size = 0;
    const std::size_t at = tagValueAt(f, tag, index, size);
    for (int i = 0; i < size; ++i)
        f[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

// ---- Round trips -----------------------------------------------------------------------------

const Scheme kSchemes[] = {ColorSpace::RGB,  ColorSpace::CMYK, ColorSpace::GRAYSCALE,
                           ColorSpace::RGBK, ColorSpace::YIQ,  ColorSpace::YIQK};

using RoundTripParam = std::tuple<Scheme, SampleKind, bool, const char*>;

// Extra channels vary with the case: none, an alpha, or an alpha and one more.
int extrasFor(Scheme scheme, SampleKind sample, bool planar)
{
    // Adding one for planar means that the planar and the contiguous version of the same scheme
    // and sample type get different numbers of extra channels.
    return (static_cast<int>(scheme) + static_cast<int>(sample) + (planar ? 1 : 0)) % 3;
}

// Adds the parameter interface to the temporary-directory fixture. Each parameter set runs as a
// test of its own with a fresh directory, so they can share the name out.tif.
class TiffRoundTrip : public TiffTest, public ::testing::WithParamInterface<RoundTripParam> {};

// Writes an image with the writer under test, reads it back with the reader, and compares the
// reported fields one by one and the pixels byte by byte.
TEST_P(TiffRoundTrip, PixelsAndFieldsSurvive)
{
    const auto [scheme, sample, planar, compression] = GetParam();
    const int extras = extrasFor(scheme, sample, planar);
    // Alpha can be set only together with an extra channel; TiffCannotHold checks the refusal of
    // the other combination.
    ImageSpec spec = colourSpec(scheme, sample, extras, extras > 0);
    spec.hasResolution = true;
    // 300 and 150.5 have exact binary forms, which is why the checks below can use plain equality.
    // The two differ so that swapped axes would show.
    spec.xResolution = 300.0;
    spec.yResolution = 150.5;
    // Unit and orientation are not the TIFF defaults (2 and 1), so a tag that was dropped would
    // not read back as the same value by chance.
    spec.resolutionUnit = 3;
    spec.orientation = 4;
    // Asked first so that a combination TIFF cannot hold would fail here with its reason, and not
    // as an exception from createTiff.
    ASSERT_EQ(tinctor::tiffCannotHold(spec), "");
    WriteOptions options;
    options.planar = planar;
    options.compression = compression;
    // The seed depends on the scheme, so the colour spaces do not all run on the same samples.
    const std::vector<std::uint8_t> pixels = makePixels(spec, 7u + static_cast<std::uint32_t>(scheme));
    writeImage(path("out.tif"), spec, options, pixels);

    const ReadImage got = readImage(path("out.tif"));
    const ImageSpec& s = got.spec;
    EXPECT_EQ(s.width, 37u);
    EXPECT_EQ(s.height, 19u);
    EXPECT_EQ(s.scheme, scheme);
    EXPECT_EQ(s.sample, sample);
    EXPECT_EQ(s.bitsPerSample, spec.bitsPerSample);
    EXPECT_EQ(s.extraChannels, extras);
    EXPECT_EQ(s.alpha, extras > 0);
    EXPECT_EQ(s.planar, planar);
    EXPECT_FALSE(s.indexed);
    EXPECT_TRUE(s.channelOrder.empty());
    EXPECT_EQ(s.format, "TIFF");
    EXPECT_EQ(s.compression, compression);
    EXPECT_FALSE(s.tiled);
    EXPECT_TRUE(s.hasResolution);
    EXPECT_EQ(s.xResolution, 300.0);
    EXPECT_EQ(s.yResolution, 150.5);
    EXPECT_EQ(s.resolutionUnit, 3);
    EXPECT_EQ(s.orientation, 4);
    EXPECT_FALSE(s.hasIccProfile);
    // Compares whole buffers inside EXPECT_TRUE, so a mismatch prints one line instead of the
    // contents of both vectors.
    EXPECT_TRUE(got.pixels == pixels);
}

// Names a case by scheme, sample type, layout and compression. gtest requires names that are
// unique within the suite and made of letters, digits and underscores; as the four parts are the
// whole parameter set, no two cases share one.
std::string roundTripName(const ::testing::TestParamInfo<RoundTripParam>& info)
{
    const auto [scheme, sample, planar, compression] = info.param;
    return std::string(tinctor::nameOf(scheme)) + "_" + tinctor::nameOf(sample) + (planar ? "_planar_" : "_contig_") +
           compression;
}

// Six schemes, three sample types, two layouts and two compressions: 72 tests.
INSTANTIATE_TEST_SUITE_P(EverySpaceAndSample, TiffRoundTrip,
                         ::testing::Combine(::testing::ValuesIn(kSchemes),
                                            ::testing::Values(SampleKind::U8, SampleKind::U16, SampleKind::F32),
                                            ::testing::Bool(), ::testing::Values("lzw", "packbits")),
                         roundTripName);

// Every compression the writer offers, reported back by name and stored under its TIFF code.
TEST_F(TiffTest, EachWriterCompressionRoundTrips)
{
    const struct {
        const char* name;
        int code;
    } cases[] = {{"none", COMPRESSION_NONE}, {"lzw", COMPRESSION_LZW}, {"deflate", COMPRESSION_ADOBE_DEFLATE},
                 {"packbits", COMPRESSION_PACKBITS}};
    const ImageSpec spec = colourSpec(ColorSpace::RGB, SampleKind::U16, 1, true);
    const std::vector<std::uint8_t> pixels = makePixels(spec, 3);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteOptions options;
        options.compression = c.name;
        // The same path serves all four cases, so from the second on the writer has to replace an
        // existing file.
        writeImage(path("c.tif"), spec, options, pixels);
        const ReadImage got = readImage(path("c.tif"));
        EXPECT_EQ(got.spec.compression, c.name);
        EXPECT_TRUE(got.pixels == pixels);
        // Looks at the tag with libtiff itself, so that a wrong code which writer and reader
        // agreed on would still be found.
        TIFF* t = TIFFOpen(path("c.tif").c_str(), "r");
        ASSERT_NE(t, nullptr);
        // Starts at 0, which is none of the expected codes, so a missing tag also fails the
        // comparison.
        std::uint16_t code = 0;
        TIFFGetField(t, TIFFTAG_COMPRESSION, &code);
        EXPECT_EQ(code, c.code);
        TIFFClose(t);
    }
}

// Strips of a few hundred kilobytes: a taller planar image spans several strips per plane, and
// bands that straddle strip boundaries still come back whole.
TEST_F(TiffTest, ImagesOfSeveralStripsPerPlaneRoundTrip)
{
    for (bool planar : {false, true}) {
        SCOPED_TRACE(planar ? "planar" : "contiguous");
        // With 4 channels of 16 bits a contiguous row is 4808 bytes and the image 1442400; a
        // single plane is 1202 * 300 = 360600 bytes.
        const ImageSpec spec = colourSpec(ColorSpace::RGB, SampleKind::U16, 1, true, 601, 300);
        const std::vector<std::uint8_t> pixels = makePixels(spec, 11);
        WriteOptions options;
        options.planar = planar;
        options.compression = "none";
        writeImage(path("tall.tif"), spec, options, pixels);
        TIFF* t = TIFFOpen(path("tall.tif").c_str(), "r");
        ASSERT_NE(t, nullptr);
        // More than 4 strips for 4 planes means that at least one plane is split; the size check
        // below settles it for the rest.
        EXPECT_GT(TIFFNumberOfStrips(t), planar ? 4u : 2u);
        // The bound is 307200 bytes. A plane of 360600 bytes needs at least two strips under it,
        // and the contiguous image at least five.
        EXPECT_LE(TIFFStripSize64(t), 300u << 10);
        TIFFClose(t);
        const ReadImage got = readImage(path("tall.tif"));
        EXPECT_TRUE(got.pixels == pixels);
    }
}

// How each colour space is laid out for other TIFF readers: a standard photometric
// interpretation, the remaining channels as extra samples, and the marker naming the space.
TEST_F(TiffTest, ColourSpacesAreStoredForOtherReaders)
{
    // Per case: the scheme, the number of extra channels (the first of them alpha), and the
    // photometric, ExtraSamples and description expected in the file. Colour channels beyond those
    // of the photometric come before the caller's extras, so alpha stands last for RGBK and YIQK.
    const struct {
        Scheme scheme;
        int extras;
        std::uint16_t photometric;
        std::vector<std::uint16_t> extraSamples;
        const char* description;  // nullptr: none
    } cases[] = {
        {ColorSpace::RGB, 0, PHOTOMETRIC_RGB, {}, nullptr},
        {ColorSpace::RGB, 1, PHOTOMETRIC_RGB, {EXTRASAMPLE_UNASSALPHA}, nullptr},
        {ColorSpace::CMYK, 0, PHOTOMETRIC_SEPARATED, {}, nullptr},
        {ColorSpace::GRAYSCALE, 2, PHOTOMETRIC_MINISBLACK, {EXTRASAMPLE_UNASSALPHA, EXTRASAMPLE_UNSPECIFIED}, nullptr},
        {ColorSpace::RGBK, 0, PHOTOMETRIC_RGB, {EXTRASAMPLE_UNSPECIFIED}, "tinctor colour space: RGBK"},
        {ColorSpace::RGBK, 1, PHOTOMETRIC_RGB, {EXTRASAMPLE_UNSPECIFIED, EXTRASAMPLE_UNASSALPHA},
         "tinctor colour space: RGBK"},
        {ColorSpace::YIQ, 0, PHOTOMETRIC_MINISBLACK, {EXTRASAMPLE_UNSPECIFIED, EXTRASAMPLE_UNSPECIFIED},
         "tinctor colour space: YIQ"},
        {ColorSpace::YIQK, 1, PHOTOMETRIC_MINISBLACK,
         {EXTRASAMPLE_UNSPECIFIED, EXTRASAMPLE_UNSPECIFIED, EXTRASAMPLE_UNSPECIFIED, EXTRASAMPLE_UNASSALPHA},
         "tinctor colour space: YIQK"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(tinctor::nameOf(c.scheme)) + " + " + std::to_string(c.extras));
        const ImageSpec spec = colourSpec(c.scheme, SampleKind::U8, c.extras, c.extras > 0);
        writeImage(path("s.tif"), spec, WriteOptions(), makePixels(spec, 1));
        TIFF* t = TIFFOpen(path("s.tif").c_str(), "r");
        ASSERT_NE(t, nullptr);
        // The zeros and null pointers matter: if a tag is absent, TIFFGetField leaves them as they
        // are, and a count of 0 then compares equal to an empty list of extra samples.
        std::uint16_t photometric = 0, spp = 0, count = 0, inkSet = 0;
        std::uint16_t* types = nullptr;
        char* description = nullptr;
        TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
        TIFFGetField(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
        TIFFGetField(t, TIFFTAG_EXTRASAMPLES, &count, &types);
        EXPECT_EQ(photometric, c.photometric);
        // channels() covers colour and extra channels together, so YIQK with an alpha must show 5
        // samples per pixel.
        EXPECT_EQ(spp, spec.channels());
        // The array belongs to libtiff and goes away with TIFFClose, so it is copied into a vector
        // while the file is open.
        EXPECT_EQ(std::vector<std::uint16_t>(types, types + count), c.extraSamples);
        if (c.description) {
            ASSERT_TRUE(TIFFGetField(t, TIFFTAG_IMAGEDESCRIPTION, &description));
            EXPECT_STREQ(description, c.description);
        } else {
            EXPECT_FALSE(TIFFGetField(t, TIFFTAG_IMAGEDESCRIPTION, &description));
        }
        // The return value tells whether the tag is present at all: CMYK must have an InkSet and
        // the other schemes must not.
        EXPECT_EQ(TIFFGetField(t, TIFFTAG_INKSET, &inkSet) != 0, c.scheme == ColorSpace::CMYK);
        if (c.scheme == ColorSpace::CMYK) {
            EXPECT_EQ(inkSet, INKSET_CMYK);
        }
        TIFFClose(t);
    }
}

// A channel order is applied in the file (so the samples really sit where it says) and undone on
// reading, so rows come back in the scheme's order; the order itself is reported.
TEST_F(TiffTest, ChannelOrderIsStoredAndUndone)
{
    // Each order lists, for the colour channels in scheme order, the position at which they are
    // stored; extra channels are not listed. The cases mix sample types, layouts and extras.
    const struct {
        Scheme scheme;
        SampleKind sample;
        bool planar;
        int extras;
        std::vector<int> order;
        const char* description;
    } cases[] = {
        {ColorSpace::RGB, SampleKind::U8, false, 0, {2, 1, 0}, "tinctor colour space: RGB; channel order: 2 1 0"},
        {ColorSpace::CMYK, SampleKind::U16, true, 1, {3, 0, 1, 2},
         "tinctor colour space: CMYK; channel order: 3 0 1 2"},
        {ColorSpace::RGBK, SampleKind::F32, false, 1, {3, 2, 1, 0},
         "tinctor colour space: RGBK; channel order: 3 2 1 0"},
        {ColorSpace::YIQK, SampleKind::U8, true, 0, {1, 0, 2, 3},
         "tinctor colour space: YIQK; channel order: 1 0 2 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(tinctor::nameOf(c.scheme));
        ImageSpec spec = colourSpec(c.scheme, c.sample, c.extras, c.extras > 0);
        spec.channelOrder = c.order;
        ASSERT_EQ(tinctor::tiffCannotHold(spec), "");
        const std::vector<std::uint8_t> pixels = makePixels(spec, 5);
        WriteOptions options;
        options.planar = c.planar;
        writeImage(path("o.tif"), spec, options, pixels);

        const ReadImage got = readImage(path("o.tif"));
        EXPECT_EQ(got.spec.scheme, c.scheme);
        EXPECT_EQ(got.spec.channelOrder, c.order);
        EXPECT_EQ(got.spec.alpha, c.extras > 0);
        // Equality with the original rows shows that the reader has undone the order; the check on
        // the stored samples below shows that the writer did apply it.
        EXPECT_TRUE(got.pixels == pixels);

        // The first pixel as libtiff stores it: colour channel i at position order[i].
        TIFF* t = TIFFOpen(path("o.tif").c_str(), "r");
        ASSERT_NE(t, nullptr);
        char* description = nullptr;
        ASSERT_TRUE(TIFFGetField(t, TIFFTAG_IMAGEDESCRIPTION, &description));
        EXPECT_STREQ(description, c.description);
        const std::size_t sb = spec.sampleBytes();
        const int channels = spec.channels();
        // For separate planes libtiff's scanline is one row of one plane; for a contiguous file it
        // holds all channels of the row.
        std::vector<std::uint8_t> line(static_cast<std::size_t>(TIFFScanlineSize64(t)));
        std::vector<std::uint8_t> stored(channels * sb);
        // Collects the first pixel in stored order. Separate planes need a read for each channel,
        // a contiguous file gives the whole pixel with one.
        for (int plane = 0; plane < (c.planar ? channels : 1); ++plane) {
            ASSERT_EQ(TIFFReadScanline(t, line.data(), 0, static_cast<std::uint16_t>(plane)), 1);
            // A plane contributes its first sample, placed at the plane's number; a contiguous row
            // contributes channels * sb bytes at once.
            std::memcpy(stored.data() + plane * sb, line.data(), c.planar ? sb : channels * sb);
        }
        for (int ch = 0; ch < channels; ++ch) {
            // Channels past the end of the order are extras and keep their place. For CMYK with
            // {3, 0, 1, 2} and an alpha, cyan is expected at position 3, black at 2 and the alpha
            // at 4.
            const int at = ch < static_cast<int>(c.order.size()) ? c.order[ch] : ch;
            EXPECT_EQ(std::memcmp(stored.data() + at * sb, pixels.data() + ch * sb, sb), 0) << "channel " << ch;
        }
        TIFFClose(t);
    }
}

// An order that moves nothing counts as no order: the file gets no description, and the reader
// reports an empty order rather than {0, 1, 2, 3}.
TEST_F(TiffTest, IdentityChannelOrderIsNotMarked)
{
    ImageSpec spec = colourSpec(ColorSpace::CMYK, SampleKind::U8);
    spec.channelOrder = {0, 1, 2, 3};
    writeImage(path("i.tif"), spec, WriteOptions(), makePixels(spec, 2));
    TIFF* t = TIFFOpen(path("i.tif").c_str(), "r");
    ASSERT_NE(t, nullptr);
    char* description = nullptr;
    EXPECT_FALSE(TIFFGetField(t, TIFFTAG_IMAGEDESCRIPTION, &description));
    TIFFClose(t);
    EXPECT_TRUE(readImage(path("i.tif")).spec.channelOrder.empty());
}

// Palettes: the ColorMap holds 2^bits 16-bit entries (8-bit entries scaled by 257, the rest 0),
// 8-bit indexes up to 256 entries and 16-bit beyond; the count in use is read back.
TEST_F(TiffTest, PalettesRoundTrip)
{
    // sample and entryBits describe what is written, storedBits and readSample what must come
    // back. The sample type read depends on the number of entries and not on the type written, so
    // the 16-entry u16 case returns as u8.
    const struct {
        int entries;
        SampleKind sample;
        int entryBits;
        int storedBits;
        SampleKind readSample;
        bool marked;  // palette entries named in the marker
    } cases[] = {
        {16, SampleKind::U8, 8, 8, SampleKind::U8, true},
        {256, SampleKind::U8, 8, 8, SampleKind::U8, false},
        {16, SampleKind::U16, 16, 8, SampleKind::U8, true},
        {300, SampleKind::U16, 16, 16, SampleKind::U16, true},
        {2, SampleKind::U8, 4, 8, SampleKind::U8, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.entries) + " entries of " + std::to_string(c.entryBits) + " bits");
        const ImageSpec spec = paletteSpec(c.entries, c.sample, c.entryBits);
        ASSERT_EQ(tinctor::tiffCannotHold(spec), "");
        const std::vector<std::uint8_t> pixels = makePixels(spec, 9);
        writeImage(path("p.tif"), spec, WriteOptions(), pixels);

        const ReadImage got = readImage(path("p.tif"));
        EXPECT_TRUE(got.spec.indexed);
        EXPECT_EQ(got.spec.scheme, ColorSpace::RGB);
        EXPECT_EQ(got.spec.sample, c.readSample);
        EXPECT_EQ(got.spec.channels(), 1);
        EXPECT_EQ(got.spec.palette.entryBits, 16);
        // Fatal on a mismatch, because the loops and lookups below index by the number of entries.
        ASSERT_EQ(got.spec.palette.entries(), c.entries);
        const std::uint32_t top = (1u << c.entryBits) - 1;
        for (std::size_t i = 0; i < got.spec.palette.rgb.size(); ++i) {
            // Scales an entry to 16 bits with rounding: 8-bit entries become v * 257, and 4-bit
            // ones v * 4369, so 15 gives 65535. With 16 bits the value is unchanged, and the
            // largest product, 65535 * 65535 + 32767, still fits in 32 unsigned bits.
            const std::uint32_t expected = (spec.palette.rgb[i] * 65535u + top / 2) / top;
            ASSERT_EQ(got.spec.palette.rgb[i], expected) << "sample " << i;
        }
        // The indexes, in the sample type read back.
        for (std::size_t i = 0; i < std::size_t{spec.width} * spec.height; ++i) {
            // Both start at 0, so copying one or two low bytes gives the right number on a
            // little-endian host. That allows indexes written as u16 and read as u8 to be
            // compared.
            std::uint16_t want = 0, have = 0;
            std::memcpy(&want, pixels.data() + i * spec.sampleBytes(), spec.sampleBytes());
            std::memcpy(&have, got.pixels.data() + i * got.spec.sampleBytes(), got.spec.sampleBytes());
            ASSERT_EQ(have, want) << "pixel " << i;
        }

        TIFF* t = TIFFOpen(path("p.tif").c_str(), "r");
        ASSERT_NE(t, nullptr);
        std::uint16_t bits = 0, photometric = 0;
        std::uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
        char* description = nullptr;
        TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
        EXPECT_EQ(bits, c.storedBits);
        EXPECT_EQ(photometric, PHOTOMETRIC_PALETTE);
        ASSERT_TRUE(TIFFGetField(t, TIFFTAG_COLORMAP, &r, &g, &b));
        // Compares the last entry in use as libtiff sees it with the reader's; the reader's list
        // is interleaved by colour, hence the factor 3.
        EXPECT_EQ(r[c.entries - 1], got.spec.palette.rgb[3 * (c.entries - 1)]);
        // The ColorMap has 2^bits entries, so there is a next one only if the palette does not
        // fill it. With 256 entries at 8 bits, index 256 would lie outside the arrays.
        if (c.entries < (1 << bits)) {
            EXPECT_EQ(r[c.entries] | g[c.entries] | b[c.entries], 0);
        }
        // The map's length does not tell how many entries are in use. The marker does, and it is
        // left out when the palette fills the map.
        EXPECT_EQ(TIFFGetField(t, TIFFTAG_IMAGEDESCRIPTION, &description) != 0, c.marked);
        if (c.marked) {
            EXPECT_EQ(std::string(description), "tinctor palette entries: " + std::to_string(c.entries));
        }
        TIFFClose(t);
    }
}

// One bad index among valid ones must be refused with its place, and the failure must stick to the
// writer.
TEST_F(TiffTest, IndexOutsideThePaletteIsRefusedOnWriting)
{
    const ImageSpec spec = paletteSpec(16, SampleKind::U8);
    std::vector<std::uint8_t> pixels(spec.rowBytes() * spec.height, 3);
    // 16 is the first value outside a palette of 16 entries. A row is 37 one-byte indexes, so this
    // is byte 42: row 1, column 5, both counted from 0.
    pixels[spec.rowBytes() + 5] = 16;
    auto writer = tinctor::createTiff(path("p.tif"), spec, WriteOptions());
    EXPECT_EQ(toolErrorOf([&] { writer->writeRows(pixels.data(), spec.height); }),
              path("p.tif") + ": palette index 16 is outside the palette (16 entries) at row 1, column 5");
    // finish() has to repeat the first error rather than succeed or report something else, such as
    // a count of rows.
    EXPECT_EQ(toolErrorOf([&] { writer->finish(); }),
              path("p.tif") + ": palette index 16 is outside the palette (16 entries) at row 1, column 5");
}

// Samples of fewer bits than their type are stored at the type's full range (v * full / top,
// rounded; values above the top clamped to it) and read back as full-range samples.
TEST_F(TiffTest, FewerBitsAreStoredAtFullRange)
{
    // Each list holds values inside the range, its top value, and one or two above the top that
    // must be clamped.
    const struct {
        SampleKind sample;
        int bits;
        bool planar;
        std::vector<std::uint16_t> samples;
    } cases[] = {
        {SampleKind::U16, 12, false, {0, 1, 2048, 4095, 5000, 7}},
        {SampleKind::U16, 1, true, {0, 1, 1, 0, 9, 1}},
        {SampleKind::U8, 4, false, {0, 1, 8, 15, 16, 200}},
        {SampleKind::U8, 7, true, {0, 1, 64, 127, 128, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + " bits in " + tinctor::nameOf(c.sample));
        // Three pixels of grey and alpha make the six samples of each list. The alpha samples, at
        // odd positions, are scaled by the same rule as the grey.
        ImageSpec spec = colourSpec(ColorSpace::GRAYSCALE, c.sample, 1, true, 3, 1);
        spec.bitsPerSample = c.bits;
        ASSERT_EQ(tinctor::tiffCannotHold(spec), "");
        std::vector<std::uint8_t> pixels(spec.rowBytes());
        for (std::size_t i = 0; i < c.samples.size(); ++i)
            std::memcpy(&pixels[i * spec.sampleBytes()], &c.samples[i], spec.sampleBytes());  // little-endian
        WriteOptions options;
        options.planar = c.planar;
        writeImage(path("r.tif"), spec, options, pixels);
        const ReadImage got = readImage(path("r.tif"));
        // full is the top of the stored type and top that of the declared bits: 65535 and 4095 for
        // 12 bits in u16.
        const std::uint32_t full = c.sample == SampleKind::U8 ? 255 : 65535, top = (1u << c.bits) - 1;
        EXPECT_EQ(got.spec.bitsPerSample, c.sample == SampleKind::U8 ? 8 : 16);
        for (std::size_t i = 0; i < c.samples.size(); ++i) {
            std::uint16_t value = 0;
            std::memcpy(&value, &got.pixels[i * spec.sampleBytes()], spec.sampleBytes());
            const std::uint32_t v = std::min<std::uint32_t>(c.samples[i], top);
            // With 12 bits, 2048 gives 2048 * 65535 / 4095 = 32775.5..., stored as 32776, and 5000
            // counts as 4095 and gives 65535. With 4 bits, 8 gives 136. Integer division would
            // round these down.
            EXPECT_EQ(value, static_cast<std::uint32_t>(std::lround(double(v) * full / top))) << "sample " << i;
        }
    }
}

// A spec that claims a profile is written without complaint, but the file must not claim one. The
// same file shows what unset metadata reads back as: no resolution, and orientation 1.
TEST_F(TiffTest, IccProfileIsNeverWritten)
{
    ImageSpec spec = colourSpec(ColorSpace::GRAYSCALE, SampleKind::U8);
    spec.hasIccProfile = true;
    writeImage(path("g.tif"), spec, WriteOptions(), makePixels(spec, 4));
    const ReadImage got = readImage(path("g.tif"));
    EXPECT_FALSE(got.spec.hasIccProfile);
    EXPECT_FALSE(got.spec.hasResolution);
    EXPECT_EQ(got.spec.orientation, 1);
}

// ---- What TIFF can hold, and writer failures -------------------------------------------------

TEST(TiffCannotHold, NamesWhatItCannotStore)
{
    // Takes the spec by value and returns the changed copy, so the two base specs stay valid for
    // the cases after it.
    auto with = [](ImageSpec spec, const std::function<void(ImageSpec&)>& change) {
        change(spec);
        return spec;
    };
    const ImageSpec rgb = colourSpec(ColorSpace::RGB, SampleKind::U16);
    const ImageSpec palette = paletteSpec(16, SampleKind::U8);
    // Each case breaks one rule of an otherwise valid spec and expects the exact wording.
    // tiffCannotHold needs no file, so this test does without the directory fixture.
    const struct {
        ImageSpec spec;
        const char* reason;
    } cases[] = {
        {with(rgb, [](ImageSpec& s) { s.height = 0; }), "TIFF cannot hold an empty image"},
        {with(rgb, [](ImageSpec& s) { s.scheme = ColorSpace::UNSPECIFIED; }), "TIFF cannot hold colour space -1"},
        {with(rgb, [](ImageSpec& s) { s.bitsPerSample = 17; }), "TIFF cannot hold 17-bit samples in u16"},
        {with(rgb, [](ImageSpec& s) { s.bitsPerSample = 0; }), "TIFF cannot hold 0-bit samples in u16"},
        {with(rgb, [](ImageSpec& s) {
             s.sample = SampleKind::F32;
             s.bitsPerSample = 16;
         }),
         "TIFF cannot hold 16-bit samples in f32"},
        {with(rgb, [](ImageSpec& s) { s.alpha = true; }), "TIFF cannot hold an alpha channel without extra channels"},
        {with(rgb, [](ImageSpec& s) { s.extraChannels = 14; }), "TIFF cannot hold 17 channels (at most 16)"},
        {with(rgb, [](ImageSpec& s) { s.channelOrder = {0, 0, 1}; }),
         "TIFF cannot hold channel order 0 0 1 for RGB (it must place each of the 3 colour channels once)"},
        {with(rgb, [](ImageSpec& s) { s.channelOrder = {3, 2, 1, 0}; }),
         "TIFF cannot hold channel order 3 2 1 0 for RGB (it must place each of the 3 colour channels once)"},
        {with(palette, [](ImageSpec& s) { s.scheme = ColorSpace::YIQ; }),
         "TIFF cannot hold a palette of YIQ entries (only RGB)"},
        {with(palette, [](ImageSpec& s) {
             // The bit count moves along with the type. Left at 8 it would break the rule for f32
             // as well, and the case would no longer be about the palette alone.
             s.sample = SampleKind::F32;
             s.bitsPerSample = 32;
         }),
         "TIFF cannot hold float palette indexes"},
        {with(palette, [](ImageSpec& s) { s.palette.rgb.clear(); }),
         "TIFF cannot hold a palette of 0 entries (1 to 65536)"},
        {with(palette, [](ImageSpec& s) {
             // An alpha with an extra channel is valid in itself, which leaves the palette as the
             // reason for the refusal.
             s.extraChannels = 1;
             s.alpha = true;
         }),
         "TIFF cannot hold extra channels in a palette image"},
        {with(palette, [](ImageSpec& s) { s.channelOrder = {2, 1, 0}; }),
         "TIFF cannot hold a channel order in a palette image"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tinctor::tiffCannotHold(c.spec), c.reason);
}

// Two ways to ask for the impossible, an unknown compression and a spec TIFF cannot hold, both end
// in a UsageError from createTiff. The text of the second is the path followed by the answer of
// tiffCannotHold.
TEST_F(TiffTest, CreateRefusesWhatItCannotWrite)
{
    WriteOptions options;
    options.compression = "jpeg";
    // Written out because toolErrorOf catches ToolError, while a UsageError is expected here.
    try {
        tinctor::createTiff(path("x.tif"), colourSpec(ColorSpace::RGB, SampleKind::U8), options);
        ADD_FAILURE() << "no UsageError";
    } catch (const UsageError& e) {
        EXPECT_STREQ(e.what(), "unknown TIFF compression: jpeg (use none, lzw, deflate or packbits)");
    }
    ImageSpec spec = colourSpec(ColorSpace::RGB, SampleKind::U8);
    spec.bitsPerSample = 9;
    try {
        tinctor::createTiff(path("x.tif"), spec, WriteOptions());
        ADD_FAILURE() << "no UsageError";
    } catch (const UsageError& e) {
        EXPECT_EQ(std::string(e.what()), path("x.tif") + ": TIFF cannot hold 9-bit samples in u8");
    }
    // Both refusals must come before the output is created, so a wrong option does not leave an
    // empty or broken file behind.
    EXPECT_FALSE(std::filesystem::exists(path("x.tif")));
}

TEST_F(TiffTest, WriterCountsItsRows)
{
    const ImageSpec spec = colourSpec(ColorSpace::RGB, SampleKind::U8);
    const std::vector<std::uint8_t> pixels = makePixels(spec, 1);
    auto short_ = tinctor::createTiff(path("short.tif"), spec, WriteOptions());
    // 10 of the default 19 rows; the writer can tell that rows are missing only when finish() is
    // called.
    short_->writeRows(pixels.data(), 10);
    EXPECT_EQ(toolErrorOf([&] { short_->finish(); }), path("short.tif") + ": write failed: 10 of 19 rows were written");

    auto over = tinctor::createTiff(path("over.tif"), spec, WriteOptions());
    over->writeRows(pixels.data(), 18);
    // 18 + 2 is one row more than the 19 declared, and the call itself has to fail, without
    // waiting for finish().
    EXPECT_EQ(toolErrorOf([&] { over->writeRows(pixels.data(), 2); }),
              path("over.tif") + ": write failed: more rows than the image height of 19");
}

// Uses a device that accepts opening but fails writes with ENOSPC, to check that the system's
// reason for a failed write ends up in the message.
TEST(TiffWriter, FullDeviceIsAWriteFailure)
{
    // The device is a feature of Linux and some other systems; elsewhere there is nothing to test
    // against.
    if (::access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full";
    const ImageSpec spec = colourSpec(ColorSpace::RGB, SampleKind::U8);
    const std::vector<std::uint8_t> pixels = makePixels(spec, 1);
    // Opening, writing and finishing are all inside the lambda, since data may be buffered and the
    // failure may surface at a later step than the one that caused it.
    const std::string message = toolErrorOf([&] {
        auto writer = tinctor::createTiff("/dev/full", spec, WriteOptions());
        writer->writeRows(pixels.data(), spec.height);
        writer->finish();
    });
    EXPECT_EQ(message, "/dev/full: write failed: No space left on device");
}

// Over about 4 GiB of samples the writer starts a BigTIFF; below, a classic TIFF.
TEST_F(TiffTest, BigTiffForImagesBeyondFourGigabytes)
{
    // 40000 x 40000 x 3 is 4800000000 bytes, above 2^32 = 4294967296; 37 x 19 x 3 is 2109. Offsets
    // of 32 bits in a classic TIFF cannot reach beyond 4 GiB.
    const struct {
        std::uint32_t width, height;
        int version;
    } cases[] = {{37, 19, 42}, {40000, 40000, 43}};
    for (const auto& c : cases) {
        const ImageSpec spec = colourSpec(ColorSpace::RGB, SampleKind::U8, 0, false, c.width, c.height);
        {
            // No row is handed over, so the large case needs neither the memory nor the disk space
            // for its samples.
            auto writer = tinctor::createTiff(path("b.tif"), spec, WriteOptions());
        }  // abandoned: the header tells which kind was started
        const std::vector<std::uint8_t> bytes = readBytes(path("b.tif"));
        // Fatal, because the bytes read next must exist.
        ASSERT_GE(bytes.size(), 4u);
        EXPECT_EQ(bytes[0], 'I');
        // The version is the 16-bit number at offset 2, low byte first in a little-endian file: 42
        // for a classic TIFF, 43 for a BigTIFF.
        EXPECT_EQ(bytes[2], c.version);
    }
}

// ---- Files written by other programs ---------------------------------------------------------

// MinIsWhite: the grey is inverted on reading (rows are always min-is-black); alpha is not.
TEST_F(TiffTest, MinIsWhiteIsInverted)
{
    const struct {
        int bits;
        int format;
        SampleKind kind;
    } cases[] = {{8, SAMPLEFORMAT_UINT, SampleKind::U8},
                 {16, SAMPLEFORMAT_UINT, SampleKind::U16},
                 {32, SAMPLEFORMAT_IEEEFP, SampleKind::F32}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bits);
        const std::uint32_t w = 5, h = 3;
        const std::size_t sb = static_cast<std::size_t>(c.bits / 8);
        // Two samples per pixel, grey then alpha, hence even positions are grey and odd ones alpha
        // throughout the loop.
        std::vector<std::uint8_t> stored(w * h * 2 * sb);
        std::vector<std::uint8_t> expected(stored.size());
        for (std::size_t i = 0; i < w * h * 2; ++i) {
            const bool grey = i % 2 == 0;
            if (c.kind == SampleKind::U8) {
                // Wraps modulo 256, which is harmless here: the expected value is worked out from
                // the byte as stored.
                stored[i] = static_cast<std::uint8_t>(i * 17);
                expected[i] = grey ? static_cast<std::uint8_t>(255 - stored[i]) : stored[i];
            } else if (c.kind == SampleKind::U16) {
                // The largest product is 29 * 2113 = 61277, so the values stay distinct in 16
                // bits.
                const std::uint16_t v = static_cast<std::uint16_t>(i * 2113), e = grey ? 65535 - v : v;
                std::memcpy(&stored[2 * i], &v, 2);
                std::memcpy(&expected[2 * i], &e, 2);
            } else {
                // Multiples of 1/32 are exact in binary, and so is 1 - v. The byte comparison at
                // the end therefore does not depend on rounding.
                const float v = static_cast<float>(i) / 32.0f, e = grey ? 1.0f - v : v;
                std::memcpy(&stored[4 * i], &v, 4);
                std::memcpy(&expected[4 * i], &e, 4);
            }
        }
        {
            ForeignTiff t(path("w.tif"), w, h, 2, c.bits, PHOTOMETRIC_MINISWHITE);
            const std::uint16_t alpha = EXTRASAMPLE_UNASSALPHA;
            TIFFSetField(*t, TIFFTAG_EXTRASAMPLES, 1, &alpha);
            TIFFSetField(*t, TIFFTAG_SAMPLEFORMAT, c.format);
            // Three rows at two a strip: the second strip holds a single row, so the inversion is
            // also checked on a short strip.
            TIFFSetField(*t, TIFFTAG_ROWSPERSTRIP, 2);
            t.writeStrips(stored, w * 2 * sb, 1, 2);
        }
        const ReadImage got = readImage(path("w.tif"));
        EXPECT_EQ(got.spec.scheme, ColorSpace::GRAYSCALE);
        EXPECT_EQ(got.spec.sample, c.kind);
        EXPECT_TRUE(got.spec.alpha);
        EXPECT_TRUE(got.pixels == expected);
    }
}

// 1-, 2- and 4-bit grey, rows padded to a byte, become 8-bit samples scaled to full range.
TEST_F(TiffTest, FewBitGreyIsExpanded)
{
    for (int bits : {1, 2, 4})
        for (int photometric : {PHOTOMETRIC_MINISBLACK, PHOTOMETRIC_MINISWHITE}) {
            // MINISWHITE is 0 and MINISBLACK is 1 in TIFF, so the number itself selects the label.
            SCOPED_TRACE(std::to_string(bits) + (photometric ? " bits, min-is-black" : " bits, min-is-white"));
            const std::uint32_t w = 37, h = 7;
            const unsigned top = (1u << bits) - 1;
            std::vector<std::uint8_t> stored, expected;
            for (std::uint32_t y = 0; y < h; ++y) {
                std::vector<unsigned> row;
                for (std::uint32_t x = 0; x < w; ++x) {
                    // The values run through the whole range along a row and start three steps
                    // later on the next one, so most widths leave a partly filled last byte with
                    // data in it.
                    const unsigned v = (x + 3 * y) % (top + 1);
                    row.push_back(v);
                    const unsigned grey = photometric == PHOTOMETRIC_MINISBLACK ? v : top - v;
                    // 255 is a multiple of 1, 3 and 15, so the division is exact: a 2-bit value of
                    // 2 becomes 170.
                    expected.push_back(static_cast<std::uint8_t>(grey * 255 / top));
                }
                const std::vector<std::uint8_t> packed = packRow(row, bits);
                stored.insert(stored.end(), packed.begin(), packed.end());
            }
            {
                ForeignTiff t(path("b.tif"), w, h, 1, bits, photometric);
                TIFFSetField(*t, TIFFTAG_ROWSPERSTRIP, 3);
                // CCITT Group 4 codes two-level images and therefore fits the 1-bit case only.
                TIFFSetField(*t, TIFFTAG_COMPRESSION, bits == 1 ? COMPRESSION_CCITTFAX4 : COMPRESSION_PACKBITS);
                // The packed row length, rounded up as in packRow: 5, 10 and 19 bytes for 37
                // samples of 1, 2 and 4 bits.
                t.writeStrips(stored, (w * bits + 7) / 8, 1, 3);
            }
            const ReadImage got = readImage(path("b.tif"));
            EXPECT_EQ(got.spec.sample, SampleKind::U8);
            EXPECT_EQ(got.spec.bitsPerSample, 8);
            EXPECT_EQ(got.spec.compression, bits == 1 ? "ccitt-g4" : "packbits");
            EXPECT_TRUE(got.pixels == expected);
        }
}

// Tiles of 16 x 16 over 37 x 19: the edge tiles hold padding that must be cropped away.
TEST_F(TiffTest, TiledRgb16WithEdgeTiles)
{
    // Three tiles across and two down. The same image is stored once with interleaved tiles and
    // once with a set of tiles per channel, and both must give the same rows.
    for (bool separate : {false, true}) {
        SCOPED_TRACE(separate ? "separate" : "contiguous");
        const ImageSpec spec = colourSpec(ColorSpace::RGB, SampleKind::U16);
        const std::vector<std::uint8_t> pixels = makePixels(spec, 21);
        {
            ForeignTiff t(path("t.tif"), spec.width, spec.height, 3, 16, PHOTOMETRIC_RGB);
            TIFFSetField(*t, TIFFTAG_TILEWIDTH, 16);
            TIFFSetField(*t, TIFFTAG_TILELENGTH, 16);
            TIFFSetField(*t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
            // Replaces the contiguous setting made by the constructor; it has to happen before the
            // first tile is written.
            TIFFSetField(*t, TIFFTAG_PLANARCONFIG, separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
            const int planes = separate ? 3 : 1, perTile = separate ? 1 : 3;
            for (int p = 0; p < planes; ++p)
                for (std::uint32_t ty = 0; ty < spec.height; ty += 16)
                    for (std::uint32_t tx = 0; tx < spec.width; tx += 16) {
                        // Tiles are stored at full size even at the edges. The filler marks the
                        // part outside the image, so a reader that did not crop would return it in
                        // the rows.
                        std::vector<std::uint16_t> tile(16 * 16 * perTile, 0xEEEE);
                        // Copies the part of the tile inside the image: the second row of tiles
                        // has rows 16 to 18, the last column x from 32 to 36. In the source index,
                        // p is 0 for interleaved tiles and k is 0 for separate ones, so p + k is
                        // the channel in both layouts.
                        for (std::uint32_t y = ty; y < std::min(ty + 16, spec.height); ++y)
                            for (std::uint32_t x = tx; x < std::min(tx + 16, spec.width); ++x)
                                for (int k = 0; k < perTile; ++k)
                                    std::memcpy(&tile[((y - ty) * 16 + (x - tx)) * perTile + k],
                                                pixels.data() + ((y * spec.width + x) * 3 + p + k) * 2, 2);
                        ASSERT_GE(TIFFWriteTile(*t, tile.data(), tx, ty, 0, static_cast<std::uint16_t>(p)), 0);
                    }
        }
        const ReadImage got = readImage(path("t.tif"));
        EXPECT_TRUE(got.spec.tiled);
        EXPECT_EQ(got.spec.planar, separate);
        EXPECT_EQ(got.spec.compression, "deflate");
        EXPECT_EQ(got.spec.sample, SampleKind::U16);
        EXPECT_TRUE(got.pixels == pixels);
    }
}

// Separate planes, LZW, strips of 4 rows: bands cross strip boundaries in every plane.
TEST_F(TiffTest, PlanarSeparateLzwCmyk)
{
    const ImageSpec spec = colourSpec(ColorSpace::CMYK, SampleKind::U8);
    const std::vector<std::uint8_t> pixels = makePixels(spec, 33);
    std::vector<std::uint8_t> planes(pixels.size());
    const std::size_t n = std::size_t{spec.width} * spec.height;
    // Turns interleaved pixels into planes: sample p of pixel i goes to p * n + i, where n is 37 *
    // 19 = 703.
    for (std::size_t i = 0; i < n; ++i)
        for (int p = 0; p < 4; ++p)
            planes[p * n + i] = pixels[i * 4 + p];
    {
        ForeignTiff t(path("c.tif"), spec.width, spec.height, 4, 8, PHOTOMETRIC_SEPARATED);
        TIFFSetField(*t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_SEPARATE);
        TIFFSetField(*t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        TIFFSetField(*t, TIFFTAG_ROWSPERSTRIP, 4);
        // 19 rows at 4 a strip make 5 strips in each of the 4 planes. The bands of readImage (5,
        // 1, 3, 8, 2) therefore start and end inside strips.
        t.writeStrips(planes, spec.width, 4, 4);
    }
    const ReadImage got = readImage(path("c.tif"));
    EXPECT_EQ(got.spec.scheme, ColorSpace::CMYK);
    EXPECT_TRUE(got.spec.planar);
    EXPECT_EQ(got.spec.extraChannels, 0);
    EXPECT_EQ(got.spec.compression, "lzw");
    EXPECT_TRUE(got.pixels == pixels);
}

// Palette images of 2, 4, 8 and 16 bits: indexes keep their values (a 4-bit index of 9 reads 9),
// and the ColorMap comes back whole as 16-bit entries.
TEST_F(TiffTest, ForeignPalettes)
{
    for (int bits : {2, 4, 8, 16}) {
        SCOPED_TRACE(bits);
        const std::uint32_t w = 37, h = 5;
        const std::size_t entries = std::size_t{1} << bits;
        std::vector<std::uint16_t> r(entries), g(entries), b(entries);
        for (std::size_t i = 0; i < entries; ++i) {
            // The products wrap at 16 bits. The three channels follow different formulas, so
            // mixed-up channels would not match.
            r[i] = static_cast<std::uint16_t>(i * 4369);
            g[i] = static_cast<std::uint16_t>(65535 - i * 1000);
            b[i] = static_cast<std::uint16_t>(i * 12345);
        }
        std::vector<std::uint8_t> stored;
        std::vector<unsigned> indexes;
        for (std::uint32_t y = 0; y < h; ++y) {
            std::vector<unsigned> row;
            for (std::uint32_t x = 0; x < w; ++x)
                row.push_back(static_cast<unsigned>((x * 7 + y * 13) % entries));
            indexes.insert(indexes.end(), row.begin(), row.end());
            // packRow works within single bytes, so 16-bit indexes are written here directly, low
            // byte first, which is the order libtiff expects in memory on a little-endian host.
            // The largest index is 36 * 7 + 4 * 13 = 304, so the high byte is in use too.
            if (bits == 16) {
                for (unsigned v : row)
                    stored.insert(stored.end(), {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)});
            } else {
                const std::vector<std::uint8_t> packed = packRow(row, bits);
                stored.insert(stored.end(), packed.begin(), packed.end());
            }
        }
        {
            ForeignTiff t(path("p.tif"), w, h, 1, bits, PHOTOMETRIC_PALETTE);
            TIFFSetField(*t, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
            TIFFSetField(*t, TIFFTAG_ROWSPERSTRIP, 2);
            // stored holds h rows of equal length, so dividing by h gives the packed row length
            // for each bit depth.
            t.writeStrips(stored, stored.size() / h, 1, 2);
        }
        const ReadImage got = readImage(path("p.tif"));
        ASSERT_TRUE(got.spec.indexed);
        EXPECT_EQ(got.spec.sample, bits == 16 ? SampleKind::U16 : SampleKind::U8);
        EXPECT_EQ(got.spec.palette.entryBits, 16);
        // These files have no tinctor marker, so the whole map counts as the palette, up to 65536
        // entries at 16 bits.
        ASSERT_EQ(got.spec.palette.entries(), static_cast<int>(entries));
        for (std::size_t i = 0; i < entries; ++i) {
            ASSERT_EQ(got.spec.palette.rgb[3 * i], r[i]);
            ASSERT_EQ(got.spec.palette.rgb[3 * i + 1], g[i]);
            ASSERT_EQ(got.spec.palette.rgb[3 * i + 2], b[i]);
        }
        for (std::size_t i = 0; i < indexes.size(); ++i) {
            std::uint16_t v = 0;
            std::memcpy(&v, got.pixels.data() + i * got.spec.sampleBytes(), got.spec.sampleBytes());
            ASSERT_EQ(v, indexes[i]) << "pixel " << i;
        }
    }
}

// A float image with the floating-point predictor, and the metadata the tool reports.
TEST_F(TiffTest, ForeignFloatImageAndMetadata)
{
    const ImageSpec spec = colourSpec(ColorSpace::RGB, SampleKind::F32);
    const std::vector<std::uint8_t> pixels = makePixels(spec, 17);
    {
        ForeignTiff t(path("f.tif"), spec.width, spec.height, 3, 32, PHOTOMETRIC_RGB);
        // Without this tag the samples would count as unsigned integers, the TIFF default.
        TIFFSetField(*t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
        TIFFSetField(*t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
        // The predictor is a tag of the codec, which libtiff knows only once the compression has
        // been set; the order of these two calls matters.
        TIFFSetField(*t, TIFFTAG_PREDICTOR, PREDICTOR_FLOATINGPOINT);
        TIFFSetField(*t, TIFFTAG_ROWSPERSTRIP, 8);
        // TIFFSetField takes the value from its variable arguments as a double, so the literal
        // needs its decimal point; an int would be read wrongly.
        TIFFSetField(*t, TIFFTAG_XRESOLUTION, 118.0);
        TIFFSetField(*t, TIFFTAG_YRESOLUTION, 59.0);
        TIFFSetField(*t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_CENTIMETER);
        TIFFSetField(*t, TIFFTAG_ORIENTATION, ORIENTATION_RIGHTTOP);
        // The content is irrelevant here: the test checks that the presence of the tag is
        // reported.
        const char profile[] = "not really a profile, but a tag of that kind";
        TIFFSetField(*t, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(sizeof profile), profile);
        t.writeStrips(pixels, spec.rowBytes(), 1, 8);
    }
    const ReadImage got = readImage(path("f.tif"));
    EXPECT_EQ(got.spec.sample, SampleKind::F32);
    EXPECT_EQ(got.spec.bitsPerSample, 32);
    EXPECT_TRUE(got.spec.hasResolution);
    EXPECT_EQ(got.spec.xResolution, 118.0);
    EXPECT_EQ(got.spec.yResolution, 59.0);
    EXPECT_EQ(got.spec.resolutionUnit, RESUNIT_CENTIMETER);
    EXPECT_EQ(got.spec.orientation, ORIENTATION_RIGHTTOP);
    EXPECT_TRUE(got.spec.hasIccProfile);
    // The predictor and deflate lose nothing, so even the negative zero and the values outside
    // 0..1 must return bit for bit.
    EXPECT_TRUE(got.pixels == pixels);
}

// Which extra samples count as alpha: only an alpha type on the first extra sample.
TEST_F(TiffTest, ExtraSampleTypes)
{
    const struct {
        std::vector<std::uint16_t> types;  // empty: no ExtraSamples tag
        bool alpha;
    } cases[] = {{{EXTRASAMPLE_ASSOCALPHA}, true},
                 {{EXTRASAMPLE_UNASSALPHA}, true},
                 {{EXTRASAMPLE_UNSPECIFIED}, false},
                 {{}, false},
                 {{EXTRASAMPLE_UNSPECIFIED, EXTRASAMPLE_UNASSALPHA}, false}};
    for (const auto& c : cases) {
        // A case without a tag still gets one extra sample, so the file has 4 samples per pixel
        // and nothing that says what the fourth is.
        const int spp = 3 + static_cast<int>(std::max<std::size_t>(c.types.size(), 1));
        // This spec serves to size and fill the rows; its alpha flag stays false and the expected
        // answer comes from the table.
        const ImageSpec spec = colourSpec(ColorSpace::RGB, SampleKind::U8, spp - 3);
        const std::vector<std::uint8_t> pixels = makePixels(spec, 2);
        {
            ForeignTiff t(path("e.tif"), spec.width, spec.height, spp, 8, PHOTOMETRIC_RGB);
            if (!c.types.empty())
                TIFFSetField(*t, TIFFTAG_EXTRASAMPLES, static_cast<std::uint16_t>(c.types.size()), c.types.data());
            TIFFSetField(*t, TIFFTAG_ROWSPERSTRIP, spec.height);
            t.writeStrips(pixels, spec.rowBytes(), 1, spec.height);
        }
        const ReadImage got = readImage(path("e.tif"));
        EXPECT_EQ(got.spec.extraChannels, spp - 3);
        EXPECT_EQ(got.spec.alpha, c.alpha);
        EXPECT_TRUE(got.pixels == pixels);
    }
}

// JPEG-compressed YCbCr is decoded to RGB; lossy, so close rather than equal.
TEST_F(TiffTest, ForeignJpegYCbCr)
{
    // JPEG support is optional when libtiff is built, so its absence skips the test instead of
    // failing it.
    if (!TIFFIsCODECConfigured(COMPRESSION_JPEG))
        GTEST_SKIP() << "libtiff without JPEG";
    const std::uint32_t w = 32, h = 16;
    std::vector<std::uint8_t> rgb(w * h * 3);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            // Smooth ramps up to 248 and 240 with a constant blue. JPEG reproduces gradual changes
            // closely, which keeps the error inside the tolerance; the random samples of
            // makePixels would not suit this.
            rgb[(y * w + x) * 3 + 0] = static_cast<std::uint8_t>(x * 8);
            rgb[(y * w + x) * 3 + 1] = static_cast<std::uint8_t>(y * 16);
            rgb[(y * w + x) * 3 + 2] = 128;
        }
    {
        ForeignTiff t(path("j.tif"), w, h, 3, 8, PHOTOMETRIC_YCBCR);
        TIFFSetField(*t, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
        TIFFSetField(*t, TIFFTAG_JPEGQUALITY, 95);
        // Lets libtiff convert between RGB rows and the stored YCbCr, so the test can hand over
        // plain RGB. Like the quality, this setting exists only after the compression has been
        // chosen.
        TIFFSetField(*t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        TIFFSetField(*t, TIFFTAG_ROWSPERSTRIP, 16);
        for (std::uint32_t y = 0; y < h; ++y)
            ASSERT_EQ(TIFFWriteScanline(*t, rgb.data() + y * w * 3, y, 0), 1);
    }
    const ReadImage got = readImage(path("j.tif"));
    EXPECT_EQ(got.spec.scheme, ColorSpace::RGB);
    EXPECT_EQ(got.spec.compression, "jpeg");
    // Fatal, so that the loop does not index past a shorter buffer.
    ASSERT_EQ(got.pixels.size(), rgb.size());
    for (std::size_t i = 0; i < rgb.size(); ++i)
        ASSERT_NEAR(got.pixels[i], rgb[i], 12) << "sample " << i;
}

// Two pages that differ in size, channels and content; the reader must describe and return the
// first one alone.
TEST_F(TiffTest, OnlyTheFirstPageIsRead)
{
    const ImageSpec first = colourSpec(ColorSpace::GRAYSCALE, SampleKind::U8, 0, false, 7, 3);
    const std::vector<std::uint8_t> pixels = makePixels(first, 8);
    {
        ForeignTiff t(path("m.tif"), 7, 3, 1, 8, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(*t, TIFFTAG_ROWSPERSTRIP, 3);
        t.writeStrips(pixels, 7, 1, 3);
        // Ends the first page and starts an empty directory. Nothing carries over from the
        // constructor's tags, so the second page sets its own again.
        ASSERT_TRUE(TIFFWriteDirectory(*t));
        TIFFSetField(*t, TIFFTAG_IMAGEWIDTH, 9);
        TIFFSetField(*t, TIFFTAG_IMAGELENGTH, 2);
        TIFFSetField(*t, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(*t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(*t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(*t, TIFFTAG_ROWSPERSTRIP, 2);
        std::vector<std::uint8_t> second(9 * 2 * 3, 1);
        // Goes to libtiff directly: writeStrips would count with the first page's height of 3,
        // while this page has 2 rows.
        ASSERT_GE(TIFFWriteEncodedStrip(*t, 0, second.data(), static_cast<tmsize_t>(second.size())), 0);
    }
    const ReadImage got = readImage(path("m.tif"));
    EXPECT_EQ(got.spec.width, 7u);
    EXPECT_EQ(got.spec.scheme, ColorSpace::GRAYSCALE);
    EXPECT_TRUE(got.pixels == pixels);
}

// ---- Damaged, hostile and unsupported files --------------------------------------------------

TEST_F(TiffTest, NotATiffOrCorruptHeader)
{
    // Explicit lengths keep the zero bytes that a plain literal would end at. The cases run from
    // files too short for the 8-byte header, through mixed byte-order marks and the unknown
    // version 44, to a BigTIFF header cut at 8 bytes, a directory offset of 240 in a 12-byte file,
    // an offset of 4 that points into the header itself, and a directory with no entries.
    const struct {
        std::string bytes;
        const char* message;
    } cases[] = {
        {"", "not a TIFF file"},
        {"I", "not a TIFF file"},
        {std::string("II*\0\x08\0\0", 7), "not a TIFF file"},
        {"GIF89a\x01\0\x01\0", "not a TIFF file"},
        {std::string("IM*\0\x08\0\0\0", 8), "not a TIFF file"},
        {std::string("II\x2c\0\x08\0\0\0\0\0\0\0", 12), "corrupt TIFF header"},
        {std::string("II+\0\x08\0\0\0", 8), "corrupt TIFF header"},
        {std::string("II*\0\xf0\0\0\0\0\0\0\0", 12), "corrupt TIFF header (no image directory inside the file)"},
        {std::string("MM\0*\0\0\0\x04\0\0\0\0", 12), "corrupt TIFF header (no image directory inside the file)"},
        {std::string("II*\0\x08\0\0\0\0\0\0\0\0\0", 14), "corrupt TIFF: cannot read the first image directory"},
    };
    for (const auto& c : cases) {
        writeBytes(path("bad.tif"), std::vector<std::uint8_t>(c.bytes.begin(), c.bytes.end()));
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(toolErrorOf([&] { tinctor::openTiff(path("bad.tif"), Limits()); }),
                  path("bad.tif") + ": " + c.message);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");  // libtiff printed nothing
    }
    EXPECT_EQ(toolErrorOf([&] { tinctor::openTiff(path("missing.tif"), Limits()); }),
              path("missing.tif") + ": No such file or directory");
    // A path that exists but is no regular file has a message of its own, apart from the system's
    // text for a missing one.
    std::filesystem::create_directory(path("dir.tif"));
    EXPECT_EQ(toolErrorOf([&] { tinctor::openTiff(path("dir.tif"), Limits()); }), path("dir.tif") + ": is a directory");
}

// Reads the whole image; the message of the ToolError it ends in, and whether it opened first.
std::string readAll(const std::string& path, bool& opened)
{
    // Reset first because callers reuse their variable. After the call, a message with opened true
    // means a failure while rows were read, and one with opened false a refusal by openTiff.
    opened = false;
    return toolErrorOf([&] {
        auto reader = tinctor::openTiff(path, Limits());
        opened = true;
        // One row buffer is reused for the whole image; the samples are not looked at, since the
        // question is whether reading fails.
        std::vector<std::uint8_t> row(reader->spec().rowBytes());
        for (std::uint32_t y = 0; y < reader->spec().height; ++y)
            reader->readRows(row.data(), 1);
    });
}

// Files cut short anywhere: a ToolError naming the file, at opening or while rows are read; never
// a full read. The directory-first layouts lose pixels rather than the directory.
TEST_F(TiffTest, TruncatedFilesFail)
{
    const ImageSpec spec = colourSpec(ColorSpace::RGB, SampleKind::U8);
    const std::vector<std::uint8_t> pixels = makePixels(spec, 44);
    std::vector<std::uint8_t> planes(pixels.size());
    const std::size_t n = std::size_t{spec.width} * spec.height;
    for (std::size_t i = 0; i < n; ++i)
        for (int p = 0; p < 3; ++p)
            planes[p * n + i] = pixels[i * 3 + p];
    // A name for the failure messages and a function that writes a complete file of that layout to
    // the given path.
    struct Layout {
        const char* name;
        std::function<void(const std::string&)> write;
    };
    // The lambdas hold references to spec, pixels and planes, which live as long as the test. Each
    // ForeignTiff is closed when its lambda ends, so the file is complete before it is read back
    // for cutting.
    const Layout layouts[] = {
        {"own writer, deflate", [&](const std::string& p) {
             writeImage(p, spec, WriteOptions(), pixels);
         }},
        {"strips, none", [&](const std::string& p) {
             ForeignTiff t(p, spec.width, spec.height, 3, 8, PHOTOMETRIC_RGB);
             TIFFSetField(*t, TIFFTAG_ROWSPERSTRIP, 4);
             // Comes after the tags and before the data, as directoryFirst writes the directory on
             // the spot.
             t.directoryFirst(false);
             t.writeStrips(pixels, spec.rowBytes(), 1, 4);
         }},
        {"strips, lzw", [&](const std::string& p) {
             ForeignTiff t(p, spec.width, spec.height, 3, 8, PHOTOMETRIC_RGB);
             TIFFSetField(*t, TIFFTAG_ROWSPERSTRIP, 4);
             TIFFSetField(*t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
             t.directoryFirst(false);
             t.writeStrips(pixels, spec.rowBytes(), 1, 4);
         }},
        {"planes, packbits", [&](const std::string& p) {
             ForeignTiff t(p, spec.width, spec.height, 3, 8, PHOTOMETRIC_RGB);
             TIFFSetField(*t, TIFFTAG_ROWSPERSTRIP, 5);
             TIFFSetField(*t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_SEPARATE);
             TIFFSetField(*t, TIFFTAG_COMPRESSION, COMPRESSION_PACKBITS);
             t.directoryFirst(false);
             t.writeStrips(planes, spec.width, 3, 5);
         }},
        {"tiles, deflate", [&](const std::string& p) {
             ForeignTiff t(p, spec.width, spec.height, 3, 8, PHOTOMETRIC_RGB);
             TIFFSetField(*t, TIFFTAG_TILEWIDTH, 16);
             TIFFSetField(*t, TIFFTAG_TILELENGTH, 16);
             TIFFSetField(*t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
             t.directoryFirst(true);
             std::vector<std::uint8_t> tile(16 * 16 * 3);
             for (std::uint32_t ty = 0; ty < spec.height; ty += 16)
                 for (std::uint32_t tx = 0; tx < spec.width; tx += 16) {
                     // The contents follow a simple pattern instead of the image's pixels, because
                     // this test does not compare what it reads.
                     for (std::size_t i = 0; i < tile.size(); ++i)
                         tile[i] = static_cast<std::uint8_t>(i * 31 + tx + ty);
                     ASSERT_GE(TIFFWriteTile(*t, tile.data(), tx, ty, 0, 0), 0);
                 }
         }},
    };
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        layout.write(path("whole.tif"));
        const std::vector<std::uint8_t> whole = readBytes(path("whole.tif"));
        bool opened = false;
        ASSERT_EQ(readAll(path("whole.tif"), opened), "");  // the uncut file reads
        int failedWhileReading = 0;
        // Tries every length up to 16 and then steps of about a sixteenth: 160 is followed by 171,
        // 1600 by 1701. The start of the file, with its header, is thus covered closely without
        // thousands of reads. The full length is left out, since that file is valid.
        for (std::size_t length = 0; length < whole.size(); length += 1 + length / 16) {
            writeBytes(path("cut.tif"), std::vector<std::uint8_t>(whole.begin(), whole.begin() + length));
            const std::string message = readAll(path("cut.tif"), opened);
            // rfind with position 0 tests for a prefix. An empty message, meaning that the cut
            // file was read to its end, fails here too.
            ASSERT_EQ(message.rfind(path("cut.tif") + ": ", 0), 0u) << "cut at " << length << ": " << message;
            EXPECT_EQ(message.find('\n'), std::string::npos);
            // Counts the cuts at which the file still opened and a later read failed.
            failedWhileReading += opened;
        }
        // For the layouts with the directory in front, some cuts must leave a readable directory
        // and incomplete pixels. The own writer's file is not held to that.
        if (std::string(layout.name) != "own writer, deflate") {
            EXPECT_GT(failedWhileReading, 0);  // cuts inside the pixels reached the row reader
        }
    }
}

// Damaged strips and tiles: the error names the row, strip or tile; rows before it were right,
// and every read after the failure fails the same way.
TEST_F(TiffTest, DamagedDataIsAnErrorNamingWhere)
{
    const ImageSpec spec = colourSpec(ColorSpace::RGB, SampleKind::U8);
    const std::vector<std::uint8_t> pixels = makePixels(spec, 45);
    const std::string file = path("d.tif");

    // Contiguous LZW strips of 4 rows; strip 2 (rows 8 to 11) cut to 3 bytes.
    {
        ForeignTiff t(file, spec.width, spec.height, 3, 8, PHOTOMETRIC_RGB);
        TIFFSetField(*t, TIFFTAG_ROWSPERSTRIP, 4);
        TIFFSetField(*t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        t.writeStrips(pixels, spec.rowBytes(), 1, 4);
    }
    std::vector<std::uint8_t> bytes = readBytes(file);
    // Shortens the recorded byte count of strip 2 and leaves its data and the other strips alone,
    // so decoding runs out of input in the middle of the strip.
    patchTag(bytes, TIFFTAG_STRIPBYTECOUNTS, 2, 3);
    writeBytes(file, bytes);
    {
        auto reader = tinctor::openTiff(file, Limits());
        std::vector<std::uint8_t> rows(spec.rowBytes() * spec.height);
        // Rows 0 to 7 fill strips 0 and 1 exactly, so this read does not touch the damaged strip
        // and must return the right pixels.
        reader->readRows(rows.data(), 8);
        EXPECT_EQ(std::memcmp(rows.data(), pixels.data(), 8 * spec.rowBytes()), 0);
        EXPECT_EQ(toolErrorOf([&] { reader->readRows(rows.data(), 4); }),
                  file + ": corrupt or truncated image data at row 8");
        // A smaller request gets the same message with the same row: the reader stays failed and
        // does not try to go on after the damage.
        EXPECT_EQ(toolErrorOf([&] { reader->readRows(rows.data(), 1); }),
                  file + ": corrupt or truncated image data at row 8");
    }

    // Separate planes, no compression; strip 4 (plane 1, rows 5 to 9) points past the end.
    std::vector<std::uint8_t> planes(pixels.size());
    const std::size_t n = std::size_t{spec.width} * spec.height;
    for (std::size_t i = 0; i < n; ++i)
        for (int p = 0; p < 3; ++p)
            planes[p * n + i] = pixels[i * 3 + p];
    {
        ForeignTiff t(file, spec.width, spec.height, 3, 8, PHOTOMETRIC_RGB);
        TIFFSetField(*t, TIFFTAG_ROWSPERSTRIP, 5);
        TIFFSetField(*t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_SEPARATE);
        t.writeStrips(planes, spec.width, 3, 5);
    }
    bytes = readBytes(file);
    // 19 rows at 5 a strip make 4 strips a plane, so index 5 is the second strip of plane 1. The
    // new offset lies 1000 bytes behind the end of the file.
    patchTag(bytes, TIFFTAG_STRIPOFFSETS, 5, static_cast<std::uint32_t>(bytes.size() + 1000));
    writeBytes(file, bytes);
    bool opened = false;
    // With separate planes one row draws on three strips, so the message names the strip instead
    // of the row. Strip 5 also shows that strips are numbered across planes.
    EXPECT_EQ(readAll(file, opened), file + ": corrupt or truncated image data in strip 5");
    EXPECT_TRUE(opened);

    // Tiles of 16 x 16, deflate; tile 4 (second row of tiles, middle) has its data garbled.
    {
        ForeignTiff t(file, spec.width, spec.height, 3, 8, PHOTOMETRIC_RGB);
        TIFFSetField(*t, TIFFTAG_TILEWIDTH, 16);
        TIFFSetField(*t, TIFFTAG_TILELENGTH, 16);
        TIFFSetField(*t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
        // Uniform contents are enough, as this part checks where the error is reported and does
        // not compare pixels.
        std::vector<std::uint8_t> tile(16 * 16 * 3, 7);
        for (std::uint32_t ty = 0; ty < spec.height; ty += 16)
            for (std::uint32_t tx = 0; tx < spec.width; tx += 16)
                ASSERT_GE(TIFFWriteTile(*t, tile.data(), tx, ty, 0, 0), 0);
    }
    bytes = readBytes(file);
    const std::uint32_t at = tagValue(bytes, TIFFTAG_TILEOFFSETS, 4);
    const std::uint32_t count = tagValue(bytes, TIFFTAG_TILEBYTECOUNTS, 4);
    // Replaces the compressed bytes and keeps the offset and count from the directory, so the file
    // still opens and it is the decoder that fails.
    for (std::uint32_t i = 0; i < count; ++i)
        bytes[at + i] = static_cast<std::uint8_t>(0xFF - i);
    writeBytes(file, bytes);
    {
        auto reader = tinctor::openTiff(file, Limits());
        std::vector<std::uint8_t> rows(spec.rowBytes() * spec.height);
        reader->readRows(rows.data(), 16);  // the first row of tiles is intact
        // Row 16 is the first row of the second row of tiles. Tiles are numbered row by row, three
        // across, so its middle one is number 4.
        EXPECT_EQ(toolErrorOf([&] { reader->readRows(rows.data(), 1); }),
                  file + ": corrupt or truncated image data in tile 4");
    }
}

// A file of a few hundred bytes that declares a huge image is refused before anything is
// allocated for it, against the limit it is given; sizes beyond 64 bits included (those are
// written as 70000 x 70000 and patched, since libtiff itself would not write them).
TEST_F(TiffTest, DeclaredSizeBeyondTheLimit)
{
    // 60000 x 60000 x 4 samples of 2 bytes is 28800000000. The second case would need about 2^70
    // bytes, so the message says "more than" the largest 64-bit number. The last two share an
    // image of 2109 bytes and show that a size equal to the limit is still accepted.
    const struct {
        std::uint32_t width, height;
        int spp, bps, format;
        std::uint64_t limit;
        const char* message;  // nullptr: opens
    } cases[] = {
        {60000, 60000, 4, 16, SAMPLEFORMAT_UINT, 4ull << 30,
         "image too large (60000 x 60000, 28800000000 bytes decoded; the limit is 4294967296 bytes)"},
        {4294967295u, 4294967295u, 16, 32, SAMPLEFORMAT_IEEEFP, 4ull << 30,
         "image too large (4294967295 x 4294967295, more than 18446744073709551615 bytes decoded; the limit is "
         "4294967296 bytes)"},
        {37, 19, 3, 8, SAMPLEFORMAT_UINT, 2108, "image too large (37 x 19, 2109 bytes decoded; the limit is 2108 bytes)"},
        {37, 19, 3, 8, SAMPLEFORMAT_UINT, 2109, nullptr},
    };
    for (const auto& c : cases) {
        // A width of 70000 does not fit a SHORT, so libtiff stores the dimensions as LONG, which
        // leaves 4 bytes in which patchTag can put 4294967295.
        const bool patch = c.width > 70000;
        const std::uint32_t w = patch ? 70000 : c.width, h = patch ? 70000 : c.height;
        {
            ForeignTiff t(path("huge.tif"), w, h, c.spp, c.bps, c.spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
            TIFFSetField(*t, TIFFTAG_SAMPLEFORMAT, c.format);
            TIFFSetField(*t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
            // A single strip for the whole image keeps the strip arrays at one value each, and
            // with them the file tiny at these dimensions.
            TIFFSetField(*t, TIFFTAG_ROWSPERSTRIP, h);
            t.writeRawStrip();
        }
        std::vector<std::uint8_t> bytes = readBytes(path("huge.tif"));
        // Confirms that the declared size is the sole large thing about the file.
        EXPECT_LT(bytes.size(), 1024u);
        if (patch) {
            patchTag(bytes, TIFFTAG_IMAGEWIDTH, 0, c.width);
            patchTag(bytes, TIFFTAG_IMAGELENGTH, 0, c.height);
            writeBytes(path("huge.tif"), bytes);
        }
        Limits limits;
        limits.maxImageBytes = c.limit;
        const std::string message = toolErrorOf([&] { tinctor::openTiff(path("huge.tif"), limits); });
        // Where no message is expected the image must open, even though its strip holds junk:
        // opening does not decode it.
        EXPECT_EQ(message, c.message ? path("huge.tif") + ": " + c.message : "");
    }
}

// Planes and tiles of some 80 MB each, declared by a file of a few hundred bytes: the first read
// fails on the strip or tile that cannot hold them.
TEST_F(TiffTest, HugeStripsInATinyFileFailOnTheFirstRead)
{
    for (bool tiled : {false, true}) {
        SCOPED_TRACE(tiled ? "tiles" : "planes");
        // 9008 is a multiple of 16, as TIFF requires of tile sizes, and makes a plane of 81144064
        // bytes. The three planes together stay within the default Limits, so the file opens.
        const std::uint32_t side = 9008;
        {
            ForeignTiff t(path("h.tif"), side, side, 3, 8, PHOTOMETRIC_RGB);
            TIFFSetField(*t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
            TIFFSetField(*t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_SEPARATE);
            if (tiled) {
                TIFFSetField(*t, TIFFTAG_TILEWIDTH, side);
                TIFFSetField(*t, TIFFTAG_TILELENGTH, side);
            } else {
                TIFFSetField(*t, TIFFTAG_ROWSPERSTRIP, side);
            }
            std::uint8_t data[4] = {1, 2, 3, 4};
            // One strip or tile covers a whole plane, so the three planes have the numbers 0 to 2.
            // Each receives four raw bytes in place of deflate data.
            for (std::uint32_t i = 0; i < 3; ++i)
                ASSERT_GE(tiled ? TIFFWriteRawTile(*t, i, data, 4) : TIFFWriteRawStrip(*t, i, data, 4), 0);
        }
        EXPECT_LT(readBytes(path("h.tif")).size(), 1024u);
        bool opened = false;
        EXPECT_EQ(readAll(path("h.tif"), opened),
                  path("h.tif") + (tiled ? ": corrupt or truncated image data in tile 0"
                                         : ": corrupt or truncated image data in strip 0"));
        // Nothing in the directory is wrong, so the fault may only be found when the first row is
        // asked for.
        EXPECT_TRUE(opened);
    }
}

// Images the reader does not take, each refused with what it is.
TEST_F(TiffTest, UnsupportedImagesAreNamed)
{
    // Samples per pixel, bits, photometric and sample format go into the common tags; more, where
    // present, sets further ones. Every image is 4 x 2, so the refusals cannot be about size.
    const struct {
        int spp, bps, photometric, format;
        std::function<void(TIFF*)> more;
        const char* message;
    } cases[] = {
        {1, 16, PHOTOMETRIC_MINISBLACK, SAMPLEFORMAT_INT, nullptr, "unsupported sample format: 16-bit signed integer"},
        {1, 8, PHOTOMETRIC_MINISBLACK, SAMPLEFORMAT_INT, nullptr, "unsupported sample format: 8-bit signed integer"},
        {1, 16, PHOTOMETRIC_MINISBLACK, SAMPLEFORMAT_IEEEFP, nullptr, "unsupported sample format: 16-bit float"},
        {1, 64, PHOTOMETRIC_MINISBLACK, SAMPLEFORMAT_IEEEFP, nullptr, "unsupported sample format: 64-bit float"},
        {1, 5, PHOTOMETRIC_MINISBLACK, SAMPLEFORMAT_UINT, nullptr, "unsupported sample format: 5-bit unsigned integer"},
        {3, 32, PHOTOMETRIC_RGB, SAMPLEFORMAT_UINT, nullptr, "unsupported sample format: 32-bit unsigned integer"},
        {3, 8, PHOTOMETRIC_CIELAB, SAMPLEFORMAT_UINT, nullptr, "unsupported: PhotometricInterpretation 8 (CIELab)"},
        {3, 8, PHOTOMETRIC_YCBCR, SAMPLEFORMAT_UINT, nullptr, "unsupported: PhotometricInterpretation 6 (YCbCr)"},
        {1, 8, PHOTOMETRIC_RGB, SAMPLEFORMAT_UINT, nullptr,
         "unsupported: 1 sample per pixel for PhotometricInterpretation RGB"},
        {2, 8, PHOTOMETRIC_SEPARATED, SAMPLEFORMAT_UINT, nullptr, "unsupported: Separated with 2 inks"},
        {4, 8, PHOTOMETRIC_SEPARATED, SAMPLEFORMAT_UINT, [](TIFF* t) { TIFFSetField(t, TIFFTAG_INKSET, INKSET_MULTIINK); },
         "unsupported: Separated with InkSet 2 (not CMYK)"},
        {3, 8, PHOTOMETRIC_PALETTE, SAMPLEFORMAT_UINT,
         [](TIFF* t) {
             // Three times the same array of 256 zeros, the length libtiff reads per colour for
             // 8-bit samples. The case is about the number of samples, so the colours do not
             // matter.
             static std::uint16_t map[256] = {};
             TIFFSetField(t, TIFFTAG_COLORMAP, map, map, map);
         },
         "unsupported: Palette with 3 samples per pixel"},
        {17, 8, PHOTOMETRIC_MINISBLACK, SAMPLEFORMAT_UINT, nullptr, "unsupported: 17 samples per pixel (at most 16)"},
        {1, 4, PHOTOMETRIC_PALETTE, SAMPLEFORMAT_UINT, nullptr, "corrupt TIFF: palette image without a ColorMap"},
        {3, 8, PHOTOMETRIC_RGB, SAMPLEFORMAT_UINT,
         [](TIFF* t) { TIFFSetField(t, TIFFTAG_IMAGEDESCRIPTION, "tinctor colour space: XYZ"); },
         "corrupt TIFF: unreadable tinctor marker in ImageDescription"},
        {3, 8, PHOTOMETRIC_RGB, SAMPLEFORMAT_UINT,
         [](TIFF* t) { TIFFSetField(t, TIFFTAG_IMAGEDESCRIPTION, "tinctor colour space: YIQK"); },
         "corrupt TIFF: the tinctor marker names YIQK but the file holds 3 samples per pixel of "
         "PhotometricInterpretation RGB"},
        {4, 8, PHOTOMETRIC_RGB, SAMPLEFORMAT_UINT,
         [](TIFF* t) { TIFFSetField(t, TIFFTAG_IMAGEDESCRIPTION, "tinctor colour space: RGBK; channel order: 0 1 1 2"); },
         "corrupt TIFF: the tinctor marker's channel order 0 1 1 2 does not fit RGBK"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        {
            ForeignTiff t(path("u.tif"), 4, 2, c.spp, c.bps, c.photometric);
            TIFFSetField(*t, TIFFTAG_SAMPLEFORMAT, c.format);
            TIFFSetField(*t, TIFFTAG_ROWSPERSTRIP, 2);
            // A nullptr in the table makes an empty std::function, which must be tested before the
            // call because calling it would throw.
            if (c.more)
                c.more(*t);
            // The image's size in bytes plus one, to cover bit counts that do not fill a byte: 25
            // for three 8-bit samples, 5 for one of 4 bits.
            t.writeRawStrip(static_cast<std::size_t>(4 * 2 * c.spp * c.bps / 8 + 1));
        }
        EXPECT_EQ(toolErrorOf([&] { tinctor::openTiff(path("u.tif"), Limits()); }), path("u.tif") + ": " + c.message);
    }
}

// BitsPerSample of 8, 8, 16: one value per sample is what the reader handles.
TEST_F(TiffTest, BitsDifferingPerSampleAreRefused)
{
    {
        ForeignTiff t(path("d.tif"), 4, 2, 3, 8, PHOTOMETRIC_RGB);
        TIFFSetField(*t, TIFFTAG_ROWSPERSTRIP, 2);
        t.writeRawStrip(24);
    }
    std::vector<std::uint8_t> bytes = readBytes(path("d.tif"));
    // The tag has one value per sample. libtiff wrote 8, 8, 8 from the single number in the
    // constructor, and changing the last makes it 8, 8, 16.
    patchTag(bytes, TIFFTAG_BITSPERSAMPLE, 2, 16);
    writeBytes(path("d.tif"), bytes);
    EXPECT_EQ(toolErrorOf([&] { tinctor::openTiff(path("d.tif"), Limits()); }),
              path("d.tif") + ": unsupported: BitsPerSample differs between samples");
}

TEST_F(TiffTest, EmptyImagesAreRefused)
{
    // The file is written with a valid size of 5 x 5 and one dimension is then set to 0 in its
    // bytes, so width and height are each tested alone.
    for (std::uint16_t tag : {TIFFTAG_IMAGEWIDTH, TIFFTAG_IMAGELENGTH}) {
        {
            ForeignTiff t(path("e.tif"), 5, 5, 1, 8, PHOTOMETRIC_MINISBLACK);
            TIFFSetField(*t, TIFFTAG_ROWSPERSTRIP, 5);
            t.writeRawStrip(25);
        }
        std::vector<std::uint8_t> bytes = readBytes(path("e.tif"));
        patchTag(bytes, tag, 0, 0);
        writeBytes(path("e.tif"), bytes);
        EXPECT_EQ(toolErrorOf([&] { tinctor::openTiff(path("e.tif"), Limits()); }), path("e.tif") + ": empty image");
    }
}

TEST_F(TiffTest, ReadingPastTheLastRowIsRefused)
{
    const ImageSpec spec = colourSpec(ColorSpace::GRAYSCALE, SampleKind::U8);
    writeImage(path("g.tif"), spec, WriteOptions(), makePixels(spec, 1));
    auto reader = tinctor::openTiff(path("g.tif"), Limits());
    // Room for 20 rows, so that the request for 18 + 2 fits the buffer and it is the image that
    // ends too early.
    std::vector<std::uint8_t> rows(spec.rowBytes() * 20);
    reader->readRows(rows.data(), 18);
    // One row is left, but the request for two is refused as a whole instead of being cut short.
    EXPECT_EQ(toolErrorOf([&] { reader->readRows(rows.data(), 2); }),
              path("g.tif") + ": read past the end of the image (18 + 2 rows of 19)");
}

}  // namespace
