// The web library's hooks: its clock, random bytes and the exact log output.
#include <gtest/gtest.h>
#include <sim/chip/rng.h>
#include <sim/kernel/time.h>

#include <cstring>
#include <string>

#include "core/kernel.h"
#include "core/log.h"
#include "mongoose_port.h"
#include "vexa_hal_bus.h"
#include "vexa_hal_random.h"
#include "vexa_test_boot.h"

namespace {

TEST(MongoosePort, MillisIsTheTickWidenedAndWrapsWithIt) {
    vexa_test_boot([] {
        // The tick is set 16 short of its 32-bit wrap with the top bit set, so a sign-extending
        // conversion would fail the second comparison.
        sim::kernel::time_advance(0xFFFFFFF0u);
        EXPECT_EQ(mg_millis(), (uint64_t)vexa_get_tick());
        EXPECT_EQ(mg_millis(), 0xFFFFFFF0u);
        // 0xFFFFFFF0 + 0x20 is 0x100000010; the tick keeps 0x10, below 0x100, whereas a clock that
        // carried past 32 bits would fail the bound.
        sim::kernel::time_advance(0x20);
        EXPECT_EQ(mg_millis(), (uint64_t)vexa_get_tick());
        EXPECT_LT(mg_millis(), 0x100u);
    });
}

TEST(MongoosePort, RandomFillsFromTheGenerator) {
    vexa_test_boot([] {
        vexa_hal_bus_init_early();
        vexa_hal_random_init();
        // Words come out low byte first: AA BB CC DD, then DD EE; the second word's FF and 00 do
        // not fit the six bytes.
        sim::chip::rng_script({0xDDCCBBAA, 0x00FFEEDD});
        uint8_t out[6] = {};
        EXPECT_TRUE(mg_random(out, sizeof(out)));
        const uint8_t expected[6] = {0xAA, 0xBB, 0xCC, 0xDD, 0xDD, 0xEE};
        EXPECT_EQ(std::memcmp(out, expected, sizeof(out)), 0);
    });
}

struct PrefixCase {
    int level;
    // Expected text between the tick and the function name; levels 0 and 7 lie outside 1 to 4 and
    // share the first style.
    const char* header;
};

TEST(MongoosePort, LogWritesAPrefixPerLevelAndTheMessageRawWithoutFilter) {
    const PrefixCase cases[] = {
        {1, "\x1b[0;31m[E][Mongoose] \x1b[0m"},
        {2, "\x1b[0;32m[I][Mongoose] \x1b[0m"},
        {3, "\x1b[0;34m[D][Mongoose] \x1b[0m"},
        {4, "\x1b[0;35m[T][Mongoose] \x1b[0m"},
        {0, "\x1b[0m[ ][Mongoose] \x1b[0m"},
        {7, "\x1b[0m[ ][Mongoose] \x1b[0m"},
    };
    vexa_test_boot([&] {
        sim::kernel::time_advance(4321);
        vexa_log_set_level(VexaLogLevelNone);  // raw output ignores the level
        vexa_test_log_capture();
        for(const PrefixCase& c : cases) {
            // The captured text accumulates, so each case compares from its own start.
            const size_t start = vexa_test_log_text().size();
            mg_log_prefix(c.level, "src/http.c", 77, "mg_http_reply");
            mg_log("%s %d", "sent", 200);
            EXPECT_EQ(vexa_test_log_text().substr(start), std::string("4321 ") + c.header + "mg_http_reply:77 sent 200\r\n");
        }
    });
}

}  // namespace
