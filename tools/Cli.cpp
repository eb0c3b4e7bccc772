/*
 * Turns the text of a command line into typed values. parseArguments matches the arguments against
 * a table of OptionSpec and keeps option values as raw text; a command then fetches each one with
 * last() and hands it to the parser for its kind, along with the name that a UsageError message
 * should start with. parsePixelFormat is built from the other parsers, and the channel-order
 * parser takes its channel numbering from channelLetters. The parsers keep no state between calls.
 */
#include "Cli.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace tinctor {

namespace {

// Maps only ASCII A to Z, whatever the locale; other bytes, such as those of UTF-8 text, pass
// through unchanged.
std::string lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return s;
}

// False for an empty string, a sign or a space. The number parsers rely on this, since strtoll and
// strtoull would skip leading blanks and stop quietly at trailing junk.
bool isDigits(const std::string& s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "-5", "-.5", "-0.25" are numbers, not options.
bool looksLikeNumber(const std::string& arg)
{
    // Only the first two characters count, so "-5x" is a positional too and is judged by whoever
    // reads it. A lone "-" is not a number.
    return arg.size() > 1 && arg[0] == '-' && ((arg[1] >= '0' && arg[1] <= '9') || arg[1] == '.');
}

// Matches the full name, so abbreviations are unknown. The pointer leads into specs and is valid
// only as long as that vector is.
const OptionSpec* findSpec(const std::vector<OptionSpec>& specs, const std::string& name)
{
    for (const OptionSpec& spec : specs)
        if (name == spec.name)
            return &spec;
    return nullptr;
}

std::string quoted(const std::string& s) { return "'" + s + "'"; }

}  // namespace

const std::string* ParsedArguments::last(const std::string& name) const
{
    // Searching from the end makes a repeated option's last value win: "--to rgb --to cmyk" yields
    // "cmyk". The pointer leads into options, so adding to that vector can invalidate it.
    for (auto it = options.rbegin(); it != options.rend(); ++it)
        if (it->first == name)
            return &it->second;
    return nullptr;
}

ParsedArguments parseArguments(const std::vector<std::string>& args, const std::vector<OptionSpec>& specs)
{
    ParsedArguments parsed;
    // A pass of its own, so that help wins over an error in an earlier argument. It does not know
    // which arguments are option values: "--to --help" asks for help too. Positionals and options
    // are still empty on that return.
    for (const std::string& arg : args) {
        if (arg == "--")
            break;
        if (arg == "--help" || arg == "-h") {
            parsed.help = true;
            return parsed;
        }
    }

    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // An empty argument and a lone "-" are shorter than two characters and count as
        // positionals.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-' || looksLikeNumber(arg)) {
            parsed.positionals.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        // The first '=' splits, so a value may contain others. Without one, find gives npos and
        // substr returns the whole argument as the name.
        const std::size_t equals = arg.find('=');
        const std::string name = arg.substr(0, equals);
        // Names with a single dash are never looked up: apart from -h, handled above, they are
        // unknown options.
        const OptionSpec* spec = arg.compare(0, 2, "--") == 0 ? findSpec(specs, name) : nullptr;
        if (!spec)
            throw UsageError("unknown option " + quoted(name));
        if (!spec->valueName) {
            if (equals != std::string::npos)
                throw UsageError("option " + quoted(name) + " takes no value");
            // A flag is stored with an empty value, so that last() returns a non-null pointer and
            // has() is true.
            parsed.options.emplace_back(name, std::string());
            continue;
        }
        if (equals != std::string::npos) {
            parsed.options.emplace_back(name, arg.substr(equals + 1));
            continue;
        }
        if (i + 1 >= args.size())
            throw UsageError("option " + quoted(name) + " needs a value (" + spec->valueName + ")");
        // The next argument is taken whatever it looks like, so "--source-center -0.5" works, and
        // so does a value starting with "--". The increment keeps the loop from reading it again
        // as an argument.
        parsed.options.emplace_back(name, args[++i]);
    }
    return parsed;
}

std::string describeOptions(const std::vector<OptionSpec>& specs)
{
    std::vector<std::string> heads;
    std::size_t width = 0;
    for (const OptionSpec& spec : specs) {
        std::string head = spec.name;
        if (spec.valueName)
            head += std::string(" ") + spec.valueName;
        width = std::max(width, head.size());
        heads.push_back(head);
    }
    std::string text;
    // Pads to the widest head plus two spaces: with a width of 10, a head of 6 characters gets 10
    // - 6 + 2 = 6 spaces. The subtraction cannot wrap, as width is the maximum over the same
    // heads.
    for (std::size_t i = 0; i < specs.size(); ++i)
        text += "  " + heads[i] + std::string(width - heads[i].size() + 2, ' ') + specs[i].help + "\n";
    return text;
}

