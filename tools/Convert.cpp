// Converting a whole image file through the library, band by band.
//
// The rows of a band go through one library transformer for the colour channels and one copier
// per carried extra channel; a band is cut into row slices, one per thread, each with its own
// transformers. Every output pixel depends on its input pixel alone, so the bytes written are the
// same whatever the number of threads or the height of a band.

#include "Convert.h"

#include "AtomicFile.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

namespace tinctor {

namespace {

using Vantrel::ColorSpace;
using Vantrel::ImageBufferInfo;
using Vantrel::ImageTransformer;

// The most memory a band's input or output buffer takes when a row is smaller than that.
constexpr std::uint64_t bandMemory = 32u << 20;

// Helper threads started once per image that each run their slice of every band: starting and
// joining threads for every band would cost more than converting a band's share of rows.
// run() hands the current band to the helpers, runs slice 0 on the calling thread and returns
// once every helper has done its slice; the mutex hand-over orders the band's data before the
// helpers' reads and their writes before run()'s return. work must not throw.
class SliceCrew {
public:
    SliceCrew(unsigned helpers, std::function<void(unsigned)> work) : work_(std::move(work))
    {
        try {
            for (unsigned s = 1; s <= helpers; ++s)
                threads_.emplace_back([this, s] { serve(s); });
        } catch (...) {
            stop();
            throw;
        }
    }
    SliceCrew(const SliceCrew&) = delete;
    SliceCrew& operator=(const SliceCrew&) = delete;
    ~SliceCrew() { stop(); }

    void run()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            pending_ = static_cast<unsigned>(threads_.size());
            ++band_;
        }
        started_.notify_all();
        work_(0);
        std::unique_lock<std::mutex> lock(mutex_);
        finished_.wait(lock, [this] { return pending_ == 0; });
    }

private:
    void serve(unsigned slice)
    {
        std::uint64_t seen = 0;
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(mutex_);
                started_.wait(lock, [&] { return stopping_ || band_ != seen; });
                if (stopping_)
                    return;
                seen = band_;
            }
            work_(slice);
            std::lock_guard<std::mutex> lock(mutex_);
            if (--pending_ == 0)
                finished_.notify_one();
        }
    }
    void stop()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        started_.notify_all();
        for (std::thread& thread : threads_)
            thread.join();
        threads_.clear();
    }

    std::function<void(unsigned)> work_;
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable started_, finished_;
    std::uint64_t band_ = 0;
    unsigned pending_ = 0;
    bool stopping_ = false;
};

void initializeLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { Vantrel::Tinctor::initialize(); });
}

int fullBits(SampleKind kind) { return kind == SampleKind::U8 ? 8 : kind == SampleKind::U16 ? 16 : 32; }

// Float samples are on the 0.0 to 1.0 scale, which a FLOAT32 description with 1 bit per sample
// gives the library. But the library hands a float destination only whole numbers when its source
// is an 8-bit or 16-bit one (the value is truncated after rescaling), which on [0, 1] would leave
// nothing but 0 and 1. So a float destination fed from integer samples is described with 32 bits
// (range [0, 2^32], whose top is a power of two) and its samples are multiplied by 2^-32 after the
// transform: an exact step that puts the result back on the 0.0 to 1.0 scale, full scale at 1.0,
// with the library's own rescaling and rounding everywhere else.
constexpr int floatBits = 1;
constexpr int wideFloatBits = 32;
constexpr float wideFloatTop = 4294967296.0f;  // 2^32: the top of a 32-bit float description
constexpr float fromWideFloat = 1.0f / 4294967296.0f;

// The bits a side's description gives the library.
int libraryBits(SampleKind kind, int bitsPerSample) { return kind == SampleKind::F32 ? floatBits : bitsPerSample; }

bool isFloatFromInteger(SampleKind dst, SampleKind src) { return dst == SampleKind::F32 && src != SampleKind::F32; }

std::string plural(int n, const char* one, const char* many) { return std::to_string(n) + " " + (n == 1 ? one : many); }

