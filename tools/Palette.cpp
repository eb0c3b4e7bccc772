/*
 * Produces the colour table for an indexed output from a name, a GIMP text palette or an image
 * file. loadPalette picks the source and passes the work to webSafePalette, readGimpPalette or
 * paletteFromImage. The GIMP parser goes line by line, with readValue moving a shared position
 * through the three numbers of a colour. The functions keep no state, and a file that yields no
 * colours is an error, so a returned palette has at least one entry.
 */
#include "Palette.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "PngFile.h"

namespace tinctor {

namespace {

constexpr int maxGimpEntries = 65536;

std::string lowerCase(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return s;
}

// '\r' counts as blank so that files with CRLF line ends parse; '\n' is absent because getline has
// already removed it.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string trimmed(const std::string& s)
{
    std::size_t b = 0, e = s.size();
    while (b < e && isBlank(s[b]))
        ++b;
    while (e > b && isBlank(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

bool startsWith(const std::string& s, const char* prefix) { return s.compare(0, std::strlen(prefix), prefix) == 0; }

// Reads one decimal value of 0 to 255 at s[pos], followed by a blank or the end of the line.
// Returns -1 when there is no whole number there, -2 when it is out of range.
int readValue(const std::string& s, std::size_t& pos)
{
    while (pos < s.size() && isBlank(s[pos]))
        ++pos;
    const std::size_t start = pos;
    bool negative = false;
    // A sign is accepted so that "-5" can be reported as out of range instead of as a missing
    // number; "-0" and "+7" are valid.
    if (pos < s.size() && (s[pos] == '-' || s[pos] == '+')) {
        negative = s[pos] == '-';
        ++pos;
    }
    long value = 0;
    std::size_t digits = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
        // Accumulation stops once the value passes 1000, so a long run of digits cannot overflow:
        // "99999" stays at 9999, which is still out of range.
        if (value <= 1000)
            value = value * 10 + (s[pos] - '0');
        ++pos;
        ++digits;
    }
    // A number glued to other text, such as "12abc", is not a number; pos goes back to where the
    // number would have started.
    if (digits == 0 || (pos < s.size() && !isBlank(s[pos]))) {
        pos = start;
        return -1;
    }
    if (negative && value != 0)
        return -2;
    return value > 255 ? -2 : static_cast<int>(value);
}

}  // namespace

Palette readGimpPalette(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw ToolError(path + ": cannot be opened: " + std::strerror(errno));
    Palette palette;
    palette.entryBits = 8;
    std::string line;
    long number = 0;
    bool header = false;
    while (std::getline(in, line)) {
        ++number;
        const std::string where = path + ":" + std::to_string(number) + ": ";
        if (number == 1) {
            // Some editors put a UTF-8 byte order mark before the text; it would otherwise spoil
            // the comparison with the header.
            if (startsWith(line, "\xEF\xBB\xBF"))
                line.erase(0, 3);
            if (trimmed(line) != "GIMP Palette")
                throw ToolError(where + "not a GIMP palette (the first line is not \"GIMP Palette\")");
            header = true;
            continue;
        }
        const std::string text = trimmed(line);
        if (text.empty() || text[0] == '#' || startsWith(text, "Name:") || startsWith(text, "Columns:"))
            continue;
        std::size_t pos = 0;
        std::uint16_t rgb[3];
        // Whatever follows the third value is the colour's name and is ignored.
        for (int k = 0; k < 3; ++k) {
            const int v = readValue(text, pos);
            if (v == -2)
                throw ToolError(where + "colour value outside 0 to 255");
            if (v < 0)
                throw ToolError(where + "expected a colour \"R G B [name]\"");
            rgb[k] = static_cast<std::uint16_t>(v);
        }
        if (palette.entries() == maxGimpEntries)
            throw ToolError(where + "more than " + std::to_string(maxGimpEntries) + " colours");
        palette.rgb.insert(palette.rgb.end(), rgb, rgb + 3);
    }
    // getline stops in the same way at the end of the file and on a read error; bad() tells them
    // apart, so a partly read palette is not returned.
    if (in.bad())
        throw ToolError(path + ": read failed: " + std::strerror(errno ? errno : EIO));
    // Reached with header still false when the file had no line at all.
    if (!header)
        throw ToolError(path + ":1: not a GIMP palette (the first line is not \"GIMP Palette\")");
    if (palette.entries() == 0)
        throw ToolError(path + ": the palette has no colours");
    return palette;
}

Palette webSafePalette()
{
    Palette palette;
    palette.entryBits = 8;
    palette.rgb.reserve(3 * 216);
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b) {
                // Steps of 51 spread six levels over the full range, since 5 * 51 = 255.
                palette.rgb.push_back(static_cast<std::uint16_t>(51 * r));
                palette.rgb.push_back(static_cast<std::uint16_t>(51 * g));
                palette.rgb.push_back(static_cast<std::uint16_t>(51 * b));
            }
    return palette;
}

Palette paletteFromImage(const std::string& path, const Limits& limits)
{
    Palette palette;
    // A palette PNG with transparency reads as RGBA, but its PLTE is still a palette.
    if (sniffFormat(path) == FileFormat::PNG) {
        if (readPngPalette(path, limits, palette))
            return palette;
        throw ToolError(path + ": has no palette");
    }
    const std::unique_ptr<ImageReader> reader = openImage(path, limits);
    if (!reader->spec().indexed || reader->spec().palette.entries() == 0)
        throw ToolError(path + ": has no palette");
    return reader->spec().palette;
}

Palette loadPalette(const std::string& spec, const Limits& limits)
{
    // The lowered copy serves the comparisons alone; the files are opened under the spelling
    // given, as paths may be case-sensitive.
    const std::string lower = lowerCase(spec);
    if (lower == "web" || lower == "websafe")
        return webSafePalette();
    if (lower.size() > 4 && lower.compare(lower.size() - 4, 4, ".gpl") == 0)
        return readGimpPalette(spec);
    return paletteFromImage(spec, limits);
}

}  // namespace tinctor
