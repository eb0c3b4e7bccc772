#ifndef VR_TINCTOR_CONVERSIONS_INKSCALE_H
#define VR_TINCTOR_CONVERSIONS_INKSCALE_H

#include <cstdint>
#include <limits>
#include <type_traits>

#include "framework/ChunkedRows.h"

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

    // The largest magnitude of an ink as the arithmetic takes it from an integer source (whole
    // numbers; float pairs: unused).
    double inkBound() const
    {
        const double limit = std::is_integral_v<SrcT> ? static_cast<double>(std::numeric_limits<SrcT>::max()) : 0.0;
        if (same)
            return limit;
        return sourceTop == 0.0 ? 0.0 : (limit * destinationTop + sourceTop) / sourceTop;
    }

    // The inks of a chunk on the destination's scale: in itself where the scales are the same and
    // the inks are doubles already (no copy), else rescaled into x.
    template <int N, int Pixels, typename In>
    VR_TINCTOR_LANE_INLINE auto rescaledChunk(double (&x)[N][Pixels], const In (&in)[N][Pixels]) const -> const double (&)[N][Pixels]
    {
        if constexpr (std::is_same_v<In, double>) {
            if (same)
                return in;
        }
        rescaleChunk(x, in);
        return x;
    }

    // The samples of a chunk as the arithmetic takes them: as they are where the scales are the
    // same, else rescale of each. Between integer types the rounded quotient is formed in double
    // precision: x * d + s / 2 is a whole number below 2^33 (exact), and its quotient by s (at most
    // 65535) lies at least 1/s above the next lower whole number and 1/s below the next higher one,
    // far more than its rounding error, so truncating it gives the integer quotient.
    // (The samples come as SrcT, or already widened to doubles, which gives the same values.)
    template <int N, int Pixels, typename In>
    VR_TINCTOR_LANE_INLINE void rescaleChunk(double (&x)[N][Pixels], const In (&in)[N][Pixels]) const
    {
        if (same) {
            for (int c = 0; c < N; ++c)
                for (int i = 0; i < Pixels; ++i)
                    x[c][i] = static_cast<double>(in[c][i]);
        } else if constexpr (bothInteger) {
            const auto s = static_cast<std::int64_t>(sourceTop), d = static_cast<std::int64_t>(destinationTop);
            const double divisor = static_cast<double>(s), multiplier = static_cast<double>(d);
            const double half = static_cast<double>(s / 2);
            if (s == 0) {
                for (int c = 0; c < N; ++c)
                    for (int i = 0; i < Pixels; ++i)
                        x[c][i] = 0.0;
                return;
            }
            const auto quotients = [&](auto truncation) VR_TINCTOR_LANE_LAMBDA {
                for (int c = 0; c < N; ++c)
                    for (int i = 0; i < Pixels; ++i)
                        x[c][i] = truncation((static_cast<double>(in[c][i]) * multiplier + half) / divisor);
            };
            if (inkBound() < Lanes::smallMagnitude)
                quotients([](double q) VR_TINCTOR_LANE_LAMBDA { return Lanes::truncateSmall(q); });
            else
                quotients([](double q) VR_TINCTOR_LANE_LAMBDA { return Lanes::truncate(q); });
        } else {
            for (int c = 0; c < N; ++c)
                for (int i = 0; i < Pixels; ++i)
                    x[c][i] = static_cast<double>(in[c][i]) * factor;
        }
    }
};

}  // namespace Vantrel

#endif
