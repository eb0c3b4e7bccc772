// The conversion pipeline: what an output holds for an input and a request (outputSpecFor), and
// whole files through convertFile. Test images are written with the tool's own writers into a
// fresh folder per test; expected pixels come from the conversion rules, worked out here, or from
// the library run directly on the same samples.

#include "tools/AtomicFile.h"
#include "tools/Convert.h"
#include "tools/ImageFile.h"
#include "tools/Palette.h"

#include <vr_tinctor/Tinctor.h>

#include <gtest/gtest.h>

#include "FileText.h"
#include "TempDirTest.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using file_text::fileBytes;

using namespace tinctor;
using Vantrel::ColorSpace;
using Vantrel::ImageBufferInfo;

// Bits of a sample that uses its whole type: 8 for U8, 16 for U16, and 32 for whatever remains,
// which here is F32. Specs built with it never describe samples that leave part of their type
// unused.
int fullBits(SampleKind kind) { return kind == SampleKind::U8 ? 8 : kind == SampleKind::U16 ? 16 : 32; }

// Builds a spec by hand for an input image or for outputSpecFor. The alpha channel is counted
// among the extras, so alpha = true needs extras of at least 1: RGB with extras 1 and alpha is
// four samples per pixel, RGB with extras 2 and alpha is five.
ImageSpec makeSpec(ColorSpace::Scheme scheme, SampleKind kind, std::uint32_t width, std::uint32_t height, int extras = 0,
                   bool alpha = false)
{
    ImageSpec spec;
    spec.scheme = scheme;
    spec.sample = kind;
    spec.bitsPerSample = fullBits(kind);
    spec.width = width;
    spec.height = height;
    spec.extraChannels = extras;
    spec.alpha = alpha;
    return spec;
}

// The indexes are U8 here whatever the width of the palette entries, so a test can pair 8-bit
// indexes with 16-bit entries. A palette of more than 256 entries would have entries that these
// indexes cannot reach.
ImageSpec makeIndexedSpec(const Palette& palette, std::uint32_t width, std::uint32_t height)
{
    ImageSpec spec = makeSpec(ColorSpace::RGB, SampleKind::U8, width, height);
    spec.indexed = true;
    spec.palette = palette;
    return spec;
}

// Samples that reach both ends of the type and vary from channel to channel and pixel to pixel.
template <typename T>
std::vector<T> pattern(std::size_t count, std::uint32_t seed, T top)
{
    // Deterministic for a given count, seed and top, so a failing pixel can be reproduced. The
    // state is unsigned 32-bit and is meant to wrap around.
    std::vector<T> v(count);
    std::uint32_t state = seed * 2654435761u + 12345u;
    for (std::size_t i = 0; i < count; ++i) {
        state = state * 1664525u + 1013904223u;
        // The low bits of this kind of generator repeat with short periods, so the lowest eight
        // are thrown away before the value is used.
        const std::uint32_t r = state >> 8;
        // Zero falls on positions 0, 11, 22 and so on, top on 13, 26 and so on; at 143, a multiple
        // of both, the zero test comes first and wins. The modulus is top + 1, 256 for a top of
        // 255, so top itself can also come up by chance. A 32-bit top of all ones would make the
        // modulus 0.
        v[i] = i % 11 == 0 ? T(0) : i % 13 == 0 ? top : static_cast<T>(r % (static_cast<std::uint32_t>(top) + 1u));
    }
    return v;
}

// The library run directly over a whole raster, as a client would: the reference for pixels that
// the pipeline converts band by band and slice by slice.
template <typename D, typename S>
std::vector<D> throughLibrary(const ImageBufferInfo& dst, const ImageBufferInfo& src, const std::vector<S>& in,
                              int width, int height)
{
    // Initialization comes before the registry is asked for a transformer, and is repeated on each
    // call of this helper, so a test may call it several times in any order.
    Vantrel::Tinctor::initialize();
    // pixelStride counts samples, not bytes: it sizes a vector of D here, and is multiplied by
    // sizeof(D) below to give the row stride in bytes. An RGB row of 17 pixels in 8 bits has a
    // stride of 51.
    std::vector<D> out(static_cast<std::size_t>(width) * height * dst.pixelStride);
    std::unique_ptr<Vantrel::ImageTransformer> t(Vantrel::DefaultTransformerRegistry::create(dst, src));
    EXPECT_NE(t, nullptr);
    // A function that returns a value cannot use ASSERT, so a missing transformer is recorded by
    // the EXPECT above and the function leaves early with zeros instead of dereferencing null.
    if (!t)
        return out;
    t->setDestination(out.data(), Vantrel::_dimension<int>(width, height),
                      width * dst.pixelStride * static_cast<int>(sizeof(D)), dst);
    // The cast satisfies the parameter type. Both buffers are handed over as raw pointers, so they
    // have to stay alive and unmoved until transform() has run.
    t->setSource(const_cast<S*>(in.data()), Vantrel::_dimension<int>(width, height),
                 width * src.pixelStride * static_cast<int>(sizeof(S)), src);
    t->transform();
    return out;
}

// The luminance of the grayscale conversion: blue and green terms first, then red, truncated for
// integer samples.
long luminance(long r, long g, long b) { return static_cast<long>((0.1 * b + 0.6 * g) + 0.3 * r); }

// Fixture for whole-file tests. A test writes its input with writeImage, describes the job with
// request, runs it with convert or expectRefused, then checks the result with readImage and the
// folder with entries. All files live in the test's own directory, dir_, which path() is used to
// reach.
class ConvertTest : public TempDirTest {
protected:

    // Names of what lies directly in the test folder, without descending into subfolders. A set
    // makes the comparison independent of directory order, and an exact comparison catches both a
    // missing output and a leftover temporary file.
    std::set<std::string> entries() const
    {
        std::set<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir_))
            names.insert(e.path().filename().string());
        return names;
    }

    // Writes the whole image in one call. Samples are interleaved, pixel by pixel, with the extras
    // after the colour channels; T must be the type the spec names, or the byte count below will
    // not match.
    template <typename T>
    void writeImage(const std::string& file, const ImageSpec& spec, const std::vector<T>& samples,
                    const WriteOptions& options = WriteOptions())
    {
        // A failed ASSERT returns from this helper alone, so the calling test goes on without its
        // input file. The check keeps writeRows from reading past the end of a vector that is too
        // short.
        ASSERT_EQ(samples.size() * sizeof(T), spec.rowBytes() * spec.height);
        // The format comes from the file name, so the extension a test chooses decides between the
        // TIFF and the PNG writer.
        std::unique_ptr<ImageWriter> writer = createImage(formatForOutput(file), file, spec, options);
        writer->writeRows(samples.data(), spec.height);
        // Finishing is a separate step after the last row; the tests read the file back or convert
        // it once this has returned.
        writer->finish();
    }

    // Reads a whole file back as samples of type T and, when asked, copies out its description.
    // For an indexed file the samples are the indexes, not the colours.
    template <typename T>
    std::vector<T> readImage(const std::string& file, ImageSpec* spec = nullptr)
    {
        std::unique_ptr<ImageReader> reader = openImage(file, Limits());
        const ImageSpec& s = reader->spec();
        // The element count is derived from the file's own byte count: a 4 by 2 image of 16-bit
        // RGB has 24 bytes per row, 48 in all, and so 24 elements of two bytes.
        std::vector<T> samples(s.rowBytes() * s.height / sizeof(T));
        EXPECT_EQ(s.sampleBytes(), sizeof(T));
        // With a sample type other than T the read is skipped, and the caller gets zeros along
        // with the failure recorded above, instead of values reinterpreted under the wrong type.
        if (s.sampleBytes() == sizeof(T))
            reader->readRows(samples.data(), s.height);
        // s refers to the reader's own spec, which goes away with the reader at the end of this
        // function, so the caller is given a copy.
        if (spec)
            *spec = s;
        return samples;
    }

    // The starting point of a conversion: both names are placed in the test folder and one thread
    // is used. Everything else keeps its default until the test sets it, so a test shows just the
    // settings it is about.
    ConvertRequest request(const std::string& in, const std::string& out) const
    {
        ConvertRequest r;
        r.input = path(in);
        r.output = path(out);
        r.threads = 1;
        return r;
    }

    // Runs the conversion and returns its notices.
    static std::string convert(const ConvertRequest& r)
    {
        // Notices are collected in a string instead of being printed. If convertFile throws, the
        // exception passes through and the notices gathered so far are lost, which is why refusal
        // tests check the exception alone.
        std::ostringstream notices;
        convertFile(r, notices);
        return notices.str();
    }

    // Converts `in` into `out` in the colour space and sample type given, expects no notices, and
    // returns the output's samples, read back with its description into *spec.
    template <typename T>
    std::vector<T> convertAndRead(const std::string& in, const std::string& out, ColorSpace::Scheme scheme,
                                  SampleKind sample, ImageSpec* spec)
    {
        // The scheme and sample type are both set explicitly. The conversion runs inside the
        // EXPECT, so it is complete before the output is opened for reading; a dropped channel or
        // profile would show up as a non-empty notice and fail the test.
        ConvertRequest r = request(in, out);
        r.out.scheme = scheme;
        r.out.sample = sample;
        EXPECT_EQ(convert(r), "");
        return readImage<T>(path(out), spec);
    }

    // Runs the conversion and expects it refused with an E carrying message.
    template <typename E>
    static void expectRefused(const ConvertRequest& r, const std::string& message)
    {
        // Catching E also accepts types derived from it. An exception of another type leaves this
        // function and is reported by the test framework as a failure. The message is compared
        // whole, so the file name and punctuation count too.
        try {
            convert(r);
            ADD_FAILURE() << "converted; expected \"" << message << "\"";
        } catch (const E& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    }

};

