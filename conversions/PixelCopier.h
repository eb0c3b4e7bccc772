#ifndef VR_TINCTOR_CONVERSIONS_PIXELCOPIER_H
#define VR_TINCTOR_CONVERSIONS_PIXELCOPIER_H

#include <vr_common/Exception.h>
#include <vr_common/ImageBufferInfo.h>

#include "framework/ChunkedRows.h"
#include "framework/PixelOperator.h"
#include "framework/TableRows.h"

namespace Vantrel {

// The identity conversion: every sample of a source pixel goes into the same channel of the
// destination pixel, rescaled from the source range onto the destination range. It changes
// sample type, bit depth or channel order within one colour space, and takes the luminance Y of a
// YIQ or YIQK image into a grayscale buffer.
//
// Accepted pairs: equal schemes with equal sample counts, or a grayscale destination fed from
// GRAYSCALE, YIQ or YIQK. The destination's sample count drives the copy; a source with fewer
// samples than that (a two-sample grey destination from a one-sample grey source, say) is
// refused rather than read beyond its pixel.
template <typename DstT, typename SrcT>
class PixelCopier final : public PixelOperator<DstT, SrcT> {
public:
    using Base = PixelOperator<DstT, SrcT>;

    void prepare(const ImageBufferInfo& dstInfo, const ImageBufferInfo& srcInfo) override
    {
        if (!compatible(dstInfo, srcInfo))
            throw Exception("PixelCopier: incompatible source and destination colorspace");
        Base::prepare(dstInfo, srcInfo);
        const int n = this->destinationInfo.numSamples;
        Base::requireChannels(this->destinationInfo, n, Side::Destination);
        Base::requireChannels(this->sourceInfo, n, Side::Source);
        for (int i = 0; i < n; ++i) {
            Base::requireInsidePixel(this->destinationInfo, this->destinationInfo.sampleMap[i], Side::Destination);
            Base::requireInsidePixel(this->sourceInfo, this->sourceInfo.sampleMap[i], Side::Source);
        }
    }

    void convertPixel(DstT* dst, const SrcT* src) const
    {
        const int n = this->destinationInfo.numSamples;
        const int* dstMap = this->destinationInfo.sampleMap;
        const int* srcMap = this->sourceInfo.sampleMap;
        for (int i = 0; i < n; ++i)
            dst[dstMap[i]] = this->convertSample(src[srcMap[i]]);
    }

