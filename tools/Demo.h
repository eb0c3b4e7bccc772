#ifndef TINCTOR_TOOL_DEMO_H
#define TINCTOR_TOOL_DEMO_H

// `tinctor demo DIR`: a test chart made by the tool itself, converted into every colour space and
// sample type, and a contact sheet that shows every conversion back in RGB.

#include <ostream>
#include <string>

namespace tinctor {

// Writes into dir (created, with its parents, when missing):
//
// - chart.tif: the chart, 512 x 384 16-bit RGB. From the top: 32-row horizontal gradients of red,
//   green, blue and grey (rows 0 to 127); eight 64 x 64 patches of red, green, blue, cyan,
//   magenta, yellow, white and black (rows 128 to 191); a 16-step grey wedge of 32-pixel steps
//   (rows 192 to 223); a colour field with the hue running across and the lightness falling
//   downwards (rows 224 to 383).
// - chart-SPACE-TYPE.tif for SPACE rgb, cmyk, grayscale, rgbk, yiq, yiqk and TYPE u8, u16, f32:
//   the chart converted through the pipeline (RGBK and YIQK, which the library reaches only from
//   CMYK, from chart-cmyk-u16.tif and chart-cmyk-u8.tif: the YIQK conversions take inks on a
//   scale of 0 to 255 whatever the sample type); chart-rgb-u8.png, chart-rgb-u16.png,
//   chart-grayscale-u8.png and chart-grayscale-u16.png, the PNG copies; chart-websafe.png, the
//   chart on the 216 colours of the web-safe palette; chart-window.png, the 32-bit float RGB
//   chart in 8 bits through a window that stretches the source values 0.25 to 0.75 over the
//   whole output range.
// - contact-sheet.png, 8-bit RGB: each chart-SPACE-TYPE.tif read back, converted to 8-bit RGB
//   (16-bit and float YIQK through 8-bit YIQK; RGBK by its R, G and B channels as they are) and
//   halved (each output pixel the rounded mean of a 2 x 2 block), as 256 x 192 tiles in a grid of
//   one column per sample type (u8, u16, f32) and one row per colour space (in the order above),
//   with 8 pixels of dark grey around and between the tiles: 800 x 1208 pixels.
//
// Every file is written beside its target and renamed into place when complete. Prints
// "wrote PATH" for each file and lastly "contact sheet: PATH" to out; `threads` goes to every
// conversion (0: all cores). Throws ToolError when dir cannot be made or a file cannot be written.
void runDemo(const std::string& dir, unsigned threads, std::ostream& out);

}  // namespace tinctor

#endif
