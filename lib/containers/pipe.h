/**
 * @file pipe.h
 * Two-sided pipe: a full-duplex byte channel between two parties, one side
 * each (Alice and Bob), built from two stream buffers. A side can be watched
 * by an event loop (data arrived, other side gone) and installed as a
 * thread's standard input and output. Once one side is freed the pipe is
 * broken for good, and sends and receives on the other end within about one
 * state-check period (100 ms) instead of blocking.
 */
#pragma once

#include <core/event_loop.h>

#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    PipeRoleAlice = 0,
    PipeRoleBob = 1,
} PipeRole;

typedef enum {
    PipeStateOpen = 0,
    PipeStateBroken = 1,
} PipeState;

typedef struct PipeSide PipeSide;

typedef struct {
    PipeSide* alices_side;
    PipeSide* bobs_side;
} PipeSideBundle;

/** The buffer a side receives from. */
typedef struct {
    size_t capacity;
    size_t trigger_level;
} PipeSideReceiveSettings;

typedef void (*PipeSideDataArrivedCallback)(PipeSide* pipe, void* context);
typedef void (*PipeSideSpaceFreedCallback)(PipeSide* pipe, void* context);
typedef void (*PipeSideBrokenCallback)(PipeSide* pipe, void* context);

/** Each side receives with its own settings; both start detached. */
PipeSideBundle pipe_alloc_ex(PipeSideReceiveSettings alices_settings, PipeSideReceiveSettings bobs_settings);

/** The same settings in both directions. */
PipeSideBundle pipe_alloc(size_t capacity, size_t trigger_level);

/** The side must be detached. The first side freed breaks the pipe; the second frees it all. */
void pipe_free(PipeSide* pipe);

PipeState pipe_state(PipeSide* pipe);

/** Bytes sent: all of them, or fewer once the pipe broke. */
size_t pipe_send(PipeSide* pipe, const void* data, size_t length);

/** Bytes received: exactly `length`, or fewer once the pipe broke. */
size_t pipe_receive(PipeSide* pipe, void* data, size_t length);

size_t pipe_bytes_available(PipeSide* pipe);

size_t pipe_spaces_available(PipeSide* pipe);

/** Sends the calling thread's standard output to this side and reads its
 *  standard input from it. */
void pipe_install_as_stdio(PipeSide* pipe);

/** The side must be detached. Callbacks then run on the loop's thread. */
void pipe_attach_to_event_loop(PipeSide* pipe, VexaEventLoop* event_loop);

/** The side must be attached; removes its subscriptions. */
void pipe_detach_from_event_loop(PipeSide* pipe);

void pipe_set_callback_context(PipeSide* pipe, void* context);

/** Fires once the receiving buffer holds its trigger level. `event` may hold
 *  only VexaEventLoopEventFlagEdge and VexaEventLoopEventFlagOnce; a null
 *  callback removes the subscription. The side must be attached. */
void pipe_set_data_arrived_callback(PipeSide* pipe, PipeSideDataArrivedCallback callback, VexaEventLoopEvent event);

/** Fires once the other side is gone; same rules as the data-arrived callback. */
void pipe_set_broken_callback(PipeSide* pipe, PipeSideBrokenCallback callback, VexaEventLoopEvent event);

/** Copies `source` to `destination` (or drops it when null) until `terminator`
 *  has been read, which is not forwarded. False when the source broke or a
 *  forward fell short. */
bool pipe_copy_until(PipeSide* source, PipeSide* destination, const char* terminator);

#ifdef __cplusplus
}
#endif
