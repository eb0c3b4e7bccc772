// `tinctor demo`: the chart, its conversions into every colour space and sample type, the PNG,
// palette and window examples, and the contact sheet that shows the conversions back in RGB.
//
// The demo runs once for the whole suite (it writes some two dozen files); each test then reads
// what it wrote back through the tool's readers and checks it against the documented layout and
// the library's conversion rules.

#include "tools/Demo.h"
#include "tools/ImageFile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using tinctor::ImageSpec;
using tinctor::SampleKind;
using Vantrel::ColorSpace;

// The chart and the contact sheet, as Demo.h describes them.
constexpr std::uint32_t chartW = 512, chartH = 384;
constexpr std::uint32_t tileW = 256, tileH = 192, gapPx = 8;
constexpr std::uint32_t sheetW = 3 * tileW + 4 * gapPx;  // 800
constexpr std::uint32_t sheetH = 6 * tileH + 7 * gapPx;  // 1208

const ColorSpace::Scheme kSpaces[] = {ColorSpace::RGB,  ColorSpace::CMYK, ColorSpace::GRAYSCALE,
                                      ColorSpace::RGBK, ColorSpace::YIQ,  ColorSpace::YIQK};
const char* const kSpaceNames[] = {"rgb", "cmyk", "grayscale", "rgbk", "yiq", "yiqk"};
const SampleKind kKinds[] = {SampleKind::U8, SampleKind::U16, SampleKind::F32};
const char* const kKindNames[] = {"u8", "u16", "f32"};

std::string makeTempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "tinctor-demo-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data()))
        return std::string();
    return buffer.data();
}

struct Image {
    ImageSpec spec;
    std::vector<unsigned char> data;  // all rows, packed

    template <typename T>
    T sample(std::uint32_t x, std::uint32_t y, int c) const
    {
        T v;
        const std::size_t offset =
            (static_cast<std::size_t>(y) * spec.width + x) * spec.channels() * sizeof(T) + c * sizeof(T);
        std::memcpy(&v, data.data() + offset, sizeof(T));
        return v;
    }
};

// Reads a whole image, in bands of an odd number of rows to make sure the readers take any band.
Image readWhole(const std::string& path)
{
    Image image;
    std::unique_ptr<tinctor::ImageReader> reader = tinctor::openImage(path, tinctor::Limits());
    image.spec = reader->spec();
    image.data.resize(image.spec.rowBytes() * image.spec.height);
    for (std::uint32_t y = 0; y < image.spec.height;) {
        const std::uint32_t rows = std::min<std::uint32_t>(37, image.spec.height - y);
        reader->readRows(image.data.data() + y * image.spec.rowBytes(), rows);
        y += rows;
    }
    return image;
}

bool onPath(const char* program)
{
    const std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

class DemoTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        root_ = new std::string(makeTempDir());
        // A directory two levels below one that exists: the demo makes both.
        dir_ = new std::string(*root_ + "/out/demo");
        output_ = new std::string();
        error_ = new std::string();
        if (root_->empty()) {
            *error_ = "cannot make a temporary directory";
            return;
        }
        std::ostringstream out;
        try {
            tinctor::runDemo(*dir_, 3, out);
        } catch (const std::exception& e) {
            *error_ = std::string("runDemo threw: ") + e.what();
        }
        *output_ = out.str();
    }

    static void TearDownTestSuite()
    {
        if (!root_->empty()) {
            std::error_code ec;
            std::filesystem::remove_all(*root_, ec);
        }
        delete root_;
        delete dir_;
        delete output_;
        delete error_;
    }

    void SetUp() override { ASSERT_EQ(*error_, ""); }

    static std::string path(const std::string& name) { return *dir_ + "/" + name; }
    static std::string convertedName(int space, int kind, const char* ext = ".tif")
    {
        return std::string("chart-") + kSpaceNames[space] + "-" + kKindNames[kind] + ext;
    }

    // Every file the demo writes, in the order it reports them.
    static std::vector<std::string> expectedFiles()
    {
        std::vector<std::string> names{"chart.tif"};
        for (int s = 0; s < 6; ++s)
            for (int k = 0; k < 3; ++k)
                names.push_back(convertedName(s, k));
        for (int s : {0, 2})
            for (int k : {0, 1})
                names.push_back(convertedName(s, k, ".png"));
        names.push_back("chart-websafe.png");
        names.push_back("chart-window.png");
        names.push_back("contact-sheet.png");
        return names;
    }

    // The contact sheet's tile of a colour space (row) and sample type (column).
    static std::uint32_t tileLeft(int kind) { return gapPx + kind * (tileW + gapPx); }
    static std::uint32_t tileTop(int space) { return gapPx + space * (tileH + gapPx); }

    static const Image& sheet()
    {
        static const Image image = readWhole(path("contact-sheet.png"));
        return image;
    }
    static const Image& chart()
    {
        static const Image image = readWhole(path("chart.tif"));
        return image;
    }

    static std::string* root_;
    static std::string* dir_;
    static std::string* output_;
    static std::string* error_;
};

