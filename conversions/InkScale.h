#ifndef VR_TINCTOR_CONVERSIONS_INKSCALE_H
#define VR_TINCTOR_CONVERSIONS_INKSCALE_H

#include <cstdint>
#include <type_traits>

namespace Vantrel {

// How the RGB/CMYK conversions, which work on a single numeric scale, treat source samples.
//
// Their arithmetic takes source samples on the destination's scale. Where the prepared full-scale
// values of the two sides (2^bits - 1, or the float top) are equal, samples enter as they are.
// Where they differ (16-bit CMYK into 8-bit RGB, say), each sample is first brought onto the
// destination's full scale, x' = x * destinationTop / sourceTop, so that full scale maps to full
// scale and no ink is lost or saturated by a bare change of depth: between integer types x' is
// rounded to the nearest whole number (halves up) and the integer arithmetic follows; with a float
// on either side x' is unrounded and so is the arithmetic. A source of full scale 0 has nothing
// to map from, and its samples count as 0.
template <typename DstT, typename SrcT>
struct InkScale {
    // Whether the arithmetic rounds as for integer samples (truncations toward zero) on a scale.
    static constexpr bool bothInteger = std::is_integral_v<DstT> && std::is_integral_v<SrcT>;

    bool same = true;
    double sourceTop = 0.0;
    double destinationTop = 0.0;
    double factor = 1.0;  // destinationTop / sourceTop; 0 when the source top is 0

    void prepare(double srcTop, double dstTop)
    {
        sourceTop = srcTop;
        destinationTop = dstTop;
        same = srcTop == dstTop;
        factor = srcTop == 0.0 ? 0.0 : dstTop / srcTop;
    }

    // A source sample brought onto the destination's full scale (for differing scales).
    double rescale(SrcT x) const
    {
        if constexpr (bothInteger) {
            const auto s = static_cast<std::int64_t>(sourceTop), d = static_cast<std::int64_t>(destinationTop);
            return s == 0 ? 0.0 : static_cast<double>((static_cast<std::int64_t>(x) * d + s / 2) / s);
        } else {
            return static_cast<double>(x) * factor;
        }
    }
};

}  // namespace Vantrel

#endif
