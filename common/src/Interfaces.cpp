// Key functions of the abstract interfaces, so that their type information and virtual tables
// live once, in this library.
#include "vr_common/ImageTransformer.h"
#include "vr_common/TransformerFactory.h"

namespace Vantrel {

ImageTransformer::~ImageTransformer() = default;
TransformerFactory::~TransformerFactory() = default;
ColorSpaceTransformerFactory::~ColorSpaceTransformerFactory() = default;

}  // namespace Vantrel
