// TIFF reading and writing through libtiff.
//
// Reading delivers rows in the tool's layout (interleaved, colour channels in the scheme's order,
// extra channels after them), whatever the file's layout: contiguous strips are read scanline by
// scanline, separate planes strip by strip (one decoded strip kept per plane), tiles one row of
// tiles at a time. Writing stores strips of about 256 KiB, one set per plane when planar.
//
// Colour spaces without a photometric interpretation of their own are stored in one that every
// TIFF reader understands, with the remaining channels as extra samples, and named in a marker in
// ImageDescription that this reader reads back:
//     RGBK: RGB + 1 extra sample;  YIQ: MinIsBlack + 2;  YIQK: MinIsBlack + 3.
// The marker is "tinctor " followed by "key: value" fields separated by "; ":
//     colour space: YIQK          the scheme (RGB, CMYK, grayscale, RGBK, YIQ, YIQK)
//     channel order: 1 0 2 3      position of each colour channel within a stored pixel
//     palette entries: 16         entries in use of a ColorMap (which always has 2^bits)
// It is written only when one of them is needed.

#include "ImageFile.h"

#include <tiffio.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <sstream>

namespace tinctor {
namespace {

using Vantrel::ColorSpace;
using Scheme = ColorSpace::Scheme;

// Shared by both directions: parseMarker compares the start of ImageDescription with it and the
// TiffWriter constructor begins its marker text with it. The trailing space is part of the match,
// and changing a character makes files already written with the old text read as plain RGB,
// grayscale or full-size palettes.
const char* const markerPrefix = "tinctor ";

// What libtiff said about one handle. Its words are never shown to the user: they only help to
// choose the tool's own message. Filled in from libtiff's callbacks, so nothing here allocates.
struct Diagnostics {
    int errors = 0;
    int warnings = 0;  // all but those about data that libtiff decodes correctly
    // errno as it stood when the first error was recorded. It means something only when errors is
    // above 0, and even then it may be a leftover, so writeFailure accepts just a fixed set of
    // values from it.
    int firstErrno = 0;
    char firstError[256] = {};
};

// Only the first error keeps its text and errno, since later ones tend to be consequences of it;
// the counter still grows for each. Text longer than 255 characters is cut by vsnprintf, which
// also leaves room for the terminating zero.
int recordError(TIFF*, void* user, const char*, const char* fmt, va_list ap)
{
    auto* d = static_cast<Diagnostics*>(user);
    if (d->errors++ == 0) {
        // Read errno before formatting the text, because vsnprintf may change it.
        d->firstErrno = errno;
        std::vsnprintf(d->firstError, sizeof d->firstError, fmt, ap);
    }
    return 1;  // handled: libtiff prints nothing
}

// While pixels are read, a warning means damaged data that a decoder papered over (a JPEG stream
// cut short, a PackBits run past the end of a row): the tool treats it as an error. Two warnings
// describe data that libtiff decodes correctly all the same.
int recordWarning(TIFF*, void* user, const char*, const char* fmt, va_list)
{
    auto* d = static_cast<Diagnostics*>(user);
    // A null format cannot be searched, so it counts as a warning like any other. Both exemptions
    // depend on the wording of libtiff's messages: if that wording changes, the reader starts to
    // refuse such files instead of accepting them.
    if (!fmt || (!std::strstr(fmt, "Old-style LZW codes") && !std::strstr(fmt, "not terminated with EOI")))
        ++d->warnings;
    return 1;
}

// Messages libtiff raises before a handle exists, or through the process-wide handlers, must not
// reach stderr either.
void silenceProcessWideHandlers()
{
    // The handlers belong to the process and not to one handle, so call_once makes concurrent
    // readers and writers set them a single time, and later ones wait until that is done.
    static std::once_flag once;
    std::call_once(once, [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
    });
}

// Owns the options for the length of one open call. The callers let it go out of scope right after
// opening, while the Diagnostics pointer passed through it stays in use by the handle, so the
// Diagnostics object must live as long as the handle does.
class OpenOptions {
public:
    OpenOptions(Diagnostics* diagnostics, tmsize_t maxSingleAlloc)
        : options_(TIFFOpenOptionsAlloc())
    {
        if (!options_)
            throw std::bad_alloc();
        TIFFOpenOptionsSetErrorHandlerExtR(options_, recordError, diagnostics);
        TIFFOpenOptionsSetWarningHandlerExtR(options_, recordWarning, diagnostics);
        // A limit of 0 leaves libtiff's own setting alone; the writer passes 0, the reader passes
        // the cap it derives from Limits.
        if (maxSingleAlloc > 0)
            TIFFOpenOptionsSetMaxSingleMemAlloc(options_, maxSingleAlloc);
    }
    ~OpenOptions() { TIFFOpenOptionsFree(options_); }
    OpenOptions(const OpenOptions&) = delete;
    OpenOptions& operator=(const OpenOptions&) = delete;
    TIFFOpenOptions* get() const { return options_; }

private:
    TIFFOpenOptions* options_;
};

// Covers more codes than the writer offers, since the name also goes into messages about files
// that cannot be read. An unlisted code comes back as its number, for example "compression 12345".
std::string compressionName(std::uint16_t c)
{
    switch (c) {
    case COMPRESSION_NONE: return "none";
    case COMPRESSION_CCITTRLE: return "ccitt-rle";
    case COMPRESSION_CCITTFAX3: return "ccitt-g3";
    case COMPRESSION_CCITTFAX4: return "ccitt-g4";
    case COMPRESSION_LZW: return "lzw";
    case COMPRESSION_OJPEG: return "old-jpeg";
    case COMPRESSION_JPEG: return "jpeg";
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE: return "deflate";
    case COMPRESSION_PACKBITS: return "packbits";
    case COMPRESSION_NEXT: return "next";
    case COMPRESSION_CCITTRLEW: return "ccitt-rlew";
    case COMPRESSION_THUNDERSCAN: return "thunderscan";
    case COMPRESSION_PIXARLOG: return "pixarlog";
    case COMPRESSION_SGILOG: return "sgilog";
    case COMPRESSION_SGILOG24: return "sgilog24";
    case COMPRESSION_JBIG: return "jbig";
    case COMPRESSION_LZMA: return "lzma";
    case COMPRESSION_ZSTD: return "zstd";
    case COMPRESSION_WEBP: return "webp";
    case COMPRESSION_LERC: return "lerc";
    case COMPRESSION_JXL: return "jxl";
    default: return "compression " + std::to_string(c);
    }
}

std::string photometricName(std::uint16_t p)
{
    switch (p) {
    case PHOTOMETRIC_MINISWHITE: return "MinIsWhite";
    case PHOTOMETRIC_MINISBLACK: return "MinIsBlack";
    case PHOTOMETRIC_RGB: return "RGB";
    case PHOTOMETRIC_PALETTE: return "Palette";
    case PHOTOMETRIC_MASK: return "Mask";
    case PHOTOMETRIC_SEPARATED: return "Separated";
    case PHOTOMETRIC_YCBCR: return "YCbCr";
    case PHOTOMETRIC_CIELAB: return "CIELab";
    case PHOTOMETRIC_ICCLAB: return "ICCLab";
    case PHOTOMETRIC_ITULAB: return "ITULab";
    case PHOTOMETRIC_CFA: return "CFA";
    case PHOTOMETRIC_LOGL: return "LogL";
    case PHOTOMETRIC_LOGLUV: return "LogLuv";
    default: return "unknown";
    }
}

// The schemes that a marker can name and the writer accepts. parseMarker compares its text with
// nameOf for each entry, so a scheme added here also needs a fitting case in storageOf, whose
// default stores it as MinIsBlack.
const Scheme allSchemes[] = {ColorSpace::RGB,  ColorSpace::CMYK, ColorSpace::GRAYSCALE,
                             ColorSpace::RGBK, ColorSpace::YIQ,  ColorSpace::YIQK};

bool knownScheme(Scheme s)
{
    return std::find(std::begin(allSchemes), std::end(allSchemes), s) != std::end(allSchemes);
}

// How a scheme is stored: its photometric interpretation, and how many of its channels that
// interpretation covers (the rest are extra samples).
struct Storage {
    std::uint16_t photometric;
    // Separates colour channels covered by the photometric interpretation from those kept as extra
    // samples. For YIQK it is 1, so three of the four colour channels are extras, and real extra
    // channels such as alpha come after those three.
    int photometricChannels;
};

// Reader and writer both rely on this table: the writer takes the tag from it, the reader rejects
// a marker whose scheme maps to a different photometric than the file has. Changing a row
// therefore makes earlier files with that scheme unreadable.
Storage storageOf(Scheme s)
{
    switch (s) {
    case ColorSpace::RGB: return {PHOTOMETRIC_RGB, 3};
    case ColorSpace::RGBK: return {PHOTOMETRIC_RGB, 3};
    case ColorSpace::CMYK: return {PHOTOMETRIC_SEPARATED, 4};
    default: return {PHOTOMETRIC_MINISBLACK, 1};  // grayscale, YIQ, YIQK
    }
}

// True when each of 0 .. size - 1 occurs exactly once: {1, 0, 2} passes, {0, 0, 1} fails on the
// repeated 0 and {0, 3, 1} on the range. An empty order passes too, so callers compare the length
// with the number of colour channels themselves.
bool isPermutation(const std::vector<int>& order)
{
    std::vector<bool> seen(order.size(), false);
    for (int p : order) {
        if (p < 0 || static_cast<std::size_t>(p) >= order.size() || seen[static_cast<std::size_t>(p)])
            return false;
        seen[static_cast<std::size_t>(p)] = true;
    }
    return true;
}

bool isIdentity(const std::vector<int>& order)
{
    for (std::size_t i = 0; i < order.size(); ++i)
        if (order[i] != static_cast<int>(i))
            return false;
    return true;
}

// Produces the form that parseMarker reads back, numbers with single spaces between them: {2, 1,
// 0} gives "2 1 0".
std::string joinOrder(const std::vector<int>& order)
{
    std::string s;
    for (std::size_t i = 0; i < order.size(); ++i)
        s += (i ? " " : "") + std::to_string(order[i]);
    return s;
}

// a * b * c * d in 64 bits; false on overflow.
bool product(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t d, std::uint64_t& out)
{
    // Each step is checked, so an overflow in a * b yields false even if c or d is 0. After false
    // the value in out is not the product and must not be used; tooLarge prints the 64-bit maximum
    // in that case.
    std::uint64_t ab, abc;
    return !__builtin_mul_overflow(a, b, &ab) && !__builtin_mul_overflow(ab, c, &abc) &&
           !__builtin_mul_overflow(abc, d, &out);
}

// ---------------------------------------------------------------------------------------------
// Reading

struct Marker {
    bool present = false;
    Scheme scheme = ColorSpace::UNSPECIFIED;
    std::vector<int> channelOrder;
    // Zero doubles as "not seen yet", which is why parseMarker refuses a value of 0 or less.
    long paletteEntries = 0;  // 0: not given
};

// Parses the marker; false when the description starts like one but does not read as one.
bool parseMarker(const std::string& text, Marker& marker)
{
    // A description without the prefix belongs to somebody else: it returns true and leaves the
    // marker at its defaults. After the prefix the rules are strict: fields may come in either
    // order, but an unknown key, a repeated field or an empty remainder makes the whole marker
    // unreadable.
    const std::size_t prefix = std::strlen(markerPrefix);
    if (text.compare(0, prefix, markerPrefix) != 0)
        return true;
    marker.present = true;
    std::size_t at = prefix;
    while (true) {
        // find gives npos for the last field, and min turns that into the end of the text. In
        // "colour space: RGB; channel order: 2 1 0" the first pass takes "colour space: RGB" and
        // moves at past the "; ", the second ends at text.size() and returns true.
        const std::size_t end = std::min(text.find("; ", at), text.size());
        const std::string field = text.substr(at, end - at);
        const std::size_t colon = field.find(": ");
        if (colon == std::string::npos)
            return false;
        const std::string key = field.substr(0, colon);
        const std::string value = field.substr(colon + 2);
        if (key == "colour space") {
            if (marker.scheme != ColorSpace::UNSPECIFIED)
                return false;
            for (Scheme s : allSchemes)
                if (value == nameOf(s))
                    marker.scheme = s;
            if (marker.scheme == ColorSpace::UNSPECIFIED)
                return false;
        } else if (key == "channel order") {
            if (!marker.channelOrder.empty())
                return false;
            // The loop stops at the end of the text or at something that is no number, and only
            // eof() tells the two apart: "2 1 0" ends with eof set, "2 1 x" fails before it.
            // Whether the numbers form a permutation of the right length is checked in readSpec,
            // once the scheme is known.
            std::istringstream in(value);
            int p;
            while (in >> p)
                marker.channelOrder.push_back(p);
            if (!in.eof() || marker.channelOrder.empty() || marker.channelOrder.size() > 16)
                return false;
        } else if (key == "palette entries") {
            if (marker.paletteEntries != 0)
                return false;
            std::istringstream in(value);
            // eof() must be set as well, so "16" is accepted and "16x" is not. The upper bound
            // depends on the bit depth and is checked in readSpec.
            if (!(in >> marker.paletteEntries) || !in.eof() || marker.paletteEntries <= 0)
                return false;
        } else {
            return false;
        }
        if (end == text.size())
            return true;
        at = end + 2;
    }
}

// Owns a handle opened by path; TIFFClose frees it and closes its file. reset does not close an
// earlier handle, so it may be called only while the object is empty, as the TiffReader
// constructor does.
class TiffHandle {
public:
    TiffHandle() = default;
    ~TiffHandle()
    {
        if (tif_)
            TIFFClose(tif_);
    }
    TiffHandle(const TiffHandle&) = delete;
    TiffHandle& operator=(const TiffHandle&) = delete;
    void reset(TIFF* tif) { tif_ = tif; }
    TIFF* get() const { return tif_; }

private:
    TIFF* tif_ = nullptr;
};

// Declared without a body, so that only the three specialisations exist and another sample type
// fails to link instead of getting a wrong full-scale value. For float, 1.0 is full scale, and
// values outside 0 .. 1 are mirrored without clamping.
template <class T>
T inverted(T v);
template <>
std::uint8_t inverted(std::uint8_t v) { return static_cast<std::uint8_t>(255 - v); }
template <>
std::uint16_t inverted(std::uint16_t v) { return static_cast<std::uint16_t>(65535 - v); }
template <>
float inverted(float v) { return 1.0f - v; }

// fits says whether bytes holds the true product; when it is false bytes is ignored. lowerBound
// adds "at least" for the call from openFailure, which counts one byte per sample because it does
// not know the sample depth.
std::string tooLarge(std::uint64_t width, std::uint64_t height, bool fits, std::uint64_t bytes, const Limits& limits,
                     bool lowerBound)
{
    std::ostringstream m;
    m << "image too large (" << width << " x " << height << ", ";
    if (fits)
        m << (lowerBound ? "at least " : "") << bytes;
    else
        m << "more than " << std::numeric_limits<std::uint64_t>::max();
    m << " bytes decoded; the limit is " << limits.maxImageBytes << " bytes)";
    return m.str();
}

// ImageWidth, ImageLength and SamplesPerPixel as the first directory declares them, read only to
// explain why libtiff refused a file.
struct DeclaredSize {
    // Set only when both width and height were found. samples keeps 1 when the tag is absent,
    // which is its default in TIFF.
    bool known = false;
    std::uint64_t width = 0, height = 0, samples = 1;
};

// Walks the first directory by hand, without libtiff, because there is no handle to ask once
// opening has failed. It does not throw: a file that cannot be opened, a bad offset or a short
// read ends the walk, and known stays false unless both dimensions had been seen by then.
DeclaredSize declaredSize(const std::string& path)
{
    DeclaredSize d;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return d;
    unsigned char h[16] = {};
    bool little = false;
    // Assembles an unsigned number from bytes in the file's order, least significant first. The
    // bytes 01 02 give 0x0201 in a little-endian file and 0x0102 in a big-endian one. little is
    // captured by reference, so it must be set before the first call.
    auto number = [&](const unsigned char* b, int bytes) {
        std::uint64_t v = 0;
        for (int i = 0; i < bytes; ++i)
            v |= static_cast<std::uint64_t>(b[little ? i : bytes - 1 - i]) << (8 * i);
        return v;
    };
    bool ok = std::fread(h, 1, sizeof h, f) >= 8;
    little = h[0] == 'I';
    const bool bigTiff = number(h + 2, 2) == 43;
    const std::uint64_t at = bigTiff ? number(h + 8, 8) : number(h + 4, 4);
    // A classic entry is tag (2), type (2), count (4) and value (4), so 12 bytes with the value at
    // 8. In BigTIFF count and value take 8 bytes each, giving 20 bytes with the value at 12, and
    // the number of entries is itself 8 bytes instead of 2.
    const int countBytes = bigTiff ? 8 : 2, entryBytes = bigTiff ? 20 : 12, valueAt = bigTiff ? 12 : 8;
    unsigned char count[8] = {};
    // fseek takes a long, so an offset beyond its range is refused before the cast could change
    // its value.
    ok = ok && at <= static_cast<std::uint64_t>(std::numeric_limits<long>::max()) &&
         std::fseek(f, static_cast<long>(at), SEEK_SET) == 0 &&
         std::fread(count, 1, static_cast<std::size_t>(countBytes), f) == static_cast<std::size_t>(countBytes);
    const std::uint64_t entries = ok ? number(count, countBytes) : 0;
    bool width = false, height = false;
    // The bound of 4096 entries keeps a false entry count from making the loop read through a
    // large file. The wanted tags have low numbers and directories are sorted by tag, so they come
    // early.
    for (std::uint64_t i = 0; ok && i < entries && i < 4096; ++i) {
        unsigned char e[20] = {};
        if (std::fread(e, 1, static_cast<std::size_t>(entryBytes), f) != static_cast<std::size_t>(entryBytes))
            break;
        const std::uint64_t tag = number(e, 2), type = number(e + 2, 2);
        // Only the three integer types are decoded; other types give size 0 and the entry is
        // skipped. So is one too wide for the value field, such as an 8-byte type in a classic
        // file, since the field then holds an offset and not the value.
        const int size = type == TIFF_SHORT ? 2 : type == TIFF_LONG ? 4 : type == TIFF_LONG8 ? 8 : 0;
        if (size == 0 || size > (bigTiff ? 8 : 4))
            continue;
        const std::uint64_t value = number(e + valueAt, size);
        if (tag == TIFFTAG_IMAGEWIDTH) {
            d.width = value;
            width = true;
        } else if (tag == TIFFTAG_IMAGELENGTH) {
            d.height = value;
            height = true;
        } else if (tag == TIFFTAG_SAMPLESPERPIXEL) {
            d.samples = value;
        }
    }
    std::fclose(f);
    d.known = width && height;
    return d;
}

// The constructor does everything except pixel reading: header check, opening, readSpec, then
// prepareLayout. After that readRows delivers rows strictly from top to bottom, choosing one of
// three row functions by layout_; each ends in place, which reorders, inverts and widens samples,
// or in a copy of rows that place has already filled.
class TiffReader final : public ImageReader {
public:
    TiffReader(const std::string& path, const Limits& limits);
    const ImageSpec& spec() const override { return spec_; }
    void readRows(void* buffer, std::uint32_t rows) override;

private:
    enum class Layout { Scanlines, PlanarStrips, Tiles };

