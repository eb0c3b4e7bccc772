#include "framework/RasterTransformer.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include "conversions/PixelCopier.h"
#include "registration/FactoryImps.h"
#include "vr_common/Clut.h"
#include "vr_common/Exception.h"
#include "vr_common/ImageBufferInfo.h"

// Rasters spanning more than 4 GiB, to show that no offset is a wrapping 32-bit product. The
// memory is a sparse anonymous mapping: only the pages a test writes cost memory (reading an
// untouched page gives zeros without allocating), and a PROT_NONE page right after the footprint
// faults on any access beyond it.

namespace {

using namespace Vantrel;

constexpr std::ptrdiff_t MiB = std::ptrdiff_t(1) << 20;
constexpr std::ptrdiff_t GiB = std::ptrdiff_t(1) << 30;

// A mapping that holds `footprint` bytes ending exactly at a guard page.
class SparseBuffer {
public:
    explicit SparseBuffer(std::ptrdiff_t footprint)
    {
        const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        const std::size_t bytes = static_cast<std::size_t>(footprint);
        const std::size_t usable = (bytes + page - 1) / page * page;
        length_ = usable + page;
        void* p = mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED)
            return;
        base_ = static_cast<unsigned char*>(p);
        if (mprotect(base_ + usable, page, PROT_NONE) != 0) {
            munmap(base_, length_);
            base_ = nullptr;
            return;
        }
        start_ = base_ + (usable - bytes);
    }
    ~SparseBuffer()
    {
        if (base_ != nullptr)
            munmap(base_, length_);
    }
    SparseBuffer(const SparseBuffer&) = delete;
    SparseBuffer& operator=(const SparseBuffer&) = delete;

    bool ok() const { return base_ != nullptr; }
    // The lowest byte of the footprint.
    unsigned char* start() const { return start_; }

private:
    unsigned char* base_ = nullptr;
    unsigned char* start_ = nullptr;
    std::size_t length_ = 0;
};

// A grey 8-bit layout: `width` pixels `step` bytes apart, `height` rows `rowBytes` apart (negative:
// bottom-up, the first row highest in memory).
struct Layout {
    int width;
    int height;
    int step;
    int rowBytes;

    std::ptrdiff_t footprint() const
    {
        const std::ptrdiff_t rows = static_cast<std::ptrdiff_t>(height - 1) * std::abs(static_cast<std::ptrdiff_t>(rowBytes));
        return rows + static_cast<std::ptrdiff_t>(width - 1) * step + 1;
    }
    // The address a raster of this layout starts at, inside a buffer holding its footprint.
    unsigned char* data(const SparseBuffer& buffer) const
    {
        return rowBytes >= 0 ? buffer.start()
                             : buffer.start() + static_cast<std::ptrdiff_t>(height - 1) * -static_cast<std::ptrdiff_t>(rowBytes);
    }
    std::ptrdiff_t offset(int x, int y) const
    {
        return static_cast<std::ptrdiff_t>(y) * rowBytes + static_cast<std::ptrdiff_t>(x) * step;
    }
    ImageBufferInfo info() const
    {
        ImageBufferInfo grey(ColorSpace::GRAYSCALE, ImageBufferInfo::UINT8, 8);
        grey.pixelStride = step;
        return grey;
    }
};

using GreyCopier = ColorSpaceTransformer<PixelCopier<unsigned char, unsigned char>>;

unsigned char pattern(int x, int y) { return static_cast<unsigned char>(1 + (x * 7 + y * 13) % 250); }

// The large side is the source: a few pixels across it are written, every other one reads as 0.
// The compact destination must receive every pixel, each from its own address.
void copyFromLargeSource(const Layout& large, const std::vector<std::pair<int, int>>& marked)
{
    SparseBuffer source(large.footprint());
    if (!source.ok())
        GTEST_SKIP() << "cannot reserve " << large.footprint() << " bytes of address space";
    unsigned char* srcData = large.data(source);
    for (const auto& [x, y] : marked)
        srcData[large.offset(x, y)] = pattern(x, y);

    const Layout compact{large.width, large.height, 1, large.width};
    std::vector<unsigned char> dst(static_cast<std::size_t>(compact.footprint()), 0xEE);
    GreyCopier t;
    t.setSource(srcData, _dimension<int>(large.width, large.height), large.rowBytes, large.info());
    t.setDestination(dst.data(), _dimension<int>(compact.width, compact.height), compact.rowBytes, compact.info());
    t.transform();

    std::vector<unsigned char> expected(dst.size(), 0);
    for (const auto& [x, y] : marked)
        expected[static_cast<std::size_t>(compact.offset(x, y))] = pattern(x, y);
    EXPECT_EQ(dst, expected);
}

