#ifndef VR_TINCTOR_CONVERSIONS_YIQMATRIX_H
#define VR_TINCTOR_CONVERSIONS_YIQMATRIX_H

namespace Vantrel {

// The RGB to YIQ matrix, in single precision (the nearest floats to the decimals):
//     Y = 0.3 R + 0.6 G + 0.1 B
//     I = 0.6 R - 0.28 G - 0.32 B
//     Q = 0.21 R - 0.53 G + 0.32 B
// Products and sums are evaluated in double precision, left to right.
struct YIQMatrix {
    static constexpr float yr = 0.3f, yg = 0.6f, yb = 0.1f;
    static constexpr float ir = 0.6f, ig = 0.28f, ib = 0.32f;
    static constexpr float qr = 0.21f, qg = 0.53f, qb = 0.32f;

    // The inverse of the exact decimal matrix. The Y coefficient of every row is exactly 1; the
    // six others are the floats nearest to these fractions, applied as
    //     R = m[0] I + m[1] Q + Y,  G = m[2] I + m[3] Q + Y,  B = m[4] I + m[5] Q + Y.
    static constexpr float inverse[6] = {
        1225.0f / 1296.0f,  // I -> R   0.94521606  (0x3f71f9ae)
        205.0f / 324.0f,    // Q -> R   0.63271606  (0x3f21f9ae)
        -125.0f / 432.0f,   // I -> G  -0.28935185  (0xbe9425ed)
        -65.0f / 108.0f,    // Q -> G  -0.60185188  (0xbf1a12f7)
        -475.0f / 432.0f,   // I -> B  -1.0995370   (0xbf8cbda1)
        185.0f / 108.0f,    // Q -> B   1.7129630   (0x3fdb425f)
    };
};

}  // namespace Vantrel

#endif
