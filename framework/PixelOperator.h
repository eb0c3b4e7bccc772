#ifndef VR_TINCTOR_FRAMEWORK_PIXELOPERATOR_H
#define VR_TINCTOR_FRAMEWORK_PIXELOPERATOR_H

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include <vr_common/Exception.h>
#include <vr_common/ImageBufferInfo.h>

#include "framework/Range.h"

// The conversions are defined by double-precision products and sums evaluated one operation at a
// time. Fused multiply-adds (-ffp-contract=fast), excess precision or fast-math reassociation
// would change the last bit of results, so refuse to build under them. The build passes
// -ffp-contract=off after every other flag.
#if defined(__FAST_MATH__)
#error "vr_tinctor must not be compiled with -ffast-math"
#endif
#if defined(FLT_EVAL_METHOD) && FLT_EVAL_METHOD != 0
#error "vr_tinctor needs floating-point expressions evaluated in their own type (FLT_EVAL_METHOD 0)"
#endif

namespace Vantrel {

// Which side of a conversion a description belongs to, for messages.
enum class Side { Destination, Source };

// The base of every pixel operator: the two descriptions it was prepared for, the destination and
// source sample ranges derived from their bit depths, the scale between the ranges, and the
// mapping of one source value into the destination range.
//
// DstT and SrcT are each unsigned char, unsigned short or float. prepare() is the only virtual
// operation; an operator is always a member of its transformer and never deleted through this
// base, hence the protected destructor.
template <typename DstT, typename SrcT>
class PixelOperator {
public:
    using DestinationSample = DstT;
    using SourceSample = SrcT;
    // What convertSample takes: a whole number for 8-bit and 16-bit sources (a sample, or a whole
    // number computed from samples, of any magnitude and sign), a real number for float sources.
    // Both are held in a double, exact for whole numbers below 2^53 and never overflowing.
    using SourceValue = double;

    PixelOperator()
    {
        destinationRange.max = _range<DstT>::limit;
        destinationRange.min = std::is_integral_v<DstT> ? DstT(0) : static_cast<DstT>(-FLT_MAX);
        sourceRange.max = _range<SrcT>::limit;
        sourceRange.min = std::is_integral_v<SrcT> ? SrcT(0) : static_cast<SrcT>(-FLT_MAX);
    }

    // Checks the sample sizes of both descriptions (the source first), keeps copies of them and
    // sets both ranges to [0, 2^bits - 1] and scale to the ratio of their extents.
    virtual void prepare(const ImageBufferInfo& dstInfo, const ImageBufferInfo& srcInfo)
    {
        if (srcInfo.bytesPerSample() != static_cast<int>(sizeof(SrcT)))
            throw Exception("PixelOperator: source buffer properties mismatch");
        sourceInfo = srcInfo;
        sourceRange.setRange(SrcT(0), top<SrcT>(sourceInfo.bitsPerSample));
        if (dstInfo.bytesPerSample() != static_cast<int>(sizeof(DstT)))
            throw Exception("PixelOperator: destination buffer properties mismatch");
        destinationInfo = dstInfo;
        destinationRange.setRange(DstT(0), top<DstT>(destinationInfo.bitsPerSample));
        updateScale();
    }

    // scale = extent(destinationRange) / extent(sourceRange), divided in double precision and
    // rounded to float. A float source range of extent 0 gives scale 0, so that every finite
    // sample lands on the destination minimum instead of dividing by zero.
    void updateScale()
    {
        const double sourceExtent = sourceRange.extent();
        const double ratio = sourceExtent == 0.0 ? 0.0 : destinationRange.extent() / sourceExtent;
        scale = ratio > static_cast<double>(FLT_MAX) ? std::numeric_limits<float>::infinity() : static_cast<float>(ratio);
    }

