#include "Demo.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <sstream>
#include <system_error>
#include <vector>

#include <sys/stat.h>

#include "AtomicFile.h"
#include "Convert.h"
#include "ImageFile.h"
#include "Palette.h"

namespace tinctor {

namespace {

using Vantrel::ColorSpace;
using Vantrel::ImageBufferInfo;

constexpr std::uint32_t chartWidth = 512;
constexpr std::uint32_t chartHeight = 384;
constexpr std::uint32_t bandRows = 64;  // even, so that a band halves into whole tile rows

constexpr std::uint32_t tileWidth = chartWidth / 2;
constexpr std::uint32_t tileHeight = chartHeight / 2;
constexpr std::uint32_t gap = 8;
constexpr std::uint8_t background = 48;

const ColorSpace::Scheme demoSpaces[] = {ColorSpace::RGB,  ColorSpace::CMYK, ColorSpace::GRAYSCALE,
                                         ColorSpace::RGBK, ColorSpace::YIQ,  ColorSpace::YIQK};
const SampleKind demoKinds[] = {SampleKind::U8, SampleKind::U16, SampleKind::F32};

std::string lowerCase(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return s;
}

std::string joinPath(const std::string& dir, const std::string& name)
{
    if (dir.empty())
        return name;
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

std::uint16_t toU16(double v)
{
    v = std::min(1.0, std::max(0.0, v));
    return static_cast<std::uint16_t>(std::lround(v * 65535.0));
}

// Lightness-saturation-hue to RGB at full saturation, hue in degrees.
void hslToRgb(double hue, double lightness, double rgb[3])
{
    const double c = (1.0 - std::fabs(2.0 * lightness - 1.0));
    const double h = hue / 60.0;
    const double x = c * (1.0 - std::fabs(std::fmod(h, 2.0) - 1.0));
    double r = 0, g = 0, b = 0;
    if (h < 1)
        r = c, g = x;
    else if (h < 2)
        r = x, g = c;
    else if (h < 3)
        g = c, b = x;
    else if (h < 4)
        g = x, b = c;
    else if (h < 5)
        r = x, b = c;
    else
        r = c, b = x;
    const double m = lightness - c / 2.0;
    rgb[0] = r + m;
    rgb[1] = g + m;
    rgb[2] = b + m;
}

// One row of the chart: chartWidth RGB pixels of 16-bit samples.
void chartRow(std::uint32_t y, std::uint16_t* row)
{
    for (std::uint32_t x = 0; x < chartWidth; ++x) {
        std::uint16_t* p = row + 3 * x;
        if (y < 128) {
            // Gradients of red, green, blue and grey, 0 at the left to full scale at the right.
            const std::uint16_t v = static_cast<std::uint16_t>((x * 65535u + (chartWidth - 1) / 2) / (chartWidth - 1));
            const std::uint32_t band = y / 32;
            p[0] = band == 0 || band == 3 ? v : 0;
            p[1] = band == 1 || band == 3 ? v : 0;
            p[2] = band == 2 || band == 3 ? v : 0;
        } else if (y < 192) {
            // Primaries, secondaries, white and black.
            static const std::uint8_t patches[8][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 1, 1},
                                                       {1, 0, 1}, {1, 1, 0}, {1, 1, 1}, {0, 0, 0}};
            const std::uint8_t* on = patches[x / 64];
            for (int c = 0; c < 3; ++c)
                p[c] = on[c] ? 65535 : 0;
        } else if (y < 224) {
            // A grey wedge of 16 steps.
            const std::uint16_t v = static_cast<std::uint16_t>((x / 32) * 4369u);
            p[0] = p[1] = p[2] = v;
        } else {
            // Hue across, lightness from light at the top to dark at the bottom.
            const double hue = (x + 0.5) * 360.0 / chartWidth;
            const double lightness = 0.95 - 0.9 * ((y - 224) + 0.5) / (chartHeight - 224);
            double rgb[3];
            hslToRgb(hue, lightness, rgb);
            for (int c = 0; c < 3; ++c)
                p[c] = toU16(rgb[c]);
        }
    }
}

void makeDirectory(const std::string& dir)
{
    struct stat st;
    if (::stat(dir.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode))
            throw ToolError(dir + ": exists and is not a directory");
        return;
    }
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec)
        throw ToolError(dir + ": cannot create directory: " + ec.message());
}

