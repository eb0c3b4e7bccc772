#ifndef VR_TINCTOR_FRAMEWORK_TYPEDPIXEL_H
#define VR_TINCTOR_FRAMEWORK_TYPEDPIXEL_H

#include <vr_common/Pixel.h>

namespace Vantrel {

// A Pixel whose storage is read and written as samples of type T.
template <typename T>
class TypedPixel : public Pixel {
public:
    TypedPixel(const T* samples, const ImageBufferInfo& info, float rangeWidth, float rangeCenter)
        : Pixel(samples, info, rangeWidth, rangeCenter)
    {
    }

    T* samples() { return static_cast<T*>(data()); }
    const T* samples() const { return static_cast<const T*>(data()); }
};

}  // namespace Vantrel

#endif
