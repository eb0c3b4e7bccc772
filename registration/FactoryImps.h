#ifndef VR_TINCTOR_REGISTRATION_FACTORYIMPS_H
#define VR_TINCTOR_REGISTRATION_FACTORYIMPS_H

#include <vr_common/ColorSpace.h>

#include "conversions/PixelCopier.h"

namespace Vantrel {

// The compile-time descriptions of the conversions: the schemes a factory reports and the pixel
// transformer it builds.

// The identity (copy) conversion, used by the registry when no colour-space factory matches.
struct IdentityImp {
    static constexpr ColorSpace::Scheme destinationScheme = ColorSpace::UNSPECIFIED;
    static constexpr ColorSpace::Scheme sourceScheme = ColorSpace::UNSPECIFIED;
    template <typename DstT, typename SrcT>
    using PixelTransformer = PixelCopier<DstT, SrcT>;
};

}  // namespace Vantrel

#endif
