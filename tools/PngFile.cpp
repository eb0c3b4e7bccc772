// PNG reading and writing through libpng.
//
// libpng reports errors by calling our error callback, which records the message and longjmps back
// to the setjmp of the small C-style function that made the call. Those functions hold only plain
// data (no C++ object with a destructor lives between setjmp and the libpng calls), and return a
// status that the C++ side turns into a ToolError. Nothing is printed by libpng itself.
#include "PngFile.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <vector>

namespace tinctor {

namespace {

// Everything the callbacks need, reachable from the png_struct; plain data only.
struct PngIo {
    // Owned by the enclosing PngHandle, which closes it; libpng sees the file only through the
    // callbacks.
    std::FILE* fp = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    int truncated = 0;  // the file ended before libpng was done with it
    int ioErrno = 0;    // a read, write or flush failed with this errno
    int overLimit = 0;  // libpng refused a width or height above the user limit
    // Filled by the error callback, which cuts longer texts to 255 characters and a terminator.
    char message[256] = {};
};

// What the header of a PNG says, copied out inside the setjmp guard (png_get_IHDR may png_error).
struct PngHeader {
    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colorType = 0, interlace = 0;
    int hasTrns = 0;
    // Alpha values present in trns; may be fewer than the palette entries, and the entries beyond
    // it are opaque.
    int numTrns = 0;
    png_byte trns[256] = {};
    int numPalette = 0;
    // Copied by value so that the header does not depend on arrays that libpng owns.
    png_color palette[256] = {};
    int hasPhys = 0;
    png_uint_32 physX = 0, physY = 0;
    int physUnit = 0;
    int hasIccp = 0;
};

// What a writer puts before the image data.
struct PngWriteHeader {
    png_uint_32 width = 0, height = 0;
    int bitDepth = 8, colorType = 0;
    int numPalette = 0;
    png_color palette[256] = {};
    int sbit = 0;  // significant bits when below the stored depth, else 0
    png_uint_32 physX = 0, physY = 0;  // pixels per metre; 0 for none
};

// Chunks other than the image data (iCCP, text, unknown chunks) may not ask for more than this.
constexpr png_alloc_size_t chunkMallocMax = 16u << 20;
// The byte limit above applies to a single chunk, so the number of stored ancillary chunks needs a
// bound of its own.
constexpr png_uint_32 chunkCacheMax = 256;

// PNG stores 16-bit samples with the high byte first, so a machine that keeps the low byte first
// has to swap them on reading.
bool littleEndianMachine()
{
    const std::uint16_t one = 1;
    unsigned char first;
    std::memcpy(&first, &one, 1);
    return first == 1;
}

}  // namespace

extern "C" {

// libpng requires that an error handler does not return. The jump lands in the guarded function
// now running, which returns 1, and its caller then builds the exception from PngIo.
static void pngErrorCallback(png_structp png, png_const_charp message)
{
    PngIo* io = static_cast<PngIo*>(png_get_error_ptr(png));
    std::snprintf(io->message, sizeof io->message, "%s", message ? message : "unknown error");
    png_longjmp(png, 1);
}

// libpng announces an oversized width or height as a warning and then fails with a more general
// error, so the cause is noted here for PngInput::fail. Other warnings are dropped.
static void pngWarningCallback(png_structp png, png_const_charp message)
{
    PngIo* io = static_cast<PngIo*>(png_get_error_ptr(png));
    if (message && std::strstr(message, "exceeds user limit"))
        io->overLimit = 1;
}

static void pngReadCallback(png_structp png, png_bytep data, size_t length)
{
    PngIo* io = static_cast<PngIo*>(png_get_io_ptr(png));
    // Cleared first because fread need not set errno; a stale value from an earlier call would
    // otherwise be reported. EIO stands in when nothing was set.
    errno = 0;
    const size_t got = std::fread(data, 1, length, io->fp);
    if (got == length)
        return;
    if (std::ferror(io->fp)) {
        io->ioErrno = errno ? errno : EIO;
        png_error(png, "read error");
    }
    // Too few bytes without a stream error means that the file ended. The flag lets fail() say
    // "truncated" instead of "corrupt".
    io->truncated = 1;
    png_error(png, "unexpected end of file");
}

static void pngWriteCallback(png_structp png, png_bytep data, size_t length)
{
    PngIo* io = static_cast<PngIo*>(png_get_io_ptr(png));
    errno = 0;
    // A short write is an error even if some bytes went out; png_error leaves through the error
    // callback and does not return here.
    if (std::fwrite(data, 1, length, io->fp) != length) {
        io->ioErrno = errno ? errno : EIO;
        png_error(png, "write error");
    }
}

static void pngFlushCallback(png_structp png)
{
    PngIo* io = static_cast<PngIo*>(png_get_io_ptr(png));
    errno = 0;
    if (std::fflush(io->fp) != 0) {
        io->ioErrno = errno ? errno : EIO;
        png_error(png, "write error");
    }
}

// ---- the guarded libpng calls: each returns 0 on success, 1 after png_error ----

static int pngReadHeaderGuarded(PngIo* io, png_uint_32 dimensionLimit, PngHeader* h)
{
    // Every guarded function sets its own jump target, because a target set by a function that has
    // already returned is no longer valid. After a jump nothing but the return value is used.
    if (setjmp(png_jmpbuf(io->png)))
        return 1;
    png_set_read_fn(io->png, io, pngReadCallback);
    // PngInput has already consumed the eight signature bytes, so libpng must start at the first
    // chunk.
    png_set_sig_bytes(io->png, 8);
    // The limits must be in place before png_read_info, which parses the header and the chunks
    // ahead of the pixels and applies them there.
    png_set_user_limits(io->png, dimensionLimit, dimensionLimit);
    png_set_chunk_malloc_max(io->png, chunkMallocMax);
    png_set_chunk_cache_max(io->png, chunkCacheMax);
    png_set_check_for_invalid_index(io->png, 1);
    png_read_info(io->png, io->info);

    int compression = 0, filter = 0;
    png_get_IHDR(io->png, io->info, &h->width, &h->height, &h->bitDepth, &h->colorType, &h->interlace,
                 &compression, &filter);
    h->hasTrns = png_get_valid(io->png, io->info, PNG_INFO_tRNS) ? 1 : 0;
    png_bytep trns = nullptr;
    int numTrns = 0;
    // For palette images tRNS is a table of alpha values. For grey and RGB images it names one
    // transparent colour instead, so numTrns stays 0 and hasTrns alone requests the alpha channel.
    if (h->hasTrns && png_get_tRNS(io->png, io->info, &trns, &numTrns, nullptr) && trns && numTrns > 0) {
        h->numTrns = numTrns > 256 ? 256 : numTrns;
        std::memcpy(h->trns, trns, static_cast<size_t>(h->numTrns));
    }
    png_colorp palette = nullptr;
    int count = 0;
    // An RGB image may carry a PLTE as a suggestion, so a palette being present does not make the
    // image indexed; the colour type decides that.
    if (png_get_PLTE(io->png, io->info, &palette, &count) && palette && count > 0) {
        h->numPalette = count > 256 ? 256 : count;
        std::memcpy(h->palette, palette, sizeof(png_color) * static_cast<size_t>(h->numPalette));
    }
    png_uint_32 x = 0, y = 0;
    int unit = 0;
    if (png_get_pHYs(io->png, io->info, &x, &y, &unit)) {
        h->hasPhys = 1;
        h->physX = x;
        h->physY = y;
        h->physUnit = unit;
    }
    h->hasIccp = png_get_valid(io->png, io->info, PNG_INFO_iCCP) ? 1 : 0;
    return 0;
}

// Independent bits, so that PngReader can combine the transformations it wants in one int.
enum { expandGray = 1, trnsToAlpha = 2, packIndexes = 4, swap16 = 8, interlaced = 16 };

// Sets the requested transformations and reports the row layout that results. It must run after
// the header is read and before the first row, and once only per image.
static int pngPrepareGuarded(PngIo* io, int flags, size_t* rowBytes, int* channels)
{
    if (setjmp(png_jmpbuf(io->png)))
        return 1;
    // Scales as well as widens: the 4-bit grey value 5 becomes 85, so white stays white at 8 bits.
    if (flags & expandGray)
        png_set_expand_gray_1_2_4_to_8(io->png);
    if (flags & trnsToAlpha)
        png_set_tRNS_to_alpha(io->png);
    // Widens without scaling: the 2-bit index 3 stays 3, which is what a palette lookup needs.
    if (flags & packIndexes)
        png_set_packing(io->png);
    if (flags & swap16)
        png_set_swap(io->png);
    if (flags & interlaced)
        png_set_interlace_handling(io->png);
    // Brings the info structure up to date with the transformations above; the row size and
    // channel count queried next would otherwise describe the stored rows.
    png_read_update_info(io->png, io->info);
    *rowBytes = png_get_rowbytes(io->png, io->info);
    *channels = png_get_channels(io->png, io->info);
    return 0;
}

// Decodes the next row into a buffer of at least the row size reported by pngPrepareGuarded. Used
// for images that are not interlaced, where one call completes one row.
static int pngReadRowGuarded(PngIo* io, png_bytep row)
{
    if (setjmp(png_jmpbuf(io->png)))
        return 1;
    png_read_row(io->png, row, nullptr);
    return 0;
}

// Runs through all interlace passes, so rows must hold one valid pointer for every image row.
static int pngReadImageGuarded(PngIo* io, png_bytepp rows)
{
    if (setjmp(png_jmpbuf(io->png)))
        return 1;
    png_read_image(io->png, rows);
    return 0;
}

// Reads the remaining chunks up to the end marker, so damage or truncation after the last pixel is
// still noticed.
static int pngReadEndGuarded(PngIo* io)
{
    if (setjmp(png_jmpbuf(io->png)))
        return 1;
    png_read_end(io->png, io->info);
    return 0;
}

// Sends everything that precedes the pixels. The image header comes first because the palette and
// significant bits are interpreted by its colour type, and png_write_info, which writes the chunks
// out, comes last.
static int pngWriteHeaderGuarded(PngIo* io, const PngWriteHeader* h)
{
    if (setjmp(png_jmpbuf(io->png)))
        return 1;
    png_set_write_fn(io->png, io, pngWriteCallback, pngFlushCallback);
    // Any size the format allows: the reader's limits decide what is converted, and libpng's
    // default of a million pixels would refuse wide images that were read.
    png_set_user_limits(io->png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_set_IHDR(io->png, io->info, h->width, h->height, h->bitDepth, h->colorType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (h->colorType == PNG_COLOR_TYPE_PALETTE)
        png_set_PLTE(io->png, io->info, h->palette, h->numPalette);
    if (h->sbit > 0) {
        png_color_8 bits;
        // One depth serves for every channel; libpng stores just the fields that the colour type
        // has.
        bits.red = bits.green = bits.blue = bits.gray = bits.alpha = static_cast<png_byte>(h->sbit);
        png_set_sBIT(io->png, io->info, &bits);
    }
    if (h->physX > 0 && h->physY > 0)
        png_set_pHYs(io->png, io->info, h->physX, h->physY, PNG_RESOLUTION_METER);
    png_write_info(io->png, io->info);
    return 0;
}

static int pngWriteRowGuarded(PngIo* io, png_const_bytep row)
{
    if (setjmp(png_jmpbuf(io->png)))
        return 1;
    png_write_row(io->png, row);
    return 0;
}

// Finishes the compressed data and writes the end marker. Without this call the file is
// incomplete, even if every row was written.
static int pngWriteEndGuarded(PngIo* io)
{
    if (setjmp(png_jmpbuf(io->png)))
        return 1;
    png_write_end(io->png, io->info);
    return 0;
}

}  // extern "C"

namespace {

// Owns the file and the libpng structures of one reader or writer, so that they are released
// however its owner's constructor or life ends.
struct PngHandle {
    // The flag selects the matching destroy function, as libpng has separate ones for reading and
    // writing. Copying is disabled because the struct owns its resources and libpng holds a
    // pointer to io.
    explicit PngHandle(bool writing) : writing_(writing) {}
    ~PngHandle() { release(); }
    PngHandle(const PngHandle&) = delete;
    PngHandle& operator=(const PngHandle&) = delete;

    // Copes with any partly built state: a missing png, info or file is skipped. The pointers are
    // cleared afterwards, so a second call does nothing. A failing fclose goes unreported here,
    // which is why PngWriter::finish closes the file itself.
    void release()
    {
        if (io.png) {
            if (writing_)
                png_destroy_write_struct(&io.png, io.info ? &io.info : nullptr);
            else
                png_destroy_read_struct(&io.png, io.info ? &io.info : nullptr, nullptr);
        }
        io.png = nullptr;
        io.info = nullptr;
        if (io.fp)
            std::fclose(io.fp);
        io.fp = nullptr;
    }

    PngIo io;

private:
    bool writing_;
};

// Error messages are promised to be one line, but the text comes from libpng, so line breaks and
// tabs become spaces.
std::string oneLine(const char* text)
{
    std::string s(text);
    for (char& c : s)
        if (c == '\n' || c == '\r' || c == '\t')
            c = ' ';
    return s;
}

// A PNG opened for reading, its header read.
class PngInput {
public:
    // Opens the file, checks the signature and reads the chunks before the pixels. If it throws
    // part way, the already constructed handle_ releases what was acquired. PngReader goes on from
    // here to the pixels, while readPngPalette stops at the header.
    PngInput(const std::string& path, const Limits& limits) : path_(path), handle_(false), io_(handle_.io)
    {
        io_.fp = std::fopen(path.c_str(), "rb");
        if (!io_.fp)
            throw ToolError(path + ": cannot be opened: " + std::strerror(errno));
        unsigned char signature[8] = {};
        errno = 0;
        const size_t got = std::fread(signature, 1, sizeof signature, io_.fp);
        // A short read has two meanings: a stream error is reported as such, and a file of fewer
        // than eight bytes is simply not a PNG.
        if (got != sizeof signature && std::ferror(io_.fp))
            throw ToolError(path + ": read failed: " + std::strerror(errno ? errno : EIO));
        if (got != sizeof signature || png_sig_cmp(signature, 0, sizeof signature) != 0)
            throw ToolError(path + ": not a PNG file");
        // The same PngIo is registered as the error pointer, so its address must not change while
        // libpng is in use.
        io_.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &io_, pngErrorCallback, pngWarningCallback);
        if (io_.png)
            io_.info = png_create_info_struct(io_.png);
        if (!io_.png || !io_.info)
            throw ToolError(path + ": out of memory");
        // No side can be larger than the byte limit (a pixel takes at least one byte), nor than
        // PNG allows.
        const std::uint64_t dimensionLimit = std::min<std::uint64_t>(PNG_UINT_31_MAX, limits.maxImageBytes);
        // This bounds each side alone. The product of the sides is checked in PngReader, where the
        // number of bytes per pixel is known. A limit of 0 is passed on as 1.
        if (pngReadHeaderGuarded(&io_, static_cast<png_uint_32>(dimensionLimit < 1 ? 1 : dimensionLimit), &header_))
            fail();
    }

    PngInput(const PngInput&) = delete;
    PngInput& operator=(const PngInput&) = delete;

    // Throws the ToolError for the failure libpng just reported.
    [[noreturn]] void fail()
    {
        // The order goes from the specific cause to the general one. The callbacks record a cause
        // and then raise a libpng error that also fills message, so testing message first would
        // hide the real reason.
        if (io_.ioErrno)
            throw ToolError(path_ + ": read failed: " + std::strerror(io_.ioErrno));
        if (io_.truncated)
            throw ToolError(path_ + ": truncated PNG file");
        if (io_.overLimit)
            throw ToolError(path_ + ": image too large: its width or height is above the limit");
        throw ToolError(path_ + ": corrupt PNG file: " + oneLine(io_.message));
    }

    const std::string& path() const { return path_; }
    PngIo& io() { return io_; }
    const PngHeader& header() const { return header_; }

private:
    std::string path_;
    PngHandle handle_;
    // Refers into handle_, so handle_ has to be declared before it; members are initialised in
    // declaration order.
    PngIo& io_;
    PngHeader header_;
};

// Delivers PNG rows in the tool's layout. The constructor translates the header into an ImageSpec,
// checks the decoded size and sets up libpng. Rows of a plain image are decoded on demand by
// readRows; an interlaced image is decoded completely in the constructor, so its decoding errors
// surface on opening and readRows merely copies.
class PngReader : public ImageReader {
public:
    PngReader(const std::string& path, const Limits& limits) : in_(path, limits)
    {
        const PngHeader& h = in_.header();
        spec_.width = h.width;
        spec_.height = h.height;
        spec_.format = "PNG";
        spec_.compression = "deflate";
        // Depths below 8 are widened to one byte per sample by the flags chosen below, so U8 and
        // U16 cover every PNG depth.
        spec_.sample = h.bitDepth == 16 ? SampleKind::U16 : SampleKind::U8;
        spec_.bitsPerSample = h.bitDepth == 16 ? 16 : 8;

        int flags = 0;
        switch (h.colorType) {
        case PNG_COLOR_TYPE_GRAY:
            spec_.scheme = Vantrel::ColorSpace::GRAYSCALE;
            if (h.bitDepth < 8)
                flags |= expandGray;
            if (h.hasTrns)
                flags |= trnsToAlpha;
            spec_.extraChannels = h.hasTrns ? 1 : 0;
            break;
        case PNG_COLOR_TYPE_GRAY_ALPHA:
            spec_.scheme = Vantrel::ColorSpace::GRAYSCALE;
            spec_.extraChannels = 1;
            break;
        case PNG_COLOR_TYPE_RGB:
            spec_.scheme = Vantrel::ColorSpace::RGB;
            if (h.hasTrns)
                flags |= trnsToAlpha;
            spec_.extraChannels = h.hasTrns ? 1 : 0;
            break;
        case PNG_COLOR_TYPE_RGB_ALPHA:
            spec_.scheme = Vantrel::ColorSpace::RGB;
            spec_.extraChannels = 1;
            break;
        case PNG_COLOR_TYPE_PALETTE:
            spec_.scheme = Vantrel::ColorSpace::RGB;
            if (h.numPalette <= 0)
                throw ToolError(path + ": corrupt PNG file: palette image without a palette");
            // Indexes are always read as such (one byte each) and checked against the palette
            // here; with transparency they are then expanded to RGBA through the palette.
            numPalette_ = h.numPalette;
            flags |= packIndexes;
            // Fills all 256 slots, so a lookup with any byte value stays inside the table. Entries
            // without a tRNS value get alpha 255.
            for (int i = 0; i < 256; ++i) {
                const png_color c = i < h.numPalette ? h.palette[i] : png_color{0, 0, 0};
                rgba_[4 * i] = c.red;
                rgba_[4 * i + 1] = c.green;
                rgba_[4 * i + 2] = c.blue;
                rgba_[4 * i + 3] = i < h.numTrns ? h.trns[i] : 255;
            }
            // An indexed row has a single channel and no room for alpha, so a palette with
            // transparency is presented as RGBA and its palette is left out of the spec.
            if (h.hasTrns) {
                expandIndexes_ = true;
                spec_.extraChannels = 1;
            } else {
                spec_.indexed = true;
                spec_.palette.entryBits = 8;
                spec_.palette.rgb.reserve(3 * static_cast<size_t>(h.numPalette));
                for (int i = 0; i < h.numPalette; ++i) {
                    spec_.palette.rgb.push_back(h.palette[i].red);
                    spec_.palette.rgb.push_back(h.palette[i].green);
                    spec_.palette.rgb.push_back(h.palette[i].blue);
                }
            }
            break;
        default:
            throw ToolError(path + ": corrupt PNG file: unknown colour type " + std::to_string(h.colorType));
        }
        // The branches above set extraChannels to 0 or 1, and where it is 1 the channel came from
        // stored alpha or from tRNS.
        spec_.alpha = spec_.extraChannels == 1;
        if (h.bitDepth == 16 && littleEndianMachine())
            flags |= swap16;
        const bool adam7 = h.interlace != PNG_INTERLACE_NONE;
        if (adam7)
            flags |= interlaced;

        if (h.hasPhys) {
            spec_.hasResolution = true;
            // PNG counts pixels per metre and the spec pixels per centimetre: 11811 becomes
            // 118.11. With no known unit the two numbers give just the pixel shape, which the spec
            // marks as unit 1.
            if (h.physUnit == PNG_RESOLUTION_METER) {
                spec_.resolutionUnit = 3;
                spec_.xResolution = h.physX / 100.0;
                spec_.yResolution = h.physY / 100.0;
            } else {
                spec_.resolutionUnit = 1;
                spec_.xResolution = h.physX;
                spec_.yResolution = h.physY;
            }
        }
        spec_.hasIccProfile = h.hasIccp != 0;

        // The decoded size, before anything is allocated for it (an interlaced image is decoded
        // whole, with a pointer per row).
        const std::uint64_t pixelBytes = static_cast<std::uint64_t>(spec_.channels()) * spec_.sampleBytes();
        const std::uint64_t pixels = static_cast<std::uint64_t>(spec_.width) * spec_.height;  // < 2^62
        const std::uint64_t perRowExtra = adam7 ? sizeof(png_bytep) : 0;
        const std::uint64_t limit = limits.maxImageBytes;
        // Dividing first keeps the product from overflowing, since the multiplication is reached
        // only when it fits the limit. With a limit of 4294967296 and 3 bytes a pixel, 1431655765
        // pixels are allowed, so 40000 x 40000 is refused. The min keeps the subtraction from
        // wrapping below zero when the row pointers alone exceed the limit.
        const bool tooLarge = pixels > limit / pixelBytes ||
                              pixels * pixelBytes > limit - std::min(limit, perRowExtra * spec_.height);
        if (tooLarge)
            throw ToolError(path + ": image too large: " + std::to_string(spec_.width) + " x " +
                            std::to_string(spec_.height) + " pixels of " + std::to_string(pixelBytes) +
                            " bytes exceed the limit of " + std::to_string(limit) + " bytes");

        // What libpng hands over: rows as delivered, or one index a pixel before expansion.
        decodedRowBytes_ = expandIndexes_ ? static_cast<size_t>(spec_.width) : spec_.rowBytes();
        size_t rowBytes = 0;
        int channels = 0;
        if (pngPrepareGuarded(&in_.io(), flags, &rowBytes, &channels))
            in_.fail();
        // Row buffers are sized from the spec, so libpng must agree on the layout before it writes
        // into one; a larger row would run past the end.
        if (rowBytes != decodedRowBytes_ || channels != (expandIndexes_ ? 1 : spec_.channels()))
            throw ToolError(path + ": unsupported PNG layout");
        if (expandIndexes_)
            indexRow_.resize(decodedRowBytes_);

        // Interlacing spreads the pixels over seven passes, and the full image is needed before
        // rows can be handed out in order. Indexes are kept at one byte a pixel here and expanded
        // later in readRows.
        if (adam7) {
            whole_.resize(decodedRowBytes_ * spec_.height);
            std::vector<png_bytep> rows(spec_.height);
            for (std::uint32_t y = 0; y < spec_.height; ++y)
                rows[y] = whole_.data() + decodedRowBytes_ * y;
            if (pngReadImageGuarded(&in_.io(), rows.data()))
                in_.fail();
            for (std::uint32_t y = 0; y < spec_.height; ++y)
                checkIndexes(rows[y]);
            if (pngReadEndGuarded(&in_.io()))
                in_.fail();
        }
    }

    const ImageSpec& spec() const override { return spec_; }

    void readRows(void* buffer, std::uint32_t rows) override
    {
        // After a failed decode libpng cannot continue from the same place, so the first error is
        // kept and thrown again on each later call.
        if (!failure_.empty())
            throw ToolError(failure_);
        // Written as a subtraction because next_ does not exceed the height, whereas next_ + rows
        // could wrap. This error is thrown before the try block, so it is not remembered and a
        // smaller request can still succeed.
        if (rows > spec_.height - next_)
            throw ToolError(in_.path() + ": read past the last row");
        try {
            unsigned char* out = static_cast<unsigned char*>(buffer);
            const size_t rowBytes = spec_.rowBytes();
            for (std::uint32_t r = 0; r < rows; ++r, ++next_) {
                unsigned char* row = out + rowBytes * r;
                const unsigned char* decoded;
                if (!whole_.empty()) {
                    decoded = whole_.data() + decodedRowBytes_ * next_;
                } else {
                    // Transparent palette rows need the side buffer, as the caller's row is filled
                    // with four bytes a pixel; other rows are decoded in place without a copy.
                    unsigned char* target = expandIndexes_ ? indexRow_.data() : row;
                    if (pngReadRowGuarded(&in_.io(), target))
                        in_.fail();
                    checkIndexes(target);
                    // The end of the file is checked together with the last row, so a file cut off
                    // after its pixels fails here and does not pass as complete.
                    if (next_ + 1 == spec_.height && pngReadEndGuarded(&in_.io()))
                        in_.fail();
                    decoded = target;
                }
                if (expandIndexes_) {
                    // Replaces each index by its four bytes: index 2 copies rgba_[8] to rgba_[11].
                    for (std::uint32_t x = 0; x < spec_.width; ++x)
                        std::memcpy(row + 4 * static_cast<size_t>(x), &rgba_[4 * decoded[x]], 4);
                } else if (decoded != row) {
                    // Rows of interlaced images take this path, from whole_ to the caller.
                    std::memcpy(row, decoded, rowBytes);
                }
            }
        } catch (const ToolError& e) {
            failure_ = e.what();
            throw;
        }
    }

private:
    // Every index must name an entry of the palette; the first one that does not is the error.
    void checkIndexes(const unsigned char* indexes) const
    {
        // A value of 0 means that the image is not a palette image. With 256 entries no byte can
        // be out of range, so the scan is skipped.
        if (numPalette_ == 0 || numPalette_ >= 256)
            return;
        for (std::uint32_t x = 0; x < spec_.width; ++x)
            if (indexes[x] >= numPalette_)
                throw ToolError(in_.path() + ": palette index " + std::to_string(indexes[x]) +
                                " outside the palette of " + std::to_string(numPalette_) + " entries");
    }

    PngInput in_;
    ImageSpec spec_;
    // Set for palette images whether or not they are expanded, and zero otherwise; checkIndexes
    // relies on this.
    int numPalette_ = 0;
    bool expandIndexes_ = false;
    unsigned char rgba_[4 * 256] = {};
    size_t decodedRowBytes_ = 0;
    std::vector<unsigned char> indexRow_;
    // Index of the next row to deliver; it stays at or below the height.
    std::uint32_t next_ = 0;
    // Empty unless the image is interlaced, which is how readRows tells the two cases apart.
    std::vector<unsigned char> whole_;
    std::string failure_;
};

// Writes one PNG from top to bottom: the constructor writes the header, writeRows adds rows, and
// finish completes and closes the file. The spec must have passed pngCannotHold, as createPng
// ensures; the constructor depends on it for the palette size and for bit depths that are not
// zero. Destroying a writer without finish releases its resources but leaves an incomplete file.
class PngWriter : public ImageWriter {
public:
    PngWriter(const std::string& path, const ImageSpec& spec) : path_(path), spec_(spec), handle_(true), io_(handle_.io)
    {
        PngWriteHeader h;
        h.width = spec.width;
        h.height = spec.height;
        const int full = spec.sample == SampleKind::U16 ? 16 : 8;
        // The number of bits that carry data. 12-bit samples held in U16 give 12 here: they are
        // stored at depth 16 and the 12 is recorded as the significant bits.
        bits_ = spec.bitsPerSample < full ? spec.bitsPerSample : full;
        if (spec.indexed) {
            h.colorType = PNG_COLOR_TYPE_PALETTE;
            h.bitDepth = 8;
            h.numPalette = spec.palette.entries();
            // Rescales entries to the 8 bits that a PNG palette holds, with rounding: the 16-bit
            // value 32768 becomes (32768 * 255 + 32767) / 65535 = 128, and 8-bit entries come out
            // unchanged. Values above top are clamped, since they would not fit in a byte.
            const std::uint32_t top = (1u << spec.palette.entryBits) - 1;
            for (int i = 0; i < h.numPalette; ++i) {
                png_byte* c[3] = {&h.palette[i].red, &h.palette[i].green, &h.palette[i].blue};
                for (int k = 0; k < 3; ++k) {
                    const std::uint32_t v = std::min<std::uint32_t>(spec.palette.rgb[3 * i + k], top);
                    *c[k] = static_cast<png_byte>((v * 255u + top / 2) / top);
                }
            }
        } else {
            const bool grey = spec.scheme == Vantrel::ColorSpace::GRAYSCALE;
            h.colorType = spec.extraChannels == 1 ? (grey ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_RGB_ALPHA)
                                                  : (grey ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB);
            h.bitDepth = full;
            h.sbit = bits_ < full ? bits_ : 0;
        }
        // Unit 1 is an aspect ratio without a real size, so it is not written as pixels per metre.
        if (spec.hasResolution && (spec.resolutionUnit == 2 || spec.resolutionUnit == 3)) {
            const double perMetre = spec.resolutionUnit == 3 ? 100.0 : 1.0 / 0.0254;
            // The added 0.5 rounds when the value is cut to an integer: 300 per inch is 11811.02
            // per metre and is stored as 11811. The range test below keeps that cast defined and
            // drops values that would round to zero.
            const double x = spec.xResolution * perMetre + 0.5, y = spec.yResolution * perMetre + 0.5;
            if (x >= 1.0 && y >= 1.0 && x <= PNG_UINT_31_MAX && y <= PNG_UINT_31_MAX) {
                h.physX = static_cast<png_uint_32>(x);
                h.physY = static_cast<png_uint_32>(y);
            }
        }

        // Opening truncates an existing file, so it comes after the header values have been worked
        // out.
        io_.fp = std::fopen(path.c_str(), "wb");
        if (!io_.fp)
            throw ToolError(path + ": write failed: " + std::strerror(errno));
        io_.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &io_, pngErrorCallback, pngWarningCallback);
        if (io_.png)
            io_.info = png_create_info_struct(io_.png);
        if (!io_.png || !io_.info)
            throw ToolError(path + ": write failed: out of memory");
        if (pngWriteHeaderGuarded(&io_, &h))
            fail();
        // One row in the caller's sample size. That is enough for each conversion: 16-bit samples
        // keep their two bytes, and 16-bit indexes shrink to one.
        converted_.resize(static_cast<size_t>(spec.width) * static_cast<size_t>(spec.channels()) * spec.sampleBytes());
    }

    void writeRows(const void* buffer, std::uint32_t rows) override
    {
        if (!failure_.empty())
            throw ToolError(failure_);
        try {
            // The subtraction cannot wrap, because written_ stays at or below the height. Too many
            // rows, or rows after finish, count as a failure that finish will report again.
            if (finished_ || rows > spec_.height - written_)
                throw ToolError(path_ + ": write failed: more rows than the image height");
            const unsigned char* in = static_cast<const unsigned char*>(buffer);
            const size_t rowBytes = spec_.rowBytes();
            for (std::uint32_t r = 0; r < rows; ++r) {
                if (pngWriteRowGuarded(&io_, convert(in + rowBytes * r)))
                    fail();
                ++written_;
            }
        } catch (const ToolError& e) {
            failure_ = e.what();
            throw;
        }
    }

    void finish() override
    {
        if (!failure_.empty())
            throw ToolError(failure_);
        // A second call after success does nothing; after a failure the stored error is thrown
        // again by the test above.
        if (finished_)
            return;
        try {
            // Checked before the end marker is written, so that an image with missing rows is
            // reported with its counts.
            if (written_ != spec_.height)
                throw ToolError(path_ + ": write failed: " + std::to_string(written_) + " of " +
                                std::to_string(spec_.height) + " rows written");
            if (pngWriteEndGuarded(&io_))
                fail();
            // The structures go first because they use the file through the callbacks; the call
            // also clears both pointers, so the handle will not free them again.
            png_destroy_write_struct(&io_.png, &io_.info);
            std::FILE* fp = io_.fp;
            // Ownership moves to the local fp, so the handle's destructor cannot close the file a
            // second time if one of the checks below throws.
            io_.fp = nullptr;
            errno = 0;
            // Buffered data may reach the disk only now, so a full disk can first show up in
            // fflush or fclose. The file is closed even when the flush failed, and the flush
            // error, being the earlier one, is reported first.
            const bool flushed = std::fflush(fp) == 0 && !std::ferror(fp);
            const int flushErrno = errno ? errno : EIO;
            errno = 0;
            const bool closed = std::fclose(fp) == 0;
            if (!flushed)
                throw ToolError(path_ + ": write failed: " + std::strerror(flushErrno));
            if (!closed)
                throw ToolError(path_ + ": write failed: " + std::strerror(errno ? errno : EIO));
            finished_ = true;
        } catch (const ToolError& e) {
            failure_ = e.what();
            throw;
        }
    }

private:
    [[noreturn]] void fail()
    {
        // The system's reason, such as a full disk, says more than the general "write error" that
        // the callback passes to libpng.
        if (io_.ioErrno)
            throw ToolError(path_ + ": write failed: " + std::strerror(io_.ioErrno));
        throw ToolError(path_ + ": write failed: " + oneLine(io_.message));
    }

    // The row as libpng takes it: 8-bit indexes checked against the palette, samples scaled to the
    // stored depth, 16-bit samples big-endian.
    const unsigned char* convert(const unsigned char* row)
    {
        const size_t count = static_cast<size_t>(spec_.width) * static_cast<size_t>(spec_.channels());
        if (spec_.indexed) {
            const unsigned entries = static_cast<unsigned>(spec_.palette.entries());
            for (size_t i = 0; i < count; ++i) {
                unsigned index;
                if (spec_.sample == SampleKind::U16) {
                    std::uint16_t v;
                    // Copied bytewise because the caller's buffer is untyped and may not be
                    // aligned for 16-bit access.
                    std::memcpy(&v, row + 2 * i, 2);
                    index = v;
                } else {
                    index = row[i];
                }
                // Besides giving a clear error, this makes the narrowing to a byte lossless, as a
                // palette has at most 256 entries.
                if (index >= entries)
                    throw ToolError(path_ + ": write failed: index " + std::to_string(index) +
                                    " outside the palette of " + std::to_string(entries) + " entries");
                converted_[i] = static_cast<unsigned char>(index);
            }
            return converted_.data();
        }
        if (spec_.sample == SampleKind::U8) {
            // Full-depth bytes need no change, so the caller's row is returned without a copy; the
            // other paths return converted_, which the next call overwrites.
            if (bits_ == 8)
                return row;
            const unsigned top = (1u << bits_) - 1;
            for (size_t i = 0; i < count; ++i) {
                // Clamps to the declared range and stretches it to 0 to 255 with rounding. With 5
                // bits, top is 31 and 16 becomes (16 * 255 + 15) / 31 = 132.
                const unsigned v = std::min<unsigned>(row[i], top);
                converted_[i] = static_cast<unsigned char>((v * 255u + top / 2) / top);
            }
            return converted_.data();
        }
        const std::uint32_t top = (1u << bits_) - 1;
        for (size_t i = 0; i < count; ++i) {
            std::uint16_t v;
            std::memcpy(&v, row + 2 * i, 2);
            std::uint32_t s = v;
            if (bits_ < 16) {
                s = std::min<std::uint32_t>(s, top);
                // The same stretch to 16 bits: with 10 bits, 512 becomes (512 * 65535 + 511) /
                // 1023 = 32800. The product fits in 32 bits, since s is at most 32767 here.
                s = (s * 65535u + top / 2) / top;
            }
            // Splitting by shifts gives the high byte first on any machine, so the writer needs no
            // swap in libpng: 32800 is stored as 0x80, 0x20.
            converted_[2 * i] = static_cast<unsigned char>(s >> 8);
            converted_[2 * i + 1] = static_cast<unsigned char>(s & 0xFF);
        }
        return converted_.data();
    }

    std::string path_;
    ImageSpec spec_;
    int bits_ = 8;
    PngHandle handle_;
    PngIo& io_;
    std::vector<unsigned char> converted_;
    std::uint32_t written_ = 0;
    bool finished_ = false;
    std::string failure_;
};

}  // namespace

std::unique_ptr<ImageReader> openPng(const std::string& path, const Limits& limits)
{
    return std::make_unique<PngReader>(path, limits);
}

// Reads no pixels, so the total size of the image is not checked, and transparency makes no
// difference. Returns false with palette untouched when the image is not a palette image;
// otherwise the old contents are replaced.
bool readPngPalette(const std::string& path, const Limits& limits, Palette& palette)
{
    PngInput in(path, limits);
    const PngHeader& h = in.header();
    if (h.colorType != PNG_COLOR_TYPE_PALETTE)
        return false;
    if (h.numPalette <= 0)
        throw ToolError(path + ": corrupt PNG file: palette image without a palette");
    palette.entryBits = 8;
    palette.rgb.clear();
    for (int i = 0; i < h.numPalette; ++i) {
        palette.rgb.push_back(h.palette[i].red);
        palette.rgb.push_back(h.palette[i].green);
        palette.rgb.push_back(h.palette[i].blue);
    }
    return true;
}

// Returns an empty string when the spec can be written, else the first reason found. PngWriter
// relies on these checks instead of repeating them.
std::string pngCannotHold(const ImageSpec& spec)
{
    if (spec.sample == SampleKind::F32)
        return "PNG cannot hold float samples";
    if (spec.indexed) {
        if (spec.scheme != Vantrel::ColorSpace::RGB)
            return std::string("PNG cannot hold a palette of ") + nameOf(spec.scheme) + " entries";
        const int entries = spec.palette.entries();
        if (entries < 1)
            return "PNG cannot hold an empty palette";
        if (entries > 256)
            return "PNG cannot hold a palette of " + std::to_string(entries) + " entries (at most 256)";
        // An entryBits of 0 would make the divisor in PngWriter's scaling zero, and 16 is the
        // width of the stored entries. The size test catches a table that is not made of whole
        // entries: 7 values count as 2 entries but 6 are expected.
        if (spec.palette.entryBits < 1 || spec.palette.entryBits > 16 ||
            spec.palette.rgb.size() != 3 * static_cast<size_t>(entries))
            return "PNG cannot hold palette entries of " + std::to_string(spec.palette.entryBits) + " bits";
        if (spec.extraChannels != 0)
            return "PNG cannot hold extra channels beside palette indexes";
    } else {
        if (spec.scheme != Vantrel::ColorSpace::RGB && spec.scheme != Vantrel::ColorSpace::GRAYSCALE) {
            if (Vantrel::ColorSpace::channelCount(spec.scheme) == 0)
                return "PNG cannot hold an unspecified colour space";
            return std::string("PNG cannot hold ") + nameOf(spec.scheme);
        }
        if (spec.extraChannels < 0)
            return "PNG cannot hold a negative number of extra channels";
        if (spec.extraChannels > 1)
            return "PNG cannot hold " + std::to_string(spec.extraChannels) + " extra channels (only one alpha channel)";
        if (spec.extraChannels == 1 && !spec.alpha)
            return "PNG cannot hold an extra channel that is not alpha";
    }
    // Zero bits would likewise give a zero divisor in the sample scaling. There is no upper bound
    // here because PngWriter caps the value at the stored depth.
    if (spec.bitsPerSample < 1)
        return "PNG cannot hold samples of " + std::to_string(spec.bitsPerSample) + " bits";
    if (spec.width < 1 || spec.height < 1 || spec.width > PNG_UINT_31_MAX || spec.height > PNG_UINT_31_MAX)
        return "PNG cannot hold an image of " + std::to_string(spec.width) + " x " + std::to_string(spec.height) +
               " pixels";
    return std::string();
}

// The check runs before PngWriter opens the path, so a refused spec leaves an existing file
// unchanged. The write options are ignored.
std::unique_ptr<ImageWriter> createPng(const std::string& path, const ImageSpec& spec, const WriteOptions&)
{
    const std::string reason = pngCannotHold(spec);
    if (!reason.empty())
        throw ToolError(path + ": " + reason);
    return std::make_unique<PngWriter>(path, spec);
}

}  // namespace tinctor
