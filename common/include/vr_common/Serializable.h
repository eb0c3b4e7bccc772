#ifndef VR_COMMON_SERIALIZABLE_H
#define VR_COMMON_SERIALIZABLE_H

#include <iosfwd>

#include "vr_common/Endian.h"
#include "vr_common/Export.h"

namespace Vantrel {

// Something that writes itself to a stream.
class VR_COMMON_API Saveable {
public:
    virtual ~Saveable();
    virtual void save(std::ostream& stream, Endian endian) = 0;
};

// Something that reads itself back from a stream.
class VR_COMMON_API Loadable {
public:
    virtual ~Loadable();
    virtual void load(std::istream& stream, Endian endian) = 0;
};

class VR_COMMON_API Serializable : public Saveable, public Loadable {
public:
    ~Serializable() override;
};

// Writes value as four bytes in the given byte order (two's complement).
VR_COMMON_API void VR_saveTo(std::ostream& stream, int value, Endian endian);
// Reads four bytes in the given byte order into *value. On a short stream the stream's failbit
// is set, as the streams do, and *value is left unchanged. A null value throws
// NullPointerException.
VR_COMMON_API void VR_loadFrom(std::istream& stream, int* value, Endian endian);

}  // namespace Vantrel

#endif