void writeChart(const std::string& path)
{
    ImageSpec spec;
    spec.width = chartWidth;
    spec.height = chartHeight;
    spec.scheme = ColorSpace::RGB;
    spec.sample = SampleKind::U16;
    spec.bitsPerSample = 16;
    spec.format = "TIFF";
    spec.compression = "deflate";

    AtomicFile file(path);
    try {
        std::unique_ptr<ImageWriter> writer = createTiff(file.temporaryPath(), spec, WriteOptions());
        std::vector<std::uint16_t> band(static_cast<std::size_t>(bandRows) * chartWidth * 3);
        for (std::uint32_t y = 0; y < chartHeight; y += bandRows) {
            const std::uint32_t rows = std::min(bandRows, chartHeight - y);
            for (std::uint32_t r = 0; r < rows; ++r)
                chartRow(y + r, band.data() + static_cast<std::size_t>(r) * chartWidth * 3);
            writer->writeRows(band.data(), rows);
        }
        writer->finish();
    } catch (const ToolError& e) {
        throw ToolError(file.forTarget(e.what()));
    }
    file.commit();
}

int bitsOf(SampleKind kind) { return kind == SampleKind::U8 ? 8 : kind == SampleKind::U16 ? 16 : 32; }

// Runs one conversion and reports it. Notices of the pipeline (none are expected for the chart)
// are passed on to out. The demo's requests are its own, so a request refused as unmeetable is a
// failure of the demo, not of the command line.
void convert(const ConvertRequest& request, std::ostream& out)
{
    std::ostringstream notices;
    try {
        convertFile(request, notices);
    } catch (const UsageError& e) {
        throw ToolError(e.what());
    }
    out << notices.str() << "wrote " << request.output << "\n";
}

ConvertRequest requestFor(const std::string& input, const std::string& output, ColorSpace::Scheme scheme,
                          SampleKind kind, unsigned threads)
{
    ConvertRequest request;
    request.input = input;
    request.output = output;
    request.out.scheme = scheme;
    request.out.sample = kind;
    request.out.bitsPerSample = bitsOf(kind);
    request.threads = threads;
    return request;
}

// The library's description of the samples of a file: floats on the 0 to 1 scale are a FLOAT32
// description of 1 bit.
ImageBufferInfo describe(ColorSpace::Scheme scheme, const ImageSpec& spec)
{
    ImageBufferInfo info(scheme, dataTypeOf(spec.sample), spec.sample == SampleKind::F32 ? 1 : spec.bitsPerSample);
    info.pixelStride = spec.channels();
    return info;
}

// The contact sheet, held whole (800 x 1208 RGB, under 3 MB), filled one tile at a time.
struct Sheet {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgb;
};

// One conversion of a band through the library: a transformer and the two descriptions it was
// made for.
struct Step {
    ImageBufferInfo destination, source;
    std::unique_ptr<Vantrel::ImageTransformer> transformer;

    Step(const ImageBufferInfo& dst, const ImageBufferInfo& src, const std::string& path)
        : destination(dst), source(src), transformer(Vantrel::DefaultTransformerRegistry::create(dst, src))
    {
        if (!transformer)
            throw ToolError(path + ": no conversion to RGB for the contact sheet");
    }

    void run(const void* in, std::size_t inRowBytes, void* out, std::size_t outRowBytes, std::uint32_t rows,
             const std::string& path)
    {
        const Vantrel::_dimension<int> size(static_cast<int>(chartWidth), static_cast<int>(rows));
        try {
            transformer->setSource(const_cast<void*>(in), size, static_cast<int>(inRowBytes), source);
            transformer->setDestination(out, size, static_cast<int>(outRowBytes), destination);
            transformer->transform();
        } catch (const Vantrel::Exception&) {
            throw ToolError(path + ": cannot be converted to RGB for the contact sheet");
        }
    }
};