    void checkHeader() const;
    std::string openFailure(const Limits& limits) const;
    void readSpec(const Limits& limits);
    void prepareLayout();
    [[noreturn]] void fail(const std::string& what);
    // Compares with the counts taken at the end of the constructor, so a complaint about the
    // directory does not condemn the pixels. The counts only grow, hence after one complaint
    // during reading this stays true for the rest of the reader's life.
    bool libtiffComplained() const { return diag_.errors > errorsAtOpen_ || diag_.warnings > warningsAtOpen_; }

    void place(const std::uint8_t* src, std::uint32_t pixels, int stride, int first, int count,
               std::uint8_t* out) const;
    template <class T>
    void placeTyped(const std::uint8_t* src, std::uint32_t pixels, int stride, int first, int count,
                    std::uint8_t* out) const;
    void placeBits(const std::uint8_t* src, std::uint32_t pixels, int stride, int first, int count,
                   std::uint8_t* out) const;

    bool plausible(std::uint32_t strile, std::uint64_t decoded) const;
    void readScanline(std::uint32_t row, std::uint8_t* out);
    void readPlanarRow(std::uint32_t row, std::uint8_t* out);
    void readTiledRow(std::uint32_t row, std::uint8_t* out);

    std::string path_;
    ImageSpec spec_;
    Diagnostics diag_;  // outlives the handle, whose callbacks write here
    TiffHandle tif_;
    // Set before opening. It bounds single allocations inside libtiff, and prepareLayout holds the
    // reader's own scanline, strip and tile buffers to the same figure.
    tmsize_t maxAlloc_ = 0;
    int errorsAtOpen_ = 0;
    int warningsAtOpen_ = 0;

