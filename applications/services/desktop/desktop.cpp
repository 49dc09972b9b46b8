// The desktop service: the mode switch's default applications, replace requests from the
// rest of the system, and the dimmer over the front display while one application makes way
// for the next.
#include "desktop_i.h"

#include "core/check.h"
#include "core/log.h"
#include "core/record.h"

#include <stdlib.h>

// Decides which application runs next and swaps it in under a dimmed display. Switch presses and
// outside calls arrive on other threads and only put items in queues; one event loop drains them,
// so current_request, stop_pending and the overlay are handled on the service's thread. A request
// becomes current_request, the running application is asked to stop, and its stop event, passed on
// through exit_semaphore, starts the request. After each such start current_request goes back to
// the default for the switch position, which is what runs when an application ends by itself.
#define TAG "Desktop"

// Indexed by switch position, so the rows must stay in the order of the InputSwitchPosition
// values; position 0 starts "zolt".
const DesktopDefaultApp desktop_default_apps[InputSwitchPositionMAX] = {
    {"zolt", nullptr},       // InputSwitchPositionZolt
    {"custom", nullptr},     // InputSwitchPositionStatus
    {"soft_off", nullptr},   // InputSwitchPositionOff
    {"apps_menu", nullptr},  // InputSwitchPositionApps
    {"settings", nullptr},   // InputSwitchPositionSettings
};

// Copies both strings, so the caller's buffers may go away afterwards. Null args are stored as an
// empty string, which desktop_start_current_app turns back into null for the loader.
DesktopStartRequest* desktop_start_request_alloc(const char* name, const char* args) {
    DesktopStartRequest* request = static_cast<DesktopStartRequest*>(malloc(sizeof(DesktopStartRequest)));
    request->name = vexa_string_alloc_set_str(name);
    request->args = vexa_string_alloc_set_str(args ? args : "");
    return request;
}

void desktop_start_request_free(DesktopStartRequest* request) {
    vexa_string_free(request->name);
    vexa_string_free(request->args);
    free(request);
}

