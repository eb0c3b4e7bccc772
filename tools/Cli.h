#ifndef TINCTOR_TOOL_CLI_H
#define TINCTOR_TOOL_CLI_H

// The grammar of the command line: options and their values, and the words and numbers they take
// (colour spaces, sample types, channel orders, sizes, pixel formats). Every failure here is a
// UsageError whose message names the option or argument concerned.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ImageFile.h"

namespace tinctor {

// One option of a command. valueName is null for a flag ("--planar"), else the placeholder shown
// in the help ("SPACE"); help is the option's one help line.
struct OptionSpec {
    const char* name;
    const char* valueName;
    const char* help;
};

struct ParsedArguments {
    bool help = false;                                         // --help (or -h) was given
    std::vector<std::string> positionals;                      // in command-line order
    std::vector<std::pair<std::string, std::string>> options;  // (name, value) in command-line order

    // The value of the last occurrence of an option, or null when it was not given.
    const std::string* last(const std::string& name) const;
    bool has(const std::string& name) const { return last(name) != nullptr; }
};

// Splits a command's arguments into options and positionals. An option is "--name VALUE",
// "--name=VALUE" or the flag "--name"; "--" ends the options. An argument that starts with '-'
// followed by a digit or '.' is a number, hence a positional (`tinctor pixel ... -0.5`). When
// --help or -h appears anywhere, the rest is not checked and `help` is set. Throws UsageError for
// an unknown option, a missing value, or a value given to a flag.
ParsedArguments parseArguments(const std::vector<std::string>& args, const std::vector<OptionSpec>& specs);

// The help lines of a set of options, aligned in two columns, one option a line.
std::string describeOptions(const std::vector<OptionSpec>& specs);

// rgb, cmyk, gray (grey, grayscale), rgbk, yiq, yiqk; any case. `what` prefixes the message.
Vantrel::ColorSpace::Scheme parseColorSpace(const std::string& text, const std::string& what);
// u8, u16, f32 (uint8, uint16, float, float32); any case.
SampleKind parseSampleKind(const std::string& text, const std::string& what);
// A whole decimal number in [min, max].
long parseInteger(const std::string& text, long min, long max, const std::string& what);
// A finite decimal number (float).
float parseFiniteFloat(const std::string& text, const std::string& what);
// A positive number of bytes, with an optional suffix K, M, G or T (powers of 1024, any case).
std::uint64_t parseByteSize(const std::string& text, const std::string& what);

// The letters naming the channels of a scheme, in its own order: "rgb", "cmyk", "g", "rgbk",
// "yiq", "yiqk".
std::string channelLetters(Vantrel::ColorSpace::Scheme scheme);

// A channel order as a sample map: entry i is the position, within a stored pixel, of channel i in
// the scheme's order. The text is either the channels' letters in storage order ("bgr": blue is
// stored first, so the map is 2, 1, 0; "kcmy" gives 1, 2, 3, 0) or the map itself as
// comma-separated positions ("2,1,0"). Either way, a permutation of the scheme's channels.
std::vector<int> parseChannelOrder(const std::string& text, Vantrel::ColorSpace::Scheme scheme,
                                   const std::string& what);

// A pixel's description for `tinctor pixel`: SPACE:TYPE[:BITS][:ORDER].
struct PixelFormat {
    Vantrel::ColorSpace::Scheme scheme = Vantrel::ColorSpace::RGB;
    SampleKind sample = SampleKind::U8;
    int bits = 8;
    std::vector<int> sampleMap;  // one entry per channel
};

// Bits per sample when none are given: 8 for u8, 16 for u16, and 1 for f32, whose samples then run
// from 0.0 to 1.0 as in image files.
int defaultBits(SampleKind kind);
// The bit counts a type takes: 1 to 8 for u8, 1 to 16 for u16, 1 to 32 for f32.
int maxBits(SampleKind kind);

// Parses SPACE:TYPE[:BITS][:ORDER] ("cmyk:u8", "rgb:u16:12", "rgb:u8:bgr", "cmyk:f32:1:kcmy"). A
// third field of digits only is BITS, anything else is ORDER.
PixelFormat parsePixelFormat(const std::string& text, const std::string& what);

// The shortest decimal text that reads back as the same float ("64", "0.99609375", "1e-05").
std::string formatFloat(float value);

}  // namespace tinctor

#endif
