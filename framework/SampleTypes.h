#ifndef VR_TINCTOR_FRAMEWORK_SAMPLETYPES_H
#define VR_TINCTOR_FRAMEWORK_SAMPLETYPES_H

#include <vr_common/ImageBufferInfo.h>

namespace Vantrel {

// The nine (destination, source) sample-type pairs, written down once. X(DstT, SrcT) is expanded
// for each: explicit instantiations, the factories' choice and the typed tests all use this list.
#define VR_TINCTOR_FOR_EACH_SAMPLE_PAIR(X) \
    X(unsigned char, unsigned char)        \
    X(unsigned char, unsigned short)       \
    X(unsigned char, float)                \
    X(unsigned short, unsigned char)       \
    X(unsigned short, unsigned short)      \
    X(unsigned short, float)               \
    X(float, unsigned char)                \
    X(float, unsigned short)               \
    X(float, float)

// The same list, expanding X(DstT, SrcT, ...) with fixed further arguments.
#define VR_TINCTOR_FOR_EACH_SAMPLE_PAIR_WITH(X, ...)  \
    X(unsigned char, unsigned char, __VA_ARGS__)   \
    X(unsigned char, unsigned short, __VA_ARGS__)  \
    X(unsigned char, float, __VA_ARGS__)           \
    X(unsigned short, unsigned char, __VA_ARGS__)  \
    X(unsigned short, unsigned short, __VA_ARGS__) \
    X(unsigned short, float, __VA_ARGS__)          \
    X(float, unsigned char, __VA_ARGS__)           \
    X(float, unsigned short, __VA_ARGS__)          \
    X(float, float, __VA_ARGS__)

// The six pairs with an integer source (the ones that can convert through tables of every
// source value), expanded as above.
#define VR_TINCTOR_FOR_EACH_INTEGER_SOURCE_PAIR_WITH(X, ...) \
    X(unsigned char, unsigned char, __VA_ARGS__)          \
    X(unsigned char, unsigned short, __VA_ARGS__)         \
    X(unsigned short, unsigned char, __VA_ARGS__)         \
    X(unsigned short, unsigned short, __VA_ARGS__)        \
    X(float, unsigned char, __VA_ARGS__)                  \
    X(float, unsigned short, __VA_ARGS__)

template <typename T>
struct SampleTag {
    using type = T;
};

// Calls f(SampleTag<T>{}) with the sample type of a DataType code (UINT8: unsigned char,
// UINT16: unsigned short, FLOAT32: float) and returns its result; any other code gives R{}.
template <typename R, typename F>
R withSampleType(int dataType, F&& f)
{
    switch (dataType) {
    case ImageBufferInfo::UINT8:
        return f(SampleTag<unsigned char>{});
    case ImageBufferInfo::UINT16:
        return f(SampleTag<unsigned short>{});
    case ImageBufferInfo::FLOAT32:
        return f(SampleTag<float>{});
    default:
        return R{};
    }
}

}  // namespace Vantrel

#endif
