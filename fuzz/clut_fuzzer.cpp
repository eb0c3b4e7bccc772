// Fuzz target: lookup tables. The input becomes an entry description (any data type code, sample
// count and map), an entry count and the entries; then getEntry with any index through each of the
// three sample types, and getIndex with pixels of the table's own sample type, read from an exact
// buffer. Checks: construction refuses with a Vantrel::Exception or keeps an exact copy; getEntry
// refuses exactly the indexes outside the table and the sample types of another size; getIndex
// returns an entry no other entry is nearer than (ties to the lowest index, a NaN distance never
// winning over a number); copies behave like the original.

#include <vr_tinctor/Tinctor.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "FuzzSupport.h"

using namespace Vantrel;
using tinctor_fuzz::ByteReader;

namespace {

const int dataTypes[] = {ImageBufferInfo::UINT8, ImageBufferInfo::UINT16, ImageBufferInfo::UINT32,
                         ImageBufferInfo::FLOAT32, -1, 3, INT_MIN};

// The squared distance between an entry and a pixel, as exactly as the sample type allows; NaN
// for float samples where the difference is not a number.
struct Distance {
    bool isNaN = false;
    unsigned __int128 whole = 0;
    double real = 0;
};

template <typename T>
Distance distance(const T* entry, const T* pixel, int samples)
{
    Distance d;
    for (int s = 0; s < samples; ++s) {
        if constexpr (std::is_floating_point_v<T>) {
            const double diff = static_cast<double>(entry[s]) - static_cast<double>(pixel[s]);
            d.real += diff * diff;
        } else {
            const std::uint64_t diff = entry[s] > pixel[s] ? entry[s] - pixel[s] : pixel[s] - entry[s];
            d.whole += static_cast<unsigned __int128>(diff) * diff;
        }
    }
    d.isNaN = std::isnan(d.real);
    return d;
}

bool nearer(const Distance& a, const Distance& b, bool real)
{
    if (real)
        return (!a.isNaN && b.isNaN) || a.real < b.real;
    return a.whole < b.whole;
}
bool same(const Distance& a, const Distance& b, bool real) { return real ? a.real == b.real : a.whole == b.whole; }

template <typename T>
void checkIndex(const Clut& table, const std::vector<std::uint8_t>& entries, const std::vector<std::uint8_t>& pixelBytes,
                int samples)
{
    const int n = table.numEntries();
    const T* e = reinterpret_cast<const T*>(entries.data());
    T pixel[ImageBufferInfo::maxSamples];
    std::memcpy(pixel, pixelBytes.data(), pixelBytes.size());
    // getIndex reads exactly one entry's worth of samples from the caller's pixel.
    std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[pixelBytes.size()]);
    std::memcpy(exact.get(), pixelBytes.data(), pixelBytes.size());
    const int chosen = table.getIndex(exact.get());
    FUZZ_CHECK(chosen >= 0 && chosen < n);
    const bool real = std::is_floating_point_v<T>;
    const Distance best = distance(e + static_cast<std::size_t>(chosen) * samples, pixel, samples);
    for (int i = 0; i < n; ++i) {
        const Distance d = distance(e + static_cast<std::size_t>(i) * samples, pixel, samples);
        FUZZ_CHECK(!nearer(d, best, real));
        FUZZ_CHECK(i >= chosen || !same(d, best, real));
    }
    FUZZ_CHECK(std::equal(exact.get(), exact.get() + pixelBytes.size(), pixelBytes.begin()));
}

// getEntry through one overload: refused exactly when the index is outside the table or the
// sample size differs; otherwise the entry's samples, as given.
template <typename T>
void checkEntry(const Clut& table, int index, int sampleBytes, int samples, const std::vector<std::uint8_t>& entries)
{
    const bool valid = index >= 0 && index < table.numEntries() && static_cast<int>(sizeof(T)) == sampleBytes;
    const T* entry = nullptr;
    try {
        table.getEntry(index, entry);
    } catch (const InvalidArgumentException&) {
        FUZZ_CHECK(!valid);
        return;
    }
    FUZZ_CHECK(valid);
    const std::size_t bytes = static_cast<std::size_t>(samples) * sizeof(T);
    FUZZ_CHECK(std::memcmp(entry, entries.data() + static_cast<std::size_t>(index) * bytes, bytes) == 0);
}

