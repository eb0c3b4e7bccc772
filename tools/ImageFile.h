#ifndef TINCTOR_TOOL_IMAGEFILE_H
#define TINCTOR_TOOL_IMAGEFILE_H

// The tool's view of an image file: what it holds (ImageSpec), and readers and writers that move
// it band by band, so that memory stays bounded whatever the image height.

#include <vr_tinctor/Tinctor.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tinctor {

// A failed conversion: a bad or unsupported file, a failed write. The message is one line that
// names the file and says what is wrong ("in.tif: not a TIFF file"). The tool exits with 1.
class ToolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A bad command line. The tool prints the message and exits with 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class SampleKind { U8, U16, F32 };

inline int bytesOf(SampleKind kind) { return kind == SampleKind::U8 ? 1 : kind == SampleKind::U16 ? 2 : 4; }
inline int dataTypeOf(SampleKind kind)
{
    return kind == SampleKind::U8 ? Vantrel::ImageBufferInfo::UINT8
           : kind == SampleKind::U16 ? Vantrel::ImageBufferInfo::UINT16
                                     : Vantrel::ImageBufferInfo::FLOAT32;
}
const char* nameOf(SampleKind kind);                // "u8", "u16", "f32"
const char* nameOf(Vantrel::ColorSpace::Scheme s);  // "RGB", "CMYK", "grayscale", "RGBK", "YIQ", "YIQK"

// A colour lookup table: entries of RGB samples (three per entry) on a scale of 0 to
// 2^entryBits - 1 (8 for PNG palettes and GIMP palettes, 16 for TIFF colour maps).
struct Palette {
    int entryBits = 8;
    std::vector<std::uint16_t> rgb;  // size() == 3 * entries()
    int entries() const { return static_cast<int>(rgb.size() / 3); }
};

// What an image file holds, and how the tool hands its pixels around.
//
// Rows given to and taken from readers and writers are always interleaved and packed: width
// pixels of channels() samples, in the machine's byte order, colour channels first (in the
// scheme's order) and extra channels after them. Float samples use the usual 0.0 to 1.0 scale;
// the library sees them as a FLOAT32 description with 1 bit per sample, whose range is [0, 1].
struct ImageSpec {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // The colour space of the colour channels (of the palette's entries when indexed).
    Vantrel::ColorSpace::Scheme scheme = Vantrel::ColorSpace::RGB;
    SampleKind sample = SampleKind::U8;
    // Significant bits per sample: 8 or 16 for integer samples (1-, 2- and 4-bit files are
    // expanded to 8 on reading), 32 for float.
    int bitsPerSample = 8;
    int extraChannels = 0;  // channels after the colour channels
    bool alpha = false;     // the first extra channel is alpha (unassociated)
    bool planar = false;    // the file stores one plane per channel (rows are still interleaved here)
    // The order in which the file stores the colour channels: entry i is the position, within a
    // stored pixel, of the scheme's channel i (a permutation of 0 .. colorChannels() - 1; extra
    // channels always follow the colour channels). Empty means the scheme's own order. Rows handed
    // to and taken from readers and writers are always in the scheme's order: a writer applies
    // the order when storing, and a reader undoes it (and reports the order it found here).
    std::vector<int> channelOrder;
    // Indexed: each pixel is one index sample (U8 or U16) into palette.
    bool indexed = false;
    Palette palette;

    // Facts reported by `tinctor info` and carried to an output where it can hold them.
    std::string format;              // "TIFF" or "PNG"
    std::string compression = "none";
    bool tiled = false;
    bool hasResolution = false;
    double xResolution = 0.0, yResolution = 0.0;
    int resolutionUnit = 2;          // TIFF units: 1 none, 2 inch, 3 centimetre
    int orientation = 1;             // TIFF orientation, 1 = top-left
    bool hasIccProfile = false;

    int colorChannels() const { return Vantrel::ColorSpace::channelCount(scheme); }
    int channels() const { return indexed ? 1 : colorChannels() + extraChannels; }
    std::size_t sampleBytes() const { return static_cast<std::size_t>(bytesOf(sample)); }
    std::size_t rowBytes() const { return static_cast<std::size_t>(width) * static_cast<std::size_t>(channels()) * sampleBytes(); }
};

// Limits checked before anything the file asks for is allocated.
struct Limits {
    std::uint64_t maxImageBytes = 4ull << 30;  // width * height * channels * sample bytes, decoded
};

class ImageReader {
public:
    virtual ~ImageReader() = default;
    virtual const ImageSpec& spec() const = 0;
    // Reads the next `rows` rows, top to bottom, into buffer (rows * spec().rowBytes() bytes).
    // Throws ToolError naming the file on any read or decode error: a short or corrupt file never
    // yields rows of garbage.
    virtual void readRows(void* buffer, std::uint32_t rows) = 0;
};

struct WriteOptions {
    std::string compression = "deflate";  // TIFF: none, lzw, deflate, packbits; PNG always deflates
    bool planar = false;                  // TIFF only: one plane per channel
};

class ImageWriter {
public:
    virtual ~ImageWriter() = default;
    // Writes the next `rows` rows, in the layout described by the ImageSpec it was created with.
    virtual void writeRows(const void* buffer, std::uint32_t rows) = 0;
    // Flushes and closes the file; throws ToolError if anything failed on the way.
    virtual void finish() = 0;
};

enum class FileFormat { TIFF, PNG };

// The format of a file, from its first bytes; throws ToolError "PATH: unsupported or unrecognised
// format" for anything else (and a clear message for a directory or an unreadable file).
FileFormat sniffFormat(const std::string& path);
// The format an output path asks for, from its extension (.tif, .tiff, .png); UsageError otherwise.
FileFormat formatForOutput(const std::string& path);

std::unique_ptr<ImageReader> openTiff(const std::string& path, const Limits& limits);
std::unique_ptr<ImageReader> openPng(const std::string& path, const Limits& limits);
std::unique_ptr<ImageReader> openImage(const std::string& path, const Limits& limits);

// Whether a format can hold an image of this spec; if not, why ("PNG cannot hold CMYK").
std::string tiffCannotHold(const ImageSpec& spec);
std::string pngCannotHold(const ImageSpec& spec);

// Writers write to exactly the path given (the tool passes a temporary file beside the target).
std::unique_ptr<ImageWriter> createTiff(const std::string& path, const ImageSpec& spec, const WriteOptions& options);
std::unique_ptr<ImageWriter> createPng(const std::string& path, const ImageSpec& spec, const WriteOptions& options);
std::unique_ptr<ImageWriter> createImage(FileFormat format, const std::string& path, const ImageSpec& spec,
                                         const WriteOptions& options);

}  // namespace tinctor

#endif
