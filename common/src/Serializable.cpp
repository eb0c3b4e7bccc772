/*
 * Writes an int as four bytes in the requested byte order and reads it back, independent of the
 * host's own order.
 */
#include "vr_common/Serializable.h"

#include <cstdint>
#include <istream>
#include <ostream>

#include "vr_common/Exception.h"

namespace Vantrel {

Saveable::~Saveable() = default;
Loadable::~Loadable() = default;
Serializable::~Serializable() = default;

void VR_saveTo(std::ostream& stream, int value, Endian endian)
{
    const std::uint32_t bits = static_cast<std::uint32_t>(value);
    char bytes[4];
    for (int i = 0; i < 4; ++i) {
        // For 0x01020304, big-endian shifts of 24, 16, 8, 0 emit 01 02 03 04; any other endian
        // value emits 04 03 02 01.
        const int shift = endian == ENDIAN_BIG ? 8 * (3 - i) : 8 * i;
        bytes[i] = static_cast<char>((bits >> shift) & 0xFFu);
    }
    stream.write(bytes, 4);
}

void VR_loadFrom(std::istream& stream, int* value, Endian endian)
{
    // Checked before reading, so a null target consumes no bytes.
    if (value == nullptr)
        throw NullPointerException();
    char bytes[4];
    // On a short stream *value keeps its old contents, so callers must test the stream.
    if (!stream.read(bytes, 4))
        return;  // read() has set failbit (and eofbit) on a short stream
    std::uint32_t bits = 0;
    for (int i = 0; i < 4; ++i) {
        const int shift = endian == ENDIAN_BIG ? 8 * (3 - i) : 8 * i;
        // Without the unsigned char step, a signed char 0x80 would widen to 0xFFFFFF80 and corrupt
        // the higher bytes.
        bits |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << shift;
    }
    *value = static_cast<int>(bits);
}

}  // namespace Vantrel
