#ifndef VR_TINCTOR_FRAMEWORK_RASTERTRANSFORMER_H
#define VR_TINCTOR_FRAMEWORK_RASTERTRANSFORMER_H

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <type_traits>
#include <vector>

#include <vr_common/Clut.h>
#include <vr_common/Exception.h>
#include <vr_common/ImageBufferInfo.h>
#include <vr_common/ImageTransformer.h>

#include "framework/Dimension.h"
#include "framework/IndexLookups.h"
#include "framework/NearestEntry.h"
#include "framework/Raster.h"
#include "framework/TypedPixel.h"

// VR_TINCTOR_ROW_KERNELS=0 builds the reference rows alone, without any fast row.
#ifndef VR_TINCTOR_ROW_KERNELS
#define VR_TINCTOR_ROW_KERNELS 1
#endif

namespace Vantrel {

// The transformer object: rasters, lookup tables and the four range settings, stored by the
// setters exactly as given. Nothing is checked until transform().
template <typename DstT, typename SrcT>
class RasterTransformer : public ImageTransformer {
public:
    // FLT_MAX as a width and 0 as a centre mean "not set".
    static constexpr float unsetWidth = FLT_MAX;
    static constexpr float unsetCenter = 0.0f;

    void setDestination(void* data, _dimension<int> size, int rowBytes, const ImageBufferInfo& info) override
    {
        destinationRaster = Raster<DstT>(static_cast<DstT*>(data), size, rowBytes, info);
    }
    void setDestinationClut(const Clut& clut) override { destinationClut = clut; }
    void setSource(void* data, _dimension<int> size, int rowBytes, const ImageBufferInfo& info) override
    {
        sourceRaster = Raster<SrcT>(static_cast<SrcT*>(data), size, rowBytes, info);
    }
    void setSourceClut(const Clut& clut) override { sourceClut = clut; }
    void setSourceRangeWidth(float value) override { sourceRangeWidth = value; }
    void setSourceRangeCenter(float value) override { sourceRangeCenter = value; }
    void setDestinationRangeWidth(float value) override { destinationRangeWidth = value; }
    void setDestinationRangeCenter(float value) override { destinationRangeCenter = value; }

