/*
 * Describes a pixel layout and keeps sampleMap aimed at the object's own mapStorage_. Because
 * sampleMap is public, a caller may redirect it; copying and setSampleMap both bring the map's
 * contents back into own storage and reset the pointer.
 */
#include "vr_common/ImageBufferInfo.h"

#include <algorithm>

#include "vr_common/Exception.h"

namespace Vantrel {

namespace {

void fillDefaultMap(int* map)
{
    for (int i = 0; i < ImageBufferInfo::maxSamples; ++i)
        map[i] = i;
}

}  // namespace

ImageBufferInfo::ImageBufferInfo()
    : colorSpace(ColorSpace::UNSPECIFIED), planar(false), numSamples(0), bitsPerSample(8), pixelStride(0),
      sampleMap(mapStorage_), dataType(UINT8)
{
    fillDefaultMap(mapStorage_);
}

// pixelStride reads numSamples, which works because numSamples is declared earlier in the class
// and so is initialised first.
ImageBufferInfo::ImageBufferInfo(ColorSpace::Scheme scheme, int type, int bits)
    : colorSpace(scheme), planar(false), numSamples(ColorSpace::channelCount(scheme)), bitsPerSample(bits),
      pixelStride(numSamples), sampleMap(mapStorage_), dataType(type)
{
    fillDefaultMap(mapStorage_);
}

ImageBufferInfo::ImageBufferInfo(const ImageBufferInfo& other) : sampleMap(mapStorage_) { copyFrom(other); }

ImageBufferInfo& ImageBufferInfo::operator=(const ImageBufferInfo& other)
{
    if (this != &other)
        copyFrom(other);
    return *this;
}

ImageBufferInfo::~ImageBufferInfo() = default;

// Copying the pointer itself would tie this object to the other's storage, so only map entries are
// taken.
void ImageBufferInfo::copyFrom(const ImageBufferInfo& other)
{
    colorSpace = other.colorSpace;
    planar = other.planar;
    numSamples = other.numSamples;
    bitsPerSample = other.bitsPerSample;
    pixelStride = other.pixelStride;
    dataType = other.dataType;
    // The whole storage is copied first, including entries past numSamples. With 3 samples and an
    // outside map {2, 1, 0}, the first three entries are then overwritten and the rest remain from
    // the other's storage.
    std::copy(other.mapStorage_, other.mapStorage_ + maxSamples, mapStorage_);
    if (other.sampleMap == nullptr) {
        fillDefaultMap(mapStorage_);
    } else if (other.sampleMap != other.mapStorage_) {
        // The caller pointed the other description at a map of its own: take numSamples entries.
        const int n = std::clamp(numSamples, 0, static_cast<int>(maxSamples));
        std::copy(other.sampleMap, other.sampleMap + n, mapStorage_);
    }
    sampleMap = mapStorage_;
}

void ImageBufferInfo::setSampleMap(const int* map)
{
    if (map == nullptr) {
        fillDefaultMap(mapStorage_);
    } else {
        // Checked before any entry is written, so a throw leaves the map unchanged.
        if (numSamples < 0 || numSamples > maxSamples)
            throw InvalidArgumentException("ImageBufferInfo: numSamples outside the range a sample map can hold");
        // The caller's map may be this description's own storage; copy through a buffer.
        int copy[maxSamples];
        std::copy(map, map + numSamples, copy);
        std::copy(copy, copy + numSamples, mapStorage_);
    }
    sampleMap = mapStorage_;
}

void ImageBufferInfo::setColorSpace(ColorSpace::Scheme scheme) { colorSpace = ColorSpace(scheme); }

int ImageBufferInfo::bytesPerSample() const
{
    switch (dataType) {
    case UINT8:
        return 1;
    case UINT16:
        return 2;
    case UINT32:
    case FLOAT32:
        return 4;
    default:
        return 0;
    }
}

}  // namespace Vantrel
