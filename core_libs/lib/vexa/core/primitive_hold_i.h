/**
 * @file primitive_hold_i.h
 * Keeps a primitive alive across a blocking kernel call and the event-loop
 * signal that follows it.
 *
 * A put, get, send or receive that may wait cannot run inside a critical
 * section, yet the peer it wakes may free the object the moment the kernel
 * call completes, before the signal has been sent. Each such call holds the
 * object for its whole duration; the owner's free drops the owner's hold, and
 * whoever drops the last hold destroys the object.
 */
#pragma once

#include <atomic>
#include <cstdint>

struct VexaPrimitiveHold {
    uint32_t holders;
};

/** The owner's hold, taken once at allocation. */
inline void vexa_primitive_hold_init(VexaPrimitiveHold* hold) {
    std::atomic_ref<uint32_t>(hold->holders).store(1U, std::memory_order_relaxed);
}

inline void vexa_primitive_hold_take(VexaPrimitiveHold* hold) {
    std::atomic_ref<uint32_t>(hold->holders).fetch_add(1U, std::memory_order_relaxed);
}

/** Drops one hold; true for the last one, whose caller destroys the object. */
inline bool vexa_primitive_hold_drop(VexaPrimitiveHold* hold) {
    return std::atomic_ref<uint32_t>(hold->holders).fetch_sub(1U, std::memory_order_acq_rel) == 1U;
}