    Raster<SrcT> sourceRaster;
    Clut sourceClut;
    Raster<DstT> destinationRaster;
    Clut destinationClut;
    float sourceRangeWidth = unsetWidth;
    float sourceRangeCenter = unsetCenter;
    float destinationRangeWidth = unsetWidth;
    float destinationRangeCenter = unsetCenter;
};

// A row converted without lookup tables: count pixels from src (srcStep samples apart) into dst
// (dstStep samples apart).
template <typename PT>
using RowKernel = void (*)(PT& op, typename PT::DestinationSample* dst, std::ptrdiff_t dstStep,
                           const typename PT::SourceSample* src, std::ptrdiff_t srcStep, std::ptrdiff_t count);

// The reference row: the family's convertPixel, pixel by pixel.
template <typename PT>
void convertRowReference(PT& op, typename PT::DestinationSample* dst, std::ptrdiff_t dstStep,
                         const typename PT::SourceSample* src, std::ptrdiff_t srcStep, std::ptrdiff_t count)
{
    for (std::ptrdiff_t i = 0; i < count; ++i)
        op.convertPixel(dst + i * dstStep, src + i * srcStep);
}

// A family may offer faster rows for layouts it knows by a member
//     RowKernel<PT> selectRowKernel(std::ptrdiff_t dstStep, std::ptrdiff_t srcStep, std::ptrdiff_t pixelCount);
// (const or not) returning null where it has none. It is asked once per transform, after prepare
// and the range settings, with the number of pixels the transform will convert, so it may build
// what its kernel needs (a table of every mapped sample, say) into the operator where that pays;
// the kernel it returns must give exactly the bits of convertRowReference.
template <typename PT, typename = void>
struct HasRowKernels : std::false_type {};
template <typename PT>
struct HasRowKernels<PT, std::void_t<decltype(std::declval<PT&>().selectRowKernel(std::ptrdiff_t{}, std::ptrdiff_t{}, std::ptrdiff_t{}))>>
    : std::true_type {};

template <typename PT>
RowKernel<PT> chooseRowKernel(PT& op, std::ptrdiff_t dstStep, std::ptrdiff_t srcStep, std::ptrdiff_t pixelCount)
{
    if constexpr (HasRowKernels<PT>::value) {
        if (RowKernel<PT> kernel = op.selectRowKernel(dstStep, srcStep, pixelCount))
            return kernel;
    }
    return &convertRowReference<PT>;
}

// Adds the pixel operator, prepared afresh by every transform, and the row loop.
template <typename PT>
class BasicRasterTransformer
    : public RasterTransformer<typename PT::DestinationSample, typename PT::SourceSample> {
public:
    using DstT = typename PT::DestinationSample;
    using SrcT = typename PT::SourceSample;

    PT pixelTransformer;

protected:
    // A source table's entries converted into pixels of the destination's layout (entry e at
    // e * step), and the positions the conversion writes, the same for every entry; leading: they
    // are 0 .. writtenCount - 1. Where they are the whole pixel and the rows' lookups take byte
    // planes (see IndexLookups), the pixels as planes too.
    struct ConvertedEntries {
        std::vector<DstT> pixels;
        std::ptrdiff_t step = 0;
        int written[ImageBufferInfo::maxSamples] = {};
        int writtenCount = 0;
        bool leading = true;
        std::optional<IndexLookups::BytePlanes> planes;
    };

    // What one transform fixes for all its rows.
    struct RowPlan {
        std::ptrdiff_t pixels;        // pixels per row walked: the shorter row's count (all of a run of abutting rows)
        RowKernel<PT> kernel;         // rows without lookup tables, and the blocks below
        TypedPixel<DstT>* scratch;    // the converted pixel of the plain scan, or null
        NearestEntry<DstT>* nearest;  // the destination table's search, or null for the plain scan
        DstT* entries;                // entryBlock converted pixels in the table's layout, for the search
        std::ptrdiff_t entryStep;     // samples per pixel there: the table's numSamples
        const SrcT* sourceTable;      // the source table's first entry (entries packed), or null
        SrcT* gathered;               // entryBlock source entries gathered for the kernel
        std::ptrdiff_t sourceStep;    // samples per source entry: the source table's numSamples
        const DstT* answers;          // the index sample of each source value or source entry (see transform()), or null
        const IndexLookups::BytePlanes* answerPlanes;  // those answers as byte planes, or null
        const ConvertedEntries* converted;  // the source table's entries converted ahead, or null
    };

    // Pixels converted by the row kernel at a time before the search looks them up.
    static constexpr std::ptrdiff_t entryBlock = 256;

    // One row: straight through the kernel, or through the lookup tables. With a source table
    // each source sample is an index whose entry is converted; with a destination table the pixel
    // is converted and the index of the nearest entry is written into the destination's first
    // sample. Where the kernel serves (always with a source table alone; with a destination
    // table when its search does), a block of pixels at a time: the source table's entries are
    // gathered into a packed block, the kernel converts the block (into the destination row, or
    // into pixels of the destination table's layout whose samples the conversion does not write
    // stay 0, as in the scratch pixel), then the search looks each pixel up.
    void transformRow(const RowView<DstT>& dstRow, const RowView<SrcT>& srcRow, const RowPlan& plan)
    {
        const bool sourceIndexed = this->sourceClut.hasEntries;
        const bool destinationIndexed = this->destinationClut.hasEntries;
        if (!sourceIndexed && !destinationIndexed) {
            plan.kernel(pixelTransformer, dstRow.first, dstRow.step, srcRow.first, srcRow.step, plan.pixels);
            return;
        }
        DstT* d = dstRow.first;
        const SrcT* s = srcRow.first;
        if (plan.converted != nullptr) {
            copyConvertedEntries(d, dstRow.step, s, srcRow.step, plan.pixels, *plan.converted);
            return;
        }
        if (plan.answers != nullptr) {
            if (packedLookups(d, dstRow.step, sizeof(DstT), s, srcRow.step, plan.pixels))
                return IndexLookups::lookUp<sizeof(DstT)>(reinterpret_cast<unsigned char*>(d), s, plan.pixels,
                                                          reinterpret_cast<const unsigned char*>(plan.answers), plan.answerPlanes);
            for (std::ptrdiff_t i = 0; i < plan.pixels; ++i, d += dstRow.step, s += srcRow.step)
                *d = plan.answers[indexFromSample(*s)];
            return;
        }
        if (!destinationIndexed || plan.nearest != nullptr) {
            int indexes[entryBlock];
            for (std::ptrdiff_t done = 0; done < plan.pixels; done += entryBlock) {
                const std::ptrdiff_t n = std::min(entryBlock, plan.pixels - done);
                const SrcT* block = s;
                std::ptrdiff_t blockStep = srcRow.step;
                if (sourceIndexed) {
                    for (std::ptrdiff_t k = 0; k < n; ++k)
                        std::memcpy(plan.gathered + k * plan.sourceStep,
                                    plan.sourceTable + indexFromSample(s[k * srcRow.step]) * plan.sourceStep,
                                    static_cast<std::size_t>(plan.sourceStep) * sizeof(SrcT));
                    block = plan.gathered;
                    blockStep = plan.sourceStep;
                }
                if (destinationIndexed) {
                    if constexpr (nearestEntrySearchable<DstT>) {
                        plan.kernel(pixelTransformer, plan.entries, plan.entryStep, block, blockStep, n);
                        plan.nearest->findBlock(plan.entries, plan.entryStep, n, indexes);
                        for (std::ptrdiff_t k = 0; k < n; ++k, d += dstRow.step)
                            *d = sampleFromIndex(indexes[k]);
                    }
                } else {
                    plan.kernel(pixelTransformer, d, dstRow.step, block, blockStep, n);
                    d += n * dstRow.step;
                }
                s += n * srcRow.step;
            }
            return;
        }
        for (std::ptrdiff_t i = 0; i < plan.pixels; ++i, d += dstRow.step, s += srcRow.step) {
            const SrcT* pixel = s;
            if (sourceIndexed)
                this->sourceClut.getEntry(indexFromSample(*s), pixel);
            pixelTransformer.convertPixel(plan.scratch->samples(), pixel);
            *d = sampleFromIndex(this->destinationClut.getIndex(plan.scratch->samples()));
        }
    }

    // Each pixel's converted entry copied into it, the positions the conversion writes only:
    // where those are the first 1 to 4 samples of the pixel, as one copy of a constant size.
    // Where the written samples fill the pixel (dstStep of them) and the rows qualify (see
    // packedLookups), as a row of index lookups.
    static void copyConvertedEntries(DstT* d, std::ptrdiff_t dstStep, const SrcT* s, std::ptrdiff_t srcStep, std::ptrdiff_t pixels,
                                     const ConvertedEntries& c)
    {
        const bool leading = c.leading;
        const auto copy = [&](auto samples) {
            constexpr std::size_t bytes = decltype(samples)::value * sizeof(DstT);
            if (dstStep == decltype(samples)::value && c.step == dstStep && packedLookups(d, dstStep, bytes, s, srcStep, pixels))
                return IndexLookups::lookUp<bytes>(reinterpret_cast<unsigned char*>(d), s, pixels,
                                                   reinterpret_cast<const unsigned char*>(c.pixels.data()),
                                                   c.planes ? &*c.planes : nullptr);
            for (std::ptrdiff_t i = 0; i < pixels; ++i, d += dstStep, s += srcStep)
                std::memcpy(d, c.pixels.data() + indexFromSample(*s) * c.step, bytes);
        };
        if (leading && c.writtenCount == 1)
            return copy(std::integral_constant<int, 1>());
        if (leading && c.writtenCount == 2)
            return copy(std::integral_constant<int, 2>());
        if (leading && c.writtenCount == 3)
            return copy(std::integral_constant<int, 3>());
        if (leading && c.writtenCount == 4)
            return copy(std::integral_constant<int, 4>());
        for (std::ptrdiff_t i = 0; i < pixels; ++i, d += dstStep, s += srcStep) {
            const DstT* entry = c.pixels.data() + indexFromSample(*s) * c.step;
            for (int k = 0; k < c.writtenCount; ++k)
                d[c.written[k]] = entry[c.written[k]];
        }
    }

    // Whether a row of index lookups may run as IndexLookups::lookUp: in a build with fast rows, integer
    // indexes one after another (step 1), each pixel's `bytes` bytes of results one after another
    // (dstStep samples of them), and the two rows apart in memory, or the same row where both
    // take as many bytes a pixel, so that reading indexes ahead of the stores changes nothing.
    static bool packedLookups(const DstT* d, std::ptrdiff_t dstStep, std::size_t bytes, const SrcT* s, std::ptrdiff_t srcStep,
                              std::ptrdiff_t pixels)
    {
        if (!VR_TINCTOR_ROW_KERNELS || !std::is_integral_v<SrcT> || srcStep != 1 ||
            static_cast<std::size_t>(dstStep) * sizeof(DstT) != bytes)
            return false;
        const auto out = reinterpret_cast<std::uintptr_t>(d), in = reinterpret_cast<std::uintptr_t>(s);
        const std::size_t outBytes = static_cast<std::size_t>(pixels) * bytes, inBytes = static_cast<std::size_t>(pixels) * sizeof(SrcT);
        return out + outBytes <= in || in + inBytes <= out || (out == in && bytes == sizeof(SrcT));
    }

    // A source index sample: its value, truncated toward zero for float samples (the driver has
    // checked every index against the table before the walk).
    static int indexFromSample(SrcT sample) { return IndexLookups::indexOf(sample); }

    // A destination index sample: the low 8 or 16 bits of the index for integer samples, the
    // nearest float for float samples.
    static DstT sampleFromIndex(int index)
    {
        if constexpr (std::is_integral_v<DstT>)
            return static_cast<DstT>(static_cast<unsigned>(index));
        else
            return static_cast<DstT>(index);
    }
};

// The class the factories instantiate, where transform() is complete.
//
// transform() checks, in this order: both rasters set (destination first), each lookup table
// against its index raster, then the pixel operator's prepare(); then sizes, alignment, the tables
// themselves and every source index. All of this happens before any pixel is written. It then
// applies the range settings and walks the rows.
template <typename PT>
class ColorSpaceTransformer final : public BasicRasterTransformer<PT> {
public:
    using DstT = typename PT::DestinationSample;
    using SrcT = typename PT::SourceSample;
    using Base = BasicRasterTransformer<PT>;

