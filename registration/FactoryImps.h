/*
 * Ties each colour conversion's schemes to its pixel transformer and controls where the resulting
 * templates are compiled. A struct derived from FactoryImp is the template argument for
 * XColorSpaceTransformerFactory, which reads the schemes from it and names the transformer for a
 * pair of sample types. The macros list, family by family, the transformer classes and row kernels
 * to compile, and one Mode word turns a list into declarations or definitions. The header expands
 * the lists in EXTERN mode at its end, so a translation unit that includes it links to shared
 * instantiations, and each list needs one INSTANTIATE expansion in the library.
 */
#ifndef VR_TINCTOR_REGISTRATION_FACTORYIMPS_H
#define VR_TINCTOR_REGISTRATION_FACTORYIMPS_H

#include <cstddef>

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
#include "framework/ChunkedRows.h"
#include "framework/ExactRows.h"
#include "framework/RasterTransformer.h"
#include "framework/SampleTypes.h"
#include "framework/TableRows.h"

namespace Vantrel {

// The compile-time description of one conversion: the schemes its factory reports and the pixel
// transformer it builds, for XColorSpaceTransformerFactory.
template <ColorSpace::Scheme Destination, ColorSpace::Scheme Source, template <typename, typename> class PT>
struct FactoryImp {
    // The destination is the first template argument, so a struct named from source to destination
    // lists its schemes the other way round: CMYKtoRGBFactoryImp passes RGB, then CMYK. Swapped
    // schemes would still compile, and the factory would report the opposite conversion.
    static constexpr ColorSpace::Scheme destinationScheme = Destination;
    static constexpr ColorSpace::Scheme sourceScheme = Source;
    // Leaves the sample types open until the factory has looked at both data types. The
    // destination type comes first here too: for CMYKtoRGBFactoryImp, DstT unsigned char and SrcT
    // unsigned short name the transformer that reads 16-bit samples and writes 8-bit ones.
    template <typename DstT, typename SrcT>
    using PixelTransformer = PT<DstT, SrcT>;
};

// Each conversion gets an empty struct as a type name of its own. A new conversion also needs a
// family macro, that macro's EXTERN expansion below, its INSTANTIATE expansion in one .cpp file
// and a registration in Tinctor::initialize().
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
// (conversions/), and only declared everywhere else; so are the fast row kernels its row loop
// chooses from (ChunkedRows.h, ExactRows.h, TableRows.h), through the functions that list them,
// so that other translation units (the kernel tests among them) call the library's copies
// instead of compiling their own. VR_TINCTOR_<FAMILY>(EXTERN) declares a family's classes and
// kernels, VR_TINCTOR_<FAMILY>(INSTANTIATE) defines them.
#define VR_TINCTOR_EXTERN_TRANSFORMER(D, S, PT)                  \
    extern template class ColorSpaceTransformer<PT<D, S>>;      \
    extern template RowKernel<PT<D, S>> chooseRowKernel<PT<D, S>>(PT<D, S>&, std::ptrdiff_t, std::ptrdiff_t, std::ptrdiff_t); \
    extern template void convertRowReference<PT<D, S>>(PT<D, S>&, D*, std::ptrdiff_t, const S*, std::ptrdiff_t, std::ptrdiff_t);
// Instantiating the class covers its members but not free function templates, so the two row
// functions are listed by name. Their signatures must match the EXTERN macro's exactly, or a
// declaration stays without a definition and its users fail to link. Expand this for a given D, S
// and PT in one translation unit only, since a program may hold just one explicit instantiation
// definition of each.
#define VR_TINCTOR_INSTANTIATE_TRANSFORMER(D, S, PT)      \
    template class ColorSpaceTransformer<PT<D, S>>;      \
    template RowKernel<PT<D, S>> chooseRowKernel<PT<D, S>>(PT<D, S>&, std::ptrdiff_t, std::ptrdiff_t, std::ptrdiff_t); \
    template void convertRowReference<PT<D, S>>(PT<D, S>&, D*, std::ptrdiff_t, const S*, std::ptrdiff_t, std::ptrdiff_t);
// A build without fast rows (VR_TINCTOR_ROW_KERNELS=0) compiles no kernel: the declarations stay,
// so that any use of one fails to link instead of compiling a kernel in silently.
#define VR_TINCTOR_EXTERN_CHUNKED_ROWS(D, S, PT, In, Out) \
    extern template RowKernelVariants<PT<D, S>> availableChunkedRowKernels<PT<D, S>, In, Out>();
// In and Out are the samples per pixel of the source and of the destination. They run opposite to
// D and S, where the destination comes first: RGB to CMYK is written 3, 4.
#define VR_TINCTOR_EXTERN_EXACT_ROWS(D, S, PT, In, Out) \
    extern template RowKernelVariants<PT<D, S>> availableExactRowKernels<PT<D, S>, In, Out>();
// Unlike the chunked and exact lists, this function takes the transformer object and two further
// values at run time, and its template arguments carry no sample counts.
#define VR_TINCTOR_EXTERN_TABLE_ROWS(D, S, PT) \
    extern template RowKernelVariants<PT<D, S>> TableRows::availableVariants<PT<D, S>>(const PT<D, S>&, std::ptrdiff_t, std::ptrdiff_t);

#if VR_TINCTOR_ROW_KERNELS
#define VR_TINCTOR_INSTANTIATE_CHUNKED_ROWS(D, S, PT, In, Out) \
    template RowKernelVariants<PT<D, S>> availableChunkedRowKernels<PT<D, S>, In, Out>();
#define VR_TINCTOR_INSTANTIATE_EXACT_ROWS(D, S, PT, In, Out) \
    template RowKernelVariants<PT<D, S>> availableExactRowKernels<PT<D, S>, In, Out>();
#define VR_TINCTOR_INSTANTIATE_TABLE_ROWS(D, S, PT) \
    template RowKernelVariants<PT<D, S>> TableRows::availableVariants<PT<D, S>>(const PT<D, S>&, std::ptrdiff_t, std::ptrdiff_t);
#else
// The empty forms let the family macros work unchanged in both builds: INSTANTIATE then yields the
// transformer classes, chooseRowKernel and convertRowReference alone. The non-empty forms bring
// their own semicolons, so the family lists contain none and an empty form leaves no stray one
// behind.
#define VR_TINCTOR_INSTANTIATE_CHUNKED_ROWS(D, S, PT, In, Out)
#define VR_TINCTOR_INSTANTIATE_EXACT_ROWS(D, S, PT, In, Out)
#define VR_TINCTOR_INSTANTIATE_TABLE_ROWS(D, S, PT)
#endif

// Mode is pasted into the macro names, so EXTERN selects VR_TINCTOR_EXTERN_TRANSFORMER and its
// siblings. The pair macro supplies D and S and hands on the remaining arguments. This family thus
// gets nine classes, nine chunked lists with 4 samples in and 3 out, and one exact list for 8-bit
// to 8-bit.
#define VR_TINCTOR_CMYKTORGB(Mode)                                                              \
    VR_TINCTOR_FOR_EACH_SAMPLE_PAIR_WITH(VR_TINCTOR_##Mode##_TRANSFORMER, CMYKtoRGBPixelTransformer) \
    VR_TINCTOR_FOR_EACH_SAMPLE_PAIR_WITH(VR_TINCTOR_##Mode##_CHUNKED_ROWS, CMYKtoRGBPixelTransformer, 4, 3) \
    VR_TINCTOR_##Mode##_EXACT_ROWS(unsigned char, unsigned char, CMYKtoRGBPixelTransformer, 4, 3)
// The one family with an exact list for 16-bit samples besides the 8-bit one; both need the same
// type on the two sides.
#define VR_TINCTOR_RGBTOCMYK(Mode)                                                              \
    VR_TINCTOR_FOR_EACH_SAMPLE_PAIR_WITH(VR_TINCTOR_##Mode##_TRANSFORMER, RGBtoCMYKPixelTransformer) \
    VR_TINCTOR_FOR_EACH_SAMPLE_PAIR_WITH(VR_TINCTOR_##Mode##_CHUNKED_ROWS, RGBtoCMYKPixelTransformer, 3, 4) \
    VR_TINCTOR_##Mode##_EXACT_ROWS(unsigned char, unsigned char, RGBtoCMYKPixelTransformer, 3, 4)  \
    VR_TINCTOR_##Mode##_EXACT_ROWS(unsigned short, unsigned short, RGBtoCMYKPixelTransformer, 3, 4)
#define VR_TINCTOR_CMYKTORGBK(Mode)                                                              \
    VR_TINCTOR_FOR_EACH_SAMPLE_PAIR_WITH(VR_TINCTOR_##Mode##_TRANSFORMER, CMYKtoRGBKPixelTransformer) \
    VR_TINCTOR_FOR_EACH_SAMPLE_PAIR_WITH(VR_TINCTOR_##Mode##_CHUNKED_ROWS, CMYKtoRGBKPixelTransformer, 4, 4)
#define VR_TINCTOR_RGBTOGRAYSCALE(Mode)                                                              \
    VR_TINCTOR_FOR_EACH_SAMPLE_PAIR_WITH(VR_TINCTOR_##Mode##_TRANSFORMER, RGBtoGrayscalePixelTransformer) \
    VR_TINCTOR_FOR_EACH_SAMPLE_PAIR_WITH(VR_TINCTOR_##Mode##_CHUNKED_ROWS, RGBtoGrayscalePixelTransformer, 3, 1) \
    VR_TINCTOR_##Mode##_EXACT_ROWS(unsigned char, unsigned char, RGBtoGrayscalePixelTransformer, 3, 1)
// Table rows go through the integer-source pair list instead of the full one, so float sources
// have no table list to declare or define.
#define VR_TINCTOR_GRAYSCALETORGB(Mode)                                                              \
    VR_TINCTOR_FOR_EACH_SAMPLE_PAIR_WITH(VR_TINCTOR_##Mode##_TRANSFORMER, GrayscaleToRGBPixelTransformer) \
    VR_TINCTOR_FOR_EACH_SAMPLE_PAIR_WITH(VR_TINCTOR_##Mode##_CHUNKED_ROWS, GrayscaleToRGBPixelTransformer, 1, 3) \
    VR_TINCTOR_FOR_EACH_INTEGER_SOURCE_PAIR_WITH(VR_TINCTOR_##Mode##_TABLE_ROWS, GrayscaleToRGBPixelTransformer)
#define VR_TINCTOR_RGBTOYIQ(Mode)                                                              \
    VR_TINCTOR_FOR_EACH_SAMPLE_PAIR_WITH(VR_TINCTOR_##Mode##_TRANSFORMER, RGBtoYIQPixelTransformer) \
    VR_TINCTOR_FOR_EACH_SAMPLE_PAIR_WITH(VR_TINCTOR_##Mode##_CHUNKED_ROWS, RGBtoYIQPixelTransformer, 3, 3) \
    VR_TINCTOR_##Mode##_EXACT_ROWS(unsigned char, unsigned char, RGBtoYIQPixelTransformer, 3, 3)
#define VR_TINCTOR_YIQTORGB(Mode)                                                              \
    VR_TINCTOR_FOR_EACH_SAMPLE_PAIR_WITH(VR_TINCTOR_##Mode##_TRANSFORMER, YIQtoRGBPixelTransformer) \
    VR_TINCTOR_FOR_EACH_SAMPLE_PAIR_WITH(VR_TINCTOR_##Mode##_CHUNKED_ROWS, YIQtoRGBPixelTransformer, 3, 3) \
    VR_TINCTOR_##Mode##_EXACT_ROWS(unsigned char, unsigned char, YIQtoRGBPixelTransformer, 3, 3)
#define VR_TINCTOR_CMYKTOYIQK(Mode)                                                              \
    VR_TINCTOR_FOR_EACH_SAMPLE_PAIR_WITH(VR_TINCTOR_##Mode##_TRANSFORMER, CMYKtoYIQKPixelTransformer) \
    VR_TINCTOR_FOR_EACH_SAMPLE_PAIR_WITH(VR_TINCTOR_##Mode##_CHUNKED_ROWS, CMYKtoYIQKPixelTransformer, 4, 4)
#define VR_TINCTOR_YIQKTOCMYK(Mode)                                                              \
    VR_TINCTOR_FOR_EACH_SAMPLE_PAIR_WITH(VR_TINCTOR_##Mode##_TRANSFORMER, YIQKtoCMYKPixelTransformer) \
    VR_TINCTOR_FOR_EACH_SAMPLE_PAIR_WITH(VR_TINCTOR_##Mode##_CHUNKED_ROWS, YIQKtoCMYKPixelTransformer, 4, 4)
// The one family without row kernel lists: both modes cover the transformer classes and their two
// row functions, and nothing else.
#define VR_TINCTOR_YIQKTORGB(Mode) \
    VR_TINCTOR_FOR_EACH_SAMPLE_PAIR_WITH(VR_TINCTOR_##Mode##_TRANSFORMER, YIQKtoRGBPixelTransformer)
// A copy is not tied to one colour space, so the chunked lists are spelled out for 1 to 4 samples
// per pixel, with In equal to Out because copying keeps the sample count.
#define VR_TINCTOR_PIXELCOPIER(Mode)                                                       \
    VR_TINCTOR_FOR_EACH_SAMPLE_PAIR_WITH(VR_TINCTOR_##Mode##_TRANSFORMER, PixelCopier)          \
    VR_TINCTOR_FOR_EACH_SAMPLE_PAIR_WITH(VR_TINCTOR_##Mode##_CHUNKED_ROWS, PixelCopier, 1, 1)   \
    VR_TINCTOR_FOR_EACH_SAMPLE_PAIR_WITH(VR_TINCTOR_##Mode##_CHUNKED_ROWS, PixelCopier, 2, 2)   \
    VR_TINCTOR_FOR_EACH_SAMPLE_PAIR_WITH(VR_TINCTOR_##Mode##_CHUNKED_ROWS, PixelCopier, 3, 3)   \
    VR_TINCTOR_FOR_EACH_SAMPLE_PAIR_WITH(VR_TINCTOR_##Mode##_CHUNKED_ROWS, PixelCopier, 4, 4)   \
    VR_TINCTOR_FOR_EACH_INTEGER_SOURCE_PAIR_WITH(VR_TINCTOR_##Mode##_TABLE_ROWS, PixelCopier)

// These expansions must stay inside namespace Vantrel, where the templates live, and ahead of code
// that uses the templates, so that the compiler knows not to instantiate them implicitly. A family
// left out here would still compile, but each user could then build its own copy.
VR_TINCTOR_CMYKTORGB(EXTERN)
VR_TINCTOR_RGBTOCMYK(EXTERN)
VR_TINCTOR_CMYKTORGBK(EXTERN)
VR_TINCTOR_RGBTOGRAYSCALE(EXTERN)
VR_TINCTOR_GRAYSCALETORGB(EXTERN)
VR_TINCTOR_RGBTOYIQ(EXTERN)
VR_TINCTOR_YIQTORGB(EXTERN)
VR_TINCTOR_CMYKTOYIQK(EXTERN)
VR_TINCTOR_YIQKTOCMYK(EXTERN)
VR_TINCTOR_YIQKTORGB(EXTERN)
VR_TINCTOR_PIXELCOPIER(EXTERN)

}  // namespace Vantrel

#endif
