// The task stack meter (sim/chip/stack_meter.h).
#include "sim/chip/stack_meter.h"

#include <algorithm>
#include <cstddef>

namespace sim::chip {
namespace {

constexpr uint32_t kPaint = 0xA5A5A5A5u;
// Room left below the painting function's own frame, which must never be painted over (its
// callees' frames and the red zone below them).
constexpr size_t kOwnFramesBytes = 256;

thread_local StackMeter* tl_meter = nullptr;

// The owning thread runs while another reads its painted words; the sanitizers would report
// those accesses (and painting below the stack pointer) as races or overflows.
__attribute__((noinline, no_sanitize("address", "thread"))) void paint(uint8_t* low, uint8_t* high) {
    for(auto* w = reinterpret_cast<uint32_t*>(low); w < reinterpret_cast<uint32_t*>(high); w++) *w = kPaint;
}

// The lowest word in [low, high) that is not paint (`high` if there is none). It runs at every
// register access, so it compares four cache lines at a time where it can (the compiler turns
// them into vector compares with one test at the end), then a cache line at a time, and word by
// word only at the ends and in the block that holds the first mark.
__attribute__((noinline, no_sanitize("address", "thread"))) uint8_t* lowest_used(const uint8_t* low,
                                                                                const uint8_t* high) {
    constexpr size_t kBlockWords = 16;  // 64 bytes
    using Lane = uint64_t __attribute__((vector_size(16), may_alias));
    constexpr uint64_t kPaint64 = (uint64_t{kPaint} << 32) | kPaint;
    constexpr Lane kPaintLane = {kPaint64, kPaint64};
    const auto* w = reinterpret_cast<const uint32_t*>(low);
    const auto* end = reinterpret_cast<const uint32_t*>(high);
    while(w < end && (reinterpret_cast<uintptr_t>(w) % (kBlockWords * 4)) != 0 && *w == kPaint) w++;
    if(w < end && *w == kPaint) {
        while(end - w >= static_cast<ptrdiff_t>(4 * kBlockWords)) {
            const auto* q = reinterpret_cast<const Lane*>(w);
            // Four chains, so the compares do not wait on each other.
            Lane a = q[0] ^ kPaintLane, b = q[1] ^ kPaintLane, c = q[2] ^ kPaintLane, d = q[3] ^ kPaintLane;
#pragma GCC unroll 4
            for(size_t i = 4; i < 16; i += 4) {
                a |= q[i] ^ kPaintLane;
                b |= q[i + 1] ^ kPaintLane;
                c |= q[i + 2] ^ kPaintLane;
                d |= q[i + 3] ^ kPaintLane;
            }
            const Lane marks = (a | b) | (c | d);
            if((marks[0] | marks[1]) != 0) break;
            w += 4 * kBlockWords;
        }
        while(end - w >= static_cast<ptrdiff_t>(kBlockWords)) {
            const auto* q = reinterpret_cast<const Lane*>(w);
            const Lane marks = (q[0] ^ kPaintLane) | (q[1] ^ kPaintLane) | (q[2] ^ kPaintLane) | (q[3] ^ kPaintLane);
            if((marks[0] | marks[1]) != 0) break;
            w += kBlockWords;
        }
    }
    while(w < end && *w == kPaint) w++;
    return reinterpret_cast<uint8_t*>(const_cast<uint32_t*>(w));
}

// A frame writes at least its return address at its top, so a chain of frames leaves no
// stretch of paint longer than the largest unwritten local in it. A spell looks down from a
// mark only this far past the lowest word it found, not down to the stack's end: a task whose
// frame leaves more of itself unwritten is still measured whole by the meter's readers, which
// look at the whole stack.
constexpr size_t kGapBytes = 2048;  // twice the largest local array of the firmware (1 KiB)

// The lowest word that is not paint below `from`, looking down from it a stretch at a time
// until at least `gap` bytes of paint lie below the lowest word found (or `low` is reached);
// `from` if there is none.
uint8_t* lowest_used_below(const uint8_t* low, const uint8_t* from, size_t gap) {
    constexpr size_t kStretchBytes = 512;
    const uint8_t* found = from;
    const uint8_t* at = from;  // everything in [at, from) has been looked at
    while(at > low && static_cast<size_t>(found - at) < gap) {
        const uint8_t* start = at - low > static_cast<ptrdiff_t>(kStretchBytes) ? at - kStretchBytes : low;
        const uint8_t* used = lowest_used(start, at);
        if(used < at) found = used;
        at = start;
    }
    return const_cast<uint8_t*>(found);
}

void note_deepest(StackMeter& m, uint8_t* at) {
    if(at < m.deepest.load(std::memory_order_relaxed)) m.deepest.store(at, std::memory_order_relaxed);
}

uint8_t* word_floor(uint8_t* p) {
    return reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(p) & ~uintptr_t{3});
}

}  // namespace

void stack_paint(uint8_t* low, uint8_t* high) { paint(word_floor(low + 3), word_floor(high)); }

void stack_meter_start(StackMeter& m, uint8_t* low, uint8_t* high, size_t host_bytes_per_word) {
    m.low = word_floor(low + 3);
    m.high = word_floor(high);
    m.host_bytes_per_word = host_bytes_per_word;
    m.deepest.store(m.high, std::memory_order_relaxed);
    tl_meter = &m;
}

const uint8_t* stack_meter_deepest(const StackMeter& m) {
    const unsigned before = m.spells.load(std::memory_order_acquire);
    const uint8_t* seen = lowest_used(m.low, m.high);
    const bool clean = (before & 1u) == 0 && m.spells.load(std::memory_order_acquire) == before;
    const uint8_t* kept = m.deepest.load(std::memory_order_relaxed);
    // A look taken during a spell may have seen host frames: the figure kept at its start holds.
    return clean ? std::min(seen, kept) : kept;
}

__attribute__((noinline, no_sanitize("address", "thread"))) HostFrames::HostFrames(size_t device_words) {
    StackMeter* m = tl_meter;
    if(m == nullptr || m->nesting++ != 0) return;
    auto* top = static_cast<uint8_t*>(__builtin_frame_address(0));
    // Only a word below the deepest mark can move it, and below it there is nothing but paint
    // and what the task did since the last spell (each spell paints again what it left there),
    // which lies next to the mark: the look goes down from it, not up from the stack's end
    // (at every register access, that is most of the stack each time).
    note_deepest(*m, lowest_used_below(m->low, m->deepest.load(std::memory_order_relaxed), kGapBytes));
    if(top > m->low && top <= m->high) note_deepest(*m, std::max(m->low, top - device_words * m->host_bytes_per_word));
    m->spell_top = top;
    m->spells.fetch_add(1, std::memory_order_acq_rel);
}

__attribute__((noinline, no_sanitize("address", "thread"))) HostFrames::~HostFrames() {
    StackMeter* m = tl_meter;
    if(m == nullptr || --m->nesting != 0) return;
    auto* own = static_cast<uint8_t*>(__builtin_frame_address(0));
    // What the spell left below the deepest mark is painted again (down to a gap of paint as
    // above); above it, what is left is never looked at (the mark moves only downwards), so
    // the look and the paint stop there.
    uint8_t* deepest = m->deepest.load(std::memory_order_relaxed);
    uint8_t* top = word_floor(std::min({m->spell_top, m->high, own - kOwnFramesBytes, deepest}));
    uint8_t* used = lowest_used_below(m->low, top, kGapBytes);
    if(used < top) paint(used, top);
    m->spells.fetch_add(1, std::memory_order_acq_rel);
}

}  // namespace sim::chip
