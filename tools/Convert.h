#ifndef TINCTOR_TOOL_CONVERT_H
#define TINCTOR_TOOL_CONVERT_H

// Converting a whole image file through the library, band by band.

#include <cfloat>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "ImageFile.h"

namespace tinctor {

// The four range settings of the library's transformers; FLT_MAX widths and 0 centres mean unset.
struct RangeSettings {
    float sourceWidth = FLT_MAX;
    float sourceCenter = 0.0f;
    float destinationWidth = FLT_MAX;
    float destinationCenter = 0.0f;
};

// What the output should be. Unset fields follow the input (the sample type and bits of the
// input, its alpha, its resolution and orientation).
struct OutputRequest {
    Vantrel::ColorSpace::Scheme scheme = Vantrel::ColorSpace::RGB;
    std::optional<SampleKind> sample;
    std::optional<int> bitsPerSample;
    // Positions of the colour channels within a stored pixel, in the scheme's order (a sample map);
    // empty for the scheme's own order. Recorded in the file so that the tool reads it back.
    std::vector<int> channelOrder;
    WriteOptions write;
    // An indexed output: each pixel becomes the index of the nearest palette entry.
    std::optional<Palette> palette;
};

struct ConvertRequest {
    std::string input;
    std::string output;
    OutputRequest out;
    RangeSettings ranges;
    unsigned threads = 0;   // 0: all cores
    bool progress = false;  // draw a progress bar on stderr
    bool timings = false;   // report the time spent reading, converting and writing
    Limits limits;
    std::uint32_t bandRows = 1024;  // rows read, converted and written at a time
};

// Converts request.input into request.output. The output is written to a temporary file in the
// output's directory and renamed over the target only when everything succeeded; on any failure
// nothing is left at the target (an existing file there is untouched) and the temporary file is
// removed. Throws UsageError for requests that cannot be met (IN and OUT the same file, a format
// that cannot hold the output) before any file is created, ToolError for failures. One-line
// notices (a dropped alpha channel, an ICC profile not copied) go to `notices`; with
// request.timings, a last one gives the seconds spent reading (decoding) the input, converting its
// pixels (wall time over all threads, with megapixels per second) and writing (encoding and
// committing) the output.
void convertFile(const ConvertRequest& request, std::ostream& notices);

// The ImageSpec of the output that a request makes of an input.
// Its notices are lines without a file name (convertFile puts the input's path before each), and
// a request it cannot meet throws a UsageError without a file name (convertFile puts the output's
// path before it).
ImageSpec outputSpecFor(const ImageSpec& input, const OutputRequest& out, FileFormat format, std::ostream& notices);

}  // namespace tinctor

#endif