std::string* DemoTest::root_ = nullptr;
std::string* DemoTest::dir_ = nullptr;
std::string* DemoTest::output_ = nullptr;
std::string* DemoTest::error_ = nullptr;

TEST_F(DemoTest, ReportsEveryFileWrittenAndLeavesNothingElse)
{
    std::string expected;
    for (const std::string& name : expectedFiles())
        expected += "wrote " + path(name) + "\n";
    expected += "contact sheet: " + path("contact-sheet.png") + "\n";
    EXPECT_EQ(*output_, expected);

    // Exactly these files: no temporary file survives a completed write.
    std::set<std::string> present;
    for (const auto& entry : std::filesystem::directory_iterator(*dir_)) {
        present.insert(entry.path().filename().string());
        EXPECT_TRUE(entry.is_regular_file()) << entry.path();
        EXPECT_GT(entry.file_size(), 0u) << entry.path();
    }
    const std::vector<std::string> files = expectedFiles();
    EXPECT_EQ(present, std::set<std::string>(files.begin(), files.end()));
}

TEST_F(DemoTest, EveryTiffReadsBackInItsSpaceAndSampleType)
{
    const Image& original = chart();
    EXPECT_EQ(original.spec.format, "TIFF");
    EXPECT_EQ(original.spec.scheme, ColorSpace::RGB);
    EXPECT_EQ(original.spec.sample, SampleKind::U16);
    EXPECT_EQ(original.spec.bitsPerSample, 16);
    EXPECT_EQ(original.spec.width, chartW);
    EXPECT_EQ(original.spec.height, chartH);

    for (int s = 0; s < 6; ++s)
        for (int k = 0; k < 3; ++k) {
            SCOPED_TRACE(convertedName(s, k));
            const Image image = readWhole(path(convertedName(s, k)));
            EXPECT_EQ(image.spec.format, "TIFF");
            EXPECT_EQ(image.spec.scheme, kSpaces[s]);
            EXPECT_EQ(image.spec.sample, kKinds[k]);
            EXPECT_EQ(image.spec.bitsPerSample, k == 0 ? 8 : k == 1 ? 16 : 32);
            EXPECT_EQ(image.spec.width, chartW);
            EXPECT_EQ(image.spec.height, chartH);
            EXPECT_FALSE(image.spec.indexed);
            EXPECT_EQ(image.spec.extraChannels, 0);
        }
}

// The chart's regions, at the coordinates Demo.h gives them.
TEST_F(DemoTest, ChartHoldsGradientsPatchesWedgeAndColourField)
{
    const Image& c = chart();
    auto rgb = [&](std::uint32_t x, std::uint32_t y) {
        return std::vector<int>{c.sample<std::uint16_t>(x, y, 0), c.sample<std::uint16_t>(x, y, 1),
                                c.sample<std::uint16_t>(x, y, 2)};
    };
    using V = std::vector<int>;
    // Gradients: black at the left, full scale at the right, in R, G, B and all three.
    const V fullAt511[4] = {{65535, 0, 0}, {0, 65535, 0}, {0, 0, 65535}, {65535, 65535, 65535}};
    for (int band = 0; band < 4; ++band) {
        EXPECT_EQ(rgb(0, band * 32 + 16), (V{0, 0, 0})) << band;
        EXPECT_EQ(rgb(511, band * 32 + 16), fullAt511[band]) << band;
        // Rising left to right.
        const int channel = band == 3 ? 1 : band;
        for (std::uint32_t x = 1; x < chartW; ++x)
            ASSERT_GT(rgb(x, band * 32)[channel], rgb(x - 1, band * 32)[channel]) << band << " at " << x;
    }
    // Patches.
    const V patches[8] = {{65535, 0, 0},     {0, 65535, 0},     {0, 0, 65535},         {0, 65535, 65535},
                          {65535, 0, 65535}, {65535, 65535, 0}, {65535, 65535, 65535}, {0, 0, 0}};
    for (int p = 0; p < 8; ++p) {
        EXPECT_EQ(rgb(p * 64, 128), patches[p]) << p;
        EXPECT_EQ(rgb(p * 64 + 63, 191), patches[p]) << p;
    }
    // Grey wedge: 16 even steps from black to white.
    for (int step = 0; step < 16; ++step) {
        const int level = step * 65535 / 15;
        EXPECT_EQ(rgb(step * 32, 192), (V{level, level, level})) << step;
        EXPECT_EQ(rgb(step * 32 + 31, 223), (V{level, level, level})) << step;
    }
    // Colour field: red at the left edge (hue 0), light at the top, dark at the bottom.
    const V top = rgb(0, 224), bottom = rgb(0, 383);
    EXPECT_GT(top[0], top[1]);
    EXPECT_GT(top[0], top[2]);
    EXPECT_GT(top[1] + top[2], bottom[1] + bottom[2]);
    EXPECT_GT(top[0], bottom[0]);
    // A third of the way across (hue 120) green leads.
    const V green = rgb(chartW / 3, 304);
    EXPECT_GT(green[1], green[0]);
    EXPECT_GT(green[1], green[2]);
}