namespace {

constexpr const char* desktop_message_app = "message";

// Takes ownership of the request and frees the one it replaces. The held request is freed first,
// so never pass it in again.
void desktop_set_current_request(Desktop* desktop, DesktopStartRequest* request) {
    if(desktop->current_request) desktop_start_request_free(desktop->current_request);
    desktop->current_request = request;
}

// Looks the position up at the time of the call; a later movement reaches the loader through its
// own queued request.
void desktop_prepare_default_request(Desktop* desktop) {
    vexa_check(desktop->switch_pos < InputSwitchPositionMAX);
    const DesktopDefaultApp* app = &desktop_default_apps[desktop->switch_pos];
    desktop_set_current_request(desktop, desktop_start_request_alloc(app->name, app->args));
}

void desktop_show_dimmer(Desktop* desktop) {
    VEXA_LOG_D(TAG, "Switch interaction started");
    desktop_overlay_show(&desktop->overlay);
}

// The queue holds pointers: on success ownership passes to the event loop, on failure the request
// is freed here. The zero timeout matters because the event loop, which empties this queue, also
// calls this and would otherwise wait for itself.
bool desktop_queue_request(Desktop* desktop, const char* name, const char* args) {
    DesktopStartRequest* request = desktop_start_request_alloc(name, args);
    if(vexa_message_queue_put(desktop->start_queue, &request, 0) != VexaStatusOk) {
        desktop_start_request_free(request);
        return false;
    }
    return true;
}

void desktop_start_current_app(Desktop* desktop);

// Runs after a failed loader_start and turns the error text into a start of the message
// application. It can call back into desktop_start_current_app, but no deeper than once: if the
// message application fails too, the name test ends the chain.
void desktop_handle_start_error(Desktop* desktop) {
    const char* text = vexa_string_get_cstr(desktop->error_message);
    VEXA_LOG_D(TAG, "Error starting app: %s", text);
    if(vexa_string_equal_str(desktop->current_request->name, desktop_message_app)) {
        // Nothing is left to show the error with: lift the dimmer over whatever is there.
        VEXA_LOG_E(TAG, "No application shows the start error");
        desktop_overlay_hide(&desktop->overlay);
        return;
    }
    // The dimmer stays, so the queued request replaces at once. A full queue holds newer
    // requests that replace at once as well; the error then goes straight to the message
    // application, so the dimmer never stays over the display.
    if(!desktop_queue_request(desktop, desktop_message_app, text)) {
        desktop_set_current_request(desktop, desktop_start_request_alloc(desktop_message_app, text));
        desktop_start_current_app(desktop);
    }
}

// Leaves current_request in place, so callers prepare the next default afterwards. The dimmer is
// lifted only on success; on failure the error handler decides.
void desktop_start_current_app(Desktop* desktop) {
    DesktopStartRequest* request = desktop->current_request;
    vexa_check(!vexa_string_empty(request->name));
    const char* name = vexa_string_get_cstr(request->name);
    const bool has_args = !vexa_string_empty(request->args);
    const char* args = has_args ? vexa_string_get_cstr(request->args) : nullptr;
    if(has_args) {
        VEXA_LOG_D(TAG, "Starting application '%s' with args '%s'", name, args);
    } else {
        VEXA_LOG_D(TAG, "Starting application '%s' with no args", name);
    }
    if(loader_start(desktop->loader, name, args, desktop->error_message) == LoaderStatusOk) {
        VEXA_LOG_D(TAG, "Switch interaction finished");
        desktop_overlay_hide(&desktop->overlay);
    } else {
        desktop_handle_start_error(desktop);
    }
}

// Called again for the same replacement: first it asks the running application to stop, then, from
// the exit callback, it finds none running and starts current_request.
void desktop_do_replace_current_app(Desktop* desktop) {
    // Whatever asked for this replacement, a dim timer still running would replace again.
    vexa_event_loop_timer_stop(desktop->start_timer);
    // The running application was told to exit already: its stop signal starts the newest
    // request.
    if(desktop->stop_pending) return;
    switch(loader_stop(desktop->loader)) {
    case LoaderStatusOk:
        // Ok means the stop was requested, not finished. Until the exit callback clears this flag,
        // further requests only replace current_request.
        desktop->stop_pending = true;
        break;
    case LoaderStatusErrorAppNotRunning:
        desktop_start_current_app(desktop);
        // Must follow the start, which reads current_request. If the start failed, the error
        // request is waiting in start_queue and is not lost by this.
        desktop_prepare_default_request(desktop);
        break;
    case LoaderStatusErrorInternal:
        vexa_crash("Update app to support signals");
    default:
        vexa_crash("Unexpected loader status");
    }
}

// Used when the display is not dimmed yet: the replacement waits DESKTOP_DIM_MS, and start_timer
// then carries it out.
void desktop_dim_then_replace(Desktop* desktop) {
    desktop_show_dimmer(desktop);
    vexa_event_loop_timer_start(desktop->start_timer, DESKTOP_DIM_MS);
}

// Dims at the first movement but starts nothing yet. The queue is drained to its last entry, so
// with positions 0, 1 and 4 waiting only 4 is kept, and the application is chosen once
// switch_timer runs out.
void desktop_input_queue_callback(void* object, void* context) {
    Desktop* desktop = static_cast<Desktop*>(context);
    if(!desktop->overlay.show_requested) desktop_show_dimmer(desktop);
    uint8_t position;
    while(vexa_message_queue_get(static_cast<VexaMessageQueue*>(object), &position, 0) == VexaStatusOk) {
        desktop->switch_pos = static_cast<InputSwitchPosition>(position);
        VEXA_LOG_D(TAG, "Switch position updated");
    }
    vexa_event_loop_timer_start(desktop->switch_timer, DESKTOP_SETTLE_MS);
}

// Goes through start_queue like an outside request, so the newest of both kinds wins. The dimmer
// is normally up by now, and the replacement then follows without a second dim delay.
void desktop_switch_timer_callback(void* context) {
    Desktop* desktop = static_cast<Desktop*>(context);
    vexa_check(desktop->switch_pos < InputSwitchPositionMAX);
    const DesktopDefaultApp* app = &desktop_default_apps[desktop->switch_pos];
    (void)desktop_queue_request(desktop, app->name, app->args);
}

void desktop_start_timer_callback(void* context) {
    desktop_do_replace_current_app(static_cast<Desktop*>(context));
}

void desktop_start_queue_callback(void* object, void* context) {
    Desktop* desktop = static_cast<Desktop*>(context);
    DesktopStartRequest* request;
    while(vexa_message_queue_get(static_cast<VexaMessageQueue*>(object), &request, 0) == VexaStatusOk) {
        // Each pass frees the request before it, so of several waiting requests only the newest is
        // started.
        desktop_set_current_request(desktop, request);
    }
    if(!desktop->overlay.show_requested) {
        desktop_dim_then_replace(desktop);
    } else {
        desktop_do_replace_current_app(desktop);
    }
}

// Runs when the loader callback has taken the semaphore's single token, which makes room in it and
// so raises the Out event.
void desktop_exit_semaphore_callback(void* object, void* context) {
    Desktop* desktop = static_cast<Desktop*>(context);
    // Must be cleared before desktop_do_replace_current_app, which would otherwise return early
    // and leave the display dimmed with nothing started.
    desktop->stop_pending = false;
    if(!desktop->overlay.show_requested) {
        // The application ended by itself.
        desktop_dim_then_replace(desktop);
    } else {
        desktop_do_replace_current_app(desktop);
    }
    // Given back last: a further stop event holds the loader thread until this one is fully
    // handled. The returned token also ends the Out condition that called this callback.
    vexa_check(vexa_semaphore_release(static_cast<VexaSemaphore*>(object)) == VexaStatusOk);
}

// On the loader thread: holds it until the desktop has handled the previous stop.
void desktop_loader_callback(const void* message, void* context) {
    Desktop* desktop = static_cast<Desktop*>(context);
    const LoaderEvent* event = static_cast<const LoaderEvent*>(message);
    if(event->type != LoaderEventTypeApplicationStopped) return;
    // The first stop takes the token at once (1 to 0) and wakes the event loop; a second one
    // blocks here until the token is back.
    vexa_check(vexa_semaphore_acquire(desktop->exit_semaphore, VexaWaitForever) == VexaStatusOk);
}

// On the input service's thread.
void desktop_input_callback(const void* message, void* context) {
    Desktop* desktop = static_cast<Desktop*>(context);
    const InputEvent* event = static_cast<const InputEvent*>(message);
    // While pinned, presses are dropped rather than queued, so switch_pos keeps its earlier value
    // and unpinning replays nothing.
    if(__atomic_load_n(&desktop->pin_current_app, __ATOMIC_RELAXED)) return;
    if(event->type != InputTypePress || event->key < InputKeyZolt || event->key > InputKeySettings) return;
    // The range test above keeps the difference within the table: InputKeyZolt gives 0. It relies
    // on the switch keys being consecutive and in the order of the positions.
    const uint8_t position = static_cast<uint8_t>(event->key - InputKeyZolt);
    vexa_check(vexa_message_queue_put(desktop->input_queue, &position, VexaWaitForever) == VexaStatusOk);
}

Desktop* desktop_alloc() {
    Desktop* desktop = static_cast<Desktop*>(malloc(sizeof(Desktop)));
    desktop->event_loop = vexa_event_loop_alloc();
    // One token at most and one at the start, so the semaphore begins full and the exit callback
    // stays quiet until an application stops.
    desktop->exit_semaphore = vexa_semaphore_alloc(1, 1);
    desktop->input_queue = vexa_message_queue_alloc(DESKTOP_INPUT_QUEUE_SIZE, sizeof(uint8_t));
    desktop->start_queue = vexa_message_queue_alloc(DESKTOP_START_QUEUE_SIZE, sizeof(DesktopStartRequest*));
    desktop->switch_timer = vexa_event_loop_timer_alloc(desktop->event_loop, desktop_switch_timer_callback,
                                                        VexaEventLoopTimerTypeOnce, desktop);
    desktop->start_timer = vexa_event_loop_timer_alloc(desktop->event_loop, desktop_start_timer_callback,
                                                       VexaEventLoopTimerTypeOnce, desktop);
    desktop->error_message = vexa_string_alloc();
    desktop->loader = static_cast<Loader*>(vexa_record_open(RECORD_LOADER));
    desktop_overlay_init(&desktop->overlay);

    // The record "input" is needed only for the first position. The first read waits for the
    // co-processor's boot report, whose Press is then no movement of the switch.
    Input* input = static_cast<Input*>(vexa_record_open(RECORD_INPUT));
    desktop->switch_pos = input_get_absolute_state(input).switch_position;

    vexa_event_loop_subscribe_message_queue(desktop->event_loop, desktop->input_queue, VexaEventLoopEventIn,
                                            desktop_input_queue_callback, desktop);
    vexa_event_loop_subscribe_message_queue(desktop->event_loop, desktop->start_queue, VexaEventLoopEventIn,
                                            desktop_start_queue_callback, desktop);
    vexa_event_loop_subscribe_semaphore(desktop->event_loop, desktop->exit_semaphore, VexaEventLoopEventOut,
                                        desktop_exit_semaphore_callback, desktop);
    desktop->loader_subscription =
        vexa_pubsub_subscribe(loader_get_pubsub(desktop->loader), desktop_loader_callback, desktop);
    VexaPubSub* input_events = static_cast<VexaPubSub*>(vexa_record_open(RECORD_INPUT_EVENTS));
    desktop->input_subscription = vexa_pubsub_subscribe(input_events, desktop_input_callback, desktop);
    // A movement between the first read and the subscription is in this one; every later one
    // comes through the subscription.
    desktop->switch_pos = input_get_absolute_state(input).switch_position;
    vexa_record_close(RECORD_INPUT);
    vexa_check(desktop->switch_pos < InputSwitchPositionMAX);

    desktop_prepare_default_request(desktop);
    // With the loader locked, nothing is started here; the prepared default stays in
    // current_request for the next stop event, unless a newer request replaces it.
    if(!loader_is_locked(desktop->loader)) {
        desktop_start_current_app(desktop);
        desktop_prepare_default_request(desktop);
    }
    return desktop;
}

}  // namespace

extern "C" {

// True means only that the request was queued: a newer one may replace it before it starts, and a
// failed start shows up as the message application. False means the queue was full. Both strings
// are copied.
bool desktop_replace_current_app(Desktop* desktop, const char* name, const char* args) {
    vexa_check(desktop);
    vexa_check(name);
    return desktop_queue_request(desktop, name, args);
}

// Blocks only the switch; desktop_replace_current_app still works while pinned. Relaxed order is
// enough because the flag guards no other data.
void desktop_pin_current_app(Desktop* desktop, bool pin) {
    vexa_check(desktop);
    __atomic_store_n(&desktop->pin_current_app, pin, __ATOMIC_RELAXED);
}

int32_t desktop_srv(void* context) {
    (void)context;
    Desktop* desktop = desktop_alloc();
    // Published after desktop_alloc has built the queues, so whoever opens the record can queue
    // requests at once; they wait there until the loop below runs.
    vexa_record_create(RECORD_DESKTOP, desktop);
    vexa_event_loop_run(desktop->event_loop);
    return 0;
}

}  // extern "C"
