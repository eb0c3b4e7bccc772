#ifndef VR_COMMON_PIXEL_H
#define VR_COMMON_PIXEL_H

#include <cstddef>
#include <memory>

#include "vr_common/Export.h"
#include "vr_common/ImageBufferInfo.h"

namespace Vantrel {

// One pixel with storage of its own: numSamples samples of the sample type it was built from,
// laid out as the description's sample map says. The two floats of the constructors are kept
// with the pixel (as width and centre of a sample range, unused by the pixel itself); callers
// pass FLT_MAX and 0 for "none".
class VR_COMMON_API Pixel {
public:
    // Copies info.numSamples samples from samples; a null pointer gives samples of 0. The storage
    // holds numSamples() samples: info.numSamples limited to 0..ImageBufferInfo::maxSamples.
    Pixel(const unsigned char* samples, const ImageBufferInfo& info, float rangeWidth, float rangeCenter);
    Pixel(const unsigned short* samples, const ImageBufferInfo& info, float rangeWidth, float rangeCenter);
    Pixel(const float* samples, const ImageBufferInfo& info, float rangeWidth, float rangeCenter);
    Pixel(const Pixel& other);
    Pixel& operator=(const Pixel& other);
    virtual ~Pixel();

    const ImageBufferInfo& info() const { return info_; }
    int numSamples() const { return numSamples_; }
    float rangeWidth() const { return rangeWidth_; }
    float rangeCenter() const { return rangeCenter_; }

    // The pixel's own storage, numSamples samples of the constructor's sample type.
    void* data() { return storage_.get(); }
    const void* data() const { return storage_.get(); }

private:
    void init(const void* samples, std::size_t sampleBytes);

    ImageBufferInfo info_;
    int numSamples_ = 0;
    std::size_t sampleBytes_ = 0;
    float rangeWidth_;
    float rangeCenter_;
    // Allocated as doubles so that the storage is aligned for every sample type.
    std::unique_ptr<double[]> storage_;
};

}  // namespace Vantrel

#endif
