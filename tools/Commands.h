#ifndef TINCTOR_TOOL_COMMANDS_H
#define TINCTOR_TOOL_COMMANDS_H

// The commands of the `tinctor` tool and the one place where their failures become exit statuses.

#include <ostream>
#include <string>
#include <vector>

#include "Cli.h"
#include "Convert.h"
#include "ImageFile.h"

namespace tinctor {

// Runs the tool on its arguments (without the program name); results go to `out`, notices and
// errors to `err`. Returns the exit status:
// - 0 on success (help and version included);
// - 1 for a ToolError or any library exception: one line "tinctor: MESSAGE" on err
//   ("tinctor: out of memory" for std::bad_alloc);
// - 2 for a UsageError: the line "tinctor: MESSAGE", then "Try 'tinctor --help'.".
// Nothing escapes as an exception. A failed write to `out` is an error too (exit 1).
int runTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// What `tinctor info` prints for an image: one "key: value" line each, in a fixed order.
std::string describeImage(const ImageSpec& spec);

// `tinctor pixel`: converts one pixel, whose samples are given as text in the source's storage
// order, and returns the destination's samples in its storage order, separated by spaces.
std::string convertOnePixel(const PixelFormat& from, const PixelFormat& to, const RangeSettings& ranges,
                            const std::vector<std::string>& samples);

}  // namespace tinctor

#endif
