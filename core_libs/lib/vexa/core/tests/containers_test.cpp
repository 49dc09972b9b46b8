// Generic containers take their memory from the firmware heap.
#include "runtime2_support.h"

#include <core/containers.h>
#include <core/memmgr.h>

#include <gtest/gtest.h>

namespace {

// Checks that three generic containers draw on the firmware heap: its free figure must fall while
// they hold data and return exactly to the starting value after the inner scope destroys them.
TEST(Containers, BlocksComeFromTheFirmwareHeap) {
    runtime2::boot([] {
        const size_t before = memmgr_get_free_heap();
        {
            VexaMap<int, int> map;
            VexaDeque<int> deque;
            VexaDict<int, int> dict;
            for(int i = 0; i < 100; i++) {
                map[i] = i;
                deque.push_back(i);
                dict[i] = i;
            }
            // With a 4-byte int the bound is 100 * 3 * 4 = 1200 bytes.
            EXPECT_LT(memmgr_get_free_heap(), before - 100 * 3 * sizeof(int));
            EXPECT_EQ(map.rbegin()->second, 99);
            EXPECT_EQ(deque.front(), 0);
            EXPECT_EQ(dict.at(50), 50);
        }
        EXPECT_EQ(memmgr_get_free_heap(), before);
    });
}

} // namespace
