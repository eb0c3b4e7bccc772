#ifndef VR_TINCTOR_FRAMEWORK_DIMENSION_H
#define VR_TINCTOR_FRAMEWORK_DIMENSION_H

#include <vr_common/Serializable.h>

namespace Vantrel {

// The width and height of a raster, in pixels. Serialisable as two ints, width first.
template <typename T>
class _dimension : public Serializable {
public:
    _dimension() : width(0), height(0) {}
    _dimension(T w, T h) : width(w), height(h) {}
    _dimension(const _dimension&) = default;
    _dimension& operator=(const _dimension&) = default;

    void save(std::ostream& stream, Endian endian) override
    {
        VR_saveTo(stream, width, endian);
        VR_saveTo(stream, height, endian);
    }

    // On a short stream the stream's failbit is set and the members not read keep their values.
    void load(std::istream& stream, Endian endian) override
    {
        VR_loadFrom(stream, &width, endian);
        VR_loadFrom(stream, &height, endian);
    }

    T width;
    T height;
};

}  // namespace Vantrel

#endif
