// Fuzz target: whole transforms through the public API.
//
// The input becomes a destination and a source description (any data type code, bits per sample
// from -4 to 64, 0 to 8 samples or a count outside 0..16, pixel strides, sample maps inside and
// outside the pixel, planar or interleaved), sizes up to 64 x 64, row strides (padded, bottom-up,
// zero, overlapping, odd, raw), optional lookup tables with any indexes, the four range settings
// (raw float bit patterns or chosen edge values) and the pixels themselves, float samples with
// NaN and infinities included.
//
// The second input byte chooses who builds the transformer: below 0xE0, the registered factory
// (or the identity factory, last in the list) it selects modulo their count; 0xE0 to 0xEF, the
// registry alone; 0xF0 and above, every factory, the identity factory and the registry, one after
// the other. In coherent cases the same factory (the byte modulo the count) gives the schemes.
//
// Each raster is allocated exactly as large as its description says (rows times rowBytes, the
// pixel step, the first sample of each pixel and the positions of its sample map; an index raster
// in the transformer's sample type, in which it is read and written), so AddressSanitizer reports
// any access outside it. Each chosen builder makes two transformers, each with fresh heap blocks
// filled with another byte (see HeapGarbage below) and the destination prefilled with another
// pattern. The checks:
//  - an exception is a Vantrel::Exception, leaves the destination untouched, and is the same for
//    both transformers;
//  - a transform writes only the samples its descriptions name, never changes the source or the
//    tables, and gives the same bytes when run again;
//  - both transformers write the same bytes (a byte that neither touched keeps its prefill);
//  - every written destination sample lies in the destination range wherever the harness knows
//    that range without the conversion's arithmetic: no destination range setting in force gives
//    [0, 2^bits - 1] (saturated at 255 or 65535; float samples never NaN); an index raster holds
//    indexes below the table's entry count when that count fits the index sample.

#include <vr_tinctor/Tinctor.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "FuzzSupport.h"

#if defined(__SANITIZE_ADDRESS__)
#define TINCTOR_FUZZ_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TINCTOR_FUZZ_ASAN 1
#endif
#endif

using namespace Vantrel;
using tinctor_fuzz::ByteReader;

// ---- Heap garbage -------------------------------------------------------------------------------
// While a HeapGarbage object lives, every block the process allocates is handed out filled with
// its byte, so that a transformer whose output depends on memory nobody initialised (a member, a
// scratch buffer, a table's copy) gives different bytes for different fills.
//  - Under AddressSanitizer, a malloc hook fills each new block (operator new included). Blocks
//    above 64 KiB are left alone: they may come straight from mmap, which calloc counts on being
//    zero, while calloc clears smaller ones after the hook ran.
//  - Elsewhere, operator new is replaced to fill what it returns; glibc's M_PERTURB fills what
//    malloc returns, and, since the per-thread cache hands out small blocks without that, blocks
//    of the small sizes are filled and freed into the cache first.
namespace {
namespace heap_garbage {

std::atomic<int> fill{-1};  // the byte new blocks get, -1 for none

TINCTOR_FUZZ_UNTRACED void fillBlock(const volatile void* block, std::size_t n)
{
    const int byte = fill.load(std::memory_order_relaxed);
    if (byte >= 0 && block != nullptr && n <= (std::size_t{64} << 10))
        std::memset(const_cast<void*>(block), byte, n);
}

#if defined(TINCTOR_FUZZ_ASAN)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                                        void (*free_hook)(const volatile void*));
void ignoreFree(const volatile void*) {}
void install()
{
    // The runtime takes the two hooks together.
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(fillBlock, ignoreFree) != 0;
    FUZZ_CHECK(installed);
}
void seedFreeBlocks(int) {}
#else
void install() {}
// Small blocks filled and freed, so that the allocator's cache hands them out holding the byte.
TINCTOR_FUZZ_UNTRACED void seedFreeBlocks(int byte)
{
    void* blocks[7 * 64];
    int n = 0;
    for (std::size_t size = 16; size <= 1024; size += 16)
        for (int i = 0; i < 7; ++i)
            if ((blocks[n] = std::malloc(size)) != nullptr)
                std::memset(blocks[n++], byte, size);
    while (n > 0)
        std::free(blocks[--n]);
}
#endif

}  // namespace heap_garbage

class HeapGarbage {
public:
    explicit HeapGarbage(std::uint8_t byte)
    {
        heap_garbage::install();
        heap_garbage::seedFreeBlocks(byte);
#if defined(__GLIBC__) && !defined(TINCTOR_FUZZ_ASAN)
        mallopt(M_PERTURB, byte ^ 0xFF);  // malloc fills with the complement of its argument
#endif
        heap_garbage::fill.store(byte, std::memory_order_relaxed);
    }
    ~HeapGarbage()
    {
        heap_garbage::fill.store(-1, std::memory_order_relaxed);
#if defined(__GLIBC__) && !defined(TINCTOR_FUZZ_ASAN)
        mallopt(M_PERTURB, 0);
#endif
    }
    HeapGarbage(const HeapGarbage&) = delete;
    HeapGarbage& operator=(const HeapGarbage&) = delete;
};

}  // namespace