    int spp_ = 1;
    int bps_ = 8;
    std::uint16_t compression_ = COMPRESSION_NONE;
    bool invert_ = false;            // MinIsWhite: stored sample 0 is inverted
    std::vector<int> logical_;       // stored sample -> channel of the delivered pixel
    bool identity_ = true;           // logical_[s] == s for every s
    Layout layout_ = Layout::Scanlines;

    std::uint32_t nextRow_ = 0;
    std::string failure_;            // set once a read failed: every later read fails too

    std::vector<std::uint8_t> scan_;                 // Scanlines: one stored row
    std::uint64_t planeRowBytes_ = 0;                // PlanarStrips
    std::uint32_t rowsPerStrip_ = 0;
    std::vector<std::vector<std::uint8_t>> planeStrip_;
    // For each plane the strip now decoded in planeStrip_, or -1 for none. It is 64 bits wide and
    // signed so that -1 cannot equal a 32-bit strip index.
    std::vector<std::int64_t> planeStripIndex_;
    std::uint32_t tileWidth_ = 0, tileLength_ = 0;   // Tiles
    std::uint64_t tileRowBytes_ = 0;
    std::vector<std::uint8_t> tile_;
    std::vector<std::uint8_t> tileRows_;             // one row of tiles, cropped, in delivered layout
    // First image row of the tile row held in tileRows_, or -1 when its contents are not valid.
    std::int64_t tileRowsFirst_ = -1;
};

TiffReader::TiffReader(const std::string& path, const Limits& limits) : path_(path)
{
    silenceProcessWideHandlers();
    checkHeader();
    // libtiff allocates no more than the decoded image needs for a file within the limits (a
    // compressed strip may be a little larger than its decoded size, directories are small).
    const std::uint64_t limit = limits.maxImageBytes;
    // With a limit of 1024 MiB this gives 1024 + 128 + 64 = 1216 MiB. For a limit near the top of
    // 64 bits the sum wraps to something smaller than the limit, which the next test detects and
    // replaces by the largest tmsize_t.
    std::uint64_t cap = limit + limit / 8 + (64u << 20);
    if (cap < limit || cap > static_cast<std::uint64_t>(std::numeric_limits<tmsize_t>::max()))
        cap = static_cast<std::uint64_t>(std::numeric_limits<tmsize_t>::max());
    maxAlloc_ = static_cast<tmsize_t>(cap);
    {
        OpenOptions options(&diag_, maxAlloc_);
        // "m": no memory mapping, so that a file truncated while it is read gives an error rather
        // than a bus error, and large strips are read in pieces.
        tif_.reset(TIFFOpenExt(path_.c_str(), "rm", options.get()));
    }
    if (!tif_.get())
        throw ToolError(path_ + ": " + openFailure(limits));
    readSpec(limits);
    prepareLayout();
    // Taken last, after readSpec and prepareLayout have made their calls to libtiff, so that
    // whatever was said up to here counts as part of opening. Moving these lines earlier would let
    // a harmless directory warning fail the first row.
    errorsAtOpen_ = diag_.errors;
    warningsAtOpen_ = diag_.warnings;
}

// Runs before libtiff sees the file, to give precise messages for plain mistakes such as a missing
// file, a directory or another file format. Nothing is kept from it; libtiff reads the header
// again for itself.
void TiffReader::checkHeader() const
{
    struct stat st;
    if (::stat(path_.c_str(), &st) != 0)
        throw ToolError(path_ + ": " + std::strerror(errno));
    if (S_ISDIR(st.st_mode))
        throw ToolError(path_ + ": is a directory");
    // Tested before fopen, since opening a FIFO for reading would wait until something writes to
    // it.
    if (!S_ISREG(st.st_mode))
        throw ToolError(path_ + ": not a regular file");
    std::FILE* f = std::fopen(path_.c_str(), "rb");
    if (!f)
        throw ToolError(path_ + ": cannot be opened: " + std::strerror(errno));
    unsigned char h[16] = {};
    const std::size_t got = std::fread(h, 1, sizeof h, f);
    std::fclose(f);
    const bool little = got >= 2 && h[0] == 'I' && h[1] == 'I';
    const bool big = got >= 2 && h[0] == 'M' && h[1] == 'M';
    // Eight bytes is the length of a classic header. BigTIFF needs all 16, which the version 43
    // branch below checks for.
    if (got < 8 || (!little && !big))
        throw ToolError(path_ + ": not a TIFF file");
    auto number = [&](int at, int bytes) {
        std::uint64_t v = 0;
        for (int i = 0; i < bytes; ++i)
            v |= static_cast<std::uint64_t>(h[at + (little ? i : bytes - 1 - i)]) << (8 * i);
        return v;
    };
    const std::uint64_t version = number(2, 2);
    std::uint64_t firstDirectory = 0;
    if (version == 42) {
        firstDirectory = number(4, 4);
    } else if (version == 43 && got == 16 && number(4, 2) == 8 && number(6, 2) == 0) {
        firstDirectory = number(8, 8);
    } else {
        throw ToolError(path_ + ": corrupt TIFF header");
    }
    // The directory can start neither inside the 8-byte header nor at or after the end of the
    // file. An empty or cut-off file thus gets its message here, before openFailure has to
    // interpret libtiff's words.
    if (firstDirectory < 8 || firstDirectory >= static_cast<std::uint64_t>(st.st_size))
        throw ToolError(path_ + ": corrupt TIFF header (no image directory inside the file)");
}

// The reason TIFFOpen failed, in the tool's words.
std::string TiffReader::openFailure(const Limits& limits) const
{
    // libtiff refuses sizes it cannot compute (0, or overflowing) with messages about strips and
    // scanlines; the dimensions the directory declares tell what is really wrong.
    const DeclaredSize declared = declaredSize(path_);
    // The size tests come before the search in libtiff's text, because a zero or huge dimension
    // makes libtiff complain about something else first.
    if (declared.known && (declared.width == 0 || declared.height == 0))
        return "empty image";
    if (declared.known) {
        std::uint64_t bytes = 0;
        const std::uint64_t samples = std::max<std::uint64_t>(declared.samples, 1);
        const bool fits = product(declared.width, declared.height, samples, 1, bytes);
        // One byte per sample is the least the reader would deliver, since 1-, 2- and 4-bit
        // samples are widened to bytes. 100000 x 100000 with 3 samples counts as 30000000000 bytes
        // here, and 16-bit samples would need twice that, hence the true for "at least".
        if (!fits || bytes > limits.maxImageBytes)
            return tooLarge(declared.width, declared.height, fits, bytes, limits, true);
    }
    // From here on the cause is picked by phrases in libtiff's first error. Text that matches none
    // of them falls through to the general message at the end, so a change in libtiff's wording
    // costs detail but not correctness.
    const std::string said = diag_.firstError;
    // Cuts out the first quoted word, such as ImageWidth from a text containing "ImageWidth" in
    // quotes. Without a complete pair of quotes it gives "a tag", which still fits the sentences
    // built from it.
    auto quoted = [&]() {
        const std::size_t a = said.find('"');
        const std::size_t b = a == std::string::npos ? a : said.find('"', a + 1);
        return b == std::string::npos ? std::string("a tag") : said.substr(a + 1, b - a - 1);
    };
    if (said.find("different values per sample") != std::string::npos)
        return "unsupported: " + quoted() + " differs between samples";
    if (said.find("Colormap") != std::string::npos)
        return "corrupt TIFF: palette image without a ColorMap";
    if (said.find("missing required") != std::string::npos)
        return "corrupt TIFF: missing required tag " + quoted();
    return "corrupt TIFF: cannot read the first image directory";
}

// Used for failures while rows are read. Storing the text first makes the failure permanent:
// decoder state and buffers are in doubt afterwards, so readRows repeats the same message instead
// of going on. The constructor's steps throw directly, as no object exists then.
void TiffReader::fail(const std::string& what)
{
    failure_ = path_ + ": " + what;
    throw ToolError(failure_);
}

// Goes from general to particular: dimensions, sample count, codec and sample type first, then the
// photometric interpretation, then the marker's refinement of it. The members used by the copying
// loops are set at the very end, after the size check, so they describe only an image that was
// accepted.
void TiffReader::readSpec(const Limits& limits)
{
    TIFF* tif = tif_.get();
    const std::string& p = path_;
    std::uint32_t width = 0, height = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    if (width == 0 || height == 0)
        throw ToolError(p + ": empty image");

    // These are the values that hold when a tag is absent. PhotometricInterpretation is read
    // without a default further down, because there is no sensible guess for it and its absence is
    // an error.
    std::uint16_t spp = 1, bps = 1, format = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG;
    std::uint16_t compression = COMPRESSION_NONE, photometric = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric))
        throw ToolError(p + ": corrupt TIFF: no PhotometricInterpretation");
    if (spp == 0)
        throw ToolError(p + ": corrupt TIFF: SamplesPerPixel 0");
    if (spp > 16)
        throw ToolError(p + ": unsupported: " + std::to_string(spp) + " samples per pixel (at most 16)");
    // A codec may be known to libtiff yet left out of this build. Asking now gives a message with
    // the compression's name instead of a decoding error at the first row.
    if (!TIFFIsCODECConfigured(compression))
        throw ToolError(p + ": unsupported compression: " + compressionName(compression));

    // Sample format and bits.
    if (format == SAMPLEFORMAT_VOID)
        format = SAMPLEFORMAT_UINT;
    const std::string bits = std::to_string(bps) + "-bit ";
    switch (format) {
    case SAMPLEFORMAT_UINT:
        if (bps != 1 && bps != 2 && bps != 4 && bps != 8 && bps != 16)
            throw ToolError(p + ": unsupported sample format: " + bits + "unsigned integer");
        break;
    case SAMPLEFORMAT_INT:
        throw ToolError(p + ": unsupported sample format: " + bits + "signed integer");
    case SAMPLEFORMAT_IEEEFP:
        if (bps != 32)
            throw ToolError(p + ": unsupported sample format: " + bits + "float");
        break;
    case SAMPLEFORMAT_COMPLEXINT:
    case SAMPLEFORMAT_COMPLEXIEEEFP:
        throw ToolError(p + ": unsupported sample format: " + bits + "complex");
    default:
        throw ToolError(p + ": unsupported sample format: SampleFormat " + std::to_string(format));
    }
    const bool isFloat = format == SAMPLEFORMAT_IEEEFP;

