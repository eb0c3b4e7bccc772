#ifndef VR_TINCTOR_REGISTRATION_FACTORYIMPS_H
#define VR_TINCTOR_REGISTRATION_FACTORYIMPS_H

#include <vr_common/ColorSpace.h>

#include "conversions/CMYKtoRGB.h"
#include "conversions/CMYKtoRGBK.h"
#include "conversions/CMYKtoYIQK.h"
#include "conversions/GrayscaleToRGB.h"
#include "conversions/PixelCopier.h"
#include "conversions/RGBtoCMYK.h"
#include "conversions/RGBtoGrayscale.h"
#include "conversions/RGBtoYIQ.h"
#include "conversions/YIQKtoCMYK.h"
#include "conversions/YIQKtoRGB.h"
#include "conversions/YIQtoRGB.h"
#include "framework/RasterTransformer.h"
#include "framework/SampleTypes.h"

namespace Vantrel {

// The compile-time description of one conversion: the schemes its factory reports and the pixel
// transformer it builds, for XColorSpaceTransformerFactory.
template <ColorSpace::Scheme Destination, ColorSpace::Scheme Source, template <typename, typename> class PT>
struct FactoryImp {
    static constexpr ColorSpace::Scheme destinationScheme = Destination;
    static constexpr ColorSpace::Scheme sourceScheme = Source;
    template <typename DstT, typename SrcT>
    using PixelTransformer = PT<DstT, SrcT>;
};

struct CMYKtoRGBFactoryImp : FactoryImp<ColorSpace::RGB, ColorSpace::CMYK, CMYKtoRGBPixelTransformer> {};
struct RGBtoCMYKFactoryImp : FactoryImp<ColorSpace::CMYK, ColorSpace::RGB, RGBtoCMYKPixelTransformer> {};
struct CMYKtoRGBKFactoryImp : FactoryImp<ColorSpace::RGBK, ColorSpace::CMYK, CMYKtoRGBKPixelTransformer> {};
struct RGBtoGrayscaleFactoryImp : FactoryImp<ColorSpace::GRAYSCALE, ColorSpace::RGB, RGBtoGrayscalePixelTransformer> {};
struct GrayscaleToRGBFactoryImp : FactoryImp<ColorSpace::RGB, ColorSpace::GRAYSCALE, GrayscaleToRGBPixelTransformer> {};
struct RGBtoYIQFactoryImp : FactoryImp<ColorSpace::YIQ, ColorSpace::RGB, RGBtoYIQPixelTransformer> {};
struct YIQtoRGBFactoryImp : FactoryImp<ColorSpace::RGB, ColorSpace::YIQ, YIQtoRGBPixelTransformer> {};
struct CMYKtoYIQKFactoryImp : FactoryImp<ColorSpace::YIQK, ColorSpace::CMYK, CMYKtoYIQKPixelTransformer> {};
struct YIQKtoCMYKFactoryImp : FactoryImp<ColorSpace::CMYK, ColorSpace::YIQK, YIQKtoCMYKPixelTransformer> {};
struct YIQKtoRGBFactoryImp : FactoryImp<ColorSpace::RGB, ColorSpace::YIQK, YIQKtoRGBPixelTransformer> {};
// The identity (copy) conversion, which the registry uses when no colour-space factory matches.
struct IdentityImp : FactoryImp<ColorSpace::UNSPECIFIED, ColorSpace::UNSPECIFIED, PixelCopier> {};

// Each of the 99 transformer classes is instantiated once, in the .cpp file of its family
// (conversions/), and only declared everywhere else.
#define VR_TINCTOR_EXTERN_TRANSFORMER(D, S, PT) extern template class ColorSpaceTransformer<PT<D, S>>;
#define VR_TINCTOR_INSTANTIATE_TRANSFORMER(D, S, PT) template class ColorSpaceTransformer<PT<D, S>>;
VR_TINCTOR_FOR_EACH_SAMPLE_PAIR_WITH(VR_TINCTOR_EXTERN_TRANSFORMER, CMYKtoRGBPixelTransformer)
VR_TINCTOR_FOR_EACH_SAMPLE_PAIR_WITH(VR_TINCTOR_EXTERN_TRANSFORMER, RGBtoCMYKPixelTransformer)
VR_TINCTOR_FOR_EACH_SAMPLE_PAIR_WITH(VR_TINCTOR_EXTERN_TRANSFORMER, CMYKtoRGBKPixelTransformer)
VR_TINCTOR_FOR_EACH_SAMPLE_PAIR_WITH(VR_TINCTOR_EXTERN_TRANSFORMER, RGBtoGrayscalePixelTransformer)
VR_TINCTOR_FOR_EACH_SAMPLE_PAIR_WITH(VR_TINCTOR_EXTERN_TRANSFORMER, GrayscaleToRGBPixelTransformer)
VR_TINCTOR_FOR_EACH_SAMPLE_PAIR_WITH(VR_TINCTOR_EXTERN_TRANSFORMER, RGBtoYIQPixelTransformer)
VR_TINCTOR_FOR_EACH_SAMPLE_PAIR_WITH(VR_TINCTOR_EXTERN_TRANSFORMER, YIQtoRGBPixelTransformer)
VR_TINCTOR_FOR_EACH_SAMPLE_PAIR_WITH(VR_TINCTOR_EXTERN_TRANSFORMER, CMYKtoYIQKPixelTransformer)
VR_TINCTOR_FOR_EACH_SAMPLE_PAIR_WITH(VR_TINCTOR_EXTERN_TRANSFORMER, YIQKtoCMYKPixelTransformer)
VR_TINCTOR_FOR_EACH_SAMPLE_PAIR_WITH(VR_TINCTOR_EXTERN_TRANSFORMER, YIQKtoRGBPixelTransformer)
VR_TINCTOR_FOR_EACH_SAMPLE_PAIR_WITH(VR_TINCTOR_EXTERN_TRANSFORMER, PixelCopier)

}  // namespace Vantrel

#endif
