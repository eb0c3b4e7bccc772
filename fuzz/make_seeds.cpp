// Writes the fuzz targets' seed corpora, and decodes the committed regression inputs, into a build
// folder:
//     fuzz_make_seeds OUT_DIR REGRESSION_SOURCE_DIR
// gives OUT_DIR/corpus/<target>/ and OUT_DIR/regressions/<target>/ for transform, clut, read-tiff
// and read-png. Seeds are small valid cases: a description pair for every registered conversion
// and sample-type pair (plain, through a source table, into a destination table, planar,
// bottom-up, reordered, with range settings), tables of each sample type, and TIFF and PNG files
// in the layouts the readers support, written through the tool's writers (libtiff, libpng) and,
// for the layouts those never write (tiles, low bit depths, interlacing), through the libraries
// directly. Regression inputs are committed as text: hex bytes, with '#' comments.

#include <png.h>
#include <tiffio.h>

#include <vr_tinctor/Tinctor.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ImageFile.h"

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

void writeFile(const fs::path& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

// ---- transform ---------------------------------------------------------------------------------
// The transform target decodes, in order: flags, the builders (below 0xE0 the factory it selects
// modulo the number of factories, 0xE0 to 0xEF the registry, 0xF0 and above all of them; the same
// byte modulo the count picks the factory whose schemes a coherent case takes), (for the identity
// factory) a scheme, then per side (destination, source) width, height, type, bits, count, planar, stride,
// map, row stride mode and misalignment, then the four range settings, two retype bytes and the
// pool of pixel and table bytes. Coherent cases (flag bit 0 clear) read one byte per choice.

struct SideChoice {
    std::uint8_t width = 5, height = 3, type = 0, bits = 0, count = 0, planar = 0, stride = 0, map = 0, rows = 0;
};

void appendSide(Bytes& b, const SideChoice& s)
{
    b.insert(b.end(), {s.width, s.height, s.type, s.bits, s.count, s.planar, s.stride, s.map, s.rows, 0});
}

void transformSeeds(const fs::path& dir)
{
    Vantrel::Tinctor::initialize();
    const int factories = static_cast<int>(Vantrel::DefaultTransformerRegistry::factories().size()) +
                          (Vantrel::DefaultTransformerRegistry::identityFactory() ? 1 : 0);
    std::mt19937 random(6);
    int n = 0;
    // The builders byte in [from, from + 16) that selects factory f (f itself if there is none).
    const auto builders = [factories](int f, int from) {
        for (int b = from; b < from + 16; ++b)
            if (b % factories == f)
                return static_cast<std::uint8_t>(b);
        return static_cast<std::uint8_t>(f);
    };
    enum Builders { One, Registry, All };
    struct Variant {
        std::uint8_t flags;
        bool planar, bottomUp, reorder, ranges, padded;
        Builders builders = One;
        bool sameTypes = false;  // only where both sides have the same sample type
    };
    const Variant variants[] = {
        {0, false, false, false, false, false}, {2, false, false, false, false, false},
        {4, false, false, false, false, false}, {0, true, false, false, false, false},
        {0, false, true, true, false, true},    {8, false, false, false, true, false},
        {6, false, false, false, false, false},
        {0, false, false, false, false, false, Registry}, {2, false, true, false, false, false, Registry},
        {0, false, false, false, false, false, All, true},
    };
    for (int f = 0; f < factories; ++f) {
        for (int dt = 0; dt < 3; ++dt) {
            for (int st = 0; st < 3; ++st) {
                for (const Variant& v : variants) {
                    if (v.sameTypes && dt != st)
                        continue;
                    const std::uint8_t who = v.builders == Registry ? builders(f, 0xE0)
                                             : v.builders == All    ? builders(f, 0xF0)
                                                                    : static_cast<std::uint8_t>(f);
                    Bytes b{v.flags, who};
                    if (f == factories - 1)
                        b.push_back(static_cast<std::uint8_t>(n % 6));  // the identity's scheme
                    SideChoice dst, src;
                    dst.type = static_cast<std::uint8_t>(dt);
                    src.type = static_cast<std::uint8_t>(st);
                    dst.width = static_cast<std::uint8_t>(1 + n % 17);
                    src.width = static_cast<std::uint8_t>(1 + (n * 7) % 17);
                    dst.height = static_cast<std::uint8_t>(1 + n % 4);
                    src.height = static_cast<std::uint8_t>(1 + (n * 3) % 5);
                    for (SideChoice* s : {&dst, &src}) {
                        s->planar = v.planar;
                        s->map = v.reorder ? 0x81 : 0;
                        s->rows = v.bottomUp ? 2 : v.padded ? 1 : 0;
                        s->stride = v.padded ? 1 : 0;
                    }
                    appendSide(b, dst);
                    appendSide(b, src);
                    if (v.ranges)  // a source width and a destination centre, chosen edge values
                        b.insert(b.end(), {2, 9, 0, 0, 2, 17, 2, 12});
                    else
                        b.insert(b.end(), {0, 0, 0, 0, 0, 0, 0, 0});
                    b.insert(b.end(), {0, 0});
                    // Pool: table choices first (when a table is asked for), then samples.
                    if (v.flags & 6) {
                        for (int t = 0; t < 2; ++t)  // type, bits, count, planar, stride, map, entries, sign
                            b.insert(b.end(), {static_cast<std::uint8_t>(t ? st : dt), 0, 0, 0, 0, 0,
                                               static_cast<std::uint8_t>(3 + n % 20), 1});
                    }
                    for (int i = 0; i < 96; ++i)
                        b.push_back(static_cast<std::uint8_t>(random()));
                    std::ostringstream name;
                    name << "seed-" << n++;
                    writeFile(dir / name.str(), b);
                }
            }
        }
    }
    // A few hostile cases: random choices throughout.
    for (int i = 0; i < 40; ++i) {
        Bytes b(64 + random() % 128);
        for (std::uint8_t& x : b)
            x = static_cast<std::uint8_t>(random());
        b[0] |= 1;
        std::ostringstream name;
        name << "hostile-" << i;
        writeFile(dir / name.str(), b);
    }
}

// ---- clut --------------------------------------------------------------------------------------
// Decoded as: type, scheme, bits, count, map kind, planar, stride, entries, then the pool.
void clutSeeds(const fs::path& dir)
{
    std::mt19937 random(7);
    int n = 0;
    for (std::uint8_t type = 0; type < 4; ++type)
        for (std::uint8_t count : {0, 2, 3, 15})
            for (std::uint8_t entries : {0, 15, 254}) {
                Bytes b{type, static_cast<std::uint8_t>(n % 4), 8, count, static_cast<std::uint8_t>(n % 3), 0, 5, entries};
                for (int i = 0; i < 160; ++i)
                    b.push_back(static_cast<std::uint8_t>(random() % (type == 3 ? 256 : 8)));
                writeFile(dir / ("seed-" + std::to_string(n++)), b);
            }
}

// ---- read-tiff and read-png --------------------------------------------------------------------

// Pixels for a spec: a ramp, so that every file has varied samples.
Bytes rampRows(const tinctor::ImageSpec& spec)
{
    Bytes rows(spec.rowBytes() * spec.height);
    for (std::size_t i = 0; i < rows.size(); ++i)
        rows[i] = static_cast<std::uint8_t>(i * 29u + 7u);
    if (spec.sample == tinctor::SampleKind::F32) {
        float* f = reinterpret_cast<float*>(rows.data());
        for (std::size_t i = 0; i < rows.size() / 4; ++i)
            f[i] = static_cast<float>(i % 11) / 10.0f;
    }
    if (spec.indexed) {
        for (std::size_t i = 0; i < rows.size(); ++i)
            rows[i] = spec.sample == tinctor::SampleKind::U16 && i % 2 ? 0 : static_cast<std::uint8_t>(i % 4);
    }
    return rows;
}

void toolFile(const fs::path& path, tinctor::FileFormat format, const tinctor::ImageSpec& spec,
              const tinctor::WriteOptions& options)
{
    const std::string why = format == tinctor::FileFormat::TIFF ? tinctor::tiffCannotHold(spec) : tinctor::pngCannotHold(spec);
    if (!why.empty())
        return;
    std::unique_ptr<tinctor::ImageWriter> w = tinctor::createImage(format, path.string(), spec, options);
    const Bytes rows = rampRows(spec);
    w->writeRows(rows.data(), spec.height);
    w->finish();
}

void toolSeeds(const fs::path& dir, tinctor::FileFormat format)
{
    using Vantrel::ColorSpace;
    using tinctor::SampleKind;
    int n = 0;
    const char* ext = format == tinctor::FileFormat::TIFF ? ".tif" : ".png";
    for (ColorSpace::Scheme scheme : {ColorSpace::RGB, ColorSpace::GRAYSCALE, ColorSpace::CMYK, ColorSpace::RGBK,
                                      ColorSpace::YIQ, ColorSpace::YIQK})
        for (SampleKind kind : {SampleKind::U8, SampleKind::U16, SampleKind::F32})
            for (int extra : {0, 1}) {
                tinctor::ImageSpec spec;
                spec.width = 5;
                spec.height = 3;
                spec.scheme = scheme;
                spec.sample = kind;
                spec.bitsPerSample = kind == SampleKind::U8 ? 8 : kind == SampleKind::U16 ? 16 : 32;
                spec.extraChannels = extra;
                spec.alpha = extra == 1;
                tinctor::WriteOptions options;
                const char* compressions[] = {"none", "lzw", "deflate", "packbits"};
                options.compression = compressions[n % 4];
                options.planar = format == tinctor::FileFormat::TIFF && n % 3 == 1;
                toolFile(dir / ("seed-" + std::to_string(n++) + ext), format, spec, options);
            }
    for (SampleKind kind : {SampleKind::U8, SampleKind::U16}) {
        tinctor::ImageSpec spec;
        spec.width = 6;
        spec.height = 2;
        spec.indexed = true;
        spec.sample = kind;
        spec.bitsPerSample = kind == SampleKind::U8 ? 8 : 16;
        spec.palette.entryBits = format == tinctor::FileFormat::TIFF ? 16 : 8;
        spec.palette.rgb = {0, 0, 0, 10, 20, 30, 200, 100, 50, 255, 255, 255};
        toolFile(dir / ("palette-" + std::to_string(n++) + ext), format, spec, tinctor::WriteOptions());
    }
}

// TIFF layouts the tool never writes: tiles, 1-, 2- and 4-bit samples, MinIsWhite, strips of
// several rows.
void libtiffSeeds(const fs::path& dir)
{
    struct Layout {
        const char* name;
        int bits, spp;
        std::uint16_t photometric;
        bool tiled;
        std::uint16_t planar;
    };
    const Layout layouts[] = {
        {"tiled-rgb.tif", 8, 3, PHOTOMETRIC_RGB, true, PLANARCONFIG_CONTIG},
        {"tiled-planar.tif", 16, 3, PHOTOMETRIC_RGB, true, PLANARCONFIG_SEPARATE},
        {"gray1.tif", 1, 1, PHOTOMETRIC_MINISBLACK, false, PLANARCONFIG_CONTIG},
        {"gray2-white.tif", 2, 1, PHOTOMETRIC_MINISWHITE, false, PLANARCONFIG_CONTIG},
        {"gray4.tif", 4, 1, PHOTOMETRIC_MINISBLACK, false, PLANARCONFIG_CONTIG},
        {"palette4.tif", 4, 1, PHOTOMETRIC_PALETTE, false, PLANARCONFIG_CONTIG},
    };
    const std::uint32_t width = 19, height = 17;
    for (const Layout& l : layouts) {
        const fs::path path = dir / l.name;
        TIFF* tif = TIFFOpen(path.c_str(), "w");
        if (!tif)
            throw std::runtime_error("cannot write " + path.string());
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, l.bits);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, l.spp);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, l.photometric);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, l.planar);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
        std::vector<std::uint16_t> map(3u << l.bits);
        if (l.photometric == PHOTOMETRIC_PALETTE) {
            for (std::size_t i = 0; i < map.size(); ++i)
                map[i] = static_cast<std::uint16_t>(i * 4099u);
            const std::size_t n = 1u << l.bits;
            TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data() + n, map.data() + 2 * n);
        }
        const int planes = l.planar == PLANARCONFIG_SEPARATE ? l.spp : 1;
        if (l.tiled) {
            TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16);
            TIFFSetField(tif, TIFFTAG_TILELENGTH, 16);
            Bytes tile(static_cast<std::size_t>(TIFFTileSize(tif)));
            for (int p = 0; p < planes; ++p)
                for (std::uint32_t y = 0; y < height; y += 16)
                    for (std::uint32_t x = 0; x < width; x += 16) {
                        for (std::size_t i = 0; i < tile.size(); ++i)
                            tile[i] = static_cast<std::uint8_t>(i + x + y * 3 + p * 50);
                        TIFFWriteTile(tif, tile.data(), x, y, 0, static_cast<std::uint16_t>(p));
                    }
        } else {
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 5);
            Bytes row(static_cast<std::size_t>(TIFFScanlineSize(tif)));
            for (std::uint32_t y = 0; y < height; ++y) {
                for (std::size_t i = 0; i < row.size(); ++i)
                    row[i] = static_cast<std::uint8_t>(i * 13 + y);
                TIFFWriteScanline(tif, row.data(), y, 0);
            }
        }
        TIFFClose(tif);
    }
}

