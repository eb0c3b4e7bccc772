#ifndef TINCTOR_TOOL_PALETTE_H
#define TINCTOR_TOOL_PALETTE_H

// Palettes for an indexed output: the lookup table whose nearest entry each pixel becomes.

#include <string>

#include "ImageFile.h"

namespace tinctor {

// A GIMP palette (.gpl): a "GIMP Palette" first line, optional "Name:" and "Columns:" lines,
// '#' comments and blank lines, and one colour a line, "R G B [name]" with values 0 to 255.
// 1 to 65536 colours, entryBits 8. Errors are ToolErrors "PATH:LINE: what is wrong".
Palette readGimpPalette(const std::string& path);

// The 216 colours whose channels each take one of 0, 51, 102, 153, 204, 255; red varies slowest,
// blue fastest. entryBits 8.
Palette webSafePalette();

// The palette of an indexed image file (a palette PNG, with or without transparency, or a
// palette TIFF); ToolError "PATH: has no palette" for any other image.
Palette paletteFromImage(const std::string& path, const Limits& limits);

// "web" or "websafe" (any case): the web-safe palette; a path ending in .gpl: a GIMP palette;
// anything else: the palette of that image file.
Palette loadPalette(const std::string& spec, const Limits& limits);

}  // namespace tinctor

#endif
