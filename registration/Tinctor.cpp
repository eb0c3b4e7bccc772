/*
 * Fills and empties the process-wide transformer registry on behalf of the library's client. Each
 * conversion description from FactoryImps.h becomes one heap-allocated factory that is handed to
 * DefaultTransformerRegistry, and the Tinctor class itself holds no state. On Windows the file
 * also supplies the DLL entry point, which registers nothing, so a client has to call initialize()
 * before it looks for these conversions.
 */
#include "registration/Tinctor.h"

#include "registration/Factories.h"
#include "registration/FactoryImps.h"

#if defined(_WIN32)
#include <windows.h>

// The library needs no per-thread notifications from the loader.
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    // The reason is checked because the entry point is also called on detach, when there is
    // nothing left to switch off.
    if (reason == DLL_PROCESS_ATTACH)
        DisableThreadLibraryCalls(instance);
    // A FALSE result on process attach would make the loader give up on the library.
    return TRUE;
}
#endif

namespace Vantrel {

void Tinctor::initialize()
{
    // The colour-space conversions come first, in this order; the identity factory is last.
    DefaultTransformerRegistry::registerFactory(new XColorSpaceTransformerFactory<CMYKtoRGBFactoryImp>());
    DefaultTransformerRegistry::registerFactory(new XColorSpaceTransformerFactory<CMYKtoRGBKFactoryImp>());
    DefaultTransformerRegistry::registerFactory(new XColorSpaceTransformerFactory<RGBtoCMYKFactoryImp>());
    DefaultTransformerRegistry::registerFactory(new XColorSpaceTransformerFactory<RGBtoGrayscaleFactoryImp>());
    DefaultTransformerRegistry::registerFactory(new XColorSpaceTransformerFactory<YIQtoRGBFactoryImp>());
    DefaultTransformerRegistry::registerFactory(new XColorSpaceTransformerFactory<RGBtoYIQFactoryImp>());
    DefaultTransformerRegistry::registerFactory(new XColorSpaceTransformerFactory<CMYKtoYIQKFactoryImp>());
    DefaultTransformerRegistry::registerFactory(new XColorSpaceTransformerFactory<YIQKtoCMYKFactoryImp>());
    DefaultTransformerRegistry::registerFactory(new XColorSpaceTransformerFactory<YIQKtoRGBFactoryImp>());
    DefaultTransformerRegistry::registerFactory(new XColorSpaceTransformerFactory<GrayscaleToRGBFactoryImp>());
    // The identity factory has a setter of its own because it reports UNSPECIFIED for both schemes
    // and so describes no particular conversion.
    DefaultTransformerRegistry::setIdentityFactory(new XColorSpaceTransformerFactory<IdentityImp>());
}

void Tinctor::Initialize() { initialize(); }

void Tinctor::clear() { DefaultTransformerRegistry::clear(); }

// There are no data members to copy, so assignment leaves the object as it is.
Tinctor& Tinctor::operator=(const Tinctor&) { return *this; }

}  // namespace Vantrel
