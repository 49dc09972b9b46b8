/*
 * Joins two parties by a pair of stream buffers, crossed so that what one side sends the other
 * receives, plus a small shared block with two semaphores and a mutex. Both semaphores stand at
 * one while the pipe is open; the first side freed takes both to zero, which marks the pipe
 * broken, and the second side freed releases the buffers and the shared block. Sends and receives
 * loop over timed attempts and look at that mark only after an attempt that moved nothing.
 * Callbacks need the side attached to a loop first, and a side must be detached before it is
 * freed.
 */
#include "pipe.h"

#include <core/check.h>
#include <core/mutex.h>
#include <core/semaphore.h>
#include <core/stream_buffer.h>
#include <core/thread.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#define PIPE_DEFAULT_STATE_CHECK_PERIOD_MS 100U

namespace {

struct PipeShared {
    VexaSemaphore* instance_count; /* Alice's: count 1 while the pipe is open */
    // Taken together with Alice's count; it gives Bob's side a semaphore of its own to watch in an
    // event loop.
    VexaSemaphore* bobs_instance_count;
    // Held while pipe_free takes both counts, so two frees at once cannot end up with one each.
    VexaMutex* state_transition;
};

} // namespace

struct PipeSide {
    PipeRole role;
    PipeShared* shared;
    VexaStreamBuffer* sending;
    VexaStreamBuffer* receiving;

    VexaEventLoop* event_loop;
    void* callback_context;
    PipeSideDataArrivedCallback on_data_arrived;
    PipeSideSpaceFreedCallback on_space_freed;
    PipeSideBrokenCallback on_pipe_broken;

    // Milliseconds one attempt to send or receive may wait before the pipe's state is looked at,
    // which bounds how late a break is noticed.
    uint32_t state_check_period;
};

namespace {

PipeSide* pipe_side_alloc(PipeRole role, PipeShared* shared, VexaStreamBuffer* sending,
                          VexaStreamBuffer* receiving) {
    PipeSide* side = static_cast<PipeSide*>(malloc(sizeof(PipeSide)));
    side->role = role;
    side->shared = shared;
    side->sending = sending;
    side->receiving = receiving;
    side->state_check_period = PIPE_DEFAULT_STATE_CHECK_PERIOD_MS;
    return side;
}

VexaSemaphore* pipe_instance_semaphore(const PipeSide* pipe) {
    return pipe->role == PipeRoleAlice ? pipe->shared->instance_count : pipe->shared->bobs_instance_count;
}

void pipe_stdout_callback(const char* data, size_t size, void* context) {
    vexa_assert(context);
    pipe_send(static_cast<PipeSide*>(context), data, size);
}

// Reads wait as pipe_receive does: the timeout is not used.
size_t pipe_stdin_callback(char* buffer, size_t size, uint32_t timeout, void* context) {
    (void)timeout;
    vexa_assert(context);
    return pipe_receive(static_cast<PipeSide*>(context), buffer, size);
}

void pipe_receiving_buffer_callback(void* object, void* context) {
    (void)object;
    vexa_assert(context);
    PipeSide* pipe = static_cast<PipeSide*>(context);
    pipe->on_data_arrived(pipe, pipe->callback_context);
}

void pipe_semaphore_callback(void* object, void* context) {
    (void)object;
    vexa_assert(context);
    PipeSide* pipe = static_cast<PipeSide*>(context);
    pipe->on_pipe_broken(pipe, pipe->callback_context);
}

// An object without a subscription is left alone, so detaching works whichever callbacks were set
// before.
void pipe_unsubscribe_if(PipeSide* pipe, void* object) {
    if(vexa_event_loop_is_subscribed(pipe->event_loop, object)) vexa_event_loop_unsubscribe(pipe->event_loop, object);
}

// Only the edge and once flags: the direction belongs to the callback.
void pipe_check_callback_flags(VexaEventLoopEvent event) {
    // Zero passes and leaves the subscription level-triggered; a direction bit such as
    // VexaEventLoopEventIn stops the system here.
    vexa_check((event & ~(VexaEventLoopEventFlagEdge | VexaEventLoopEventFlagOnce)) == 0U);
}

} // namespace

