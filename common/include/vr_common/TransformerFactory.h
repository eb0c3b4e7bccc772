#ifndef VR_COMMON_TRANSFORMERFACTORY_H
#define VR_COMMON_TRANSFORMERFACTORY_H

#include "vr_common/ColorSpace.h"
#include "vr_common/Export.h"

namespace Vantrel {

class ImageBufferInfo;
class ImageTransformer;

// Builds transformers for one conversion. create() returns a new transformer owned by the
// caller, or null when the conversion does not support the descriptions' sample types.
class VR_COMMON_API TransformerFactory {
public:
    virtual ~TransformerFactory();

    virtual ImageTransformer* create(const ImageBufferInfo& dstInfo, const ImageBufferInfo& srcInfo) = 0;
    virtual ColorSpace::Scheme getDestinationScheme() const = 0;
    virtual ColorSpace::Scheme getSourceScheme() const = 0;
    virtual ImageTransformer* createTransformer(const ImageBufferInfo& dstInfo, const ImageBufferInfo& srcInfo) = 0;
};

// A factory for the conversion between two colour-space schemes, which it reports.
class VR_COMMON_API ColorSpaceTransformerFactory : public TransformerFactory {
public:
    ~ColorSpaceTransformerFactory() override;
};

}  // namespace Vantrel

#endif
