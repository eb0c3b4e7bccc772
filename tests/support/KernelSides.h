#ifndef VR_TINCTOR_TESTS_SUPPORT_KERNELSIDES_H
#define VR_TINCTOR_TESTS_SUPPORT_KERNELSIDES_H

// What the row-kernel tests share to describe and prepare a conversion: one side of it as a few
// fields, its description, pixel step and span, a transformer prepared for two sides, and the
// comparison of a selected row with the reference row, and the names of a kernel's variants.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "framework/ChunkedRows.h"
#include "framework/RasterTransformer.h"
#include "support/Rasters.h"
#include "support/SampleTypes.h"
#include "vr_common/ColorSpace.h"
#include "vr_common/ImageBufferInfo.h"

namespace test_support {

using Vantrel::ColorSpace;
using Vantrel::ColorSpaceTransformer;
using Vantrel::ImageBufferInfo;
using Vantrel::_dimension;

// One interleaved or planar side of a conversion: scheme, bits, samples per pixel, pixel step
// (interleaved: the stride; 0 for numSamples) and map (empty: the default).
struct SideSpec {
    ColorSpace::Scheme scheme;
    int bits;
    int samples;
    int stride = 0;
    std::vector<int> map = {};
    bool planar = false;
};

template <typename T>
ImageBufferInfo describeSide(const SideSpec& side)
{
    ImageBufferInfo info(side.scheme, dataTypeOf<T>(), side.bits);
    info.numSamples = side.samples;
    info.pixelStride = side.stride == 0 ? side.samples : side.stride;
    info.planar = side.planar;
    info.setSampleMap(side.map.empty() ? nullptr : side.map.data());
    return info;
}

// The pixel step of a side.
inline std::ptrdiff_t stepOf(const ImageBufferInfo& info) { return info.planar ? 1 : info.pixelStride; }

// The samples a run of `pixels` pixels spans: to the end of the last pixel's stride, or (tight)
// only to its last mapped sample.
inline std::size_t spanOf(const ImageBufferInfo& info, std::ptrdiff_t pixels, bool tight = false)
{
    int highest = 0;
    for (int i = 0; i < std::max(info.numSamples, 1); ++i)
        highest = std::max(highest, info.sampleMap[i]);
    const int last = tight || info.planar ? highest + 1 : std::max(highest + 1, info.pixelStride);
    return static_cast<std::size_t>((pixels - 1) * stepOf(info) + last);
}

// A transformer of PT prepared for two descriptions and range settings by one transform of a
// single pixel; its operator is then what every row of a real transform is converted with.
template <typename PT>
struct Prepared {
    using D = typename PT::DestinationSample;
    using S = typename PT::SourceSample;
    ColorSpaceTransformer<PT> transformer;
    ImageBufferInfo dstInfo, srcInfo;

    Prepared(const ImageBufferInfo& dst, const ImageBufferInfo& src, const RangeSettings& settings = {})
        : dstInfo(dst), srcInfo(src)
    {
        std::vector<D> d(spanOf(dst, 1), D(0));
        std::vector<S> s(spanOf(src, 1), S(0));
        transformer.setDestination(d.data(), _dimension<int>(1, 1), static_cast<int>(d.size() * sizeof(D)), dst);
        transformer.setSource(s.data(), _dimension<int>(1, 1), static_cast<int>(s.size() * sizeof(S)), src);
        transformer.setSourceRangeWidth(settings.sourceWidth);
        transformer.setSourceRangeCenter(settings.sourceCenter);
        transformer.setDestinationRangeWidth(settings.destinationWidth);
        transformer.setDestinationRangeCenter(settings.destinationCenter);
        transformer.transform();
    }
    PT& op() { return transformer.pixelTransformer; }
    std::ptrdiff_t dstStep() const { return stepOf(dstInfo); }
    std::ptrdiff_t srcStep() const { return stepOf(srcInfo); }
};

// A row kernel of p's operator against the reference row over count pixels, both into
// destinations filled with the sentinel, the row starting `shift` samples into them: the whole
// destinations must agree, bit for bit.
template <typename PT>
::testing::AssertionResult kernelSameAsReference(Prepared<PT>& p, Vantrel::RowKernel<PT> kernel, const typename PT::SourceSample* src,
                                                 std::ptrdiff_t count, std::size_t shift = 0)
{
    using D = typename PT::DestinationSample;
    const std::ptrdiff_t dstStep = p.dstStep(), srcStep = p.srcStep();
    const std::size_t size = spanOf(p.dstInfo, count) + shift;
    std::vector<D> expected(size, sentinel<D>()), actual(size, sentinel<D>());
    Vantrel::convertRowReference(p.op(), expected.data() + shift, dstStep, src, srcStep, count);
    kernel(p.op(), actual.data() + shift, dstStep, src, srcStep, count);
    for (std::size_t i = 0; i < size; ++i)
        if (std::memcmp(&actual[i], &expected[i], sizeof(D)) != 0)
            return ::testing::AssertionFailure() << "destination sample " << i << " is " << +actual[i] << ", the reference row writes "
                                                 << +expected[i];
    return ::testing::AssertionSuccess();
}
// The same for the row a transform of p's operator selects for `selected` pixels (count unless
// given).
template <typename PT>
::testing::AssertionResult rowSameAsReference(Prepared<PT>& p, const typename PT::SourceSample* src, std::ptrdiff_t count,
                                              std::ptrdiff_t selected = -1, std::size_t shift = 0)
{
    return kernelSameAsReference(p, Vantrel::chooseRowKernel(p.op(), p.dstStep(), p.srcStep(), selected < 0 ? count : selected), src,
                                 count, shift);
}

// A kernel's variants this binary runs here, in their order (the baseline, AVX2, 512-bit lanes),
// each with its name for messages.
template <typename PT>
std::vector<std::pair<std::string, Vantrel::RowKernel<PT>>> namedVariants(const Vantrel::RowKernelVariants<PT>& kernels)
{
    const char* const names[] = {"baseline", "avx2", "avx512"};
    std::vector<std::pair<std::string, Vantrel::RowKernel<PT>>> list;
    for (int i = 0; i < kernels.count; ++i)
        list.emplace_back(names[i], kernels.variants[i]);
    return list;
}

}  // namespace test_support

#endif