    // The fast row: convertPixel's arithmetic over a chunk of pixels (see ChunkedRows.h), for
    // pixels of 1 to 4 samples; wider pixels take the reference row.
    template <int N>
    void chunkPositions(ChunkPositions<N, N>& at) const
    {
        for (int c = 0; c < N; ++c) {
            at.source[c] = this->sourceInfo.sampleMap[c];
            at.destination[c] = this->destinationInfo.sampleMap[c];
        }
    }
    template <int N>
    VR_TINCTOR_LANE_INLINE void convertChunk(DstT (&out)[N][chunkPixels], const SrcT (&in)[N][chunkPixels]) const
    {
        Lanes::withSampleMapping(*this, Lanes::sampleMagnitude<SrcT>, [&](const auto& map) VR_TINCTOR_LANE_LAMBDA {
            for (int c = 0; c < N; ++c)
                for (int i = 0; i < chunkPixels; ++i)
                    out[c][i] = map(in[c][i]);
        });
    }
    // The same as doubles bounded into the destination range, which the kernel widens and stores
    // with its widest conversions (see ChunkedRows.h on which form a kernel runs).
    template <int N>
    VR_TINCTOR_LANE_INLINE void convertChunkInDoubles(double (&bounded)[N][chunkPixels], const double (&x)[N][chunkPixels]) const
    {
        Lanes::withSampleMapping(*this, Lanes::sampleMagnitude<SrcT>, [&](const auto& map) VR_TINCTOR_LANE_LAMBDA {
            for (int c = 0; c < N; ++c)
                for (int i = 0; i < chunkPixels; ++i)
                    bounded[c][i] = map.bounded(x[c][i]);
        });
    }
    // The run form (see ChunkedRows.h): a run of samples under one mapping, converted straight
    // from the row into the row; the flat rows below hand their whole runs to it.
    VR_TINCTOR_LANE_INLINE void convertRun(DstT* dst, const SrcT* src, std::ptrdiff_t count) const
    {
        Lanes::withSampleMapping(*this, Lanes::sampleMagnitude<SrcT>, [&](const auto& map) VR_TINCTOR_LANE_LAMBDA {
            for (std::ptrdiff_t k = 0; k < count; ++k)
                dst[k] = map(static_cast<double>(src[k]));
        });
    }
    // The fastest row: for 8-bit and 16-bit sources, lookups in a table of convertSample over
    // every source value (see TableRows.h) where the transform is large enough for it to pay;
    // otherwise the chunked row.
    RowKernel<PixelCopier> selectRowKernel(std::ptrdiff_t dstStep, std::ptrdiff_t srcStep, std::ptrdiff_t pixelCount)
    {
        const int n = this->destinationInfo.numSamples;
        sampleTable.outputs = n;
        for (int c = 0; c < n; ++c) {
            sampleTable.source[c] = this->sourceInfo.sampleMap[c];
            sampleTable.destination[c] = this->destinationInfo.sampleMap[c];
        }
        if (RowKernel<PixelCopier> kernel = sampleTable.select(*this, dstStep, srcStep, pixelCount))
            return kernel;
        constexpr RowKernel<PixelCopier> flatRows[] = {nullptr, nullptr, &convertFlatRow<2>, &convertFlatRow<3>, &convertFlatRow<4>};
        if (n >= 2 && n <= 4 && samplesInPlace(dstStep, srcStep) && (flatRow = chunkedRowKernel<PixelCopier, 1, 1>()))
            return flatRows[n];
        switch (n) {
        case 1: return chunkedRowKernel<PixelCopier, 1, 1>();
        case 2: return chunkedRowKernel<PixelCopier, 2, 2>();
        case 3: return chunkedRowKernel<PixelCopier, 3, 3>();
        case 4: return chunkedRowKernel<PixelCopier, 4, 4>();
        default: return nullptr;
        }
    }

    // The table kernel's outputs, set by every selectRowKernel, and its table, built there unless
    // it holds the mapping already.
    SampleTable<DstT, SrcT> sampleTable;

    // Where every sample of a pixel is copied into the same place of the destination pixel (both
    // maps the identity, both pixel steps the sample count), a row of pixels is one run of samples
    // under one mapping: convertFlatRow<N> hands its count * N samples to flatRow, the chunked
    // kernel of one-sample pixels, which converts them in order without parting them into
    // channels and interleaving them again. flatRow is set by selectRowKernel (the best variant
    // this CPU runs; the tests set each in turn).
    RowKernel<PixelCopier> flatRow = nullptr;
    template <int N>
    static void convertFlatRow(PixelCopier& op, DstT* dst, std::ptrdiff_t, const SrcT* src, std::ptrdiff_t, std::ptrdiff_t count)
    {
        op.flatRow(op, dst, 1, src, 1, count * N);
    }

private:
    bool samplesInPlace(std::ptrdiff_t dstStep, std::ptrdiff_t srcStep) const
    {
        const int n = this->destinationInfo.numSamples;
        if (dstStep != n || srcStep != n)
            return false;
        for (int c = 0; c < n; ++c)
            if (this->destinationInfo.sampleMap[c] != c || this->sourceInfo.sampleMap[c] != c)
                return false;
        return true;
    }

    static bool compatible(const ImageBufferInfo& dstInfo, const ImageBufferInfo& srcInfo)
    {
        const ColorSpace::Scheme from = srcInfo.colorSpace.scheme;
        if (dstInfo.colorSpace.scheme == ColorSpace::GRAYSCALE)
            return from == ColorSpace::GRAYSCALE || from == ColorSpace::YIQ || from == ColorSpace::YIQK;
        return from == dstInfo.colorSpace.scheme && srcInfo.numSamples == dstInfo.numSamples;
    }
};

}  // namespace Vantrel

#endif
