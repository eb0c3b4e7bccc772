#ifndef VR_TINCTOR_FRAMEWORK_RASTER_H
#define VR_TINCTOR_FRAMEWORK_RASTER_H

#include <cstddef>
#include <cstdint>

#include <vr_common/ImageBufferInfo.h>

#include "framework/Dimension.h"

namespace Vantrel {

// p moved by a signed number of bytes. Done on the address as an integer, so that cursors may
// point one row or one pixel past a caller's buffer (or be computed from a null raster) without
// pointer arithmetic outside an object; all offsets are std::ptrdiff_t, so a raster of any size
// the address space holds is reached without a 32-bit product wrapping.
template <typename T>
T* offsetBytes(T* p, std::ptrdiff_t bytes)
{
    return reinterpret_cast<T*>(reinterpret_cast<std::uintptr_t>(p) + static_cast<std::uintptr_t>(bytes));
}

// The product wraps as the address arithmetic does: the cursors of a description that transform()
// will refuse (a width of INT_MIN times a pixel stride of INT_MIN) are still computed by the
// setters, without overflow.
template <typename T>
T* offsetSamples(T* p, std::ptrdiff_t samples)
{
    return reinterpret_cast<T*>(reinterpret_cast<std::uintptr_t>(p) +
                                static_cast<std::uintptr_t>(samples) * static_cast<std::uintptr_t>(sizeof(T)));
}

// The pixels of one row: count pixels, step samples apart, from first; end is one step past the
// last pixel.
template <typename T>
struct RowView {
    T* first;
    int step;
    int count;
    T* end;

    static RowView at(T* first, int step, int count)
    {
        return RowView{first, step, count, offsetSamples(first, static_cast<std::ptrdiff_t>(count) * step)};
    }
};

// A cursor on one row of a raster; rowBytes is the distance in bytes from one row to the next.
template <typename T>
struct RowIterator {
    int rowBytes;
    int width;
    RowView<T> row;

    void advance() { row = RowView<T>::at(offsetBytes(row.first, rowBytes), row.step, width); }
};

// A view of a caller-owned pixel buffer of sample type T: address, size, row stride in bytes and
// description, with cursors on the first row and on the row just past the last. It never owns,
// allocates or frees the pixels and validates nothing; the transform driver checks what it uses.
//
// The pixel step is 1 sample in a planar layout, else info.pixelStride samples.
template <typename T>
class Raster {
public:
    Raster() : data(nullptr), firstRow{0, 0, {nullptr, 0, 0, nullptr}}, endRow{0, 0, {nullptr, 0, 0, nullptr}}, rowBytes(0)
    {
    }

    Raster(T* pixels, _dimension<int> dimensions, int stride, const ImageBufferInfo& description)
        : data(pixels), size(dimensions), info(description), rowBytes(stride)
    {
        const int step = info.planar ? 1 : info.pixelStride;
        firstRow = RowIterator<T>{rowBytes, size.width, RowView<T>::at(data, step, size.width)};
        endRow = RowIterator<T>{
            rowBytes, size.width,
            RowView<T>::at(offsetBytes(data, static_cast<std::ptrdiff_t>(size.height) * rowBytes), step, size.width)};
    }

    Raster(const Raster&) = default;
    Raster& operator=(const Raster&) = default;
    virtual ~Raster() = default;

    // The number of pixel steps the row walk makes per row, and the number of rows: what the walk
    // from firstRow to endRow covers for non-negative sizes (a zero step or row stride covers
    // nothing, as its cursor starts at its end).
    std::ptrdiff_t pixelsPerRow() const { return firstRow.row.step == 0 ? 0 : size.width; }
    std::ptrdiff_t rowCount() const { return rowBytes == 0 ? 0 : size.height; }

    T* data;
    _dimension<int> size;
    ImageBufferInfo info;
    RowIterator<T> firstRow;
    RowIterator<T> endRow;
    int rowBytes;
};

}  // namespace Vantrel

#endif
