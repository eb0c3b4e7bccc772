// Every conversion as a client reaches it: Tinctor::initialize, then the registry's factories and
// DefaultTransformerRegistry::create, with <vr_tinctor/Tinctor.h> and the shared libraries only.
#include <vr_tinctor/Tinctor.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

using namespace Vantrel;

namespace {

struct SchemePair {
    ColorSpace::Scheme dst;
    ColorSpace::Scheme src;
};

// The colour-space factories in the order initialize registers them.
const SchemePair kRegistrationOrder[] = {
    {ColorSpace::RGB, ColorSpace::CMYK},       {ColorSpace::RGBK, ColorSpace::CMYK}, {ColorSpace::CMYK, ColorSpace::RGB},
    {ColorSpace::GRAYSCALE, ColorSpace::RGB},  {ColorSpace::RGB, ColorSpace::YIQ},   {ColorSpace::YIQ, ColorSpace::RGB},
    {ColorSpace::YIQK, ColorSpace::CMYK},      {ColorSpace::CMYK, ColorSpace::YIQK}, {ColorSpace::RGB, ColorSpace::YIQK},
    {ColorSpace::RGB, ColorSpace::GRAYSCALE},
};

// Each test starts from a freshly initialised registry and leaves it empty.
class AllConversions : public ::testing::Test {
protected:
    void SetUp() override
    {
        Tinctor::clear();
        Tinctor::initialize();
    }
    void TearDown() override { Tinctor::clear(); }
};

void expectRegistrationOrder(const std::vector<ColorSpaceTransformerFactory*>& factories)
{
    ASSERT_EQ(factories.size(), std::size(kRegistrationOrder));
    for (std::size_t i = 0; i < factories.size(); ++i) {
        ASSERT_NE(factories[i], nullptr) << i;
        EXPECT_EQ(factories[i]->getDestinationScheme(), kRegistrationOrder[i].dst) << "factory " << i;
        EXPECT_EQ(factories[i]->getSourceScheme(), kRegistrationOrder[i].src) << "factory " << i;
    }
}

TEST_F(AllConversions, InitializeRegistersTenColourSpaceFactoriesInOrderAndTheIdentity)
{
    expectRegistrationOrder(DefaultTransformerRegistry::factories());
    TransformerFactory* identity = DefaultTransformerRegistry::identityFactory();
    ASSERT_NE(identity, nullptr);
    EXPECT_EQ(identity->getDestinationScheme(), ColorSpace::UNSPECIFIED);
    EXPECT_EQ(identity->getSourceScheme(), ColorSpace::UNSPECIFIED);
}

TEST_F(AllConversions, ASecondInitializeHandsOverElevenNewFactories)
{
    // Addresses only: the first set is deleted as the second replaces it. Each new factory is
    // allocated while the one it replaces is still registered, so the two addresses differ.
    std::vector<std::uintptr_t> first;
    for (ColorSpaceTransformerFactory* f : DefaultTransformerRegistry::factories())
        first.push_back(reinterpret_cast<std::uintptr_t>(f));
    const auto firstIdentity = reinterpret_cast<std::uintptr_t>(DefaultTransformerRegistry::identityFactory());

    Tinctor::initialize();

    const std::vector<ColorSpaceTransformerFactory*> second = DefaultTransformerRegistry::factories();
    expectRegistrationOrder(second);
    ASSERT_EQ(second.size(), first.size());
    for (std::size_t i = 0; i < second.size(); ++i)
        EXPECT_NE(reinterpret_cast<std::uintptr_t>(second[i]), first[i]) << "factory " << i;
    ASSERT_NE(DefaultTransformerRegistry::identityFactory(), nullptr);
    EXPECT_NE(reinterpret_cast<std::uintptr_t>(DefaultTransformerRegistry::identityFactory()), firstIdentity);
}

// ---- Every factory, every pairing of sample types ---------------------------------------------

// A sample type with the bit depth used for it here: below the type's width for the integer
// types, so that "inside the destination range" is more than a property of the type.
struct SampleKind {
    int dataType;
    int bits;
    int size;
    double top;  // 2^bits - 1
    const char* name;
};

const SampleKind kKinds[] = {
    {ImageBufferInfo::UINT8, 7, 1, 127.0, "u8"},
    {ImageBufferInfo::UINT16, 12, 2, 4095.0, "u16"},
    {ImageBufferInfo::FLOAT32, 8, 4, 255.0, "f32"},
};

void storeSample(unsigned char* at, const SampleKind& kind, double value)
{
    if (kind.size == 1) {
        *at = static_cast<unsigned char>(value);
    } else if (kind.size == 2) {
        const auto v = static_cast<std::uint16_t>(value);
        std::memcpy(at, &v, sizeof v);
    } else {
        const auto v = static_cast<float>(value);
        std::memcpy(at, &v, sizeof v);
    }
}

double loadSample(const unsigned char* at, const SampleKind& kind)
{
    if (kind.size == 1)
        return *at;
    if (kind.size == 2) {
        std::uint16_t v;
        std::memcpy(&v, at, sizeof v);
        return v;
    }
    float v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

constexpr unsigned char kPadding = 0xA5;

// A 3 x 2 raster whose pixels carry one unused sample after the channels and whose rows end in
// two unused samples: everything unused is kPadding.
struct PaddedRaster {
    static constexpr int width = 3;
    static constexpr int height = 2;

    PaddedRaster(ColorSpace::Scheme scheme, const SampleKind& k)
        : kind(k), info(scheme, k.dataType, k.bits), channels(ColorSpace::channelCount(scheme))
    {
        info.pixelStride = channels + 1;
        rowBytes = (width * info.pixelStride + 2) * kind.size;
        bytes.assign(static_cast<std::size_t>(rowBytes) * height, kPadding);
    }

    unsigned char* sampleAt(int x, int y, int channel)
    {
        return bytes.data() + y * rowBytes + (x * info.pixelStride + channel) * kind.size;
    }

    bool isChannelByte(std::size_t offset) const
    {
        const std::size_t inRow = offset % static_cast<std::size_t>(rowBytes);
        const std::size_t sample = inRow / static_cast<std::size_t>(kind.size);
        return sample < static_cast<std::size_t>(width * info.pixelStride) &&
               sample % static_cast<std::size_t>(info.pixelStride) < static_cast<std::size_t>(channels);
    }

    // Channel samples spread over the whole range, from 0 to the top, with fractions for floats.
    void fillChannels()
    {
        int k = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                for (int c = 0; c < channels; ++c, ++k) {
                    const double step = kind.top / 7.0;
                    double v = (k * 3 % 8) * step;
                    if (kind.dataType != ImageBufferInfo::FLOAT32)
                        v = static_cast<double>(static_cast<long>(v));
                    storeSample(sampleAt(x, y, c), kind, v > kind.top ? kind.top : v);
                }
    }

    const SampleKind& kind;
    ImageBufferInfo info;
    int channels;
    int rowBytes = 0;
    std::vector<unsigned char> bytes;
};

// The colour-space factories and, through a pair no factory is registered for, the identity.
std::vector<SchemePair> everyConversion()
{
    std::vector<SchemePair> all(std::begin(kRegistrationOrder), std::end(kRegistrationOrder));
    all.push_back({ColorSpace::RGB, ColorSpace::RGB});
    return all;
}

TEST_F(AllConversions, EveryConversionConvertsEverySamplePairingIntoTheDestinationRange)
{
    for (const SchemePair& pair : everyConversion()) {
        for (const SampleKind& dstKind : kKinds) {
            for (const SampleKind& srcKind : kKinds) {
                SCOPED_TRACE(testing::Message() << "scheme " << pair.dst << " <- " << pair.src << ", " << dstKind.name
                                                << " <- " << srcKind.name);
                PaddedRaster dst(pair.dst, dstKind);
                PaddedRaster src(pair.src, srcKind);
                src.fillChannels();
                const std::vector<unsigned char> sourceBefore = src.bytes;

                std::unique_ptr<ImageTransformer> t(DefaultTransformerRegistry::create(dst.info, src.info));
                ASSERT_NE(t, nullptr);
                t->setDestination(dst.bytes.data(), _dimension<int>(PaddedRaster::width, PaddedRaster::height),
                                  dst.rowBytes, dst.info);
                t->setSource(src.bytes.data(), _dimension<int>(PaddedRaster::width, PaddedRaster::height),
                             src.rowBytes, src.info);
                ASSERT_NO_THROW(t->transform());

                for (int y = 0; y < PaddedRaster::height; ++y)
                    for (int x = 0; x < PaddedRaster::width; ++x)
                        for (int c = 0; c < dst.channels; ++c) {
                            const double v = loadSample(dst.sampleAt(x, y, c), dstKind);
                            EXPECT_TRUE(v >= 0.0 && v <= dstKind.top)
                                << "pixel " << x << "," << y << " channel " << c << " is " << v;
                        }
                for (std::size_t i = 0; i < dst.bytes.size(); ++i) {
                    if (!dst.isChannelByte(i)) {
                        EXPECT_EQ(dst.bytes[i], kPadding) << "padding byte " << i << " was written";
                    }
                }
                EXPECT_EQ(src.bytes, sourceBefore);
            }
        }
    }
}

// ---- One worked 8-bit value per conversion ----------------------------------------------------

struct Spot {
    const char* name;
    SchemePair schemes;
    std::vector<int> in;
    std::vector<int> out;
};

TEST_F(AllConversions, EachConversionGivesItsWorkedEightBitValue)
{
    const Spot spots[] = {
        // The multiplicative estimate is 0 but the averaging one 128.
        {"CMYK to RGB", {ColorSpace::RGB, ColorSpace::CMYK}, {0, 0, 0, 255}, {64, 64, 64}},
        {"CMYK to RGBK", {ColorSpace::RGBK, ColorSpace::CMYK}, {100, 50, 20, 10}, {200, 225, 240, 20}},
        {"RGB to CMYK", {ColorSpace::CMYK, ColorSpace::RGB}, {200, 100, 50}, {0, 100, 150, 55}},
        {"RGB to grey", {ColorSpace::GRAYSCALE, ColorSpace::RGB}, {100, 150, 200}, {140}},
        {"YIQ to RGB", {ColorSpace::RGB, ColorSpace::YIQ}, {25, 0, 81}, {76, 0, 163}},
        {"RGB to YIQ", {ColorSpace::YIQ, ColorSpace::RGB}, {255, 0, 255}, {102, 71, 135}},
        {"CMYK to YIQK", {ColorSpace::YIQK, ColorSpace::CMYK}, {0, 255, 0, 0}, {178, 35, 67, 0}},
        {"YIQK to CMYK", {ColorSpace::CMYK, ColorSpace::YIQK}, {128, 0, 0, 128}, {128, 128, 128, 126}},
        // Through the intermediate CMYK (0, 0, 0, 255).
        {"YIQK to RGB", {ColorSpace::RGB, ColorSpace::YIQK}, {0, 0, 0, 0}, {64, 64, 64}},
        {"grey to RGB", {ColorSpace::RGB, ColorSpace::GRAYSCALE}, {200}, {200, 200, 200}},
        {"identity copy", {ColorSpace::RGB, ColorSpace::RGB}, {10, 20, 30}, {10, 20, 30}},
    };
    for (const Spot& spot : spots) {
        SCOPED_TRACE(spot.name);
        const ImageBufferInfo dstInfo(spot.schemes.dst, ImageBufferInfo::UINT8, 8);
        const ImageBufferInfo srcInfo(spot.schemes.src, ImageBufferInfo::UINT8, 8);
        std::vector<unsigned char> in(spot.in.begin(), spot.in.end());
        std::vector<unsigned char> out(spot.out.size(), 0xEE);
        std::unique_ptr<ImageTransformer> t(DefaultTransformerRegistry::create(dstInfo, srcInfo));
        ASSERT_NE(t, nullptr);
        t->setDestination(out.data(), _dimension<int>(1, 1), static_cast<int>(out.size()), dstInfo);
        t->setSource(in.data(), _dimension<int>(1, 1), static_cast<int>(in.size()), srcInfo);
        t->transform();
        EXPECT_EQ(std::vector<int>(out.begin(), out.end()), spot.out);
    }
}

// Source and destination in the same memory give unspecified samples, but every conversion keeps
// to the described pixels and returns: the same address on both sides, and a destination one
// sample after its source. (The buffer holds just the rasters, so the sanitizer builds see any
// access past them, and any copy between overlapping ranges.) Large enough for table rows of
// 16-bit sources; the copier in order and reordered.
TEST_F(AllConversions, AliasedRastersStayInsideTheirPixels)
{
    std::vector<SchemePair> pairs(std::begin(kRegistrationOrder), std::end(kRegistrationOrder));
    pairs.push_back({ColorSpace::RGB, ColorSpace::RGB});
    constexpr int w = 300, h = 240;
    struct Type {
        int dataType, bits;
        std::size_t bytes;
    };
    const Type types[] = {{ImageBufferInfo::UINT8, 8, 1}, {ImageBufferInfo::UINT16, 16, 2}, {ImageBufferInfo::FLOAT32, 8, 4}};
    for (const SchemePair& pair : pairs)
        for (const auto& type : types)
            for (const bool reordered : {false, true})
                for (const int shift : {0, 1}) {
                    SCOPED_TRACE(::testing::Message() << "schemes " << pair.dst << " from " << pair.src << ", type "
                                                      << type.dataType << (reordered ? ", reordered" : "") << ", shift " << shift);
                    const ImageBufferInfo srcInfo(pair.src, type.dataType, type.bits);
                    ImageBufferInfo dstInfo(pair.dst, type.dataType, type.bits);
                    if (reordered) {
                        int map[ImageBufferInfo::maxSamples];
                        for (int c = 0; c < dstInfo.numSamples; ++c)
                            map[c] = dstInfo.numSamples - 1 - c;
                        dstInfo.setSampleMap(map);
                    }
                    const std::size_t sampleBytes = type.bytes;
                    const std::size_t srcBytes = static_cast<std::size_t>(w) * h * srcInfo.numSamples * sampleBytes;
                    const std::size_t dstBytes = static_cast<std::size_t>(w) * h * dstInfo.numSamples * sampleBytes;
                    std::vector<unsigned char> memory(std::max(srcBytes, dstBytes + shift * sampleBytes));
                    for (std::size_t i = 0; i < memory.size(); ++i)
                        memory[i] = static_cast<unsigned char>(i * 131 + 7);
                    if (type.dataType == ImageBufferInfo::FLOAT32)
                        for (std::size_t i = 0; i + 4 <= memory.size(); i += 4) {
                            const float v = static_cast<float>(i % 1000) / 1000.0f;
                            std::memcpy(&memory[i], &v, sizeof v);
                        }
                    std::unique_ptr<ImageTransformer> t(DefaultTransformerRegistry::create(dstInfo, srcInfo));
                    ASSERT_NE(t, nullptr);
                    t->setSource(memory.data(), _dimension<int>(w, h), static_cast<int>(srcBytes / h), srcInfo);
                    t->setDestination(memory.data() + shift * sampleBytes, _dimension<int>(w, h), static_cast<int>(dstBytes / h),
                                      dstInfo);
                    EXPECT_NO_THROW(t->transform());
                }
}

// Rows that abut in memory on both sides are walked as one run of pixels, rows with unused bytes
// after them one row at a time: the two must give the same pixels for every conversion and
// sample pairing, at widths where the run crosses rows inside the kernels' chunks and vector
// steps, with and without an unused sample in each pixel; the unused bytes keep their value.
// (300 x 240 is past the size from which 16-bit sources take their table rows.)
TEST_F(AllConversions, AbuttingRowsGiveWhatSeparateRowsGive)
{
    struct Size {
        int width, height;
    };
    const Size sizes[] = {{1, 7}, {5, 3}, {63, 3}, {65, 3}, {257, 2}, {300, 240}};
    for (const SchemePair& pair : everyConversion())
        for (const SampleKind& dstKind : kKinds)
            for (const SampleKind& srcKind : kKinds)
                for (const Size& size : sizes)
                    for (const int spare : {0, 1}) {
                        if (spare == 1 && size.width * size.height > 1000)
                            continue;
                        SCOPED_TRACE(testing::Message() << "scheme " << pair.dst << " <- " << pair.src << ", " << dstKind.name
                                                        << " <- " << srcKind.name << ", " << size.width << " x " << size.height
                                                        << (spare ? ", a spare sample per pixel" : ""));
                        ImageBufferInfo dstInfo(pair.dst, dstKind.dataType, dstKind.bits);
                        ImageBufferInfo srcInfo(pair.src, srcKind.dataType, srcKind.bits);
                        dstInfo.pixelStride += spare;
                        srcInfo.pixelStride += spare;
                        const int dstRow = size.width * dstInfo.pixelStride * dstKind.size;
                        const int srcRow = size.width * srcInfo.pixelStride * srcKind.size;
                        const std::size_t rows = static_cast<std::size_t>(size.height);

                        // The source, abutting and with one unused pixel after each row.
                        std::vector<unsigned char> source(rows * srcRow);
                        for (std::size_t i = 0; i < source.size() / srcKind.size; ++i) {
                            const double v = static_cast<double>((i * 2654435761u) % 1000) / 999.0 * srcKind.top;
                            storeSample(&source[i * srcKind.size], srcKind,
                                        srcKind.dataType == ImageBufferInfo::FLOAT32 ? v : std::floor(v));
                        }
                        const int paddedSrcRow = srcRow + srcInfo.pixelStride * srcKind.size;
                        std::vector<unsigned char> spacedSource(rows * paddedSrcRow, kPadding);
                        for (std::size_t y = 0; y < rows; ++y)
                            std::memcpy(&spacedSource[y * paddedSrcRow], &source[y * srcRow], srcRow);

                        std::vector<unsigned char> abutting(rows * dstRow, kPadding);
                        std::unique_ptr<ImageTransformer> t(DefaultTransformerRegistry::create(dstInfo, srcInfo));
                        ASSERT_NE(t, nullptr);
                        const _dimension<int> dims(size.width, size.height);
                        t->setDestination(abutting.data(), dims, dstRow, dstInfo);
                        t->setSource(source.data(), dims, srcRow, srcInfo);
                        ASSERT_NO_THROW(t->transform());

                        // Unused pixels after the rows of the destination, of the source, or both.
                        for (const bool paddedDestination : {true, false})
                            for (const bool paddedSource : {true, false}) {
                                if (!paddedDestination && !paddedSource)
                                    continue;
                                const int rowStride = paddedDestination ? dstRow + dstInfo.pixelStride * dstKind.size : dstRow;
                                std::vector<unsigned char> separate(rows * rowStride, kPadding);
                                t->setDestination(separate.data(), dims, rowStride, dstInfo);
                                if (paddedSource)
                                    t->setSource(spacedSource.data(), dims, paddedSrcRow, srcInfo);
                                else
                                    t->setSource(source.data(), dims, srcRow, srcInfo);
                                ASSERT_NO_THROW(t->transform());
                                for (std::size_t y = 0; y < rows; ++y) {
                                    const unsigned char* row = &separate[y * rowStride];
                                    ASSERT_EQ(std::memcmp(row, &abutting[y * dstRow], dstRow), 0)
                                        << "row " << y << (paddedDestination ? ", destination" : "") << (paddedSource ? ", source" : "")
                                        << " padded";
                                    const std::vector<unsigned char> after(row + dstRow, row + rowStride);
                                    EXPECT_EQ(after, std::vector<unsigned char>(after.size(), kPadding)) << "after row " << y;
                                }
                            }
                    }
}

}  // namespace
