#ifndef VR_COMMON_EXPORT_H
#define VR_COMMON_EXPORT_H

// Symbols of libvr_common that programs outside the library may use. The library is built with
// hidden visibility, so only what carries this mark is exported.
#if defined(_WIN32)
#  if defined(VR_COMMON_BUILDING)
#    define VR_COMMON_API __declspec(dllexport)
#  else
#    define VR_COMMON_API __declspec(dllimport)
#  endif
#else
#  define VR_COMMON_API __attribute__((visibility("default")))
#endif

#endif
