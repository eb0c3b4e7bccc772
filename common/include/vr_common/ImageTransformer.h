#ifndef VR_COMMON_IMAGETRANSFORMER_H
#define VR_COMMON_IMAGETRANSFORMER_H

#include "vr_common/Export.h"

namespace Vantrel {

class Clut;
class ImageBufferInfo;
template <typename T>
class _dimension;

// A conversion of a source raster into a destination raster. The caller gives both rasters
// (caller-owned pixel memory), optionally a lookup table for either side and range settings,
// then calls transform(). The caller owns the transformer and deletes it through this class.
class VR_COMMON_API ImageTransformer {
public:
    virtual ~ImageTransformer();

    virtual void setDestination(void* data, _dimension<int> size, int rowBytes, const ImageBufferInfo& info) = 0;
    virtual void setDestinationClut(const Clut& clut) = 0;
    virtual void setSource(void* data, _dimension<int> size, int rowBytes, const ImageBufferInfo& info) = 0;
    virtual void setSourceClut(const Clut& clut) = 0;
    virtual void setSourceRangeWidth(float value) = 0;
    virtual void setSourceRangeCenter(float value) = 0;
    virtual void setDestinationRangeWidth(float value) = 0;
    virtual void setDestinationRangeCenter(float value) = 0;
    virtual void transform() = 0;
};

}  // namespace Vantrel

#endif