    // JPEG-compressed YCbCr is decoded to RGB by the JPEG codec; other YCbCr is not supported.
    if (photometric == PHOTOMETRIC_YCBCR && compression == COMPRESSION_JPEG) {
        // Must happen before prepareLayout asks for scanline, strip and tile sizes: with this mode
        // they are those of full RGB pixels, without it those of subsampled YCbCr data. From here
        // on the image is treated as ordinary RGB.
        if (!TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB))
            throw ToolError(p + ": unsupported: JPEG-compressed YCbCr that cannot be decoded to RGB");
        photometric = PHOTOMETRIC_RGB;
    }

    std::string description;
    if (char* text = nullptr; TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &text) && text)
        description = text;
    Marker marker;
    if (!parseMarker(description, marker))
        throw ToolError(p + ": corrupt TIFF: unreadable tinctor marker in ImageDescription");

    std::uint16_t extraCount = 0;
    std::uint16_t* extraTypes = nullptr;
    TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes);
    const std::string sppText = std::to_string(spp) + (spp == 1 ? " sample" : " samples") + " per pixel";

    Scheme scheme = ColorSpace::UNSPECIFIED;
    int photometricChannels = 0;
    switch (photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
        scheme = ColorSpace::GRAYSCALE;
        photometricChannels = 1;
        break;
    case PHOTOMETRIC_RGB:
        scheme = ColorSpace::RGB;
        photometricChannels = 3;
        break;
    case PHOTOMETRIC_SEPARATED: {
        std::uint16_t inkSet = INKSET_CMYK, inks = 4;
        // Any ink set other than CMYK is refused, while a missing InkSet tag counts as CMYK.
        if (TIFFGetField(tif, TIFFTAG_INKSET, &inkSet) && inkSet != INKSET_CMYK)
            throw ToolError(p + ": unsupported: Separated with InkSet " + std::to_string(inkSet) + " (not CMYK)");
        // What ExtraSamples does not account for must be exactly four inks. Five samples with one
        // declared extra pass; five samples with none declared are taken as five inks and refused.
        // An extraCount of spp or more is left to the general check after the switch, which also
        // keeps the number in this message from going negative.
        if (extraCount < spp && spp - extraCount != 4)
            throw ToolError(p + ": unsupported: Separated with " + std::to_string(spp - extraCount) + " inks");
        if (TIFFGetField(tif, TIFFTAG_NUMBEROFINKS, &inks) && inks != 4)
            throw ToolError(p + ": unsupported: Separated with " + std::to_string(inks) + " inks");
        scheme = ColorSpace::CMYK;
        photometricChannels = 4;
        break;
    }
    case PHOTOMETRIC_PALETTE:
        if (spp != 1)
            throw ToolError(p + ": unsupported: Palette with " + sppText);
        if (isFloat)
            throw ToolError(p + ": unsupported: Palette with float samples");
        photometricChannels = 1;
        break;
    default:
        throw ToolError(p + ": unsupported: PhotometricInterpretation " + std::to_string(photometric) + " (" +
                        photometricName(photometric) + ")");
    }
    if (spp < photometricChannels)
        throw ToolError(p + ": unsupported: " + sppText + " for PhotometricInterpretation " +
                        photometricName(photometric));
    // Runs after the test for too few samples, so the difference cannot be negative. Fewer
    // declared extras than there are is accepted: the undeclared ones become plain extra channels.
    if (extraCount > spp - photometricChannels)
        throw ToolError(p + ": corrupt TIFF: " + std::to_string(extraCount) + " ExtraSamples for " + sppText +
                        " of PhotometricInterpretation " + photometricName(photometric));

    ImageSpec& s = spec_;
    s.width = width;
    s.height = height;
    s.format = "TIFF";
    s.compression = compressionName(compression);
    s.tiled = TIFFIsTiled(tif) != 0;
    s.planar = planar == PLANARCONFIG_SEPARATE;
    // Only 16-bit and float samples keep their width. 1-, 2- and 4-bit samples are delivered as
    // 8-bit, so the spec describes what readRows hands out and bps_ what the file stores.
    s.sample = isFloat ? SampleKind::F32 : bps == 16 ? SampleKind::U16 : SampleKind::U8;
    s.bitsPerSample = isFloat ? 32 : bps == 16 ? 16 : 8;

    if (photometric == PHOTOMETRIC_PALETTE) {
        if (marker.scheme != ColorSpace::UNSPECIFIED || !marker.channelOrder.empty())
            throw ToolError(p + ": corrupt TIFF: the tinctor marker does not fit a palette image");
        std::uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
        if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b) || !r || !g || !b)
            throw ToolError(p + ": corrupt TIFF: palette image without a ColorMap");
        // A ColorMap has 2^bps entries per colour: 16 for 4 bits, 65536 for 16. Without a marker
        // all of them are taken, since the file does not say how many are in use.
        const long size = 1L << bps;
        if (marker.paletteEntries > size)
            throw ToolError(p + ": corrupt TIFF: the tinctor marker names more palette entries than the "
                                "ColorMap holds");
        const long entries = marker.paletteEntries ? marker.paletteEntries : size;
        s.indexed = true;
        s.scheme = ColorSpace::RGB;
        s.palette.entryBits = 16;
        s.palette.rgb.resize(static_cast<std::size_t>(entries) * 3);
        // The file keeps three separate tables, all reds, then greens, then blues; the spec wants
        // r, g, b together for each entry. The pointers belong to libtiff, so the values are
        // copied here.
        for (long i = 0; i < entries; ++i) {
            s.palette.rgb[static_cast<std::size_t>(i) * 3 + 0] = r[i];
            s.palette.rgb[static_cast<std::size_t>(i) * 3 + 1] = g[i];
            s.palette.rgb[static_cast<std::size_t>(i) * 3 + 2] = b[i];
        }
    } else {
        if (marker.paletteEntries)
            throw ToolError(p + ": corrupt TIFF: the tinctor marker names palette entries in an image "
                                "without a palette");
        if (marker.scheme != ColorSpace::UNSPECIFIED) {
            const Storage st = storageOf(marker.scheme);
            // The marker may only refine what the tags already say. YIQ needs MinIsBlack and at
            // least 3 samples, so a MinIsWhite file or one with 2 samples is refused. More samples
            // than the scheme needs are fine and become extra channels.
            const bool fits = st.photometric == photometric &&
                              ColorSpace::channelCount(marker.scheme) <= spp;
            if (!fits)
                throw ToolError(p + ": corrupt TIFF: the tinctor marker names " + nameOf(marker.scheme) +
                                " but the file holds " + sppText + " of PhotometricInterpretation " +
                                photometricName(photometric));
            scheme = marker.scheme;
        }
        s.scheme = scheme;
        const int colour = s.colorChannels();
        s.extraChannels = spp - colour;
        // The first extra channel is alpha when its ExtraSamples entry says so.
        const int firstExtra = colour - photometricChannels;
        // ExtraSamples counts from the first sample that the photometric interpretation does not
        // cover, so colour channels stored as extras come first in it. For YIQ with alpha, colour
        // is 3 and photometricChannels 1, so entry 2 decides; for RGB with alpha it is entry 0.
        // The writer uses the same index.
        if (s.extraChannels > 0 && firstExtra < extraCount && extraTypes &&
            (extraTypes[firstExtra] == EXTRASAMPLE_ASSOCALPHA || extraTypes[firstExtra] == EXTRASAMPLE_UNASSALPHA))
            s.alpha = true;
        if (!marker.channelOrder.empty()) {
            if (static_cast<int>(marker.channelOrder.size()) != colour || !isPermutation(marker.channelOrder))
                throw ToolError(p + ": corrupt TIFF: the tinctor marker's channel order " +
                                joinOrder(marker.channelOrder) + " does not fit " + nameOf(s.scheme));
            // An identity order is left out of the spec, so that an empty channelOrder means
            // "nothing to reorder" and place can take its fast path.
            if (!isIdentity(marker.channelOrder))
                s.channelOrder = marker.channelOrder;
        }
    }

    // Resolution, orientation, ICC profile.
    float xres = 0, yres = 0;
    // Both values must be present, finite and positive, otherwise the spec reports no resolution
    // at all. The writer applies the same test before storing them.
    if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xres) && TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yres) &&
        std::isfinite(xres) && std::isfinite(yres) && xres > 0 && yres > 0) {
        s.hasResolution = true;
        s.xResolution = xres;
        s.yResolution = yres;
        std::uint16_t unit = RESUNIT_INCH;
        TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
        s.resolutionUnit = unit;
    }
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
    if (TIFFGetField(tif, TIFFTAG_ORIENTATION, &orientation) && orientation >= 1 && orientation <= 8)
        s.orientation = orientation;
    std::uint32_t iccLength = 0;
    void* icc = nullptr;
    s.hasIccProfile = TIFFGetField(tif, TIFFTAG_ICCPROFILE, &iccLength, &icc) && iccLength > 0;

    // The decoded size, before anything is allocated for it.
    std::uint64_t bytes = 0;
    // Counts delivered samples and not stored ones: a 1-bit image of 8000 x 8000 is 8000000 bytes
    // in the file but 64000000 here.
    const bool fits = product(width, height, static_cast<std::uint64_t>(s.channels()), s.sampleBytes(), bytes);
    if (!fits || bytes > limits.maxImageBytes)
        throw ToolError(p + ": " + tooLarge(width, height, fits, bytes, limits, false));

    spp_ = spp;
    bps_ = bps;
    compression_ = compression;
    // Set from the photometric tag, so a palette image is never inverted and its indexes stay
    // intact. Only stored sample 0 is affected; extra channels of a MinIsWhite image pass
    // unchanged.
    invert_ = photometric == PHOTOMETRIC_MINISWHITE;
    logical_.resize(spp_);
    for (int i = 0; i < spp_; ++i)
        logical_[i] = i;
    // channelOrder maps a channel to its stored position, and this builds the inverse. For {1, 2,
    // 0} channel 0 lies at position 1, so logical_ becomes {2, 0, 1}. Samples beyond the colour
    // channels keep the identity set just before.
    for (std::size_t c = 0; c < s.channelOrder.size(); ++c)
        logical_[s.channelOrder[c]] = static_cast<int>(c);
    identity_ = s.channelOrder.empty();
    // Separate planes with a single sample look the same as contiguous data, so they take the
    // simpler scanline path. Tiled files go to Tiles whether planar or not, and readTiledRow
    // handles both.
    layout_ = s.tiled ? Layout::Tiles : s.planar && spp_ > 1 ? Layout::PlanarStrips : Layout::Scanlines;
}

