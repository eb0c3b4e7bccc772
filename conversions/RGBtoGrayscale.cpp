// The nine transformer classes of this conversion and their row kernels, instantiated once for
// the library.
#include "registration/FactoryImps.h"

namespace Vantrel {

VR_TINCTOR_RGBTOGRAYSCALE(INSTANTIATE)

}  // namespace Vantrel