// ---- outputSpecFor --------------------------------------------------------------------------

std::string specNotices(const ImageSpec& in, const OutputRequest& out, FileFormat format, ImageSpec* result)
{
    // Gathers the notices as a string and hands the spec back through result. When outputSpecFor
    // throws, *result keeps its old value; tests of refused requests therefore call outputSpecFor
    // directly.
    std::ostringstream notices;
    *result = outputSpecFor(in, out, format, notices);
    return notices.str();
}

// A sample type in the request wins over the input's; bits given alone choose the type; with
// neither, the input's type is kept.
TEST(OutputSpecFor, SampleTypeAndBitsFollowTheRequestElseTheInput)
{
    // An empty optional means that the request is silent on that point, which differs from asking
    // for the value the input already has.
    struct Case {
        SampleKind input;
        std::optional<SampleKind> sample;
        std::optional<int> bits;
        SampleKind expectedSample;
        int expectedBits;
    };
    // The rows go from no request, through a sample type alone, to bits alone: 16 bits asked of a
    // U8 input gives U16, and 8 bits asked of a U16 input gives U8. The last row gives both, in
    // agreement.
    const Case cases[] = {
        {SampleKind::U8, std::nullopt, std::nullopt, SampleKind::U8, 8},
        {SampleKind::U16, std::nullopt, std::nullopt, SampleKind::U16, 16},
        {SampleKind::F32, std::nullopt, std::nullopt, SampleKind::F32, 32},
        {SampleKind::U8, SampleKind::U16, std::nullopt, SampleKind::U16, 16},
        {SampleKind::U16, SampleKind::F32, std::nullopt, SampleKind::F32, 32},
        {SampleKind::F32, SampleKind::U8, std::nullopt, SampleKind::U8, 8},
        {SampleKind::U8, std::nullopt, 16, SampleKind::U16, 16},
        {SampleKind::U16, std::nullopt, 8, SampleKind::U8, 8},
        {SampleKind::U16, SampleKind::U16, 16, SampleKind::U16, 16},
    };
    for (const Case& c : cases) {
        OutputRequest request;
        request.scheme = ColorSpace::CMYK;
        request.sample = c.sample;
        request.bitsPerSample = c.bits;
        ImageSpec out;
        // The input is RGB while the request is for CMYK, so the scheme check shows that the
        // request is followed. Width 7 and height 5 differ so that swapping them would be noticed.
        EXPECT_EQ(specNotices(makeSpec(ColorSpace::RGB, c.input, 7, 5), request, FileFormat::TIFF, &out), "");
        EXPECT_EQ(out.scheme, ColorSpace::CMYK);
        EXPECT_EQ(out.sample, c.expectedSample) << nameOf(c.input);
        EXPECT_EQ(out.bitsPerSample, c.expectedBits) << nameOf(c.input);
        EXPECT_EQ(out.width, 7u);
        EXPECT_EQ(out.height, 5u);
        EXPECT_FALSE(out.indexed);
    }
}

