/*
 * Checks the run-length encoder by exact bytes, by the shape of its packets and by decoding its
 * output again. A packet is a header byte followed by blocks of blk_size bytes: a run has its
 * repeat count as header and one block, a literal has RLE_LITERAL_FLAG plus its count and that
 * many blocks. The decoder here is separate from the encoder and rejects malformed streams, so the
 * two do not share mistakes through common code.
 */
#include "toolbox/rle.h"

#include <gtest/gtest.h>

#include "expect_crash.h"

#include <optional>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The receiving side's decoder; nullopt on a malformed stream.
std::optional<Bytes> rle_decode(const Bytes& encoded, size_t blk_size) {
    Bytes out;
    size_t at = 0;
    while(at < encoded.size()) {
        const uint8_t header = encoded[at++];
        // The flag on its own would mean a literal of no blocks. It fails this test and the next
        // one and ends as malformed.
        if(header >= RLE_LITERAL_FLAG + 1) {
            const size_t n = (header - RLE_LITERAL_FLAG) * blk_size;
            // Compares with the bytes left instead of adding to `at`, so a packet cut short is
            // found before any iterator passes the end.
            if(encoded.size() - at < n) return std::nullopt;
            out.insert(out.end(), encoded.begin() + at, encoded.begin() + at + n);
            at += n;
        } else if(header >= RLE_RUN_MIN && header <= RLE_PACKET_MAX) {
            if(encoded.size() - at < blk_size) return std::nullopt;
            // The block is stored once and repeated `header` times. `at` moves on only after the
            // loop, so each round copies the same bytes.
            for(uint8_t i = 0; i < header; i++) out.insert(out.end(), encoded.begin() + at, encoded.begin() + at + blk_size);
            at += blk_size;
        } else {
            return std::nullopt;
        }
    }
    return out;
}

// Blocks of blk_size bytes, each filled with its letter.
Bytes blocks(const char* letters, size_t blk_size) {
    Bytes out;
    for(const char* p = letters; *p; p++) out.insert(out.end(), blk_size, static_cast<uint8_t>(*p));
    return out;
}

// A dest_len of 0 picks a buffer with ample room: 10 source bytes get 36. The result must be
// shorter than the buffer, not equal to it, because the encoder leaves the last byte unused.
Bytes compress(const Bytes& src, size_t blk_size, size_t dest_len = 0) {
    if(dest_len == 0) dest_len = src.size() * 2 + 16;
    Bytes dest(dest_len, 0xEE);
    // A marker that the encoder has to overwrite, also when nothing is encoded.
    size_t result_len = 12345;
    EXPECT_TRUE(rle_compress(src.data(), src.size(), dest.data(), dest.size(), blk_size, &result_len));
    EXPECT_LT(result_len, dest_len);
    dest.resize(result_len);
    return dest;
}

// Packet headers and block counts, as "r5 l3 ..." for readable expectations.
std::string packets(const Bytes& encoded, size_t blk_size) {
    // Steps from header to header without checking bounds or counts, so it expects a well-formed
    // stream. For blocks of one byte, {3, 'A', 0x81, 'B'} gives "r3 l1".
    std::string out;
    for(size_t at = 0; at < encoded.size();) {
        const uint8_t header = encoded[at];
        if(!out.empty()) out += ' ';
        if(header > RLE_LITERAL_FLAG) {
            out += "l" + std::to_string(header - RLE_LITERAL_FLAG);
            at += 1 + (header - RLE_LITERAL_FLAG) * blk_size;
        } else {
            out += "r" + std::to_string(header);
            at += 1 + blk_size;
        }
    }
    return out;
}

} // namespace

TEST(RleCompress, TenIdenticalBlocksMakeOneRun) {
    const Bytes src = blocks("AAAAAAAAAA", 4);
    const Bytes encoded = compress(src, 4);
    EXPECT_EQ(encoded, (Bytes{10, 'A', 'A', 'A', 'A'}));
}

TEST(RleCompress, FourDifferentBlocksMakeOneLiteral) {
    const Bytes src = {1, 2, 3, 4, 5, 6, 7, 8};
    const Bytes encoded = compress(src, 2);
    // 0x84 is the literal flag plus 4 blocks. The count is in blocks, not in the 8 bytes that
    // follow.
    EXPECT_EQ(encoded, (Bytes{0x84, 1, 2, 3, 4, 5, 6, 7, 8}));
}

// How many equal blocks make a run depends on where they stand. At the start of a packet three are
// enough, but a literal already begun is broken off only by five.
TEST(RleCompress, PacketShapes) {
    struct Case {
        const char* blocks;
        const char* packets;
    };
    const Case cases[] = {
        {"A", "l1"},
        {"AB", "l2"},
        {"AA", "l2"},
        {"AAA", "r3"},
        {"AAB", "l3"},
        {"ABBB", "l4"},         // a short repeat inside a literal stays literal
        {"ABBBBC", "l6"},       // four identical blocks still do
        {"ABBBBBC", "l1 r5 l1"},  // five end the literal
        {"AAAB", "r3 l1"},
        {"ABBBBB", "l1 r5"},
        {"AABBCCDDDDD", "l6 r5"},
    };
    for(const Case& c : cases) {
        // The shapes count blocks, so they must be the same for both sizes. With 3 bytes, an
        // encoder that compared or advanced by single bytes would show.
        for(size_t blk_size : {1U, 3U}) {
            const Bytes src = blocks(c.blocks, blk_size);
            const Bytes encoded = compress(src, blk_size);
            EXPECT_EQ(packets(encoded, blk_size), c.packets) << c.blocks << " blk " << blk_size;
            EXPECT_EQ(rle_decode(encoded, blk_size), src) << c.blocks;
        }
    }
}

