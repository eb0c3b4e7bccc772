// The documented worked colours of every conversion, as a client gets them: through
// Tinctor::initialize and DefaultTransformerRegistry::create, with full ranges on both sides.
// One literal table: destination and source description, input pixel, expected output pixel.
#include <vr_tinctor/Tinctor.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace Vantrel;

namespace {

enum Depth { U8_8, U16_16 };  // 8-bit samples at 8 bits, 16-bit samples at 16 bits

// One row of the table. Samples are plain ints so that 8-bit and 16-bit rows share a type; convert
// narrows `in` to the real sample type and widens the result again. `in` must hold one full source
// pixel, because its size alone sets the row's byte count, and `out` one full destination pixel,
// because the comparison covers the length as well as the values.
struct Example {
    ColorSpace::Scheme dst;
    ColorSpace::Scheme src;
    Depth depth;
    std::vector<int> in;
    std::vector<int> out;
};

const ColorSpace::Scheme RGB = ColorSpace::RGB, CMYK = ColorSpace::CMYK, RGBK = ColorSpace::RGBK,
                         GREY = ColorSpace::GRAYSCALE, YIQ = ColorSpace::YIQ, YIQK = ColorSpace::YIQK;

// The numbers can be checked by hand. For CMYK (200, 0, 0, 100) to RGB, red's multiplicative
// estimate is 55 * 155 / 255 = 33.4 and its averaging one (55 + 155) / 2 = 105; the mean is 69.2,
// hence 69. RGB (100, 150, 200) to grey is 30 + 90 + 20 = 140, with weights 0.3, 0.6 and 0.1.
// Opposite directions need not undo each other: green becomes YIQ (153, 0, 0), which comes back as
// grey (153, 153, 153), so a new row can't be had by swapping an old one.
const Example kExamples[] = {
    // CMYK to RGB: the mean of a multiplicative and an averaging estimate.
    {RGB, CMYK, U8_8, {0, 0, 0, 0}, {255, 255, 255}},
    {RGB, CMYK, U8_8, {255, 255, 255, 255}, {0, 0, 0}},
    {RGB, CMYK, U8_8, {0, 0, 0, 255}, {64, 64, 64}},
    {RGB, CMYK, U8_8, {255, 0, 0, 0}, {64, 255, 255}},
    {RGB, CMYK, U8_8, {255, 255, 255, 0}, {64, 64, 64}},
    {RGB, CMYK, U8_8, {0, 0, 0, 128}, {159, 159, 159}},
    {RGB, CMYK, U8_8, {200, 0, 0, 100}, {69, 180, 180}},
    {RGB, CMYK, U8_8, {3, 0, 0, 0}, {253, 255, 255}},
    {RGB, CMYK, U16_16, {0, 0, 0, 65535}, {16384, 16384, 16384}},
    {RGB, CMYK, U16_16, {65535, 65535, 65535, 65535}, {0, 0, 0}},
    // RGB to CMYK.
    {CMYK, RGB, U8_8, {255, 255, 255}, {0, 0, 0, 0}},
    {CMYK, RGB, U8_8, {0, 0, 0}, {0, 0, 0, 255}},
    {CMYK, RGB, U8_8, {255, 0, 0}, {0, 255, 255, 0}},
    {CMYK, RGB, U8_8, {100, 100, 100}, {0, 0, 0, 155}},
    {CMYK, RGB, U8_8, {200, 100, 50}, {0, 100, 150, 55}},
    // CMYK to RGBK.
    {RGBK, CMYK, U8_8, {0, 0, 0, 0}, {255, 255, 255, 0}},
    {RGBK, CMYK, U8_8, {0, 0, 0, 255}, {127, 127, 127, 0}},
    {RGBK, CMYK, U8_8, {255, 0, 0, 0}, {127, 255, 255, 0}},
    {RGBK, CMYK, U8_8, {255, 255, 255, 0}, {127, 127, 127, 255}},
    {RGBK, CMYK, U8_8, {255, 255, 255, 255}, {0, 0, 0, 255}},
    {RGBK, CMYK, U8_8, {100, 50, 20, 10}, {200, 225, 240, 20}},
    {RGBK, CMYK, U16_16, {0, 0, 0, 65535}, {32767, 32767, 32767, 0}},
    // RGB to grayscale and back.
    {GREY, RGB, U8_8, {255, 255, 255}, {255}},
    {GREY, RGB, U8_8, {0, 0, 0}, {0}},
    {GREY, RGB, U8_8, {255, 0, 0}, {76}},
    {GREY, RGB, U8_8, {0, 255, 0}, {153}},
    {GREY, RGB, U8_8, {0, 0, 255}, {25}},
    {GREY, RGB, U8_8, {100, 150, 200}, {140}},
    {GREY, RGB, U8_8, {3, 3, 3}, {2}},
    {GREY, RGB, U8_8, {1, 1, 1}, {1}},
    {GREY, RGB, U8_8, {2, 2, 2}, {2}},
    {GREY, RGB, U16_16, {65535, 65535, 65535}, {65535}},
    {GREY, RGB, U16_16, {65535, 0, 0}, {19660}},
    {RGB, GREY, U8_8, {77}, {77, 77, 77}},
    // RGB to YIQ and back.
    {YIQ, RGB, U8_8, {0, 0, 0}, {0, 0, 0}},
    {YIQ, RGB, U8_8, {255, 255, 255}, {255, 0, 0}},
    {YIQ, RGB, U8_8, {128, 128, 128}, {128, 0, 0}},
    {YIQ, RGB, U8_8, {255, 0, 0}, {76, 153, 53}},
    {YIQ, RGB, U8_8, {0, 255, 0}, {153, 0, 0}},
    {YIQ, RGB, U8_8, {0, 0, 255}, {25, 0, 81}},
    {YIQ, RGB, U8_8, {255, 255, 0}, {229, 81, 0}},
    {YIQ, RGB, U8_8, {255, 0, 255}, {102, 71, 135}},
    {RGB, YIQ, U8_8, {0, 0, 0}, {0, 0, 0}},
    {RGB, YIQ, U8_8, {255, 0, 0}, {255, 255, 255}},
    {RGB, YIQ, U8_8, {76, 153, 53}, {254, 0, 0}},
    {RGB, YIQ, U8_8, {255, 100, 0}, {255, 226, 145}},
    {RGB, YIQ, U8_8, {25, 0, 81}, {76, 0, 163}},
    {RGB, YIQ, U8_8, {153, 0, 0}, {153, 153, 153}},
    // CMYK to YIQK and back.
    {YIQK, CMYK, U8_8, {0, 0, 0, 0}, {255, 0, 0, 0}},
    {YIQK, CMYK, U8_8, {0, 0, 0, 255}, {127, 0, 0, 0}},
    {YIQK, CMYK, U8_8, {0, 0, 0, 128}, {191, 0, 0, 0}},
    {YIQK, CMYK, U8_8, {255, 255, 255, 255}, {0, 0, 0, 255}},
    {YIQK, CMYK, U8_8, {255, 255, 255, 0}, {127, 0, 0, 255}},
    {YIQK, CMYK, U8_8, {255, 0, 0, 0}, {216, 0, 0, 0}},
    {YIQK, CMYK, U8_8, {0, 255, 0, 0}, {178, 35, 67, 0}},
    {YIQK, CMYK, U8_8, {0, 0, 255, 0}, {242, 40, 0, 0}},
    {YIQK, CMYK, U8_8, {100, 100, 100, 0}, {204, 0, 0, 100}},
    {YIQK, CMYK, U16_16, {0, 0, 0, 1000}, {0, 0, 0, 0}},
    {CMYK, YIQK, U8_8, {255, 0, 0, 0}, {0, 0, 0, 0}},
    {CMYK, YIQK, U8_8, {0, 0, 0, 0}, {0, 0, 0, 255}},
    {CMYK, YIQK, U8_8, {0, 0, 0, 100}, {100, 100, 100, 255}},
    {CMYK, YIQK, U8_8, {128, 0, 0, 0}, {0, 0, 0, 254}},
    {CMYK, YIQK, U8_8, {128, 0, 0, 128}, {128, 128, 128, 126}},
    {CMYK, YIQK, U8_8, {127, 0, 0, 0}, {0, 0, 0, 255}},     // black ink there and back
    {CMYK, YIQK, U8_8, {127, 0, 0, 255}, {255, 255, 255, 1}},
    {CMYK, YIQK, U8_8, {216, 0, 0, 0}, {0, 0, 0, 78}},      // cyan lost its chrominance
    {CMYK, YIQK, U8_8, {255, 0, 0, 200}, {0, 0, 0, 0}},     // K above 2h gives no black ink
    // YIQK to RGB, through CMYK.
    {RGB, YIQK, U8_8, {255, 0, 0, 0}, {255, 255, 255}},
    {RGB, YIQK, U8_8, {0, 0, 0, 0}, {64, 64, 64}},
    {RGB, YIQK, U8_8, {128, 0, 0, 128}, {96, 96, 96}},
};

// Runs one pixel through a transformer from the registry. T has to be the type that dataType and
// bits describe, because the buffers are allocated as T but read and written according to the
// descriptions.
template <typename T>
std::vector<int> convert(const Example& e, int dataType, int bits)
{
    ImageBufferInfo dst(e.dst, dataType, bits), src(e.src, dataType, bits);
    std::unique_ptr<ImageTransformer> t(DefaultTransformerRegistry::create(dst, src));
    // An empty result differs from each expected pixel, so a conversion that isn't registered
    // fails its own row instead of dereferencing null.
    if (!t)
        return {};
    std::vector<T> in(e.in.begin(), e.in.end());
    // The length comes from the description, which got only a scheme, so a wrong sample count for
    // that scheme also shows up as a mismatch.
    std::vector<T> out(static_cast<std::size_t>(dst.numSamples), T(0));
    // The single pixel is the whole row, so the row's byte count is the vector's: four 16-bit CMYK
    // samples give 8. Both vectors must outlive the transform call.
    t->setSource(in.data(), _dimension<int>(1, 1), static_cast<int>(in.size() * sizeof(T)), src);
    t->setDestination(out.data(), _dimension<int>(1, 1), static_cast<int>(out.size() * sizeof(T)), dst);
    t->transform();
    return std::vector<int>(out.begin(), out.end());
}

TEST(WorkedExamples, EveryConversionGivesItsDocumentedColours)
{
    // Drops whatever earlier tests in the same process left registered. initialize has to follow
    // before the loop, since an empty registry yields no transformer.
    Tinctor::clear();
    Tinctor::initialize();
    for (const Example& e : kExamples) {
        SCOPED_TRACE(::testing::Message() << "scheme " << e.dst << " <- " << e.src << ", " << (e.depth == U8_8 ? "8" : "16")
                                          << "-bit, input " << ::testing::PrintToString(e.in));
        // Sample type, data type and bit count are chosen together here, which keeps them
        // consistent for convert.
        const std::vector<int> out = e.depth == U8_8 ? convert<unsigned char>(e, ImageBufferInfo::UINT8, 8)
                                                     : convert<unsigned short>(e, ImageBufferInfo::UINT16, 16);
        // A non-fatal check, so one wrong colour hides no later row and the final clear is still
        // reached.
        EXPECT_EQ(out, e.out);
    }
    Tinctor::clear();
}

}  // namespace
