#ifndef VR_COMMON_COLORSPACE_H
#define VR_COMMON_COLORSPACE_H

namespace Vantrel {

// A colour space, named by its scheme. The channel order of each scheme is fixed:
// RGB: R, G, B; CMYK: C, M, Y, K; GRAYSCALE: grey; RGBK: R, G, B, K; YIQ: Y, I, Q;
// YIQK: Y, I, Q, K.
struct ColorSpace {
    // The underlying type is fixed so that any int read from a file or a caller is a valid
    // Scheme value, even one that names no colour space.
    enum Scheme : int {
        UNSPECIFIED = -1,
        RGB = 0,
        CMYK = 2,
        GRAYSCALE = 3,
        RGBK = 4,
        YIQ = 10,
        YIQK = 11,
    };

    Scheme scheme;

    ColorSpace(Scheme s = UNSPECIFIED) : scheme(s) {}

    // The number of channels of the scheme; 0 for UNSPECIFIED and for unknown values.
    static int channelCount(Scheme s);

    friend bool operator==(const ColorSpace& a, const ColorSpace& b) { return a.scheme == b.scheme; }
    friend bool operator!=(const ColorSpace& a, const ColorSpace& b) { return a.scheme != b.scheme; }
};

inline int ColorSpace::channelCount(Scheme s)
{
    switch (s) {
    case RGB:
    case YIQ:
        return 3;
    case CMYK:
    case RGBK:
    case YIQK:
        return 4;
    case GRAYSCALE:
        return 1;
    default:
        return 0;
    }
}

}  // namespace Vantrel

#endif
