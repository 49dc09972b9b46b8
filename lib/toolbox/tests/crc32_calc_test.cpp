/*
 * Compares crc32_calc_buffer with zlib's crc32 over repeatable pseudo-random data and a few known
 * values. A result can be passed back in as the start of the next call, so data cut into pieces
 * must end at the same CRC as one pass. A null buffer is accepted with length zero, while a null
 * buffer with a length must stop the system.
 */
#include "toolbox/crc32_calc.h"

#include <gtest/gtest.h>

#include "expect_crash.h"
#include <zlib.h>

#include <random>
#include <vector>

namespace {

// The generator's sequence is fixed by the C++ standard, so a seed gives the same bytes on each
// run.
std::vector<uint8_t> random_bytes(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> bytes(size);
    for(auto& b : bytes) b = static_cast<uint8_t>(rng());
    return bytes;
}

uint32_t zlib_crc(uint32_t crc, const std::vector<uint8_t>& bytes, size_t from, size_t size) {
    return static_cast<uint32_t>(crc32(crc, bytes.data() + from, static_cast<uInt>(size)));
}

} // namespace

TEST(Crc32, MatchesZlibForEveryLengthUpTo2048) {
    const auto bytes = random_bytes(2048, 1);
    for(size_t size = 0; size <= bytes.size(); size++) {
        ASSERT_EQ(crc32_calc_buffer(0, bytes.data(), size), zlib_crc(0, bytes, 0, size)) << size;
    }
}

TEST(Crc32, KnownValues) {
    EXPECT_EQ(crc32_calc_buffer(0, "123456789", 9), 0xCBF43926U);
    EXPECT_EQ(crc32_calc_buffer(0, "", 0), 0U);
    // With no bytes the start value comes back even for null, where zlib's own crc32 would return
    // 0.
    EXPECT_EQ(crc32_calc_buffer(0x12345678U, nullptr, 0), 0x12345678U);
    const std::vector<uint8_t> ones(64, 0xFF);
    EXPECT_EQ(crc32_calc_buffer(0, ones.data(), ones.size()), zlib_crc(0, ones, 0, ones.size()));
}

// Continuing from the last result equals one pass over the whole buffer, wherever it is cut.
TEST(Crc32, ContinuedInPiecesEqualsOnePass) {
    const auto bytes = random_bytes(1500, 2);
    const uint32_t whole = crc32_calc_buffer(0, bytes.data(), bytes.size());
    ASSERT_EQ(whole, zlib_crc(0, bytes, 0, bytes.size()));
    // The last cut is 1498, which leaves two bytes; the odd step moves the second piece through
    // all alignments.
    for(size_t cut = 0; cut <= bytes.size(); cut += 7) {
        const uint32_t first = crc32_calc_buffer(0, bytes.data(), cut);
        EXPECT_EQ(crc32_calc_buffer(first, bytes.data() + cut, bytes.size() - cut), whole) << cut;
    }
    // Many 512-byte pieces, as a file is read.
    uint32_t crc = 0;
    // The 1500 bytes go in as 512, 512 and 476.
    for(size_t at = 0; at < bytes.size(); at += 512) {
        const size_t piece = std::min<size_t>(512, bytes.size() - at);
        crc = crc32_calc_buffer(crc, bytes.data() + at, piece);
    }
    EXPECT_EQ(crc, whole);
}

TEST(Crc32, ContinuesFromAnyValueAsZlibDoes) {
    const auto bytes = random_bytes(300, 3);
    std::mt19937 rng(4);
    for(int i = 0; i < 200; i++) {
        const uint32_t start = static_cast<uint32_t>(rng());
        ASSERT_EQ(crc32_calc_buffer(start, bytes.data(), bytes.size()), zlib_crc(start, bytes, 0, bytes.size()));
    }
}

using Crc32DeathTest = ::testing::Test;

TEST_F(Crc32DeathTest, NullBufferWithBytesStopsTheSystem) {
    EXPECT_CRASH(crc32_calc_buffer(0, nullptr, 1), "vexa_check failed");
}
