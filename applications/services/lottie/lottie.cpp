// The Lottie service: one loop thread owns every animation being rendered. Requests come
// one at a time through a one-slot queue; each task's periodic timer renders the frame
// that real time has reached, so playback keeps its speed whatever the timer's jitter.
#include "lottie_i.h"

#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/memmgr_heap.h>
#include <core/record.h>

#include <lvgl.h>

#include <cinttypes>
#include <cmath>
#include <cstdlib>
#include <iterator>

#define TAG "LottieSrv"

namespace {

// Runs from the periodic timer and once from the callback that handle_start pends. It advances by
// elapsed time, not by one frame per call: 33 ms at 30 fps adds 0.99 of a frame, and a late call
// adds more.
void lottie_service_task_update(void* context) {
    auto* task = static_cast<LottieServiceTask*>(context);
    // A task being freed has let go of its owner: a frame pended before the free is dropped.
    if(!task->callback) return;
    const uint32_t now = vexa_get_tick();
    // The unsigned difference stays right when the tick counter wraps past zero.
    task->current_frame += static_cast<float>(now - task->last_frame_time) / 1000.0f * task->fps;
    task->last_frame_time = now;
    // For 60 frames max_frame is 59, so 59.4 becomes 0.4 and the fraction carries over into the
    // next round.
    if(task->current_frame > task->max_frame) task->current_frame -= task->max_frame;
    tvg_animation_set_frame(task->tvg_anim, std::round(task->current_frame));
    tvg_canvas_update(task->tvg_canvas);
    tvg_canvas_draw(task->tvg_canvas, true);
    // Drawing counts as finished only after the sync, so the owner gets the buffer after it.
    tvg_canvas_sync(task->tvg_canvas);
    // Runs on the service thread. The owner must not call the lottie_service_task functions from
    // here: they wait for this same thread to handle their message and would block forever.
    task->callback(task->canvas_buf, task->callback_context);
}

// Runs as a pended callback after handle_free. The canvas draws into canvas_buf, so the buffer is
// freed after the canvas.
void lottie_service_task_release(void* context) {
    auto* task = static_cast<LottieServiceTask*>(context);
    tvg_animation_del(task->tvg_anim);
    tvg_canvas_destroy(task->tvg_canvas);
    free(task->canvas_buf);
    free(task);
}

// Checks the new source before it touches the buffer, info and timing, so a refusal leaves those
// of an earlier source in place. The picture itself has already been handed the new file by then.
bool lottie_service_set_source(LottieServiceTask* task, const char* file_path) {
    float width = 0, height = 0, frames = 0, duration = 0;
    // The load has to come first: the other three calls ask about the loaded picture, and the
    // chain stops at the first failure.
    if(tvg_picture_load(task->tvg_paint, file_path) != TVG_RESULT_SUCCESS ||
       tvg_picture_get_size(task->tvg_paint, &width, &height) != TVG_RESULT_SUCCESS ||
       tvg_animation_get_total_frame(task->tvg_anim, &frames) != TVG_RESULT_SUCCESS ||
       tvg_animation_get_duration(task->tvg_anim, &duration) != TVG_RESULT_SUCCESS) {
        VEXA_LOG_E(TAG, "Failed to load %s", file_path);
        return false;
    }
    const float fps = frames / duration;
    // Written as !(x > 0) so that NaN is refused too, which x <= 0 would let through. A zero
    // duration makes the division above infinite or NaN and ends here.
    if(!(frames > 0) || !(duration > 0) || !std::isfinite(fps)) {
        VEXA_LOG_E(TAG, "%s has no frame rate: %g frames over %g s", file_path, frames, duration);
        return false;
    }
    const auto w = static_cast<int32_t>(width);
    const auto h = static_cast<int32_t>(height);
    // A width or height of zero or less turns into a size of 0, which the check below refuses. At
    // four bytes a pixel, 72 x 16 gives a stride of 288 and 4608 bytes.
    const uint32_t stride = w > 0 ? lv_draw_buf_width_to_stride(static_cast<uint32_t>(w), LV_COLOR_FORMAT_ARGB8888) : 0;
    // Multiplied in 64 bits: 40000 x 40000 pixels need 6400000000 bytes, which 32 bits would wrap
    // to 2105032704 and so understate.
    const uint64_t size = static_cast<uint64_t>(stride) * static_cast<uint64_t>(h > 0 ? h : 0);
    if(size == 0) {
        VEXA_LOG_E(TAG, "%s has no size: %g x %g", file_path, width, height);
        return false;
    }
    // The file may come from anywhere: a buffer the heap cannot spare is refused, not tried.
    const uint64_t spare = static_cast<uint64_t>(memmgr_heap_get_max_free_block());
    // With a largest free block of 20480 bytes, a buffer of up to 4096 passes. The old buffer is
    // still allocated at this point, so its space does not count as spare unless it is already
    // free.
    if(size + LOTTIE_HEAP_RESERVE > spare) {
        VEXA_LOG_E(TAG, "%s needs a %" PRIu64 "-byte frame buffer, more than the heap can spare", file_path, size);
        return false;
    }
    // The canvas points at the freed buffer until its target is set below. No frame can be drawn
    // in between, because frames are rendered on this same thread.
    free(task->canvas_buf);
    task->canvas_buf = static_cast<uint8_t*>(calloc(1, static_cast<size_t>(size)));
    vexa_check(task->canvas_buf);
    task->info.canvas_width = w;
    task->info.canvas_height = h;
    task->info.canvas_buf_size = static_cast<uint32_t>(size);
    // Frames count from 0, so this is the last one's index.
    task->max_frame = frames - 1;
    task->fps = fps;
    task->current_frame = 0;
    // The stride is given in pixels here, not in bytes, hence the division by 4.
    tvg_swcanvas_set_target(task->tvg_canvas, reinterpret_cast<uint32_t*>(task->canvas_buf), stride / 4,
                            static_cast<uint32_t>(w), static_cast<uint32_t>(h), TVG_COLORSPACE_ARGB8888);
    // A second source reuses the picture already on the canvas.
    tvg_canvas_push(task->tvg_canvas, task->tvg_paint);
    return true;
}

void handle_alloc(LottieService* service, LottieServiceMessage* message) {
    auto* task = static_cast<LottieServiceTask*>(calloc(1, sizeof(LottieServiceTask)));
    vexa_check(task);
    task->owner = service;
    task->timer = vexa_event_loop_timer_alloc(service->event_loop, lottie_service_task_update,
                                              VexaEventLoopTimerTypePeriodic, task);
    task->tvg_anim = tvg_animation_new();
    // The picture comes with the animation, which is why the release function has no separate
    // delete for it.
    task->tvg_paint = tvg_animation_get_picture(task->tvg_anim);
    task->tvg_canvas = tvg_swcanvas_create();
    vexa_check(task->tvg_anim && task->tvg_paint && task->tvg_canvas);
    task->callback = message->request.alloc.callback;
    task->callback_context = message->request.alloc.callback_context;
    *static_cast<LottieServiceTask**>(message->result) = task;
}

// Stops the timer, then clears the callback, which marks the task as dead for an update that is
// already pended. After a start and a free in quick succession the loop holds update, then
// release: the update returns at once and the release frees the memory. Freeing it here would
// leave that update with a dangling pointer.
void handle_free(LottieService* service, LottieServiceMessage* message) {
    LottieServiceTask* task = message->request.free.task;
    vexa_event_loop_timer_free(task->timer);
    task->timer = nullptr;
    task->callback = nullptr;
    // After any frame already pended for it.
    vexa_event_loop_pend_callback(service->event_loop, lottie_service_task_release, task);
}

// A successful change leaves a running timer at its old period; handle_start works out the new
// one. Speed stays right meanwhile, since frames follow elapsed time.
void handle_set_source(LottieService* service, LottieServiceMessage* message) {
    (void)service;
    LottieServiceTask* task = message->request.set_source.task;
    const bool ok = lottie_service_set_source(task, message->request.set_source.file_path);
    // A task that played an earlier source stops instead of rendering a broken one.
    if(!ok) vexa_event_loop_timer_stop(task->timer);
    *static_cast<bool*>(message->result) = ok;
}

// Renders nothing itself: the change shows in the next frame that is drawn.
void handle_override_slot(LottieService* service, LottieServiceMessage* message) {
    (void)service;
    LottieServiceTask* task = message->request.override_slot.task;
    *static_cast<bool*>(message->result) =
        tvg_lottie_animation_override(task->tvg_anim, message->request.override_slot.slot_str) == TVG_RESULT_SUCCESS;
}

void handle_get_info(LottieService* service, LottieServiceMessage* message) {
    (void)service;
    LottieServiceTask* task = message->request.get_info.task;
    bool ok = false;
    // The buffer exists once a source has been accepted, so it serves as the "has a source" mark.
    // Without one, the caller's struct is left untouched.
    if(task->canvas_buf) {
        *message->request.get_info.task_info = task->info;
        ok = true;
    }
    *static_cast<bool*>(message->result) = ok;
}

void handle_start(LottieService* service, LottieServiceMessage* message) {
    LottieServiceTask* task = message->request.start.task;
    bool ok = false;
    if(task->canvas_buf) {
        // Keeps the time before the start from counting as playback. current_frame is not reset,
        // so a repeated start goes on from the frame reached.
        task->last_frame_time = vexa_get_tick();
        // A single-frame picture has max_frame 0: it gets the one pended frame and no timer.
        if(std::ceil(task->max_frame) > 0) {
            // 30 fps gives 33 ms. Above 1000 fps the cast yields 0, which is raised to 1.
            const auto period = static_cast<uint32_t>(1000.0f / task->fps);
            vexa_event_loop_timer_start(task->timer, period > 0 ? period : 1);
        }
        vexa_event_loop_pend_callback(service->event_loop, lottie_service_task_update, task);
        ok = true;
    }
    *static_cast<bool*>(message->result) = ok;
}

using LottieServiceHandler = void (*)(LottieService*, LottieServiceMessage*);

// Indexed by message.type, so the order must match the values of LottieServiceRequestType.
constexpr LottieServiceHandler lottie_service_handlers[] = {
    handle_alloc, handle_free, handle_set_source, handle_override_slot, handle_get_info, handle_start,
};

void lottie_service_message_callback(void* object, void* context) {
    (void)object;
    auto* service = static_cast<LottieService*>(context);
    LottieServiceMessage message;
    // Only this thread takes messages from the queue, so one must be there and no wait is needed.
    vexa_check(vexa_message_queue_get(service->message_queue, &message, 0) == VexaStatusOk);
    vexa_check(message.type < std::size(lottie_service_handlers));
    lottie_service_handlers[message.type](service, &message);
    // Must come last: the result and the strings belong to the waiting caller and may be gone once
    // it wakes.
    vexa_api_lock_unlock(message.lock);
}

// The lock is created locked before the message is queued, so the service may answer before the
// caller starts to wait.
void lottie_service_send(LottieService* service, LottieServiceMessage* message) {
    message->lock = vexa_api_lock_alloc_locked();
    vexa_check(vexa_message_queue_put(service->message_queue, message, VexaWaitForever) == VexaStatusOk);
    vexa_api_lock_wait_unlock_and_free(message->lock);
}

// One request about a task that answers with a bool.
bool lottie_service_task_request(LottieServiceTask* task, LottieServiceMessage* message) {
    // Checked before task->owner is read; the callers below rely on this for a null task.
    vexa_check(task);
    bool result = false;
    message->result = &result;
    lottie_service_send(task->owner, message);
    return result;
}

}  // namespace

