/*
 * Routes image files to the PNG or TIFF code and supplies short names for sample kinds and colour
 * schemes. Input is chosen by content: openImage lets sniffFormat look at the first bytes, then
 * gives the same path to openPng or openTiff. Output is chosen by name: formatForOutput turns the
 * extension into the FileFormat that createImage takes. Nothing is remembered between calls.
 */
#include "ImageFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace tinctor {

const char* nameOf(SampleKind kind)
{
    switch (kind) {
    case SampleKind::U8:
        return "u8";
    case SampleKind::U16:
        return "u16";
    default:
        return "f32";
    }
}

const char* nameOf(Vantrel::ColorSpace::Scheme s)
{
    switch (s) {
    case Vantrel::ColorSpace::RGB:
        return "RGB";
    case Vantrel::ColorSpace::CMYK:
        return "CMYK";
    case Vantrel::ColorSpace::GRAYSCALE:
        return "grayscale";
    case Vantrel::ColorSpace::RGBK:
        return "RGBK";
    case Vantrel::ColorSpace::YIQ:
        return "YIQ";
    case Vantrel::ColorSpace::YIQK:
        return "YIQK";
    default:
        return "unspecified";
    }
}

FileFormat sniffFormat(const std::string& path)
{
    // stat follows symbolic links, so a link to a regular file passes. The type is checked before
    // opening because opening a FIFO for reading would block until a writer appears.
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        throw ToolError(path + ": " + std::strerror(errno));
    if (S_ISDIR(st.st_mode))
        throw ToolError(path + ": is a directory");
    if (!S_ISREG(st.st_mode))
        throw ToolError(path + ": not a regular file");
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw ToolError(path + ": cannot be opened: " + std::strerror(errno));
    // Zero-filled, and got holds the real length, so a file shorter than a signature fails the
    // tests below.
    unsigned char magic[8] = {};
    in.read(reinterpret_cast<char*>(magic), sizeof magic);
    const std::streamsize got = in.gcount();
    static const unsigned char png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (got == 8 && std::memcmp(magic, png, 8) == 0)
        return FileFormat::PNG;
    // The byte order mark decides which of the next two bytes holds the version: 42 for classic
    // TIFF, 43 for BigTIFF.
    if (got >= 4 && ((magic[0] == 'I' && magic[1] == 'I' && (magic[2] == 42 || magic[2] == 43) && magic[3] == 0) ||
                     (magic[0] == 'M' && magic[1] == 'M' && magic[2] == 0 && (magic[3] == 42 || magic[3] == 43))))
        return FileFormat::TIFF;
    throw ToolError(path + ": unsupported or unrecognised format");
}

FileFormat formatForOutput(const std::string& path)
{
    // Takes what follows the last dot anywhere in the path: "a/OUT.TIF" gives "tif" after
    // lowering, while "dir.d/out" gives "d/out" and is refused.
    const std::size_t dot = path.find_last_of('.');
    std::string ext = dot == std::string::npos ? "" : path.substr(dot + 1);
    for (char& c : ext)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (ext == "tif" || ext == "tiff")
        return FileFormat::TIFF;
    if (ext == "png")
        return FileFormat::PNG;
    throw UsageError(path + ": unknown output format (use .tif, .tiff or .png)");
}

std::unique_ptr<ImageReader> openImage(const std::string& path, const Limits& limits)
{
    return sniffFormat(path) == FileFormat::PNG ? openPng(path, limits) : openTiff(path, limits);
}

std::unique_ptr<ImageWriter> createImage(FileFormat format, const std::string& path, const ImageSpec& spec,
                                         const WriteOptions& options)
{
    return format == FileFormat::PNG ? createPng(path, spec, options) : createTiff(path, spec, options);
}

}  // namespace tinctor