#if !defined(TINCTOR_FUZZ_ASAN)
// The replaced allocation functions (the array and nothrow forms come through these).
void* operator new(std::size_t n)
{
    void* block = std::malloc(n != 0 ? n : 1);
    if (block == nullptr)
        throw std::bad_alloc();
    heap_garbage::fillBlock(block, n);
    return block;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // free is this operator new's partner
#endif
void operator delete(void* block) noexcept { std::free(block); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
void operator delete(void* block, std::size_t) noexcept { ::operator delete(block); }
#endif

namespace {

const std::int64_t maxFootprint = 8 << 20;

// a + b as the machine adds ints, wrapping: a hostile count plus a padding.
int wrapped(int a, int b) { return static_cast<int>(static_cast<unsigned>(a) + static_cast<unsigned>(b)); }

// One raster as the harness lays it out: the description handed to the transformer and the
// exact memory that description covers.
struct Side {
    ImageBufferInfo info;
    int width = 0;
    int height = 0;
    int rowBytes = 0;
    int misalign = 0;

    bool hasTable = false;
    int indexSampleBytes = 1;  // an index raster is read and written in the transformer's sample type
    Clut table;
    ImageBufferInfo entryInfo;
    std::vector<std::uint8_t> entries;

    // Sample positions inside a pixel that the description makes addressable.
    std::vector<int> positions;
    std::int64_t lo = 0;
    std::int64_t hi = 0;
    std::unique_ptr<std::uint8_t[]> memory;
    std::size_t bytes = 0;

    int sampleBytes() const { return hasTable ? indexSampleBytes : std::max(info.bytesPerSample(), 1); }
    std::int64_t step() const { return info.planar ? 1 : info.pixelStride; }
    std::uint8_t* base() const { return memory.get() + misalign; }
    void* data() const { return base() - lo; }
    std::size_t span() const { return static_cast<std::size_t>(hi - lo); }

    // Byte offset (from lo) of pixel (x, y), position p.
    std::int64_t offset(int x, int y, int p) const
    {
        return static_cast<std::int64_t>(y) * rowBytes + (x * step() + p) * sampleBytes() - lo;
    }
};

const int dataTypes[] = {ImageBufferInfo::UINT8, ImageBufferInfo::UINT16, ImageBufferInfo::FLOAT32};
const int oddDataTypes[] = {ImageBufferInfo::UINT32, -1, 3, 9, 11, INT_MIN, INT_MAX};
const ColorSpace::Scheme schemes[] = {ColorSpace::UNSPECIFIED, ColorSpace::RGB,  ColorSpace::CMYK,
                                      ColorSpace::GRAYSCALE,   ColorSpace::RGBK, ColorSpace::YIQ,
                                      ColorSpace::YIQK,        static_cast<ColorSpace::Scheme>(99),
                                      static_cast<ColorSpace::Scheme>(INT_MIN)};
const int oddCounts[] = {-1, 16, 17, INT_MAX, INT_MIN};
const int oddSizes[] = {-1, INT_MIN, -64};
const float edgeFloats[] = {FLT_MAX,  std::nextafter(FLT_MAX, 0.0f), -FLT_MAX, INFINITY, -INFINITY, NAN, 0.0f,
                            -0.0f,    1.0f,   0.5f,  128.0f, 255.0f, 4095.0f, 65535.9f, 1e38f, 1e-40f,
                            -1.0f,    40.0f,  1000.0f, -1000.0f, 2147483648.0f};

int dataTypeFrom(ByteReader& in, bool coherent)
{
    const std::uint8_t b = in.u8();
    if (coherent || b < 224)
        return dataTypes[b % 3];
    return oddDataTypes[b % 7];
}

int bitsFrom(ByteReader& in, int dataType, bool coherent)
{
    const std::uint8_t b = in.u8();
    if (coherent && b < 160) {
        if (dataType == ImageBufferInfo::UINT8)
            return 8;
        if (dataType == ImageBufferInfo::UINT16)
            return b % 2 ? 12 : 16;
        const int floatBits[] = {1, 8, 16, 32};
        return floatBits[b % 4];
    }
    return b % 69 - 4;  // -4 .. 64
}

// Fills map[0..count) with a sample map for the description (count <= 16).
void mapFrom(ByteReader& in, bool coherent, const ImageBufferInfo& info, int count, int width, int height, int* map)
{
    const int plane = std::max(width, 0) * std::max(height, 0);
    const std::uint8_t kind = in.u8();
    if (coherent) {
        // The default order, a rotation or the reverse; planar layouts get one plane per sample.
        const int rotate = kind % std::max(count, 1);
        for (int i = 0; i < count; ++i) {
            const int slot = kind & 0x80 ? count - 1 - i : (i + rotate) % count;
            map[i] = info.planar ? slot * plane : slot;
        }
        return;
    }
    for (int i = 0; i < count; ++i) {
        const std::uint8_t e = in.u8();
        if (e < 200) {
            if (info.planar)
                map[i] = (e % 9) * plane + (e / 9) % 3;
            else
                map[i] = e % static_cast<int>(std::clamp<std::int64_t>(std::int64_t{info.pixelStride} + 1, 1, 32));
        } else {
            const int odd[] = {-1, INT_MIN, INT_MAX, info.pixelStride, info.numSamples, plane * 9, -plane};
            map[i] = odd[e % 7];
        }
    }
}

// A description: scheme, type, bits, count, layout and map.
ImageBufferInfo describe(ByteReader& in, bool coherent, ColorSpace::Scheme scheme, int dataType, int width, int height,
                         bool allowPlanar = true)
{
    ImageBufferInfo info(scheme, dataType, bitsFrom(in, dataType, coherent));
    const std::uint8_t c = in.u8();
    int count;
    if (coherent)
        count = std::min(ColorSpace::channelCount(scheme) + (c & 1 ? (c >> 1) % 3 : 0), 8);
    else
        count = c < 240 ? c % 9 : oddCounts[c % 5];
    info.planar = allowPlanar && (in.u8() & 1) != 0;
    const std::uint8_t s = in.u8();
    if (coherent) {
        info.pixelStride = wrapped(count, s % 3);
    } else {
        const int strides[] = {count, wrapped(count, 1), wrapped(count, 2), 0, 1, -1, INT_MAX, INT_MIN, wrapped(count, -1)};
        info.pixelStride = strides[s % 9];
    }
    int map[ImageBufferInfo::maxSamples];
    const int mapped = std::clamp(count, 0, static_cast<int>(ImageBufferInfo::maxSamples));
    info.numSamples = mapped;
    mapFrom(in, coherent, info, mapped, width, height, map);
    try {
        info.setSampleMap(map);
    } catch (const Vantrel::Exception&) {
    }
    info.numSamples = count;
    return info;
}

int sizeFrom(ByteReader& in, bool coherent)
{
    const std::uint8_t b = in.u8();
    if (!coherent && b >= 250)
        return oddSizes[b % 3];
    return b % 65;
}

// The row stride: the natural one, padded, bottom-up, and (hostile) zero, overlapping, odd or raw.
int rowBytesFrom(ByteReader& in, bool coherent, const ImageBufferInfo& info, int width)
{
    const std::int64_t bps = std::max(info.bytesPerSample(), 1);
    const std::int64_t perPixel = info.planar ? 1 : std::clamp(info.pixelStride, 0, 64);
    const std::int64_t natural = std::max(width, 0) * perPixel * bps;
    const std::uint8_t mode = in.u8();
    switch (coherent ? mode % 3 : mode % 8) {
    case 0:
        return static_cast<int>(natural);
    case 1:
        return static_cast<int>(natural + (1 + mode / 8 % 5) * bps);
    case 2:
        return static_cast<int>(-natural);
    case 3:
        return 0;
    case 4:
        return static_cast<int>(natural - bps);
    case 5:
        return static_cast<int>(natural + 1);
    case 6:
        return static_cast<int>(natural / 2);
    default:
        return in.i32();
    }
}

// Works out the positions a side addresses and the bytes they span; false when the description
// covers more memory than the harness gives a case.
bool layOut(Side& side)
{
    side.positions.clear();
    if (side.hasTable) {
        side.positions.push_back(0);  // an index raster holds one sample per pixel
    } else {
        // The first sample of a pixel is always part of it (the grey sample of a grayscale pixel
        // is read there whatever the map says), then every position the map names inside it.
        if (side.info.planar || side.info.pixelStride >= 1)
            side.positions.push_back(0);
        const int count = std::clamp(side.info.numSamples, 0, static_cast<int>(ImageBufferInfo::maxSamples));
        for (int i = 0; i < count; ++i) {
            const int m = side.info.sampleMap[i];
            if (m >= 0 && (side.info.planar || m < side.info.pixelStride))
                side.positions.push_back(m);
        }
    }
    side.lo = side.hi = 0;
    if (side.width > 0 && side.height > 0 && !side.positions.empty()) {
        const auto [pmin, pmax] = std::minmax_element(side.positions.begin(), side.positions.end());
        const std::int64_t bps = side.sampleBytes();
        bool first = true;
        for (int y : {0, side.height - 1})
            for (int x : {0, side.width - 1})
                for (int p : {*pmin, *pmax}) {
                    const std::int64_t at = static_cast<std::int64_t>(y) * side.rowBytes + (x * side.step() + p) * bps;
                    side.lo = first ? at : std::min(side.lo, at);
                    side.hi = first ? at + bps : std::max(side.hi, at + bps);
                    first = false;
                }
    }
    if (side.hi - side.lo > maxFootprint)
        return false;
    side.bytes = side.span() + static_cast<std::size_t>(side.misalign);
    side.memory.reset(new std::uint8_t[side.bytes]);
    return true;
}

template <typename F>
TINCTOR_FUZZ_UNTRACED void forEachSample(const Side& side, int width, int height, F&& f)
{
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int p : side.positions)
                f(side.offset(x, y, p));
}

float top(int bits)
{
    const double v = std::ldexp(1.0, std::clamp(bits, 0, 127)) - 1.0;
    return v > FLT_MAX ? FLT_MAX : static_cast<float>(v);
}

// Source samples: the pool's bytes as they come (any float bit pattern); in tame mode float
// samples are brought into the description's range, and index samples into the table.
TINCTOR_FUZZ_UNTRACED void fillSource(Side& src, const std::vector<std::uint8_t>& pool, std::size_t& cursor, bool tame)
{
    std::uint8_t* base = src.base();
    tinctor_fuzz::fillFrom(pool, cursor, base, src.span());
    if (!tame || src.width <= 0 || src.height <= 0)
        return;
    const int bps = src.sampleBytes();
    forEachSample(src, src.width, src.height, [&](std::int64_t at) {
        std::uint8_t* p = base + at;
        std::uint32_t raw = 0;
        std::memcpy(&raw, p, static_cast<std::size_t>(bps));
        if (src.hasTable) {
            const std::uint32_t index = raw % static_cast<std::uint32_t>(src.table.numEntries());
            if (bps == 4) {  // the only 4-byte transformer sample is float
                const float f = static_cast<float>(index);
                std::memcpy(p, &f, 4);
            } else {
                std::memcpy(p, &index, static_cast<std::size_t>(bps));  // little-endian low bytes
            }
        } else if (src.info.dataType == ImageBufferInfo::FLOAT32) {
            const float f = static_cast<float>((raw & 0xFFFF) / 65535.0) * top(src.info.bitsPerSample);
            std::memcpy(p, &f, 4);
        }
    });
}

void setRanges(ImageTransformer& t, const float (&settings)[4], const bool (&given)[4])
{
    if (given[0])
        t.setSourceRangeWidth(settings[0]);
    if (given[1])
        t.setSourceRangeCenter(settings[1]);
    if (given[2])
        t.setDestinationRangeWidth(settings[2]);
    if (given[3])
        t.setDestinationRangeCenter(settings[3]);
}

struct Case {
    Side dst;
    Side src;
    float ranges[4] = {};
    bool rangeGiven[4] = {};
    bool setTwice = false;
    ImageBufferInfo makeDst, makeSrc;       // the descriptions the transformers are made for
    std::vector<std::uint8_t> dstWritable;  // 1 where the destination may be written
    int writtenRows = 0, writtenPixels = 0; // the part of the destination a transform converts
    std::vector<std::uint8_t> source;       // the source as filled
};

// With TINCTOR_FUZZ_OUTCOMES set, how many transforms converted and which refusals came, printed
// at exit: a look at what a corpus reaches.
std::map<std::string, long>* outcomes()
{
    static std::map<std::string, long>* counts = [] {
        if (!std::getenv("TINCTOR_FUZZ_OUTCOMES"))
            return static_cast<std::map<std::string, long>*>(nullptr);
        static std::map<std::string, long> m;
        std::atexit([] {
            for (const auto& [what, n] : m)
                std::fprintf(stderr, "%8ld  %s\n", n, what.c_str());
        });
        return &m;
    }();
    return counts;
}

void count(const char* what)
{
    if (std::map<std::string, long>* m = outcomes())
        ++(*m)[what];
}

bool describing() { return std::getenv("TINCTOR_FUZZ_DESCRIBE") != nullptr; }

// A destination range setting in force, by the rules the transformer applies: a width unless it
// is exactly FLT_MAX (by bit pattern), a centre unless it is 0, -0 or NaN.
bool destinationRangeSet(const Case& c)
{
    std::uint32_t width;
    std::memcpy(&width, &c.ranges[2], sizeof width);
    const float center = c.ranges[3];
    return (c.rangeGiven[2] && width != 0x7F7FFFFFu) || (c.rangeGiven[3] && (center < 0.0f || center > 0.0f));
}

// What a written destination sample may hold where the harness knows it independently of the
// conversion: [0, max], whole numbers only for indexes.
struct OutputBound {
    bool known = false;
    double max = 0.0;
};

OutputBound outputBound(const Case& c)
{
    const int type = c.makeDst.dataType;  // the transformer's destination sample type
    if (c.dst.hasTable) {
        // Integer index rasters keep the low bits of the index: bounded when every index fits.
        const std::int64_t entries = c.dst.table.numEntries();
        const int bytes = c.dst.indexSampleBytes;
        if (type == ImageBufferInfo::FLOAT32 || (bytes < 4 && entries <= (std::int64_t{1} << (8 * bytes))))
            return {true, static_cast<double>(entries - 1)};
        return {};
    }
    if (destinationRangeSet(c))
        return {};
    const int bits = c.dst.info.bitsPerSample;
    if (type == ImageBufferInfo::UINT8 || type == ImageBufferInfo::UINT16) {
        const int width = type == ImageBufferInfo::UINT8 ? 8 : 16;
        return {true, bits < 0 ? 0.0 : bits >= width ? std::ldexp(1.0, width) - 1.0 : std::ldexp(1.0, bits) - 1.0};
    }
    if (type == ImageBufferInfo::FLOAT32 && bits >= 0) {
        const double v = std::ldexp(1.0, std::min(bits, 1024)) - 1.0;
        return {true, v > static_cast<double>(FLT_MAX) ? static_cast<double>(FLT_MAX) : static_cast<double>(static_cast<float>(v))};
    }
    return {};
}

double sampleAt(const std::uint8_t* p, int type)
{
    if (type == ImageBufferInfo::UINT8)
        return *p;
    if (type == ImageBufferInfo::UINT16) {
        std::uint16_t v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    float f;
    std::memcpy(&f, p, sizeof f);
    return f;
}

void setUp(ImageTransformer& t, const Case& c)
{
    const Side& dst = c.dst;
    const Side& src = c.src;
    const _dimension<int> dstSize(dst.width, dst.height), srcSize(src.width, src.height);
    t.setDestination(dst.data(), dstSize, dst.rowBytes, dst.info);
    t.setSource(src.data(), srcSize, src.rowBytes, src.info);
    if (dst.hasTable)
        t.setDestinationClut(dst.table);
    if (src.hasTable)
        t.setSourceClut(src.table);
    setRanges(t, c.ranges, c.rangeGiven);
    if (c.setTwice)  // the setters replace what they held: setting again changes nothing
        setRanges(t, c.ranges, c.rangeGiven);
}

// What one transformer did with the case.
struct Attempt {
    bool made = false;
    bool converted = false;
    std::string refusal;
    std::vector<std::uint8_t> out;  // the destination memory afterwards
};

// Whether out differs from prefill only where the destination may be written.
TINCTOR_FUZZ_UNTRACED bool onlyWritable(const std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& prefill,
                                        const std::vector<std::uint8_t>& writable)
{
    for (std::size_t i = 0; i < out.size(); ++i)
        if (!writable[i] && out[i] != prefill[i])
            return false;
    return true;
}

// Whether two runs over differing prefills wrote the same bytes: each byte either holds the same
// value in both or was left alone by both.
TINCTOR_FUZZ_UNTRACED bool sameWrites(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b,
                                      const std::vector<std::uint8_t>& prefillA, const std::vector<std::uint8_t>& prefillB)
{
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i] && (a[i] != prefillA[i] || b[i] != prefillB[i]))
            return false;
    return true;
}

// Makes a transformer (a factory's, or the registry's for a null factory) with the heap filled with
// `garbage`, runs it over a destination prefilled with `prefill` and checks what it touched; with
// `again`, runs it a second time over its own output, which must stay as it is.
Attempt attempt(TransformerFactory* factory, Case& c, const std::vector<std::uint8_t>& prefill, std::uint8_t garbage,
                bool again)
{
    Attempt a;
    Side& dst = c.dst;
    Side& src = c.src;
    const HeapGarbage fill(garbage);
    std::unique_ptr<ImageTransformer> t(factory ? factory->create(c.makeDst, c.makeSrc)
                                                : DefaultTransformerRegistry::create(c.makeDst, c.makeSrc));
    if (!t)
        return a;
    a.made = true;
    setUp(*t, c);
    std::copy(prefill.begin(), prefill.end(), dst.memory.get());
    try {
        t->transform();
        a.converted = true;
    } catch (const Vantrel::Exception& e) {
        a.refusal = e.what();
    }
    FUZZ_CHECK(std::equal(c.source.begin(), c.source.end(), src.memory.get()));
    a.out.assign(dst.memory.get(), dst.memory.get() + dst.bytes);
    if (!a.converted) {
        // Every refusal comes before the first destination byte changes.
        FUZZ_CHECK(a.out == prefill);
        return a;
    }
    FUZZ_CHECK(onlyWritable(a.out, prefill, c.dstWritable));
    if (again) {
        t->transform();
        FUZZ_CHECK(std::equal(a.out.begin(), a.out.end(), dst.memory.get()));
        FUZZ_CHECK(std::equal(c.source.begin(), c.source.end(), src.memory.get()));
    }
    return a;
}

// Checks that every destination sample either run wrote lies inside the bound.
TINCTOR_FUZZ_UNTRACED void checkRange(const Case& c, const OutputBound& bound, const std::vector<std::uint8_t>& first,
                                      const std::vector<std::uint8_t>& second, const std::vector<std::uint8_t>& prefill,
                                      const std::vector<std::uint8_t>& otherPrefill)
{
    const Side& dst = c.dst;
    const int type = c.makeDst.dataType;
    const std::size_t bps = static_cast<std::size_t>(dst.sampleBytes());
    forEachSample(dst, c.writtenPixels, c.writtenRows, [&](std::int64_t at) {
        const std::size_t i = static_cast<std::size_t>(dst.misalign + at);
        if (std::memcmp(&first[i], &prefill[i], bps) == 0 && std::memcmp(&second[i], &otherPrefill[i], bps) == 0)
            return;  // not written (a conversion leaves the samples beyond its channels alone)
        const double v = sampleAt(&first[i], type);
        if (!(v >= 0.0 && v <= bound.max && (!dst.hasTable || v == std::floor(v)))) {
            std::fprintf(stderr, "destination sample at byte %zu holds %.9g, outside [0, %.9g]\n", i, v, bound.max);
            FUZZ_CHECK(!"written sample outside the destination range");
        }
    });
}

TINCTOR_FUZZ_UNTRACED void makePrefills(std::vector<std::uint8_t>& prefill, std::vector<std::uint8_t>& otherPrefill,
                                        std::uint8_t salt)
{
    for (std::size_t i = 0; i < prefill.size(); ++i) {
        prefill[i] = static_cast<std::uint8_t>(i * 131u + salt);
        otherPrefill[i] = static_cast<std::uint8_t>(~prefill[i]);  // differs from prefill in every byte
    }
}

// Runs a factory's transformers (or the registry's) on the case and checks what they did.
void run(TransformerFactory* factory, Case& c, std::uint8_t salt)
{
    std::vector<std::uint8_t> prefill(c.dst.bytes), otherPrefill(c.dst.bytes);
    makePrefills(prefill, otherPrefill, salt);
    const Attempt first = attempt(factory, c, prefill, 0xFF, true);
    if (!first.made)
        return;
    count(first.converted ? "converted" : first.refusal.c_str());
    if (describing())
        std::fprintf(stderr, "salt %d: %s\n", salt, first.converted ? "converted" : first.refusal.c_str());

    // Another transformer, other heap garbage, another prefill: the same outcome and written bytes.
    const Attempt second = attempt(factory, c, otherPrefill, 0x41, false);
    FUZZ_CHECK(second.made && second.converted == first.converted && second.refusal == first.refusal);
    if (!first.converted)
        return;
    FUZZ_CHECK(sameWrites(first.out, second.out, prefill, otherPrefill));

    // Every written sample inside the destination range, where the harness knows the range.
    const OutputBound bound = outputBound(c);
    if (bound.known) {
        checkRange(c, bound, first.out, second.out, prefill, otherPrefill);
        count(c.dst.hasTable ? "(of these, destination indexes bounded)" : "(of these, destination samples bounded)");
    }
}

// With TINCTOR_FUZZ_DESCRIBE set, each case is printed before it runs.
void describeSide(const char* name, const Side& s)
{
    std::fprintf(stderr, "%s: %dx%d rowBytes %d misalign %d scheme %d type %d bits %d samples %d planar %d stride %d map",
                 name, s.width, s.height, s.rowBytes, s.misalign, static_cast<int>(s.info.colorSpace.scheme),
                 s.info.dataType, s.info.bitsPerSample, s.info.numSamples, s.info.planar, s.info.pixelStride);
    for (int i = 0; i < std::clamp(s.info.numSamples, 0, 16); ++i)
        std::fprintf(stderr, " %d", s.info.sampleMap[i]);
    if (s.hasTable)
        std::fprintf(stderr, " | table %d entries, scheme %d type %d samples %d", s.table.numEntries(),
                     static_cast<int>(s.entryInfo.colorSpace.scheme), s.entryInfo.dataType, s.entryInfo.numSamples);
    std::fprintf(stderr, " | footprint %lld bytes\n", static_cast<long long>(s.hi - s.lo));
}

TINCTOR_FUZZ_UNTRACED void markWritable(Case& c)
{
    Side& dst = c.dst;
    Side& src = c.src;
    c.dstWritable.assign(dst.bytes, 0);
    if (dst.width < 0 || dst.height < 0 || src.width < 0 || src.height < 0)
        return;
    const int rows = dst.rowBytes == 0 || src.rowBytes == 0 ? 0 : std::min(dst.height, src.height);
    const int pixels = dst.step() == 0 || src.step() == 0 ? 0 : std::min(dst.width, src.width);
    c.writtenRows = rows;
    c.writtenPixels = pixels;
    const int bps = dst.sampleBytes();
    forEachSample(dst, pixels, rows, [&](std::int64_t at) {
        for (int b = 0; b < bps; ++b)
            c.dstWritable[static_cast<std::size_t>(dst.misalign + at + b)] = 1;
    });
}

// A lookup table for one side: its entry description and entries, kept only when the table
// accepts them. The index raster is described to match in coherent mode.
void tableFrom(ByteReader& in, bool coherent, ColorSpace::Scheme scheme, Side& side, const std::vector<std::uint8_t>& pool,
               std::size_t& cursor)
{
    const ColorSpace::Scheme entryScheme = coherent ? scheme : in.pick(schemes);
    const int entryType = dataTypeFrom(in, coherent);
    side.entryInfo = describe(in, coherent, entryScheme, entryType, 1, 1, false);
    const std::uint8_t n = in.u8();
    const int oddEntries[] = {0, -1, INT_MIN, 257, 1000};
    const int numEntries = coherent || n < 240 ? 1 + n % 64 + (n >= 200 ? 192 : 0) : oddEntries[n % 5];
    std::size_t entryBytes = 0;
    const int samples = side.entryInfo.numSamples;
    if (numEntries > 0 && samples > 0 && samples <= ImageBufferInfo::maxSamples)
        entryBytes = static_cast<std::size_t>(numEntries) * static_cast<std::size_t>(samples) *
                     static_cast<std::size_t>(std::max(side.entryInfo.bytesPerSample(), 1));
    side.entries.resize(entryBytes);
    tinctor_fuzz::fillFrom(pool, cursor, side.entries.data(), entryBytes);
    try {
        side.table = Clut(side.entryInfo, numEntries, side.entries.empty() ? nullptr : side.entries.data());
        side.hasTable = true;
    } catch (const Vantrel::Exception&) {
        side.hasTable = false;
        return;
    }
    if (coherent) {
        // One integer index a pixel, stored in a sample as wide as the transformer reads.
        const int bytes = std::max(side.entryInfo.bytesPerSample(), 1);
        const int indexType = bytes == 1 ? ImageBufferInfo::UINT8 : bytes == 2 ? ImageBufferInfo::UINT16 : ImageBufferInfo::UINT32;
        ImageBufferInfo index(entryScheme, indexType, bytes * 8);
        index.numSamples = 1;
        index.pixelStride = 1;
        index.setSampleMap(nullptr);
        side.info = index;
        side.rowBytes = side.width * bytes * (in.u8() % 2 ? 1 : -1);
    } else if (in.u8() & 1) {
        // An index raster of any type, in the table's colour space or another.
        const int indexTypes[] = {ImageBufferInfo::UINT8, ImageBufferInfo::UINT16, ImageBufferInfo::UINT32,
                                  ImageBufferInfo::FLOAT32};
        ImageBufferInfo index(in.u8() & 1 ? entryScheme : in.pick(schemes), in.pick(indexTypes), 8);
        index.numSamples = in.u8() % 3;
        index.pixelStride = 1;
        index.planar = (in.u8() & 1) != 0;
        side.info = index;
    }
}

std::vector<TransformerFactory*> allFactories()
{
    std::vector<TransformerFactory*> list;
    for (ColorSpaceTransformerFactory* f : DefaultTransformerRegistry::factories())
        list.push_back(f);
    if (TransformerFactory* identity = DefaultTransformerRegistry::identityFactory())
        list.push_back(identity);
    return list;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::vector<TransformerFactory*> factories = [] {
        Tinctor::initialize();
        return allFactories();
    }();

    ByteReader in(data, size);
    const std::uint8_t flags = in.u8();
    const bool coherent = (flags & 1) == 0;
    const bool srcTable = (flags & 2) != 0;
    const bool dstTable = (flags & 4) != 0;
    const bool tame = (flags & 8) == 0;
    const bool retype = (flags & 16) != 0;  // the transformer is made for other sample types
    // Coherent cases take their schemes from one factory, so that it converts them; the same
    // byte chooses who builds the transformers.
    const std::uint8_t builders = in.u8();
    const std::size_t chosenIndex = builders % factories.size();
    TransformerFactory* chosen = factories[chosenIndex];
    ColorSpace::Scheme dstScheme, srcScheme;
    if (coherent && chosen != DefaultTransformerRegistry::identityFactory()) {
        dstScheme = chosen->getDestinationScheme();
        srcScheme = chosen->getSourceScheme();
    } else if (coherent) {
        dstScheme = srcScheme = schemes[1 + in.u8() % 6];
    } else {
        dstScheme = in.pick(schemes);
        srcScheme = in.pick(schemes);
    }

    Case c;
    c.setTwice = (flags & 32) != 0;
    Side* sides[] = {&c.dst, &c.src};
    const ColorSpace::Scheme sideSchemes[] = {dstScheme, srcScheme};
    for (int i = 0; i < 2; ++i) {
        Side& s = *sides[i];
        s.width = sizeFrom(in, coherent);
        s.height = sizeFrom(in, coherent);
        const int type = dataTypeFrom(in, coherent);
        s.info = describe(in, coherent, sideSchemes[i], type, s.width, s.height);
        s.rowBytes = rowBytesFrom(in, coherent, s.info, s.width);
        const std::uint8_t m = in.u8();
        s.misalign = !coherent && m >= 240 ? 1 + m % 3 : 0;
    }
    for (int i = 0; i < 4; ++i) {
        const std::uint8_t mode = in.u8();
        c.rangeGiven[i] = mode % 4 != 0;
        c.ranges[i] = mode % 4 == 1   ? in.rawFloat()
                      : mode % 4 == 2 ? in.pick(edgeFloats)
                                      : static_cast<float>(static_cast<int>(in.u8()) - 64);
    }
    std::uint8_t retypes[2] = {in.u8(), in.u8()};

    const std::vector<std::uint8_t> pool = in.rest();
    std::size_t cursor = 0;
    ByteReader tables(pool.data(), pool.size());
    if (dstTable)
        tableFrom(tables, coherent, dstScheme, c.dst, pool, cursor);
    if (srcTable)
        tableFrom(tables, coherent, srcScheme, c.src, pool, cursor);

    // The descriptions the transformers are made for: the entries' on an indexed side.
    ImageBufferInfo& makeDst = c.makeDst;
    ImageBufferInfo& makeSrc = c.makeSrc;
    makeDst = c.dst.hasTable ? c.dst.entryInfo : c.dst.info;
    makeSrc = c.src.hasTable ? c.src.entryInfo : c.src.info;
    if (retype) {
        makeDst.dataType = dataTypes[retypes[0] % 3];
        makeSrc.dataType = dataTypes[retypes[1] % 3];
    }
    c.dst.indexSampleBytes = std::max(makeDst.bytesPerSample(), 1);
    c.src.indexSampleBytes = std::max(makeSrc.bytesPerSample(), 1);

    if (!layOut(c.dst) || !layOut(c.src))
        return 0;
    fillSource(c.src, pool, cursor, tame);
    c.source.assign(c.src.memory.get(), c.src.memory.get() + c.src.bytes);
    markWritable(c);
    if (describing()) {
        describeSide("destination", c.dst);
        describeSide("source", c.src);
        std::fprintf(stderr, "ranges:");
        for (int i = 0; i < 4; ++i)
            if (c.rangeGiven[i])
                std::fprintf(stderr, " [%d] %g", i, c.ranges[i]);
        std::fprintf(stderr, "\n");
    }

    const std::vector<std::uint8_t> dstEntries = c.dst.entries, srcEntries = c.src.entries;
    // Each builder prefills the destination after its place in the list of every factory and the
    // registry (the registry last).
    const auto saltOf = [](std::size_t place) { return static_cast<std::uint8_t>(place * 29u); };
    if (builders >= 0xF0) {
        for (std::size_t i = 0; i < factories.size(); ++i)
            run(factories[i], c, saltOf(i));
        run(nullptr, c, saltOf(factories.size()));
    } else if (builders >= 0xE0) {
        run(nullptr, c, saltOf(factories.size()));
    } else {
        run(chosen, c, saltOf(chosenIndex));
    }
    FUZZ_CHECK(dstEntries == c.dst.entries && srcEntries == c.src.entries);
    return 0;
}
