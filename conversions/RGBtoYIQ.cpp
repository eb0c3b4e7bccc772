// The nine transformer classes of this conversion, instantiated once for the library.
#include "registration/FactoryImps.h"

namespace Vantrel {

VR_TINCTOR_FOR_EACH_SAMPLE_PAIR_WITH(VR_TINCTOR_INSTANTIATE_TRANSFORMER, RGBtoYIQPixelTransformer)

}  // namespace Vantrel
