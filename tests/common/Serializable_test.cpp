/*
 * Checks the byte format of VR_saveTo and VR_loadFrom, the _dimension type built on the same
 * format, and the exception classes. One table, kRows, pairs integers with their big-endian bytes;
 * bytesIn turns a row into the stream contents for either byte order, so saving and loading are
 * each tested against literal bytes and not just against each other. The _dimension tests then fix
 * the member order and make the round trip through the Serializable interface. The last test
 * covers the message and base classes of the exceptions, one of which a load into a null pointer
 * must throw.
 */
#include "vr_common/Serializable.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <exception>
#include <sstream>
#include <string>
#include <type_traits>

#include "framework/Dimension.h"
#include "vr_common/Exception.h"

using namespace Vantrel;

namespace {

struct IntBytes {
    int value;
    unsigned char big[4];  // most significant byte first
};

// Two's complement, most significant byte first.
const IntBytes kRows[] = {
    {0, {0x00, 0x00, 0x00, 0x00}},
    {1, {0x00, 0x00, 0x00, 0x01}},
    {0x01020304, {0x01, 0x02, 0x03, 0x04}},
    {0x12345678, {0x12, 0x34, 0x56, 0x78}},
    {255, {0x00, 0x00, 0x00, 0xFF}},
    {256, {0x00, 0x00, 0x01, 0x00}},
    {INT_MAX, {0x7F, 0xFF, 0xFF, 0xFF}},
    {-1, {0xFF, 0xFF, 0xFF, 0xFF}},
    {-2, {0xFF, 0xFF, 0xFF, 0xFE}},
    {-256, {0xFF, 0xFF, 0xFF, 0x00}},
    {-123456789, {0xF8, 0xA4, 0x32, 0xEB}},
    {INT_MIN, {0x80, 0x00, 0x00, 0x00}},
};

// Little-endian output mirrors the row: 256 is 00 00 01 00 in big-endian order, and index 3 - i
// turns it into 00 01 00 00.
std::string bytesIn(Endian endian, const unsigned char (&big)[4])
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[static_cast<std::size_t>(i)] = static_cast<char>(big[endian == ENDIAN_BIG ? i : 3 - i]);
    return s;
}

const char* name(Endian endian) { return endian == ENDIAN_BIG ? "big" : "little"; }

}  // namespace

TEST(Serialization, SaveWritesFourBytesInOrder)
{
    for (Endian endian : {ENDIAN_BIG, ENDIAN_LITTLE}) {
        for (const IntBytes& row : kRows) {
            SCOPED_TRACE(testing::Message() << name(endian) << " " << row.value);
            // A fresh stream for each row lets the comparison below catch extra bytes as well as
            // wrong ones.
            std::ostringstream out;
            VR_saveTo(out, row.value, endian);
            EXPECT_TRUE(out.good());
            EXPECT_EQ(out.str(), bytesIn(endian, row.big));
        }
    }
}

TEST(Serialization, SaveAppendsToWhatIsThere)
{
    std::ostringstream out;
    out << "ab";
    VR_saveTo(out, 0x01020304, ENDIAN_BIG);
    VR_saveTo(out, 0x01020304, ENDIAN_LITTLE);
    EXPECT_EQ(out.str(), std::string("ab\x01\x02\x03\x04\x04\x03\x02\x01", 10));
}

TEST(Serialization, LoadReadsFourBytesInOrder)
{
    for (Endian endian : {ENDIAN_BIG, ENDIAN_LITTLE}) {
        for (const IntBytes& row : kRows) {
            SCOPED_TRACE(testing::Message() << name(endian) << " " << row.value);
            // The extra byte keeps the stream from running out, and a load that took more than
            // four bytes would swallow it.
            std::istringstream in(bytesIn(endian, row.big) + "z");
            // 77 is in no row, so a load that stores nothing fails.
            int value = 77;
            VR_loadFrom(in, &value, endian);
            EXPECT_EQ(value, row.value);
            EXPECT_TRUE(in.good());
            EXPECT_EQ(in.get(), 'z');  // exactly four bytes consumed
        }
    }
}

TEST(Serialization, LoadUsesTheGivenByteOrder)
{
    const std::string bytes("\x01\x02\x03\x04", 4);
    int value = 0;
    std::istringstream big(bytes);
    VR_loadFrom(big, &value, ENDIAN_BIG);
    EXPECT_EQ(value, 0x01020304);
    std::istringstream little(bytes);
    VR_loadFrom(little, &value, ENDIAN_LITTLE);
    EXPECT_EQ(value, 0x04030201);
}