// Compares libtiff's idea of row, strip and tile sizes with what place will read, and refuses a
// file where libtiff's is smaller; the copying loops do no bounds checks of their own and depend
// on this. Strip and tile buffers are not allocated here but on first use, after plausible has
// looked at the stored size.
void TiffReader::prepareLayout()
{
    TIFF* tif = tif_.get();
    const std::string& p = path_;
    const std::uint64_t cap = static_cast<std::uint64_t>(maxAlloc_);
    const int stride = spec_.planar ? 1 : spp_;  // samples per stored pixel within a plane
    // Bytes of `pixels` stored pixels: what the copying loops read.
    auto need = [&](std::uint64_t pixels) { return (pixels * static_cast<std::uint64_t>(stride) * bps_ + 7) / 8; };
    // need rounds up to whole bytes: 10 pixels of one 1-bit sample need (10 + 7) / 8 = 2 bytes,
    // and 3 contiguous 16-bit samples need 60. Rows, also those inside tiles, start on a byte
    // boundary.
    switch (layout_) {
    case Layout::Scanlines: {
        const std::uint64_t size = TIFFScanlineSize64(tif);
        if (size < need(spec_.width))
            throw ToolError(p + ": corrupt TIFF: unexpected scanline size");
        if (size > cap)
            throw ToolError(p + ": image too large (a scanline of " + std::to_string(size) + " bytes)");
        scan_.resize(static_cast<std::size_t>(size));
        break;
    }
    case Layout::PlanarStrips: {
        std::uint32_t rps = 0;
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rps);
        // RowsPerStrip may be absent, 0 or larger than the image, and each of these means one
        // strip per plane. Limiting it to the height keeps the size test below and the divisions
        // in readPlanarRow meaningful.
        rowsPerStrip_ = rps == 0 || rps > spec_.height ? spec_.height : rps;
        planeRowBytes_ = TIFFScanlineSize64(tif);
        const std::uint64_t strip = TIFFStripSize64(tif);
        if (planeRowBytes_ < need(spec_.width) || strip < planeRowBytes_ * rowsPerStrip_)
            throw ToolError(p + ": corrupt TIFF: unexpected strip size");
        if (strip > cap)
            throw ToolError(p + ": strip too large (" + std::to_string(strip) + " bytes)");
        planeStrip_.resize(spp_);
        planeStripIndex_.assign(spp_, -1);
        break;
    }
    case Layout::Tiles: {
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth_);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileLength_);
        if (tileWidth_ == 0 || tileLength_ == 0)
            throw ToolError(p + ": corrupt TIFF: tile size " + std::to_string(tileWidth_) + " x " +
                            std::to_string(tileLength_));
        tileRowBytes_ = TIFFTileRowSize64(tif);
        const std::uint64_t size = TIFFTileSize64(tif);
        if (tileRowBytes_ < need(tileWidth_) || size < tileRowBytes_ * tileLength_)
            throw ToolError(p + ": corrupt TIFF: unexpected tile size");
        if (size > cap)
            throw ToolError(p + ": tile too large (" + std::to_string(tileWidth_) + " x " +
                            std::to_string(tileLength_) + ", " + std::to_string(size) + " bytes)");
        break;
    }
    }
}

// Handles whole-byte samples. src holds pixels of stride samples each, and sample k of a pixel is
// stored sample first + k: contiguous data uses first 0 and count spp_, a single plane uses first
// = plane with stride and count 1. The other channels in out are left alone, so a planar row is
// complete only after one call per plane.
template <class T>
void TiffReader::placeTyped(const std::uint8_t* src, std::uint32_t pixels, int stride, int first, int count,
                            std::uint8_t* out) const
{
    const std::size_t ch = static_cast<std::size_t>(spec_.channels());
    for (std::uint32_t x = 0; x < pixels; ++x) {
        for (int k = 0; k < count; ++k) {
            const int s = first + k;
            T v;
            // Copied with memcpy because neither src nor out need be aligned for T.
            std::memcpy(&v, src + (static_cast<std::size_t>(x) * stride + k) * sizeof(T), sizeof(T));
            if (s == 0 && invert_)
                v = inverted(v);
            std::memcpy(out + (x * ch + static_cast<std::size_t>(logical_[s])) * sizeof(T), &v, sizeof(T));
        }
    }
}

// 1-, 2- and 4-bit samples, packed from the high bits of each byte, become bytes: indexes keep
// their value, other samples are scaled to full range (v * 255 / (2^bits - 1)).
void TiffReader::placeBits(const std::uint8_t* src, std::uint32_t pixels, int stride, int first, int count,
                           std::uint8_t* out) const
{
    const std::size_t ch = static_cast<std::size_t>(spec_.channels());
    const unsigned mask = (1u << bps_) - 1;
    // 255 divides evenly by 1, 3 and 15, so the factors 255, 85 and 17 are exact: a 2-bit 2
    // becomes 170 and a 4-bit 15 becomes 255. Palette indexes use factor 1, since scaling would
    // point them at other entries.
    const unsigned scale = spec_.indexed ? 1 : 255 / mask;
    for (std::uint32_t x = 0; x < pixels; ++x) {
        for (int k = 0; k < count; ++k) {
            const int s = first + k;
            // Counts bits from the start of the row. With 2 bits and one sample per pixel, pixel 5
            // starts at bit 10, so it is in byte 1 and is shifted right by 8 - 2 - 2 = 4.
            const std::size_t bit = (static_cast<std::size_t>(x) * stride + k) * static_cast<std::size_t>(bps_);
            unsigned v = (src[bit / 8] >> (8 - bps_ - static_cast<int>(bit % 8))) & mask;
            v *= scale;
            // Comes after the scaling, where full range is 255 at each bit depth; a 1-bit 0 in a
            // MinIsWhite image thus becomes 255.
            if (s == 0 && invert_)
                v = 255 - v;
            out[x * ch + static_cast<std::size_t>(logical_[s])] = static_cast<std::uint8_t>(v);
        }
    }
}

// Moves `pixels` stored pixels (each `stride` samples, the run starting on a byte boundary) into
// the delivered layout at out; only stored samples first .. first + count - 1 are in src.
void TiffReader::place(const std::uint8_t* src, std::uint32_t pixels, int stride, int first, int count,
                       std::uint8_t* out) const
{
    // A run that already has the delivered layout is copied whole. Each condition matters: packed
    // samples need widening, a channel order or inversion needs the loops, and a stride below the
    // channel count means that src holds only one plane.
    if (bps_ >= 8 && identity_ && !invert_ && stride == spec_.channels() && count == stride) {
        std::memcpy(out, src, std::size_t{pixels} * static_cast<std::size_t>(stride) * spec_.sampleBytes());
        return;
    }
    switch (bps_) {
    case 8: placeTyped<std::uint8_t>(src, pixels, stride, first, count, out); break;
    case 16: placeTyped<std::uint16_t>(src, pixels, stride, first, count, out); break;
    case 32: placeTyped<float>(src, pixels, stride, first, count, out); break;
    default: placeBits(src, pixels, stride, first, count, out); break;
    }
}

void TiffReader::readScanline(std::uint32_t row, std::uint8_t* out)
{
    // The row number only moves forward, as libtiff requires for compressed strips, where a row
    // can be decoded only after those before it. A warning raised during the call fails the row
    // just as an error does.
    if (TIFFReadScanline(tif_.get(), scan_.data(), row, 0) < 0 || libtiffComplained())
        fail("corrupt or truncated image data at row " + std::to_string(row));
    place(scan_.data(), spec_.width, spp_, 0, spp_, out);
}

// Whether strip or tile `strile` can hold `decoded` bytes of pixels: uncompressed data must all be
// there, and large compressed data may not claim more than 10000 times its size (no codec comes
// near that on real images), so that a small file declaring huge strips or tiles is refused before
// buffers are allocated for them.
bool TiffReader::plausible(std::uint32_t strile, std::uint64_t decoded) const
{
    const std::uint64_t stored = TIFFGetStrileByteCount(tif_.get(), strile);
    if (compression_ == COMPRESSION_NONE)
        return stored >= decoded;
    // Up to 64 MiB decoded passes without a test, as such a buffer costs little. Above that,
    // 100000000 decoded bytes need at least 10000 stored ones.
    return decoded <= (64u << 20) || stored >= decoded / 10000;
}

// Each plane keeps its own decoded strip, so rows read in order decode a strip once per plane and
// not once per row. With 87 rows per strip, row 100 lies in strip 1, which starts at row 87, so
// its data is 13 rows into the buffer.
void TiffReader::readPlanarRow(std::uint32_t row, std::uint8_t* out)
{
    const std::uint32_t index = row / rowsPerStrip_;
    const std::uint32_t firstRow = index * rowsPerStrip_;
    // The last strip may be shorter: 200 rows in strips of 87 leave 26, and only those must be
    // present in the decoded data.
    const std::uint64_t rows = std::min<std::uint64_t>(rowsPerStrip_, spec_.height - firstRow);
    for (int plane = 0; plane < spp_; ++plane) {
        std::vector<std::uint8_t>& buffer = planeStrip_[plane];
        if (planeStripIndex_[plane] != index) {
            // Marked invalid before decoding and valid only after all checks, so that a read that
            // throws cannot leave a half-filled buffer that passes for the wanted strip.
            planeStripIndex_[plane] = -1;
            // With separate planes the strips of plane 1 follow all those of plane 0 in the
            // numbering, and so on; libtiff works out the number from row and plane.
            const std::uint32_t strip = TIFFComputeStrip(tif_.get(), row, static_cast<std::uint16_t>(plane));
            if (!plausible(strip, rows * planeRowBytes_))
                fail("corrupt or truncated image data in strip " + std::to_string(strip));
            if (buffer.empty())
                buffer.resize(static_cast<std::size_t>(TIFFStripSize64(tif_.get())));
            const tmsize_t got =
                TIFFReadEncodedStrip(tif_.get(), strip, buffer.data(), static_cast<tmsize_t>(buffer.size()));
            if (got < 0 || static_cast<std::uint64_t>(got) < rows * planeRowBytes_ || libtiffComplained())
                fail("corrupt or truncated image data in strip " + std::to_string(strip));
            planeStripIndex_[plane] = index;
        }
        place(buffer.data() + (row - firstRow) * planeRowBytes_, spec_.width, 1, plane, 1, out);
    }
}