    void transform() override
    {
        const Raster<DstT>& dst = this->destinationRaster;
        const Raster<SrcT>& src = this->sourceRaster;
        const Clut& dstClut = this->destinationClut;
        const Clut& srcClut = this->sourceClut;
        PT& op = this->pixelTransformer;

        if (dst.data == nullptr)
            throw NullPointerException();
        if (src.data == nullptr)
            throw NullPointerException();
        if (srcClut.hasEntries && !indexRasterFits(src.info, srcClut))
            throw InvalidArgumentException("Source raster type incompatible with lookup table");
        if (dstClut.hasEntries && !indexRasterFits(dst.info, dstClut))
            throw InvalidArgumentException("Destination raster type incompatible with lookup table");

        // The operator is prepared for the samples it really converts: table entries on an
        // indexed side, raster samples otherwise.
        op.prepare(dstClut.hasEntries ? dstClut.entryInfo : dst.info, srcClut.hasEntries ? srcClut.entryInfo : src.info);

        checkRaster(dst, "Destination raster has a negative width or height",
                    "Destination raster address or row stride is not a multiple of its sample size");
        checkRaster(src, "Source raster has a negative width or height",
                    "Source raster address or row stride is not a multiple of its sample size");
        if (srcClut.hasEntries && !srcClut.isValid())
            throw InvalidArgumentException("Source lookup table description does not match its entries");
        if (dstClut.hasEntries && !dstClut.isValid())
            throw InvalidArgumentException("Destination lookup table description does not match its entries");

        const std::ptrdiff_t rows = std::min(dst.rowCount(), src.rowCount());
        const std::ptrdiff_t pixels = std::min(dst.pixelsPerRow(), src.pixelsPerRow());
        if (srcClut.hasEntries)
            checkSourceIndexes(rows, pixels);

        applyRangeSettings();

        // The destination table's search, where it serves the table and pays for the pixels (or
        // is already built for this table), and the block its row kernel converts into: without
        // a source table the kernel is chosen for the table's layout (the destination raster only
        // receives indexes).
        std::vector<DstT> entries;
        std::ptrdiff_t kernelStep = dst.firstRow.row.step;
        if constexpr (nearestEntrySearchable<DstT>) {
            if (!dstClut.hasEntries || !(nearest_ && nearest_->builtFor(dstClut, rows * pixels))) {
                nearest_.reset();
                if (dstClut.hasEntries && NearestEntry<DstT>::pays(dstClut, rows * pixels))
                    nearest_.emplace(dstClut, rows * pixels);
            }
            if (nearest_) {
                kernelStep = dstClut.entryInfo.pixelStride;
                entries.assign(static_cast<std::size_t>(Base::entryBlock * kernelStep), DstT(0));
            }
        }
        // The plain scan converts each pixel into a scratch pixel, built once per transform from
        // zeros, so that samples of the entry that the conversion does not write are defined (0)
        // when the table compares them.
        std::optional<TypedPixel<DstT>> scratch;
        if (dstClut.hasEntries && !nearest_) {
            const std::vector<DstT> zeros(static_cast<std::size_t>(ImageBufferInfo::maxSamples), DstT(0));
            scratch.emplace(zeros.data(), dstClut.entryInfo, FLT_MAX, 0.0f);
        }
        // With a source table the kernel reads its entries, gathered into packed blocks.
        const SrcT* sourceTable = nullptr;
        std::vector<SrcT> gathered;
        std::ptrdiff_t sourceStep = src.firstRow.row.step;
        if (srcClut.hasEntries) {
            srcClut.getEntry(0, sourceTable);
            sourceStep = srcClut.entryInfo.pixelStride;
            gathered.assign(static_cast<std::size_t>(Base::entryBlock * sourceStep), SrcT(0));
        }
        const RowKernel<PT> kernel = chooseRowKernel(op, kernelStep, sourceStep, rows * pixels);

        // Onto a searched table, pixels that can take few values are answered ahead, each value
        // converted and looked up once (in blocks, through the same kernel and search as the
        // rows' blocks), and the rows then copy each pixel's answer: an 8-bit source of one sample
        // a pixel (one channel, nothing else), 256 values, for transforms of answeredFrom pixels
        // or more; a source table's entries, for convertedFrom times as many pixels as entries.
        const bool entriesAhead = srcClut.hasEntries && rows * pixels >= convertedFrom * srcClut.numEntries();
        std::vector<DstT> answers;
        if constexpr (nearestEntrySearchable<DstT>) {
            if (nearest_ && entriesAhead) {
                answers = answerAhead(kernel, entries.data(), kernelStep, sourceTable, sourceStep, srcClut.numEntries());
            } else if constexpr (std::is_same_v<SrcT, unsigned char>) {
                if (nearest_ && !srcClut.hasEntries && !src.info.planar && src.info.pixelStride == 1 &&
                    ColorSpace::channelCount(src.info.colorSpace.scheme) == 1 && rows * pixels >= answeredFrom) {
                    SrcT values[256];
                    for (int v = 0; v < 256; ++v)
                        values[v] = static_cast<SrcT>(v);
                    answers = answerAhead(kernel, entries.data(), kernelStep, values, 1, 256);
                }
            }
        }

        // A source table into a plain destination: where the image has convertedFrom times as
        // many pixels as the table has entries, the entries are converted once, and the rows copy
        // each pixel's converted entry (see convertEntries).
        std::optional<typename Base::ConvertedEntries> converted;
        if (entriesAhead && !dstClut.hasEntries && !dst.info.planar)
            converted = convertEntries(kernel, sourceTable, sourceStep, dst.firstRow.row.step);
        std::optional<IndexLookups::BytePlanes> answerPlanes;
        if (!answers.empty() && IndexLookups::takesBytePlanes<SrcT>(sizeof(DstT)))
            answerPlanes.emplace(reinterpret_cast<const unsigned char*>(answers.data()), sizeof(DstT),
                                 static_cast<std::ptrdiff_t>(answers.size()));

        // Rows that abut on both sides (each row stride is exactly the extent of the pixels
        // converted per row) are one run of pixels in memory, walked as a single row: the row
        // kernel's per-row costs (its setup, a last partial chunk or vector step) then come once
        // per transform rather than once per row, which is what narrow images and rows of widths
        // that are not a multiple of the kernel's step pay most for. The pixels are the same, met
        // in the same order.
        std::ptrdiff_t walkRows = rows, walkPixels = pixels;
        if (rows > 1 && rowsAbut(dst, pixels) && rowsAbut(src, pixels)) {
            walkRows = 1;
            walkPixels = rows * pixels;
        }
        const typename Base::RowPlan plan{walkPixels,
                                          kernel,
                                          scratch ? &*scratch : nullptr,
                                          nearest_ ? &*nearest_ : nullptr,
                                          entries.empty() ? nullptr : entries.data(),
                                          kernelStep,
                                          sourceTable,
                                          gathered.empty() ? nullptr : gathered.data(),
                                          sourceStep,
                                          answers.empty() ? nullptr : answers.data(),
                                          answerPlanes ? &*answerPlanes : nullptr,
                                          converted ? &*converted : nullptr};

        RowIterator<DstT> d = dst.firstRow;
        RowIterator<SrcT> s = src.firstRow;
        for (std::ptrdiff_t row = 0; row < walkRows; ++row) {
            this->transformRow(d.row, s.row, plan);
            d.advance();
            s.advance();
        }
        // The operator is left as the rows would have left it (a family may keep state from the
        // last pixel it converted): where the rows did not convert, the last pixel's entry is
        // converted once more.
        if (entriesAhead && (converted || !answers.empty()) && pixels > 0) {
            const SrcT* last = offsetSamples(offsetBytes(src.firstRow.row.first, (rows - 1) * src.rowBytes),
                                             (pixels - 1) * src.firstRow.row.step);
            const std::ptrdiff_t step = converted ? converted->step : kernelStep;
            std::vector<DstT> pixel = converted ? std::vector<DstT>(converted->pixels.begin(), converted->pixels.begin() + step)
                                                : std::vector<DstT>(entries.begin(), entries.begin() + step);
            kernel(op, pixel.data(), step, sourceTable + Base::indexFromSample(*last) * sourceStep, sourceStep, 1);
        }
    }

private:
    // The index samples of count pixels (the source samples of each step samples apart): converted
    // into entries (entryBlock pixels of the destination table's layout) and looked up, a block
    // at a time.
    std::vector<DstT> answerAhead(RowKernel<PT> kernel, DstT* entries, std::ptrdiff_t entryStep, const SrcT* pixels,
                                  std::ptrdiff_t step, std::ptrdiff_t count)
    {
        std::vector<DstT> answers(static_cast<std::size_t>(count));
        int indexes[Base::entryBlock];
        for (std::ptrdiff_t done = 0; done < count; done += Base::entryBlock) {
            const std::ptrdiff_t n = std::min(Base::entryBlock, count - done);
            kernel(this->pixelTransformer, entries, entryStep, pixels + done * step, step, n);
            nearest_->findBlock(entries, entryStep, n, indexes);
            for (std::ptrdiff_t k = 0; k < n; ++k)
                answers[static_cast<std::size_t>(done + k)] = Base::sampleFromIndex(indexes[k]);
        }
        return answers;
    }

