// The same 8-bit jobs through other imaging libraries, where the build found them: OpenCV, libyuv
// and babl, each on one thread, on the same pixels and raster sizes as the conversion benchmarks.
// Their results differ from ours in rounding and, for YIQ, in the matrix: they are reference
// points for speed only.
//
// Names: peer/<library.function>/<job>/<layout>/<pair>/<size>, where job, layout, pair and size are
// those of the conversion benchmark that does the same work, e.g.
// peer/opencv.cvtColor/gray_from_RGB/interleaved/u8_from_u8/large.
#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#if VR_BENCH_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif
#if VR_BENCH_HAVE_LIBYUV
#include <libyuv.h>
#endif
#if VR_BENCH_HAVE_BABL
#include <babl/babl.h>
#endif

#define VR_BENCH_HAVE_PEERS (VR_BENCH_HAVE_OPENCV || VR_BENCH_HAVE_LIBYUV || VR_BENCH_HAVE_BABL)

namespace VantrelBench {
namespace {

#if VR_BENCH_HAVE_PEERS
// One job of a peer: how many bytes a pixel it reads and writes, and the call that converts a
// whole raster of packed rows.
struct Raster {
    const unsigned char* src;
    unsigned char* dst;
    int width, height;
};
using Run = std::function<void(const Raster&)>;

void runPeer(benchmark::State& state, int readBytes, int writeBytes, Run run, Size size)
{
    const std::size_t pixels = size.pixels();
    const std::vector<unsigned char> source = randomBytes(pixels * static_cast<std::size_t>(readBytes), 1);
    std::vector<unsigned char> destination(pixels * static_cast<std::size_t>(writeBytes), 0);
    const Raster raster{source.data(), destination.data(), size.width, size.height};
    for (auto _ : state) {
        run(raster);
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(pixels));
    state.counters["src_bytes_per_px"] = readBytes;
    state.counters["dst_bytes_per_px"] = writeBytes;
}

// `job` names the conversion benchmark's job, layout and pair: "gray_from_RGB/interleaved/u8_from_u8".
void add(const std::string& peer, const std::string& job, int readBytes, int writeBytes, const Run& run)
{
    for (const Size& size : kSizes) {
        const std::string name = "peer/" + peer + "/" + job + "/" + size.name;
        benchmark::RegisterBenchmark(name.c_str(), runPeer, readBytes, writeBytes, run, size)->Unit(benchmark::kMillisecond);
    }
}
#endif

#if VR_BENCH_HAVE_OPENCV
cv::Mat in(const Raster& r, int type)
{
    return cv::Mat(r.height, r.width, type, const_cast<unsigned char*>(r.src));
}
cv::Mat out(const Raster& r, int type)
{
    return cv::Mat(r.height, r.width, type, r.dst);
}

void registerOpenCV()
{
    cv::setNumThreads(1);
    add("opencv.cvtColor", "gray_from_RGB/interleaved/u8_from_u8", 3, 1, [](const Raster& r) {
        cv::Mat dst = out(r, CV_8UC1);
        cv::cvtColor(in(r, CV_8UC3), dst, cv::COLOR_RGB2GRAY);
    });
    add("opencv.cvtColor", "RGB_from_RGB/swapped/u8_from_u8", 3, 3, [](const Raster& r) {
        cv::Mat dst = out(r, CV_8UC3);
        cv::cvtColor(in(r, CV_8UC3), dst, cv::COLOR_RGB2BGR);
    });
    // RGB to YIQ as a 3 x 3 matrix (saturated to 8 bits).
    add("opencv.transform", "YIQ_from_RGB/interleaved/u8_from_u8", 3, 3, [](const Raster& r) {
        static const cv::Matx33f yiq(0.299f, 0.587f, 0.114f, 0.596f, -0.274f, -0.322f, 0.211f, -0.523f, 0.312f);
        cv::Mat dst = out(r, CV_8UC3);
        cv::transform(in(r, CV_8UC3), dst, yiq);
    });
    add("opencv.convertTo", "RGB_from_RGB/interleaved/u16_from_u8", 3, 6, [](const Raster& r) {
        cv::Mat dst = out(r, CV_16UC3);
        in(r, CV_8UC3).convertTo(dst, CV_16UC3, 257.0);
    });
    add("opencv.convertTo", "RGB_from_RGB/interleaved/f32_from_u8", 3, 12, [](const Raster& r) {
        cv::Mat dst = out(r, CV_32FC3);
        in(r, CV_8UC3).convertTo(dst, CV_32FC3, 1.0 / 255.0);
    });
}
#endif

#if VR_BENCH_HAVE_LIBYUV
void registerLibyuv()
{
    // libyuv names byte orders after a little-endian word: its RAW is R, G, B in memory.
    add("libyuv.RAWToJ400", "gray_from_RGB/interleaved/u8_from_u8", 3, 1, [](const Raster& r) {
        libyuv::RAWToJ400(r.src, 3 * r.width, r.dst, r.width, r.width, r.height);
    });
    add("libyuv.RAWToRGB24", "RGB_from_RGB/swapped/u8_from_u8", 3, 3, [](const Raster& r) {
        libyuv::RAWToRGB24(r.src, 3 * r.width, r.dst, 3 * r.width, r.width, r.height);
    });
    // The matrix works on 4-byte pixels: each row goes to ARGB, through the matrix and back to
    // three bytes, in a row buffer that stays in cache. Coefficients are 64ths, each row taking
    // B, G, R, A and the rows giving B, G, R, A: Q, I, Y, then alpha kept.
    add("libyuv.ARGBColorMatrix", "YIQ_from_RGB/interleaved/u8_from_u8", 3, 3, [](const Raster& r) {
        static const std::int8_t yiq[16] = {20, -33, 14, 0, -21, -18, 38, 0, 7, 38, 19, 0, 0, 0, 0, 64};
        thread_local std::vector<std::uint8_t> row;
        row.resize(static_cast<std::size_t>(r.width) * 8);
        std::uint8_t* argb = row.data();
        std::uint8_t* mixed = argb + 4 * r.width;
        for (int y = 0; y < r.height; ++y) {
            const std::size_t offset = static_cast<std::size_t>(y) * 3 * static_cast<std::size_t>(r.width);
            libyuv::RAWToARGB(r.src + offset, 3 * r.width, argb, 4 * r.width, r.width, 1);
            libyuv::ARGBColorMatrix(argb, 4 * r.width, mixed, 4 * r.width, yiq, r.width, 1);
            libyuv::ARGBToRAW(mixed, 4 * r.width, r.dst + offset, 3 * r.width, r.width, 1);
        }
    });
    // A plane of 3 x width samples. The vector rows take a 16-bit scale: 65535 takes 255 to 65534.
    add("libyuv.Convert8To16Plane", "RGB_from_RGB/interleaved/u16_from_u8", 3, 6, [](const Raster& r) {
        libyuv::Convert8To16Plane(r.src, 3 * r.width, reinterpret_cast<std::uint16_t*>(r.dst), 3 * r.width, 65535,
                                  3 * r.width, r.height);
    });
    add("libyuv.ByteToFloat", "RGB_from_RGB/interleaved/f32_from_u8", 3, 12, [](const Raster& r) {
        libyuv::ByteToFloat(r.src, reinterpret_cast<float*>(r.dst), 1.0f / 255.0f, 3 * r.width * r.height);
    });
}
#endif

#if VR_BENCH_HAVE_BABL
void registerBabl()
{
    babl_init();
    const Babl* rgb8 = babl_format("R'G'B' u8");
    const Babl* bgr8 = babl_format_new(babl_model("R'G'B'"), babl_type("u8"), babl_component("B'"), babl_component("G'"),
                                       babl_component("R'"), static_cast<void*>(nullptr));
    struct Target {
        const char* job;
        const Babl* format;
        int writeBytes;
    };
    const Target targets[] = {
        {"gray_from_RGB/interleaved/u8_from_u8", babl_format("Y' u8"), 1},
        {"RGB_from_RGB/swapped/u8_from_u8", bgr8, 3},
        {"YIQ_from_RGB/interleaved/u8_from_u8", babl_format("Y'CbCr u8"), 3},  // a 3 x 3 matrix, another one
        {"RGB_from_RGB/interleaved/u16_from_u8", babl_format("R'G'B' u16"), 6},
        {"RGB_from_RGB/interleaved/f32_from_u8", babl_format("R'G'B' float"), 12},
    };
    for (const Target& target : targets) {
        const Babl* fish = babl_fish(rgb8, target.format);
        add("babl.babl_process", target.job, 3, target.writeBytes, [fish](const Raster& r) {
            babl_process(fish, r.src, r.dst, static_cast<long>(r.width) * r.height);
        });
    }
}
#endif

}  // namespace

void registerPeers()
{
#if VR_BENCH_HAVE_OPENCV
    registerOpenCV();
#endif
#if VR_BENCH_HAVE_LIBYUV
    registerLibyuv();
#endif
#if VR_BENCH_HAVE_BABL
    registerBabl();
#endif
}

}  // namespace VantrelBench