// PNG layouts the tool never writes: low bit depths, Adam7 interlacing, palette transparency.
void libpngSeeds(const fs::path& dir)
{
    struct Layout {
        const char* name;
        int bits, colorType;
        bool interlaced, trns;
    };
    const Layout layouts[] = {
        {"gray1.png", 1, PNG_COLOR_TYPE_GRAY, false, false},
        {"gray2-trns.png", 2, PNG_COLOR_TYPE_GRAY, false, true},
        {"palette4-trns.png", 4, PNG_COLOR_TYPE_PALETTE, false, true},
        {"rgb-adam7.png", 8, PNG_COLOR_TYPE_RGB, true, false},
        {"graya16-adam7.png", 16, PNG_COLOR_TYPE_GRAY_ALPHA, true, false},
    };
    const std::uint32_t width = 13, height = 9;
    for (const Layout& l : layouts) {
        const fs::path path = dir / l.name;
        Bytes file;
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        if (!png || !info || setjmp(png_jmpbuf(png)))
            throw std::runtime_error("cannot make " + path.string());
        png_set_write_fn(
            png, &file,
            [](png_structp p, png_bytep data, png_size_t n) {
                Bytes* out = static_cast<Bytes*>(png_get_io_ptr(p));
                out->insert(out->end(), data, data + n);
            },
            nullptr);
        png_set_IHDR(png, info, width, height, l.bits, l.colorType,
                     l.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        png_color palette[16];
        png_byte alpha[16];
        for (int i = 0; i < 16; ++i) {
            palette[i] = png_color{static_cast<png_byte>(i * 16), static_cast<png_byte>(255 - i * 16), 77};
            alpha[i] = static_cast<png_byte>(i * 17);
        }
        if (l.colorType == PNG_COLOR_TYPE_PALETTE) {
            png_set_PLTE(png, info, palette, 16);
            if (l.trns)
                png_set_tRNS(png, info, alpha, 16, nullptr);
        } else if (l.trns) {
            png_color_16 gray{};
            gray.gray = 1;
            png_set_tRNS(png, info, nullptr, 0, &gray);
        }
        png_write_info(png, info);
        const std::size_t rowBytes = png_get_rowbytes(png, info);
        std::vector<Bytes> rows(height, Bytes(rowBytes));
        std::vector<png_bytep> pointers;
        for (std::uint32_t y = 0; y < height; ++y) {
            for (std::size_t i = 0; i < rowBytes; ++i)
                rows[y][i] = static_cast<std::uint8_t>(i * 7 + y * 31);
            pointers.push_back(rows[y].data());
        }
        png_write_image(png, pointers.data());
        png_write_end(png, nullptr);
        png_destroy_write_struct(&png, &info);
        writeFile(path, file);
    }
}

// ---- regressions -------------------------------------------------------------------------------
void decodeRegressions(const fs::path& source, const fs::path& out)
{
    if (!fs::is_directory(source))
        return;
    for (const fs::directory_entry& e : fs::directory_iterator(source)) {
        if (e.path().extension() != ".hex")
            continue;
        std::ifstream in(e.path());
        Bytes bytes;
        std::string line;
        while (std::getline(in, line)) {
            line = line.substr(0, line.find('#'));
            std::istringstream words(line);
            std::string word;
            while (words >> word)
                bytes.push_back(static_cast<std::uint8_t>(std::stoul(word, nullptr, 16)));
        }
        writeFile(out / e.path().stem(), bytes);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: fuzz_make_seeds OUT_DIR REGRESSION_SOURCE_DIR\n";
        return 2;
    }
    try {
        const fs::path out(argv[1]);
        const fs::path regressions(argv[2]);
        for (const char* target : {"transform", "clut", "read-tiff", "read-png"}) {
            fs::remove_all(out / "corpus" / target);
            fs::remove_all(out / "regressions" / target);
            fs::create_directories(out / "corpus" / target);
            fs::create_directories(out / "regressions" / target);
            decodeRegressions(regressions / target, out / "regressions" / target);
        }
        transformSeeds(out / "corpus" / "transform");
        clutSeeds(out / "corpus" / "clut");
        toolSeeds(out / "corpus" / "read-tiff", tinctor::FileFormat::TIFF);
        libtiffSeeds(out / "corpus" / "read-tiff");
        toolSeeds(out / "corpus" / "read-png", tinctor::FileFormat::PNG);
        libpngSeeds(out / "corpus" / "read-png");
    } catch (const std::exception& e) {
        std::cerr << "fuzz_make_seeds: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
