// The firmware heap, reached the way firmware objects reach it (the __wrap_
// entries of the image); the test itself keeps glibc's malloc.
#include "vexa_test_boot.h"
#include "vexa_test_child.h"

#include <core/event_flag.h>
#include <core/memmgr.h>
#include <core/memmgr_heap.h>
#include <core/memmgr_heap_i.h>
#include <core/thread.h>
#include <core/thread_list.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <vector>

extern "C" {
void* __wrap_malloc(size_t size);
void __wrap_free(void* pointer);
void* __wrap_calloc(size_t count, size_t size);
void* __wrap_realloc(void* pointer, size_t size);
char* __wrap_strdup(const char* text);
}

namespace {

constexpr size_t kRegionSize = 2451368;
constexpr size_t kInitialFree = 2451360; // the region less the end marker's header

// A block is an 8-byte header followed by the payload, and the heap reports only the payload's
// capacity. Adding the header gives the amount the free figure falls by: a request of 1 has
// capacity 8 and costs 16.
size_t block_of(void* payload) {
    return __memmgr_heap_capacity(payload) + 8;
}

TEST(HeapFigures, FreshHeapCoversTheRegionLessTheEndMarker) {
    EXPECT_EQ(memmgr_get_total_heap(), kRegionSize);
    EXPECT_EQ(memmgr_get_free_heap(), kInitialFree);
    EXPECT_EQ(memmgr_get_minimum_free_heap(), kInitialFree);
    void* p = __wrap_malloc(1);
    __wrap_free(p);
    EXPECT_EQ(memmgr_get_free_heap(), kInitialFree);
    EXPECT_EQ(memmgr_heap_get_max_free_block(), kInitialFree);
    // 1 + 8 rounds up to 16, and the minimum keeps that low point after the block is given back.
    // It is compared with kInitialFree, so nothing may have taken more than this from the heap
    // before the test.
    EXPECT_EQ(memmgr_get_minimum_free_heap(), kInitialFree - 16);
}

// Pairs the bytes asked for with the bytes the heap must charge, header and rounding included.
struct BlockCase {
    size_t request;
    size_t block;
};

class HeapBlockSize : public ::testing::TestWithParam<BlockCase> {};

// Measures the block twice, by the drop in the free figure and by the capacity stored with it, so
// the two must agree. 100 + 8 = 108 becomes 112, while 16 + 8 is already a multiple of 8 and stays
// 24.
TEST_P(HeapBlockSize, RequestTakesItsHeaderAndRoundsToEight) {
    const size_t before = memmgr_get_free_heap();
    void* p = __wrap_malloc(GetParam().request);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
    EXPECT_EQ(before - memmgr_get_free_heap(), GetParam().block);
    EXPECT_EQ(block_of(p), GetParam().block);
    __wrap_free(p);
    EXPECT_EQ(memmgr_get_free_heap(), before);
}

INSTANTIATE_TEST_SUITE_P(Sizes, HeapBlockSize,
                         ::testing::Values(BlockCase{1, 16}, BlockCase{8, 16}, BlockCase{9, 24}, BlockCase{16, 24},
                                           BlockCase{17, 32}, BlockCase{100, 112}, BlockCase{4096, 4104}),
                         [](const ::testing::TestParamInfo<BlockCase>& info) {
                             return "Request" + std::to_string(info.param.request);
                         });

TEST(HeapSplit, RestOfSixteenOrLessStaysWithTheBlock) {
    void* a = __wrap_malloc(40); // block 48
    // Stands between a and the rest of the heap. Without it the freed block would merge with the
    // free space behind it and there would be no 48-byte hole to test.
    void* guard = __wrap_malloc(8);
    __wrap_free(a);
    const size_t before = memmgr_get_free_heap();
    void* b = __wrap_malloc(24); // block 32 in the 48-byte hole, rest 16
    EXPECT_EQ(b, a);
    // The 16 spare bytes are charged to b as well, so the free figure falls by 48 and not by 32,
    // and freeing b brings all of them back.
    EXPECT_EQ(before - memmgr_get_free_heap(), 48u);
    EXPECT_EQ(block_of(b), 48u);
    __wrap_free(b);

    void* c = __wrap_malloc(16); // block 24 in the 48-byte hole, rest 24: split
    EXPECT_EQ(c, a);
    EXPECT_EQ(before - memmgr_get_free_heap(), 24u);
    void* d = __wrap_malloc(16); // fills the rest of the hole
    // The split left a free block of exactly 24 bytes directly behind c, so d's payload lies one
    // block further on.
    EXPECT_EQ(static_cast<uint8_t*>(d), static_cast<uint8_t*>(c) + 24);
    __wrap_free(c);
    __wrap_free(d);
    __wrap_free(guard);
    EXPECT_EQ(memmgr_get_free_heap(), kInitialFree);
}

TEST(HeapCoalescing, NeighboursMergeIntoOneBlock) {
    void* a = __wrap_malloc(100);
    void* b = __wrap_malloc(200);
    void* c = __wrap_malloc(300);
    void* guard = __wrap_malloc(8);
    // 100 + 8 rounds to 112 and 200 + 8 is 208, so the pair covers 320 bytes.
    const size_t ab = block_of(a) + block_of(b);
    // Free in an order that merges both ways: b on its own, then a before it, c after it.
    __wrap_free(b);
    __wrap_free(a);
    // Asks for exactly the merged size: 312 + 8 = 320. Neither the 112-byte nor the 208-byte hole
    // could hold it alone, so getting a's address back proves the merge.
    void* merged = __wrap_malloc(ab - 8);
    EXPECT_EQ(merged, a);
    __wrap_free(merged);
    __wrap_free(c);
    // 320 + 312 = 632 bytes with one header among them. This fits at a's address only if c joined
    // the free block before it.
    void* all = __wrap_malloc(ab + 312 - 8); // a, b and c (whose block is 312)
    EXPECT_EQ(all, a);
    __wrap_free(all);
    __wrap_free(guard);
    EXPECT_EQ(memmgr_heap_get_max_free_block(), kInitialFree);
}

TEST(HeapCoalescing, LastBlockNeverMergesWithTheEndMarker) {
    // The largest request that can succeed: with its 8-byte header it takes each free byte, so
    // both the free figure and the minimum reach zero.
    void* whole = __wrap_malloc(kInitialFree - 8);
    EXPECT_EQ(memmgr_get_free_heap(), 0u);
    EXPECT_EQ(memmgr_get_minimum_free_heap(), 0u);
    __wrap_free(whole);
    EXPECT_EQ(memmgr_get_free_heap(), kInitialFree);
    EXPECT_EQ(memmgr_heap_get_max_free_block(), kInitialFree);
    // The list still ends at the marker: the whole region can be taken again.
    void* again = __wrap_malloc(kInitialFree - 8);
    EXPECT_EQ(again, whole);
    __wrap_free(again);
}

TEST(HeapZeroFill, MemoryIsZeroWhenHandedOutAgain) {
    uint8_t* p = static_cast<uint8_t*>(__wrap_malloc(64));
    // A non-zero pattern, so that bytes left over from the first use would show up in the second.
    std::memset(p, 0xA5, 64);
    __wrap_free(p);
    uint8_t* q = static_cast<uint8_t*>(__wrap_malloc(64));
    // The check means something only if the same memory comes back; a different block might be
    // zero because it was never written.
    ASSERT_EQ(q, p);
    EXPECT_TRUE(std::all_of(q, q + 64, [](uint8_t b) { return b == 0; }));
    __wrap_free(q);
}

TEST(HeapZeroFill, CallocIsMallocOfTheProduct) {
    const size_t before = kInitialFree;
    uint8_t* p = static_cast<uint8_t*>(__wrap_calloc(10, 10));
    // 10 times 10 is 100 bytes, which with the header rounds to 112, the same block as
    // malloc(100).
    EXPECT_EQ(before - memmgr_get_free_heap(), 112u);
    EXPECT_TRUE(std::all_of(p, p + 100, [](uint8_t b) { return b == 0; }));
    __wrap_free(p);
}

TEST(HeapRealloc, CopiesTheOldCapacityAndZeroesTheRest) {
    uint8_t* p = static_cast<uint8_t*>(__wrap_malloc(10));
    // The block behind a request of 10 is 24 bytes with a capacity of 16. The six bytes past the
    // request were zeroed by malloc and stay unwritten, so after the copy bytes 10 to 15 must
    // still read as zero.
    std::memset(p, 0x5A, 10);
    uint8_t* q = static_cast<uint8_t*>(__wrap_realloc(p, 100));
    ASSERT_NE(q, p); // never in place
    EXPECT_TRUE(std::all_of(q, q + 10, [](uint8_t b) { return b == 0x5A; }));
    EXPECT_TRUE(std::all_of(q + 10, q + 100, [](uint8_t b) { return b == 0; }));
    // Size zero frees the block and returns null. The free figure being whole again also shows
    // that the first realloc gave the old block back.
    EXPECT_EQ(__wrap_realloc(q, 0), nullptr);
    EXPECT_EQ(memmgr_get_free_heap(), kInitialFree);
    // A null pointer makes realloc a plain allocation: 20 + 8 rounds to 32.
    void* fresh = __wrap_realloc(nullptr, 20);
    EXPECT_EQ(block_of(fresh), 32u);
    __wrap_free(fresh);
}

TEST(HeapStrdup, CopyLivesOnTheFirmwareHeap) {
    char* copy = __wrap_strdup("status bar");
    EXPECT_STREQ(copy, "status bar");
    // Ten characters and the terminator make 11 bytes; with the header that is 19, rounded to 24.
    EXPECT_EQ(kInitialFree - memmgr_get_free_heap(), 24u);
    __wrap_free(copy);
}

TEST(HeapRedirection, FirmwareAllocationsLandOnTheFirmwareHeap) {
    void* host = std::malloc(1000); // the test's own allocation: glibc
    const size_t before = memmgr_get_free_heap();
    VexaThreadList* list = vexa_thread_list_alloc(); // operator new inside the firmware
    // The list object must come out of the firmware heap, and freeing it must restore the figure
    // exactly, so operator new and operator delete have to reach the same heap.
    EXPECT_LT(memmgr_get_free_heap(), before);
    vexa_thread_list_free(list);
    EXPECT_EQ(memmgr_get_free_heap(), before);
    std::free(host);
}

// Checks the heap against a model over a seeded random sequence of
// allocations, frees and reallocations: alignment, no overlap, contents kept,
// the free figure and the minimum, and full coalescing at the end.
class HeapModel : public ::testing::TestWithParam<uint32_t> {};

TEST_P(HeapModel, RandomSequenceKeepsEveryRule) {
    std::mt19937 random(GetParam());
    // What the model knows of a block: the size requested, not the capacity, and the byte its
    // contents were filled with.
    struct Live {
        size_t size;
        uint8_t fill;
    };
    // Ordered by address, which lets the overlap check below compare each block with just the one
    // before it.
    std::map<uint8_t*, Live> live;
    size_t minimum = kInitialFree;

    // One request in sixteen is up to 64 KiB, three are up to 1 KiB and the other twelve up to 64
    // bytes. The 1 added to each keeps zero out, since malloc(0) stops the system.
    auto size_for = [&random]() -> size_t {
        const uint32_t kind = random() % 16;
        if(kind == 0) return 1 + random() % 65536;
        if(kind < 4) return 1 + random() % 1024;
        return 1 + random() % 64;
    };
    auto check_block = [](uint8_t* p, size_t size) {
        ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
        // Header plus rounding to eight: size 10 gives 25 & ~7 = 24. A block may exceed this by up
        // to 16 bytes, the largest rest that is not split off.
        const size_t rounded = (size + 8 + 7) & ~size_t{7};
        ASSERT_GE(block_of(p), rounded);
        ASSERT_LE(block_of(p) - rounded, 16u);
    };
    auto fill = [](uint8_t* p, const Live& block) { std::memset(p, block.fill, block.size); };
    auto intact = [](uint8_t* p, const Live& block) {
        return std::all_of(p, p + block.size, [&](uint8_t b) { return b == block.fill; });
    };

    for(int step = 0; step < 4000; step++) {
        // Values 0 to 4 allocate, 5 to 7 free and 8 to 9 reallocate, so the live set tends to
        // grow. An empty set forces an allocation, because there is no victim to pick.
        const uint32_t op = random() % 10;
        if(op < 5 || live.empty()) {
            const size_t size = size_for();
            uint8_t* p = static_cast<uint8_t*>(__wrap_malloc(size));
            ASSERT_TRUE(std::all_of(p, p + size, [](uint8_t b) { return b == 0; }));
            check_block(p, size);
            // The fill runs from 1 to 255 and is never zero, so kept contents cannot be mistaken
            // for zeroed memory.
            const Live block{size, static_cast<uint8_t>(1 + random() % 255)};
            fill(p, block);
            live[p] = block;
        } else {
            auto victim = live.begin();
            std::advance(victim, random() % live.size());
            ASSERT_TRUE(intact(victim->first, victim->second));
            if(op < 8) {
                __wrap_free(victim->first);
                live.erase(victim);
            } else {
                const size_t size = size_for();
                // Copied out because erasing the map entry destroys it, while the fill byte is
                // still needed to check the moved contents.
                const Live old = victim->second;
                const size_t kept = std::min(old.size, size);
                // Needed for the low point inside realloc, which the figure afterwards no longer
                // shows. With 1000 free, growing a 24-byte block into one of 112 dips to 888 and
                // ends at 912.
                const size_t free_before = memmgr_get_free_heap();
                uint8_t* p = static_cast<uint8_t*>(__wrap_realloc(victim->first, size));
                live.erase(victim);
                // The new block is taken before the old one is given back.
                minimum = std::min(minimum, free_before - block_of(p));
                check_block(p, size);
                ASSERT_TRUE(std::all_of(p, p + kept, [&](uint8_t b) { return b == old.fill; }));
                const Live block{size, static_cast<uint8_t>(1 + random() % 255)};
                fill(p, block);
                live[p] = block;
            }
        }

        size_t used = 0;
        uint8_t* end = nullptr;
        for(const auto& [p, block] : live) {
            // p - 8 is the block's header, which may start exactly where the previous block ends
            // but not before it.
            ASSERT_TRUE(end == nullptr || p - 8 >= end) << "blocks overlap";
            end = p - 8 + block_of(p);
            used += block_of(p);
        }
        // Free and used bytes must add up to the initial figure after each step, unsplit rests
        // included, since block_of counts them in.
        ASSERT_EQ(memmgr_get_free_heap(), kInitialFree - used);
        minimum = std::min(minimum, memmgr_get_free_heap());
        ASSERT_EQ(memmgr_get_minimum_free_heap(), minimum);
    }

    for(const auto& [p, block] : live) {
        ASSERT_TRUE(intact(p, block));
        __wrap_free(p);
    }
    EXPECT_EQ(memmgr_get_free_heap(), kInitialFree);
    // The free figure alone would also be right for a fragmented heap; one block of the full size
    // shows that all the holes merged.
    EXPECT_EQ(memmgr_heap_get_max_free_block(), kInitialFree);
}

// Fixed seeds make each run repeat the same sequence, so a failing step can be reproduced.
INSTANTIATE_TEST_SUITE_P(Seeds, HeapModel, ::testing::Values(1u, 47u, 20261215u));

// gcc names the sanitizer in a macro, clang in a feature test.
#if defined(__SANITIZE_ADDRESS__)
#define HEAP_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The feature test has an #if of its own because a preprocessor without __has_feature could not
// parse it as part of the #elif condition.
#define HEAP_TEST_ASAN 1
#endif
#endif
#if defined(HEAP_TEST_ASAN)
// The sanitizer sees freed blocks and the slack behind a request as poisoned.
TEST(HeapPoisonDeathTest, ReadingAFreedBlockIsReported) {
    // The pointer is volatile so that the compiler keeps a read whose value is unused; without the
    // read there would be nothing to report.
    EXPECT_DEATH(
        {
            volatile uint8_t* p = static_cast<uint8_t*>(__wrap_malloc(32));
            __wrap_free(const_cast<uint8_t*>(p));
            (void)p[0];
        },
        "use-after-poison");
}

TEST(HeapPoisonDeathTest, ReadingPastTheRequestIsReported) {
    // Byte 12 lies inside the 16-byte capacity, so only the poisoned slack can give the read away.
    // It shares an 8-byte shadow granule with the valid bytes 8 and 9, and the pattern accepts
    // either of two report names.
    EXPECT_DEATH(
        {
            volatile uint8_t* p = static_cast<uint8_t*>(__wrap_malloc(10));
            (void)p[12];
        },
        "AddressSanitizer: (use-after-poison|unknown-crash)");
}
#endif

// Heap failures stop the system with the crash report on the console.
struct HeapCrashCase {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*body)();
    const char* message;
};

