// Megapixels per second of every registered conversion in the nine sample-type pairings, on a
// large odd-width raster (memory-bound) and a cache-sized one, in the layouts clients use, with
// the streaming bound of each job beside it: memcpy of the source bytes, and a loop that reads
// the source bytes and writes the destination bytes.
//
// Names: <job>/<layout>/<dst>_from_<src>/<size>, e.g. CMYK_from_RGB/interleaved/u8_from_u8/large.
#include <vr_tinctor/Tinctor.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <utility>
#include <string>
#include <vector>

using namespace Vantrel;

namespace {

struct Size {
    const char* name;
    int width, height;
};
const Size kSizes[] = {{"large", 4097, 1024}, {"cache", 257, 64}};

struct SampleType {
    const char* name;
    int dataType;
    int bytes;
    int bits;
};
const SampleType kTypes[] = {
    {"u8", ImageBufferInfo::UINT8, 1, 8}, {"u16", ImageBufferInfo::UINT16, 2, 16}, {"f32", ImageBufferInfo::FLOAT32, 4, 1}};

enum class Layout { Interleaved, Reordered, Padded, Planar, PaletteSource, PaletteDestination };
const char* nameOf(Layout l)
{
    switch (l) {
    case Layout::Interleaved: return "interleaved";
    case Layout::Reordered: return "reordered";
    case Layout::Padded: return "padded";
    case Layout::Planar: return "planar";
    case Layout::PaletteSource: return "palette-source";
    default: return "palette-destination";
    }
}

const char* nameOf(ColorSpace::Scheme s)
{
    switch (s) {
    case ColorSpace::RGB: return "RGB";
    case ColorSpace::CMYK: return "CMYK";
    case ColorSpace::GRAYSCALE: return "gray";
    case ColorSpace::RGBK: return "RGBK";
    case ColorSpace::YIQ: return "YIQ";
    case ColorSpace::YIQK: return "YIQK";
    default: return "?";
    }
}

// Random samples across the whole range of the type (floats in [0, 1]).
std::vector<unsigned char> randomSamples(std::size_t count, const SampleType& type, std::uint32_t seed)
{
    std::vector<unsigned char> bytes(count * static_cast<std::size_t>(type.bytes));
    std::mt19937 rng(seed);
    for (std::size_t i = 0; i < count; ++i) {
        if (type.bytes == 1) {
            bytes[i] = static_cast<unsigned char>(rng());
        } else if (type.bytes == 2) {
            const auto v = static_cast<std::uint16_t>(rng());
            std::memcpy(&bytes[2 * i], &v, 2);
        } else {
            const float v = static_cast<float>(rng() % 65536) / 65535.0f;
            std::memcpy(&bytes[4 * i], &v, 4);
        }
    }
    return bytes;
}

// A description of the scheme's pixels in the layout, for a raster of `size`.
ImageBufferInfo describe(ColorSpace::Scheme scheme, const SampleType& type, Layout layout, const Size& size)
{
    ImageBufferInfo info(scheme, type.dataType, type.bits);
    const int n = info.numSamples;
    if (layout == Layout::Reordered && n > 1) {
        int map[ImageBufferInfo::maxSamples];
        for (int i = 0; i < n; ++i)
            map[i] = n - 1 - i;
        info.setSampleMap(map);
    } else if (layout == Layout::Padded) {
        info.pixelStride = n + 1;
    } else if (layout == Layout::Planar) {
        info.planar = true;
        int map[ImageBufferInfo::maxSamples];
        for (int i = 0; i < n; ++i)
            map[i] = i * size.width * size.height;
        info.setSampleMap(map);
    }
    return info;
}

struct Job {
    ColorSpace::Scheme dst, src;
};

const Job kJobs[] = {
    {ColorSpace::RGB, ColorSpace::CMYK},  {ColorSpace::RGBK, ColorSpace::CMYK}, {ColorSpace::CMYK, ColorSpace::RGB},
    {ColorSpace::GRAYSCALE, ColorSpace::RGB}, {ColorSpace::RGB, ColorSpace::YIQ}, {ColorSpace::YIQ, ColorSpace::RGB},
    {ColorSpace::YIQK, ColorSpace::CMYK}, {ColorSpace::CMYK, ColorSpace::YIQK}, {ColorSpace::RGB, ColorSpace::YIQK},
    {ColorSpace::RGB, ColorSpace::GRAYSCALE}, {ColorSpace::RGB, ColorSpace::RGB},  // the copier
};

// One conversion over one raster, repeated.
void convert(benchmark::State& state, Job job, SampleType dstType, SampleType srcType, Layout layout, Size size)
{
    const bool paletteSource = layout == Layout::PaletteSource, paletteDestination = layout == Layout::PaletteDestination;
    const Layout pixelLayout = paletteSource || paletteDestination ? Layout::Interleaved : layout;
    ImageBufferInfo src = describe(job.src, srcType, pixelLayout, size);
    ImageBufferInfo dst = describe(job.dst, dstType, pixelLayout, size);
    const std::size_t pixels = static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height);

