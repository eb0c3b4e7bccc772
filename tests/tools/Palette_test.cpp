// Palettes for an indexed output: GIMP .gpl files, the web-safe palette, and the palette of an
// indexed image.
#include "tools/Palette.h"

#include <gtest/gtest.h>

#include "TempDirTest.h"
#include <png.h>

#include <unistd.h>

#include <csetjmp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace {

using tinctor::Limits;
using tinctor::Palette;
using tinctor::ToolError;

// Fixture for the tests that need files on disk. The path that file() gives for a bare name is
// both what the test writes to and what it expects at the start of an error message.
class PaletteTest : public TempDirTest {
protected:
    std::string writeText(const std::string& name, const std::string& text) const
    {
        const std::string path = file(name);
        // Binary mode keeps "\r\n" and a missing final newline exactly as the test spells them.
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before a reader opens the path.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

};

// Runs f and turns a ToolError into its text so that a test can compare the whole message. When f
// returns normally the result is "(no error)", which fails the comparison readably. An exception
// of another type is not caught here and fails the test through the framework.
std::string messageOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const ToolError& e) {
        return e.what();
    }
    return "(no error)";
}

// An indexed PNG through the tool's own writer.
void writeIndexed(const std::string& path, const Palette& palette, bool tiff = false)
{
    tinctor::ImageSpec spec;
    spec.width = 3;
    spec.height = 2;
    spec.indexed = true;
    spec.palette = palette;
    auto writer = tiff ? tinctor::createTiff(path, spec, tinctor::WriteOptions())
                       : tinctor::createPng(path, spec, tinctor::WriteOptions());
    // One byte per pixel, two packed rows of three. Only entries 0 and 1 are used, so the palette
    // passed in needs at least two entries.
    const unsigned char indexes[6] = {0, 1, 0, 1, 0, 0};
    writer->writeRows(indexes, 2);
    // The file has to be complete before returning, because callers read it back straight away.
    writer->finish();
}