extern "C" PipeSideBundle pipe_alloc_ex(PipeSideReceiveSettings alices_settings,
                                        PipeSideReceiveSettings bobs_settings) {
    PipeShared* shared = static_cast<PipeShared*>(malloc(sizeof(PipeShared)));
    shared->instance_count = vexa_semaphore_alloc(1, 1);
    shared->bobs_instance_count = vexa_semaphore_alloc(1, 1);
    shared->state_transition = vexa_mutex_alloc(VexaMutexTypeNormal);

    // A buffer takes the settings of the side that reads it: with a trigger level of 4 in Bob's
    // settings, alice_to_bob gets the 4.
    VexaStreamBuffer* alice_to_bob = vexa_stream_buffer_alloc(bobs_settings.capacity, bobs_settings.trigger_level);
    VexaStreamBuffer* bob_to_alice =
        vexa_stream_buffer_alloc(alices_settings.capacity, alices_settings.trigger_level);

    return PipeSideBundle{
        .alices_side = pipe_side_alloc(PipeRoleAlice, shared, alice_to_bob, bob_to_alice),
        .bobs_side = pipe_side_alloc(PipeRoleBob, shared, bob_to_alice, alice_to_bob),
    };
}

extern "C" PipeSideBundle pipe_alloc(size_t capacity, size_t trigger_level) {
    const PipeSideReceiveSettings settings = {.capacity = capacity, .trigger_level = trigger_level};
    return pipe_alloc_ex(settings, settings);
}

extern "C" void pipe_free(PipeSide* pipe) {
    vexa_check(pipe);
    // A subscription carries the side as its context, so freeing an attached side could leave the
    // loop with a dangling pointer.
    vexa_check(!pipe->event_loop);
    PipeShared* shared = pipe->shared;

    vexa_check(vexa_mutex_acquire(shared->state_transition, VexaWaitForever) == VexaStatusOk);
    // With a timeout of zero this tests and takes in one step: the first free gets both counts,
    // the second gets neither. Alice's count goes first and is the one pipe_state reads, so the
    // state is already broken by the time either side's broken callback can run.
    const bool alices_taken = vexa_semaphore_acquire(shared->instance_count, 0) == VexaStatusOk;
    const bool bobs_taken = vexa_semaphore_acquire(shared->bobs_instance_count, 0) == VexaStatusOk;
    vexa_check(alices_taken == bobs_taken);
    vexa_check(vexa_mutex_release(shared->state_transition) == VexaStatusOk);

    if(!alices_taken) {
        // The second side: nobody else can reach the shared state any more.
        vexa_stream_buffer_free(pipe->sending);
        vexa_stream_buffer_free(pipe->receiving);
        vexa_semaphore_free(shared->instance_count);
        vexa_semaphore_free(shared->bobs_instance_count);
        vexa_mutex_free(shared->state_transition);
        free(shared);
    }
    free(pipe);
}

extern "C" PipeState pipe_state(PipeSide* pipe) {
    vexa_check(pipe);
    return vexa_semaphore_get_count(pipe->shared->instance_count) == 1U ? PipeStateOpen : PipeStateBroken;
}

extern "C" size_t pipe_send(PipeSide* pipe, const void* data, size_t length) {
    vexa_check(pipe);
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    size_t sent = 0;
    while(sent < length) {
        const size_t now =
            vexa_stream_buffer_send(pipe->sending, bytes + sent, length - sent, pipe->state_check_period);
        sent += now;
        // An attempt that moved nothing on an open pipe is simply repeated, so a full buffer
        // blocks the caller for as long as the peer lives. With 10 bytes, a capacity of 4 and no
        // peer, the first attempt moves 4, the second moves 0 after the check period, and 4 is
        // returned.
        if(now == 0U && pipe_state(pipe) == PipeStateBroken) break;
    }
    return sent;
}

extern "C" size_t pipe_receive(PipeSide* pipe, void* data, size_t length) {
    vexa_check(pipe);
    uint8_t* bytes = static_cast<uint8_t*>(data);
    size_t received = 0;
    while(received < length) {
        const size_t now =
            vexa_stream_buffer_receive(pipe->receiving, bytes + received, length - received, pipe->state_check_period);
        received += now;
        // The state matters only once nothing arrives, so bytes sent before the break are still
        // delivered.
        if(now == 0U && pipe_state(pipe) == PipeStateBroken) break;
    }
    return received;
}

extern "C" size_t pipe_bytes_available(PipeSide* pipe) {
    vexa_check(pipe);
    return vexa_stream_buffer_bytes_available(pipe->receiving);
}