    std::unique_ptr<ImageTransformer> t(DefaultTransformerRegistry::create(dst, src));
    if (!t) {
        state.SkipWithError("no transformer");
        return;
    }
    std::vector<unsigned char> source, destination;
    ImageBufferInfo srcRaster = src, dstRaster = dst;
    if (paletteSource) {
        // 256 random entries; the raster holds random 8-bit indexes.
        const std::vector<unsigned char> entries = randomSamples(256u * static_cast<std::size_t>(src.numSamples), srcType, 7);
        t->setSourceClut(Clut(src, 256, entries.data()));
        srcRaster = ImageBufferInfo(job.src, ImageBufferInfo::UINT8, 8);
        srcRaster.numSamples = 1;
        srcRaster.pixelStride = 1;
        source = randomSamples(pixels, kTypes[0], 1);
    } else {
        const int samplesPerPixel = src.planar ? src.numSamples : src.pixelStride;
        source = randomSamples(pixels * static_cast<std::size_t>(samplesPerPixel), srcType, 1);
    }
    if (paletteDestination) {
        const std::vector<unsigned char> entries = randomSamples(256u * static_cast<std::size_t>(dst.numSamples), dstType, 9);
        t->setDestinationClut(Clut(dst, 256, entries.data()));
        dstRaster = ImageBufferInfo(job.dst, dstType.dataType, dstType.bits);
        dstRaster.numSamples = 1;
        dstRaster.pixelStride = 1;
        destination.assign(pixels * static_cast<std::size_t>(dstType.bytes), 0);
    } else {
        const int samplesPerPixel = dst.planar ? dst.numSamples : dst.pixelStride;
        destination.assign(pixels * static_cast<std::size_t>(samplesPerPixel) * static_cast<std::size_t>(dstType.bytes), 0);
    }
    const int srcStep = srcRaster.planar ? 1 : srcRaster.pixelStride;
    const int dstStep = dstRaster.planar ? 1 : dstRaster.pixelStride;
    const int srcBytes = paletteSource ? 1 : srcType.bytes;
    t->setSource(source.data(), _dimension<int>(size.width, size.height), size.width * srcStep * srcBytes, srcRaster);
    t->setDestination(destination.data(), _dimension<int>(size.width, size.height), size.width * dstStep * dstType.bytes,
                      dstRaster);
    for (auto _ : state) {
        t->transform();
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(pixels));
    state.counters["src_bytes_per_px"] = static_cast<double>(source.size()) / static_cast<double>(pixels);
    state.counters["dst_bytes_per_px"] = static_cast<double>(destination.size()) / static_cast<double>(pixels);
}

// The bound: read N bytes a pixel and write M bytes a pixel, as plainly as the machine can.
void stream(benchmark::State& state, std::size_t readBytes, std::size_t writeBytes, Size size)
{
    const std::size_t pixels = static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height);
    std::vector<unsigned char> in(pixels * readBytes, 1), out(pixels * writeBytes, 0);
    constexpr std::size_t chunk = 4096;  // pixels: the source and destination bytes stay in L1/L2
    for (auto _ : state) {
        if (readBytes == writeBytes) {
            std::memcpy(out.data(), in.data(), in.size());
        } else {
            // Read every source byte (a vectorised reduction), write every destination byte.
            for (std::size_t p = 0; p < pixels; p += chunk) {
                const std::size_t n = std::min(chunk, pixels - p);
                const unsigned char* s = in.data() + p * readBytes;
                std::uint64_t acc = 0;
                for (std::size_t i = 0; i + 8 <= n * readBytes; i += 8) {
                    std::uint64_t word;
                    std::memcpy(&word, s + i, 8);
                    acc ^= word;
                }
                std::memset(out.data() + p * writeBytes, static_cast<int>(acc & 0xFF), n * writeBytes);
            }
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(pixels));
}

// Bytes a pixel of the job reads and writes in a layout, as convert() lays the rasters out.
std::pair<int, int> bytesPerPixel(const Job& job, const SampleType& d, const SampleType& s, Layout layout)
{
    const int srcSamples = ColorSpace::channelCount(job.src), dstSamples = ColorSpace::channelCount(job.dst);
    const int pad = layout == Layout::Padded ? 1 : 0;
    const int read = layout == Layout::PaletteSource ? 1 : (srcSamples + pad) * s.bytes;
    const int write = layout == Layout::PaletteDestination ? d.bytes : (dstSamples + pad) * d.bytes;
    return {read, write};
}

void registerAll()
{
    for (const Size& size : kSizes) {
        std::set<std::pair<int, int>> bounds;
        for (const Job& job : kJobs)
            for (const SampleType& d : kTypes)
                for (const SampleType& s : kTypes) {
                    // Every job and pair interleaved; the other layouts on the 8-bit pair.
                    std::vector<Layout> layouts = {Layout::Interleaved};
                    if (d.bytes == 1 && s.bytes == 1)
                        layouts.insert(layouts.end(), {Layout::Reordered, Layout::Padded, Layout::Planar,
                                                       Layout::PaletteSource, Layout::PaletteDestination});
                    for (Layout layout : layouts) {
                        const std::string name = std::string(nameOf(job.dst)) + "_from_" + nameOf(job.src) + "/" +
                                                 nameOf(layout) + "/" + d.name + "_from_" + s.name + "/" + size.name;
                        benchmark::RegisterBenchmark(name.c_str(), convert, job, d, s, layout, size)
                            ->Unit(benchmark::kMillisecond);
                        bounds.insert(bytesPerPixel(job, d, s, layout));
                    }
                }
        for (const auto& [r, w] : bounds) {
            const std::string name = "bound/read" + std::to_string(r) + "_write" + std::to_string(w) + "/" + size.name;
            benchmark::RegisterBenchmark(name.c_str(), stream, static_cast<std::size_t>(r), static_cast<std::size_t>(w), size)
                ->Unit(benchmark::kMillisecond);
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    Tinctor::initialize();
    registerAll();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Tinctor::clear();
    return 0;
}