    // Maps one value in source units into the destination range.
    //
    // Integer sources: ((value - sourceRange.min) * scale + destinationRange.min) in double
    // precision, truncated toward zero at full magnitude, then clamped as a whole number.
    // Float sources: (value - sourceRange.min) * scale + destinationRange.min + roundingOffset in
    // double precision, then clamped as a real number (so into an integer destination it rounds to
    // nearest, halves up).
    DstT convertSample(SourceValue value) const
    {
        if constexpr (std::is_integral_v<SrcT>) {
            const double t = (value - static_cast<double>(sourceRange.min)) * static_cast<double>(scale) +
                             static_cast<double>(destinationRange.min);
            // roundingOffset is 0 for integer sources. An integer destination's cast truncates, and
            // truncating before or after a clamp to whole-number bounds gives the same sample.
            if constexpr (std::is_integral_v<DstT>)
                return destinationRange.clampWhole(t);
            else
                return destinationRange.clampWhole(truncateTowardZero(t));
        } else {
            const double u = (value - static_cast<double>(sourceRange.min)) * static_cast<double>(scale) +
                             static_cast<double>(destinationRange.min) + static_cast<double>(roundingOffset);
            return destinationRange.clamp(u);
        }
    }

    // A raw colour component as a value in source units: truncated toward zero at full magnitude
    // (never brought into the sample type's range) for 8-bit and 16-bit sources, unrounded for float
    // sources.
    static SourceValue sourceValue(double raw)
    {
        if constexpr (std::is_integral_v<SrcT>)
            return truncateTowardZero(raw);
        else
            return raw;
    }

    _range<DstT> destinationRange;
    _range<SrcT> sourceRange;
    float scale = 1.0f;
    // 0.5 from float samples into 8-bit or 16-bit samples (round to nearest), else 0. Never
    // changes after construction.
    SrcT roundingOffset =
        std::is_floating_point_v<SrcT> && std::is_integral_v<DstT> ? static_cast<SrcT>(0.5) : SrcT(0);
    ImageBufferInfo destinationInfo;
    ImageBufferInfo sourceInfo;

    // The top of a range for a description with the given bits per sample: 2^bits - 1.
    // Integer types saturate at 255 or 65535 (any bit count above 8 or 16) and give 0 below 0 bits.
    // Float gives 2^bits - 1 rounded to float, negative below 0 bits (which setRange refuses) and
    // FLT_MAX where that would overflow.
    template <typename T>
    static T top(int bits)
    {
        if constexpr (std::is_integral_v<T>) {
            constexpr int width = static_cast<int>(sizeof(T)) * 8;
            if (bits < 0)
                return T(0);
            if (bits >= width)
                return _range<T>::limit;
            return static_cast<T>((1u << bits) - 1u);
        } else {
            const double value = std::ldexp(1.0, bits) - 1.0;
            return value > static_cast<double>(FLT_MAX) ? FLT_MAX : static_cast<float>(value);
        }
    }

protected:
    ~PixelOperator() = default;
    PixelOperator(const PixelOperator&) = default;
    PixelOperator& operator=(const PixelOperator&) = default;

    // Refuses a description whose sample count is negative or above ImageBufferInfo::maxSamples,
    // or below count (the channels the conversion uses on that side).
    static void requireChannels(const ImageBufferInfo& info, int count, Side side)
    {
        const bool destination = side == Side::Destination;
        if (info.numSamples < 0 || info.numSamples > ImageBufferInfo::maxSamples)
            throw InvalidArgumentException(destination ? "PixelOperator: destination sample count outside 0 to 16"
                                                       : "PixelOperator: source sample count outside 0 to 16");
        if (info.numSamples < count)
            throw InvalidArgumentException(destination
                                               ? "PixelOperator: destination has fewer samples than the conversion writes"
                                               : "PixelOperator: source has fewer samples than the conversion reads");
    }

    // Refuses a sample position outside the pixel: negative, or at or beyond pixelStride in an
    // interleaved layout. (In a planar layout positions are plane offsets and only their sign can
    // be checked.)
    static void requireInsidePixel(const ImageBufferInfo& info, int position, Side side)
    {
        if (position < 0 || (!info.planar && position >= info.pixelStride))
            throw InvalidArgumentException(side == Side::Destination
                                               ? "PixelOperator: destination sample map names a position outside the pixel"
                                               : "PixelOperator: source sample map names a position outside the pixel");
    }

    // The position of channel `channel`'s sample, checked to exist and to lie inside the pixel.
    static int samplePosition(const ImageBufferInfo& info, int channel, Side side)
    {
        requireChannels(info, channel < 0 ? ImageBufferInfo::maxSamples + 1 : channel + 1, side);
        const int position = info.sampleMap[channel];
        requireInsidePixel(info, position, side);
        return position;
    }
};

}  // namespace Vantrel

#endif
