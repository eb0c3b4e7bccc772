// The public face, as a client sees it: <vr_tinctor/Tinctor.h> and the shared libraries only.
#include <vr_tinctor/Tinctor.h>

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

using namespace Vantrel;

// A plain TEST without the fixture, so it has to pair initialize with clear itself. Both states of
// identityFactory are checked: set after initialize, with an UNSPECIFIED destination scheme, and
// null again after clear.
TEST(PublicApi, InitializeRegistersTheIdentityFactoryLast)
{
    Tinctor::initialize();
    ASSERT_NE(DefaultTransformerRegistry::identityFactory(), nullptr);
    EXPECT_EQ(DefaultTransformerRegistry::identityFactory()->getDestinationScheme(), ColorSpace::UNSPECIFIED);
    Tinctor::clear();
    EXPECT_EQ(DefaultTransformerRegistry::identityFactory(), nullptr);
}

namespace {

// Any type other than unsigned char or unsigned short falls through to FLOAT32, so the template
// gives a meaningful answer only for the three sample types used below.
template <typename T>
constexpr int dataTypeOf()
{
    if constexpr (std::is_same_v<T, unsigned char>)
        return ImageBufferInfo::UINT8;
    else if constexpr (std::is_same_v<T, unsigned short>)
        return ImageBufferInfo::UINT16;
    else
        return ImageBufferInfo::FLOAT32;
}

// Bits per sample used for each type: full width for integers, 10 for floats (range [0, 1023]).
template <typename T>
constexpr int bitsOf()
{
    return std::is_same_v<T, unsigned char> ? 8 : std::is_same_v<T, unsigned short> ? 16 : 10;
}

template <typename T>
double topOf()
{
    // Gives 255, 65535 and 1023 for the three sample types. ldexp builds the power of two exactly,
    // so the subtraction leaves an exact whole number in double.
    return std::ldexp(1.0, bitsOf<T>()) - 1.0;
}

// The identity conversion of one sample with the default ranges [0, 2^bits - 1], written out
// from its definition. scale = extent(dst) / extent(src) as a float, an integer range's extent
// being max - min + 1 and a float range's max - min. Integer sources: v * scale in double,
// truncated toward zero, clamped. Float sources: v * scale, plus 0.5 into an integer destination,
// clamped (and truncated into an integer destination).
template <typename D, typename S>
struct Reference {
    // Worked scales: unsigned short to unsigned char is 256 / 65536 = 1/256, unsigned char to
    // float is 1023 / 256 = 3.99609375, and float to unsigned char is 256 / 1023. The quotient is
    // narrowed to float on purpose: 256 / 1023 is not exact, and the results are later compared
    // byte for byte, so the rounding has to be part of the expectation.
    double srcTop = topOf<S>();
    double dstTop = topOf<D>();
    float scale = static_cast<float>((std::is_integral_v<D> ? dstTop + 1.0 : dstTop) /
                                     (std::is_integral_v<S> ? srcTop + 1.0 : srcTop));

