// The stack meter's look at the paint: the lowest mark is found wherever it lies, inside a
// 64-byte block or at the ragged ends of a stretch that does not start or end on one.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

#include "sim/chip/stack_meter.h"

namespace {

constexpr size_t kWords = 1024;
constexpr uint32_t kMark = 0x12345678u;

// Runs on a thread of its own: the meter belongs to the thread that starts it, and no register
// access of another test may ever take this buffer for its stack.
template <typename F>
void on_own_thread(F body) {
    std::thread(body).join();
}

struct Stretch {
    alignas(64) uint32_t words[kWords + 32];
    // Three words past a block's start to three words short of one.
    uint8_t* low() { return reinterpret_cast<uint8_t*>(&words[3]); }
    uint8_t* high() { return reinterpret_cast<uint8_t*>(&words[kWords + 13]); }
};

// Paints the stretch and makes the calling thread its meter's owner.
void start(Stretch& s, sim::chip::StackMeter& meter) {
    sim::chip::stack_paint(s.low(), s.high());
    sim::chip::stack_meter_start(meter, s.low(), s.high(), 16);
}

TEST(StackMeter, FindsTheLowestMarkWhereverItLies) {
    on_own_thread([] {
        static Stretch s;
        sim::chip::StackMeter meter;
        start(s, meter);
        EXPECT_EQ(sim::chip::stack_meter_deepest(meter), s.high());  // nothing used yet
        for(size_t i = 3; i < kWords + 13; i++) {
            const uint32_t kept = s.words[i];
            s.words[i] = kMark;
            ASSERT_EQ(sim::chip::stack_meter_deepest(meter), reinterpret_cast<uint8_t*>(&s.words[i])) << "word " << i;
            s.words[i] = kept;
        }
        // Of two marks the lower one, however far apart.
        s.words[700] = kMark;
        s.words[40] = kMark;
        EXPECT_EQ(sim::chip::stack_meter_deepest(meter), reinterpret_cast<uint8_t*>(&s.words[40]));
        // A word below the stretch is not the meter's to see.
        s.words[40] = s.words[700] = s.words[3];
        s.words[2] = kMark;
        EXPECT_EQ(sim::chip::stack_meter_deepest(meter), s.high());
    });
}

// A spell of host frames (a register access) keeps what the task did below its deepest mark
// and paints again what the spell itself left there. It looks down from the mark only as far
// as a frame can leave unwritten (2 KiB); a mark further down is not lost: the next look
// at the whole stack finds it.
TEST(StackMeter, ASpellKeepsTheTasksMarksAndPaintsItsOwnAgain) {
    on_own_thread([] {
        static Stretch s;
        sim::chip::StackMeter meter;
        start(s, meter);
        auto word = [](size_t i) { return reinterpret_cast<uint8_t*>(&s.words[i]); };
        s.words[800] = kMark;  // the task's frames so far
        { sim::chip::HostFrames host; }
        EXPECT_EQ(meter.deepest.load(), word(800));
        s.words[700] = kMark;  // the task went deeper since
        {
            sim::chip::HostFrames host;
            EXPECT_EQ(meter.deepest.load(), word(700));  // kept before the spell can overwrite it
            for(size_t i = 600; i < 700; i += 7) s.words[i] = kMark;  // the spell's own frames
        }
        EXPECT_EQ(sim::chip::stack_meter_deepest(meter), word(700));
        for(size_t i = 600; i < 700; i++) ASSERT_EQ(s.words[i], s.words[3]) << "word " << i << " painted again";
        s.words[100] = kMark;  // 2,400 bytes further down, past a gap no frame leaves
        { sim::chip::HostFrames host; }
        EXPECT_EQ(s.words[100], kMark);
        EXPECT_EQ(sim::chip::stack_meter_deepest(meter), word(100));
    });
}

}  // namespace
