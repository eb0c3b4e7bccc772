// Converts an 8-bit RGB gradient into 16-bit BGR through the registry and prints a few pixels.
#include <vr_tinctor/Tinctor.h>

#include <cstdio>
#include <memory>
#include <vector>

using namespace Vantrel;

int main()
{
    const int width = 256, height = 4;

    // Red rises left to right, green falls, blue steps down the rows.
    std::vector<unsigned char> rgb(width * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            unsigned char* p = &rgb[(y * width + x) * 3];
            p[0] = static_cast<unsigned char>(x);
            p[1] = static_cast<unsigned char>(255 - x);
            p[2] = static_cast<unsigned char>(y * 85);
        }

    Tinctor::initialize();

    ImageBufferInfo src(ColorSpace::RGB, ImageBufferInfo::UINT8, 8);
    ImageBufferInfo dst(ColorSpace::RGB, ImageBufferInfo::UINT16, 16);
    const int bgr[] = {2, 1, 0};  // channel R is stored at position 2, B at position 0
    dst.setSampleMap(bgr);

    std::vector<unsigned short> out(width * height * 3);
    std::unique_ptr<ImageTransformer> t(DefaultTransformerRegistry::create(dst, src));
    try {
        t->setSource(rgb.data(), _dimension<int>(width, height), width * 3, src);
        t->setDestination(out.data(), _dimension<int>(width, height), width * 3 * 2, dst);
        t->transform();
    } catch (const Exception& e) {
        std::fprintf(stderr, "gradient: %s\n", e.what());
        return 1;
    }

    std::printf("8-bit RGB             ->  16-bit BGR\n");
    for (int y = 0; y < height; y += 3)
        for (int x = 0; x < width; x += 85) {
            const unsigned char* s = &rgb[(y * width + x) * 3];
            const unsigned short* d = &out[(y * width + x) * 3];
            std::printf("(%3d, %3d, %3d)  ->  (%5d, %5d, %5d)\n", s[0], s[1], s[2], d[0], d[1], d[2]);
        }

    Tinctor::clear();
    return 0;
}