class HeapCrashDeathTest : public ::testing::TestWithParam<HeapCrashCase> {};

TEST_P(HeapCrashDeathTest, StopsTheSystemWithItsMessage) {
    // The body runs in a child process because the halt ends the process it happens in. No thread
    // has been started there, hence "main" in the report.
    const VexaTestChild child = vexa_test_child_run(GetParam().body);
    EXPECT_EQ(child.exit_code, vexa_test_halt_code());
    // Prefix and line end are part of the search, so the message must match in full and not just
    // as part of a longer one.
    EXPECT_NE(child.output.find(std::string("[CRASH][main] ") + GetParam().message + "\r\n"), std::string::npos)
        << child.output;
}

// A payload of kInitialFree needs 8 bytes more than there are. 0x10000 times 0x10000 is 2^32,
// which wraps to 0 in 32 bits, yet the report must be "out of memory" and not "malloc(0)".
INSTANTIATE_TEST_SUITE_P(
    Failures, HeapCrashDeathTest,
    ::testing::Values(
        HeapCrashCase{"ZeroBytes", [] { __wrap_malloc(0); }, "malloc(0)"},
        HeapCrashCase{"MoreThanIsFree", [] { __wrap_malloc(kInitialFree); }, "out of memory"},
        HeapCrashCase{"TopBitSize", [] { __wrap_malloc(size_t{0x80000000}); }, "out of memory"},
        HeapCrashCase{"CallocOverflow", [] { __wrap_calloc(0x10000, 0x10000); }, "out of memory"},
        HeapCrashCase{"DoubleFree",
                      [] {
                          void* p = __wrap_malloc(8);
                          __wrap_free(p);
                          __wrap_free(p);
                      },
                      "FreeRTOS Assert"},
        HeapCrashCase{"DoubleFreeOfAMergedBlock",
                      [] {
                          // Two neighbouring 16-byte blocks: freeing b merges it into the free
                          // block that starts at a, so the second free of b meets a header that no
                          // longer starts a block.
                          void* a = __wrap_malloc(8);
                          void* b = __wrap_malloc(8);
                          __wrap_free(a);
                          __wrap_free(b); // b's header is now inside a's free block
                          __wrap_free(b);
                      },
                      "FreeRTOS Assert"},
        HeapCrashCase{"PointerOutsideTheRegion",
                      [] {
                          // &fake[2] puts the first two words where a block's 8-byte header would
                          // be. The alignment is that of a real payload, which leaves the address
                          // as what is wrong.
                          alignas(8) static uint32_t fake[4] = {0, 0x80000010u, 0, 0};
                          __wrap_free(&fake[2]);
                      },
                      "vexa_assert failed"},
        HeapCrashCase{"StrdupOfNull", [] { __wrap_strdup(nullptr); }, "vexa_check failed"},
        HeapCrashCase{"TracingATracedThread",
                      [] {
                          static int id;
                          memmgr_heap_enable_thread_trace(&id);
                          memmgr_heap_enable_thread_trace(&id);
                      },
                      "vexa_check failed"},
        HeapCrashCase{"UntracingAnUntracedThread",
                      [] {
                          // This id has not been enabled before, so there is no trace to end.
                          static int id;
                          memmgr_heap_disable_thread_trace(&id);
                      },
                      "vexa_check failed"}),
    [](const ::testing::TestParamInfo<HeapCrashCase>& info) { return std::string(info.param.name); });