// Decodes a whole row of tiles when the wanted row leaves the one at hand, and then serves rows
// from it by plain copies. Reading from top to bottom therefore decodes each tile once. With a
// tile length of 64, row 130 belongs to the tile row that starts at 128.
void TiffReader::readTiledRow(std::uint32_t row, std::uint8_t* out)
{
    const std::size_t rowBytes = spec_.rowBytes();
    const std::uint32_t first = row / tileLength_ * tileLength_;
    if (tileRowsFirst_ != first) {
        tileRowsFirst_ = -1;
        const std::uint32_t rows = std::min(tileLength_, spec_.height - first);
        const int planes = spec_.planar ? spp_ : 1;
        // A separate pass over all tiles of this row, so that a file lacking the data is refused
        // before tile_ and tileRows_ are allocated. It compares with the full tile size, as tiles
        // at the right and lower edges are stored padded.
        for (std::uint32_t x = 0; x < spec_.width; x += tileWidth_)
            for (int plane = 0; plane < planes; ++plane) {
                const std::uint32_t tile = TIFFComputeTile(tif_.get(), x, first, 0, static_cast<std::uint16_t>(plane));
                if (!plausible(tile, TIFFTileSize64(tif_.get())))
                    fail("corrupt or truncated image data in tile " + std::to_string(tile));
            }
        if (tile_.empty())
            tile_.resize(static_cast<std::size_t>(TIFFTileSize64(tif_.get())));
        tileRows_.resize(static_cast<std::size_t>(rows) * rowBytes);
        const int stride = spec_.planar ? 1 : spp_;
        const std::size_t pixelBytes = static_cast<std::size_t>(spec_.channels()) * spec_.sampleBytes();
        for (std::uint32_t x = 0; x < spec_.width; x += tileWidth_) {
            // Drops the padding of the last tile: for a width of 100 and tiles of 64 the second
            // tile contributes 36 columns. rows does the same at the lower edge.
            const std::uint32_t columns = std::min(tileWidth_, spec_.width - x);
            for (int plane = 0; plane < planes; ++plane) {
                const std::uint32_t tile = TIFFComputeTile(tif_.get(), x, first, 0, static_cast<std::uint16_t>(plane));
                const tmsize_t got =
                    TIFFReadEncodedTile(tif_.get(), tile, tile_.data(), static_cast<tmsize_t>(tile_.size()));
                if (got < 0 || static_cast<std::uint64_t>(got) < rows * tileRowBytes_ || libtiffComplained())
                    fail("corrupt or truncated image data in tile " + std::to_string(tile));
                // Tile row j goes to row j of tileRows_, shifted right by x pixels. In a planar
                // file each pass fills just its own channel of those pixels, and the rows are
                // complete after the last plane.
                for (std::uint32_t j = 0; j < rows; ++j)
                    place(tile_.data() + j * tileRowBytes_, columns, stride, spec_.planar ? plane : 0, stride,
                          tileRows_.data() + j * rowBytes + x * pixelBytes);
            }
        }
        tileRowsFirst_ = first;
    }
    std::memcpy(out, tileRows_.data() + (row - first) * rowBytes, rowBytes);
}

// Fills buffer with the next rows, rowBytes() apart without gaps; the caller provides room for all
// of them. Any number of rows per call is allowed, including 0, and calls continue where the last
// one stopped.
void TiffReader::readRows(void* buffer, std::uint32_t rows)
{
    if (!failure_.empty())
        throw ToolError(failure_);
    // Written as a subtraction because nextRow_ + rows could wrap in 32 bits, while nextRow_ does
    // not exceed the height. This error is not stored in failure_, since nothing has been read and
    // a smaller request can still succeed.
    if (rows > spec_.height - nextRow_)
        throw ToolError(path_ + ": read past the end of the image (" + std::to_string(nextRow_) + " + " +
                        std::to_string(rows) + " rows of " + std::to_string(spec_.height) + ")");
    auto* out = static_cast<std::uint8_t*>(buffer);
    const std::size_t rowBytes = spec_.rowBytes();
    for (std::uint32_t i = 0; i < rows; ++i, out += rowBytes) {
        switch (layout_) {
        case Layout::Scanlines: readScanline(nextRow_, out); break;
        case Layout::PlanarStrips: readPlanarRow(nextRow_, out); break;
        case Layout::Tiles: readTiledRow(nextRow_, out); break;
        }
        ++nextRow_;
    }
}

// ---------------------------------------------------------------------------------------------
// Writing

int compressionCode(const std::string& name)
{
    std::string n = name;
    for (char& c : n)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (n == "none")
        return COMPRESSION_NONE;
    if (n == "lzw")
        return COMPRESSION_LZW;
    if (n == "deflate")
        return COMPRESSION_ADOBE_DEFLATE;
    if (n == "packbits")
        return COMPRESSION_PACKBITS;
    return -1;
}

class FileDescriptor {
public:
    FileDescriptor() = default;
    ~FileDescriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    void reset(int fd) { fd_ = fd; }
    int get() const { return fd_; }
    // Hands the descriptor over and forgets it, so the destructor will not close it a second time.
    // reset, by contrast, does not close an earlier descriptor.
    int release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_ = -1;
};

// A handle opened on a descriptor the writer owns: freed without closing it, so that the close
// can be checked.
class WriteHandle {
public:
    WriteHandle() = default;
    ~WriteHandle() { reset(); }
    WriteHandle(const WriteHandle&) = delete;
    WriteHandle& operator=(const WriteHandle&) = delete;
    // Frees the current handle before taking the new one. TIFFCleanup writes out pending data on a
    // handle open for writing, so errors can still be recorded here, and the descriptor must be
    // open at this time.
    void reset(TIFF* tif = nullptr)
    {
        if (tif_)
            TIFFCleanup(tif_);
        tif_ = tif;
    }
    TIFF* get() const { return tif_; }

private:
    TIFF* tif_ = nullptr;
};

std::string writeFailure(const Diagnostics& d, const std::string& what)
{
    // Looked for first, because a file reaching the classic format's limit is not a failed system
    // call and errno would say nothing useful about it.
    if (std::strstr(d.firstError, "Maximum TIFF file size exceeded"))
        return "write failed: the file would exceed the 4 GiB of a classic TIFF";
    // The system's reason when libtiff's complaint followed a failed write or seek.
    switch (d.errors > 0 ? d.firstErrno : 0) {
    // Only values that a failed write or seek plausibly leaves are believed. libtiff also reports
    // errors that involve no system call, and errno may then be a leftover that would mislead, so
    // the default uses the caller's description.
    case ENOSPC:
    case EDQUOT:
    case EIO:
    case EFBIG:
    case EROFS:
    case EPIPE:
    case ENXIO:
    case EBADF:
    case EACCES:
    case EPERM:
        return "write failed: " + std::string(std::strerror(d.firstErrno));
    default:
        return "write failed: " + what;
    }
}

// The constructor creates the file and sets all tags, writeRows collects rows in strip_ and writes
// each strip as it fills, and finish writes the directory and closes the file. A file counts as
// written only when finish returns; the destructor releases handle and descriptor but reports
// nothing.
class TiffWriter final : public ImageWriter {
public:
    TiffWriter(const std::string& path, const ImageSpec& spec, const WriteOptions& options, int compression);
    void writeRows(const void* buffer, std::uint32_t rows) override;
    void finish() override;

private:
    [[noreturn]] void fail(const std::string& what);
    template <class T>
    void set(ttag_t tag, T value, const char* name);
    void storeRow(const std::uint8_t* src, std::uint8_t* strip, std::uint32_t stripRow);
    void writeStrip(std::uint32_t index, std::uint32_t rows);

    std::string path_;
    ImageSpec spec_;
    Diagnostics diag_;  // outlives both handles
    FileDescriptor fd_;
    WriteHandle tif_;   // destroyed first

    int spp_ = 1;
    // May differ from the size of a delivered sample: 16-bit palette indexes are stored in one
    // byte when the palette has at most 256 entries.
    std::size_t storedSampleBytes_ = 1;
    bool planar_ = false;
    std::vector<int> storedPos_;  // delivered channel -> stored sample
    bool identity_ = true;
    std::uint32_t rowsPerStrip_ = 1;
    std::uint32_t stripsPerPlane_ = 1;
    std::size_t planeRowBytes_ = 0;  // bytes of one stored row of one plane (of all samples when contiguous)
    std::vector<std::uint8_t> strip_;
    std::uint32_t scaleTop_ = 0;       // samples of fewer bits than their type: their top value
    std::vector<std::uint8_t> scaled_;  // one row scaled to the full range of its type
    std::uint32_t rowsWritten_ = 0;
    std::string failure_;
};

// Keeps the first failure: later calls to writeRows and finish report that one and not some
// consequence of it.
void TiffWriter::fail(const std::string& what)
{
    if (failure_.empty())
        failure_ = path_ + ": " + what;
    throw ToolError(failure_);
}

// TIFFSetField takes variable arguments, so the compiler cannot convert value to what the tag
// expects. Callers therefore name T: uint32_t for dimensions, int for 16-bit tags, double for
// resolutions. A wrong T would make libtiff misread the argument.
template <class T>
void TiffWriter::set(ttag_t tag, T value, const char* name)
{
    if (!TIFFSetField(tif_.get(), tag, value))
        fail(std::string("write failed: cannot set ") + name);
}