extern "C" {

LottieServiceTask* lottie_service_task_alloc(LottieService* service, LottieServiceTaskCallback callback,
                                             void* context) {
    vexa_check(service);
    vexa_check(callback);
    LottieServiceTask* task = nullptr;
    LottieServiceMessage message = {};
    message.type = LottieServiceRequestTypeAlloc;
    message.request.alloc = {callback, context};
    message.result = &task;
    lottie_service_send(service, &message);
    return task;
}

// On return the handle is dead and the callback will not run again, so the owner may drop its
// context. The memory itself may go a little later.
void lottie_service_task_free(LottieServiceTask* task) {
    vexa_check(task);
    vexa_check(task->owner);
    LottieServiceMessage message = {};
    message.type = LottieServiceRequestTypeFree;
    message.request.free.task = task;
    lottie_service_send(task->owner, &message);
}

bool lottie_service_task_set_source(LottieServiceTask* task, const char* file_path) {
    vexa_check(file_path);
    LottieServiceMessage message = {};
    message.type = LottieServiceRequestTypeSetSource;
    // Only the pointer travels; the string stays valid because the call blocks until the request
    // is handled.
    message.request.set_source = {task, file_path};
    return lottie_service_task_request(task, &message);
}

bool lottie_service_task_override_slot(LottieServiceTask* task, const char* slot_str) {
    vexa_check(slot_str);
    LottieServiceMessage message = {};
    message.type = LottieServiceRequestTypeOverrideSlot;
    message.request.override_slot = {task, slot_str};
    return lottie_service_task_request(task, &message);
}

bool lottie_service_task_get_info(LottieServiceTask* task, LottieServiceTaskInfo* info) {
    vexa_check(info);
    LottieServiceMessage message = {};
    message.type = LottieServiceRequestTypeGetInfo;
    message.request.get_info = {task, info};
    return lottie_service_task_request(task, &message);
}

bool lottie_service_task_start(LottieServiceTask* task) {
    LottieServiceMessage message = {};
    message.type = LottieServiceRequestTypeStart;
    message.request.start.task = task;
    return lottie_service_task_request(task, &message);
}

int32_t lottie_srv(void* context) {
    (void)context;
    auto* service = static_cast<LottieService*>(calloc(1, sizeof(LottieService)));
    vexa_check(service);
    service->event_loop = vexa_event_loop_alloc();
    service->message_queue = vexa_message_queue_alloc(1, sizeof(LottieServiceMessage));
    vexa_event_loop_subscribe_message_queue(service->event_loop, service->message_queue, VexaEventLoopEventIn,
                                            lottie_service_message_callback, service);
    // With 0 worker threads ThorVG renders on the thread that calls it, here the service thread.
    vexa_check(tvg_engine_init(TVG_ENGINE_SW, 0) == TVG_RESULT_SUCCESS);
    // Published once the queue, its subscription and the engine are ready, so a client that opens
    // the record can send at once.
    vexa_record_create(RECORD_LOTTIE, service);
    vexa_event_loop_run(service->event_loop);
    return 0;
}

}  // extern "C"
