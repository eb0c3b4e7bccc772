#ifndef VR_COMMON_DEFAULTTRANSFORMERREGISTRY_H
#define VR_COMMON_DEFAULTTRANSFORMERREGISTRY_H

#include <vector>

#include "vr_common/Export.h"

namespace Vantrel {

class ColorSpaceTransformerFactory;
class ImageBufferInfo;
class ImageTransformer;
class TransformerFactory;

// The process-wide registry of transformer factories. Every operation is static and safe to call
// from several threads at once; one mutex serialises them.
//
// The registry owns the factories handed to it and deletes them when they are replaced or
// cleared, or when the process exits. A factory registered for a (destination, source) scheme
// pair that already has one replaces it in its place, so the registration order seen through
// factories() stays that of the first registration of each pair. Registering the factory the
// registry already holds changes nothing; a null factory is ignored by registerFactory, and
// setIdentityFactory(nullptr) removes the identity factory. One object cannot serve both as a
// colour-space factory and as the identity factory (it would be owned twice): that throws
// InvalidArgumentException and changes nothing.
class VR_COMMON_API DefaultTransformerRegistry {
public:
    DefaultTransformerRegistry() = delete;

    static void registerFactory(ColorSpaceTransformerFactory* factory);
    static void setIdentityFactory(TransformerFactory* factory);
    // Deletes every factory, the identity factory included.
    static void clear();

    // A new transformer from the factory registered for (dstInfo's scheme, srcInfo's scheme),
    // else from the identity factory, else null. The caller owns it. A matching factory that
    // returns null (an unsupported sample type) gives null: the identity factory is not tried. The
    // factory runs under the registry's lock, so a concurrent clear() cannot delete it while it
    // works.
    static ImageTransformer* create(const ImageBufferInfo& dstInfo, const ImageBufferInfo& srcInfo);

    // What is registered, in registration order. The pointers stay valid until the factory is
    // replaced or the registry is cleared.
    static std::vector<ColorSpaceTransformerFactory*> factories();
    static TransformerFactory* identityFactory();
};

}  // namespace Vantrel

#endif