TEST_F(DemoTest, PngCopiesHoldTheSamePixelsAsTheirTiffs)
{
    for (int s : {0, 2})
        for (int k : {0, 1}) {
            SCOPED_TRACE(convertedName(s, k, ".png"));
            const Image png = readWhole(path(convertedName(s, k, ".png")));
            const Image tiff = readWhole(path(convertedName(s, k)));
            EXPECT_EQ(png.spec.format, "PNG");
            EXPECT_EQ(png.spec.scheme, kSpaces[s]);
            EXPECT_EQ(png.spec.sample, kKinds[k]);
            EXPECT_EQ(png.spec.width, chartW);
            EXPECT_EQ(png.spec.height, chartH);
            EXPECT_TRUE(png.data == tiff.data);
        }
}

TEST_F(DemoTest, WebSafeCopyIsIndexedIntoTheWebSafePalette)
{
    const Image image = readWhole(path("chart-websafe.png"));
    ASSERT_TRUE(image.spec.indexed);
    EXPECT_EQ(image.spec.scheme, ColorSpace::RGB);
    EXPECT_EQ(image.spec.sample, SampleKind::U8);
    EXPECT_EQ(image.spec.width, chartW);
    EXPECT_EQ(image.spec.height, chartH);
    const tinctor::Palette& palette = image.spec.palette;
    ASSERT_EQ(palette.entries(), 216);
    ASSERT_EQ(palette.entryBits, 8);
    // The 216 colours whose samples are multiples of 51, each once.
    std::set<std::vector<int>> colours;
    for (int e = 0; e < 216; ++e) {
        const std::vector<int> colour{palette.rgb[3 * e], palette.rgb[3 * e + 1], palette.rgb[3 * e + 2]};
        for (int v : colour)
            EXPECT_EQ(v % 51, 0) << "entry " << e;
        colours.insert(colour);
    }
    EXPECT_EQ(colours.size(), 216u);
    for (std::size_t i = 0; i < image.data.size(); ++i)
        ASSERT_LT(image.data[i], 216) << "pixel " << i;
    // The patches are palette colours: each maps to its own entry.
    const std::vector<int> patches[8] = {{255, 0, 0},   {0, 255, 0},   {0, 0, 255},     {0, 255, 255},
                                         {255, 0, 255}, {255, 255, 0}, {255, 255, 255}, {0, 0, 0}};
    for (int p = 0; p < 8; ++p) {
        const int index = image.sample<std::uint8_t>(p * 64 + 32, 160, 0);
        EXPECT_EQ((std::vector<int>{palette.rgb[3 * index], palette.rgb[3 * index + 1], palette.rgb[3 * index + 2]}),
                  patches[p])
            << p;
    }
}

