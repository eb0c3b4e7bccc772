#ifndef TINCTOR_TOOL_PNGFILE_H
#define TINCTOR_TOOL_PNGFILE_H

// PNG specifics beyond the reader and writer of ImageFile.h.

#include <string>

#include "ImageFile.h"

namespace tinctor {

// The PLTE of a palette PNG (colour type 3), read from its header only: true and the palette
// (entryBits 8) when the file is a palette image, with or without transparency; false for any
// other PNG. Throws ToolError for a file that is not a readable PNG.
bool readPngPalette(const std::string& path, const Limits& limits, Palette& palette);

}  // namespace tinctor

#endif