// A palette as a library lookup table. Entries are RGB samples of entryBits significant bits,
// stored in the sample type `dataType` (which may be wider than the entries need: the table's
// samples must have the size of the index raster's samples).
Vantrel::Clut makeClut(const Palette& palette, int dataType, const std::string& path)
{
    if (palette.entries() < 1)
        throw ToolError(path + ": the palette is empty");
    if (palette.rgb.size() % 3 != 0)
        throw ToolError(path + ": the palette does not hold whole RGB entries");
    ImageBufferInfo info(ColorSpace::RGB, dataType, palette.entryBits);
    if (dataType == ImageBufferInfo::UINT8) {
        std::vector<unsigned char> entries(palette.rgb.size());
        for (std::size_t i = 0; i < entries.size(); ++i)
            entries[i] = static_cast<unsigned char>(std::min<std::uint16_t>(palette.rgb[i], 255));
        return Vantrel::Clut(info, palette.entries(), entries.data());
    }
    return Vantrel::Clut(info, palette.entries(), palette.rgb.data());
}

// The sample type of a table and of the index raster the library reads with it: 8 bits when both
// the indexes and the entries fit in 8 bits, else 16.
int tableType(SampleKind indexKind, const Palette& palette)
{
    return indexKind == SampleKind::U8 && palette.entryBits <= 8 ? ImageBufferInfo::UINT8 : ImageBufferInfo::UINT16;
}

bool hasFactoryFor(ColorSpace::Scheme dst, ColorSpace::Scheme src)
{
    for (Vantrel::ColorSpaceTransformerFactory* factory : Vantrel::DefaultTransformerRegistry::factories())
        if (factory->getDestinationScheme() == dst && factory->getSourceScheme() == src)
            return true;
    return false;
}

// The library's descriptions of both sides, and the transformers of one thread built from them.
class Pipeline {
public:
    Pipeline(const ImageSpec& in, const ImageSpec& out, const ConvertRequest& request);

    // The transformers and scratch rows of one thread.
    struct Worker {
        std::unique_ptr<ImageTransformer> color;
        std::vector<std::unique_ptr<ImageTransformer>> extras;
        std::vector<std::uint16_t> sourceIndexes;       // 8-bit indexes widened for a 16-bit table
        std::vector<std::uint16_t> destinationIndexes;  // 16-bit table indexes before narrowing to 8 bits
    };

    std::unique_ptr<Worker> makeWorker() const;
    // Converts `rows` packed rows of `width` pixels.
    void convert(Worker& worker, const unsigned char* in, unsigned char* out, int width, int rows) const;
    // One pixel through a fresh worker: refuses a pair of colour spaces the library cannot convert
    // before any file is created.
    void trial() const;

private:
    struct Extra {
        ImageBufferInfo source, destination;
        bool wideFloat;
    };

    const ImageSpec& in_;
    const ImageSpec& out_;
    const ConvertRequest& request_;
    ImageBufferInfo sourceColor_, destinationColor_;
    Vantrel::Clut sourceClut_, destinationClut_;
    bool widenSourceIndexes_ = false;
    bool narrowDestinationIndexes_ = false;
    bool wideFloatColor_ = false;
    RangeSettings ranges_;
    std::vector<Extra> extras_;
};

