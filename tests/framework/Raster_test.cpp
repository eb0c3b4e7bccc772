/*
 * Builds rasters over small local buffers and checks where their row cursors point, then checks
 * how a _dimension is built, copied, saved and loaded. In the geometry cases rgb() makes a
 * description, the Raster constructor combines it with a size and a byte stride into firstRow and
 * endRow, and expectRow() compares a cursor with byte offsets from the buffer. Byte offsets keep
 * strides, which are in bytes, comparable across sample types. No sample is read through a cursor,
 * so the geometry may reach far outside the buffers. The tests share no state and can run in any
 * order.
 */
#include "framework/Raster.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "framework/Dimension.h"
#include "vr_common/ColorSpace.h"
#include "vr_common/Endian.h"
#include "vr_common/ImageBufferInfo.h"

using namespace Vantrel;

namespace {

// The signed distance in bytes from base to p, taken on the addresses as integers (the cursors
// may point outside the buffer, or far beyond any memory).
template <typename T, typename U>
std::intptr_t bytesFrom(const U* base, const T* p)
{
    // The unsigned subtraction wraps and the cast brings the sign back: with 64-bit addresses, p
    // lying 16 bytes below base gives 2^64 - 16, which becomes -16. Subtracting the pointers
    // themselves would be undefined once they leave the array.
    return static_cast<std::intptr_t>(reinterpret_cast<std::uintptr_t>(p) - reinterpret_cast<std::uintptr_t>(base));
}

ImageBufferInfo rgb(int dataType, int pixelStride, bool planar)
{
    // The depth is 16 for UINT16 and 8 for every other type, FLOAT32 included.
    ImageBufferInfo info(ColorSpace::RGB, dataType, dataType == ImageBufferInfo::UINT16 ? 16 : 8);
    info.pixelStride = pixelStride;
    info.planar = planar;
    return info;
}

// Units differ between the parameters: firstOffset, endOffset and rowBytes are bytes, step is
// samples, count and width are pixels. A failed EXPECT does not stop the function, so one run
// shows each field that differs.
template <typename T>
void expectRow(const RowIterator<T>& it, const void* base, std::intptr_t firstOffset, int step, int count,
               std::intptr_t endOffset, int rowBytes, int width)
{
    EXPECT_EQ(it.rowBytes, rowBytes);
    EXPECT_EQ(it.width, width);
    EXPECT_EQ(bytesFrom(base, it.row.first), firstOffset);
    EXPECT_EQ(it.row.step, step);
    EXPECT_EQ(it.row.count, count);
    EXPECT_EQ(bytesFrom(base, it.row.end), endOffset);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Geometry: the row stride is in bytes, the pixel step in samples.

TEST(Raster, EightBitGeometry)
{
    alignas(8) unsigned char buffer[64] = {};
    const Raster<unsigned char> r(buffer, _dimension<int>(4, 3), 16, rgb(ImageBufferInfo::UINT8, 3, false));

    EXPECT_EQ(r.data, buffer);
    EXPECT_EQ(r.size.width, 4);
    EXPECT_EQ(r.size.height, 3);
    EXPECT_EQ(r.rowBytes, 16);
    // The row ends after 4 pixels * 3 samples * 1 byte = 12, leaving 4 bytes of padding before the
    // next row at 16.
    expectRow(r.firstRow, buffer, 0, 3, 4, 12, 16, 4);
    // The end row starts one whole stride past the last row, at 3 * 16 = 48.
    expectRow(r.endRow, buffer, 48, 3, 4, 60, 16, 4);
}

TEST(Raster, SixteenBitGeometryScalesTheStepButNotTheRowStride)
{
    alignas(8) unsigned short buffer[32] = {};
    const Raster<unsigned short> r(buffer, _dimension<int>(4, 3), 16, rgb(ImageBufferInfo::UINT16, 3, false));

    // The step stays 3 samples, so the end is 4 * 3 * 2 = 24 bytes in, past the start of the next
    // row at 16. Overlapping rows do no harm here, as only addresses are compared.
    expectRow(r.firstRow, buffer, 0, 3, 4, 24, 16, 4);
    expectRow(r.endRow, buffer, 48, 3, 4, 72, 16, 4);
}

TEST(Raster, PlanarStepIsOneWhateverThePixelStride)
{
    alignas(8) float buffer[64] = {};
    // With stride 0 an interleaved row would end where it starts; planar still gives step 1 and an
    // end at 4 * 1 * 4 = 16 bytes.
    for (int stride : {0, 1, 3, 7}) {
        const Raster<float> r(buffer, _dimension<int>(4, 3), 16, rgb(ImageBufferInfo::FLOAT32, stride, true));
        expectRow(r.firstRow, buffer, 0, 1, 4, 16, 16, 4);
        expectRow(r.endRow, buffer, 48, 1, 4, 64, 16, 4);
    }
}

TEST(Raster, KeepsItsOwnCopyOfTheDescription)
{
    alignas(8) unsigned char buffer[64] = {};
    ImageBufferInfo info = rgb(ImageBufferInfo::UINT8, 4, false);
    const int map[] = {2, 1, 0};
    info.setSampleMap(map);
    const Raster<unsigned char> r(buffer, _dimension<int>(4, 3), 16, info);

    // The sample map is changed as well as the plain fields, which shows that the raster does not
    // share the map's storage with the caller's description.
    info.pixelStride = 9;
    info.bitsPerSample = 3;
    const int other[] = {0, 0, 0};
    info.setSampleMap(other);

    EXPECT_EQ(r.info.pixelStride, 4);
    EXPECT_EQ(r.info.bitsPerSample, 8);
    EXPECT_EQ(r.info.sampleMap[0], 2);
    EXPECT_EQ(r.info.sampleMap[2], 0);
    EXPECT_EQ(r.firstRow.row.step, 4);
}

TEST(Raster, DefaultRasterIsEmpty)
{
    const Raster<unsigned short> r;
    EXPECT_EQ(r.data, nullptr);
    EXPECT_EQ(r.size.width, 0);
    EXPECT_EQ(r.size.height, 0);
    EXPECT_EQ(r.rowBytes, 0);
    // First and end are both null, so a walk over either row stops before it touches memory.
    for (const RowIterator<unsigned short>* it : {&r.firstRow, &r.endRow}) {
        EXPECT_EQ(it->rowBytes, 0);
        EXPECT_EQ(it->width, 0);
        EXPECT_EQ(it->row.first, nullptr);
        EXPECT_EQ(it->row.step, 0);
        EXPECT_EQ(it->row.count, 0);
        EXPECT_EQ(it->row.end, nullptr);
    }
    EXPECT_EQ(r.info.numSamples, 0);
    // The default description says UINT8 although the samples are unsigned short: it does not
    // follow the template argument.
    EXPECT_EQ(r.info.dataType, ImageBufferInfo::UINT8);
    EXPECT_EQ(r.pixelsPerRow(), 0);
    EXPECT_EQ(r.rowCount(), 0);
}

// Assigning a freshly built raster replaces every member (the transformer's setters do this).
TEST(Raster, AssignmentReplacesEveryMember)
{
    alignas(8) unsigned char a[64] = {};
    alignas(8) unsigned char b[64] = {};
    Raster<unsigned char> r(a, _dimension<int>(4, 3), 16, rgb(ImageBufferInfo::UINT8, 3, false));
    // Each property checked below differs from the first raster's, so a member left over from it
    // would show. The cursors must be replaced too: the end row moves from 48 to 5 * 8 = 40.
    r = Raster<unsigned char>(b, _dimension<int>(2, 5), 8, rgb(ImageBufferInfo::UINT8, 4, true));

    EXPECT_EQ(r.data, b);
    EXPECT_EQ(r.size.width, 2);
    EXPECT_EQ(r.size.height, 5);
    EXPECT_EQ(r.rowBytes, 8);
    EXPECT_TRUE(r.info.planar);
    EXPECT_EQ(r.info.pixelStride, 4);
    expectRow(r.firstRow, b, 0, 1, 2, 2, 8, 2);
    expectRow(r.endRow, b, 40, 1, 2, 42, 8, 2);
}

// ---------------------------------------------------------------------------------------------
// Row cursors

TEST(RowIterator, AdvanceMovesByRowBytesAndRebuildsTheRowFromWidth)
{
    alignas(8) unsigned short buffer[32] = {};
    const Raster<unsigned short> r(buffer, _dimension<int>(4, 3), 16, rgb(ImageBufferInfo::UINT16, 3, false));

    RowIterator<unsigned short> it = r.firstRow;
    it.advance();
    expectRow(it, buffer, 16, 3, 4, 40, 16, 4);
    it.advance();
    expectRow(it, buffer, 32, 3, 4, 56, 16, 4);
    // The third advance of a three-row image (0, 16, 32, 48) lands exactly on endRow, which is
    // what lets a loop stop by comparing cursors.
    it.advance();
    EXPECT_EQ(it.row.first, r.endRow.row.first);
    EXPECT_EQ(it.row.end, r.endRow.row.end);

    // The count comes from the iterator's width, the step is kept.
    RowIterator<unsigned short> odd{-6, 5, RowView<unsigned short>{buffer + 8, 2, 0, buffer + 8}};
    // The row starts at byte 16 (8 samples of 2 bytes) and moves by -6 to 10. The old count of 0
    // gives way to the width 5, so the end is 10 + 5 * 2 * 2 = 30.
    odd.advance();
    expectRow(odd, buffer, 10, 2, 5, 30, -6, 5);
}

TEST(RowView, AtPutsEndOneStepPastTheLastPixel)
{
    alignas(8) float buffer[16] = {};
    const RowView<float> v = RowView<float>::at(buffer + 2, 3, 4);
    EXPECT_EQ(v.first, buffer + 2);
    EXPECT_EQ(v.step, 3);
    EXPECT_EQ(v.count, 4);
    // The pixels start at samples 2, 5, 8 and 11, and end is sample 14, so stepping by 3 meets it
    // exactly.
    EXPECT_EQ(bytesFrom(buffer, v.end), (2 + 12) * 4);

    const RowView<float> empty = RowView<float>::at(buffer, 3, 0);
    EXPECT_EQ(empty.end, empty.first);
}

// A negative row stride describes a bottom-up image: data is the last row in memory, and the row
// past the end lies before the buffer. Only addresses are computed, nothing is read.
TEST(Raster, NegativeRowStridePutsEndRowBeforeData)
{
    alignas(8) unsigned char buffer[48] = {};
    // Three rows of 16 bytes fill the buffer, so the last one starts at 32.
    unsigned char* bottom = buffer + 32;
    const Raster<unsigned char> r(bottom, _dimension<int>(4, 3), -16, rgb(ImageBufferInfo::UINT8, 3, false));

    expectRow(r.firstRow, buffer, 32, 3, 4, 44, -16, 4);
    // 32 + 3 * -16 = -16, and the row's 12 bytes of pixels bring its end to -4.
    expectRow(r.endRow, buffer, -16, 3, 4, -4, -16, 4);
    EXPECT_EQ(r.rowCount(), 3);
    EXPECT_EQ(r.pixelsPerRow(), 4);

    RowIterator<unsigned char> it = r.firstRow;
    it.advance();
    EXPECT_EQ(bytesFrom(buffer, it.row.first), 16);
}

// Products of height and stride, or width and step, beyond 32 bits are formed in full. The
// cursors are only addresses: the memory they name is never touched.
TEST(Raster, LargeGeometryDoesNotOverflowThirtyTwoBits)
{
    // Offsets such as 4000000000 must fit in std::intptr_t, which a 32-bit one could not hold.
    static_assert(sizeof(void*) == 8, "a 64-bit address space is assumed here");
    alignas(8) unsigned char buffer[16] = {};

    const Raster<unsigned char> tall(buffer, _dimension<int>(100, 40000), 100000,
                                     rgb(ImageBufferInfo::UINT8, 3, false));
    // 40000 rows * 100000 bytes is nearly twice INT_MAX; the end below adds 100 * 3 = 300 bytes.
    EXPECT_EQ(bytesFrom(buffer, tall.endRow.row.first), std::intptr_t{4000000000});
    EXPECT_EQ(bytesFrom(buffer, tall.endRow.row.end), std::intptr_t{4000000300});

    const Raster<unsigned char> bottomUp(buffer, _dimension<int>(100, 40000), -100000,
                                         rgb(ImageBufferInfo::UINT8, 3, false));
    EXPECT_EQ(bytesFrom(buffer, bottomUp.endRow.row.first), -std::intptr_t{4000000000});

    alignas(8) unsigned short samples[8] = {};
    const Raster<unsigned short> wide(samples, _dimension<int>(1 << 30, 2), 0x7FFFFFF0,
                                      rgb(ImageBufferInfo::UINT16, 4, false));
    // 2^30 pixels * 4 samples * 2 bytes = 2^33. The sample count alone, 2^32, is already too large
    // for an int.
    EXPECT_EQ(bytesFrom(samples, wide.firstRow.row.end), std::intptr_t{1} << 33);
    EXPECT_EQ(bytesFrom(samples, wide.endRow.row.first), std::intptr_t{2} * 0x7FFFFFF0);
    EXPECT_EQ(bytesFrom(samples, wide.endRow.row.end), std::intptr_t{2} * 0x7FFFFFF0 + (std::intptr_t{1} << 33));
    EXPECT_EQ(wide.pixelsPerRow(), std::ptrdiff_t{1} << 30);
}

// Hostile sizes reach the setters unchecked: building the cursors for them must not overflow
// (the sanitizer build reports it), whatever the sample size; transform() refuses them later.
TEST(Raster, ExtremeWidthTimesStepDoesNotOverflow)
{
    alignas(8) unsigned char buffer[8] = {};
    for (const int width : {INT_MIN, INT_MAX}) {
        for (const int stride : {INT_MIN, INT_MAX}) {
            const Raster<unsigned short> r16(reinterpret_cast<unsigned short*>(buffer), _dimension<int>(width, 1), 2,
                                             rgb(ImageBufferInfo::UINT16, stride, false));
            // A height and row stride of INT_MIN put the end row 2^62 bytes away, which tests the
            // row product along with the pixel one.
            const Raster<float> r32(reinterpret_cast<float*>(buffer), _dimension<int>(width, INT_MIN), INT_MIN,
                                    rgb(ImageBufferInfo::FLOAT32, stride, false));
            // The widest product, INT_MIN * INT_MIN = 2^62, still fits in std::ptrdiff_t, but
            // scaling it to bytes does not: times 2 it is 2^63, times 4 it is 2^64. The expected
            // value is therefore scaled as unsigned, where 2^64 wraps to 0.
            const std::uintptr_t samples = static_cast<std::uintptr_t>(static_cast<std::ptrdiff_t>(width) * stride);
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(r16.firstRow.row.end) - reinterpret_cast<std::uintptr_t>(buffer),
                      samples * 2u);
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(r32.firstRow.row.end) - reinterpret_cast<std::uintptr_t>(buffer),
                      samples * 4u);
        }
    }
}