    // The table's entries converted twice, into pixels first filled with zero bits and then with
    // one bits: a sample the conversion writes comes out the same both times, one it leaves
    // keeps the fill. None where the written positions differ from entry to entry (the rows'
    // own blocks then serve).
    std::optional<typename Base::ConvertedEntries> convertEntries(RowKernel<PT> kernel, const SrcT* table, std::ptrdiff_t tableStep,
                                                                 std::ptrdiff_t step)
    {
        PT& op = this->pixelTransformer;
        const std::ptrdiff_t entries = this->sourceClut.numEntries();
        const std::size_t size = static_cast<std::size_t>(entries * step);
        typename Base::ConvertedEntries c;
        c.step = step;
        // (16 bytes of room after the last entry, for the plain lookups' words.)
        c.pixels.assign(size + 16 / sizeof(DstT), DstT(0));
        std::vector<DstT> ones(size);
        std::memset(static_cast<void*>(ones.data()), 0xFF, size * sizeof(DstT));
        kernel(op, c.pixels.data(), step, table, tableStep, entries);
        kernel(op, ones.data(), step, table, tableStep, entries);
        for (std::ptrdiff_t p = 0; p < step; ++p) {
            std::ptrdiff_t same = 0;
            for (std::ptrdiff_t e = 0; e < entries; ++e)
                same += std::memcmp(&c.pixels[e * step + p], &ones[e * step + p], sizeof(DstT)) == 0;
            if (same == 0)
                continue;
            if (same != entries || c.writtenCount == ImageBufferInfo::maxSamples)
                return std::nullopt;
            c.leading = c.leading && p == c.writtenCount;
            c.written[c.writtenCount++] = static_cast<int>(p);
        }
        const std::size_t bytes = static_cast<std::size_t>(step) * sizeof(DstT);
        if (c.leading && c.writtenCount == step && IndexLookups::takesBytePlanes<SrcT>(bytes))
            c.planes.emplace(reinterpret_cast<const unsigned char*>(c.pixels.data()), bytes, entries);
        return c;
    }