Pipeline::Pipeline(const ImageSpec& in, const ImageSpec& out, const ConvertRequest& request)
    : in_(in), out_(out), request_(request), ranges_(request.ranges)
{
    const std::string& path = request.input;

    // Source colour: the input's samples, or its index raster and palette.
    if (in.indexed) {
        if (in.sample == SampleKind::F32)
            throw ToolError(path + ": float palette indexes are not supported");
        const int type = tableType(in.sample, in.palette);
        sourceClut_ = makeClut(in.palette, type, path);
        sourceColor_ = ImageBufferInfo(ColorSpace::RGB, type, type == ImageBufferInfo::UINT8 ? 8 : 16);
        sourceColor_.numSamples = 1;
        sourceColor_.pixelStride = 1;
        widenSourceIndexes_ = type == ImageBufferInfo::UINT16 && in.sample == SampleKind::U8;
    } else {
        sourceColor_ = ImageBufferInfo(in.scheme, dataTypeOf(in.sample), libraryBits(in.sample, in.bitsPerSample));
        sourceColor_.numSamples = in.colorChannels();
        sourceColor_.pixelStride = in.channels();
    }
    // The samples the colour transformer really reads: the palette's entries when indexed.
    const SampleKind sourceKind = in.indexed ? (in.palette.entryBits <= 8 ? SampleKind::U8 : SampleKind::U16) : in.sample;

    // Destination colour: the output's samples, or an index raster into the destination palette.
    // Rows are in the scheme's order here; the writer stores them in the requested channel order.
    if (out.indexed) {
        const int type = tableType(out.sample, out.palette);
        destinationClut_ = makeClut(out.palette, type, request.output);
        destinationColor_ = ImageBufferInfo(ColorSpace::RGB, type, type == ImageBufferInfo::UINT8 ? 8 : 16);
        destinationColor_.numSamples = 1;
        destinationColor_.pixelStride = 1;
        narrowDestinationIndexes_ = type == ImageBufferInfo::UINT16 && out.sample == SampleKind::U8;
    } else {
        wideFloatColor_ = isFloatFromInteger(out.sample, sourceKind);
        destinationColor_ = ImageBufferInfo(out.scheme, dataTypeOf(out.sample),
                                            wideFloatColor_ ? wideFloatBits : libraryBits(out.sample, out.bitsPerSample));
        destinationColor_.numSamples = out.colorChannels();
        destinationColor_.pixelStride = out.channels();
    }
    // Destination range settings are in output units (0.0 to 1.0 for float); a widened float
    // destination counts in 2^-32 steps.
    if (wideFloatColor_) {
        if (ranges_.destinationWidth != FLT_MAX)
            ranges_.destinationWidth *= wideFloatTop;
        ranges_.destinationCenter *= wideFloatTop;
    }

    // Extra channels: the first ones of the input, as many as the output carries, each copied from
    // its position and rescaled like any sample by the library's copier.
    const int carried = out.indexed ? 0 : std::min(in.indexed ? 0 : in.extraChannels, out.extraChannels);
    for (int k = 0; k < carried; ++k) {
        Extra extra;
        extra.wideFloat = isFloatFromInteger(out.sample, in.sample);
        extra.source = ImageBufferInfo(ColorSpace::UNSPECIFIED, dataTypeOf(in.sample), libraryBits(in.sample, in.bitsPerSample));
        extra.source.numSamples = 1;
        extra.source.pixelStride = in.channels();
        const int sourcePosition = in.colorChannels() + k;
        extra.source.setSampleMap(&sourcePosition);
        extra.destination = ImageBufferInfo(ColorSpace::UNSPECIFIED, dataTypeOf(out.sample),
                                            extra.wideFloat ? wideFloatBits : libraryBits(out.sample, out.bitsPerSample));
        extra.destination.numSamples = 1;
        extra.destination.pixelStride = out.channels();
        const int destinationPosition = out.colorChannels() + k;
        extra.destination.setSampleMap(&destinationPosition);
        extras_.push_back(extra);
    }
}

std::unique_ptr<Pipeline::Worker> Pipeline::makeWorker() const
{
    auto worker = std::make_unique<Worker>();
    const ColorSpace::Scheme from = sourceColor_.colorSpace.scheme, to = destinationColor_.colorSpace.scheme;
    worker->color.reset(Vantrel::DefaultTransformerRegistry::create(destinationColor_, sourceColor_));
    if (!worker->color)
        throw ToolError(std::string("no conversion from ") + nameOf(from) + " to " + nameOf(to));
    if (sourceClut_.hasEntries)
        worker->color->setSourceClut(sourceClut_);
    if (destinationClut_.hasEntries)
        worker->color->setDestinationClut(destinationClut_);
    worker->color->setSourceRangeWidth(ranges_.sourceWidth);
    worker->color->setSourceRangeCenter(ranges_.sourceCenter);
    worker->color->setDestinationRangeWidth(ranges_.destinationWidth);
    worker->color->setDestinationRangeCenter(ranges_.destinationCenter);
    for (const Extra& extra : extras_) {
        worker->extras.emplace_back(Vantrel::DefaultTransformerRegistry::create(extra.destination, extra.source));
        if (!worker->extras.back())
            throw ToolError(request_.input + ": no copier for an extra channel");
    }
    return worker;
}

