/*
 * Checks the generic stream calls against memory streams that read and write vectors owned by the
 * tests. A test fills a vector, binds a stream to it, moves the position, and then compares
 * returned counts, positions and the vector itself. Limits on the read chunk and the write budget
 * imitate a source or destination that gives or takes less than asked. The vectors must outlive
 * their streams, which the tests free by hand.
 */
#include "memory_stream.h"

#include "toolbox/stream/stream.h"

#include "expect_crash.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

// The fixed seed gives the same bytes on each run, so a failure can be repeated.
std::vector<uint8_t> stream_bytes(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> bytes(size);
    for(auto& b : bytes) b = static_cast<uint8_t>(rng());
    return bytes;
}

} // namespace

// Sizes around the 512-byte copy chunk, with the source handing out short reads.
TEST(StreamCopy, CopiesExactlyTheAskedBytesFromTheCurrentPositions) {
    for(size_t size : {0u, 1u, 511u, 512u, 513u, 1024u, 5000u}) {
        SCOPED_TRACE(size);
        std::vector<uint8_t> from = stream_bytes(size + 10, static_cast<uint32_t>(size)), to = {9, 9, 9};
        Stream* a = memory_stream_alloc(&from);
        Stream* b = memory_stream_alloc(&to);
        memory_stream_set_read_chunk(a, 100);
        ASSERT_TRUE(stream_seek(a, 10, StreamOffsetFromStart));
        ASSERT_TRUE(stream_seek(b, 0, StreamOffsetFromEnd));
        EXPECT_EQ(stream_copy(a, b, size), size < 100 ? size : 100u); // a short read ends the copy
        stream_free(a);
        stream_free(b);
    }
    // Without the read limit the whole size goes through: 513 bytes need a full chunk and then one
    // more byte. The source starts at 10 and the destination at its end, so the three 9s must
    // survive in front.
    for(size_t size : {0u, 1u, 511u, 512u, 513u, 5000u}) {
        SCOPED_TRACE(size);
        std::vector<uint8_t> from = stream_bytes(size + 10, static_cast<uint32_t>(size)), to = {9, 9, 9};
        Stream* a = memory_stream_alloc(&from);
        Stream* b = memory_stream_alloc(&to);
        ASSERT_TRUE(stream_seek(a, 10, StreamOffsetFromStart));
        ASSERT_TRUE(stream_seek(b, 0, StreamOffsetFromEnd));
        EXPECT_EQ(stream_copy(a, b, size), size);
        std::vector<uint8_t> expected = {9, 9, 9};
        expected.insert(expected.end(), from.begin() + 10, from.end());
        EXPECT_EQ(to, expected);
        EXPECT_EQ(stream_tell(a), size + 10);
        stream_free(a);
        stream_free(b);
    }
}

TEST(StreamCopy, StopsAtTheSourceEndAndAtAFullDestinationKeepingWhatWent) {
    std::vector<uint8_t> from = stream_bytes(700, 1), to;
    Stream* a = memory_stream_alloc(&from);
    Stream* b = memory_stream_alloc(&to);
    EXPECT_EQ(stream_copy(a, b, 1000), 700u);
    EXPECT_EQ(to, from);

    // Clearing the vector does not move the stream's position, so both streams are rewound before
    // the second copy.
    to.clear();
    ASSERT_TRUE(stream_rewind(a));
    ASSERT_TRUE(stream_rewind(b));
    // With 512-byte chunks the budget runs out inside the second one: 512 bytes go, then 88 of the
    // remaining 188, and the partial write must be counted in the 600.
    memory_stream_set_write_budget(b, 600);
    EXPECT_EQ(stream_copy(a, b, 700), 600u);
    EXPECT_EQ(to, std::vector<uint8_t>(from.begin(), from.begin() + 600));
    stream_free(a);
    stream_free(b);
}

TEST(StreamCopy, FullCopyRewindsBothAndCopiesTheWholeSource) {
    std::vector<uint8_t> from = stream_bytes(1500, 2), to(2000, 7);
    Stream* a = memory_stream_alloc(&from);
    Stream* b = memory_stream_alloc(&to);
    // Both positions start at the end, where a copy without the rewinds would find nothing to
    // read.
    ASSERT_TRUE(stream_seek(a, 0, StreamOffsetFromEnd));
    ASSERT_TRUE(stream_seek(b, 0, StreamOffsetFromEnd));
    EXPECT_EQ(stream_copy_full(a, b), 1500u);
    EXPECT_TRUE(std::equal(from.begin(), from.end(), to.begin()));
    EXPECT_EQ(to[1500], 7); // overwritten from the start, not appended
    stream_free(a);
    stream_free(b);
}

// Every dispatch function reaches its own slot.
TEST(Stream, DispatchReachesEachSlot) {
    std::vector<uint8_t> data = {1, 2, 3, 4, 5};
    Stream* s = memory_stream_alloc(&data);
    EXPECT_FALSE(stream_eof(s));
    EXPECT_EQ(stream_size(s), 5u);
    EXPECT_TRUE(stream_seek(s, -2, StreamOffsetFromEnd));
    EXPECT_EQ(stream_tell(s), 3u);
    uint8_t buf[4] = {};
    EXPECT_EQ(stream_read(s, buf, sizeof(buf)), 2u);
    EXPECT_TRUE(stream_eof(s));
    const uint8_t more[] = {6, 7};
    EXPECT_EQ(stream_write(s, more, sizeof(more)), 2u);
    // The data is now 1 to 7. From position 1 two bytes (2, 3) go and a 9 comes in, and the
    // position ends just after the inserted byte, at 2.
    EXPECT_TRUE(stream_seek(s, 1, StreamOffsetFromStart));
    const auto insert = [](Stream* scratch, const void* ctx) {
        return stream_write(scratch, static_cast<const uint8_t*>(ctx), 1) == 1;
    };
    const uint8_t nine = 9;
    EXPECT_TRUE(stream_delete_and_insert(s, 2, insert, &nine));
    EXPECT_EQ(data, (std::vector<uint8_t>{1, 9, 4, 5, 6, 7}));
    EXPECT_EQ(stream_tell(s), 2u);
    stream_clean(s);
    EXPECT_EQ(stream_size(s), 0u);
    stream_free(s);
}

TEST(StreamDeathTest, NullStreamStopsTheSystem) {
    EXPECT_CRASH(stream_tell(nullptr), "vexa_check failed");
    EXPECT_CRASH(stream_rewind(nullptr), "vexa_check failed");
    EXPECT_CRASH(stream_copy(nullptr, nullptr, 1), "vexa_check failed");
}