extern "C" size_t pipe_spaces_available(PipeSide* pipe) {
    vexa_check(pipe);
    return vexa_stream_buffer_spaces_available(pipe->sending);
}

extern "C" void pipe_install_as_stdio(PipeSide* pipe) {
    vexa_check(pipe);
    // The callbacks get the bare pointer, so the side has to outlive its use as the thread's
    // standard I/O.
    vexa_thread_set_stdout_callback(pipe_stdout_callback, pipe);
    vexa_thread_set_stdin_callback(pipe_stdin_callback, pipe);
}

extern "C" void pipe_attach_to_event_loop(PipeSide* pipe, VexaEventLoop* event_loop) {
    vexa_check(pipe);
    vexa_check(event_loop);
    vexa_check(!pipe->event_loop);
    pipe->event_loop = event_loop;
}

extern "C" void pipe_detach_from_event_loop(PipeSide* pipe) {
    vexa_check(pipe);
    vexa_check(pipe->event_loop);
    pipe_unsubscribe_if(pipe, pipe->receiving);
    pipe_unsubscribe_if(pipe, pipe->sending);
    pipe_unsubscribe_if(pipe, pipe_instance_semaphore(pipe));
    // Cleared last, because the unsubscribing above goes through it; from here the side may be
    // freed or attached again.
    pipe->event_loop = NULL;
}

extern "C" void pipe_set_callback_context(PipeSide* pipe, void* context) {
    vexa_check(pipe);
    pipe->callback_context = context;
}

extern "C" void pipe_set_data_arrived_callback(PipeSide* pipe, PipeSideDataArrivedCallback callback,
                                               VexaEventLoopEvent event) {
    vexa_check(pipe);
    vexa_check(pipe->event_loop);
    pipe_check_callback_flags(event);
    pipe_unsubscribe_if(pipe, pipe->receiving);
    // Stored between dropping the old subscription and making the new one, so the loop cannot call
    // through a stale or null pointer.
    pipe->on_data_arrived = callback;
    if(!callback) return;
    vexa_event_loop_subscribe_stream_buffer(pipe->event_loop, pipe->receiving,
                                            static_cast<VexaEventLoopEvent>(VexaEventLoopEventIn | event),
                                            pipe_receiving_buffer_callback, pipe);
}

extern "C" void pipe_set_broken_callback(PipeSide* pipe, PipeSideBrokenCallback callback, VexaEventLoopEvent event) {
    vexa_check(pipe);
    vexa_check(pipe->event_loop);
    pipe_check_callback_flags(event);
    VexaSemaphore* instance = pipe_instance_semaphore(pipe);
    pipe_unsubscribe_if(pipe, instance);
    pipe->on_pipe_broken = callback;
    if(!callback) return;
    // While the pipe is open the count is at its maximum and the semaphore has no room for a
    // release. Once pipe_free has taken it to zero the out event holds, and goes on holding.
    vexa_event_loop_subscribe_semaphore(pipe->event_loop, instance,
                                        static_cast<VexaEventLoopEvent>(VexaEventLoopEventOut | event),
                                        pipe_semaphore_callback, pipe);
}

extern "C" bool pipe_copy_until(PipeSide* source, PipeSide* destination, const char* terminator) {
    vexa_check(source);
    vexa_check(terminator);
    const size_t terminator_length = strlen(terminator);
    vexa_check(terminator_length > 0U);

    // Matched bytes are withheld until they turn out not to be the terminator.
    auto forward = [destination](const void* data, size_t size) {
        return !destination || size == 0U || pipe_send(destination, data, size) == size;
    };

    size_t matched = 0;
    while(matched < terminator_length) {
        char byte;
        // Reading byte by byte leaves whatever follows the terminator in the source for the next
        // reader.
        if(pipe_receive(source, &byte, 1) != 1U) return false;
        if(byte == terminator[matched]) {
            matched++;
        } else if(byte == terminator[0]) {
            // The withheld bytes equal the start of the terminator, so they are sent from there
            // and need no buffer. The match restarts only at this byte: for "aab" in "aaab" the
            // third 'a' releases "aa" and counts as the first match, then 'b' fails against the
            // second 'a', so the terminator is not found.
            if(!forward(terminator, matched)) return false;
            matched = 1;
        } else {
            if(!forward(terminator, matched)) return false;
            if(!forward(&byte, 1)) return false;
            matched = 0;
        }
    }
    return true;
}
