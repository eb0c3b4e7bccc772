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
    // same, else rescale of each. Between integer types the rounded quotient floor(t / s) of the
    // whole number t = x * d + floor(s / 2) (below 2^33, exact) is formed with a product in place
    // of a division: (t + 1/2) * r with r = 1 / s rounded. t + 1/2 is exact, and (t + 1/2) / s
    // lies between floor(t / s) + 1/(2s) and floor(t / s) + 1 - 1/(2s); the two roundings move
    // it by less than (t / s + 1) * 2^-51, which for s <= 65535 and t < 2^33 is far below 1/(2s),
    // so truncating the product gives the integer quotient. (The samples come as SrcT, or already
    // widened to doubles, which gives the same values.)
    template <int N, int Pixels, typename In>
    VR_TINCTOR_LANE_INLINE void rescaleChunk(double (&x)[N][Pixels], const In (&in)[N][Pixels]) const
    {
        if (same) {
            for (int c = 0; c < N; ++c)
                for (int i = 0; i < Pixels; ++i)
                    x[c][i] = static_cast<double>(in[c][i]);
        } else if constexpr (bothInteger) {
            const auto s = static_cast<std::int64_t>(sourceTop), d = static_cast<std::int64_t>(destinationTop);
            const double multiplier = static_cast<double>(d);
            const double offset = static_cast<double>(s / 2) + 0.5;
            if (s == 0) {
                for (int c = 0; c < N; ++c)
                    for (int i = 0; i < Pixels; ++i)
                        x[c][i] = 0.0;
                return;
            }
            const double reciprocal = 1.0 / static_cast<double>(s);
            const auto quotients = [&](auto truncation) VR_TINCTOR_LANE_LAMBDA {
                for (int c = 0; c < N; ++c)
                    for (int i = 0; i < Pixels; ++i)
                        x[c][i] = truncation((static_cast<double>(in[c][i]) * multiplier + offset) * reciprocal);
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
