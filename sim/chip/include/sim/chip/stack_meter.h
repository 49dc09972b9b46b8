// How deep a task's firmware went on its stack, with the host's own frames left out.
//
// A task's host thread stands for its device stack: the stack is painted and the lowest
// overwritten word is how deep the task went. Some of what runs there the device would never
// put on a task's stack: the peripheral models a register access reaches (on the chip that is
// one load or store), the host's lock and wait paths where the device's kernel only saves the
// task's registers. Those spells are marked with `HostFrames`: on the way in, the depth reached
// so far is kept; on the way out, the words the spell used are painted again.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace sim::chip {

struct StackMeter {
    uint8_t* low = nullptr;   // lowest word worth looking at (below it the task is out of stack)
    uint8_t* high = nullptr;  // where the task's own frames start
    size_t host_bytes_per_word = 16;  // host stack bytes that stand for one device word
    // The lowest the task's frames reached before the last spell of host frames began.
    std::atomic<uint8_t*> deepest{nullptr};
    // Odd while a spell is under way; moved on at each spell's start and end, so a reader on
    // another thread knows whether its look at the paint saw a spell.
    std::atomic<unsigned> spells{0};
    unsigned nesting = 0;       // the owning thread's own
    uint8_t* spell_top = nullptr;
};

// Paints a stack's words for the meter to find them untouched.
void stack_paint(uint8_t* low, uint8_t* high);
// Makes the calling thread the meter's owner (a task's entry); [low, high) is painted already.
void stack_meter_start(StackMeter& meter, uint8_t* low, uint8_t* high, size_t host_bytes_per_word);
// The lowest address the task's own frames reached (any thread may ask).
const uint8_t* stack_meter_deepest(const StackMeter& meter);

// Marks a spell of host frames on the calling thread's task stack (nothing off tasks).
// `device_words` is what the device itself puts on the stack at that point (a context save).
class HostFrames {
public:
    explicit HostFrames(size_t device_words = 0);
    ~HostFrames();
    HostFrames(const HostFrames&) = delete;
    HostFrames& operator=(const HostFrames&) = delete;
};

// What the device's kernel saves on a task's stack when it switches away from it: the core's
// exception frame with the floating-point one, and the registers the port saves itself.
constexpr size_t kContextSaveWords = 8 + 18 + 9 + 16;

}  // namespace sim::chip