void exercise(const Clut& table, ByteReader& in, const std::vector<std::uint8_t>& entries, int sampleBytes, int dataType,
              int samples, const std::vector<std::uint8_t>& pool, std::size_t& cursor)
{
    FUZZ_CHECK(table.hasEntries && table.isValid());
    FUZZ_CHECK(table.entryInfo.pixelStride == samples && !table.entryInfo.planar);
    for (int round = 0; round < 4; ++round) {
        const std::uint8_t how = in.u8();
        const int odd[] = {-1, INT_MIN, INT_MAX, table.numEntries(), table.numEntries() - 1, 0};
        const int index = how < 200 ? static_cast<int>(in.u16()) % (table.numEntries() + 2) - 1 : odd[how % 6];
        checkEntry<unsigned char>(table, index, sampleBytes, samples, entries);
        checkEntry<unsigned short>(table, index, sampleBytes, samples, entries);
        checkEntry<float>(table, index, sampleBytes, samples, entries);

        std::vector<std::uint8_t> pixel(static_cast<std::size_t>(samples) * sampleBytes);
        if (how & 1) {  // an entry itself, which must come back as the nearest (or an equal one)
            const int e = static_cast<int>(in.u16()) % table.numEntries();
            std::memcpy(pixel.data(), entries.data() + static_cast<std::size_t>(e) * pixel.size(), pixel.size());
        } else {
            tinctor_fuzz::fillFrom(pool, cursor, pixel.data(), pixel.size());
        }
        switch (dataType) {
        case ImageBufferInfo::UINT8:
            checkIndex<std::uint8_t>(table, entries, pixel, samples);
            break;
        case ImageBufferInfo::UINT16:
            checkIndex<std::uint16_t>(table, entries, pixel, samples);
            break;
        case ImageBufferInfo::UINT32:
            checkIndex<std::uint32_t>(table, entries, pixel, samples);
            break;
        default:
            checkIndex<float>(table, entries, pixel, samples);
            break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ByteReader in(data, size);
    const ColorSpace::Scheme schemes[] = {ColorSpace::RGB, ColorSpace::CMYK, ColorSpace::GRAYSCALE,
                                          ColorSpace::YIQK, ColorSpace::UNSPECIFIED};
    const int dataType = in.pick(dataTypes);
    ImageBufferInfo info(in.pick(schemes), dataType, in.u8() % 40);
    const std::uint8_t c = in.u8();
    const int oddCounts[] = {0, -1, 17, INT_MAX, INT_MIN};
    const int samples = c < 240 ? 1 + c % 16 : oddCounts[c % 5];
    const int mapped = std::clamp(samples, 0, static_cast<int>(ImageBufferInfo::maxSamples));
    int map[ImageBufferInfo::maxSamples];
    const std::uint8_t mapKind = in.u8();
    for (int i = 0; i < mapped; ++i) {
        if (mapKind < 128) {
            map[i] = (i + mapKind) % mapped;
        } else {
            const std::uint8_t e = in.u8();
            const int odd[] = {-1, INT_MIN, INT_MAX, mapped};
            map[i] = e < 240 ? e % (mapped + 1) : odd[e % 4];
        }
    }
    info.numSamples = mapped;
    info.setSampleMap(map);
    info.numSamples = samples;
    info.planar = (in.u8() & 1) != 0;
    info.pixelStride = static_cast<int>(in.u8() % 20) - 2;

    const std::uint8_t n = in.u8();
    const int oddEntries[] = {0, -1, INT_MIN};
    const int numEntries = n < 250 ? 1 + n + (n >= 200 ? 300 : 0) : oddEntries[n % 3];
    const int sampleBytes = info.bytesPerSample();
    std::size_t tableBytes = 0;
    if (numEntries > 0 && samples > 0 && samples <= ImageBufferInfo::maxSamples && sampleBytes > 0)
        tableBytes = static_cast<std::size_t>(numEntries) * samples * sampleBytes;

    const std::vector<std::uint8_t> pool = in.rest();
    std::size_t cursor = 0;
    ByteReader choices(pool.data(), pool.size());
    std::vector<std::uint8_t> entries(tableBytes);
    tinctor_fuzz::fillFrom(pool, cursor, entries.data(), tableBytes);
    // The caller's entries, exactly as large as the table says.
    std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[tableBytes]);
    if (tableBytes)
        std::memcpy(exact.get(), entries.data(), tableBytes);

    std::unique_ptr<Clut> table;
    try {
        table = std::make_unique<Clut>(info, numEntries, tableBytes ? exact.get() : nullptr);
    } catch (const Vantrel::Exception&) {
        return 0;
    }
    FUZZ_CHECK(tableBytes > 0);
    FUZZ_CHECK(table->numEntries() == numEntries);
    // The table keeps its own copy.
    std::memset(exact.get(), 0xEE, tableBytes);  // tableBytes > 0 here
    exercise(*table, choices, entries, sampleBytes, dataType, samples, pool, cursor);

    Clut copy(*table);
    Clut assigned;
    FUZZ_CHECK(!assigned.hasEntries);
    assigned = copy;
    table.reset();
    exercise(assigned, choices, entries, sampleBytes, dataType, samples, pool, cursor);

    // A client may change the public description; the table then reports itself invalid or
    // keeps working, but never reads outside its entries.
    assigned.entryInfo.numSamples = static_cast<int>(choices.u8() % 20) - 2;
    (void)assigned.isValid();
    if (assigned.entryInfo.numSamples == samples)
        (void)assigned.getIndex(entries.data());
    return 0;
}