void Pipeline::trial() const
{
    std::unique_ptr<Worker> worker = makeWorker();
    // One zero pixel of each side (index 0 is in every palette).
    std::vector<unsigned char> in(static_cast<std::size_t>(in_.channels()) * in_.sampleBytes(), 0);
    std::vector<unsigned char> out(static_cast<std::size_t>(out_.channels()) * out_.sampleBytes(), 0);
    try {
        convert(*worker, in.data(), out.data(), 1, 1);
    } catch (const Vantrel::Exception&) {
        // The registry falls back to the copier for a pair of colour spaces with no conversion of
        // its own; the copier refuses differing colour spaces when it is prepared.
        const ColorSpace::Scheme from = sourceColor_.colorSpace.scheme, to = destinationColor_.colorSpace.scheme;
        if (from != to && !hasFactoryFor(to, from))
            throw ToolError(std::string("no conversion from ") + nameOf(from) + " to " + nameOf(to));
        throw;
    }
}

void multiplyFloats(unsigned char* row, std::size_t pixels, int stride, int first, int count)
{
    for (std::size_t p = 0; p < pixels; ++p) {
        unsigned char* pixel = row + p * static_cast<std::size_t>(stride) * sizeof(float);
        for (int c = first; c < first + count; ++c) {
            float v;
            std::memcpy(&v, pixel + static_cast<std::size_t>(c) * sizeof(float), sizeof v);
            v *= fromWideFloat;
            std::memcpy(pixel + static_cast<std::size_t>(c) * sizeof(float), &v, sizeof v);
        }
    }
}

void Pipeline::convert(Worker& worker, const unsigned char* in, unsigned char* out, int width, int rows) const
{
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(rows);
    const int inRowBytes = width * in_.channels() * static_cast<int>(in_.sampleBytes());
    const int outRowBytes = width * out_.channels() * static_cast<int>(out_.sampleBytes());
    const Vantrel::_dimension<int> size(width, rows);

    void* source = const_cast<unsigned char*>(in);
    int sourceRowBytes = inRowBytes;
    if (widenSourceIndexes_) {
        worker.sourceIndexes.assign(in, in + pixels);
        source = worker.sourceIndexes.data();
        sourceRowBytes = width * 2;
    }
    void* destination = out;
    int destinationRowBytes = outRowBytes;
    if (narrowDestinationIndexes_) {
        worker.destinationIndexes.assign(pixels, 0);
        destination = worker.destinationIndexes.data();
        destinationRowBytes = width * 2;
    }
    worker.color->setSource(source, size, sourceRowBytes, sourceColor_);
    worker.color->setDestination(destination, size, destinationRowBytes, destinationColor_);
    worker.color->transform();
    if (narrowDestinationIndexes_) {
        // A table of at most 256 entries: every index fits in 8 bits.
        for (std::size_t i = 0; i < pixels; ++i)
            out[i] = static_cast<unsigned char>(worker.destinationIndexes[i]);
    }
    if (wideFloatColor_)
        multiplyFloats(out, pixels, out_.channels(), 0, out_.colorChannels());

    for (std::size_t k = 0; k < extras_.size(); ++k) {
        ImageTransformer& copier = *worker.extras[k];
        copier.setSource(const_cast<unsigned char*>(in), size, inRowBytes, extras_[k].source);
        copier.setDestination(out, size, outRowBytes, extras_[k].destination);
        copier.transform();
        if (extras_[k].wideFloat)
            multiplyFloats(out, pixels, out_.channels(), out_.colorChannels() + static_cast<int>(k), 1);
    }
}

// Wall time spent in each phase of a conversion, for --timings.
struct PhaseClock {
    using Clock = std::chrono::steady_clock;
    Clock::duration reading{}, converting{}, writing{};

    // Runs work, adding its wall time to phase (also when it throws).
    template <typename Work>
    auto time(Clock::duration& phase, Work&& work) -> decltype(work())
    {
        struct Stopwatch {
            Clock::duration& phase;
            Clock::time_point start = Clock::now();
            ~Stopwatch() { phase += Clock::now() - start; }
        } stopwatch{phase};
        return work();
    }

    // "read 0.120 s, converted 0.034 s (1234.5 Mpx/s, 8 threads), wrote 0.210 s"
    std::string report(double pixels, unsigned threads) const
    {
        const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
        const double convert = seconds(converting);
        char text[160];
        std::snprintf(text, sizeof text, "read %.3f s, converted %.3f s (%.1f Mpx/s, %u thread%s), wrote %.3f s",
                      seconds(reading), convert, convert > 0 ? pixels / convert / 1e6 : 0.0, threads,
                      threads == 1 ? "" : "s", seconds(writing));
        return text;
    }
};

