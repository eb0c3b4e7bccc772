/*
 * Holds a palette as one block of raw bytes and answers two questions about it: where entry n
 * lies, and which entry is nearest to a given pixel. The constructor checks the description,
 * copies the entries and records their layout in private members. Lookups work from those private
 * members, not from the public entryInfo, so changing entryInfo later cannot shift an address or
 * change the sample type being read. isValid compares the two sets of values. getEntry goes
 * through entryAddress for its checks and arithmetic, while getIndex picks a sample type and
 * leaves the search to nearest.
 */
#include "vr_common/Clut.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "vr_common/Exception.h"

namespace Vantrel {

namespace {

// Checks each position on its own, so repeated positions pass: with 3 samples, {0, 0, 2} is
// accepted and {0, 1, 3} is not. The map must hold at least samples entries.
bool mapInsideEntry(const ImageBufferInfo& info, int samples)
{
    for (int i = 0; i < samples; ++i)
        if (info.sampleMap[i] < 0 || info.sampleMap[i] >= samples)
            return false;
    return true;
}

// Squared distances are summed exactly for integer samples (a 128-bit sum for 32-bit samples)
// and in double precision for float samples.
template <typename T>
struct Distance {
    using Sum = std::uint64_t;
    static Sum term(T a, T b)
    {
        // The difference is taken in signed 64 bits because b may exceed a. Its square is at most
        // 65535 * 65535 here, so even 16 of them fit the 64-bit sum.
        const std::int64_t d = static_cast<std::int64_t>(a) - static_cast<std::int64_t>(b);
        return static_cast<Sum>(d * d);
    }
    static bool better(Sum d, Sum best) { return d < best; }
};

// One squared 32-bit difference nearly fills 64 bits, so adding a second could overflow; hence the
// wider sum.
template <>
struct Distance<std::uint32_t> {
    using Sum = unsigned __int128;
    static Sum term(std::uint32_t a, std::uint32_t b)
    {
        // Subtracting the smaller from the larger keeps the unsigned difference from wrapping: 3
        // and 5 give 2 in either order.
        const Sum d = a > b ? a - b : b - a;
        return d * d;
    }
    static bool better(Sum d, Sum best) { return d < best; }
};

template <>
struct Distance<float> {
    using Sum = double;
    static Sum term(float a, float b)
    {
        const double d = static_cast<double>(a) - static_cast<double>(b);
        return d * d;
    }
    // A NaN distance never wins over a number.
    static bool better(Sum d, Sum best) { return d < best || (std::isnan(best) && !std::isnan(d)); }
};

// Linear search over all entries. samples must not exceed maxSamples, the size of the local pixel
// buffer; the Clut constructor ensures this.
template <typename T>
int nearest(const T* table, int numEntries, int samples, const void* pixelBytes)
{
    T pixel[ImageBufferInfo::maxSamples];
    // Copying the bytes lets the caller's pixel sit at an address that is not aligned for T.
    std::memcpy(pixel, pixelBytes, sizeof(T) * static_cast<std::size_t>(samples));
    using D = Distance<T>;
    int best = 0;
    typename D::Sum bestDistance = 0;
    for (int e = 0; e < numEntries; ++e) {
        const T* entry = table + static_cast<std::size_t>(e) * static_cast<std::size_t>(samples);
        typename D::Sum distance = 0;
        for (int s = 0; s < samples; ++s)
            distance += D::term(entry[s], pixel[s]);
        // The first entry is taken unconditionally to give later ones something to beat. The
        // comparison is strict, so distances 9, 4, 4 yield index 1. If every distance is NaN, the
        // result stays 0.
        if (e == 0 || D::better(distance, bestDistance)) {
            best = e;
            bestDistance = distance;
            if (distance == 0)
                break;  // nothing comes nearer, and ties go to the lowest index
        }
    }
    return best;
}

}  // namespace

Clut::Clut() : hasEntries(false) {}

Clut::Clut(const ImageBufferInfo& info, int numEntries, const void* entries) : entryInfo(info), hasEntries(false)
{
    if (numEntries < 1)
        throw InvalidArgumentException("Clut: a lookup table needs at least one entry");
    if (entries == nullptr)
        throw NullPointerException();
    if (info.bytesPerSample() == 0)
        throw InvalidArgumentException("Clut: unsupported entry sample type");
    if (info.numSamples < 1 || info.numSamples > ImageBufferInfo::maxSamples)
        throw InvalidArgumentException("Clut: entry sample count outside the supported range");
    // Must follow the numSamples check, which keeps the loop within the map's storage. It reads
    // the copy in entryInfo, whose sampleMap is non-null even if the caller's was null.
    if (!mapInsideEntry(entryInfo, info.numSamples))
        throw InvalidArgumentException("Clut: entry sample map names a position outside the entry");

    entryInfo.planar = false;
    entryInfo.pixelStride = info.numSamples;
    numEntries_ = numEntries;
    samplesPerEntry_ = info.numSamples;
    sampleBytes_ = info.bytesPerSample();
    dataType_ = info.dataType;
    tableBytes_ = static_cast<std::size_t>(numEntries) * static_cast<std::size_t>(samplesPerEntry_) *
                  static_cast<std::size_t>(sampleBytes_);
    // Allocating doubles aligns the block for every sample type. The size rounds up: 3 entries of
    // 3 UINT8 samples take 9 bytes, hence 2 doubles.
    storage_.reset(new double[(tableBytes_ + sizeof(double) - 1) / sizeof(double)]);
    std::memcpy(storage_.get(), entries, tableBytes_);
    hasEntries = true;
}

Clut::Clut(const Clut& other)
    : entryInfo(other.entryInfo), hasEntries(other.hasEntries), numEntries_(other.numEntries_),
      samplesPerEntry_(other.samplesPerEntry_), sampleBytes_(other.sampleBytes_), dataType_(other.dataType_),
      tableBytes_(other.tableBytes_)
{
    // An empty table has no storage, and the copy then keeps its null pointer too.
    if (other.storage_) {
        storage_.reset(new double[(tableBytes_ + sizeof(double) - 1) / sizeof(double)]);
        std::memcpy(storage_.get(), other.storage_.get(), tableBytes_);
    }
}

Clut& Clut::operator=(const Clut& other)
{
    if (this != &other) {
        // The allocation, which may throw, happens while building this temporary, so a failure
        // leaves the target table as it was.
        Clut copy(other);
        entryInfo = copy.entryInfo;
        hasEntries = copy.hasEntries;
        numEntries_ = copy.numEntries_;
        samplesPerEntry_ = copy.samplesPerEntry_;
        sampleBytes_ = copy.sampleBytes_;
        dataType_ = copy.dataType_;
        tableBytes_ = copy.tableBytes_;
        storage_ = std::move(copy.storage_);
    }
    return *this;
}

Clut::~Clut() = default;

const void* Clut::entryAddress(int index, std::size_t sampleBytes) const
{
    if (index < 0 || index >= numEntries_)
        throw InvalidArgumentException("Clut: entry index outside the table");
    // Types are told apart by sample size alone. For a table of 3 UINT16 samples per entry, index
    // 2 lies 2 * 3 * 2 = 12 bytes from the start.
    if (sampleBytes != static_cast<std::size_t>(sampleBytes_))
        throw InvalidArgumentException("Clut: entry sample type does not match the table");
    return reinterpret_cast<const unsigned char*>(storage_.get()) +
           static_cast<std::size_t>(index) * static_cast<std::size_t>(samplesPerEntry_) * sampleBytes;
}

// The pointer handed out by the getEntry overloads refers to the table's own storage, so it is
// valid only until the table is assigned to or destroyed.
void Clut::getEntry(int index, const unsigned char*& entry) const
{
    entry = static_cast<const unsigned char*>(entryAddress(index, sizeof(unsigned char)));
}

void Clut::getEntry(int index, const unsigned short*& entry) const
{
    entry = static_cast<const unsigned short*>(entryAddress(index, sizeof(unsigned short)));
}

void Clut::getEntry(int index, const float*& entry) const
{
    entry = static_cast<const float*>(entryAddress(index, sizeof(float)));
}

int Clut::getIndex(const void* samples) const
{
    if (numEntries_ == 0)
        throw InvalidArgumentException("Clut: the lookup table has no entries");
    if (samples == nullptr)
        throw NullPointerException();
    const void* table = storage_.get();
    switch (dataType_) {
    case ImageBufferInfo::UINT8:
        return nearest(static_cast<const std::uint8_t*>(table), numEntries_, samplesPerEntry_, samples);
    case ImageBufferInfo::UINT16:
        return nearest(static_cast<const std::uint16_t*>(table), numEntries_, samplesPerEntry_, samples);
    case ImageBufferInfo::UINT32:
        return nearest(static_cast<const std::uint32_t*>(table), numEntries_, samplesPerEntry_, samples);
    // Only FLOAT32 arrives here, since the constructor rejects types without a known sample size.
    default:
        return nearest(static_cast<const float*>(table), numEntries_, samplesPerEntry_, samples);
    }
}

bool Clut::isValid() const
{
    // The order matters: the null test on sampleMap must come before mapInsideEntry reads through
    // it.
    return hasEntries && numEntries_ > 0 && entryInfo.numSamples == samplesPerEntry_ &&
           entryInfo.dataType == dataType_ && !entryInfo.planar && entryInfo.pixelStride == samplesPerEntry_ &&
           entryInfo.sampleMap != nullptr && mapInsideEntry(entryInfo, samplesPerEntry_);
}

}  // namespace Vantrel