// When both the sample type and the bits are given they must agree, and the message names both.
TEST(OutputSpecFor, BitsThatDoNotFitTheSampleTypeAreAUsageError)
{
    struct Case {
        SampleKind sample;
        int bits;
        const char* message;
    };
    // Zero bits is rejected like any other bad value and is not taken to mean that nothing was
    // asked. For floats 16 is refused as well, though it is a valid size for integer samples.
    const Case cases[] = {
        {SampleKind::U8, 12, "12 bits per sample do not fit u8 samples"},
        {SampleKind::U16, 0, "0 bits per sample do not fit u16 samples"},
        {SampleKind::F32, 16, "16 bits per sample do not fit f32 samples"},
    };
    for (const Case& c : cases) {
        // The input stays U8 in each case while the requested type changes, so the type named in
        // the message has to come from the request.
        OutputRequest request;
        request.sample = c.sample;
        request.bitsPerSample = c.bits;
        std::ostringstream notices;
        // Reaching the ADD_FAILURE means that the call was accepted. An exception other than
        // UsageError is not caught here and fails the test too.
        try {
            outputSpecFor(makeSpec(ColorSpace::RGB, SampleKind::U8, 2, 2), request, FileFormat::TIFF, notices);
            ADD_FAILURE() << c.message;
        } catch (const UsageError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

TEST(OutputSpecFor, IndexedInputGivesSamplesOfItsPaletteEntries)
{
    // An 8-bit palette (PNG) gives 8-bit samples; a 16-bit colour map (TIFF) 16-bit ones, whatever
    // the width of the indexes.
    Palette png;
    png.rgb = {0, 0, 0, 255, 255, 255};
    Palette tiff;
    // Both inputs have 8-bit indexes from makeIndexedSpec, so the U16 result further down can come
    // from nothing but this entry width.
    tiff.entryBits = 16;
    tiff.rgb = {0, 0, 0, 65535, 65535, 65535};
    OutputRequest request;
    request.scheme = ColorSpace::GRAYSCALE;
    ImageSpec out;
    specNotices(makeIndexedSpec(png, 3, 3), request, FileFormat::PNG, &out);
    EXPECT_EQ(out.sample, SampleKind::U8);
    EXPECT_EQ(out.bitsPerSample, 8);
    EXPECT_FALSE(out.indexed);
    // An output that is not indexed has one channel per colour component, and grayscale has one.
    EXPECT_EQ(out.channels(), 1);
    specNotices(makeIndexedSpec(tiff, 3, 3), request, FileFormat::TIFF, &out);
    EXPECT_EQ(out.sample, SampleKind::U16);
    EXPECT_EQ(out.bitsPerSample, 16);
}

// With a palette in the request the output's samples are indexes. Their type follows from the
// number of entries, and the entries themselves are RGB whatever the input's colour space is.
TEST(OutputSpecFor, PaletteOutputHoldsRgbEntriesAndIndexesWideEnoughForThem)
{
    struct Case {
        int entries;
        SampleKind indexes;
    };
    // The boundary lies between 256 and 257: the highest index of 256 entries is 255, which still
    // fits 8 bits, while entry 256 needs a 16-bit index.
    const Case cases[] = {{1, SampleKind::U8}, {216, SampleKind::U8}, {256, SampleKind::U8}, {257, SampleKind::U16}, {4096, SampleKind::U16}};
    for (const Case& c : cases) {
        OutputRequest request;
        request.scheme = ColorSpace::RGB;
        request.sample = SampleKind::F32;  // the indexes decide, not the requested sample type
        Palette palette;
        // Three values per entry. All the entries are the same colour, and the entry count checked
        // below is still the full one: duplicates are counted, not merged.
        palette.rgb.assign(static_cast<std::size_t>(c.entries) * 3, 7);
        request.palette = palette;
        ImageSpec out;
        // TIFF is used because the larger palettes need 16-bit indexes; a PNG palette ends at 256
        // entries.
        specNotices(makeSpec(ColorSpace::CMYK, SampleKind::U16, 4, 4), request, FileFormat::TIFF, &out);
        EXPECT_TRUE(out.indexed);
        EXPECT_EQ(out.scheme, ColorSpace::RGB);
        EXPECT_EQ(out.sample, c.indexes) << c.entries;
        EXPECT_EQ(out.bitsPerSample, fullBits(c.indexes));
        EXPECT_EQ(out.palette.entries(), c.entries);
        // One index per pixel, even though the scheme says RGB. Code that sizes rows must go by
        // channels() and not by the scheme alone.
        EXPECT_EQ(out.channels(), 1);
    }
}

// Alpha is judged first and the remaining extras after it, each with a notice of its own, so one
// conversion can give two lines.
TEST(OutputSpecFor, AlphaAndExtraChannelsCarriedWhereTheFormatHoldsThemElseDroppedWithANotice)
{
    // extras and expectedExtras include the alpha channel, as in ImageSpec. An expectedExtras of 1
    // with expectedAlpha true therefore means alpha and nothing else.
    struct Case {
        int extras;
        bool alpha;
        ColorSpace::Scheme to;
        FileFormat format;
        bool palette;
        int expectedExtras;
        bool expectedAlpha;
        const char* notice;
    };
    // Three extras with alpha into RGB PNG keep the alpha and drop the other two, giving the
    // plural notice. Two extras with alpha onto a palette lose both: first the alpha line, then
    // the singular line for the one left. The last row has nothing to lose and so gives no notice.
    const Case cases[] = {
        {1, true, ColorSpace::RGB, FileFormat::PNG, false, 1, true, ""},
        {1, true, ColorSpace::GRAYSCALE, FileFormat::PNG, false, 1, true, ""},
        {1, true, ColorSpace::CMYK, FileFormat::PNG, false, 0, false, "alpha channel dropped (PNG cannot hold it with CMYK)\n"},
        {1, true, ColorSpace::CMYK, FileFormat::TIFF, false, 1, true, ""},
        {1, true, ColorSpace::YIQK, FileFormat::TIFF, false, 1, true, ""},
        {3, true, ColorSpace::RGB, FileFormat::TIFF, false, 3, true, ""},
        {2, false, ColorSpace::GRAYSCALE, FileFormat::TIFF, false, 2, false, ""},
        {3, true, ColorSpace::RGB, FileFormat::PNG, false, 1, true, "2 extra channels dropped (PNG cannot hold them)\n"},
        {1, false, ColorSpace::RGB, FileFormat::PNG, false, 0, false, "1 extra channel dropped (PNG cannot hold it)\n"},
        {1, true, ColorSpace::RGB, FileFormat::PNG, true, 0, false, "alpha channel dropped (an indexed image cannot hold it)\n"},
        {2, true, ColorSpace::RGB, FileFormat::TIFF, true, 0, false,
         "alpha channel dropped (an indexed image cannot hold it)\n1 extra channel dropped (an indexed image cannot hold it)\n"},
        {0, false, ColorSpace::CMYK, FileFormat::PNG, false, 0, false, ""},
    };
    for (const Case& c : cases) {
        OutputRequest request;
        // The palette rows of the table all ask for RGB, in keeping with the RGB entries of the
        // web-safe palette.
        request.scheme = c.to;
        if (c.palette)
            request.palette = webSafePalette();
        ImageSpec out;
        const std::string notices =
            specNotices(makeSpec(ColorSpace::RGB, SampleKind::U8, 2, 2, c.extras, c.alpha), request, c.format, &out);
        // Adds the target colour space and the extras count to the failures below, since those
        // expectations do not name their case themselves.
        SCOPED_TRACE(std::string(nameOf(c.to)) + " extras " + std::to_string(c.extras));
        EXPECT_EQ(notices, c.notice);
        EXPECT_EQ(out.extraChannels, c.expectedExtras);
        EXPECT_EQ(out.alpha, c.expectedAlpha);
    }
}

TEST(OutputSpecFor, ResolutionAndOrientationCarriedButNotTheIccProfile)
{
    // The two resolutions are given different values so that an exchange of x and y would fail the
    // test.
    ImageSpec in = makeSpec(ColorSpace::RGB, SampleKind::U8, 2, 2);
    in.hasResolution = true;
    in.xResolution = 300.0;
    in.yResolution = 150.0;
    in.resolutionUnit = 3;
    in.orientation = 6;
    in.hasIccProfile = true;
    // Format and compression are filled in on the input to show that they are not carried over:
    // the output's come from the format argument and from the write options, as checked at the
    // end.
    in.format = "PNG";
    in.compression = "deflate";
    OutputRequest request;
    request.scheme = ColorSpace::CMYK;
    request.write.compression = "lzw";
    request.write.planar = true;
    ImageSpec out;
    // The profile is dropped with a notice and not silently, because it describes the colours of
    // the input and the samples are about to change.
    EXPECT_EQ(specNotices(in, request, FileFormat::TIFF, &out), "ICC profile not copied: it does not describe the converted image\n");
    EXPECT_TRUE(out.hasResolution);
    EXPECT_EQ(out.xResolution, 300.0);
    EXPECT_EQ(out.yResolution, 150.0);
    EXPECT_EQ(out.resolutionUnit, 3);
    EXPECT_EQ(out.orientation, 6);
    EXPECT_FALSE(out.hasIccProfile);
    EXPECT_EQ(out.format, "TIFF");
    EXPECT_EQ(out.compression, "lzw");
    EXPECT_TRUE(out.planar);
}

// An order is accepted when it lists each channel index of the target scheme once. A TIFF then
// records it; a PNG is refused unless the order is the scheme's own.
TEST(OutputSpecFor, ChannelOrderIsRecordedForTiffAndCheckedAsAPermutation)
{
    const ImageSpec in = makeSpec(ColorSpace::RGB, SampleKind::U8, 2, 2);
    // recorded is what the spec should hold: empty when the order asked for is the scheme's own,
    // since there is then nothing out of the ordinary to record.
    struct Case {
        ColorSpace::Scheme to;
        std::vector<int> order;
        FileFormat format;
        std::vector<int> recorded;
        const char* error;  // null: accepted
    };
    // The rejected orders fail in different ways: {0, 0, 1} repeats a channel, {0, 1, 3} names one
    // beyond RGB's last index 2, and three indexes are too few for CMYK.
    const Case cases[] = {
        {ColorSpace::RGB, {2, 1, 0}, FileFormat::TIFF, {2, 1, 0}, nullptr},
        {ColorSpace::CMYK, {3, 0, 1, 2}, FileFormat::TIFF, {3, 0, 1, 2}, nullptr},
        {ColorSpace::RGB, {0, 1, 2}, FileFormat::TIFF, {}, nullptr},  // the scheme's own order
        {ColorSpace::RGB, {0, 1, 2}, FileFormat::PNG, {}, nullptr},
        {ColorSpace::RGB, {2, 1, 0}, FileFormat::PNG, {}, "PNG cannot store the colour channels in another order"},
        {ColorSpace::RGB, {0, 0, 1}, FileFormat::TIFF, {}, "the channel order must name each of the 3 channels of RGB once"},
        {ColorSpace::RGB, {0, 1, 3}, FileFormat::TIFF, {}, "the channel order must name each of the 3 channels of RGB once"},
        {ColorSpace::CMYK, {0, 1, 2}, FileFormat::TIFF, {}, "the channel order must name each of the 4 channels of CMYK once"},
    };
    for (const Case& c : cases) {
        OutputRequest request;
        request.scheme = c.to;
        request.channelOrder = c.order;
        std::ostringstream notices;
        try {
            const ImageSpec out = outputSpecFor(in, request, c.format, notices);
            // Reached when no exception was thrown, so a row that expects an error fails here.
            EXPECT_EQ(c.error, nullptr);
            EXPECT_EQ(out.channelOrder, c.recorded);
        } catch (const UsageError& e) {
            // A null error must stop the test at this point, because building a std::string from a
            // null pointer on the next line is undefined.
            ASSERT_NE(c.error, nullptr) << e.what();
            EXPECT_EQ(std::string(e.what()), c.error);
        }
    }
}

// ---- convertFile: pixels --------------------------------------------------------------------

TEST_F(ConvertTest, PalettePngIntoSixteenBitGrayscale)
{
    // Indexes go through the palette, then the luminance, then the 8-to-16-bit rescale (x 256).
    Palette palette;
    // Seven entries of three values: 0 black, 1 white, 2 red, 3 green, 4 blue, 5 (100, 150, 200)
    // and 6 (3, 3, 3).
    palette.rgb = {0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 255, 0, 0, 0, 255, 100, 150, 200, 3, 3, 3};
    const std::uint32_t width = 7, height = 3;
    std::vector<std::uint8_t> indexes(width * height);
    // 5 and 7 have no common factor, so each run of seven pixels uses all seven entries, in the
    // order 0, 5, 3, 1, 6, 4, 2. The worked pixels below rely on this order: pixel 1 is entry 5,
    // pixel 2 entry 3 and pixel 4 entry 6.
    for (std::size_t i = 0; i < indexes.size(); ++i)
        indexes[i] = static_cast<std::uint8_t>((i * 5) % 7);
    writeImage(path("in.png"), makeIndexedSpec(palette, width, height), indexes);

    ImageSpec spec;
    const std::vector<std::uint16_t> grey =
        convertAndRead<std::uint16_t>("in.png", "grey.png", ColorSpace::GRAYSCALE, SampleKind::U16, &spec);
    EXPECT_EQ(spec.scheme, ColorSpace::GRAYSCALE);
    EXPECT_FALSE(spec.indexed);
    ASSERT_EQ(grey.size(), indexes.size());
    for (std::size_t i = 0; i < indexes.size(); ++i) {
        const std::uint16_t* e = &palette.rgb[indexes[i] * 3u];
        // The scaling comes after the truncation. For entry 5 the sum is 20 + 90 + 30 = 140,
        // giving 35840; rescaling before truncating would let fractions through into the low byte.
        EXPECT_EQ(grey[i], luminance(e[0], e[1], e[2]) * 256) << "index " << int(indexes[i]);
    }
    // Worked values: index 5 (100, 150, 200) has luminance 140; 3 (green) 153; 6 (3, 3, 3)
    // truncates to 2.
    EXPECT_EQ(grey[1], 140 * 256);
    EXPECT_EQ(grey[2], 153 * 256);
    // Exact arithmetic would give 0.3 + 1.8 + 0.9 = 3, but in doubles the sum ends just below 3
    // and is cut to 2. The order of the additions and the lack of rounding are therefore part of
    // the expected result.
    EXPECT_EQ(grey[4], 2 * 256);
}

TEST_F(ConvertTest, RgbOntoTheWebSafePaletteTakesTheNearestEntryAndDropsAlpha)
{
    const Palette web = webSafePalette();
    ASSERT_EQ(web.entries(), 216);
    const std::uint32_t width = 16, height = 9;
    // Four samples per pixel, so the alpha values vary as well; a search for the nearest entry
    // that let alpha take part would give other indexes.
    std::vector<std::uint8_t> rgba = pattern<std::uint8_t>(width * height * 4, 3, 255);
    // A few pixels worked by hand: web colours map to their own entries (red slowest, blue
    // fastest); 25 is nearer to 0 than to 51, 26 nearer to 51.
    const std::uint8_t fixed[][4] = {{51, 102, 153, 9}, {255, 255, 255, 0}, {0, 0, 0, 255}, {25, 25, 25, 1}, {26, 26, 26, 2}};
    // The palette has six levels per channel in steps of 51, so an index is 36 r + 6 g + b in
    // levels. (51, 102, 153) is levels 1, 2, 3 and index 36 + 12 + 3 = 51; (26, 26, 26) goes up to
    // level 1 in each channel, index 43.
    const int fixedIndex[] = {1 * 36 + 2 * 6 + 3, 215, 0, 0, 1 * 36 + 1 * 6 + 1};
    for (int p = 0; p < 5; ++p)
        std::memcpy(&rgba[p * 4u], fixed[p], 4);
    writeImage(path("in.png"), makeSpec(ColorSpace::RGB, SampleKind::U8, width, height, 1, true), rgba);

    ConvertRequest r = request("in.png", "web.png");
    r.out.palette = web;
    // convertFile puts the input's path before the notice, which outputSpecFor itself gives
    // without a file name.
    EXPECT_EQ(convert(r), path("in.png") + ": alpha channel dropped (an indexed image cannot hold it)\n");

    ImageSpec spec;
    const std::vector<std::uint8_t> indexes = readImage<std::uint8_t>(path("web.png"), &spec);
    ASSERT_TRUE(spec.indexed);
    EXPECT_EQ(spec.palette.entries(), 216);
    // The palette has to survive the file unchanged and in order, since the indexes mean nothing
    // against a rearranged one.
    EXPECT_EQ(spec.palette.rgb, web.rgb);
    ASSERT_EQ(indexes.size(), std::size_t(width) * height);
    for (int p = 0; p < 5; ++p)
        EXPECT_EQ(indexes[p], fixedIndex[p]) << "pixel " << p;
    // Every pixel: the least sum of squared differences, ties to the lowest index.
    for (std::size_t p = 0; p < indexes.size(); ++p) {
        // A negative best stands for no entry seen yet, so the first entry is taken whatever its
        // distance.
        long best = -1, bestIndex = 0;
        for (int e = 0; e < 216; ++e) {
            long d = 0;
            for (int c = 0; c < 3; ++c) {
                const long diff = long(rgba[p * 4 + c]) - long(web.rgb[e * 3 + c]);
                d += diff * diff;
            }
            // The strict comparison is what sends ties to the lowest index; with <= the last of
            // several equal entries would win. As an example, the grey 25 is 3 x 625 = 1875 from
            // black and 3 x 676 = 2028 from (51, 51, 51), so black is kept.
            if (best < 0 || d < best) {
                best = d;
                bestIndex = e;
            }
        }
        ASSERT_EQ(indexes[p], bestIndex) << "pixel " << p;
    }
}

TEST_F(ConvertTest, AlphaCarriedAndRescaledLikeTheColourSamples)
{
    // 8 to 16 bits: both the grey and the alpha sample are multiplied by 256 (255 gives 65280).
    const std::uint32_t width = 9, height = 4;
    std::vector<std::uint8_t> ga = pattern<std::uint8_t>(width * height * 2, 5, 255);
    // The pattern starts with 0, which any scale would map to 0. The first pixel is replaced so
    // that both a full and a smallest non-zero sample are checked by hand.
    ga[0] = 255;
    ga[1] = 1;
    writeImage(path("in.png"), makeSpec(ColorSpace::GRAYSCALE, SampleKind::U8, width, height, 1, true), ga);

    ImageSpec spec;
    const std::vector<std::uint16_t> out =
        convertAndRead<std::uint16_t>("in.png", "out.png", ColorSpace::GRAYSCALE, SampleKind::U16, &spec);
    EXPECT_EQ(spec.extraChannels, 1);
    EXPECT_TRUE(spec.alpha);
    ASSERT_EQ(out.size(), ga.size());
    EXPECT_EQ(out[0], 65280);
    EXPECT_EQ(out[1], 256);
    for (std::size_t i = 0; i < ga.size(); ++i)
        ASSERT_EQ(out[i], ga[i] * 256) << "sample " << i;
}

TEST_F(ConvertTest, SameBytesWhateverTheThreadsAndBandHeight)
{
    // 37 is prime, so no band height in the table between 1 and 37 divides it, and the last band
    // is a short one: bands of 7 leave 2 rows and bands of 36 leave a single row.
    const std::uint32_t width = 23, height = 37;
    const std::vector<std::uint8_t> rgb = pattern<std::uint8_t>(width * height * 3, 7, 255);
    writeImage(path("in.png"), makeSpec(ColorSpace::RGB, SampleKind::U8, width, height), rgb);

    struct Case {
        unsigned threads;
        std::uint32_t bandRows;
    };
    // 256 rows put the whole image into one band, and one-row bands with 8 threads give more
    // threads than rows. A thread count of 0 is also an accepted request and has to give the same
    // bytes.
    const Case cases[] = {{1, 256}, {8, 256}, {8, 1}, {1, 1}, {3, 7}, {0, 5}, {8, 36}};
    std::string first;
    std::set<std::string> expectedEntries = {"in.png"};
    for (const Case& c : cases) {
        // Each case has a file of its own, so a conversion that wrote nothing cannot pass on the
        // strength of an earlier output.
        const std::string name = "grey-" + std::to_string(c.threads) + "-" + std::to_string(c.bandRows) + ".png";
        ConvertRequest r = request("in.png", name);
        r.out.scheme = ColorSpace::GRAYSCALE;
        r.out.sample = SampleKind::U16;
        r.threads = c.threads;
        r.bandRows = c.bandRows;
        convert(r);
        expectedEntries.insert(name);
        const std::string bytes = fileBytes(path(name));
        // The first case has its pixels checked against the luminance formula. The others are
        // compared with it byte for byte, which covers their pixels and the encoding of the file
        // at once.
        if (first.empty()) {
            first = bytes;
            const std::vector<std::uint16_t> grey = readImage<std::uint16_t>(path(name));
            ASSERT_EQ(grey.size(), std::size_t(width) * height);
            for (std::size_t p = 0; p < grey.size(); ++p)
                ASSERT_EQ(grey[p], luminance(rgb[3 * p], rgb[3 * p + 1], rgb[3 * p + 2]) * 256) << "pixel " << p;
        }
        EXPECT_EQ(bytes, first) << c.threads << " threads, bands of " << c.bandRows;
    }
    // Nothing but the outputs: no temporary file is left behind.
    EXPECT_EQ(entries(), expectedEntries);
}

TEST_F(ConvertTest, RgbToCmykAndBackThroughTiff)
{
    const std::uint32_t width = 17, height = 11;
    std::vector<std::uint8_t> rgb = pattern<std::uint8_t>(width * height * 3, 13, 255);
    // Worked pixels: white, black, red, a grey and (200, 100, 50).
    const std::uint8_t fixed[][3] = {{255, 255, 255}, {0, 0, 0}, {255, 0, 0}, {100, 100, 100}, {200, 100, 50}};
    // K is 255 less the largest channel, and each other ink is that largest channel less its own.
    // For (200, 100, 50): K = 55, C = 0, M = 100, Y = 150. Pure black comes out as K alone.
    const std::uint8_t fixedCmyk[][4] = {{0, 0, 0, 0}, {0, 0, 0, 255}, {0, 255, 255, 0}, {0, 0, 0, 155}, {0, 100, 150, 55}};
    for (int p = 0; p < 5; ++p)
        std::memcpy(&rgb[p * 3u], fixed[p], 3);
    writeImage(path("in.tif"), makeSpec(ColorSpace::RGB, SampleKind::U8, width, height), rgb);

    ConvertRequest toCmyk = request("in.tif", "cmyk.tif");
    toCmyk.out.scheme = ColorSpace::CMYK;
    toCmyk.threads = 4;
    // Eleven rows in bands of three leave a last band of two, so the comparison with the library
    // covers band and slice edges as well as pixels.
    toCmyk.bandRows = 3;
    convert(toCmyk);
    // The second conversion reads the file written by the first, so its input is what the TIFF
    // really holds.
    ConvertRequest back = request("cmyk.tif", "back.tif");
    back.out.scheme = ColorSpace::RGB;
    back.threads = 4;
    back.bandRows = 3;
    convert(back);

    ImageSpec spec;
    const std::vector<std::uint8_t> cmyk = readImage<std::uint8_t>(path("cmyk.tif"), &spec);
    EXPECT_EQ(spec.scheme, ColorSpace::CMYK);
    EXPECT_EQ(spec.sample, SampleKind::U8);
    for (int p = 0; p < 5; ++p)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(cmyk[p * 4u + c], fixedCmyk[p][c]) << "pixel " << p << " channel " << c;
    const ImageBufferInfo rgbInfo(ColorSpace::RGB, ImageBufferInfo::UINT8, 8);
    const ImageBufferInfo cmykInfo(ColorSpace::CMYK, ImageBufferInfo::UINT8, 8);
    // The extra parentheses keep the commas of the call from being taken as separators between
    // macro arguments.
    EXPECT_EQ(cmyk, (throughLibrary<std::uint8_t>(cmykInfo, rgbInfo, rgb, width, height)));
    const std::vector<std::uint8_t> rgbBack = readImage<std::uint8_t>(path("back.tif"), &spec);
    EXPECT_EQ(spec.scheme, ColorSpace::RGB);
    // The result is compared with the library's conversion of the CMYK samples and not with the
    // original RGB, because the round trip does not restore every pixel: black becomes K alone,
    // which comes back as a dark grey.
    EXPECT_EQ(rgbBack, (throughLibrary<std::uint8_t>(rgbInfo, cmykInfo, cmyk, width, height)));
}

TEST_F(ConvertTest, SixteenBitCmykTiffIntoEightBitRgbPng)
{
    // Differing scales: each 16-bit ink is first brought onto the 8-bit scale (x 255 / 65535,
    // rounded), then the 8-bit conversion follows.
    const std::uint32_t width = 6, height = 5;
    std::vector<std::uint16_t> cmyk = pattern<std::uint16_t>(width * height * 4, 17, 65535);
    // 65535 is 255 x 257, so a multiple of 257 lands exactly on an 8-bit value: 200 * 257 = 51400
    // becomes 200 with no rounding. The hand-worked pixels then depend on the colour conversion
    // alone.
    const std::uint16_t fixed[][4] = {{0, 0, 0, 0}, {65535, 65535, 65535, 65535}, {0, 0, 0, 65535},
                                      {200 * 257, 0, 0, 100 * 257}, {0, 0, 0, 128 * 257}};
    // K by itself takes away three quarters of its value: 255 leaves 63.75, rounded to 64; 128
    // leaves 255 - 96 = 159; and 100 leaves 180, seen in green and blue of the fourth pixel, where
    // cyan lowers red further to 69. All four inks at full strength reach 0.
    const std::uint8_t fixedRgb[][3] = {{255, 255, 255}, {0, 0, 0}, {64, 64, 64}, {69, 180, 180}, {159, 159, 159}};
    for (int p = 0; p < 5; ++p)
        std::memcpy(&cmyk[p * 4u], fixed[p], sizeof fixed[p]);
    writeImage(path("print.tif"), makeSpec(ColorSpace::CMYK, SampleKind::U16, width, height), cmyk);

    ImageSpec spec;
    const std::vector<std::uint8_t> rgb =
        convertAndRead<std::uint8_t>("print.tif", "screen.png", ColorSpace::RGB, SampleKind::U8, &spec);
    EXPECT_EQ(spec.scheme, ColorSpace::RGB);
    EXPECT_EQ(spec.sample, SampleKind::U8);
    for (int p = 0; p < 5; ++p)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(rgb[p * 3u + c], fixedRgb[p][c]) << "pixel " << p << " channel " << c;
    // The remaining samples come from the pattern and are mostly not multiples of 257, so this
    // comparison also covers the rounding between the two scales.
    EXPECT_EQ(rgb, (throughLibrary<std::uint8_t>(ImageBufferInfo(ColorSpace::RGB, ImageBufferInfo::UINT8, 8),
                                                 ImageBufferInfo(ColorSpace::CMYK, ImageBufferInfo::UINT16, 16), cmyk, width,
                                                 height)));
}

TEST_F(ConvertTest, FloatTiffIntoEightBitsThroughARangeWindow)
{
    // Float samples are on [0, 1]; into 8 bits they are scaled by extent 256 / source extent and
    // rounded to nearest (+ 0.5, then truncated), clamped into the destination range.
    const std::vector<float> grey = {0.0f, 0.1f, 0.25f, 0.375f, 0.5f, 0.625f, 0.75f, 1.0f};
    writeImage(path("in.tif"), makeSpec(ColorSpace::GRAYSCALE, SampleKind::F32, 4, 2), grey);
    struct Case {
        RangeSettings ranges;
        std::vector<std::uint8_t> expected;
    };
    // Each case changes the window settings it names and leaves the rest at their defaults, so
    // none shows the plain scaling that the others are measured against.
    RangeSettings none, narrow, moved, destination;
    narrow.sourceWidth = 0.5f;  // [0.25, 0.75], scale 512
    moved.sourceWidth = 0.5f;
    moved.sourceCenter = 0.375f;  // [0.125, 0.625], scale kept at 512
    destination.destinationWidth = 128.0f;  // [64, 191], scale 128
    // With none, 0.1 gives 25.6 + 0.5, cut to 26, and 1.0 gives 256, clamped to 255. With narrow,
    // 0.375 gives 0.125 x 512 = 64. With moved, the same sample gives 0.25 x 512 = 128. With
    // destination, 0.1 gives 64 + 12.8 + 0.5, cut to 77, and 1.0 gives 192, clamped to 191.
    const Case cases[] = {
        {none, {0, 26, 64, 96, 128, 160, 192, 255}},
        {narrow, {0, 0, 0, 64, 128, 192, 255, 255}},
        {moved, {0, 0, 64, 128, 192, 255, 255, 255}},
        {destination, {64, 77, 96, 112, 128, 144, 160, 191}},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string name = "out" + std::to_string(n++) + ".png";
        ConvertRequest r = request("in.tif", name);
        r.out.scheme = ColorSpace::GRAYSCALE;
        r.out.sample = SampleKind::U8;
        r.ranges = c.ranges;
        convert(r);
        EXPECT_EQ(readImage<std::uint8_t>(path(name)), c.expected) << name;
    }
}

TEST_F(ConvertTest, IntegerSamplesIntoFloatKeepTheirValueOnTheZeroToOneScale)
{
    // A copy from 8 bits gives v / 256 (the scale of the library's widening copy, on which 255
    // becomes 65280 in 16 bits), so a return to 8 bits gives every sample back. The CMYK
    // conversion maps full scale to full scale: white ink is 1.0, K alone 0.25.
    const std::uint32_t width = 8, height = 4;
    const std::vector<std::uint8_t> rgb = pattern<std::uint8_t>(width * height * 3, 19, 255);
    writeImage(path("in.png"), makeSpec(ColorSpace::RGB, SampleKind::U8, width, height), rgb);
    ConvertRequest toFloat = request("in.png", "float.tif");
    // Without a scheme in the request the samples stay RGB, so this is a change of type and scale
    // with no colour conversion in it.
    toFloat.out.sample = SampleKind::F32;
    convert(toFloat);
    ImageSpec spec;
    const std::vector<float> f = readImage<float>(path("float.tif"), &spec);
    EXPECT_EQ(spec.sample, SampleKind::F32);
    ASSERT_EQ(f.size(), rgb.size());
    // Exact equality is right here: dividing an 8-bit value by a power of two loses nothing in a
    // float. For the same reason the return trip multiplies back to exactly v, and adding 0.5
    // before truncation leaves it there.
    for (std::size_t i = 0; i < f.size(); ++i)
        ASSERT_EQ(f[i], rgb[i] / 256.0f) << "sample " << i;
    ConvertRequest back = request("float.tif", "back.png");
    back.out.sample = SampleKind::U8;
    convert(back);
    EXPECT_EQ(readImage<std::uint8_t>(path("back.png")), rgb);

    // Four pixels: no ink, K alone, all four inks, and cyan alone.
    const std::vector<std::uint8_t> cmyk = {0, 0, 0, 0, 0, 0, 0, 255, 255, 255, 255, 255, 255, 0, 0, 0};
    writeImage(path("cmyk.tif"), makeSpec(ColorSpace::CMYK, SampleKind::U8, 4, 1), cmyk);
    ConvertRequest fromCmyk = request("cmyk.tif", "rgb.tif");
    fromCmyk.out.scheme = ColorSpace::RGB;
    fromCmyk.out.sample = SampleKind::F32;
    convert(fromCmyk);
    // Cyan alone lowers red to 0.25 and leaves green and blue at 1.0. A full 8-bit ink counts as
    // exactly 1.0 in this conversion, unlike the copy above, where 255 becomes 255 / 256.
    const std::vector<float> expected = {1.0f, 1.0f, 1.0f, 0.25f, 0.25f, 0.25f, 0.0f, 0.0f, 0.0f, 0.25f, 1.0f, 1.0f};
    EXPECT_EQ(readImage<float>(path("rgb.tif")), expected);
}

TEST_F(ConvertTest, ExtraChannelsCarriedToTiffAndAllButAlphaDroppedForPng)
{
    // RGB + alpha + one more channel, 8 bits, into 16-bit CMYK TIFF: both extras follow the inks,
    // multiplied by 256. Into RGB PNG only the alpha channel survives.
    const std::uint32_t width = 5, height = 3;
    const std::vector<std::uint8_t> in = pattern<std::uint8_t>(width * height * 5, 23, 255);
    writeImage(path("in.tif"), makeSpec(ColorSpace::RGB, SampleKind::U8, width, height, 2, true), in);

    ImageSpec spec;
    const std::vector<std::uint16_t> cmyk =
        convertAndRead<std::uint16_t>("in.tif", "cmyk.tif", ColorSpace::CMYK, SampleKind::U16, &spec);
    // The count includes the alpha channel, so 2 is alpha plus the one further channel.
    EXPECT_EQ(spec.extraChannels, 2);
    EXPECT_TRUE(spec.alpha);
    ASSERT_EQ(cmyk.size(), std::size_t(width) * height * 6);
    for (std::size_t p = 0; p < std::size_t(width) * height; ++p) {
        // Input pixels have five samples with alpha at offset 3; output pixels have six, because
        // four inks take the place of three colours and push alpha to offset 4. Nothing but the
        // position and the scale may change.
        EXPECT_EQ(cmyk[p * 6 + 4], in[p * 5 + 3] * 256) << "alpha of pixel " << p;
        EXPECT_EQ(cmyk[p * 6 + 5], in[p * 5 + 4] * 256) << "extra channel of pixel " << p;
    }

    // No scheme or sample type is set, so colours and alpha pass into the PNG as they are, and the
    // notice counts just the channel after the alpha.
    ConvertRequest toPng = request("in.tif", "rgba.png");
    EXPECT_EQ(convert(toPng), path("in.tif") + ": 1 extra channel dropped (PNG cannot hold it)\n");
    const std::vector<std::uint8_t> rgba = readImage<std::uint8_t>(path("rgba.png"), &spec);
    EXPECT_TRUE(spec.alpha);
    ASSERT_EQ(rgba.size(), std::size_t(width) * height * 4);
    for (std::size_t p = 0; p < std::size_t(width) * height; ++p)
        for (int c = 0; c < 4; ++c)
            ASSERT_EQ(rgba[p * 4 + c], in[p * 5 + c]) << "pixel " << p << " channel " << c;
}

TEST_F(ConvertTest, ChannelOrderIsRecordedInTheTiffAndReadBack)
{
    // Width, height and channel count are small but the samples vary by channel, so a swap of red
    // and blue would be visible in the comparison below.
    const std::uint32_t width = 4, height = 3;
    const std::vector<std::uint8_t> rgb = pattern<std::uint8_t>(width * height * 3, 29, 255);
    writeImage(path("in.png"), makeSpec(ColorSpace::RGB, SampleKind::U8, width, height), rgb);
    ConvertRequest r = request("in.png", "bgr.tif");
    // The order concerns how the file stores the channels: the third first, then the second, then
    // the first. The conversion's own samples stay in RGB order.
    r.out.channelOrder = {2, 1, 0};
    convert(r);
    ImageSpec spec;
    // Rows come back in the scheme's order; the order found in the file is reported.
    EXPECT_EQ(readImage<std::uint8_t>(path("bgr.tif"), &spec), rgb);
    // The pixels alone could not show that the order was applied, since they read back the same
    // either way; this field can.
    EXPECT_EQ(spec.channelOrder, (std::vector<int>{2, 1, 0}));
}

TEST_F(ConvertTest, PaletteTablesOfEveryWidthOfIndexAndEntry)
{
    // 8-bit indexes with 16-bit entries and 16-bit indexes with 8-bit entries, in and out: the
    // colours are those of the entries, and each output index is the nearest entry.
    Palette wide;  // a TIFF colour map: 16-bit entries
    wide.entryBits = 16;
    wide.rgb = {0, 0, 0, 65535, 65535, 65535, 65535, 0, 0, 0, 0, 65535};
    const std::vector<std::uint8_t> indexes = {0, 1, 2, 3, 3, 2, 1, 0};
    writeImage(path("map.tif"), makeIndexedSpec(wide, 4, 2), indexes);
    ConvertRequest fromWide = request("map.tif", "rgb16.tif");
    // With nothing set in the request, an indexed input becomes plain RGB samples of its entries'
    // width, here 16 bits.
    convert(fromWide);
    ImageSpec spec;
    const std::vector<std::uint16_t> rgb16 = readImage<std::uint16_t>(path("rgb16.tif"), &spec);
    EXPECT_EQ(spec.sample, SampleKind::U16);
    ASSERT_EQ(rgb16.size(), indexes.size() * 3);
    for (std::size_t p = 0; p < indexes.size(); ++p)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(rgb16[p * 3 + c], wide.rgb[indexes[p] * 3u + c]) << "pixel " << p;

    // Back onto the same 16-bit entries: 8-bit indexes again.
    ConvertRequest ontoWide = request("rgb16.tif", "again.tif");
    ontoWide.out.palette = wide;
    convert(ontoWide);
    // Every pixel is exactly one of the four entries, at distance 0, so the nearest-entry search
    // must return the original indexes.
    EXPECT_EQ(readImage<std::uint8_t>(path("again.tif"), &spec), indexes);
    EXPECT_TRUE(spec.indexed);
    EXPECT_EQ(spec.palette.entries(), 4);

    // 300 greys of 8 bits: 16-bit indexes. Grey g of the input is entry g (the first 256), and
    // the 44 entries after them repeat white, which never wins over its first appearance.
    Palette greys;
    // Entries 0 to 255 are the greys in order; from 256 on the minimum holds the value at 255.
    // That gives more than 256 entries, enough to force 16-bit indexes, while the entry values
    // still fit 8 bits.
    for (int e = 0; e < 300; ++e)
        for (int c = 0; c < 3; ++c)
            greys.rgb.push_back(static_cast<std::uint16_t>(std::min(e, 255)));
    std::vector<std::uint8_t> levels(32);
    // The levels run 7, 15, 23 and so on up to 31 x 8 + 7 = 255, which just fits the cast.
    for (std::size_t i = 0; i < levels.size(); ++i)
        levels[i] = static_cast<std::uint8_t>(i * 8 + 7);
    // White is now both the first and the last pixel, so the choice among entries 255 to 299,
    // which are equal, is tested at both ends of the image.
    levels[0] = 255;
    writeImage(path("grey.png"), makeSpec(ColorSpace::GRAYSCALE, SampleKind::U8, 8, 4), levels);
    ConvertRequest ontoGreys = request("grey.png", "greys.tif");
    ontoGreys.out.palette = greys;
    convert(ontoGreys);
    const std::vector<std::uint16_t> wideIndexes = readImage<std::uint16_t>(path("greys.tif"), &spec);
    EXPECT_TRUE(spec.indexed);
    EXPECT_EQ(spec.sample, SampleKind::U16);
    ASSERT_EQ(wideIndexes.size(), levels.size());
    // A level is its own index, because grey g is an exact match for entry g. White must give 255
    // and none of the entries after it.
    for (std::size_t i = 0; i < levels.size(); ++i)
        EXPECT_EQ(wideIndexes[i], levels[i]) << "pixel " << i;
}

// ---- convertFile: refusals and failures ------------------------------------------------------

TEST_F(ConvertTest, OutputThatIsTheInputIsRefusedWhateverItsName)
{
    writeImage(path("in.png"), makeSpec(ColorSpace::RGB, SampleKind::U8, 3, 2), pattern<std::uint8_t>(18, 1, 255));
    // The link's target is relative and is resolved from the folder that holds the link, so it
    // reaches the input.
    ASSERT_EQ(::symlink("in.png", path("link.png").c_str()), 0);
    ASSERT_EQ(::link(path("in.png").c_str(), path("hard.png").c_str()), 0);
    const std::string before = fileBytes(path("in.png"));
    // One file under four names: its own, a longer spelling of the same path, a symbolic link and
    // a hard link. Comparing path strings would miss the last three.
    for (const std::string& out : {path("in.png"), dir_ + "/./in.png", path("link.png"), path("hard.png")}) {
        ConvertRequest r = request("in.png", "unused.png");
        // The output is replaced after request() because one of these names is not a plain name in
        // the folder. The expected message repeats the name as it was given.
        r.output = out;
        r.out.scheme = ColorSpace::GRAYSCALE;
        expectRefused<UsageError>(r, out + ": is the input file");
    }
    // The input must be refused before it is opened for writing; its bytes are compared because a
    // truncated file would still be listed under its name.
    EXPECT_EQ(fileBytes(path("in.png")), before);
    EXPECT_EQ(entries(), (std::set<std::string>{"in.png", "link.png", "hard.png"}));
}

TEST_F(ConvertTest, RequestsTheOutputCannotMeetAreRefusedBeforeAnyFileIsMade)
{
    writeImage(path("in.png"), makeSpec(ColorSpace::RGB, SampleKind::U8, 3, 2), pattern<std::uint8_t>(18, 1, 255));
    Palette big;
    // 300 entries is more than the 256 a PNG palette can hold; their colours play no part in the
    // refusal.
    big.rgb.assign(300 * 3, 0);
    struct Case {
        std::string output;
        ColorSpace::Scheme scheme;
        std::optional<SampleKind> sample;
        std::optional<Palette> palette;
        std::string message;
    };
    // One row per limit: the extension, the colour space, the sample type and the palette size.
    // Each message begins with the output's path, since it is the output that cannot be made as
    // asked.
    const Case cases[] = {
        {"out.jpg", ColorSpace::RGB, std::nullopt, std::nullopt, path("out.jpg") + ": unknown output format (use .tif, .tiff or .png)"},
        {"out.png", ColorSpace::CMYK, std::nullopt, std::nullopt, path("out.png") + ": PNG cannot hold CMYK"},
        {"out.png", ColorSpace::RGB, SampleKind::F32, std::nullopt, path("out.png") + ": PNG cannot hold float samples"},
        {"out.png", ColorSpace::RGB, std::nullopt, big, path("out.png") + ": PNG cannot hold a palette of 300 entries (at most 256)"},
    };
    for (const Case& c : cases) {
        ConvertRequest r = request("in.png", c.output);
        r.out.scheme = c.scheme;
        r.out.sample = c.sample;
        r.out.palette = c.palette;
        expectRefused<UsageError>(r, c.message);
    }
    // The folder is checked after all the cases, so an output or a temporary file left by any of
    // them would be seen.
    EXPECT_EQ(entries(), std::set<std::string>{"in.png"});
}

TEST_F(ConvertTest, PairOfColourSpacesWithoutAConversionIsRefusedBeforeAnyFileIsMade)
{
    // YIQ to CMYK and grayscale to CMYK have no conversion; the copier refuses differing colour
    // spaces.
    writeImage(path("yiq.tif"), makeSpec(ColorSpace::YIQ, SampleKind::U8, 2, 2), pattern<std::uint8_t>(12, 31, 255));
    writeImage(path("grey.png"), makeSpec(ColorSpace::GRAYSCALE, SampleKind::U8, 2, 2), pattern<std::uint8_t>(4, 37, 255));
    const std::pair<const char*, const char*> cases[] = {{"yiq.tif", "no conversion from YIQ to CMYK"},
                                                         {"grey.png", "no conversion from grayscale to CMYK"}};
    for (const auto& c : cases) {
        // A TIFF output can hold CMYK, so the refusal can be due to the pair of colour spaces
        // alone.
        ConvertRequest r = request(c.first, "out.tif");
        r.out.scheme = ColorSpace::CMYK;
        // This is a ToolError and not a UsageError, and the message names the two colour spaces
        // without a file path.
        expectRefused<ToolError>(r, c.second);
    }
    EXPECT_EQ(entries(), (std::set<std::string>{"yiq.tif", "grey.png"}));
}

TEST_F(ConvertTest, TruncatedInputFailsAndLeavesAnExistingOutputAsItWas)
{
    const std::uint32_t width = 64, height = 64;
    writeImage(path("in.png"), makeSpec(ColorSpace::RGB, SampleKind::U8, width, height),
               pattern<std::uint8_t>(width * height * 3, 11, 255));
    const std::string whole = fileBytes(path("in.png"));
    // The stream is a temporary that closes at the end of the statement, so the half file is
    // complete on disk before the conversion opens it. The same goes for the line below.
    std::ofstream(path("cut.png"), std::ios::binary) << whole.substr(0, whole.size() / 2);
    std::ofstream(path("out.png"), std::ios::binary) << "precious";

    // The first target already exists and must keep its content; the second does not exist and
    // must not appear.
    for (const char* target : {"out.png", "new.png"}) {
        ConvertRequest r = request("cut.png", target);
        r.bandRows = 8;  // the failure comes bands after the output was opened
        r.out.scheme = ColorSpace::GRAYSCALE;
        try {
            convert(r);
            ADD_FAILURE() << "a truncated input converted";
        } catch (const ToolError& e) {
            const std::string message = e.what();
            // The message has to start with the input's path and a colon with a space, which are
            // the 2 added to the length. The rest of the text is left open, as it depends on how
            // the decoder reports the damage.
            EXPECT_EQ(message.compare(0, path("cut.png").size() + 2, path("cut.png") + ": "), 0) << message;
            EXPECT_EQ(message.find('\n'), std::string::npos) << message;
        }
    }
    EXPECT_EQ(fileBytes(path("out.png")), "precious");
    // new.png is absent from the expected set, and so is any temporary file: after a failure
    // nothing remains of the output.
    EXPECT_EQ(entries(), (std::set<std::string>{"in.png", "cut.png", "out.png"}));
}

TEST_F(ConvertTest, OutputDirectoryThatCannotHoldAFileFailsCleanly)
{
    writeImage(path("in.png"), makeSpec(ColorSpace::RGB, SampleKind::U8, 3, 2), pattern<std::uint8_t>(18, 1, 255));
    // A regular file stands where the output's folder should be, so creating anything beneath it
    // fails with the system error for a path component that is not a directory.
    std::ofstream(path("file"), std::ios::binary) << "a regular file";
    ConvertRequest r = request("in.png", "file/out.png");
    // The message names the output the user asked for and ends in the system's own error text.
    expectRefused<ToolError>(r, path("file/out.png") + ": write failed: Not a directory");
    EXPECT_EQ(entries(), (std::set<std::string>{"in.png", "file"}));
}

TEST_F(ConvertTest, MissingInputIsAToolErrorNamingIt)
{
    ConvertRequest r = request("missing.png", "out.png");
    expectRefused<ToolError>(r, path("missing.png") + ": No such file or directory");
    // The folder was empty at the start, so an empty result shows that no output was begun for an
    // input that could not be opened.
    EXPECT_TRUE(entries().empty());
}

TEST_F(ConvertTest, ProgressBarIsDrawnOnStderrOnlyWhenAskedAndClearedAtTheEnd)
{
    writeImage(path("in.png"), makeSpec(ColorSpace::RGB, SampleKind::U8, 4, 10), pattern<std::uint8_t>(120, 2, 255));
    ConvertRequest r = request("in.png", "quiet.png");
    // Ten rows in bands of four make three bands, of 4, 4 and 2 rows, so the bar has more than one
    // step to draw.
    r.bandRows = 4;
    ::testing::internal::CaptureStderr();
    convert(r);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

    // The same request is run again with a new output name and the bar switched on, so progress is
    // the one setting that differs between the two runs.
    r.output = path("shown.png");
    r.progress = true;
    ::testing::internal::CaptureStderr();
    convert(r);
    const std::string shown = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(shown.find("in.png"), std::string::npos) << shown;
    EXPECT_NE(shown.find("100%"), std::string::npos) << shown;
    EXPECT_EQ(shown.find('\n'), std::string::npos) << "one line, redrawn in place";
    // Cleared: the last thing written is a line of blanks between two carriage returns.
    ASSERT_GE(shown.size(), 2u);
    EXPECT_EQ(shown.back(), '\r');
    // The search starts one character before the last so that it skips the closing carriage return
    // and finds the one before it. The size check above keeps size() - 2 from wrapping around.
    const std::size_t start = shown.rfind('\r', shown.size() - 2);
    ASSERT_NE(start, std::string::npos);
    // The first character after start that is not a blank must be the closing carriage return
    // itself, so everything between the two is blank.
    EXPECT_EQ(shown.find_first_not_of(' ', start + 1), shown.size() - 1);
    // Drawing the bar must not affect the image: both outputs are the same byte for byte.
    EXPECT_EQ(fileBytes(path("quiet.png")), fileBytes(path("shown.png")));
}

}  // namespace
