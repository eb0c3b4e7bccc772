/*
 * Stores one pixel's samples in owned memory. The public constructors differ only in the sample
 * size they pass to init, which allocates and fills the storage; copying reuses init with the
 * recorded size.
 */
#include "vr_common/Pixel.h"

#include <algorithm>
#include <cstring>

namespace Vantrel {

Pixel::Pixel(const unsigned char* samples, const ImageBufferInfo& info, float rangeWidth, float rangeCenter)
    : info_(info), rangeWidth_(rangeWidth), rangeCenter_(rangeCenter)
{
    init(samples, sizeof(unsigned char));
}

Pixel::Pixel(const unsigned short* samples, const ImageBufferInfo& info, float rangeWidth, float rangeCenter)
    : info_(info), rangeWidth_(rangeWidth), rangeCenter_(rangeCenter)
{
    init(samples, sizeof(unsigned short));
}

Pixel::Pixel(const float* samples, const ImageBufferInfo& info, float rangeWidth, float rangeCenter)
    : info_(info), rangeWidth_(rangeWidth), rangeCenter_(rangeCenter)
{
    init(samples, sizeof(float));
}

// Relies on info_ being set already. Its numSamples may be out of range, so the limited count is
// kept separately.
void Pixel::init(const void* samples, std::size_t sampleBytes)
{
    numSamples_ = std::clamp(info_.numSamples, 0, static_cast<int>(ImageBufferInfo::maxSamples));
    sampleBytes_ = sampleBytes;
    const std::size_t bytes = static_cast<std::size_t>(numSamples_) * sampleBytes;
    // The size rounds up and adds one, so it is never zero: 3 floats take 12 bytes, hence 2 + 1
    // doubles. The trailing parentheses zero the block.
    storage_.reset(new double[(bytes + sizeof(double) - 1) / sizeof(double) + 1]());
    if (samples != nullptr && bytes > 0)
        std::memcpy(storage_.get(), samples, bytes);
}

Pixel::Pixel(const Pixel& other)
    : info_(other.info_), rangeWidth_(other.rangeWidth_), rangeCenter_(other.rangeCenter_)
{
    init(other.storage_.get(), other.sampleBytes_);
}

Pixel& Pixel::operator=(const Pixel& other)
{
    if (this != &other) {
        // Building the copy first means a failed allocation leaves this pixel untouched.
        Pixel copy(other);
        info_ = copy.info_;
        numSamples_ = copy.numSamples_;
        sampleBytes_ = copy.sampleBytes_;
        rangeWidth_ = copy.rangeWidth_;
        rangeCenter_ = copy.rangeCenter_;
        storage_ = std::move(copy.storage_);
    }
    return *this;
}

Pixel::~Pixel() = default;

}  // namespace Vantrel