// libpng requires that an error handler does not return, so this jumps to the setjmp point in
// writeTransparentPaletteGuarded.
void rawError(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// Holds the setjmp in a function whose locals have no destructors, so a jump out of libpng skips
// no C++ cleanup. It returns false after such a jump, and the caller releases the libpng
// structures and the file either way.
bool writeTransparentPaletteGuarded(png_structp png, png_infop info, std::FILE* fp, png_colorp plte, png_bytep row)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_init_io(png, fp);
    png_set_IHDR(png, info, 2, 1, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_PLTE(png, info, plte, 3);
    // A tRNS chunk may be shorter than the palette: this single 0 makes entry 0 fully transparent,
    // and entries 1 and 2 stay opaque.
    png_byte alpha[1] = {0};
    png_set_tRNS(png, info, alpha, 1, nullptr);
    png_write_info(png, info);
    png_write_row(png, row);
    png_write_end(png, info);
    return true;
}

// A palette PNG with a transparent entry, as another program writes it.
void writeTransparentPalettePng(const std::string& path, png_color plte[3])
{
    std::FILE* fp = std::fopen(path.c_str(), "wb");
    ASSERT_NE(fp, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, rawError, nullptr);
    png_infop info = png_create_info_struct(png);
    png_byte row[2] = {0, 2};
    const bool ok = writeTransparentPaletteGuarded(png, info, fp, plte, row);
    png_destroy_write_struct(&png, &info);
    std::fclose(fp);
    // Checked only after the structures are destroyed and the file is closed, since a fatal
    // assertion returns from this function at once.
    ASSERT_TRUE(ok);
}

// ---- GIMP palettes ---------------------------------------------------------------------------

TEST_F(PaletteTest, GimpPaletteWithHeaderLinesCommentsAndNames)
{
    // Mixes CRLF line ends, space and tab separators, a blank line, an indented comment and a last
    // line without a newline. Exactly four lines are colours.
    const std::string path = writeText("good.gpl",
                                       "GIMP Palette\r\n"
                                       "Name: Test colours\r\n"
                                       "Columns: 4\r\n"
                                       "#\r\n"
                                       "# a comment line\r\n"
                                       "  0   0   0\tBlack\r\n"
                                       "\r\n"
                                       "255 255 255 White as snow\r\n"
                                       "\t12\t34\t56\r\n"
                                       "   # an indented comment\r\n"
                                       "1 2 3 Untitled");
    const Palette p = tinctor::readGimpPalette(path);
    EXPECT_EQ(p.entryBits, 8);
    EXPECT_EQ(p.entries(), 4);
    EXPECT_EQ(p.rgb, std::vector<std::uint16_t>({0, 0, 0, 255, 255, 255, 12, 34, 56, 1, 2, 3}));
}

TEST_F(PaletteTest, GimpPaletteErrorsNameTheLine)
{
    const std::string notGimp = ":1: not a GIMP palette (the first line is not \"GIMP Palette\")";
    const std::string expected = ":3: expected a colour \"R G B [name]\"";
    const std::string range = ":3: colour value outside 0 to 255";
    const std::vector<std::tuple<const char*, std::string>> cases = {
        {"", notGimp},
        {"GIMP palette\n1 2 3\n", notGimp},
        {"JASC-PAL\n0100\n", notGimp},
        {"GIMP Palette\n1 2 3\n1 2\n", ":3: expected a colour \"R G B [name]\""},
        {"GIMP Palette\n# x\n1 2 x3\n", expected},
        {"GIMP Palette\n# x\n1.5 2 3\n", expected},
        {"GIMP Palette\n# x\n10,20,30\n", expected},
        {"GIMP Palette\n# x\nBlack 0 0 0\n", expected},
        {"GIMP Palette\n# x\n1 2 256 Too bright\n", range},
        {"GIMP Palette\n# x\n-1 0 0\n", range},
        {"GIMP Palette\n# x\n0 99999999999999999999 0\n", range},
        {"GIMP Palette\nName: empty\n# only comments\n\n", ": the palette has no colours"},
        {"GIMP Palette\n", ": the palette has no colours"},
    };
    for (const auto& [text, suffix] : cases) {
        SCOPED_TRACE(text);
        const std::string path = writeText("bad.gpl", text);
        EXPECT_EQ(messageOf([&] { tinctor::readGimpPalette(path); }), path + suffix);
    }
    const std::string missing = file("missing.gpl");
    EXPECT_EQ(messageOf([&] { tinctor::readGimpPalette(missing); }), missing + ": cannot be opened: No such file or directory");
}

TEST_F(PaletteTest, GimpPaletteHoldsAtMost65536Colours)
{
    std::string text = "GIMP Palette\n";
    // Red counts fastest and green steps every 256 lines, so the last colour, i = 65535, is 255
    // 255 7.
    for (int i = 0; i < 65536; ++i)
        text += std::to_string(i % 256) + " " + std::to_string(i / 256) + " 7\n";
    const std::string full = writeText("full.gpl", text);
    const Palette p = tinctor::readGimpPalette(full);
    ASSERT_EQ(p.entries(), 65536);
    EXPECT_EQ(p.rgb[3 * 65535], 255);
    EXPECT_EQ(p.rgb[3 * 65535 + 1], 255);

    const std::string over = writeText("over.gpl", text + "1 1 1\n");
    EXPECT_EQ(messageOf([&] { tinctor::readGimpPalette(over); }), over + ":65538: more than 65536 colours");
}

// ---- the web-safe palette ---------------------------------------------------------------------

TEST(WebSafePalette, HasTheSixLevelCubeRedSlowestBlueFastest)
{
    const Palette p = tinctor::webSafePalette();
    EXPECT_EQ(p.entryBits, 8);
    ASSERT_EQ(p.entries(), 216);
    ASSERT_EQ(p.rgb.size(), 648u);
    auto entry = [&](int i) { return std::vector<int>{p.rgb[3 * i], p.rgb[3 * i + 1], p.rgb[3 * i + 2]}; };
    EXPECT_EQ(entry(0), std::vector<int>({0, 0, 0}));
    EXPECT_EQ(entry(1), std::vector<int>({0, 0, 51}));
    EXPECT_EQ(entry(5), std::vector<int>({0, 0, 255}));
    EXPECT_EQ(entry(6), std::vector<int>({0, 51, 0}));
    EXPECT_EQ(entry(36), std::vector<int>({51, 0, 0}));
    EXPECT_EQ(entry(180), std::vector<int>({255, 0, 0}));
    EXPECT_EQ(entry(215), std::vector<int>({255, 255, 255}));
    std::set<std::vector<int>> distinct;
    for (int i = 0; i < 216; ++i) {
        const std::vector<int> e = entry(i);
        // Reads the index as three base-6 digits, red first. Entry 100 is 2 * 36 + 4 * 6 + 4,
        // which gives 102, 204, 204.
        EXPECT_EQ(e, std::vector<int>({51 * (i / 36), 51 * (i / 6 % 6), 51 * (i % 6)})) << "entry " << i;
        distinct.insert(e);
    }
    EXPECT_EQ(distinct.size(), 216u);
}

// ---- palettes of images, and choosing a source -----------------------------------------------

TEST_F(PaletteTest, PaletteOfAnIndexedImage)
{
    Palette written;
    // Three entries, though the pixels use only the first two: the unused third must come back as
    // well.
    written.rgb = {9, 8, 7, 250, 100, 0, 33, 66, 99};
    const std::string indexed = file("indexed.png");
    writeIndexed(indexed, written);
    const Palette p = tinctor::paletteFromImage(indexed, Limits());
    EXPECT_EQ(p.entryBits, 8);
    EXPECT_EQ(p.rgb, written.rgb);

    // A transparent entry does not hide the palette.
    png_color plte[3] = {{1, 2, 3}, {4, 5, 6}, {200, 201, 202}};
    const std::string transparent = file("transparent.png");
    writeTransparentPalettePng(transparent, plte);
    EXPECT_EQ(tinctor::paletteFromImage(transparent, Limits()).rgb,
              std::vector<std::uint16_t>({1, 2, 3, 4, 5, 6, 200, 201, 202}));

    // A TIFF colour map keeps its 16-bit entries.
    Palette deep;
    deep.entryBits = 16;
    // Values such as 1000 would not survive a trip through 8 bits: the high byte is 3, which
    // widens to 771. Equality below therefore shows that full depth is kept.
    deep.rgb = {0, 65535, 1000, 257, 40000, 12345};
    const std::string tiff = file("indexed.tif");
    writeIndexed(tiff, deep, true);
    const Palette fromTiff = tinctor::paletteFromImage(tiff, Limits());
    EXPECT_EQ(fromTiff.entryBits, 16);
    EXPECT_EQ(fromTiff.rgb, deep.rgb);
}

TEST_F(PaletteTest, ImagesWithoutAPaletteAreRefused)
{
    tinctor::ImageSpec spec;
    spec.width = 2;
    spec.height = 1;
    const std::string rgb = file("rgb.png");
    {
        // The inner block destroys the writer before the file is read. The spec sets only the
        // size, and the row holds two pixels of three 8-bit samples.
        auto writer = tinctor::createPng(rgb, spec, tinctor::WriteOptions());
        const unsigned char row[6] = {1, 2, 3, 4, 5, 6};
        writer->writeRows(row, 1);
        writer->finish();
    }
    EXPECT_EQ(messageOf([&] { tinctor::paletteFromImage(rgb, Limits()); }), rgb + ": has no palette");

    // A file that is no image gets a different message from an image that lacks a palette.
    const std::string text = writeText("notes.txt", "not an image at all\n");
    EXPECT_EQ(messageOf([&] { tinctor::paletteFromImage(text, Limits()); }), text + ": unsupported or unrecognised format");
}

TEST_F(PaletteTest, LoadPaletteChoosesBySpecification)
{
    EXPECT_EQ(tinctor::loadPalette("web", Limits()).entries(), 216);
    EXPECT_EQ(tinctor::loadPalette("websafe", Limits()).entries(), 216);
    EXPECT_EQ(tinctor::loadPalette("WebSafe", Limits()).entries(), 216);

    // The upper-case extension is deliberate: it must select the GIMP reader too.
    const std::string gpl = writeText("two.GPL", "GIMP Palette\n1 2 3\n4 5 6\n");
    EXPECT_EQ(tinctor::loadPalette(gpl, Limits()).rgb, std::vector<std::uint16_t>({1, 2, 3, 4, 5, 6}));

    // A .gpl name is read as a GIMP palette even when it holds something else.
    Palette written;
    written.rgb = {10, 20, 30, 40, 50, 60};
    const std::string disguised = file("image.gpl");
    writeIndexed(disguised, written);
    EXPECT_EQ(messageOf([&] { tinctor::loadPalette(disguised, Limits()); }),
              disguised + ":1: not a GIMP palette (the first line is not \"GIMP Palette\")");

    const std::string png = file("palette.png");
    writeIndexed(png, written);
    EXPECT_EQ(tinctor::loadPalette(png, Limits()).rgb, written.rgb);

    // Only the bare word selects the built-in palette. A path that ends in "web" is taken as a
    // file, and here that file does not exist.
    const std::string missing = file("web");
    EXPECT_EQ(messageOf([&] { tinctor::loadPalette(missing, Limits()); }), missing + ": No such file or directory");
}

}  // namespace
