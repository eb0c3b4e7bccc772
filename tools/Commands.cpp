/*
 * Runs one tinctor command, from its argument list to its printed text and exit status. runTool
 * wraps dispatch, which picks a command function by the first word; that function parses the rest
 * against its option table, fills in a request or pixel formats, and passes them to the code that
 * opens, converts or describes images. The same tables produce the help text. Failures travel as
 * exceptions up to runTool, which alone turns them into a message and a status: 2 for a usage
 * error, 1 for the rest.
 */
#include "Commands.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <sstream>

#include "AtomicFile.h"
#include "Demo.h"
#include "Palette.h"

namespace tinctor {

namespace {

using Vantrel::ColorSpace;
using Vantrel::ImageBufferInfo;

#ifndef TINCTOR_VERSION
// Used when the build defines no version. A definition must be a string literal, since it is
// joined to "tinctor " by literal concatenation.
#define TINCTOR_VERSION "unknown"
#endif
const char* const versionText = "tinctor " TINCTOR_VERSION;

// Above this many pixels a conversion counts as long, and draws a progress bar by default when
// stderr is a terminal.
constexpr std::uint64_t largeImagePixels = 16000000;

// The table is built on the first call and lives until the process ends, so the pointers that
// parseArguments takes into it stay valid. A null second field marks a flag. Each name must match
// the string commandConvert looks up: a row that nobody reads would be accepted on the command
// line and have no effect. The --help row serves the help text, as parseArguments answers a plain
// --help before it looks up any option.
const std::vector<OptionSpec>& convertOptions()
{
    static const std::vector<OptionSpec> specs = {
        {"--to", "SPACE", "colour space of the output: rgb, cmyk, gray (grayscale), rgbk, yiq or yiqk (default: the input's)"},
        {"--type", "TYPE", "sample type of the output: u8, u16 or f32 (default: the input's)"},
        {"--bits", "N", "significant bits per integer sample, 1 to 16 (default: the input's, or all of the type's)"},
        {"--order", "ORDER", "storage order of the colour channels: their letters (bgr, kcmy) or positions (2,1,0)"},
        {"--planar", nullptr, "store one plane per channel (TIFF only)"},
        {"--compression", "NAME", "TIFF compression: none, lzw, deflate or packbits (default: deflate)"},
        {"--palette", "FILE|web", "write palette indexes: a palette image, a GIMP .gpl file, or web (216 web-safe colours)"},
        {"--source-width", "W", "width of the source sample range, in the input's sample units (float: 0 to 1)"},
        {"--source-center", "C", "centre of the source sample range (0 leaves it in place)"},
        {"--dest-width", "W", "width of the destination sample range, in the output's sample units"},
        {"--dest-center", "C", "centre of the destination sample range (0 leaves it in place)"},
        {"--threads", "N", "threads to convert with, 1 to 1024 (default: all cores)"},
        {"--progress", nullptr, "draw a progress bar on stderr"},
        {"--quiet", nullptr, "draw no progress bar (default: a bar for large images when stderr is a terminal)"},
        {"--timings", nullptr, "report the seconds spent reading, converting and writing, and the conversion's speed"},
        {"--max-memory", "SIZE", "refuse images larger than SIZE bytes decoded; K, M, G suffixes (default: 4G)"},
        {"--help", nullptr, "show this help"},
    };
    return specs;
}

const std::vector<OptionSpec>& infoOptions()
{
    static const std::vector<OptionSpec> specs = {
        {"--max-memory", "SIZE", "refuse images larger than SIZE bytes decoded; K, M, G suffixes (default: 4G)"},
        {"--help", nullptr, "show this help"},
    };
    return specs;
}

// Here --to takes a whole pixel format, not just a colour space as it does for convert. The four
// range options must keep the names that rangeSettings reads, which both commands share.
const std::vector<OptionSpec>& pixelOptions()
{
    static const std::vector<OptionSpec> specs = {
        {"--from", "FORMAT", "the source pixel: SPACE:TYPE[:BITS][:ORDER], e.g. cmyk:u8, rgb:u16:12, rgb:u8:bgr"},
        {"--to", "FORMAT", "the destination pixel, in the same form"},
        {"--source-width", "W", "width of the source sample range"},
        {"--source-center", "C", "centre of the source sample range (0 leaves it in place)"},
        {"--dest-width", "W", "width of the destination sample range"},
        {"--dest-center", "C", "centre of the destination sample range (0 leaves it in place)"},
        {"--help", nullptr, "show this help"},
    };
    return specs;
}

const std::vector<OptionSpec>& demoOptions()
{
    static const std::vector<OptionSpec> specs = {
        {"--threads", "N", "threads to convert with, 1 to 1024 (default: all cores)"},
        {"--help", nullptr, "show this help"},
    };
    return specs;
}

// The command list is plain text, apart from dispatch: a new command has to be added in both, and
// to the topics of "help" as well.
std::string generalHelp()
{
    return "Usage: tinctor COMMAND [ARGUMENTS]\n"
           "\n"
           "Converts TIFF and PNG images between colour spaces, sample types and layouts.\n"
           "\n"
           "Commands:\n"
           "  convert IN OUT [options]         convert an image file (.tif, .tiff or .png)\n"
           "  info FILE                        describe what an image file holds\n"
           "  pixel --from F --to F SAMPLE...  convert one pixel given on the command line\n"
           "  demo DIR [--threads N]           write a test chart in every colour space and type, and a contact sheet\n"
           "  help [COMMAND]                   show this help, or a command's\n"
           "\n"
           "Options:\n"
           "  --help     show this help\n"
           "  --version  show the version\n"
           "\n"
           "Run 'tinctor COMMAND --help' for the options of a command.\n";
}

std::string convertHelp()
{
    return "Usage: tinctor convert IN OUT [options]\n"
           "\n"
           "Converts the image IN into OUT, whose format follows its extension (.tif, .tiff or .png).\n"
           "OUT is written beside its target and renamed into place only when complete; a failed\n"
           "conversion leaves no output and never replaces an existing file. IN and OUT must differ.\n"
           "\n"
           "Options:\n" +
           describeOptions(convertOptions());
}

std::string infoHelp()
{
    return "Usage: tinctor info FILE [--max-memory SIZE]\n"
           "\n"
           "Describes a TIFF or PNG image, one \"key: value\" line each: format, size, colour space,\n"
           "sample type, bits per sample, channels, layout, compression, palette, resolution,\n"
           "orientation and ICC profile.\n"
           "\n"
           "Options:\n" +
           describeOptions(infoOptions());
}

// The defaults quoted for BITS are written out by hand and have to agree with defaultBits.
std::string pixelHelp()
{
    return "Usage: tinctor pixel --from FORMAT --to FORMAT [options] SAMPLE...\n"
           "\n"
           "Converts one pixel through the library and prints the converted samples on one line.\n"
           "FORMAT is SPACE:TYPE[:BITS][:ORDER]: SPACE rgb, cmyk, gray, rgbk, yiq or yiqk; TYPE u8, u16\n"
           "or f32; BITS the significant bits per sample (default 8 for u8, 16 for u16, and 1 for f32,\n"
           "whose samples then run from 0.0 to 1.0); ORDER the storage order of the channels (bgr,\n"
           "kcmy, or positions such as 2,1,0). Samples are given, and printed, in storage order.\n"
           "\n"
           "Example: tinctor pixel --from cmyk:u8 --to rgb:u16 0 0 0 255\n"
           "\n"
           "Options:\n" +
           describeOptions(pixelOptions());
}

std::string demoHelp()
{
    return "Usage: tinctor demo DIR [--threads N]\n"
           "\n"
           "Writes a test chart made by the tool into DIR (created when missing), converted into every\n"
           "colour space and sample type, and contact-sheet.png, which shows every conversion back in RGB.\n"
           "\n"
           "Options:\n" +
           describeOptions(demoOptions());
}

// The message of an exception as one line.
std::string oneLine(const char* message)
{
    // Building a std::string from a null pointer is undefined, so null becomes empty text.
    std::string text = message ? message : "";
    for (char& c : text)
        if (c == '\n' || c == '\r')
            c = ' ';
    // Removes the blanks that trailing line breaks have just become. A message made of nothing
    // else ends up empty, which runTool replaces with a text of its own.
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

const char* orientationName(int orientation)
{
    // In the order of the TIFF orientation values, which start at 1, hence the index minus one: 6
    // gives "right-top". Values outside 1 to 8, including 0, give "unknown".
    static const char* const names[] = {"top-left",  "top-right", "bottom-right", "bottom-left",
                                        "left-top",  "right-top", "right-bottom", "left-bottom"};
    return orientation >= 1 && orientation <= 8 ? names[orientation - 1] : "unknown";
}

// Six significant digits without trailing zeros: 72.0 prints as "72" and 118.110236 as "118.11".
std::string number(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// Returns unset when the option is missing, so the caller's default stands. The width flag adds
// one rule, that the value may not be negative; zero is allowed for widths and centres alike.
float rangeOption(const ParsedArguments& args, const char* name, float unset, bool width)
{
    const std::string* text = args.last(name);
    if (!text)
        return unset;
    const float value = parseFiniteFloat(*text, name);
    if (width && value < 0.0f)
        throw UsageError(std::string(name) + ": " + "'" + *text + "' is negative");
    return value;
}

// Each field's initial value is passed as its own fallback, so the defaults are kept in
// RangeSettings alone and not repeated here.
RangeSettings rangeSettings(const ParsedArguments& args)
{
    RangeSettings ranges;
    ranges.sourceWidth = rangeOption(args, "--source-width", ranges.sourceWidth, true);
    ranges.sourceCenter = rangeOption(args, "--source-center", ranges.sourceCenter, false);
    ranges.destinationWidth = rangeOption(args, "--dest-width", ranges.destinationWidth, true);
    ranges.destinationCenter = rangeOption(args, "--dest-center", ranges.destinationCenter, false);
    return ranges;
}

unsigned threadsOption(const ParsedArguments& args)
{
    const std::string* text = args.last("--threads");
    // 0 stands for "not given". It cannot be confused with a request, because the accepted range
    // starts at 1.
    return text ? static_cast<unsigned>(parseInteger(*text, 1, 1024, "--threads")) : 0u;
}

// Works in stages whose order matters: check what the text alone can decide, compare the two
// paths, read the input's header if a default depends on it, load the palette, then convert. A
// mistake in an option is thus reported before the input is decoded or any output begun.
int commandConvert(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err)
{
    const ParsedArguments args = parseArguments(argv, convertOptions());
    if (args.help) {
        out << convertHelp();
        return 0;
    }
    if (args.positionals.empty())
        throw UsageError("convert: missing input and output files");
    if (args.positionals.size() == 1)
        throw UsageError("convert: missing output file");
    if (args.positionals.size() > 2)
        throw UsageError("convert: unexpected argument '" + args.positionals[2] + "'");

    ConvertRequest request;
    request.input = args.positionals[0];
    request.output = args.positionals[1];
    // Determined before the options, since the checks of --compression and --planar depend on it.
    const FileFormat format = formatForOutput(request.output);

    // Every value is checked before any file is opened.
    std::optional<ColorSpace::Scheme> scheme;
    // An empty scheme means that the output follows the input, whose colour space is not known
    // yet.
    if (const std::string* text = args.last("--to"))
        scheme = parseColorSpace(*text, "--to");
    if (const std::string* text = args.last("--type"))
        request.out.sample = parseSampleKind(*text, "--type");
    // Must come after --type, which sets the limit: 8 for u8, 16 for u16. Without --type the
    // input's sample type is still unknown, so the wider limit of 16 applies here.
    if (const std::string* text = args.last("--bits")) {
        if (request.out.sample == SampleKind::F32)
            throw UsageError("--bits: f32 samples run from 0.0 to 1.0 and take no bit count");
        const long limit = request.out.sample ? maxBits(*request.out.sample) : 16;
        request.out.bitsPerSample = static_cast<int>(parseInteger(*text, 1, limit, "--bits"));
    }
    // Only fetched for now: letters and positions mean nothing until the output's colour space is
    // settled.
    const std::string* orderText = args.last("--order");
    request.out.write.planar = args.has("--planar");
    if (const std::string* text = args.last("--compression")) {
        std::string name = *text;
        // Lowered in place so that "LZW" is accepted and the request carries the lower-case name;
        // the error message quotes the text as typed.
        for (char& c : name)
            c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (name != "none" && name != "lzw" && name != "deflate" && name != "packbits")
            throw UsageError("--compression: unknown compression '" + *text + "' (use none, lzw, deflate or packbits)");
        if (format == FileFormat::PNG && name != "deflate")
            throw UsageError("--compression: PNG output is always deflated");
        request.out.write.compression = name;
    }
    if (format == FileFormat::PNG && request.out.write.planar)
        throw UsageError("--planar: PNG output has no planar layout");
    const std::string* paletteText = args.last("--palette");
    // A palette without --to is accepted and makes the output RGB further down; only a --to that
    // names another colour space conflicts.
    if (paletteText) {
        if (scheme && *scheme != ColorSpace::RGB)
            throw UsageError("--palette: palette entries are RGB, so the output must be rgb");
        // "--palette=" gets through parseArguments with an empty value, so it has to be refused
        // here.
        if (paletteText->empty())
            throw UsageError("--palette: expected a file or 'web'");
    }
    request.ranges = rangeSettings(args);
    request.threads = threadsOption(args);
    request.timings = args.has("--timings");
    if (const std::string* text = args.last("--max-memory"))
        request.limits.maxImageBytes = parseByteSize(*text, "--max-memory");
    // Three states: drawn, not drawn, or undecided when neither option was given. Walking the
    // options in command-line order lets the later of the two win, which separate calls of last()
    // could not tell.
    std::optional<bool> progress;
    for (const auto& option : args.options) {
        if (option.first == "--progress")
            progress = true;
        else if (option.first == "--quiet")
            progress = false;
    }

    // sameFile is false unless both paths exist, so equal strings are tested on their own. It adds
    // the cases where different paths lead to one file, such as "a.png" and "./a.png" or a link.
    if (request.input == request.output || sameFile(request.input, request.output))
        throw UsageError("convert: " + request.input + " is both input and output");

    // A channel order is read against the output's colour space, which may be the input's.
    const auto orderFor = [&](ColorSpace::Scheme outputScheme) {
        // Throws UsageError when the text is no order of this colour space's channels, so the same
        // --order may be valid for one input and not for another.
        std::vector<int> map = parseChannelOrder(*orderText, outputScheme, "--order");
        bool identity = true;
        for (std::size_t i = 0; i < map.size(); ++i)
            identity = identity && map[i] == static_cast<int>(i);
        // The natural order is passed on as an empty map, just as if --order had not been given:
        // "rgb" for an RGB output gives 0, 1, 2 and so an empty vector, while "bgr" keeps 2, 1, 0.
        return identity ? std::vector<int>() : map;
    };
    // Has to come before the order is read: with a palette the output is RGB whatever the input
    // holds, so --order can be checked at once and the input need not be opened to learn its
    // colour space.
    if (paletteText)
        scheme = ColorSpace::RGB;
    if (orderText && scheme)
        request.out.channelOrder = orderFor(*scheme);

    // The input's own description gives the defaults that depend on it.
    const bool needSpec = !scheme || (!progress && ::isatty(STDERR_FILENO));
    // Stays at its defaults when needSpec is false, so the code below may use it only where
    // needSpec was true. Note that !progress asks whether a choice was made, not what it was:
    // --quiet makes one and so needs no input size.
    ImageSpec input;
    if (needSpec)
        input = openImage(request.input, request.limits)->spec();
    // input.scheme is read only when scheme is empty, and in that case needSpec was true and the
    // header has been read.
    request.out.scheme = scheme ? *scheme : input.scheme;
    // The order was put off until now only if the colour space comes from the input; otherwise it
    // is already set.
    if (orderText && !scheme)
        request.out.channelOrder = orderFor(request.out.scheme);
    // Comes after the last check of --order, so a bad order is reported without reading the
    // palette file.
    if (paletteText)
        request.out.palette = loadPalette(*paletteText, request.limits);
    // An explicit choice wins. Otherwise the terminal is tested again, because needSpec is also
    // true when just the colour space was missing. Widening before the product matters: 70000 x
    // 70000 does not fit in 32 bits. The limit itself draws no bar: 4000 x 4000 is exactly
    // 16000000, while 4001 x 4000 is above it.
    request.progress = progress ? *progress
                                : needSpec && ::isatty(STDERR_FILENO) &&
                                      static_cast<std::uint64_t>(input.width) * input.height > largeImagePixels;
    convertFile(request, err);
    return 0;
}

// Opens the image and prints its spec as text. Exactly one file is taken.
int commandInfo(const std::vector<std::string>& argv, std::ostream& out)
{
    const ParsedArguments args = parseArguments(argv, infoOptions());
    if (args.help) {
        out << infoHelp();
        return 0;
    }
    if (args.positionals.empty())
        throw UsageError("info: missing file");
    if (args.positionals.size() > 1)
        throw UsageError("info: unexpected argument '" + args.positionals[1] + "'");
    // Only the header is read, but the readers bound what they let their codec allocate by the
    // same limit as a conversion.
    Limits limits;
    if (const std::string* text = args.last("--max-memory"))
        limits.maxImageBytes = parseByteSize(*text, "--max-memory");
    // The whole text is made before any of it is written, so a file that cannot be opened leaves
    // nothing on out.
    const std::string text = describeImage(openImage(args.positionals[0], limits)->spec());
    out << text;
    return 0;
}

// The positionals are the samples, and their number is checked in convertOnePixel, which knows the
// colour space. Negative samples such as -0.5 arrive here because parseArguments does not take
// them for options.
int commandPixel(const std::vector<std::string>& argv, std::ostream& out)
{
    const ParsedArguments args = parseArguments(argv, pixelOptions());
    if (args.help) {
        out << pixelHelp();
        return 0;
    }
    const std::string* fromText = args.last("--from");
    const std::string* toText = args.last("--to");
    if (!fromText)
        throw UsageError("pixel: missing --from");
    if (!toText)
        throw UsageError("pixel: missing --to");
    // Both formats are parsed before the ranges and samples, so of several mistakes the one in
    // --from is reported first.
    const PixelFormat from = parsePixelFormat(*fromText, "--from");
    const PixelFormat to = parsePixelFormat(*toText, "--to");
    const RangeSettings ranges = rangeSettings(args);
    const std::string line = convertOnePixel(from, to, ranges, args.positionals);
    out << line << '\n';
    return 0;
}

// Only checks the arguments; the directory, the thread count (0 when not given) and the output
// stream go to runDemo.
int commandDemo(const std::vector<std::string>& argv, std::ostream& out)
{
    const ParsedArguments args = parseArguments(argv, demoOptions());
    if (args.help) {
        out << demoHelp();
        return 0;
    }
    if (args.positionals.empty())
        throw UsageError("demo: missing directory");
    if (args.positionals.size() > 1)
        throw UsageError("demo: unexpected argument '" + args.positionals[1] + "'");
    runDemo(args.positionals[0], threadsOption(args), out);
    return 0;
}

int dispatch(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    // An empty list is a usage error, with status 2, and does not print the help. The check also
    // protects args[0] and the begin() + 1 below.
    if (args.empty())
        throw UsageError("missing command");
    const std::string& command = args[0];
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    // These are recognised only as the first word, and whatever follows them is ignored. After a
    // command name, --help is left to that command's own parser.
    if (command == "--help" || command == "-h") {
        out << generalHelp();
        return 0;
    }
    if (command == "--version") {
        out << versionText << '\n';
        return 0;
    }
    if (command == "help") {
        if (rest.empty()) {
            out << generalHelp();
            return 0;
        }
        // The topic is the only argument allowed; more than one is refused, even if the first is
        // valid.
        if (rest.size() > 1)
            throw UsageError("help: unexpected argument '" + rest[1] + "'");
        const std::string& topic = rest[0];
        if (topic == "convert")
            out << convertHelp();
        else if (topic == "info")
            out << infoHelp();
        else if (topic == "pixel")
            out << pixelHelp();
        else if (topic == "demo")
            out << demoHelp();
        else if (topic == "help")
            out << generalHelp();
        else
            throw UsageError("unknown command '" + topic + "'");
        return 0;
    }
    if (command == "convert")
        return commandConvert(rest, out, err);
    if (command == "info")
        return commandInfo(rest, out);
    if (command == "pixel")
        return commandPixel(rest, out);
    if (command == "demo")
        return commandDemo(rest, out);
    // Affects the wording alone: "-x" is called an option, while a lone "-" or an empty word is
    // reported as an unknown command.
    if (command.size() > 1 && command[0] == '-')
        throw UsageError("unknown option '" + command + "'");
    throw UsageError("unknown command '" + command + "'");
}

// Writes one sample of the given kind at index i of a packed pixel.
void storeSample(void* pixel, SampleKind kind, int i, double value)
{
    // The index counts samples, not bytes: sample 2 of a u16 pixel fills bytes 4 and 5. The value
    // must already fit the type, because converting an out-of-range floating value to an integer
    // is undefined; convertOnePixel checks this while parsing.
    switch (kind) {
    case SampleKind::U8:
        static_cast<std::uint8_t*>(pixel)[i] = static_cast<std::uint8_t>(value);
        break;
    case SampleKind::U16:
        static_cast<std::uint16_t*>(pixel)[i] = static_cast<std::uint16_t>(value);
        break;
    case SampleKind::F32:
        static_cast<float*>(pixel)[i] = static_cast<float>(value);
        break;
    }
}

std::string loadSample(const void* pixel, SampleKind kind, int i)
{
    // to_string promotes a u8 sample to int, so it prints as a number and not as a character. The
    // default branch takes F32 and gives every path a return value.
    switch (kind) {
    case SampleKind::U8:
        return std::to_string(static_cast<const std::uint8_t*>(pixel)[i]);
    case SampleKind::U16:
        return std::to_string(static_cast<const std::uint16_t*>(pixel)[i]);
    default:
        return formatFloat(static_cast<const float*>(pixel)[i]);
    }
}

ImageBufferInfo describePixel(const PixelFormat& format)
{
    // The sample map is handed over as a bare pointer without a length, so it must have an entry
    // for each channel of the scheme; parsePixelFormat fills it that way, with the natural order
    // when none was given.
    ImageBufferInfo info(format.scheme, dataTypeOf(format.sample), format.bits);
    info.setSampleMap(format.sampleMap.data());
    return info;
}

// The library's factories, registered once per process (and left registered: other commands of
// the same process may be using them).
void registerConversions()
{
    // call_once makes callers on other threads wait until the registration is done. If initialize
    // throws, the flag stays unset and the next call tries again.
    static std::once_flag once;
    std::call_once(once, [] { Vantrel::Tinctor::initialize(); });
}

}  // namespace

// Builds the "key: value" lines from the spec alone, without touching the file. Missing properties
// still get a line, such as "palette: none", so the keys and their order are the same for each
// image.
std::string describeImage(const ImageSpec& spec)
{
    std::ostringstream s;
    s << "format: " << spec.format << '\n';
    s << "size: " << spec.width << " x " << spec.height << '\n';
    s << "colour space: " << nameOf(spec.scheme) << '\n';
    s << "sample type: " << nameOf(spec.sample) << '\n';
    s << "bits per sample: " << spec.bitsPerSample << '\n';
    s << "channels: " << spec.channels() << " (";
    // An indexed image's channel is an index into the palette, so it is not counted as a colour
    // channel.
    if (spec.indexed) {
        s << "palette index";
    } else {
        s << spec.colorChannels() << " colour";
        // extraChannels includes the alpha channel, which is therefore taken out before the rest
        // is printed: 3 colour channels with alpha and an extraChannels of 2 give "3 colour, 1
        // alpha, 1 extra".
        int extra = spec.extraChannels;
        if (spec.alpha && extra > 0) {
            s << ", 1 alpha";
            --extra;
        }
        if (extra > 0)
            s << ", " << extra << " extra";
    }
    s << ")\n";
    s << "layout: " << (spec.planar ? "planar" : "contiguous");
    // The choice between tiles and strips exists only in TIFF, so other formats show just the
    // planar or contiguous part.
    if (spec.format == "TIFF")
        s << (spec.tiled ? ", tiles" : ", strips");
    s << '\n';
    s << "compression: " << spec.compression << '\n';
    if (spec.indexed)
        s << "palette: " << spec.palette.entries() << (spec.palette.entries() == 1 ? " entry" : " entries") << '\n';
    else
        s << "palette: none\n";
    if (spec.hasResolution) {
        // The unit codes are those of TIFF's ResolutionUnit tag, 2 for inch and 3 for centimetre;
        // any other value prints as having no unit.
        s << "resolution: " << number(spec.xResolution) << " x " << number(spec.yResolution)
          << (spec.resolutionUnit == 2   ? " per inch"
              : spec.resolutionUnit == 3 ? " per centimetre"
                                         : " (no unit)")
          << '\n';
    } else {
        s << "resolution: none\n";
    }
    s << "orientation: " << spec.orientation << " (" << orientationName(spec.orientation) << ")\n";
    s << "icc profile: " << (spec.hasIccProfile ? "yes" : "no") << '\n';
    return s.str();
}

// Packs the given samples into a buffer, runs the library's transformer on it as a 1 x 1 image and
// prints the result. Samples are read and printed by their place in memory, so the formats' sample
// maps, not this function, say which channel each one is: with "bgr" the first number is blue.
std::string convertOnePixel(const PixelFormat& from, const PixelFormat& to, const RangeSettings& ranges,
                            const std::vector<std::string>& samples)
{
    const int sourceCount = ColorSpace::channelCount(from.scheme);
    const int destinationCount = ColorSpace::channelCount(to.scheme);
    // Must come before the loop below, which takes samples by index up to sourceCount.
    if (static_cast<int>(samples.size()) != sourceCount)
        throw UsageError(std::string("pixel: ") + nameOf(from.scheme) + " takes " + std::to_string(sourceCount) +
                         (sourceCount == 1 ? " sample" : " samples") + ", got " + std::to_string(samples.size()));

    // Room for a pixel of any sample type, aligned for the widest.
    float source[ImageBufferInfo::maxSamples] = {};
    float destination[ImageBufferInfo::maxSamples] = {};
    for (int i = 0; i < sourceCount; ++i) {
        // Counted from 1 for the user, while the loop counts from 0.
        const std::string what = "pixel: sample " + std::to_string(i + 1);
        const std::string& text = samples[static_cast<std::size_t>(i)];
        // Integers are bounded by the size of the type: (1 << 8) - 1 = 255 for u8 and (1 << 16) -
        // 1 = 65535 for u16. A smaller BITS does not lower the bound. The two branches meet in
        // type float, which still holds whole numbers of this size exactly.
        const double value = from.sample == SampleKind::F32 ? parseFiniteFloat(text, what)
                                                            : parseInteger(text, 0, (1L << (8 * bytesOf(from.sample))) - 1, what);
        storeSample(source, from.sample, i, value);
    }

    const ImageBufferInfo sourceInfo = describePixel(from);
    const ImageBufferInfo destinationInfo = describePixel(to);
    const std::string noConversion =
        std::string("no conversion from ") + nameOf(from.scheme) + " to " + nameOf(to.scheme);

    // Must run before the registry is used below, both for listing the factories and for creating
    // a transformer.
    registerConversions();
    // A pair without a conversion of its own goes to the copier, which refuses differing colour
    // spaces (but for grey taken from a luminance channel): that refusal means "no conversion".
    bool registered = false;
    for (const Vantrel::ColorSpaceTransformerFactory* factory : Vantrel::DefaultTransformerRegistry::factories())
        registered = registered ||
                     (factory->getDestinationScheme() == to.scheme && factory->getSourceScheme() == from.scheme);
    std::unique_ptr<Vantrel::ImageTransformer> transformer(
        Vantrel::DefaultTransformerRegistry::create(destinationInfo, sourceInfo));
    if (!transformer)
        throw ToolError(noConversion);
    // The byte count covers the whole row, which here is one pixel: a cmyk pixel of u16 samples
    // takes 4 * 2 = 8. Both buffers are locals of this function, so the transformer may use them
    // only until it returns.
    transformer->setSource(source, Vantrel::_dimension<int>(1, 1), sourceCount * bytesOf(from.sample), sourceInfo);
    transformer->setDestination(destination, Vantrel::_dimension<int>(1, 1), destinationCount * bytesOf(to.sample),
                                destinationInfo);
    // Options that were not given arrive as the defaults of RangeSettings, so the four values can
    // be set without asking which of them the user chose.
    transformer->setSourceRangeWidth(ranges.sourceWidth);
    transformer->setSourceRangeCenter(ranges.sourceCenter);
    transformer->setDestinationRangeWidth(ranges.destinationWidth);
    transformer->setDestinationRangeCenter(ranges.destinationCenter);
    try {
        transformer->transform();
    } catch (const Vantrel::Exception&) {
        // Only a pair that is unregistered and differs in colour space is reworded. With equal
        // colour spaces, or a registered conversion, the exception has some other cause, and the
        // bare throw passes it on with its type and message intact.
        if (!registered && from.scheme != to.scheme)
            throw ToolError(noConversion);
        throw;
    }

    std::string line;
    for (int i = 0; i < destinationCount; ++i) {
        if (i)
            line += ' ';
        line += loadSample(destination, to.sample, i);
    }
    return line;
}

// The outermost layer: exceptions thrown by a command end here as a line on err and a status. The
// handlers are tried in order, so the specific types have to stay above std::exception, which
// would otherwise catch them first.
int runTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    try {
        const int status = dispatch(args, out, err);
        // Buffered text may fail only when it is really written, for example to a full disk.
        // Flushing and testing inside the try turns that into an error with status 1, where the
        // command itself had returned 0.
        out.flush();
        if (!out)
            throw ToolError("cannot write to standard output");
        return status;
    } catch (const UsageError& e) {
        err << "tinctor: " << oneLine(e.what()) << "\nTry 'tinctor --help'.\n";
        return 2;
    } catch (const std::bad_alloc&) {
        // A fixed text, so that no string has to be built when memory has just run out.
        err << "tinctor: out of memory\n";
        return 1;
    } catch (const std::exception& e) {
        // ToolError and every library exception; a library exception without a message is one
        // that names no cause (NullPointerException).
        const std::string message = oneLine(e.what());
        err << "tinctor: " << (message.empty() ? std::string("internal error in the conversion library") : message)
            << '\n';
        return 1;
    } catch (...) {
        // Takes whatever is not derived from std::exception; there is no message to read from it.
        err << "tinctor: unexpected internal error\n";
        return 1;
    }
}

}  // namespace tinctor