    // The pixels from which an 8-bit one-channel source's 256 values are answered ahead: the
    // answers cost about what converting and searching 256 of the pixels costs.
    static constexpr std::ptrdiff_t answeredFrom = 1024;
    // How many times as many pixels as a source table has entries a transform converts before
    // the entries are converted ahead: two conversions of the table and the test of what they
    // wrote then cost less than a quarter of converting the pixels.
    static constexpr std::ptrdiff_t convertedFrom = 8;

    // The destination table's search, kept from one transform to the next while it is built for
    // the table as it stands (NearestEntry::builtFor compares the entries each transform): the
    // cells it has built serve the next band of an image, or the next image, again. A transformer
    // serves one caller at a time, so the cache needs no lock.
    std::optional<NearestEntry<DstT>> nearest_;

    // An index raster holds one integer sample per pixel, in the table's colour space.
    static bool indexRasterFits(const ImageBufferInfo& info, const Clut& clut)
    {
        const bool integerType = info.dataType == ImageBufferInfo::UINT8 || info.dataType == ImageBufferInfo::UINT16 ||
                                 info.dataType == ImageBufferInfo::UINT32;
        return integerType && info.pixelStride == 1 && info.colorSpace == clut.entryInfo.colorSpace;
    }

    // Whether each row of raster starts where the previous row's pixels end, for rows of
    // `pixels` pixels (pixels > 0): the row stride is the pixels' extent, pixel step by sample
    // size (in a planar raster, the step of 1 sample in each plane).
    template <typename T>
    static bool rowsAbut(const Raster<T>& raster, std::ptrdiff_t pixels)
    {
        const std::ptrdiff_t extent = pixels * raster.firstRow.row.step * static_cast<std::ptrdiff_t>(sizeof(T));
        return pixels > 0 && static_cast<std::ptrdiff_t>(raster.rowBytes) == extent;
    }