TEST(RleCompress, PacketsStopAt127Blocks) {
    // 300 is 127 + 127 + 46. A count above 127 would reach into the values used for literal
    // headers.
    const Bytes run(300, 7);
    EXPECT_EQ(packets(compress(run, 1), 1), "r127 r127 r46");
    Bytes literal(300);
    // The values wrap after 255, but neighbours still differ, so no run can form.
    for(size_t i = 0; i < literal.size(); i++) literal[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(packets(compress(literal, 1), 1), "l127 l127 l46");
}

TEST(RleCompress, BytesAfterTheLastWholeBlockAreNotEncoded) {
    const Bytes src = {1, 1, 1, 1, 1, 1, 9, 9};  // three 2-byte blocks of 1, then 9 9
    // The encoder gets 7 bytes: three whole blocks and one byte left over, which does not show up
    // in the result. In the next check not even one block is complete, and the call still succeeds
    // with no output.
    const Bytes encoded = compress(Bytes(src.begin(), src.begin() + 7), 2);
    EXPECT_EQ(encoded, (Bytes{3, 1, 1}));
    EXPECT_TRUE(compress(Bytes{1, 2}, 3).empty());
}

// The seed is fixed, so a failing round can be repeated. Up to 600 blocks per image lets packets
// reach their limit and go on in another.
TEST(RleCompress, RandomImagesRoundTrip) {
    std::mt19937 rng(5);
    for(int round = 0; round < 300; round++) {
        const size_t blk_size = 1 + rng() % 4;
        const size_t count = 1 + rng() % 600;
        // Few distinct blocks and runs of random length, like a rendered screen.
        Bytes src;
        while(src.size() < count * blk_size) {
            Bytes block(blk_size);
            for(auto& b : block) b = static_cast<uint8_t>(rng() % 3);
            // About one block in four may repeat up to 200 times, beyond the 127 of one packet.
            // The others repeat one to three times, around the point where a run becomes possible.
            const size_t repeat = 1 + (rng() % 4 == 0 ? rng() % 200 : rng() % 3);
            for(size_t r = 0; r < repeat && src.size() < count * blk_size; r++) src.insert(src.end(), block.begin(), block.end());
        }
        const Bytes encoded = compress(src, blk_size);
        const auto decoded = rle_decode(encoded, blk_size);
        ASSERT_TRUE(decoded.has_value());
        ASSERT_EQ(*decoded, src) << "round " << round;
    }
}

// dest_len must exceed the result: the encoder never fills the last byte.
TEST(RleCompress, FailsWhenTheOutputWouldReachTheEnd) {
    Bytes src(20);
    // All values differ, so they form one literal: 1 header byte and 20 blocks.
    for(size_t i = 0; i < src.size(); i++) src[i] = static_cast<uint8_t>(i);  // l20: 21 bytes
    Bytes dest(32, 0xEE);
    size_t result_len = 99;
    // 21 bytes would hold the result exactly, and that is already refused. The length is then 0,
    // and the last byte offered keeps its 0xEE. One byte more is enough.
    EXPECT_FALSE(rle_compress(src.data(), src.size(), dest.data(), 21, 1, &result_len));
    EXPECT_EQ(result_len, 0U);
    EXPECT_EQ(dest[20], 0xEE);
    EXPECT_TRUE(rle_compress(src.data(), src.size(), dest.data(), 22, 1, &result_len));
    EXPECT_EQ(result_len, 21U);
    EXPECT_EQ(dest[21], 0xEE);
}

using RleDeathTest = ::testing::Test;

TEST_F(RleDeathTest, BrokenArgumentsStopTheSystem) {
    uint8_t src[4] = {};
    uint8_t dest[8] = {};
    size_t len = 0;
    EXPECT_CRASH(rle_compress(nullptr, 4, dest, 8, 1, &len), "vexa_check failed");
    EXPECT_CRASH(rle_compress(src, 4, nullptr, 8, 1, &len), "vexa_check failed");
    EXPECT_CRASH(rle_compress(src, 4, dest, 8, 1, nullptr), "vexa_check failed");
    // A destination only as large as the source is a broken contract that stops the system,
    // whereas 21 bytes for 20 in the test above merely gave false.
    EXPECT_CRASH(rle_compress(src, 4, dest, 4, 1, &len), "vexa_check failed");
    // A block size of 0 would give no way to divide the source into blocks.
    EXPECT_CRASH(rle_compress(src, 4, dest, 8, 0, &len), "vexa_check failed");
}