TEST(Raster, NullDataIsStoredWithoutValidation)
{
    const Raster<unsigned char> r(nullptr, _dimension<int>(4, 3), 16, rgb(ImageBufferInfo::UINT8, 3, false));
    EXPECT_EQ(r.data, nullptr);
    EXPECT_EQ(r.firstRow.row.first, nullptr);
    // The template arguments are spelled out because nullptr has no pointee type to deduce, and
    // the extra parentheses keep their comma from splitting the macro's arguments.
    EXPECT_EQ((bytesFrom<unsigned char, unsigned char>(nullptr, r.endRow.row.first)), 48);
}

// What the row walk from firstRow to endRow covers: a zero pixel step or a zero row stride covers
// nothing, since the cursor starts at its end.
TEST(Raster, PixelsPerRowAndRowCount)
{
    alignas(8) unsigned char buffer[64] = {};
    // pixels and rows are the expected results. They are independent: a height of 0 still gives 4
    // pixels per row, and a zero step still gives 3 rows.
    const struct {
        int width, height, rowBytes, pixelStride;
        bool planar;
        std::ptrdiff_t pixels, rows;
    } rows[] = {
        {4, 3, 16, 3, false, 4, 3},
        {4, 3, 16, 0, false, 0, 3},  // zero step
        {4, 3, 16, 0, true, 4, 3},   // planar: step 1 whatever the stride
        {4, 3, 0, 3, false, 4, 0},   // zero row stride
        {4, 3, -16, 3, false, 4, 3},
        {0, 0, 16, 3, false, 0, 0},
        {4, 0, 16, 3, false, 4, 0},
    };
    for (const auto& row : rows) {
        const Raster<unsigned char> r(buffer, _dimension<int>(row.width, row.height), row.rowBytes,
                                      rgb(ImageBufferInfo::UINT8, row.pixelStride, row.planar));
        EXPECT_EQ(r.pixelsPerRow(), row.pixels) << "width " << row.width << " stride " << row.pixelStride;
        EXPECT_EQ(r.rowCount(), row.rows) << "height " << row.height << " rowBytes " << row.rowBytes;
    }
}