// Reads the image at path band by band, converts each band into 8-bit RGB and halves it into the
// tile whose top-left corner is (left, top).
void drawTile(const std::string& path, Sheet& sheet, std::uint32_t left, std::uint32_t top)
{
    std::unique_ptr<ImageReader> reader = openImage(path, Limits());
    const ImageSpec& spec = reader->spec();
    if (spec.width != chartWidth || spec.height != chartHeight || spec.indexed)
        throw ToolError(path + ": not a converted chart");

    // The YIQK conversions work on inks of 0 to 255 whatever the sample type, so 16-bit and float
    // YIQK samples are first brought to 8 bits by the copier.
    std::unique_ptr<Step> toEightBit;
    ImageSpec shown = spec;
    if (spec.scheme == ColorSpace::YIQK && spec.sample != SampleKind::U8) {
        shown.sample = SampleKind::U8;
        shown.bitsPerSample = 8;
        ImageBufferInfo eight = describe(ColorSpace::YIQK, shown);
        toEightBit = std::make_unique<Step>(eight, describe(ColorSpace::YIQK, spec), path);
    }

    ImageBufferInfo dst(ColorSpace::RGB, ImageBufferInfo::UINT8, 8);
    ImageBufferInfo src = describe(shown.scheme, shown);
    if (shown.scheme == ColorSpace::RGBK) {
        // No conversion leads from RGBK to RGB: its first three channels are copied as they are.
        dst = ImageBufferInfo(ColorSpace::UNSPECIFIED, ImageBufferInfo::UINT8, 8);
        dst.numSamples = 3;
        dst.pixelStride = 3;
        src = describe(ColorSpace::UNSPECIFIED, shown);
        src.numSamples = 3;
        src.setSampleMap(nullptr);
    }
    Step toRgb(dst, src, path);

    const std::size_t rowBytes = spec.rowBytes();
    const std::size_t shownRowBytes = shown.rowBytes();
    std::vector<unsigned char> in(rowBytes * bandRows);
    std::vector<unsigned char> eightBit(toEightBit ? shownRowBytes * bandRows : 0);
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(chartWidth) * 3 * bandRows);
    for (std::uint32_t y = 0; y < chartHeight; y += bandRows) {
        const std::uint32_t rows = std::min(bandRows, chartHeight - y);
        reader->readRows(in.data(), rows);
        if (toEightBit) {
            toEightBit->run(in.data(), rowBytes, eightBit.data(), shownRowBytes, rows, path);
            toRgb.run(eightBit.data(), shownRowBytes, rgb.data(), chartWidth * 3, rows, path);
        } else {
            toRgb.run(in.data(), rowBytes, rgb.data(), chartWidth * 3, rows, path);
        }
        for (std::uint32_t r = 0; r + 1 < rows; r += 2) {
            const std::uint8_t* upper = rgb.data() + static_cast<std::size_t>(r) * chartWidth * 3;
            const std::uint8_t* lower = upper + static_cast<std::size_t>(chartWidth) * 3;
            std::uint8_t* dstRow =
                sheet.rgb.data() + (static_cast<std::size_t>(top + (y + r) / 2) * sheet.width + left) * 3;
            for (std::uint32_t x = 0; x < tileWidth; ++x)
                for (int c = 0; c < 3; ++c) {
                    const std::size_t i = static_cast<std::size_t>(2 * x) * 3 + c;
                    const unsigned sum = upper[i] + upper[i + 3] + lower[i] + lower[i + 3];
                    dstRow[x * 3 + c] = static_cast<std::uint8_t>((sum + 2) / 4);
                }
        }
    }
}