TiffWriter::TiffWriter(const std::string& path, const ImageSpec& spec, const WriteOptions& options, int compression)
    : path_(path), spec_(spec)
{
    silenceProcessWideHandlers();
    const ImageSpec& s = spec_;
    const int colour = s.colorChannels();
    spp_ = s.channels();
    // The palette size picks the index width, not the caller's sample type. 16 entries are stored
    // with 8 bits and 300 with 16; 0 only marks an image without a palette.
    const int paletteBits = s.indexed ? (s.palette.entries() <= 256 ? 8 : 16) : 0;
    storedSampleBytes_ = s.indexed ? static_cast<std::size_t>(paletteBits / 8) : s.sampleBytes();
    planar_ = options.planar;
    storedPos_.resize(spp_);
    // Colour channels go where channelOrder puts them; extra channels, which it does not list,
    // keep their place after them. For {2, 1, 0} with alpha the result is {2, 1, 0, 3}.
    for (int c = 0; c < spp_; ++c)
        storedPos_[c] = c < static_cast<int>(s.channelOrder.size()) ? s.channelOrder[c] : c;
    identity_ = s.channelOrder.empty() || isIdentity(s.channelOrder);

    // Strips of about 256 KiB.
    planeRowBytes_ = static_cast<std::size_t>(s.width) * storedSampleBytes_ * (planar_ ? 1 : spp_);
    // 1000 RGB pixels of 8 bits make 3000 bytes, so 262144 / 3000 = 87 rows per strip. A row
    // longer than 256 KiB gets a strip to itself. The division relies on tiffCannotHold having
    // refused a width of 0.
    rowsPerStrip_ = static_cast<std::uint32_t>(std::max<std::size_t>(1, (256u << 10) / planeRowBytes_));
    rowsPerStrip_ = std::min(rowsPerStrip_, s.height);
    // Rounds up: 200 rows in strips of 87 give 3 strips, the last with 26 rows.
    stripsPerPlane_ = (s.height + rowsPerStrip_ - 1) / rowsPerStrip_;

    // BigTIFF when the uncompressed data might not fit the 4 GiB of a classic TIFF.
    std::uint64_t estimate = 0;
    // The threshold is 3.75 GiB, which leaves room for the directory, the strip tables and data
    // that grows under compression. A product that overflows 64 bits also selects BigTIFF.
    const bool big = !product(s.width, s.height, static_cast<std::uint64_t>(spp_), storedSampleBytes_, estimate) ||
                     estimate > 0xF0000000ull;

    // Empties an existing file at once, so everything that can be refused from the arguments is
    // checked in createTiff beforehand. O_RDWR is used because libtiff may read back from a file
    // it is writing.
    const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        throw ToolError(path_ + ": cannot be created: " + std::strerror(errno));
    fd_.reset(fd);
    {
        OpenOptions opts(&diag_, 0);
        tif_.reset(TIFFFdOpenExt(fd, path_.c_str(), big ? "w8" : "w", opts.get()));
    }
    if (!tif_.get())
        fail(writeFailure(diag_, "cannot start the TIFF file"));

    TIFF* tif = tif_.get();
    set<std::uint32_t>(TIFFTAG_IMAGEWIDTH, s.width, "ImageWidth");
    set<std::uint32_t>(TIFFTAG_IMAGELENGTH, s.height, "ImageLength");
    set<int>(TIFFTAG_SAMPLESPERPIXEL, spp_, "SamplesPerPixel");
    const int storedBits = s.indexed ? paletteBits : static_cast<int>(storedSampleBytes_) * 8;
    set<int>(TIFFTAG_BITSPERSAMPLE, storedBits, "BitsPerSample");
    set<int>(TIFFTAG_SAMPLEFORMAT, s.sample == SampleKind::F32 && !s.indexed ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT,
             "SampleFormat");
    set<int>(TIFFTAG_PLANARCONFIG, planar_ ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG, "PlanarConfiguration");
    // Has to precede Predictor: libtiff knows that tag only once a codec that supports it has been
    // chosen.
    set<int>(TIFFTAG_COMPRESSION, compression, "Compression");
    if ((compression == COMPRESSION_LZW || compression == COMPRESSION_ADOBE_DEFLATE) && !s.indexed)
        set<int>(TIFFTAG_PREDICTOR, s.sample == SampleKind::F32 ? PREDICTOR_FLOATINGPOINT : PREDICTOR_HORIZONTAL,
                 "Predictor");
    set<std::uint32_t>(TIFFTAG_ROWSPERSTRIP, rowsPerStrip_, "RowsPerStrip");

    std::vector<std::string> marker;
    int photometricChannels = 1;
    if (s.indexed) {
        set<int>(TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE, "PhotometricInterpretation");
        // The ColorMap needs an entry for each possible index, 256 or 65536, so the unused ones
        // stay 0. The marker records how many are real, which lets the reader return a palette of
        // the original length.
        const std::size_t size = std::size_t{1} << paletteBits;
        std::vector<std::uint16_t> map(3 * size, 0);
        const std::uint32_t top = (1u << s.palette.entryBits) - 1;
        for (int i = 0; i < s.palette.entries(); ++i)
            for (int c = 0; c < 3; ++c) {
                const std::size_t at = static_cast<std::size_t>(i) * 3 + static_cast<std::size_t>(c);
                // Values above the entry range are limited to it, then scaled to 16 bits with
                // rounding. With 8-bit entries top is 255, and 128 becomes (128 * 65535 + 127) /
                // 255 = 32896. With 16-bit entries the value is unchanged.
                const std::uint32_t v = std::min<std::uint32_t>(s.palette.rgb[at], top);
                map[c * size + static_cast<std::size_t>(i)] =
                    static_cast<std::uint16_t>((static_cast<std::uint64_t>(v) * 65535 + top / 2) / top);
            }
        if (!TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data() + size, map.data() + 2 * size))
            fail("write failed: cannot set ColorMap");
        if (static_cast<std::size_t>(s.palette.entries()) < size)
            marker.push_back("palette entries: " + std::to_string(s.palette.entries()));
    } else {
        const Storage st = storageOf(s.scheme);
        photometricChannels = st.photometricChannels;
        set<int>(TIFFTAG_PHOTOMETRIC, st.photometric, "PhotometricInterpretation");
        if (st.photometric == PHOTOMETRIC_SEPARATED)
            set<int>(TIFFTAG_INKSET, INKSET_CMYK, "InkSet");
        const bool standard =
            s.scheme == ColorSpace::RGB || s.scheme == ColorSpace::CMYK || s.scheme == ColorSpace::GRAYSCALE;
        // A changed order is recorded together with its scheme, even a standard one: RGB stored as
        // B, G, R gives "colour space: RGB; channel order: 2 1 0". Standard schemes in standard
        // order need no marker.
        if (!standard || !identity_)
            marker.push_back(std::string("colour space: ") + nameOf(s.scheme));
        if (!identity_)
            marker.push_back("channel order: " + joinOrder(s.channelOrder));
        if (spp_ > photometricChannels) {
            // One entry for each sample that the photometric interpretation does not cover,
            // including colour channels. RGBK with alpha has 5 channels, 3 of them covered, so
            // there are two entries: the first is K, left unspecified, and entry 4 - 3 = 1 is
            // alpha.
            std::vector<std::uint16_t> types(static_cast<std::size_t>(spp_ - photometricChannels),
                                             EXTRASAMPLE_UNSPECIFIED);
            if (s.alpha)
                types[static_cast<std::size_t>(colour - photometricChannels)] = EXTRASAMPLE_UNASSALPHA;
            if (!TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, static_cast<std::uint16_t>(types.size()), types.data()))
                fail("write failed: cannot set ExtraSamples");
        }
    }
    if (!marker.empty()) {
        std::string text = markerPrefix;
        for (std::size_t i = 0; i < marker.size(); ++i)
            text += (i ? "; " : "") + marker[i];
        set<const char*>(TIFFTAG_IMAGEDESCRIPTION, text.c_str(), "ImageDescription");
    }
    set<const char*>(TIFFTAG_SOFTWARE, "tinctor", "Software");
    if (s.hasResolution && std::isfinite(s.xResolution) && std::isfinite(s.yResolution) && s.xResolution > 0 &&
        s.yResolution > 0) {
        set<double>(TIFFTAG_XRESOLUTION, s.xResolution, "XResolution");
        set<double>(TIFFTAG_YRESOLUTION, s.yResolution, "YResolution");
        // A unit outside 1 .. 3 is not valid in the tag, so inch is stored, which is also what the
        // reader assumes when the tag is missing.
        set<int>(TIFFTAG_RESOLUTIONUNIT, s.resolutionUnit >= 1 && s.resolutionUnit <= 3 ? s.resolutionUnit : RESUNIT_INCH,
                 "ResolutionUnit");
    }
    // Orientation 1 is the default in TIFF and is left out, as is any value outside the valid
    // range.
    if (s.orientation >= 2 && s.orientation <= 8)
        set<int>(TIFFTAG_ORIENTATION, s.orientation, "Orientation");

    // Holds one strip, and for planar files one strip per plane back to back, plane p starting at
    // p * rowsPerStrip_ * planeRowBytes_. storeRow and writeStrip both compute addresses this way
    // and must stay in step.
    strip_.resize(static_cast<std::size_t>(rowsPerStrip_) * planeRowBytes_ * (planar_ ? spp_ : 1));
    // Samples of fewer significant bits than their type (12 bits in u16) are stored scaled to the
    // type's full range, as any reader expects of 8- and 16-bit samples.
    if (!s.indexed && s.sample != SampleKind::F32 && s.bitsPerSample < (s.sample == SampleKind::U8 ? 8 : 16)) {
        // A scaleTop_ other than 0 is also the switch by which storeRow knows that it must scale;
        // scaled_ is allocated only in that case.
        scaleTop_ = (1u << s.bitsPerSample) - 1;
        scaled_.resize(s.rowBytes());
    }
}

// v * full / top, rounded, for v clamped to top.
template <class T>
void scaleRow(const std::uint8_t* src, std::uint8_t* dst, std::size_t samples, std::uint32_t top)
{
    // For 12 bits in uint16_t top is 4095: 2048 becomes (2048 * 65535 + 2047) / 4095 = 32776 and
    // 4095 becomes 65535. A value of 5000 is clamped to 4095 first, as it would otherwise overflow
    // T. The product is formed in 64 bits.
    const std::uint64_t full = std::numeric_limits<T>::max();
    for (std::size_t i = 0; i < samples; ++i) {
        T v;
        std::memcpy(&v, src + i * sizeof(T), sizeof(T));
        const std::uint64_t clamped = std::min<std::uint64_t>(v, top);
        v = static_cast<T>((clamped * full + top / 2) / top);
        std::memcpy(dst + i * sizeof(T), &v, sizeof(T));
    }
}

// Copies one channel of a row to its stored place. N is the sample size, known at compile time so
// that memcpy can become a single move. Strides and offsets count samples, not bytes.
template <std::size_t N>
void copySamples(const std::uint8_t* src, std::size_t pixels, std::size_t channels, std::size_t channel,
                 std::uint8_t* dst, std::size_t dstStride, std::size_t dstOffset)
{
    for (std::size_t x = 0; x < pixels; ++x)
        std::memcpy(dst + (x * dstStride + dstOffset) * N, src + (x * channels + channel) * N, N);
}