TEST(Serialization, ShortStreamSetsFailbitAndKeepsTheValue)
{
    for (Endian endian : {ENDIAN_BIG, ENDIAN_LITTLE}) {
        for (std::size_t length = 0; length < 4; ++length) {
            SCOPED_TRACE(testing::Message() << name(endian) << " " << length << " bytes");
            // Takes the first 0 to 3 bytes of the literal, so each length falls short of an int.
            std::istringstream in(std::string("\x7F\x7F\x7F", length));
            // Differs from anything the 0x7F bytes could form, so even a partial store would show.
            int value = -12345;
            VR_loadFrom(in, &value, endian);
            EXPECT_TRUE(in.fail());
            EXPECT_EQ(value, -12345);
        }
    }
}

TEST(Serialization, LoadIntoNullThrows)
{
    std::istringstream in(std::string("\x01\x02\x03\x04", 4));
    try {
        // Four bytes are available, so the null pointer is the only thing wrong with this call.
        VR_loadFrom(in, nullptr, ENDIAN_BIG);
        // Reached only if nothing was thrown; an exception of another type escapes the handler and
        // fails the test too.
        ADD_FAILURE() << "no exception";
    } catch (const NullPointerException& e) {
        EXPECT_STREQ(e.what(), "");
    }
}

TEST(Dimension, DefaultIsZeroByZero)
{
    // No initialiser is given, so the zeros must come from the class itself.
    const _dimension<int> size;
    EXPECT_EQ(size.width, 0);
    EXPECT_EQ(size.height, 0);
    const _dimension<int> other(640, -480);
    const _dimension<int> copy(other);
    EXPECT_EQ(copy.width, 640);
    EXPECT_EQ(copy.height, -480);
}

TEST(Dimension, SaveWritesWidthThenHeight)
{
    // Byte order applies inside each member, not to their sequence: width comes first in both
    // streams, and -2 is FF FF FF FE or FE FF FF FF.
    _dimension<int> size(0x01020304, -2);
    std::ostringstream big;
    size.save(big, ENDIAN_BIG);
    EXPECT_EQ(big.str(), std::string("\x01\x02\x03\x04\xFF\xFF\xFF\xFE", 8));
    std::ostringstream little;
    size.save(little, ENDIAN_LITTLE);
    EXPECT_EQ(little.str(), std::string("\x04\x03\x02\x01\xFE\xFF\xFF\xFF", 8));
}

TEST(Dimension, SaveThenLoadRestoresBothMembers)
{
    const _dimension<int> sizes[] = {{0, 0}, {1, 2}, {1920, 1080}, {-7, INT_MAX}, {INT_MIN, -1}};
    for (Endian endian : {ENDIAN_BIG, ENDIAN_LITTLE}) {
        for (const _dimension<int>& size : sizes) {
            SCOPED_TRACE(testing::Message() << name(endian) << " " << size.width << "x" << size.height);
            std::stringstream stream;
            _dimension<int> saved(size);
            // Through the interface, as a client holding a Serializable would.
            Serializable& out = saved;
            out.save(stream, endian);
            // 5 and 6 match no entry in sizes, so a load that leaves a member untouched is
            // noticed.
            _dimension<int> loaded(5, 6);
            Serializable& in = loaded;
            in.load(stream, endian);
            EXPECT_FALSE(stream.fail());
            EXPECT_EQ(loaded.width, size.width);
            EXPECT_EQ(loaded.height, size.height);
        }
    }
}

TEST(Exceptions, MessagesAndHierarchy)
{
    // Checked at compile time: breaking the hierarchy stops the build instead of failing a test.
    static_assert(std::is_base_of<std::exception, Exception>::value, "Exception is a std::exception");
    static_assert(std::is_base_of<Exception, InvalidArgumentException>::value, "");
    static_assert(std::is_base_of<Exception, NullPointerException>::value, "");

    const char* const message = "PixelOperator: source buffer properties mismatch";
    try {
        throw Exception(message);
    } catch (const std::exception& e) {
        // Read through the base reference, so what() has to be overridden for the text to arrive.
        EXPECT_STREQ(e.what(), message);
    }

    // The message is kept, not the caller's pointer.
    char buffer[] = "Attempt to set range with min > max.";
    const Exception kept(buffer);
    // Leaves the terminator in place, so a kept pointer would give a readable string of x's and a
    // plain mismatch.
    std::memset(buffer, 'x', sizeof buffer - 1);
    EXPECT_STREQ(kept.what(), "Attempt to set range with min > max.");

    try {
        throw InvalidArgumentException("Source raster holds an index outside its lookup table");
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Source raster holds an index outside its lookup table");
    }

    try {
        throw NullPointerException();
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "");
    }

    // Copies carry the message.
    const InvalidArgumentException original("  trailing and leading spaces  ");
    // The outer spaces also show that the text is not trimmed.
    const InvalidArgumentException copy(original);
    EXPECT_STREQ(copy.what(), "  trailing and leading spaces  ");
}