// The window takes the float chart's values 0.25 to 0.75 onto 0 to 255: the ends of the
// gradients saturate and the middle stays in the middle.
TEST_F(DemoTest, WindowStretchesTheMiddleOfTheFloatRange)
{
    const Image image = readWhole(path("chart-window.png"));
    EXPECT_EQ(image.spec.scheme, ColorSpace::RGB);
    EXPECT_EQ(image.spec.sample, SampleKind::U8);
    EXPECT_FALSE(image.spec.indexed);
    ASSERT_EQ(image.spec.width, chartW);
    ASSERT_EQ(image.spec.height, chartH);
    const std::uint32_t y = 16;  // red gradient: x / 511 of full scale
    for (std::uint32_t x : {0u, 60u, 120u})  // below a quarter
        EXPECT_EQ(image.sample<std::uint8_t>(x, y, 0), 0) << x;
    for (std::uint32_t x : {390u, 450u, 511u})  // above three quarters
        EXPECT_EQ(image.sample<std::uint8_t>(x, y, 0), 255) << x;
    // Half of full scale lands half-way: 0.5 - 0.25 of a range 0.5 wide, within rounding.
    const int middle = image.sample<std::uint8_t>(256, y, 0);
    EXPECT_NEAR(middle, 128, 2);
    // A value at 0.375 lands at a quarter.
    EXPECT_NEAR(image.sample<std::uint8_t>(192, y, 0), 64, 2);
    EXPECT_EQ(image.sample<std::uint8_t>(256, y, 1), 0);
}

TEST_F(DemoTest, ContactSheetIsAGridOfTilesWithEvenGaps)
{
    const Image& s = sheet();
    EXPECT_EQ(s.spec.format, "PNG");
    EXPECT_EQ(s.spec.scheme, ColorSpace::RGB);
    EXPECT_EQ(s.spec.sample, SampleKind::U8);
    EXPECT_EQ(s.spec.bitsPerSample, 8);
    EXPECT_FALSE(s.spec.indexed);
    EXPECT_EQ(s.spec.extraChannels, 0);
    ASSERT_EQ(s.spec.width, sheetW);
    ASSERT_EQ(s.spec.height, sheetH);

    // Every pixel outside the tiles is the one grey of the background.
    const int grey = s.sample<std::uint8_t>(0, 0, 0);
    for (std::uint32_t y = 0; y < sheetH; ++y)
        for (std::uint32_t x = 0; x < sheetW; ++x) {
            const bool inColumn = (x % (tileW + gapPx)) >= gapPx;
            const bool inRow = (y % (tileH + gapPx)) >= gapPx;
            if (inColumn && inRow)
                continue;
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(s.sample<std::uint8_t>(x, y, c), grey) << x << "," << y;
        }
}

// The RGB and grayscale rows can be computed from the chart itself with the library's rules:
// 16-bit to 8-bit keeps the high byte (scale 1/256, truncated); grey is the truncated
// (0.1 B + 0.6 G) + 0.3 R; the tile pixel is the rounded mean of a 2 x 2 block. The 8-bit and
// 16-bit files give exactly that; the float file (through 0.0 to 1.0 samples, rounded back to
// 8 bits) comes within one level.
TEST_F(DemoTest, RgbAndGreyTilesAreTheChartHalved)
{
    const Image& c = chart();
    const Image& s = sheet();
    auto rgb8 = [&](std::uint32_t x, std::uint32_t y, int ch) { return c.sample<std::uint16_t>(x, y, ch) >> 8; };
    auto grey8 = [&](std::uint32_t x, std::uint32_t y) {
        const double r = c.sample<std::uint16_t>(x, y, 0), g = c.sample<std::uint16_t>(x, y, 1),
                     b = c.sample<std::uint16_t>(x, y, 2);
        const double luminance = (0.1 * b + 0.6 * g) + 0.3 * r;
        return static_cast<int>(luminance) >> 8;
    };
    struct Row {
        int space;
        bool grey;
    };
    for (const Row row : {Row{0, false}, Row{2, true}})
        for (int k = 0; k < 3; ++k) {
            SCOPED_TRACE(convertedName(row.space, k));
            const int tolerance = kKinds[k] == SampleKind::F32 ? 1 : 0;
            int worst = 0;
            for (std::uint32_t ty = 0; ty < tileH; ++ty)
                for (std::uint32_t tx = 0; tx < tileW; ++tx)
                    for (int ch = 0; ch < 3; ++ch) {
                        int sum = 0;
                        for (std::uint32_t dy = 0; dy < 2; ++dy)
                            for (std::uint32_t dx = 0; dx < 2; ++dx)
                                sum += row.grey ? grey8(2 * tx + dx, 2 * ty + dy) : rgb8(2 * tx + dx, 2 * ty + dy, ch);
                        const int expected = (sum + 2) / 4;
                        const int actual =
                            s.sample<std::uint8_t>(tileLeft(k) + tx, tileTop(row.space) + ty, ch);
                        if (std::abs(actual - expected) > tolerance && worst == 0)
                            ADD_FAILURE() << "tile pixel " << tx << "," << ty << " channel " << ch << ": " << actual
                                          << ", expected " << expected;
                        worst = std::max(worst, std::abs(actual - expected));
                    }
            EXPECT_LE(worst, tolerance);
        }
}