// Puts one delivered row at row stripRow of the strip buffer, in stored order. Indexed rows, rows
// that need scaling and rows that need rearranging are treated separately; src itself is not
// changed.
void TiffWriter::storeRow(const std::uint8_t* src, std::uint8_t* strip, std::uint32_t stripRow)
{
    const std::size_t width = spec_.width;
    if (spec_.indexed) {
        std::uint8_t* dst = strip + stripRow * planeRowBytes_;
        const bool wide = spec_.sample == SampleKind::U16;
        const std::uint32_t entries = static_cast<std::uint32_t>(spec_.palette.entries());
        for (std::size_t x = 0; x < width; ++x) {
            std::uint16_t index = src[x];
            if (wide)
                std::memcpy(&index, src + 2 * x, 2);
            // Such an index would select one of the unused zero entries, or lose its high byte
            // when stored in 8 bits, so the write fails. rowsWritten_ has not been advanced yet
            // and is therefore the number of this row.
            if (index >= entries)
                fail("palette index " + std::to_string(index) + " is outside the palette (" + std::to_string(entries) +
                     " entries) at row " + std::to_string(rowsWritten_) + ", column " + std::to_string(x));
            if (storedSampleBytes_ == 1)
                dst[x] = static_cast<std::uint8_t>(index);
            else
                std::memcpy(dst + 2 * x, &index, 2);
        }
        return;
    }
    if (scaleTop_) {
        const std::size_t samples = width * static_cast<std::size_t>(spp_);
        if (spec_.sample == SampleKind::U8)
            scaleRow<std::uint8_t>(src, scaled_.data(), samples, scaleTop_);
        else
            scaleRow<std::uint16_t>(src, scaled_.data(), samples, scaleTop_);
        src = scaled_.data();
    }
    const std::size_t channels = static_cast<std::size_t>(spp_);
    if (!planar_ && identity_) {
        std::memcpy(strip + stripRow * planeRowBytes_, src, planeRowBytes_);
        return;
    }
    for (int c = 0; c < spp_; ++c) {
        const std::size_t pos = static_cast<std::size_t>(storedPos_[c]);
        // In a planar file the stored position selects the plane, so the sample offset is 0 and
        // the stride 1. In a contiguous file all channels share one row, and the position is the
        // offset within each pixel.
        std::uint8_t* dst = planar_ ? strip + (pos * rowsPerStrip_ + stripRow) * planeRowBytes_ : strip + stripRow * planeRowBytes_;
        const std::size_t dstStride = planar_ ? 1 : channels;
        const std::size_t dstOffset = planar_ ? 0 : pos;
        switch (storedSampleBytes_) {
        case 1: copySamples<1>(src, width, channels, static_cast<std::size_t>(c), dst, dstStride, dstOffset); break;
        case 2: copySamples<2>(src, width, channels, static_cast<std::size_t>(c), dst, dstStride, dstOffset); break;
        default: copySamples<4>(src, width, channels, static_cast<std::size_t>(c), dst, dstStride, dstOffset); break;
        }
    }
}

// Writes the collected rows as strip index of each plane. In the file all strips of a plane come
// together, so with 3 strips per plane, index 1 of plane 2 is strip 7. rows is smaller than
// rowsPerStrip_ only for the last strip.
void TiffWriter::writeStrip(std::uint32_t index, std::uint32_t rows)
{
    const int planes = planar_ ? spp_ : 1;
    for (int plane = 0; plane < planes; ++plane) {
        const std::uint32_t strip = static_cast<std::uint32_t>(plane) * stripsPerPlane_ + index;
        std::uint8_t* data = strip_.data() + static_cast<std::size_t>(plane) * rowsPerStrip_ * planeRowBytes_;
        // Cleared so that an errno left from earlier work is not taken for the reason if libtiff
        // reports an error here.
        errno = 0;
        if (TIFFWriteEncodedStrip(tif_.get(), strip, data, static_cast<tmsize_t>(rows * planeRowBytes_)) < 0 ||
            diag_.errors > 0)
            fail(writeFailure(diag_, "cannot write strip " + std::to_string(strip)));
    }
}

void TiffWriter::writeRows(const void* buffer, std::uint32_t rows)
{
    if (!failure_.empty())
        throw ToolError(failure_);
    if (rows > spec_.height - rowsWritten_)
        fail("write failed: more rows than the image height of " + std::to_string(spec_.height));
    const auto* src = static_cast<const std::uint8_t*>(buffer);
    const std::size_t rowBytes = spec_.rowBytes();
    for (std::uint32_t i = 0; i < rows; ++i, src += rowBytes) {
        const std::uint32_t stripRow = rowsWritten_ % rowsPerStrip_;
        storeRow(src, strip_.data(), stripRow);
        ++rowsWritten_;
        // A strip goes out when it is full or when the image ends. With 200 rows and strips of 87
        // that happens after rows 87, 174 and 200, as strips 0, 1 and 2, the last with 199 % 87 +
        // 1 = 26 rows.
        if (stripRow + 1 == rowsPerStrip_ || rowsWritten_ == spec_.height)
            writeStrip((rowsWritten_ - 1) / rowsPerStrip_, stripRow + 1);
    }
}

// Ends the writer and gives up its handle and descriptor, so it belongs after the last row and is
// called once. It refuses an incomplete image, whose missing strips would otherwise show only when
// the file is read.
void TiffWriter::finish()
{
    if (!failure_.empty())
        throw ToolError(failure_);
    if (rowsWritten_ != spec_.height)
        fail("write failed: " + std::to_string(rowsWritten_) + " of " + std::to_string(spec_.height) +
             " rows were written");
    errno = 0;
    // Flushing writes the directory, which carries the strip offsets, so without it the pixels
    // could not be found. It is done as a step of its own because its result can be tested, which
    // that of TIFFCleanup cannot.
    if (!TIFFFlush(tif_.get()) || diag_.errors > 0)
        fail(writeFailure(diag_, "cannot write the image directory"));
    // Freeing the handle may write once more, so the error count is looked at again afterwards,
    // and the descriptor is closed only after that.
    tif_.reset();
    if (diag_.errors > 0)
        fail(writeFailure(diag_, "cannot write the image directory"));
    // Some file systems report a failed write only at close. The descriptor is released first, so
    // the destructor leaves it alone whether or not the close succeeds.
    if (::close(fd_.release()) != 0)
        fail(std::string("write failed: ") + std::strerror(errno));
}

}  // namespace

// Returns a reader whose spec is complete and checked, with no pixel data decoded yet. Problems
// with the header, an unsupported kind of image or the limits appear here as ToolError, damaged
// pixels only in readRows.
std::unique_ptr<ImageReader> openTiff(const std::string& path, const Limits& limits)
{
    return std::make_unique<TiffReader>(path, limits);
}

// Returns the reason why the spec cannot be stored, or an empty string when it can. TiffWriter
// does not repeat these checks: its divisions, shifts and array indexes rely on them, so a new
// kind of image has to be admitted here and handled there.
std::string tiffCannotHold(const ImageSpec& spec)
{
    if (spec.width == 0 || spec.height == 0)
        return "TIFF cannot hold an empty image";
    if (!knownScheme(spec.scheme))
        return "TIFF cannot hold colour space " + std::to_string(static_cast<int>(spec.scheme));
    const int bits = spec.sample == SampleKind::U8 ? 8 : spec.sample == SampleKind::U16 ? 16 : 32;
    // Float must be exactly 32 bits, while integers may use fewer bits than their type, such as 12
    // in 16. Those are scaled up by the writer, whose shift by bitsPerSample needs at least 1.
    if (spec.sample == SampleKind::F32 ? spec.bitsPerSample != 32 : spec.bitsPerSample < 1 || spec.bitsPerSample > bits)
        return "TIFF cannot hold " + std::to_string(spec.bitsPerSample) + "-bit samples in " + nameOf(spec.sample);
    if (spec.indexed) {
        if (spec.scheme != ColorSpace::RGB)
            return std::string("TIFF cannot hold a palette of ") + nameOf(spec.scheme) + " entries (only RGB)";
        if (spec.sample == SampleKind::F32)
            return "TIFF cannot hold float palette indexes";
        // The table must hold exactly three values per entry, because the writer indexes it by
        // entry number. 65536 is the most that a 16-bit index can reach.
        if (spec.palette.entries() < 1 || spec.palette.entries() > 65536 ||
            spec.palette.rgb.size() != 3 * static_cast<std::size_t>(spec.palette.entries()))
            return "TIFF cannot hold a palette of " + std::to_string(spec.palette.entries()) +
                   " entries (1 to 65536)";
        if (spec.palette.entryBits < 1 || spec.palette.entryBits > 16)
            return "TIFF cannot hold palette entries of " + std::to_string(spec.palette.entryBits) + " bits";
        if (spec.extraChannels != 0 || spec.alpha)
            return "TIFF cannot hold extra channels in a palette image";
        if (!spec.channelOrder.empty())
            return "TIFF cannot hold a channel order in a palette image";
        return "";
    }
    if (spec.extraChannels < 0 || (spec.alpha && spec.extraChannels == 0))
        return "TIFF cannot hold an alpha channel without extra channels";
    if (spec.channels() > 16)
        return "TIFF cannot hold " + std::to_string(spec.channels()) + " channels (at most 16)";
    // An empty order means the usual one. Otherwise it must cover the colour channels only, each
    // once; extra channels cannot be moved.
    if (!spec.channelOrder.empty() &&
        (static_cast<int>(spec.channelOrder.size()) != spec.colorChannels() || !isPermutation(spec.channelOrder)))
        return "TIFF cannot hold channel order " + joinOrder(spec.channelOrder) + " for " + nameOf(spec.scheme) +
               " (it must place each of the " + std::to_string(spec.colorChannels()) + " colour channels once)";
    return "";
}

// Both checks come before the TiffWriter is made, because its constructor truncates the file. A
// request refused here with UsageError thus leaves an existing file at that path untouched.
std::unique_ptr<ImageWriter> createTiff(const std::string& path, const ImageSpec& spec, const WriteOptions& options)
{
    const std::string reason = tiffCannotHold(spec);
    if (!reason.empty())
        throw UsageError(path + ": " + reason);
    const int compression = compressionCode(options.compression);
    if (compression < 0)
        throw UsageError("unknown TIFF compression: " + options.compression + " (use none, lzw, deflate or packbits)");
    return std::make_unique<TiffWriter>(path, spec, options, compression);
}

}  // namespace tinctor
