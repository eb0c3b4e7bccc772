#ifndef VR_TINCTOR_TINCTOR_H
#define VR_TINCTOR_TINCTOR_H

// The one header a client of vr_tinctor includes: the module entry below and every name of the
// common imaging library that a client uses with it (descriptions, lookup tables, the registry,
// the transformer interface, exceptions) plus _dimension.

#include <vr_common/vr_common.h>

#include "framework/Dimension.h"

#if defined(_WIN32)
#  if defined(VR_TINCTOR_BUILDING)
#    define VR_TINCTOR_API __declspec(dllexport)
#  else
#    define VR_TINCTOR_API __declspec(dllimport)
#  endif
#else
#  define VR_TINCTOR_API __attribute__((visibility("default")))
#endif

namespace Vantrel {

// The library's entry points. Loading the library registers nothing; initialize() hands a fresh
// set of factories to DefaultTransformerRegistry (which owns them from then on), the colour-space
// conversions first and the identity (copy) factory last. Calling it again hands over a new set,
// which replaces the old one factory by factory. clear() empties the registry.
//
// If an allocation fails part-way, std::bad_alloc propagates and the factories registered so far
// stay registered.
class VR_TINCTOR_API Tinctor {
public:
    static void initialize();
    static void Initialize();
    static void clear();

    Tinctor& operator=(const Tinctor& other);
};

}  // namespace Vantrel

#endif
