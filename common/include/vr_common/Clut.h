#ifndef VR_COMMON_CLUT_H
#define VR_COMMON_CLUT_H

#include <cstddef>
#include <memory>

#include "vr_common/Export.h"
#include "vr_common/ImageBufferInfo.h"

namespace Vantrel {

// A colour lookup table (palette). Its entries are packed one after another, entryInfo.numSamples
// samples each, in the sample type of entryInfo.dataType, channel i of an entry at position
// entryInfo.sampleMap[i]. The table keeps its own copy of the entries.
//
// The constructor normalises entryInfo to describe one packed entry: pixelStride = numSamples,
// not planar.
class VR_COMMON_API Clut {
public:
    // No entries: hasEntries is false.
    Clut();
    // Throws InvalidArgumentException when numEntries is below 1, the sample type is not one of
    // UINT8, UINT16, UINT32 or FLOAT32, numSamples is outside 1..maxSamples or a sample-map
    // position lies outside the entry; NullPointerException when entries is null.
    Clut(const ImageBufferInfo& entryInfo, int numEntries, const void* entries);
    Clut(const Clut& other);
    Clut& operator=(const Clut& other);
    virtual ~Clut();

    int numEntries() const { return numEntries_; }

    // Points entry at the samples of entry index. Throws InvalidArgumentException when the index
    // is outside the table or T is not the size of the table's samples.
    void getEntry(int index, const unsigned char*& entry) const;
    void getEntry(int index, const unsigned short*& entry) const;
    void getEntry(int index, const float*& entry) const;

    // The index of the entry nearest to the pixel at samples (entryInfo.numSamples samples in the
    // table's layout and sample type): the least sum of squared differences over the entry's
    // samples, ties to the lowest index, so a colour in the table maps to its own entry. NaN
    // differences never win over a number. Throws InvalidArgumentException on an empty table.
    int getIndex(const void* samples) const;

    // True when hasEntries and entryInfo still describe the entries the table holds (both are
    // public and may have been changed since construction).
    bool isValid() const;

    ImageBufferInfo entryInfo;
    bool hasEntries;

private:
    const void* entryAddress(int index, std::size_t sampleBytes) const;

    int numEntries_ = 0;
    int samplesPerEntry_ = 0;
    int sampleBytes_ = 0;
    int dataType_ = ImageBufferInfo::UINT8;
    std::size_t tableBytes_ = 0;
    std::unique_ptr<double[]> storage_;
};

}  // namespace Vantrel

#endif
