#include "framework/IndexLookups.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "support/GuardedBuffer.h"

namespace {

using namespace Vantrel;
using test_support::GuardedBuffer;

// A table of `entries` random results of Bytes bytes, with the room after its last entry that
// the plain row's words may read.
template <std::size_t Bytes>
std::vector<unsigned char> randomTable(int entries, std::mt19937& random)
{
    std::vector<unsigned char> table(static_cast<std::size_t>(entries) * Bytes + 16);
    for (unsigned char& b : table)
        b = static_cast<unsigned char>(random());
    return table;
}

// Row lengths around the 64-index steps, and one of many steps.
const std::ptrdiff_t kCounts[] = {0, 1, 2, 21, 63, 64, 65, 127, 128, 129, 200, 1000};

// Each row of indexes (below the table's entry count, ending at an unmapped page) looked up into
// a destination that ends at an unmapped page too: every result at its place, and no byte before
// the row written. The plain row always; the row through byte planes where the CPU runs it.
template <std::size_t Bytes>
void expectRowsLookUpEachResult(int entries)
{
    std::mt19937 random(static_cast<unsigned>(7 * Bytes + static_cast<std::size_t>(entries)));
    const std::vector<unsigned char> table = randomTable<Bytes>(entries, random);
    const IndexLookups::BytePlanes planes(table.data(), Bytes, entries);
    for (const std::ptrdiff_t count : kCounts) {
        SCOPED_TRACE(::testing::Message() << Bytes << "-byte results, " << entries << " entries, " << count << " indexes");
        GuardedBuffer indexes(static_cast<std::size_t>(count));
        for (std::ptrdiff_t i = 0; i < count; ++i)
            indexes.data[i] = static_cast<unsigned char>(random() % static_cast<unsigned>(entries));
        std::vector<unsigned char> expected(static_cast<std::size_t>(count) * Bytes);
        for (std::ptrdiff_t i = 0; i < count; ++i)
            std::memcpy(&expected[static_cast<std::size_t>(i) * Bytes], &table[indexes.data[i] * Bytes], Bytes);

        const auto check = [&](bool throughPlanes) {
            constexpr std::size_t before = 64;
            const std::size_t bytes = static_cast<std::size_t>(count) * Bytes;
            GuardedBuffer out(bytes + before);
            std::memset(out.data, 0xA5, bytes + before);
            unsigned char* dst = out.data + before;
            if (throughPlanes)
                IndexLookups::lookUp<Bytes>(dst, indexes.data, count, table.data(), &planes);
            else
                IndexLookups::lookUpPlain<Bytes>(dst, indexes.data, count, table.data());
            EXPECT_EQ(std::vector<unsigned char>(dst, dst + bytes), expected) << (throughPlanes ? "byte planes" : "plain row");
            EXPECT_EQ(std::vector<unsigned char>(out.data, dst), std::vector<unsigned char>(before, 0xA5));
        };
        check(false);
        if (IndexLookups::takesBytePlanes<unsigned char>(Bytes))
            check(true);
    }
}

TEST(IndexLookups, RowsOfEightBitIndexesGiveEachIndexsResult)
{
    // Full tables (the top bit of the index choosing the planes' upper half) and short ones.
    for (const int entries : {256, 77, 1}) {
        expectRowsLookUpEachResult<1>(entries);
        expectRowsLookUpEachResult<2>(entries);
        expectRowsLookUpEachResult<3>(entries);
        expectRowsLookUpEachResult<4>(entries);
        expectRowsLookUpEachResult<6>(entries);
        expectRowsLookUpEachResult<8>(entries);
    }
    // Larger results take the plain row alone.
    expectRowsLookUpEachResult<12>(200);
    expectRowsLookUpEachResult<16>(256);
}

TEST(IndexLookups, SingleBytesMayReplaceTheirIndexesInPlace)
{
    std::mt19937 random(5);
    const std::vector<unsigned char> table = randomTable<1>(256, random);
    const IndexLookups::BytePlanes planes(table.data(), 1, 256);
    std::vector<unsigned char> row(333);
    for (unsigned char& v : row)
        v = static_cast<unsigned char>(random());
    std::vector<unsigned char> expected(row.size());
    for (std::size_t i = 0; i < row.size(); ++i)
        expected[i] = table[row[i]];
    std::vector<unsigned char> plain = row;
    IndexLookups::lookUpPlain<1>(plain.data(), plain.data(), static_cast<std::ptrdiff_t>(plain.size()), table.data());
    EXPECT_EQ(plain, expected);
    if (IndexLookups::takesBytePlanes<unsigned char>(1)) {
        IndexLookups::lookUp<1>(row.data(), row.data(), static_cast<std::ptrdiff_t>(row.size()), table.data(), &planes);
        EXPECT_EQ(row, expected);
    }
}

TEST(IndexLookups, OnlyEightBitIndexesWithResultsOfUpToEightBytesTakeBytePlanes)
{
    EXPECT_FALSE(IndexLookups::takesBytePlanes<unsigned char>(0));
    EXPECT_FALSE(IndexLookups::takesBytePlanes<unsigned char>(12));
    EXPECT_FALSE(IndexLookups::takesBytePlanes<unsigned short>(3));
    EXPECT_FALSE(IndexLookups::takesBytePlanes<float>(1));
}

// Sixteen-bit indexes reach past 256 entries: the plain row reads them whole.
TEST(IndexLookups, SixteenBitIndexesReachTheWholeTable)
{
    std::mt19937 random(9);
    const std::vector<unsigned char> table = randomTable<3>(1000, random);
    std::vector<unsigned short> indexes(131);
    for (unsigned short& v : indexes)
        v = static_cast<unsigned short>(random() % 1000u);
    std::vector<unsigned char> out(indexes.size() * 3), expected(indexes.size() * 3);
    for (std::size_t i = 0; i < indexes.size(); ++i)
        std::memcpy(&expected[3 * i], &table[3u * indexes[i]], 3);
    IndexLookups::lookUp<3>(out.data(), indexes.data(), static_cast<std::ptrdiff_t>(indexes.size()), table.data(), nullptr);
    EXPECT_EQ(out, expected);
}

}  // namespace