// A one-line progress bar on stderr, redrawn in place and cleared when the work ends (or fails).
class ProgressBar {
public:
    ProgressBar(bool enabled, const std::string& input, std::uint32_t total)
        : enabled_(enabled), total_(total)
    {
        const std::size_t slash = input.find_last_of('/');
        label_ = slash == std::string::npos ? input : input.substr(slash + 1);
        if (label_.size() > 40)
            label_ = "..." + label_.substr(label_.size() - 37);
    }
    ~ProgressBar()
    {
        if (drawn_)
            std::cerr << '\r' << std::string(lineLength_, ' ') << '\r' << std::flush;
    }
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    void update(std::uint32_t done)
    {
        if (!enabled_)
            return;
        constexpr int barWidth = 30;
        const double fraction = total_ == 0 ? 1.0 : static_cast<double>(done) / static_cast<double>(total_);
        const int filled = static_cast<int>(fraction * barWidth);
        std::string line = label_ + " [" + std::string(static_cast<std::size_t>(filled), '#') +
                           std::string(static_cast<std::size_t>(barWidth - filled), ' ') + "] " +
                           std::to_string(static_cast<int>(fraction * 100.0)) + "%";
        lineLength_ = std::max(lineLength_, line.size());
        std::cerr << '\r' << line << std::flush;
        drawn_ = true;
    }

private:
    bool enabled_;
    std::uint32_t total_;
    std::string label_;
    bool drawn_ = false;
    std::size_t lineLength_ = 0;
};

std::string cannotHold(FileFormat format, const ImageSpec& spec)
{
    return format == FileFormat::TIFF ? tiffCannotHold(spec) : pngCannotHold(spec);
}

void convertChecked(const ConvertRequest& request, std::ostream& notices)
{
    const std::string& inPath = request.input;
    const std::string& outPath = request.output;
    if (sameFile(inPath, outPath))
        throw UsageError(outPath + ": is the input file");
    const FileFormat format = formatForOutput(outPath);
    initializeLibrary();

    std::unique_ptr<ImageReader> reader = openImage(inPath, request.limits);
    const ImageSpec& in = reader->spec();
    std::ostringstream specNotices;
    ImageSpec out;
    try {
        out = outputSpecFor(in, request.out, format, specNotices);
    } catch (const UsageError& e) {
        throw UsageError(outPath + ": " + e.what());
    }
    const std::string why = cannotHold(format, out);
    if (!why.empty())
        throw UsageError(outPath + ": " + why);

    // Rows are handed to the library with int widths and strides (widened index rows take up to
    // twice the bytes of a packed row).
    const std::uint64_t widest = std::max<std::uint64_t>(in.rowBytes(), out.rowBytes());
    if (in.width > static_cast<std::uint32_t>(INT_MAX) || widest > static_cast<std::uint64_t>(INT_MAX) / 2)
        throw ToolError(inPath + ": the image is too wide to convert (" + std::to_string(in.width) + " pixels)");

    const Pipeline pipeline(in, out, request);
    pipeline.trial();


    // Bands of rows: as many as asked, at least one, no more than the image has or the memory
    // limit allows.
    std::uint64_t bandRows = std::max<std::uint32_t>(1, std::min(request.bandRows, in.height));
    if (widest > 0)
        bandRows = std::max<std::uint64_t>(1, std::min<std::uint64_t>(bandRows, request.limits.maxImageBytes / widest));
    bandRows = std::min<std::uint64_t>(bandRows, INT_MAX);
    // Each of a band's two buffers stays within bandMemory (but holds one row at least), so that a
    // very wide image does not allocate gigabytes before its first row has been read.
    if (widest > 0)
        bandRows = std::max<std::uint64_t>(1, std::min<std::uint64_t>(bandRows, bandMemory / widest));
    std::vector<unsigned char> inBand(static_cast<std::size_t>(bandRows * in.rowBytes()));
    std::vector<unsigned char> outBand(static_cast<std::size_t>(bandRows * out.rowBytes()));

    unsigned threads = request.threads != 0 ? request.threads : std::thread::hardware_concurrency();
    threads = std::max(1u, std::min<unsigned>(threads, static_cast<unsigned>(bandRows)));
    std::vector<std::unique_ptr<Pipeline::Worker>> workers;
    for (unsigned t = 0; t < threads; ++t)
        workers.push_back(pipeline.makeWorker());

    ProgressBar progress(request.progress, inPath, in.height);
    PhaseClock clock;
    AtomicFile file(outPath);
    // The band being converted, cut into row slices as even as they come (the first ones one row
    // taller); a slice that fails keeps its exception for the band's end.
    std::uint32_t rows = 0;
    unsigned slices = 0;
    std::vector<std::exception_ptr> failures(threads);
    const int width = static_cast<int>(in.width);
    auto runSlice = [&](unsigned s) {
        if (s >= slices)
            return;
        const std::uint32_t first = rows / slices * s + std::min<std::uint32_t>(s, rows % slices);
        const std::uint32_t count = rows / slices + (s < rows % slices ? 1 : 0);
        try {
            pipeline.convert(*workers[s], inBand.data() + first * in.rowBytes(), outBand.data() + first * out.rowBytes(),
                             width, static_cast<int>(count));
        } catch (...) {
            failures[s] = std::current_exception();
        }
    };
    SliceCrew crew(threads - 1, runSlice);
    try {
        std::unique_ptr<ImageWriter> writer = clock.time(clock.writing, [&] {
            return createImage(format, file.temporaryPath(), out, request.out.write);
        });
        progress.update(0);
        for (std::uint32_t done = 0; done < in.height;) {
            rows = static_cast<std::uint32_t>(std::min<std::uint64_t>(bandRows, in.height - done));
            clock.time(clock.reading, [&] { reader->readRows(inBand.data(), rows); });
            slices = std::min<unsigned>(threads, rows);
            clock.time(clock.converting, [&] { crew.run(); });
            for (const std::exception_ptr& failure : failures)
                if (failure)
                    std::rethrow_exception(failure);

            clock.time(clock.writing, [&] { writer->writeRows(outBand.data(), rows); });
            done += rows;
            progress.update(done);
        }
        clock.time(clock.writing, [&] { writer->finish(); });
    } catch (const ToolError& e) {
        // A writer names the path it was given: the temporary, which means nothing to the user.
        throw ToolError(file.forTarget(e.what()));
    }
    clock.time(clock.writing, [&] { file.commit(); });
    // The notices describe the output, so they are given once it exists: a failed run prints its
    // one error line only.
    std::istringstream lines(specNotices.str());
    for (std::string line; std::getline(lines, line);)
        notices << inPath << ": " << line << '\n';
    if (request.timings)
        notices << inPath << ": " << clock.report(static_cast<double>(in.width) * in.height, threads) << '\n';
}

}  // namespace

