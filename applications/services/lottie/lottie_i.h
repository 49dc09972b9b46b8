/*
 * Holds the private state behind the public handles and the message that carries a call to the
 * service thread. The type tells which union member is filled in; the handler answers through
 * result and then releases lock. Tasks carry no lock because handlers, timer and pended callbacks
 * all run on the one loop thread.
 */
#pragma once

#include "lottie.h"

#include <core/api_lock.h>
#include <core/event_loop.h>
#include <core/message_queue.h>

#include <thorvg_capi.h>

struct LottieService {
    VexaEventLoop* event_loop;
    VexaMessageQueue* message_queue;
};

struct LottieServiceTask {
    LottieService* owner;
    VexaEventLoopTimer* timer;
    /* Null until a source is accepted; owned by the task. */
    uint8_t* canvas_buf;
    Tvg_Paint* tvg_paint;
    Tvg_Canvas* tvg_canvas;
    Tvg_Animation* tvg_anim;
    LottieServiceTaskCallback callback;
    void* callback_context;
    LottieServiceTaskInfo info;
    float fps;
    float max_frame;
    /* Kept as a fraction, so progress smaller than a frame is not lost between updates. */
    float current_frame;
    uint32_t last_frame_time;
};

/* The values index the handler table; a new request needs an entry at the same position. */
typedef enum : uint8_t {
    LottieServiceRequestTypeAlloc = 0,
    LottieServiceRequestTypeFree = 1,
    LottieServiceRequestTypeSetSource = 2,
    LottieServiceRequestTypeOverrideSlot = 3,
    LottieServiceRequestTypeGetInfo = 4,
    LottieServiceRequestTypeStart = 5,
} LottieServiceRequestType;

typedef struct {
    LottieServiceRequestType type;
    union {
        struct {
            LottieServiceTaskCallback callback;
            void* callback_context;
        } alloc;
        struct {
            LottieServiceTask* task;
        } free;
        struct {
            LottieServiceTask* task;
            const char* file_path;
        } set_source;
        struct {
            LottieServiceTask* task;
            const char* slot_str;
        } override_slot;
        struct {
            LottieServiceTask* task;
            LottieServiceTaskInfo* task_info;
        } get_info;
        struct {
            LottieServiceTask* task;
        } start;
    } request;
    void* result; /**< the caller's bool, or its task pointer for Alloc */
    VexaApiLock lock;
} LottieServiceMessage;

/** Heap left free beside a frame buffer: a picture whose buffer would eat into it is refused. */
#define LOTTIE_HEAP_RESERVE (16u * 1024u)