    template <typename T>
    static void checkRaster(const Raster<T>& raster, const char* negativeSize, const char* misaligned)
    {
        if (raster.size.width < 0 || raster.size.height < 0)
            throw InvalidArgumentException(negativeSize);
        if (reinterpret_cast<std::uintptr_t>(raster.data) % alignof(T) != 0 ||
            raster.rowBytes % static_cast<int>(sizeof(T)) != 0)
            throw InvalidArgumentException(misaligned);
    }

    // Every index the walk will read must select an entry: reading outside the table is refused
    // before the first pixel is written, not half-way through the image.
    void checkSourceIndexes(std::ptrdiff_t rows, std::ptrdiff_t pixels) const
    {
        const double entries = static_cast<double>(this->sourceClut.numEntries());
        RowIterator<SrcT> s = this->sourceRaster.firstRow;
        if constexpr (std::is_unsigned_v<SrcT>) {
            // Unsigned indexes: the greatest of each row against the table, a loop the compiler
            // vectorises; none at all where the table has an entry for every value of the type.
            if (entries > static_cast<double>(std::numeric_limits<SrcT>::max()))
                return;
            for (std::ptrdiff_t row = 0; row < rows; ++row, s.advance()) {
                const SrcT* p = s.row.first;
                SrcT greatest = 0;
                for (std::ptrdiff_t i = 0; i < pixels; ++i)
                    greatest = std::max(greatest, p[i * s.row.step]);
                if (pixels > 0 && !(static_cast<double>(greatest) < entries))
                    throw InvalidArgumentException("Source raster holds an index outside its lookup table");
            }
            return;
        }
        for (std::ptrdiff_t row = 0; row < rows; ++row, s.advance()) {
            const SrcT* p = s.row.first;
            for (std::ptrdiff_t i = 0; i < pixels; ++i, p += s.row.step) {
                // A float index is truncated toward zero, so (-1, entries) selects an entry; NaN
                // and infinities do not.
                const double index = static_cast<double>(*p);
                if (!(index > -1.0 && index < entries))
                    throw InvalidArgumentException("Source raster holds an index outside its lookup table");
            }
        }
    }

