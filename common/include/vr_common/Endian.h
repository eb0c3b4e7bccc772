#ifndef VR_COMMON_ENDIAN_H
#define VR_COMMON_ENDIAN_H

// The byte order of a persisted value. Global, like the stream helpers' other argument types.
enum Endian : int {
    ENDIAN_BIG = 0,     // most significant byte first
    ENDIAN_LITTLE = 1,  // least significant byte first
};

#endif
