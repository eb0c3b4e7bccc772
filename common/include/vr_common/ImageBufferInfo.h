#ifndef VR_COMMON_IMAGEBUFFERINFO_H
#define VR_COMMON_IMAGEBUFFERINFO_H

#include "vr_common/ColorSpace.h"
#include "vr_common/Export.h"

namespace Vantrel {

// The description of a pixel buffer: colour space, sample type, bits per sample and layout.
//
// The data members are public and read and written directly. sampleMap gives, for channel i in
// the colour space's own order, the position of that channel's sample within a pixel. It points
// at the description's own storage of maxSamples entries, so copies and assignments never share
// a map with each other or with the caller. Entries beyond those set hold their default
// (entry i = i), so raising numSamples later never exposes undefined positions.
class VR_COMMON_API ImageBufferInfo {
public:
    enum DataType : int {
        UINT8 = 0,
        UINT16 = 1,
        UINT32 = 2,
        FLOAT32 = 10,
    };

    // The most samples a pixel of any description can have.
    static constexpr int maxSamples = 16;

    // An UNSPECIFIED colour space with no samples, 8-bit unsigned, the default map.
    ImageBufferInfo();
    // numSamples follows the scheme (RGB 3, CMYK 4, GRAYSCALE 1, RGBK 4, YIQ 3, YIQK 4,
    // UNSPECIFIED 0); pixelStride = numSamples; interleaved; the default map.
    ImageBufferInfo(ColorSpace::Scheme scheme, int dataType, int bitsPerSample);
    ImageBufferInfo(const ImageBufferInfo& other);
    ImageBufferInfo& operator=(const ImageBufferInfo& other);
    virtual ~ImageBufferInfo();

    // Copies numSamples entries from map into the description's own storage; null restores the
    // default map 0, 1, ..., numSamples - 1. Throws InvalidArgumentException when numSamples is
    // negative or above maxSamples.
    void setSampleMap(const int* map);
    // Replaces the colour space only; numSamples and the map are unchanged.
    void setColorSpace(ColorSpace::Scheme scheme);

    // 1, 2, 4 and 4 bytes for UINT8, UINT16, UINT32 and FLOAT32; 0 for any other code, so that
    // an unknown type never matches a sample size by accident.
    int bytesPerSample() const;

    ColorSpace colorSpace;
    bool planar;
    int numSamples;
    int bitsPerSample;
    int pixelStride;
    const int* sampleMap;
    int dataType;

private:
    void copyFrom(const ImageBufferInfo& other);

    int mapStorage_[maxSamples];
};

}  // namespace Vantrel

#endif