    // Applies the four range settings to the ranges prepare() derived. A width is set unless it is
    // exactly FLT_MAX (compared by bit pattern), a centre unless it is 0, -0 or NaN. A width re-places
    // its range around the range's midpoint and recomputes scale; a centre moves the range,
    // keeping its extent, and leaves scale alone.
    void applyRangeSettings()
    {
        PT& op = this->pixelTransformer;
        if (isSetWidth(this->sourceRangeWidth)) {
            op.sourceRange.setWidthAndCenter(this->sourceRangeWidth, op.sourceRange.midpoint());
            op.updateScale();
        }
        if (isSetCenter(this->sourceRangeCenter))
            op.sourceRange.setWidthAndCenter(static_cast<float>(op.sourceRange.extent()), this->sourceRangeCenter);
        if (isSetWidth(this->destinationRangeWidth)) {
            op.destinationRange.setWidthAndCenter(this->destinationRangeWidth, op.destinationRange.midpoint());
            op.updateScale();
        }
        if (isSetCenter(this->destinationRangeCenter))
            op.destinationRange.setWidthAndCenter(static_cast<float>(op.destinationRange.extent()),
                                                  this->destinationRangeCenter);
    }

    static bool isSetWidth(float width)
    {
        std::uint32_t bits;
        std::memcpy(&bits, &width, sizeof bits);
        return bits != 0x7F7FFFFFu;
    }

    static bool isSetCenter(float center) { return center < 0.0f || center > 0.0f; }
};

}  // namespace Vantrel

#endif