// ---------------------------------------------------------------------------------------------
// _dimension

TEST(Dimension, ConstructionAndCopy)
{
    const _dimension<int> empty;
    EXPECT_EQ(empty.width, 0);
    EXPECT_EQ(empty.height, 0);

    const _dimension<int> d(640, -480);
    _dimension<int> copy(d);
    EXPECT_EQ(copy.width, 640);
    EXPECT_EQ(copy.height, -480);
    copy = _dimension<int>(1, 2);
    EXPECT_EQ(copy.width, 1);
    EXPECT_EQ(copy.height, 2);
}

TEST(Dimension, SavesWidthThenHeight)
{
    // The bytes of 0x02030405 all differ, so a wrong byte order shows, and the width of 1 shows
    // which member comes first.
    _dimension<int> d(1, 0x02030405);
    std::ostringstream big;
    d.save(big, ENDIAN_BIG);
    // The length 8 is passed because the bytes contain zeros, at which a plain C string would end.
    EXPECT_EQ(big.str(), std::string("\x00\x00\x00\x01\x02\x03\x04\x05", 8));

    std::ostringstream little;
    d.save(little, ENDIAN_LITTLE);
    EXPECT_EQ(little.str(), std::string("\x01\x00\x00\x00\x05\x04\x03\x02", 8));
}

