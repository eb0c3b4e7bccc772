// Megapixels per second of every registered conversion in the nine sample-type pairings, on a
// large odd-width raster (memory-bound) and a cache-sized one, in the layouts clients use, with
// the streaming bound of each job beside it: a loop that reads the source bytes and writes the
// destination bytes, through the cache or around it, whichever is faster. On the 8-bit pair, RGB to CMYK and to gray
// also run on all cores (one transformer per band of rows and thread, as the tool does) beside
// every thread streaming its own band; peer libraries, where the build found them, run the same
// jobs on the same pixels (peers_bench.cpp).
//
// Names: <job>/<layout>/<dst>_from_<src>/<size>, e.g. CMYK_from_RGB/interleaved/u8_from_u8/large;
// bound/read<N>_write<M>/<size>; threaded ones CMYK_from_RGB/threads-<T>/u8_from_u8/huge and
// bound/read<N>_write<M>/threads-<T>/huge; peers peer/<library.function>/<job>/<layout>/<pair>/<size>.
#include "BenchSupport.h"

#include <vr_tinctor/Tinctor.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <utility>
#include <string>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

using namespace Vantrel;
using VantrelBench::kHuge;
using VantrelBench::kSizes;
using VantrelBench::Size;

std::vector<unsigned char> VantrelBench::randomBytes(std::size_t count, std::uint32_t seed)
{
    std::vector<unsigned char> bytes(count);
    std::mt19937 rng(seed);
    for (unsigned char& b : bytes)
        b = static_cast<unsigned char>(rng());
    return bytes;
}

