#ifndef VR_TINCTOR_REGISTRATION_FACTORIES_H
#define VR_TINCTOR_REGISTRATION_FACTORIES_H

#include <vr_common/ImageBufferInfo.h>
#include <vr_common/TransformerFactory.h>

#include "framework/RasterTransformer.h"
#include "framework/SampleTypes.h"

namespace Vantrel {

// A factory for one conversion, described at compile time by Imp:
//     static constexpr ColorSpace::Scheme destinationScheme, sourceScheme;
//     template <typename DstT, typename SrcT> using PixelTransformer = ...;
// Factories hold no data; any number of threads may use one at once.
//
// This level answers the registry: create() forwards to createTransformer(), and the scheme
// queries report Imp's constants.
template <typename Imp>
class SlimColorSpaceTransformerFactory : public ColorSpaceTransformerFactory {
public:
    ImageTransformer* create(const ImageBufferInfo& dstInfo, const ImageBufferInfo& srcInfo) override
    {
        return this->createTransformer(dstInfo, srcInfo);
    }
    ColorSpace::Scheme getDestinationScheme() const override { return Imp::destinationScheme; }
    ColorSpace::Scheme getSourceScheme() const override { return Imp::sourceScheme; }
};

// The instantiated factory: it picks one of the nine ColorSpaceTransformer instantiations by the
// two descriptions' data types (destination first) and returns it new, owned by the caller. A data
// type other than UINT8, UINT16 or FLOAT32 on either side gives null. Neither description is kept,
// and the colour spaces are checked only when the transformer runs.
template <typename Imp>
class XColorSpaceTransformerFactory final : public SlimColorSpaceTransformerFactory<Imp> {
public:
    ImageTransformer* createTransformer(const ImageBufferInfo& dstInfo, const ImageBufferInfo& srcInfo) override
    {
        return withSampleType<ImageTransformer*>(dstInfo.dataType, [&](auto dstTag) {
            return withSampleType<ImageTransformer*>(srcInfo.dataType, [](auto srcTag) -> ImageTransformer* {
                using DstT = typename decltype(dstTag)::type;
                using SrcT = typename decltype(srcTag)::type;
                return new ColorSpaceTransformer<typename Imp::template PixelTransformer<DstT, SrcT>>();
            });
        });
    }
};

}  // namespace Vantrel

#endif