// Every tile shows the chart: the white patch is white, the red patch is red (grey where the space
// has no colour), and the three sample types of one colour space show nearly the same picture.
TEST_F(DemoTest, EveryTileShowsTheChartInEverySampleType)
{
    const Image& s = sheet();
    auto at = [&](int space, int kind, std::uint32_t tx, std::uint32_t ty, int ch) {
        return static_cast<int>(s.sample<std::uint8_t>(tileLeft(kind) + tx, tileTop(space) + ty, ch));
    };
    for (int sp = 0; sp < 6; ++sp)
        for (int k = 0; k < 3; ++k) {
            SCOPED_TRACE(convertedName(sp, k));
            // Patch centres halve to (p * 32 + 16, 80).
            for (int ch = 0; ch < 3; ++ch)
                EXPECT_GE(at(sp, k, 6 * 32 + 16, 80, ch), 250) << "white, channel " << ch;
            const int r = at(sp, k, 16, 80, 0), g = at(sp, k, 16, 80, 1), b = at(sp, k, 16, 80, 2);
            if (kSpaces[sp] == ColorSpace::GRAYSCALE) {
                EXPECT_EQ(r, g);
                EXPECT_EQ(g, b);
            } else {
                EXPECT_GT(r, g + 100) << "red patch " << r << "," << g << "," << b;
                EXPECT_GT(r, b + 100) << "red patch " << r << "," << g << "," << b;
            }
            if (k == 0)
                continue;
            // Against the 8-bit tile of the same space: depth changes only rounding. The largest
            // difference is YIQ's: 8-bit I and Q are a level off at most, which the way back to
            // blue multiplies by up to |-1.0995| + |1.7130|, plus a level for Y and one for the
            // final rounding: 5 levels.
            double total = 0;
            int worst = 0;
            for (std::uint32_t ty = 0; ty < tileH; ++ty)
                for (std::uint32_t tx = 0; tx < tileW; ++tx)
                    for (int ch = 0; ch < 3; ++ch) {
                        const int d = std::abs(at(sp, k, tx, ty, ch) - at(sp, 0, tx, ty, ch));
                        total += d;
                        worst = std::max(worst, d);
                    }
            EXPECT_LE(total / (tileW * tileH * 3), 1.0);
            EXPECT_LE(worst, 5);
        }
}

// Other programs read every file: tiffinfo decodes each TIFF whole, pngcheck accepts each PNG.
TEST_F(DemoTest, EveryFilePassesTiffinfoAndPngcheck)
{
    if (!onPath("tiffinfo") || !onPath("pngcheck"))
        GTEST_SKIP() << "tiffinfo or pngcheck is not installed";
    for (const std::string& name : expectedFiles()) {
        const bool tiff = name.size() > 4 && name.compare(name.size() - 4, 4, ".tif") == 0;
        const std::string command = std::string(tiff ? "tiffinfo -D '" : "pngcheck -q '") + path(name) +
                                    "' >/dev/null 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
    }
}

// A directory that cannot be made is refused with one line naming it, before anything is written;
// a file in its place is left as it was.
TEST(DemoErrors, RefusesADirectoryThatCannotBeMade)
{
    const std::string root = makeTempDir();
    ASSERT_FALSE(root.empty());
    const std::string file = root + "/taken";
    std::ofstream(file) << "not a directory";
    const struct {
        std::string dir;
        std::string message;
    } cases[] = {
        {file, file + ": exists and is not a directory"},
        {file + "/below", file + "/below: cannot create directory: Not a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dir);
        std::ostringstream out;
        try {
            tinctor::runDemo(c.dir, 1, out);
            ADD_FAILURE() << "runDemo succeeded";
        } catch (const tinctor::ToolError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        EXPECT_EQ(out.str(), "");
    }
    std::ifstream in(file);
    std::string content;
    std::getline(in, content);
    EXPECT_EQ(content, "not a directory");
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
}

}  // namespace
