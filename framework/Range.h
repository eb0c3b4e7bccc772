#ifndef VR_TINCTOR_FRAMEWORK_RANGE_H
#define VR_TINCTOR_FRAMEWORK_RANGE_H

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include <vr_common/Exception.h>

namespace Vantrel {

// x truncated toward zero. Doubles of magnitude 2^52 and above are whole already; below that the
// round trip through a 64-bit integer truncates exactly (and compiles to two moves, not a call).
inline double truncateTowardZero(double x)
{
    return std::fabs(x) < 4503599627370496.0 ? static_cast<double>(static_cast<std::int64_t>(x)) : x;
}

// A closed interval [min, max] of sample values of type T (unsigned char, unsigned short or
// float). The upper bound is stored first.
//
// The extent of an integer range is max - min + 1; of a float range max - min, with no + 1.
template <typename T>
struct _range {
    static constexpr bool isInteger = std::is_integral_v<T>;
    // The largest value of an integer sample type (255 or 65535), FLT_MAX for float.
    static constexpr T limit = isInteger ? std::numeric_limits<T>::max() : FLT_MAX;

    T max;
    T min;

    // Stores both bounds; throws InvalidArgumentException when min > max (compared in T, so a
    // NaN float bound does not count as min > max), and then leaves the range as it was.
    void setRange(T newMin, T newMax)
    {
        if (newMin > newMax)
            throw InvalidArgumentException("Attempt to set range with min > max.");
        min = newMin;
        max = newMax;
    }

    // Re-places the range to the given width around the given centre, clamped to what T holds.
    //
    // Integer types: h = (width - 1) / 2, at least 0; min = centre - h and max = centre + h, each
    // truncated toward zero and clamped to [0, limit]. Float: h = width / 2, at least 0; the
    // bounds are not rounded and are clamped to [-FLT_MAX, FLT_MAX]. A NaN width counts as 0; a
    // NaN bound becomes the limit on its side, so the range is always finite with min <= max.
    void setWidthAndCenter(float width, float center)
    {
        if constexpr (isInteger) {
            double h = static_cast<double>(width) - 1.0;
            if (!(h > 0.0))
                h = 0.0;
            h = h * 0.5;
            const double lo = static_cast<double>(center) - h;
            const double hi = h + static_cast<double>(center);
            const double top = static_cast<double>(limit);
            min = lo > 0.0 ? (lo > top ? limit : static_cast<T>(lo)) : T(0);
            max = hi < top ? (hi > 0.0 ? static_cast<T>(hi) : T(0)) : limit;
        } else {
            double w = static_cast<double>(width);
            if (!(w > 0.0))
                w = 0.0;
            const double h = w * 0.5;
            const double lo = static_cast<double>(center) - h;
            const double hi = h + static_cast<double>(center);
            min = lo > -static_cast<double>(FLT_MAX) ? (lo < FLT_MAX ? static_cast<float>(lo) : FLT_MAX) : -FLT_MAX;
            max = hi < static_cast<double>(FLT_MAX) ? (hi > -FLT_MAX ? static_cast<float>(hi) : -FLT_MAX) : FLT_MAX;
        }
    }

    // max - min + 1 for integer ranges; max - min for float ranges, as a float. A float extent too
    // large for a float (a range wider than FLT_MAX) is taken in double precision instead of
    // becoming infinite.
    double extent() const
    {
        if constexpr (isInteger) {
            return static_cast<double>(static_cast<std::int32_t>(max) - static_cast<std::int32_t>(min) + 1);
        } else {
            const float e = max - min;
            return std::isinf(e) ? static_cast<double>(max) - static_cast<double>(min) : static_cast<double>(e);
        }
    }

    // (min + max) / 2 as a float: the sum of integer bounds is formed exactly; float bounds are
    // summed in double precision, which gives the float sum's result wherever that is finite.
    float midpoint() const
    {
        if constexpr (isInteger)
            return static_cast<float>(static_cast<double>(static_cast<std::int32_t>(min) + static_cast<std::int32_t>(max)) * 0.5);
        else
            return static_cast<float>((static_cast<double>(min) + static_cast<double>(max)) * 0.5);
    }

    // Bounds a value into [min, max]. A whole number (an integer argument) is compared exactly and,
    // for a float range, stored as the nearest float. A real number (a floating argument) is
    // truncated toward zero for integer ranges; NaN gives max of an integer range and min of a
    // float range.
    template <typename V>
    T clamp(V value) const
    {
        if constexpr (std::is_integral_v<V>) {
            static_assert(std::is_signed_v<V> || sizeof(V) < sizeof(std::int64_t), "whole numbers are signed 64-bit");
            const std::int64_t v = value;
            if constexpr (isInteger) {
                if (v > static_cast<std::int64_t>(max))
                    return max;
                if (v < static_cast<std::int64_t>(min))
                    return min;
                return static_cast<T>(v);
            } else {
                return clampWhole(static_cast<double>(v));
            }
        } else {
            const double x = static_cast<double>(value);
            if constexpr (isInteger) {
                if (!(x <= static_cast<double>(max)))
                    return max;
                if (x >= static_cast<double>(min))
                    return static_cast<T>(x);
                return min;
            } else {
                if (x > static_cast<double>(max))
                    return max;
                if (!(x >= static_cast<double>(min)))
                    return min;
                return static_cast<float>(x);
            }
        }
    }

    // The whole-number clamp for a whole number held in a double (of any magnitude).
    T clampWhole(double w) const
    {
        if constexpr (isInteger) {
            if (!(w <= static_cast<double>(max)))
                return max;
            if (w < static_cast<double>(min))
                return min;
            return static_cast<T>(w);
        } else {
            if (w > static_cast<double>(max))
                return max;
            if (!(w >= static_cast<double>(min)))
                return min;
            return static_cast<float>(w);
        }
    }
};

}  // namespace Vantrel

#endif