TEST(Dimension, LoadRestoresWhatSaveWrote)
{
    for (Endian endian : {ENDIAN_BIG, ENDIAN_LITTLE}) {
        _dimension<int> original(-7, 2147483647);
        std::stringstream stream;
        original.save(stream, endian);

        // Starting from 5 and 6, a member that load() failed to set could not pass for a restored
        // one.
        _dimension<int> loaded(5, 6);
        loaded.load(stream, endian);
        EXPECT_FALSE(stream.fail());
        EXPECT_EQ(loaded.width, -7);
        EXPECT_EQ(loaded.height, 2147483647);
    }
}

TEST(Dimension, ShortStreamSetsFailbitAndKeepsUnreadMembers)
{
    // Six bytes hold a whole width, 9, but only half of a height.
    std::istringstream onlyWidth(std::string("\x00\x00\x00\x09\x00\x01", 6));
    _dimension<int> d(5, 6);
    d.load(onlyWidth, ENDIAN_BIG);
    EXPECT_TRUE(onlyWidth.fail());
    // The width is stored although the height then fails, so a failed load can leave a mix of new
    // and old, here 9 by 6. Callers have to test the stream before using the result.
    EXPECT_EQ(d.width, 9);
    EXPECT_EQ(d.height, 6);

    std::istringstream nothing;
    _dimension<int> e(5, 6);
    e.load(nothing, ENDIAN_LITTLE);
    EXPECT_TRUE(nothing.fail());
    EXPECT_EQ(e.width, 5);
    EXPECT_EQ(e.height, 6);
}