Vantrel::ColorSpace::Scheme parseColorSpace(const std::string& text, const std::string& what)
{
    const std::string t = lower(text);
    if (t == "rgb")
        return Vantrel::ColorSpace::RGB;
    if (t == "cmyk")
        return Vantrel::ColorSpace::CMYK;
    if (t == "gray" || t == "grey" || t == "grayscale" || t == "greyscale")
        return Vantrel::ColorSpace::GRAYSCALE;
    if (t == "rgbk")
        return Vantrel::ColorSpace::RGBK;
    if (t == "yiq")
        return Vantrel::ColorSpace::YIQ;
    if (t == "yiqk")
        return Vantrel::ColorSpace::YIQK;
    throw UsageError(what + ": unknown colour space " + quoted(text) + " (use rgb, cmyk, gray, rgbk, yiq or yiqk)");
}

SampleKind parseSampleKind(const std::string& text, const std::string& what)
{
    const std::string t = lower(text);
    if (t == "u8" || t == "uint8")
        return SampleKind::U8;
    if (t == "u16" || t == "uint16")
        return SampleKind::U16;
    if (t == "f32" || t == "float" || t == "float32")
        return SampleKind::F32;
    throw UsageError(what + ": unknown sample type " + quoted(text) + " (use u8, u16 or f32)");
}

long parseInteger(const std::string& text, long min, long max, const std::string& what)
{
    // A leading '+' is removed here because isDigits accepts no sign; a '-' stays for strtoll and
    // is left out of the digit check only.
    const std::string digits = !text.empty() && text[0] == '+' ? text.substr(1) : text;
    const std::string range = " from " + std::to_string(min) + " to " + std::to_string(max);
    const bool negative = !digits.empty() && digits[0] == '-';
    if (!isDigits(negative ? digits.substr(1) : digits))
        throw UsageError(what + ": " + quoted(text) + " is not a whole number" + range);
    // strtoll sets errno on overflow but does not clear it on success, so a stale ERANGE would
    // reject a good number.
    errno = 0;
    const long long value = std::strtoll(digits.c_str(), nullptr, 10);
    if (errno == ERANGE || value < min || value > max)
        throw UsageError(what + ": " + quoted(text) + " is not a whole number" + range);
    return static_cast<long>(value);
}

float parseFiniteFloat(const std::string& text, const std::string& what)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const float value = std::strtof(begin, &end);
    // The conversion must use up the text: "1.5x" stops at the 'x' and fails. The test for empty
    // text is needed because end equals begin there, which would otherwise pass.
    const bool whole = !text.empty() && end == begin + text.size() && !(text[0] == ' ' || text[0] == '\t');
    if (!whole)
        throw UsageError(what + ": " + quoted(text) + " is not a number");
    // ERANGE is also set for results below the smallest normal float; those stay, overflows do not.
    if (!std::isfinite(value) || (errno == ERANGE && std::fabs(value) > 1.0f))
        throw UsageError(what + ": " + quoted(text) + " is not a finite number");
    return value;
}

std::uint64_t parseByteSize(const std::string& text, const std::string& what)
{
    std::string digits = text;
    int shift = 0;
    if (!digits.empty()) {
        switch (digits.back()) {
        case 'k':
        case 'K':
            shift = 10;
            break;
        case 'm':
        case 'M':
            shift = 20;
            break;
        case 'g':
        case 'G':
            shift = 30;
            break;
        case 't':
        case 'T':
            shift = 40;
            break;
        default:
            break;
        }
        // A shift of 0 means no suffix was found, so the last character stays. "K" alone leaves an
        // empty string and "4KB" keeps its letters; isDigits refuses both.
        if (shift)
            digits.pop_back();
    }
    const std::string expected = what + ": " + quoted(text) + " is not a size (a positive number of bytes, or with K, M, G or T)";
    if (!isDigits(digits))
        throw UsageError(expected);
    errno = 0;
    const unsigned long long value = std::strtoull(digits.c_str(), nullptr, 10);
    // Comparing with the limit shifted right, before shifting the value left, ensures no bits are
    // lost. For T the limit is 2^24 - 1, so "16777215T" passes and "16777216T" does not; "4G"
    // becomes 4 << 30 = 4294967296.
    if (errno == ERANGE || value == 0 || value > (std::numeric_limits<std::uint64_t>::max() >> shift))
        throw UsageError(expected);
    return static_cast<std::uint64_t>(value) << shift;
}

std::string channelLetters(Vantrel::ColorSpace::Scheme scheme)
{
    // A letter's place in the string is its channel's index, and no string repeats a letter;
    // parseChannelOrder depends on both.
    switch (scheme) {
    case Vantrel::ColorSpace::RGB:
        return "rgb";
    case Vantrel::ColorSpace::CMYK:
        return "cmyk";
    case Vantrel::ColorSpace::GRAYSCALE:
        return "g";
    case Vantrel::ColorSpace::RGBK:
        return "rgbk";
    case Vantrel::ColorSpace::YIQ:
        return "yiq";
    case Vantrel::ColorSpace::YIQK:
        return "yiqk";
    default:
        return "";
    }
}