    D operator()(S v) const
    {
        // An integer source is truncated even when the destination is float: 255 from unsigned
        // char gives 255 * 3.99609375 = 1019.0039, which becomes 1019, not 1023. A float 1023
        // going to unsigned char gives about 256, then 256.5 after the half is added, and needs
        // the clamp below to come out as 255.
        double u = static_cast<double>(v) * static_cast<double>(scale);
        if (std::is_integral_v<S>)
            u = std::trunc(u);
        else if (std::is_integral_v<D>)
            u += 0.5;
        // The clamp must come before the cast, because converting a floating value that does not
        // fit the integer type is undefined behaviour. The lower bound is a literal 0, since every
        // default range here starts there.
        u = u > dstTop ? dstTop : u < 0.0 ? 0.0 : u;
        return static_cast<D>(std::is_integral_v<D> ? std::trunc(u) : u);
    }
};

// A caller-owned buffer of whole samples, every byte preset to a sentinel.
template <typename T>
std::vector<T> sentinelBuffer(std::size_t samples, unsigned char sentinel = 0xA5)
{
    // memset works on raw bytes, so T must be trivially copyable. With the default sentinel an
    // unsigned short sample reads 0xA5A5, or 42405; a float holds the same byte four times.
    std::vector<T> buffer(samples);
    std::memset(buffer.data(), sentinel, samples * sizeof(T));
    return buffer;
}

// Comparing bytes rather than values keeps untouched float padding comparable by bit pattern, and
// makes a stray write show even if the value would compare equal. The size test comes first so
// that memcmp cannot read past the shorter vector.
template <typename T>
bool sameBytes(const std::vector<T>& a, const std::vector<T>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

// The first sample whose bytes differ, for failure messages.
template <typename T>
std::string firstDifference(const std::vector<T>& actual, const std::vector<T>& expected)
{
    // Only the common length is scanned. The unary plus promotes the small integer types to int,
    // so the message shows a number.
    for (std::size_t i = 0; i < actual.size() && i < expected.size(); ++i)
        if (std::memcmp(&actual[i], &expected[i], sizeof(T)) != 0)
            return "sample " + std::to_string(i) + ": " + std::to_string(+actual[i]) + ", expected " +
                   std::to_string(+expected[i]);
    // Reached when no common sample differs. The callers build this message only after sameBytes
    // has failed, so at that point the lengths must be unequal.
    return "sizes differ";
}

// Sets only the scheme, the sample type and the bit count. Tests that need another pixel stride,
// sample map or planar layout change those fields on the returned copy.
ImageBufferInfo describe(ColorSpace::Scheme scheme, int dataType, int bits)
{
    return ImageBufferInfo(scheme, dataType, bits);
}

// Tinctor is initialised for every test and the registry cleared after it.
class PublicApiTest : public ::testing::Test {
protected:
    // The test body's locals, including the unique_ptr that owns a transformer, are destroyed
    // before TearDown clears the registry. TearDown also runs when a fatal assertion leaves the
    // body early.
    void SetUp() override { Tinctor::initialize(); }
    void TearDown() override { Tinctor::clear(); }
};

// ---- The identity conversion in all nine pairings --------------------------------------------

template <typename D, typename S>
struct SamplePair {
    using Dst = D;
    using Src = S;
};
using NinePairs = ::testing::Types<
    SamplePair<unsigned char, unsigned char>, SamplePair<unsigned char, unsigned short>,
    SamplePair<unsigned char, float>, SamplePair<unsigned short, unsigned char>,
    SamplePair<unsigned short, unsigned short>, SamplePair<unsigned short, float>,
    SamplePair<float, unsigned char>, SamplePair<float, unsigned short>, SamplePair<float, float>>;

// These short forms become part of test names, so they must stay within letters, digits and
// underscores.
template <typename T>
const char* sampleName()
{
    return std::is_same_v<T, unsigned char> ? "u8" : std::is_same_v<T, unsigned short> ? "u16" : "f32";
}

// Passed to the typed suite as its name generator, giving names such as u8_from_f32 in place of a
// bare index. The index argument is ignored, which works because the nine pairs are all distinct.
struct SamplePairName {
    template <typename P>
    static std::string GetName(int)
    {
        return std::string(sampleName<typename P::Dst>()) + "_from_" + sampleName<typename P::Src>();
    }
};

// Inheriting from PublicApiTest gives every typed instance the same initialize and clear around
// it.
template <typename P>
class PublicIdentityCopy : public PublicApiTest {};
TYPED_TEST_SUITE(PublicIdentityCopy, NinePairs, SamplePairName);

// An RGB raster of 3 x 2 pixels in both directions. The destination has a fourth, unused sample
// in each pixel and two samples of padding after each row; the source has one sample of padding
// after each row. One side stores its channels in another order. Every byte outside the written
// samples keeps its sentinel, and the source is left as it was.
TYPED_TEST(PublicIdentityCopy, CopiesPaddedRowsThroughTheRegistry)
{
    using D = typename TypeParam::Dst;
    using S = typename TypeParam::Src;
    const Reference<D, S> reference;
    // With these sizes a destination row is 3 * 4 + 2 = 14 samples and a source row is 3 * 3 + 1 =
    // 10. The strides differ, so mixing up the two sides puts samples in the wrong places.
    constexpr int width = 3;
    constexpr int height = 2;
    constexpr int dstStep = 4;
    constexpr int dstRowSamples = width * dstStep + 2;
    constexpr int srcRowSamples = width * 3 + 1;

    // Each pass builds fresh descriptions, buffers and a fresh transformer, so nothing carries
    // over from one channel order to the other.
    for (const bool mapOnSource : {true, false}) {
        SCOPED_TRACE(mapOnSource ? "source stored B, R, G" : "destination stored G, B, R");
        ImageBufferInfo dstInfo = describe(ColorSpace::RGB, dataTypeOf<D>(), bitsOf<D>());
        dstInfo.pixelStride = dstStep;
        ImageBufferInfo srcInfo = describe(ColorSpace::RGB, dataTypeOf<S>(), bitsOf<S>());
        // Both maps are rotations of three, and each is the inverse of the other. A rotation is
        // not its own inverse, so applying a map in the wrong direction gives a different channel
        // order and fails; a plain swap of two channels would hide that mistake.
        const int srcMap[] = {1, 2, 0};  // R at 1, G at 2, B at 0
        const int dstMap[] = {2, 0, 1};  // R at 2, G at 0, B at 1
        if (mapOnSource)
            srcInfo.setSampleMap(srcMap);
        else
            dstInfo.setSampleMap(dstMap);

        // Source samples spread over the whole range, both ends included; fractional for floats.
        std::vector<S> src = sentinelBuffer<S>(srcRowSamples * height, 0x3C);
        // Only the nine real samples of a row are filled, leaving the tenth as sentinel. Since 7
        // and 18 have no common factor, the 18 samples take k = 0..17 in a scattered order: sample
        // 1 gets k = 7, which is 105 for unsigned char and about 421.24 for float, and sample 5
        // gets k = 17, the top of the range.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width * 3; ++x) {
                const int k = ((y * width * 3 + x) * 7) % 18;  // 0..17, each once
                src[y * srcRowSamples + x] = static_cast<S>(
                    std::is_integral_v<S> ? std::floor(reference.srcTop * k / 17.0) : reference.srcTop * k / 17.0);
            }
        const std::vector<S> srcBefore = src;

        // The expectation starts as a copy of the sentinel-filled destination, and only mapped
        // channels are then overwritten. The fourth sample and the row padding thus stay in the
        // comparison as bytes that must not change.
        std::vector<D> dst = sentinelBuffer<D>(dstRowSamples * height);
        std::vector<D> expected = dst;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                for (int c = 0; c < 3; ++c)
                    expected[y * dstRowSamples + x * dstStep + dstInfo.sampleMap[c]] =
                        reference(src[y * srcRowSamples + x * 3 + srcInfo.sampleMap[c]]);

        // create hands back a raw pointer which the test takes ownership of.
        std::unique_ptr<ImageTransformer> t(DefaultTransformerRegistry::create(dstInfo, srcInfo));
        ASSERT_NE(t, nullptr);
        const _dimension<int> size(width, height);
        // The row length is passed in bytes, not samples: 14 samples are 14, 28 or 56 bytes
        // depending on the type.
        t->setDestination(dst.data(), size, static_cast<int>(dstRowSamples * sizeof(D)), dstInfo);
        t->setSource(src.data(), size, static_cast<int>(srcRowSamples * sizeof(S)), srcInfo);
        t->transform();

        EXPECT_TRUE(sameBytes(dst, expected)) << firstDifference(dst, expected);
        EXPECT_TRUE(sameBytes(src, srcBefore));
    }
}

// ---- Lookup tables ---------------------------------------------------------------------------

TEST_F(PublicApiTest, PaletteSourceConvertsTheSelectedEntries)
{
    // Five 8-bit RGB entries; the source raster holds one 8-bit index per pixel.
    const unsigned char entries[5][3] = {{0, 0, 0}, {255, 255, 255}, {1, 2, 3}, {200, 100, 50}, {9, 128, 254}};
    const ImageBufferInfo entryInfo = describe(ColorSpace::RGB, ImageBufferInfo::UINT8, 8);
    const Clut palette(entryInfo, 5, entries);
    // The index raster keeps the palette's colour space and sample type, and only the stride drops
    // to one sample a pixel. The failure cases further down show that an index raster in another
    // colour space or with a float type is refused.
    ImageBufferInfo indexInfo = entryInfo;
    indexInfo.pixelStride = 1;

    constexpr int width = 4;
    constexpr int height = 2;
    constexpr int srcRow = width + 2;
    // The two padding bytes in each row hold 165, far past the five entries, so treating padding
    // as an index could not pass unnoticed.
    std::vector<unsigned char> indexes = sentinelBuffer<unsigned char>(srcRow * height);
    const unsigned char chosen[height][width] = {{0, 1, 2, 3}, {4, 4, 2, 0}};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            indexes[y * srcRow + x] = chosen[y][x];

    const ImageBufferInfo dstInfo = describe(ColorSpace::RGB, ImageBufferInfo::UINT16, 16);
    constexpr int dstRow = width * 3 + 1;
    std::vector<unsigned short> dst = sentinelBuffer<unsigned short>(dstRow * height);
    std::vector<unsigned short> expected = dst;
    // Going from 8 to 16 bits scales by 65536 / 256 = 256, so 200 becomes 51200 and 255 becomes
    // 65280. The largest product still fits an unsigned short.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                expected[y * dstRow + x * 3 + c] = static_cast<unsigned short>(entries[chosen[y][x]][c] * 256);

    // The transformer is created for the palette's description, because the entries are the
    // colours being converted. The index description is given only with the raster, and
    // setSourceClut then supplies the table for it.
    std::unique_ptr<ImageTransformer> t(DefaultTransformerRegistry::create(dstInfo, entryInfo));
    ASSERT_NE(t, nullptr);
    t->setDestination(dst.data(), _dimension<int>(width, height), dstRow * 2, dstInfo);
    t->setSource(indexes.data(), _dimension<int>(width, height), srcRow, indexInfo);
    t->setSourceClut(palette);
    t->transform();
    EXPECT_TRUE(sameBytes(dst, expected)) << firstDifference(dst, expected);
}

TEST_F(PublicApiTest, PaletteDestinationReceivesTheNearestEntry)
{
    // 16-bit RGB pixels are copied to 8 bits (v / 256, truncated) and matched against six 8-bit
    // entries by least sum of squared differences.
    const unsigned char entries[6][3] = {{0, 0, 0},     {255, 255, 255}, {255, 0, 0},
                                         {0, 255, 0},   {0, 0, 255},     {128, 128, 128}};
    const ImageBufferInfo entryInfo = describe(ColorSpace::RGB, ImageBufferInfo::UINT8, 8);
    const Clut palette(entryInfo, 6, entries);
    ImageBufferInfo indexInfo = entryInfo;
    indexInfo.pixelStride = 1;

    constexpr int width = 3;
    constexpr int height = 2;
    const unsigned short pixels[height][width][3] = {
        {{65535, 0, 0}, {1000, 60000, 2000}, {30000, 33000, 31000}},
        {{65535, 65535, 65535}, {100, 200, 50000}, {12000, 9000, 10000}},
    };
    const ImageBufferInfo srcInfo = describe(ColorSpace::RGB, ImageBufferInfo::UINT16, 16);
    std::vector<unsigned short> src(width * 3 * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                src[(y * width + x) * 3 + c] = pixels[y][x][c];

    constexpr int dstRow = width + 3;
    std::vector<unsigned char> dst = sentinelBuffer<unsigned char>(dstRow * height);
    std::vector<unsigned char> expected = dst;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // An exhaustive search serves as the independent answer. A negative best means no
            // entry has been tried yet, and the strict comparison lets the lowest index win a tie.
            // The largest possible distance is 3 * 255 * 255 = 195075, which fits a long easily.
            long best = -1;
            int bestIndex = 0;
            for (int e = 0; e < 6; ++e) {
                long distance = 0;
                for (int c = 0; c < 3; ++c) {
                    const long d = static_cast<long>(pixels[y][x][c] / 256) - entries[e][c];
                    distance += d * d;
                }
                if (best < 0 || distance < best) {
                    best = distance;
                    bestIndex = e;
                }
            }
            expected[y * dstRow + x] = static_cast<unsigned char>(bestIndex);
        }
    // The pixels were chosen to land on different entries.
    EXPECT_EQ(expected[0], 2);
    // Pixel (30000, 33000, 31000) reduces to (117, 128, 121), at distance 121 + 0 + 49 = 170 from
    // the grey entry 5. Pixel (12000, 9000, 10000) reduces to (46, 35, 39), at 4862 from black and
    // 23294 from grey, so it takes entry 0.
    EXPECT_EQ(expected[1], 3);
    EXPECT_EQ(expected[2], 5);
    EXPECT_EQ(expected[dstRow + 0], 1);
    EXPECT_EQ(expected[dstRow + 1], 4);
    EXPECT_EQ(expected[dstRow + 2], 0);

    // This mirrors the source palette test: the transformer is created for the colours of the
    // entries, while the raster it writes is described by indexInfo and receives one index a
    // pixel.
    std::unique_ptr<ImageTransformer> t(DefaultTransformerRegistry::create(entryInfo, srcInfo));
    ASSERT_NE(t, nullptr);
    t->setDestination(dst.data(), _dimension<int>(width, height), dstRow, indexInfo);
    t->setDestinationClut(palette);
    t->setSource(src.data(), _dimension<int>(width, height), width * 3 * 2, srcInfo);
    t->transform();
    EXPECT_TRUE(sameBytes(dst, expected)) << firstDifference(dst, expected);
}

// ---- Planar layout ---------------------------------------------------------------------------

TEST_F(PublicApiTest, PlanarLayoutGivesTheInterleavedResult)
{
    constexpr int width = 4;
    constexpr int height = 3;
    constexpr int plane = width * height;
    // In the planar layout the sample map holds the start of each channel's plane, counted in
    // samples: 0, 12 and 24 for this 4 x 3 raster. Channel c of pixel p is therefore at c * 12 +
    // p.
    const int planeOffsets[] = {0, plane, 2 * plane};

    ImageBufferInfo interleaved8 = describe(ColorSpace::RGB, ImageBufferInfo::UINT8, 8);
    ImageBufferInfo interleaved16 = describe(ColorSpace::RGB, ImageBufferInfo::UINT16, 16);
    ImageBufferInfo planar8 = interleaved8;
    planar8.planar = true;
    planar8.setSampleMap(planeOffsets);
    ImageBufferInfo planar16 = interleaved16;
    planar16.planar = true;
    planar16.setSampleMap(planeOffsets);

    std::vector<unsigned char> srcInterleaved(plane * 3);
    std::vector<unsigned char> srcPlanar(plane * 3);
    for (int p = 0; p < plane; ++p)
        for (int c = 0; c < 3; ++c) {
            // Both layouts receive the same value, so their results can be compared directly.
            // Pixel 0 gets 0, 83 and 166, and the channels of a pixel always differ, which exposes
            // planes taken in the wrong order.
            const auto v = static_cast<unsigned char>((p * 29 + c * 83) % 256);
            srcInterleaved[p * 3 + c] = v;
            srcPlanar[c * plane + p] = v;
        }

    // The fatal assertion leaves only this lambda, not the test. If create fails, the destination
    // keeps its sentinels and the caller's comparison reports it.
    const auto run = [&](const ImageBufferInfo& dstInfo, std::vector<unsigned short>& dst, int dstRowBytes,
                         const ImageBufferInfo& srcInfo, std::vector<unsigned char>& src, int srcRowBytes) {
        std::unique_ptr<ImageTransformer> t(DefaultTransformerRegistry::create(dstInfo, srcInfo));
        ASSERT_NE(t, nullptr);
        t->setDestination(dst.data(), _dimension<int>(width, height), dstRowBytes, dstInfo);
        t->setSource(src.data(), _dimension<int>(width, height), srcRowBytes, srcInfo);
        t->transform();
    };

    std::vector<unsigned short> reference = sentinelBuffer<unsigned short>(plane * 3);
    // The interleaved run is checked against plain arithmetic first, and fatally, because both
    // planar runs are judged by its output.
    run(interleaved16, reference, width * 3 * 2, interleaved8, srcInterleaved, width * 3);
    for (int p = 0; p < plane; ++p)
        for (int c = 0; c < 3; ++c)
            ASSERT_EQ(reference[p * 3 + c], srcInterleaved[p * 3 + c] * 256);

    // Planar source into an interleaved destination.
    std::vector<unsigned short> fromPlanar = sentinelBuffer<unsigned short>(plane * 3);
    // A planar row length covers one row of one plane, so it is width samples and not width * 3: 4
    // bytes here, and 8 bytes for the 16-bit planar destination below.
    run(interleaved16, fromPlanar, width * 3 * 2, planar8, srcPlanar, width);
    EXPECT_TRUE(sameBytes(fromPlanar, reference)) << firstDifference(fromPlanar, reference);

    // Interleaved source into a planar destination.
    std::vector<unsigned short> toPlanar = sentinelBuffer<unsigned short>(plane * 3);
    run(planar16, toPlanar, width * 2, interleaved8, srcInterleaved, width * 3);
    for (int p = 0; p < plane; ++p)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(toPlanar[c * plane + p], reference[p * 3 + c]) << "pixel " << p << " channel " << c;
}

// ---- Range settings --------------------------------------------------------------------------

TEST_F(PublicApiTest, AppliesTheFourRangeSettings)
{
    // 12-bit grey into 8-bit grey. The source range [0, 4095] takes width 1000 around its
    // midpoint 2047.5, [1548, 2547], then centre 2000, [1500, 2499]; scale 256 / 1000. The
    // destination range [0, 255] takes width 128 around 127.5, [64, 191], and scale becomes
    // 128 / 1000 = 0.128; then centre 100 moves it to [36, 163] (half-width 63.5, truncated).
    // A sample v gives (v - 1500) * 0.128 + 36, truncated and clamped into [36, 163].
    const struct {
        // The inputs sit on both edges of the window. 1499 and 1500 both give 36, the first by
        // clamping. 2100 gives 76.8 + 36 = 112.8, truncated to 112. 2499 gives 163.872, truncated
        // to 163, while 2500 gives 164 and is clamped to 163.
        unsigned short in;
        unsigned char out;
    } rows[] = {{0, 36},      {1499, 36},  {1500, 36},  {2000, 100},
                {2100, 112},  {2499, 163}, {2500, 163}, {4095, 163}};
    constexpr int n = sizeof rows / sizeof rows[0];
    std::vector<unsigned short> src(n);
    for (int i = 0; i < n; ++i)
        src[i] = rows[i].in;

    const ImageBufferInfo dstInfo = describe(ColorSpace::GRAYSCALE, ImageBufferInfo::UINT8, 8);
    // The samples are stored in 16 bits, but the bit count of 12 is what sets the default range to
    // [0, 4095].
    const ImageBufferInfo srcInfo = describe(ColorSpace::GRAYSCALE, ImageBufferInfo::UINT16, 12);
    std::unique_ptr<ImageTransformer> t(DefaultTransformerRegistry::create(dstInfo, srcInfo));
    ASSERT_NE(t, nullptr);
    std::vector<unsigned char> dst(n, 0);
    t->setDestination(dst.data(), _dimension<int>(n, 1), n, dstInfo);
    t->setSource(src.data(), _dimension<int>(n, 1), n * 2, srcInfo);
    t->setSourceRangeWidth(1000.0f);
    t->setSourceRangeCenter(2000.0f);
    t->setDestinationRangeWidth(128.0f);
    t->setDestinationRangeCenter(100.0f);

    // A second transform starts again from the prepared ranges: the settings do not compound.
    for (int pass = 0; pass < 2; ++pass) {
        // Zero lies outside the output range [36, 163], so a sample that the second pass failed to
        // write could not pass on the value left by the first.
        std::fill(dst.begin(), dst.end(), 0);
        t->transform();
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(dst[i], rows[i].out) << "pass " << pass << ", source " << rows[i].in;
    }
}

// ---- Failures --------------------------------------------------------------------------------

TEST_F(PublicApiTest, RefusesBadSettingsBeforeWritingAnything)
{
    constexpr int width = 4;
    constexpr int height = 2;
    // Room for up to four float samples a pixel on either side.
    std::vector<float> dstStore(width * height * 4);
    std::vector<float> srcStore(width * height * 4);
    // Float vectors provide the storage so that the same memory is suitably aligned for each
    // sample type the cases describe. The byte pointers are for filling and checking it.
    unsigned char* const dst = reinterpret_cast<unsigned char*>(dstStore.data());
    unsigned char* const src = reinterpret_cast<unsigned char*>(srcStore.data());
    const _dimension<int> size(width, height);

    const ImageBufferInfo grey8 = describe(ColorSpace::GRAYSCALE, ImageBufferInfo::UINT8, 8);
    ImageBufferInfo greyIndex = grey8;
    greyIndex.pixelStride = 1;
    const unsigned char greyEntries[3] = {0, 128, 255};
    const Clut greyPalette(grey8, 3, greyEntries);

    using Make = std::function<ImageTransformer*()>;
    // Creates a transformer for the two descriptions and gives it both rasters.
    const auto withRasters = [&](const ImageBufferInfo& dstInfo, const ImageBufferInfo& srcInfo) {
        // Rows are sized for four samples a pixel whatever the description says. For float that is
        // 4 * 4 * 4 = 64 bytes a row, and two rows use up the 128 bytes of the store exactly. A
        // null result is passed on for the loop below to report.
        ImageTransformer* t = DefaultTransformerRegistry::create(dstInfo, srcInfo);
        if (t != nullptr) {
            t->setDestination(dst, size, width * 4 * dstInfo.bytesPerSample(), dstInfo);
            t->setSource(src, size, width * 4 * srcInfo.bytesPerSample(), srcInfo);
        }
        return t;
    };
    // make is deferred so that each case builds its transformer after the buffers have been
    // preset. type points to a type_info object, which lives for the whole program.
    struct Case {
        const char* name;
        Make make;
        const std::type_info* type;
        const char* message;
    };
    const Case cases[] = {
        {"neither raster set", [&] { return DefaultTransformerRegistry::create(grey8, grey8); },
         &typeid(NullPointerException), ""},
        {"source not set",
         [&] {
             ImageTransformer* t = DefaultTransformerRegistry::create(grey8, grey8);
             t->setDestination(dst, size, width, grey8);
             return t;
         },
         &typeid(NullPointerException), ""},
        {"null destination data",
         [&] {
             // The second call replaces the valid raster with a null one, so the destination data
             // is the only thing wrong. Several later cases use the same pattern of a good setup
             // with one part overridden.
             ImageTransformer* t = withRasters(grey8, grey8);
             t->setDestination(nullptr, size, width, grey8);
             return t;
         },
         &typeid(NullPointerException), ""},
        {"YIQ from grey (copied, and refused)",
         [&] {
             // create still returns a transformer for this pairing, and the refusal comes only
             // from transform. The loop depends on this, as it asserts a non-null result for every
             // case.
             return withRasters(describe(ColorSpace::YIQ, ImageBufferInfo::UINT8, 8), grey8);
         },
         &typeid(Exception), "PixelCopier: incompatible source and destination colorspace"},
        {"RGB from RGB with four samples",
         [&] {
             ImageBufferInfo four = describe(ColorSpace::RGB, ImageBufferInfo::UINT8, 8);
             four.numSamples = 4;
             four.pixelStride = 4;
             return withRasters(describe(ColorSpace::RGB, ImageBufferInfo::UINT8, 8), four);
         },
         &typeid(Exception), "PixelCopier: incompatible source and destination colorspace"},
        {"source description of another sample size",
         [&] {
             // The transformer was created for 8-bit grey, and the later description changes the
             // source to 16 bits. The mismatch is between that description and the one given to
             // create.
             ImageTransformer* t = withRasters(grey8, grey8);
             t->setSource(src, size, width * 2, describe(ColorSpace::GRAYSCALE, ImageBufferInfo::UINT16, 16));
             return t;
         },
         &typeid(Exception), "PixelOperator: source buffer properties mismatch"},
        {"float source index raster",
         [&] {
             ImageTransformer* t = withRasters(grey8, grey8);
             ImageBufferInfo floatIndex = describe(ColorSpace::GRAYSCALE, ImageBufferInfo::FLOAT32, 8);
             t->setSource(src, size, width * 4, floatIndex);
             t->setSourceClut(greyPalette);
             return t;
         },
         &typeid(InvalidArgumentException), "Source raster type incompatible with lookup table"},
        {"source index raster in another colour space",
         [&] {
             ImageTransformer* t = withRasters(grey8, grey8);
             ImageBufferInfo rgbIndex = describe(ColorSpace::RGB, ImageBufferInfo::UINT8, 8);
             rgbIndex.pixelStride = 1;
             t->setSource(src, size, width, rgbIndex);
             t->setSourceClut(greyPalette);
             return t;
         },
         &typeid(InvalidArgumentException), "Source raster type incompatible with lookup table"},
        {"destination index raster with three samples a pixel",
         [&] {
             ImageTransformer* t = withRasters(grey8, grey8);
             ImageBufferInfo wide = grey8;
             wide.pixelStride = 3;
             t->setDestination(dst, size, width * 3, wide);
             t->setDestinationClut(greyPalette);
             return t;
         },
         &typeid(InvalidArgumentException), "Destination raster type incompatible with lookup table"},
        {"source index past the table",
         [&] {
             ImageTransformer* t = withRasters(grey8, grey8);
             t->setSource(src, size, width, greyIndex);
             t->setSourceClut(greyPalette);
             // Every other index is 1 from the preset bytes and so is valid. Putting the bad one
             // in the last pixel means the indexes must be checked before the first write;
             // checking while converting would already have changed the destination.
             src[width + 3] = 3;  // the last pixel names entry 3 of a 3-entry table
             return t;
         },
         &typeid(InvalidArgumentException), "Source raster holds an index outside its lookup table"},
        {"float source with negative bits",
         [&] {
             // With a range of [0, 2^bits - 1], a bit count of -1 gives a maximum of 0.5 - 1 =
             // -0.5, below the minimum of 0.
             return withRasters(describe(ColorSpace::GRAYSCALE, ImageBufferInfo::FLOAT32, 8),
                                describe(ColorSpace::GRAYSCALE, ImageBufferInfo::FLOAT32, -1));
         },
         &typeid(InvalidArgumentException), "Attempt to set range with min > max."},
        {"negative destination width",
         [&] {
             ImageTransformer* t = withRasters(grey8, grey8);
             t->setDestination(dst, _dimension<int>(-1, height), width, grey8);
             return t;
         },
         &typeid(InvalidArgumentException), "Destination raster has a negative width or height"},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The presets must come before make runs, because the index case writes its bad value into
        // src while it is being built. Filling both buffers again also removes what the previous
        // case left.
        std::memset(dst, 0x5A, dstStore.size() * sizeof(float));
        std::memset(src, 0x01, srcStore.size() * sizeof(float));
        std::unique_ptr<ImageTransformer> t(c.make());
        ASSERT_NE(t, nullptr);
        try {
            t->transform();
            ADD_FAILURE() << "no exception";
        } catch (const std::exception& e) {
            // typeid on the reference yields the dynamic type, so the match is exact and a class
            // derived from the expected one fails. The message is compared whole, including the
            // empty ones.
            EXPECT_TRUE(typeid(e) == *c.type) << "thrown: " << typeid(e).name();
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        bool untouched = true;
        // The whole store is scanned, not just the rows described, so a write beyond the raster
        // counts too.
        for (std::size_t i = 0; i < dstStore.size() * sizeof(float); ++i)
            untouched = untouched && dst[i] == 0x5A;
        EXPECT_TRUE(untouched) << "the destination was written";
    }
}

TEST_F(PublicApiTest, CreateReturnsNullForAnUnsupportedDataType)
{
    // The unsupported type appears on the destination side in some rows and on the source side in
    // others, with different colour spaces around it. Negative values down to INT_MIN are
    // included, so a check against an upper limit alone would not be enough.
    const struct {
        ColorSpace::Scheme dst;
        int dstType;
        ColorSpace::Scheme src;
        int srcType;
    } cases[] = {
        {ColorSpace::RGB, ImageBufferInfo::UINT32, ColorSpace::RGB, ImageBufferInfo::UINT8},
        {ColorSpace::RGB, ImageBufferInfo::UINT8, ColorSpace::RGB, 99},
        {ColorSpace::GRAYSCALE, -1, ColorSpace::YIQ, ImageBufferInfo::FLOAT32},
        {ColorSpace::CMYK, ImageBufferInfo::UINT16, ColorSpace::RGB, ImageBufferInfo::UINT32},
        {ColorSpace::RGB, INT_MIN, ColorSpace::CMYK, ImageBufferInfo::UINT8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "dst " << c.dst << "/" << c.dstType << ", src " << c.src << "/"
                                        << c.srcType);
        // An unsupported type is reported by a null return and not by an exception, unlike the bad
        // settings above, which surface when transform runs.
        EXPECT_EQ(DefaultTransformerRegistry::create(describe(c.dst, c.dstType, 8), describe(c.src, c.srcType, 8)),
                  nullptr);
    }
}

}  // namespace