ImageSpec outputSpecFor(const ImageSpec& input, const OutputRequest& request, FileFormat format, std::ostream& notices)
{
    ImageSpec out;
    out.width = input.width;
    out.height = input.height;
    out.format = format == FileFormat::TIFF ? "TIFF" : "PNG";
    out.compression = format == FileFormat::TIFF ? request.write.compression : "deflate";
    out.planar = format == FileFormat::TIFF && request.write.planar;
    out.hasResolution = input.hasResolution;
    out.xResolution = input.xResolution;
    out.yResolution = input.yResolution;
    out.resolutionUnit = input.resolutionUnit;
    out.orientation = input.orientation;
    out.hasIccProfile = false;

    const int inputExtras = input.indexed ? 0 : input.extraChannels;
    const bool inputAlpha = inputExtras > 0 && input.alpha;
    const int otherExtras = inputExtras - (inputAlpha ? 1 : 0);

    if (request.palette) {
        // Palette entries are RGB; the indexes need 16 bits beyond 256 entries.
        if (request.palette->entries() < 1)
            throw UsageError("the destination palette is empty");
        if (!request.channelOrder.empty())
            throw UsageError("a channel order cannot be given for an indexed output");
        out.scheme = ColorSpace::RGB;
        out.indexed = true;
        out.palette = *request.palette;
        out.sample = out.palette.entries() > 256 ? SampleKind::U16 : SampleKind::U8;
        out.bitsPerSample = fullBits(out.sample);
        if (inputAlpha)
            notices << "alpha channel dropped (an indexed image cannot hold it)\n";
        if (otherExtras > 0)
            notices << plural(otherExtras, "extra channel", "extra channels") << " dropped (an indexed image cannot hold "
                    << (otherExtras == 1 ? "it" : "them") << ")\n";
    } else {
        out.scheme = request.scheme;
        if (ColorSpace::channelCount(out.scheme) == 0)
            throw UsageError("no colour space given for the output");
        // Sample type and bits: as requested, else those of the input (of its palette's entries when
        // indexed).
        const SampleKind inputKind =
            input.indexed ? (input.palette.entryBits <= 8 ? SampleKind::U8 : SampleKind::U16) : input.sample;
        const int inputBits = input.indexed ? (input.palette.entryBits <= 8 ? 8 : input.palette.entryBits)
                              : input.sample == SampleKind::F32 ? 32
                                                                : input.bitsPerSample;
        if (request.sample) {
            out.sample = *request.sample;
            out.bitsPerSample = request.bitsPerSample ? *request.bitsPerSample : fullBits(out.sample);
        } else if (request.bitsPerSample) {
            const int bits = *request.bitsPerSample;
            out.sample = bits <= 8 ? SampleKind::U8 : bits <= 16 ? SampleKind::U16 : SampleKind::F32;
            out.bitsPerSample = bits;
        } else {
            out.sample = inputKind;
            out.bitsPerSample = inputBits;
        }
        const int bits = out.bitsPerSample;
        if (out.sample == SampleKind::F32 ? bits != 32 : (bits < 1 || bits > fullBits(out.sample)))
            throw UsageError(std::to_string(bits) + " bits per sample do not fit " + nameOf(out.sample) + " samples");

        const int colors = ColorSpace::channelCount(out.scheme);
        if (!request.channelOrder.empty()) {
            std::vector<bool> seen(static_cast<std::size_t>(colors), false);
            bool valid = static_cast<int>(request.channelOrder.size()) == colors;
            for (int position : request.channelOrder) {
                if (!valid || position < 0 || position >= colors || seen[static_cast<std::size_t>(position)]) {
                    valid = false;
                    break;
                }
                seen[static_cast<std::size_t>(position)] = true;
            }
            if (!valid)
                throw UsageError(std::string("the channel order must name each of the ") + std::to_string(colors) +
                                 " channels of " + nameOf(out.scheme) + " once");
            bool identity = true;
            for (int c = 0; c < colors; ++c)
                identity = identity && request.channelOrder[static_cast<std::size_t>(c)] == c;
            if (!identity && format == FileFormat::PNG)
                throw UsageError("PNG cannot store the colour channels in another order");
            if (!identity)
                out.channelOrder = request.channelOrder;
        }

        // Extra channels: TIFF holds any; PNG holds one alpha channel with grey or RGB.
        if (format == FileFormat::TIFF) {
            out.extraChannels = inputExtras;
            out.alpha = inputAlpha;
        } else {
            const bool pngAlpha = out.scheme == ColorSpace::GRAYSCALE || out.scheme == ColorSpace::RGB;
            if (inputAlpha && pngAlpha) {
                out.extraChannels = 1;
                out.alpha = true;
            } else if (inputAlpha) {
                notices << "alpha channel dropped (PNG cannot hold it with " << nameOf(out.scheme) << ")\n";
            }
            if (otherExtras > 0)
                notices << plural(otherExtras, "extra channel", "extra channels") << " dropped (PNG cannot hold "
                        << (otherExtras == 1 ? "it" : "them") << ")\n";
        }
    }
    // The library's YIQK conversions work on inks from 0 to 255 whatever the sample type, so only
    // an 8-bit source gives values on its own scale; say so rather than pass it on silently.
    const bool yiqkConversion = (input.scheme == ColorSpace::YIQK || out.scheme == ColorSpace::YIQK) &&
                                input.scheme != out.scheme && !input.indexed;
    if (yiqkConversion && input.sample != SampleKind::U8)
        notices << "YIQK conversions work on 8-bit ink values: a " << nameOf(input.sample)
                << " source gives values off its scale (convert it to u8 first)\n";
    if (input.hasIccProfile)
        notices << "ICC profile not copied: it does not describe the converted image\n";
    return out;
}

void convertFile(const ConvertRequest& request, std::ostream& notices)
{
    try {
        convertChecked(request, notices);
    } catch (const Vantrel::Exception& e) {
        throw ToolError(request.input + ": " + e.what());
    }
}

}  // namespace tinctor