void writeSheet(const std::string& path, const Sheet& sheet)
{
    ImageSpec spec;
    spec.width = sheet.width;
    spec.height = sheet.height;
    spec.scheme = ColorSpace::RGB;
    spec.sample = SampleKind::U8;
    spec.bitsPerSample = 8;
    spec.format = "PNG";

    AtomicFile file(path);
    try {
        std::unique_ptr<ImageWriter> writer = createPng(file.temporaryPath(), spec, WriteOptions());
        const std::size_t rowBytes = static_cast<std::size_t>(sheet.width) * 3;
        for (std::uint32_t y = 0; y < sheet.height; y += bandRows) {
            const std::uint32_t rows = std::min(bandRows, sheet.height - y);
            writer->writeRows(sheet.rgb.data() + y * rowBytes, rows);
        }
        writer->finish();
    } catch (const ToolError& e) {
        throw ToolError(file.forTarget(e.what()));
    }
    file.commit();
}

}  // namespace

void runDemo(const std::string& dir, unsigned threads, std::ostream& out)
{
    // The conversions of the contact sheet come from the registry; the pipeline fills it as well,
    // but only on its first conversion.
    if (Vantrel::DefaultTransformerRegistry::factories().empty())
        Vantrel::Tinctor::initialize();
    makeDirectory(dir);

    const std::string chart = joinPath(dir, "chart.tif");
    writeChart(chart);
    out << "wrote " << chart << "\n";

    auto chartName = [&](ColorSpace::Scheme scheme, SampleKind kind, const char* ext) {
        return joinPath(dir, "chart-" + lowerCase(nameOf(scheme)) + "-" + nameOf(kind) + ext);
    };

    // The library reaches RGBK and YIQK only from CMYK, so those come from a CMYK chart written
    // before them: RGBK from the 16-bit one, YIQK from the 8-bit one, because the YIQK conversion
    // takes its inks on a scale of 0 to 255 whatever the sample type.
    for (ColorSpace::Scheme scheme : demoSpaces)
        for (SampleKind kind : demoKinds) {
            std::string source = chart;
            if (scheme == ColorSpace::RGBK)
                source = chartName(ColorSpace::CMYK, SampleKind::U16, ".tif");
            else if (scheme == ColorSpace::YIQK)
                source = chartName(ColorSpace::CMYK, SampleKind::U8, ".tif");
            convert(requestFor(source, chartName(scheme, kind, ".tif"), scheme, kind, threads), out);
        }

    for (ColorSpace::Scheme scheme : {ColorSpace::RGB, ColorSpace::GRAYSCALE})
        for (SampleKind kind : {SampleKind::U8, SampleKind::U16})
            convert(requestFor(chart, chartName(scheme, kind, ".png"), scheme, kind, threads), out);

    ConvertRequest palette =
        requestFor(chart, joinPath(dir, "chart-websafe.png"), ColorSpace::RGB, SampleKind::U8, threads);
    palette.out.palette = webSafePalette();
    convert(palette, out);

    ConvertRequest window = requestFor(chartName(ColorSpace::RGB, SampleKind::F32, ".tif"),
                                       joinPath(dir, "chart-window.png"), ColorSpace::RGB, SampleKind::U8, threads);
    window.ranges.sourceWidth = 0.5f;
    window.ranges.sourceCenter = 0.5f;
    convert(window, out);

    Sheet sheet;
    const std::uint32_t columns = sizeof demoKinds / sizeof demoKinds[0];
    const std::uint32_t rows = sizeof demoSpaces / sizeof demoSpaces[0];
    sheet.width = columns * tileWidth + (columns + 1) * gap;
    sheet.height = rows * tileHeight + (rows + 1) * gap;
    sheet.rgb.assign(static_cast<std::size_t>(sheet.width) * sheet.height * 3, background);
    for (std::uint32_t row = 0; row < rows; ++row)
        for (std::uint32_t column = 0; column < columns; ++column)
            drawTile(chartName(demoSpaces[row], demoKinds[column], ".tif"), sheet, gap + column * (tileWidth + gap),
                     gap + row * (tileHeight + gap));

    const std::string sheetPath = joinPath(dir, "contact-sheet.png");
    writeSheet(sheetPath, sheet);
    out << "wrote " << sheetPath << "\n";
    out << "contact sheet: " << sheetPath << "\n";
}

}  // namespace tinctor