std::vector<int> parseChannelOrder(const std::string& text, Vantrel::ColorSpace::Scheme scheme,
                                   const std::string& what)
{
    const std::string letters = channelLetters(scheme);
    const int n = static_cast<int>(letters.size());
    const std::string bad = what + ": " + quoted(text) + " is not an order of the " + std::to_string(n) +
                            " channels of " + nameOf(scheme) + " (letters such as " + quoted(letters) +
                            " in storage order, or positions such as " +
                            quoted(n == 1 ? std::string("0") : n == 3 ? std::string("2,1,0") : std::string("3,2,1,0")) +
                            ")";
    // -1 marks a channel that has no position yet.
    std::vector<int> map(static_cast<std::size_t>(n), -1);
    const std::string t = lower(text);
    // A single digit anywhere selects the position form. "r,g,b" therefore counts as letters and
    // fails on its length of 5; empty text goes to the position form and fails there.
    if (!t.empty() && t.find_first_of("0123456789") == std::string::npos) {
        // Letters in storage order: the letter at position p names the channel stored there.
        if (static_cast<int>(t.size()) != n)
            throw UsageError(bad);
        // For "kcmy", 'k' at position 0 is channel 3, so map[3] = 0; then map[0] = 1, map[1] = 2
        // and map[2] = 3. Since exactly n known letters without repeats are required, no entry
        // stays -1.
        for (int p = 0; p < n; ++p) {
            const std::size_t channel = letters.find(t[static_cast<std::size_t>(p)]);
            if (channel == std::string::npos || map[channel] != -1)
                throw UsageError(bad);
            map[channel] = p;
        }
        return map;
    }
    // Positions: entry i is where channel i is stored.
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = t.find(',', start);
        fields.push_back(t.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    if (static_cast<int>(fields.size()) != n)
        throw UsageError(bad);
    std::vector<bool> used(static_cast<std::size_t>(n), false);
    for (int i = 0; i < n; ++i) {
        const std::string& f = fields[static_cast<std::size_t>(i)];
        // Two digits at most, so atoi cannot overflow. Empty fields, as in "2,,0", fail here as
        // well.
        if (!isDigits(f) || f.size() > 2)
            throw UsageError(bad);
        const int p = std::atoi(f.c_str());
        // The range test comes first, because p indexes used.
        if (p >= n || used[static_cast<std::size_t>(p)])
            throw UsageError(bad);
        used[static_cast<std::size_t>(p)] = true;
        map[static_cast<std::size_t>(i)] = p;
    }
    return map;
}

int defaultBits(SampleKind kind) { return kind == SampleKind::U8 ? 8 : kind == SampleKind::U16 ? 16 : 1; }

int maxBits(SampleKind kind) { return kind == SampleKind::U8 ? 8 : kind == SampleKind::U16 ? 16 : 32; }

PixelFormat parsePixelFormat(const std::string& text, const std::string& what)
{
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t colon = text.find(':', start);
        fields.push_back(text.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
        if (colon == std::string::npos)
            break;
        start = colon + 1;
    }
    if (fields.size() < 2 || fields.size() > 4)
        throw UsageError(what + ": expected SPACE:TYPE[:BITS][:ORDER], got " + quoted(text));
    PixelFormat format;
    format.scheme = parseColorSpace(fields[0], what);
    format.sample = parseSampleKind(fields[1], what);
    format.bits = defaultBits(format.sample);
    std::size_t next = 2;
    // A single-channel order written as a position must be the fourth field: "gray:u8:0" reads 0
    // as BITS and is refused, while "gray:u8:8:0" is accepted.
    if (next < fields.size() && isDigits(fields[next])) {
        format.bits = static_cast<int>(
            parseInteger(fields[next], 1, maxBits(format.sample), what + ": bits of " + nameOf(format.sample)));
        ++next;
    }
    if (next < fields.size()) {
        format.sampleMap = parseChannelOrder(fields[next], format.scheme, what);
        ++next;
    } else {
        for (int i = 0; i < Vantrel::ColorSpace::channelCount(format.scheme); ++i)
            format.sampleMap.push_back(i);
    }
    // Catches a field left over after ORDER, as in "rgb:u8:bgr:8", where the third field is not
    // BITS and the fourth is never used.
    if (next != fields.size())
        throw UsageError(what + ": expected SPACE:TYPE[:BITS][:ORDER], got " + quoted(text));
    return format;
}

std::string formatFloat(float value)
{
    char text[64];
    // Nine significant digits are enough to restore any float, so the last round succeeds at the
    // latest. For 64, one digit gives "6e+01", which reads back as 60; two give "64". NaN equals
    // nothing, so it needs its own way out.
    for (int precision = 1; precision <= 9; ++precision) {
        std::snprintf(text, sizeof text, "%.*g", precision, static_cast<double>(value));
        if (std::strtof(text, nullptr) == value || std::isnan(value))
            break;
    }
    return text;
}

}  // namespace tinctor