// The large side is the destination: every pixel is written (one page each), at its own address.
void copyIntoLargeDestination(const Layout& large)
{
    SparseBuffer destination(large.footprint());
    if (!destination.ok())
        GTEST_SKIP() << "cannot reserve " << large.footprint() << " bytes of address space";
    unsigned char* dstData = large.data(destination);

    const Layout compact{large.width, large.height, 1, large.width};
    std::vector<unsigned char> src(static_cast<std::size_t>(compact.footprint()));
    for (int y = 0; y < large.height; ++y)
        for (int x = 0; x < large.width; ++x)
            src[static_cast<std::size_t>(compact.offset(x, y))] = pattern(x, y);
    GreyCopier t;
    t.setSource(src.data(), _dimension<int>(compact.width, compact.height), compact.rowBytes, compact.info());
    t.setDestination(dstData, _dimension<int>(large.width, large.height), large.rowBytes, large.info());
    t.transform();

    int wrong = 0;
    for (int y = 0; y < large.height; ++y)
        for (int x = 0; x < large.width; ++x)
            if (dstData[large.offset(x, y)] != pattern(x, y) && ++wrong <= 5)
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") holds " << +dstData[large.offset(x, y)];
    EXPECT_EQ(wrong, 0);
    // The byte after the first pixel of the last row was never touched.
    if (large.step > 1) {
        EXPECT_EQ(dstData[large.offset(0, large.height - 1) + 1], 0);
    }
}

// Rows 1 MiB apart: 4200 of them span 4.1 GiB, so height x rowBytes exceeds 2^32.
TEST(LargeRaster, RowsBeyondFourGiBFromTheSource)
{
    const Layout tall{1, 4200, 1, static_cast<int>(MiB)};
    copyFromLargeSource(tall, {{0, 0}, {0, 2047}, {0, 2048}, {0, 4095}, {0, 4096}, {0, 4199}});
}

TEST(LargeRaster, RowsBeyondFourGiBIntoTheDestination)
{
    copyIntoLargeDestination(Layout{1, 4200, 1, static_cast<int>(MiB)});
}

// The largest row strides: INT_MAX forward, and INT_MIN + 1 bottom-up, three rows each.
TEST(LargeRaster, ExtremeRowStrides)
{
    for (int rowBytes : {INT_MAX, INT_MIN + 1}) {
        SCOPED_TRACE(rowBytes);
        const Layout layout{2, 3, 1, rowBytes};
        copyFromLargeSource(layout, {{0, 0}, {1, 0}, {0, 1}, {1, 2}});
        copyIntoLargeDestination(layout);
    }
}

// Pixels 64 KiB apart: 65537 of them put the last one at 4 GiB, so width x step exceeds 2^32.
// Only the source is laid out this way (a destination would write a page per pixel); the
// destination gets a stride of 1 GiB over five pixels instead, the last again at 4 GiB.
TEST(LargeRaster, PixelsBeyondFourGiBWithinOneRow)
{
    // One row: any row stride but 0 (which converts no row at all).
    copyFromLargeSource(Layout{65537, 1, 65536, 1}, {{0, 0}, {32768, 0}, {65535, 0}, {65536, 0}});
    copyIntoLargeDestination(Layout{5, 1, static_cast<int>(GiB), 1});
}

// Bottom-up: the first row sits 4.1 GiB above the last one.
TEST(LargeRaster, BottomUpRowsBeyondFourGiB)
{
    const Layout bottomUp{1, 4200, 1, -static_cast<int>(MiB)};
    copyFromLargeSource(bottomUp, {{0, 0}, {0, 2048}, {0, 4096}, {0, 4199}});
    copyIntoLargeDestination(bottomUp);
}

// The source indexes are all checked before the walk, over the same 4.1 GiB: a bad index in the
// last row is found, and once fixed the last row converts through the table.
TEST(LargeRaster, SourceIndexCheckReachesTheLastRow)
{
    const Layout tall{1, 4200, 1, static_cast<int>(MiB)};
    SparseBuffer source(tall.footprint());
    if (!source.ok())
        GTEST_SKIP() << "cannot reserve " << tall.footprint() << " bytes of address space";
    unsigned char* indexes = tall.data(source);
    indexes[tall.offset(0, 4199)] = 2;  // the table has entries 0 and 1

    const unsigned char entries[] = {5, 9};
    const ImageBufferInfo grey(ColorSpace::GRAYSCALE, ImageBufferInfo::UINT8, 8);
    std::vector<unsigned char> dst(4200, 0xEE);
    GreyCopier t;
    t.setSourceClut(Clut(grey, 2, entries));
    t.setSource(indexes, _dimension<int>(1, 4200), tall.rowBytes, tall.info());
    t.setDestination(dst.data(), _dimension<int>(1, 4200), 1, grey);
    try {
        t.transform();
        ADD_FAILURE() << "the index in the last row was not checked";
    } catch (const InvalidArgumentException& e) {
        EXPECT_STREQ(e.what(), "Source raster holds an index outside its lookup table");
    }
    EXPECT_EQ(dst, std::vector<unsigned char>(4200, 0xEE));

    indexes[tall.offset(0, 4199)] = 1;
    t.transform();
    std::vector<unsigned char> expected(4200, 5);
    expected.back() = 9;
    EXPECT_EQ(dst, expected);
}

}  // namespace
