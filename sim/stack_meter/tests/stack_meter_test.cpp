// The meter in the chip's frames on the simulated kernel: each call adds its function's
// chip frame from the table, each return takes it back, and a task's high-water mark is
// its stack less the deepest point and what a switch-out stacks there on the chip.
#include <gtest/gtest.h>

#include <atomic>

#include "../../kernel/tests/support.h"
#include "deep_call.h"
#include "stack_meter.h"

namespace {

using ktest::ClockMode;
using ktest::spawn;
using sim::stack_meter::kChipSwitchBytes;
using sim::stack_meter::kChipSwitchFpuBytes;

// Chip frames as the device build gives them: a recursion of 240-byte frames (four of them
// and the switch's pass a 1 KiB stack, as a 2 KiB packet buffer on the stack does at once), a
// small call and a small call whose chip code uses the FPU.
constexpr uint32_t kDeepFrame = 240;
constexpr uint32_t kShallowFrame = 64;
constexpr uint32_t kFpuFrame = 16;

void load_frames() {
    sim::stack_meter::load({{reinterpret_cast<uintptr_t>(&meter_deep_call), {kDeepFrame, false}},
                            {reinterpret_cast<uintptr_t>(&meter_shallow_call), {kShallowFrame, false}},
                            {reinterpret_cast<uintptr_t>(&meter_fpu_call), {kFpuFrame, true}}});
}

constexpr configSTACK_DEPTH_TYPE words_left(uint32_t stack_bytes, uint32_t used_bytes) {
    return used_bytes >= stack_bytes ? 0 : (stack_bytes - used_bytes) / sizeof(StackType_t);
}

enum class Call { Deep, Shallow, Fpu };

}  // namespace

// A 1 KiB task whose deepest call passes its size reads 0 free; one whose deepest call leaves
// less than a quarter reads that; a small call keeps all but its frame and the switch's
// frames, the larger ones once the task has used the FPU, whatever the host's frames were.
TEST(StackMeter, ADeepCallPassesTheTaskStackAndTheMarkShowsIt) {
    load_frames();
    ASSERT_TRUE(sim::stack_meter::active());
    sim::test::run(ClockMode::Real, [] {
        std::atomic<int> finished{0};
        struct Case {
            const char* name;
            Call call;
            int levels;
            configSTACK_DEPTH_TYPE want;
        };
        const Case cases[] = {
            {"deep", Call::Deep, 3, 0},  // four frames, 960 bytes, and the switch's on a 1,024-byte stack
            {"margin", Call::Deep, 2, words_left(1024, 3 * kDeepFrame + kChipSwitchBytes)},  // under a quarter
            {"shallow", Call::Shallow, 0, words_left(1024, kShallowFrame + kChipSwitchBytes)},
            // The FPU's registers stay part of the task's switch from its first FPU call on.
            {"fpu", Call::Fpu, 0, words_left(1024, kShallowFrame + kChipSwitchFpuBytes)},
        };
        constexpr size_t kCases = sizeof(cases) / sizeof(cases[0]);
        TaskHandle_t tasks[kCases] = {};
        for(size_t i = 0; i < kCases; i++) {
            const Case c = cases[i];
            tasks[i] = spawn(c.name, 14, [&finished, c] {
                if(c.call == Call::Deep) (void)meter_deep_call(c.levels);
                if(c.call == Call::Fpu) (void)meter_fpu_call(1.0f);
                // Back at the top: the mark keeps the deepest point.
                (void)meter_shallow_call();
                finished++;
                vTaskSuspend(nullptr);
            }, 256);
        }
        while(finished.load() < static_cast<int>(kCases)) vTaskDelay(1);
        for(size_t i = 0; i < kCases; i++) {
            EXPECT_EQ(uxTaskGetStackHighWaterMark(tasks[i]), cases[i].want) << cases[i].name;
        }
        EXPECT_LT(uxTaskGetStackHighWaterMark(tasks[1]) * sizeof(StackType_t), 1024u / 4);
        EXPECT_GE(uxTaskGetStackHighWaterMark(tasks[2]) * sizeof(StackType_t), 1024u / 4);
        for(TaskHandle_t t : tasks) vTaskDelete(t);
    });
}