// Appends because the output may arrive in several pieces; the test parses the joined text.
void collect(const char* data, size_t size, void* context) {
    static_cast<std::string*>(context)->append(data, size);
}

TEST(HeapWalk, FreeBlocksArePrintedToTheThreadsStdout) {
    vexa_test_boot([] {
        std::string out;
        vexa_thread_set_stdout_callback(collect, &out);
        std::vector<void*> blocks;
        // Each block is 24 + 8 = 32 bytes. Freeing every second one leaves holes that cannot
        // merge, as a block still in use lies between them.
        for(int i = 0; i < 80; i++) blocks.push_back(__wrap_malloc(24));
        for(size_t i = 0; i < blocks.size(); i += 2) __wrap_free(blocks[i]); // 40 holes and the rest
        memmgr_heap_printf_free_blocks();
        const std::regex line("A (0x[0-9a-f]+) S ([0-9]+)\r\n");
        size_t count = 0, total = 0, largest = 0;
        for(auto match = std::sregex_iterator(out.begin(), out.end(), line); match != std::sregex_iterator();
            ++match) {
            count++;
            const size_t size = std::stoul((*match)[2]);
            total += size;
            largest = std::max(largest, size);
        }
        // A lower bound, because other holes in the heap are printed too; the sum and the largest
        // size below are exact.
        EXPECT_GE(count, 41u); // more than one batch of the walk
        EXPECT_EQ(total, memmgr_get_free_heap());
        EXPECT_EQ(largest, memmgr_heap_get_max_free_block());
    });
}

TEST(HeapPool, ThisBoardHasNoSecondaryPool) {
    EXPECT_EQ(memmgr_pool_get_free(), 0u);
    EXPECT_EQ(memmgr_pool_get_max_block(), 0u);
    // With no pool the request falls back to the main heap and costs the usual 112 bytes for 100.
    void* p = memmgr_alloc_from_pool(100);
    EXPECT_EQ(kInitialFree - memmgr_get_free_heap(), 112u);
    __wrap_free(p);
}

} // namespace