namespace {

struct SampleType {
    const char* name;
    int dataType;
    int bytes;
    int bits;
};
const SampleType kTypes[] = {
    {"u8", ImageBufferInfo::UINT8, 1, 8}, {"u16", ImageBufferInfo::UINT16, 2, 16}, {"f32", ImageBufferInfo::FLOAT32, 4, 1}};

// Reordered reverses the sample map of both sides; Swapped only the destination's (RGB to BGR for
// the copier). Padded gives both sides' pixels one sample more than their channels, PaddedSource
// only the source's (RGBX into packed grey, say). PaletteDestinationNatural converts a smooth
// gradient image of few distinct colours onto a regular colour cube, where PaletteDestination
// converts random samples onto random entries.
// A transformer keeps its palette search from one transform to the next while the table stays the
// same, so those two measure transforms after the first; PaletteDestinationFirst alternates between
// two random tables, so that every transform is a first one and builds its search afresh.
enum class Layout {
    Interleaved, Reordered, Swapped, Padded, PaddedSource, Planar, PaletteSource, PaletteDestination, PaletteDestinationNatural,
    PaletteDestinationFirst
};
const char* nameOf(Layout l)
{
    switch (l) {
    case Layout::Interleaved: return "interleaved";
    case Layout::Reordered: return "reordered";
    case Layout::Swapped: return "swapped";
    case Layout::Padded: return "padded";
    case Layout::PaddedSource: return "padded-source";
    case Layout::Planar: return "planar";
    case Layout::PaletteSource: return "palette-source";
    case Layout::PaletteDestination: return "palette-destination";
    case Layout::PaletteDestinationFirst: return "palette-destination-first";
    default: return "palette-destination-natural";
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
    if (type.bytes == 1)
        return VantrelBench::randomBytes(count, seed);
    std::vector<unsigned char> bytes(count * static_cast<std::size_t>(type.bytes));
    std::mt19937 rng(seed);
    for (std::size_t i = 0; i < count; ++i) {
        if (type.bytes == 2) {
            const auto v = static_cast<std::uint16_t>(rng());
            std::memcpy(&bytes[2 * i], &v, 2);
        } else {
            const float v = static_cast<float>(rng() % 65536) / 65535.0f;
            std::memcpy(&bytes[4 * i], &v, 4);
        }
    }
    return bytes;
}

// 8-bit pixels of `samples` channels in smooth gradients (one along x, one along y, one along the
// diagonal, one against it), each quantised to 16 levels: long runs of equal pixels and a few
// hundred distinct colours, as in a flat-shaded picture.
std::vector<unsigned char> gradientSamples(const Size& size, int samples)
{
    std::vector<unsigned char> bytes(size.pixels() * static_cast<std::size_t>(samples));
    const int w = std::max(size.width - 1, 1), h = std::max(size.height - 1, 1);
    std::size_t i = 0;
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x)
            for (int c = 0; c < samples; ++c) {
                const int ramps[4] = {255 * x / w, 255 * y / h, 255 * (x + y) / (w + h), 255 * (w - x + y) / (w + h)};
                bytes[i++] = static_cast<unsigned char>(ramps[c % 4] / 16 * 17);
            }
    return bytes;
}

// 256 entries of a regular cube of 8-bit colours: 256 greys, 8 x 8 x 4 for three channels,
// 4 levels each for four.
std::vector<unsigned char> cubeEntries(int samples)
{
    int levels[4] = {256, 1, 1, 1};
    if (samples == 3)
        levels[0] = 8, levels[1] = 8, levels[2] = 4;
    else if (samples == 4)
        levels[0] = levels[1] = levels[2] = levels[3] = 4;
    else if (samples == 2)
        levels[0] = levels[1] = 16;
    std::vector<unsigned char> bytes;
    for (int e = 0; e < 256; ++e)
        for (int c = 0, rest = e; c < samples; ++c) {
            const int n = c < 4 ? levels[c] : 1;
            bytes.push_back(static_cast<unsigned char>(n > 1 ? rest % n * 255 / (n - 1) : 0));
            rest /= n;
        }
    return bytes;
}

// A description of the scheme's pixels in the layout, for a raster of `size`.
ImageBufferInfo describe(ColorSpace::Scheme scheme, const SampleType& type, Layout layout, const Size& size)
{
    ImageBufferInfo info(scheme, type.dataType, type.bits);
    const int n = info.numSamples;
    if ((layout == Layout::Reordered || layout == Layout::Swapped) && n > 1) {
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
    const bool paletteSource = layout == Layout::PaletteSource;
    const bool natural = layout == Layout::PaletteDestinationNatural;
    const bool first = layout == Layout::PaletteDestinationFirst;
    const bool paletteDestination = layout == Layout::PaletteDestination || natural || first;
    const Layout pixelLayout = paletteSource || paletteDestination ? Layout::Interleaved : layout;
    const Layout srcLayout = layout == Layout::Swapped ? Layout::Interleaved : layout == Layout::PaddedSource ? Layout::Padded : pixelLayout;
    ImageBufferInfo src = describe(job.src, srcType, srcLayout, size);
    ImageBufferInfo dst = describe(job.dst, dstType, layout == Layout::PaddedSource ? Layout::Interleaved : pixelLayout, size);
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
    } else if (natural) {
        source = gradientSamples(size, src.pixelStride);
    } else {
        const int samplesPerPixel = src.planar ? src.numSamples : src.pixelStride;
        source = randomSamples(pixels * static_cast<std::size_t>(samplesPerPixel), srcType, 1);
    }
    std::vector<Clut> tables;
    if (paletteDestination) {
        const std::vector<unsigned char> entries =
            natural ? cubeEntries(dst.numSamples) : randomSamples(256u * static_cast<std::size_t>(dst.numSamples), dstType, 9);
        tables.emplace_back(dst, 256, entries.data());
        if (first) {
            const std::vector<unsigned char> others = randomSamples(256u * static_cast<std::size_t>(dst.numSamples), dstType, 10);
            tables.emplace_back(dst, 256, others.data());
        }
        t->setDestinationClut(tables[0]);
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
    std::size_t table = 0;
    for (auto _ : state) {
        if (first)
            t->setDestinationClut(tables[++table % 2]);
        t->transform();
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(pixels));
    state.counters["src_bytes_per_px"] = static_cast<double>(source.size()) / static_cast<double>(pixels);
    state.counters["dst_bytes_per_px"] = static_cast<double>(destination.size()) / static_cast<double>(pixels);
}

// How the bound writes: through the cache, or with non-temporal stores that skip it (faster once
// the rasters outgrow the last-level cache, slower while they fit).
enum class Stores { Cached, NonTemporal };

// Reads `pixels` pixels of N bytes and writes as many of M bytes, as plainly as the machine can,
// in rows of `width` pixels.
void streamPixels(const unsigned char* in, unsigned char* out, std::size_t pixels, std::size_t width,
                  std::size_t readBytes, std::size_t writeBytes, Stores stores)
{
    if (readBytes == writeBytes) {
        if (stores == Stores::NonTemporal) {
            std::memcpy(out, in, pixels * readBytes);  // the C library streams a block this large
        } else {
            for (std::size_t p = 0; p < pixels; p += width)  // one memcpy a row, as a copy kernel does
                std::memcpy(out + p * writeBytes, in + p * readBytes, std::min(width, pixels - p) * readBytes);
        }
        return;
    }
    // Chunks of pixels whose source bytes stay in L1/L2, as a row kernel's do. Every source byte
    // is read (an XOR into four 16-byte registers, 64 bytes a step) and every destination byte
    // written (16-byte stores of the result; memset would pick rep stosb, slower on some machines).
    constexpr std::size_t chunk = 4096;
    typedef std::uint64_t Block __attribute__((vector_size(16)));
    for (std::size_t p = 0; p < pixels; p += chunk) {
        const std::size_t n = std::min(chunk, pixels - p), bytes = n * readBytes, outBytes = n * writeBytes;
        const unsigned char* s = in + p * readBytes;
        unsigned char* d = out + p * writeBytes;
        Block acc[4] = {};
        std::size_t i = 0;
        for (; i + 4 * sizeof(Block) <= bytes; i += 4 * sizeof(Block))
            for (int k = 0; k < 4; ++k) {
                Block block;
                std::memcpy(&block, s + i + k * sizeof(Block), sizeof(Block));
                acc[k] ^= block;
            }
        std::uint64_t tail = 0;
        for (; i < bytes; ++i)
            tail ^= s[i];
        const Block all = acc[0] ^ acc[1] ^ acc[2] ^ acc[3] ^ Block{tail, 0};
        i = 0;
#if defined(__SSE2__)
        if (stores == Stores::NonTemporal) {
            for (; i < outBytes && reinterpret_cast<std::uintptr_t>(d + i) % sizeof(Block) != 0; ++i)
                d[i] = static_cast<unsigned char>(all[0]);
            const __m128i value = reinterpret_cast<__m128i>(all);
            for (; i + sizeof(Block) <= outBytes; i += sizeof(Block))
                _mm_stream_si128(reinterpret_cast<__m128i*>(d + i), value);
        }
#endif
        for (; i + sizeof(Block) <= outBytes; i += sizeof(Block))
            std::memcpy(d + i, &all, sizeof(Block));
        for (; i < outBytes; ++i)
            d[i] = static_cast<unsigned char>(all[0]);
    }
#if defined(__SSE2__)
    if (stores == Stores::NonTemporal)
        _mm_sfence();
#endif
}

// The faster way of writing for `run(stores)` on this machine and these rasters: each tried a few
// times, the best time of each compared.
template <typename Run>
Stores fasterStores(const Run& run)
{
    double best[2] = {1e300, 1e300};
    for (int round = 0; round < 3; ++round)
        for (const Stores stores : {Stores::Cached, Stores::NonTemporal}) {
            const auto start = std::chrono::steady_clock::now();
            run(stores);
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            double& b = best[stores == Stores::Cached ? 0 : 1];
            b = std::min(b, took.count());
        }
    return best[1] < best[0] ? Stores::NonTemporal : Stores::Cached;
}

// The bound: read N bytes a pixel and write M bytes a pixel, with the faster kind of store.
void stream(benchmark::State& state, std::size_t readBytes, std::size_t writeBytes, Size size)
{
    const std::size_t pixels = size.pixels();
    std::vector<unsigned char> in(pixels * readBytes, 1), out(pixels * writeBytes, 0);
    const auto run = [&](Stores stores) {
        streamPixels(in.data(), out.data(), pixels, static_cast<std::size_t>(size.width), readBytes, writeBytes, stores);
    };
    const Stores stores = fasterStores(run);
    for (auto _ : state) {
        run(stores);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(pixels));
    state.counters["non_temporal"] = stores == Stores::NonTemporal;
}

// Runs body(0) ... body(threads - 1) on as many threads, this one taking the first, and waits for
// them: a thread is started for every run, as the tool does for every band.
template <typename Body>
void onThreads(unsigned threads, const Body& body)
{
    std::vector<std::thread> helpers;
    helpers.reserve(threads);
    for (unsigned t = 1; t < threads; ++t)
        helpers.emplace_back(body, t);
    body(0u);
    for (std::thread& helper : helpers)
        helper.join();
}

// Row band `t` of `threads` over `height` rows: the first ones a row taller.
std::pair<int, int> band(unsigned t, unsigned threads, int height)
{
    const int n = static_cast<int>(threads), i = static_cast<int>(t);
    return {height / n * i + std::min(i, height % n), height / n + (i < height % n ? 1 : 0)};
}

// One 8-bit interleaved conversion on `threads` threads through the public API: the image cut
// into bands of rows, one transformer for each.
void convertThreaded(benchmark::State& state, Job job, unsigned threads, Size size)
{
    const ImageBufferInfo src(job.src, ImageBufferInfo::UINT8, 8), dst(job.dst, ImageBufferInfo::UINT8, 8);
    const std::size_t pixels = size.pixels();
    const std::size_t srcRow = static_cast<std::size_t>(size.width) * static_cast<std::size_t>(src.pixelStride);
    const std::size_t dstRow = static_cast<std::size_t>(size.width) * static_cast<std::size_t>(dst.pixelStride);
    std::vector<unsigned char> source = VantrelBench::randomBytes(pixels * static_cast<std::size_t>(src.pixelStride), 1);
    std::vector<unsigned char> destination(pixels * static_cast<std::size_t>(dst.pixelStride), 0);
    std::vector<std::unique_ptr<ImageTransformer>> transformers;
    for (unsigned t = 0; t < threads; ++t) {
        const auto [first, rows] = band(t, threads, size.height);
        std::unique_ptr<ImageTransformer> transformer(DefaultTransformerRegistry::create(dst, src));
        if (!transformer) {
            state.SkipWithError("no transformer");
            return;
        }
        transformer->setSource(source.data() + static_cast<std::size_t>(first) * srcRow,
                               _dimension<int>(size.width, rows), static_cast<int>(srcRow), src);
        transformer->setDestination(destination.data() + static_cast<std::size_t>(first) * dstRow,
                                    _dimension<int>(size.width, rows), static_cast<int>(dstRow), dst);
        transformers.push_back(std::move(transformer));
    }
    for (auto _ : state) {
        onThreads(threads, [&](unsigned t) { transformers[t]->transform(); });
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(pixels));
    state.counters["src_bytes_per_px"] = src.pixelStride;
    state.counters["dst_bytes_per_px"] = dst.pixelStride;
    state.counters["threads"] = threads;
}

// The all-core bound: every thread streams its own band, with the faster kind of store.
void streamThreaded(benchmark::State& state, std::size_t readBytes, std::size_t writeBytes, unsigned threads, Size size)
{
    const std::size_t pixels = size.pixels(), width = static_cast<std::size_t>(size.width);
    std::vector<unsigned char> in(pixels * readBytes, 1), out(pixels * writeBytes, 0);
    const auto run = [&](Stores stores) {
        onThreads(threads, [&](unsigned t) {
            const auto [first, rows] = band(t, threads, size.height);
            const std::size_t start = static_cast<std::size_t>(first) * width;
            streamPixels(in.data() + start * readBytes, out.data() + start * writeBytes,
                         static_cast<std::size_t>(rows) * width, width, readBytes, writeBytes, stores);
        });
    };
    const Stores stores = fasterStores(run);
    for (auto _ : state) {
        run(stores);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(pixels));
    state.counters["threads"] = threads;
    state.counters["non_temporal"] = stores == Stores::NonTemporal;
}

// Bytes a pixel of the job reads and writes in a layout, as convert() lays the rasters out.
std::pair<int, int> bytesPerPixel(const Job& job, const SampleType& d, const SampleType& s, Layout layout)
{
    const int srcSamples = ColorSpace::channelCount(job.src), dstSamples = ColorSpace::channelCount(job.dst);
    const int pad = layout == Layout::Padded ? 1 : 0, srcPad = layout == Layout::PaddedSource ? 1 : pad;
    const int read = layout == Layout::PaletteSource ? 1 : (srcSamples + srcPad) * s.bytes;
    const bool paletteDestination = layout == Layout::PaletteDestination || layout == Layout::PaletteDestinationNatural ||
                                    layout == Layout::PaletteDestinationFirst;
    const int write = paletteDestination ? d.bytes : (dstSamples + pad) * d.bytes;
    return {read, write};
}

// 1, 2, 4, ... threads up to all the machine's cores, and all of them.
std::vector<unsigned> threadCounts()
{
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    std::vector<unsigned> counts;
    for (unsigned n = 1; n < cores; n *= 2)
        counts.push_back(n);
    counts.push_back(cores);
    return counts;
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
                    if (d.bytes == 1 && s.bytes == 1) {
                        layouts.insert(layouts.end(), {Layout::Reordered, Layout::Padded, Layout::PaddedSource, Layout::Planar,
                                                       Layout::PaletteSource, Layout::PaletteDestination,
                                                       Layout::PaletteDestinationNatural});
                        if (job.dst == job.src)
                            layouts.insert(layouts.end(), {Layout::Swapped, Layout::PaletteDestinationFirst});
                    }
                    // Palettes of 8-bit entries into 16-bit pixels too (a palette image into a
                    // 16-bit file).
                    if (d.bytes == 2 && s.bytes == 1)
                        layouts.push_back(Layout::PaletteSource);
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

    // Thread scaling: wall-clock time, since the work runs on other threads than the timed one.
    const Job threaded[] = {{ColorSpace::CMYK, ColorSpace::RGB}, {ColorSpace::GRAYSCALE, ColorSpace::RGB}};
    for (unsigned threads : threadCounts()) {
        const std::string layout = "threads-" + std::to_string(threads);
        for (const Job& job : threaded) {
            const std::string name = std::string(nameOf(job.dst)) + "_from_" + nameOf(job.src) + "/" + layout +
                                     "/u8_from_u8/" + kHuge.name;
            benchmark::RegisterBenchmark(name.c_str(), convertThreaded, job, threads, kHuge)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
        for (const Job& job : threaded) {
            const auto r = static_cast<std::size_t>(ColorSpace::channelCount(job.src));
            const auto w = static_cast<std::size_t>(ColorSpace::channelCount(job.dst));
            const std::string name =
                "bound/read" + std::to_string(r) + "_write" + std::to_string(w) + "/" + layout + "/" + kHuge.name;
            benchmark::RegisterBenchmark(name.c_str(), streamThreaded, r, w, threads, kHuge)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    Tinctor::initialize();
    registerAll();
    VantrelBench::registerPeers();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Tinctor::clear();
    return 0;
}
