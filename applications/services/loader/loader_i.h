/**
 * @file loader_i.h
 * The loader's record and its request messages.
 */
#pragma once

#include "loader.h"

#include "core/api_lock.h"
#include "core/event_loop.h"
#include "core/event_loop_timer.h"
#include "core/message_queue.h"
#include "core/thread.h"

typedef struct {
    VexaString* args;   /**< owned copy of the argument string, or none */
    VexaThread* thread; /**< the application's thread, or none */
    bool insomniac;     /**< the loader holds insomnia for it */
    bool exit_signalled; /**< it took the exit signal: its end is on its way */
    bool exit_held;      /**< a stop came before its loop ran: sent again until taken */
} LoaderAppData;

struct Loader {
    VexaEventLoop* event_loop;
    VexaMessageQueue* queue;
    VexaPubSub* pubsub;
    LoaderAppData app;
    VexaEventLoopTimer* exit_retry_timer; /**< sends a held stop again */
    bool locked; /**< taken without an application (Lock) */
};

typedef enum : uint8_t {
    LoaderMessageTypeStart = 0,
    LoaderMessageTypeStop = 1,
    LoaderMessageTypeAppClosed = 2,
    LoaderMessageTypeLock = 3,
    LoaderMessageTypeUnlock = 4,
    LoaderMessageTypeIsLocked = 5,
    LoaderMessageTypeGetApplicationName = 6,
    LoaderMessageTypeMax = 7,
} LoaderMessageType;

typedef struct {
    const char* name;
    const char* args;
    VexaString* error_message;
} LoaderMessageStartByName;

typedef struct {
    VexaApiLock api_lock; /**< none for a notice nobody waits for */
    LoaderMessageType type;
    union {
        LoaderMessageStartByName start;
        VexaString* application_name;
    };
    union {
        LoaderStatus* status_value;
        bool* bool_value;
    };
} LoaderMessage;

/** How often a held stop is sent again while the application sets up, in ms. */
#define LOADER_EXIT_RETRY_MS 10U

/** Room for one request: callers wait for room while another is queued. */
#define LOADER_QUEUE_SIZE 1U
