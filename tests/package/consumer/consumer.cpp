// A client outside the project: the one public include, the identity factory in all nine
// sample-type pairings and the documented exceptions. Exits non-zero on the first difference.
#include <vr_tinctor/Tinctor.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

using namespace Vantrel;

namespace {

int failures = 0;

// Counts a failure instead of stopping, so one run reports every mismatch; main turns the count
// into the exit status.
void expect(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "consumer: FAILED: %s\n", what);
        ++failures;
    }
}

// One RGB pixel (0, 1, 255) on an 8-bit (or float-at-8-bits) scale through the copier.
template <typename D, typename S>
void copyOne(int dstType, int srcType, const S (&in)[3], const D (&want)[3], const char* what)
{
    // The depth follows the sample size: two bytes give 16, while one-byte samples and four-byte
    // floats both give 8, so floats run from 0 to 255 here.
    ImageBufferInfo src(ColorSpace::RGB, srcType, sizeof(S) == 2 ? 16 : 8);
    ImageBufferInfo dst(ColorSpace::RGB, dstType, sizeof(D) == 2 ? 16 : 8);
    // The caller owns what create returns, and a null result is recorded as a failure before
    // anything dereferences it.
    std::unique_ptr<ImageTransformer> t(DefaultTransformerRegistry::create(dst, src));
    if (!t) {
        expect(false, what);
        return;
    }
    S source[3] = {in[0], in[1], in[2]};
    D out[3] = {};
    // The third argument is the row length in bytes: 3, 6 or 12 for one RGB pixel, depending on S.
    t->setSource(source, _dimension<int>(1, 1), sizeof source, src);
    t->setDestination(out, _dimension<int>(1, 1), sizeof out, dst);
    t->transform();
    // A bytewise comparison leaves no tolerance, so float results must match exactly.
    expect(std::memcmp(out, want, sizeof out) == 0, what);
}

}  // namespace

int main()
{
    // Fills the registry, so it has to run before the first create.
    Tinctor::initialize();
    typedef unsigned char u8;
    typedef unsigned short u16;
    const int U8 = ImageBufferInfo::UINT8, U16 = ImageBufferInfo::UINT16, F = ImageBufferInfo::FLOAT32;

    copyOne<u8, u8>(U8, U8, {0, 1, 255}, {0, 1, 255}, "u8 from u8");
    copyOne<u8, u16>(U8, U16, {0, 256, 65535}, {0, 1, 255}, "u8 from u16");
    copyOne<u8, float>(U8, F, {0.0f, 9.5f, 255.0f}, {0, 10, 255}, "u8 from float");
    // Widening is expected to multiply by 256, so 255 becomes 65280 and not 65535.
    copyOne<u16, u8>(U16, U8, {0, 1, 255}, {0, 256, 65280}, "u16 from u8");
    copyOne<u16, u16>(U16, U16, {0, 1, 65535}, {0, 1, 65535}, "u16 from u16");
    // From float the full scale is stretched instead: 1.0 * 65535 / 255 = 257.
    copyOne<u16, float>(U16, F, {0.0f, 1.0f, 255.0f}, {0, 257, 65535}, "u16 from float");
    copyOne<float, u8>(F, U8, {1, 128, 255}, {0.0f, 127.0f, 254.0f}, "float from u8");
    copyOne<float, u16>(F, U16, {0, 32768, 65535}, {0.0f, 127.0f, 254.0f}, "float from u16");
    copyOne<float, float>(F, F, {0.0f, 0.25f, 255.0f}, {0.0f, 0.25f, 255.0f}, "float from float");

    // Errors come as the documented exceptions.
    ImageBufferInfo rgb(ColorSpace::RGB, U8, 8), grey(ColorSpace::GRAYSCALE, U8, 8), yiq(ColorSpace::YIQ, U8, 8);
    std::unique_ptr<ImageTransformer> t(DefaultTransformerRegistry::create(rgb, rgb));
    try {
        // Neither setSource nor setDestination has been called, so the expect below is reached
        // only if nothing was thrown.
        t->transform();
        expect(false, "transform without rasters throws");
    } catch (const NullPointerException& e) {
        expect(std::strcmp(e.what(), "") == 0, "NullPointerException has no message");
    }
    // Four bytes each cover the one grey byte read and the three YIQ bytes described below.
    unsigned char a[4] = {}, b[4] = {};
    // No conversion turns grey into YIQ, so the registry hands out the copier, which refuses.
    std::unique_ptr<ImageTransformer> c(DefaultTransformerRegistry::create(yiq, grey));
    c->setSource(a, _dimension<int>(1, 1), 1, grey);
    c->setDestination(b, _dimension<int>(1, 1), 3, yiq);
    try {
        c->transform();
        expect(false, "copier refuses grey into YIQ");
    } catch (const Exception& e) {
        expect(std::strcmp(e.what(), "PixelCopier: incompatible source and destination colorspace") == 0,
               "copier message");
    }
    try {
        Clut empty(rgb, 0, a);
        expect(false, "an empty table is refused");
    } catch (const InvalidArgumentException&) {
    }

    ImageBufferInfo bad(ColorSpace::RGB, ImageBufferInfo::UINT32, 32);
    // An unsupported sample type is reported by a null pointer, not by an exception.
    expect(DefaultTransformerRegistry::create(bad, rgb) == nullptr, "UINT32 gives no transformer");

    // t and c are still alive here, so their destructors run after the registry has been emptied.
    Tinctor::clear();
    expect(DefaultTransformerRegistry::identityFactory() == nullptr, "clear empties the registry");
    if (failures == 0)
        std::printf("consumer: all checks passed\n");
    // The count itself is not returned, because POSIX keeps only the low eight bits of an exit
    // status and 256 failures would read as success.
    return failures == 0 ? 0 : 1;
}
