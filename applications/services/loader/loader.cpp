// The loader service: one foreground application at a time, started by name or
// application id from the generated tables and stopped with its thread's exit signal.
#include "loader_i.h"

#include "applications.h"

#include "core/check.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/memmgr.h"
#include "core/record.h"

#include "vexa_hal_memory.h"
#include "vexa_hal_power.h"

#include <stdlib.h>
#include <string.h>

#define TAG "Loader"

namespace {

constexpr uint32_t loader_hook_stack_size = 2048;

// The count is held by address and read on each search, so this table depends only on where the
// generated count lives, not on its value.
struct LoaderTable {
    const OrvantaInternalApplication* rows;
    const size_t* count;
};

// The search order: the first match wins.
const LoaderTable loader_tables[] = {
    {ORVANTA_SETTINGS_APPS, &ORVANTA_SETTINGS_APPS_COUNT},
    {ORVANTA_SYSTEM_APPS, &ORVANTA_SYSTEM_APPS_COUNT},
    {ORVANTA_DEBUG_APPS, &ORVANTA_DEBUG_APPS_COUNT},
    {ORVANTA_APPS, &ORVANTA_APPS_COUNT},
};

// Matching is exact and case counts. Within a row the display name and the application id are
// equal keys, but the table order decides first: an id match in an earlier table beats a name
// match in a later one. `name` must not be null, as it goes straight into strcmp.
const OrvantaInternalApplication* loader_find_application(const char* name) {
    for(const LoaderTable& table : loader_tables) {
        for(size_t i = 0; i < *table.count; i++) {
            const OrvantaInternalApplication* row = &table.rows[i];
            if(strcmp(name, row->name) == 0 || strcmp(name, row->appid) == 0) return row;
        }
    }
    return nullptr;
}

// The event lives on this stack frame, so a subscriber that needs it later has to copy it.
void loader_publish(Loader* loader, LoaderEventType type) {
    LoaderEvent event = {type};
    vexa_pubsub_publish(loader->pubsub, &event);
}

// The state change arrives on another thread, so it is only queued here and the loader thread does
// the clean-up. The zeroed message leaves `api_lock` empty, which tells the dispatcher that nobody
// waits for an answer.
void loader_post_app_closed(Loader* loader) {
    LoaderMessage message = {};
    message.type = LoaderMessageTypeAppClosed;
    vexa_check(vexa_message_queue_put(loader->queue, &message, VexaWaitForever) == VexaStatusOk);
}

// Runs on whichever thread reports the change: for an ended thread that is the reaper.
void loader_thread_state_callback(VexaThread* thread, VexaThreadState state, void* context) {
    (void)thread;
    if(state == VexaThreadStateStopped) loader_post_app_closed(static_cast<Loader*>(context));
}

// `format` must hold exactly one %s. A caller that passed no text gets none.
void loader_set_text(VexaString* text, const char* format, const char* value) {
    if(text) vexa_string_printf(text, format, value);
}

// Runs only on the loader thread, from the Start message or the autorun step, so it reads and
// changes the record without a lock. A running application is tested before the plain lock because
// its name can then be given in the refusal. Each refusal returns before anything is allocated or
// published.
LoaderStatus loader_start_internal(Loader* loader, const char* name, const char* args, VexaString* error_message) {
    LoaderStatus status;
    if(loader->app.thread) {
        status = LoaderStatusErrorAppStarted;
        loader_set_text(error_message, "Loader is locked, please close the \"%s\" first",
                        vexa_thread_get_name(loader->app.thread));
    } else if(loader->locked) {
        status = LoaderStatusErrorAppStarted;
        if(error_message) vexa_string_set_str(error_message, "Loader is locked");
    } else {
        const OrvantaInternalApplication* row = loader_find_application(name);
        if(!row) {
            status = LoaderStatusErrorUnknownApp;
            loader_set_text(error_message, "Application \"%s\" not found", name);
        } else {
            VEXA_LOG_I(TAG, "Starting %s", row->name);
            // Published only once a row is found, so an unknown name causes no event at all.
            loader_publish(loader, LoaderEventTypeApplicationBeforeLoad);
            if(args && args[0] != '\0') {
                // The previous copy is freed when its application closes; one still here would
                // mean that clean-up was skipped.
                vexa_check(loader->app.args == nullptr);
                // The caller's string is only borrowed until the request is answered, while the
                // application may read its argument for as long as it runs. Hence an owned copy.
                loader->app.args = vexa_string_alloc_set_str(args);
            }
            void* entry_arg = loader->app.args ? (void*)vexa_string_get_cstr(loader->app.args) : nullptr;
            VexaThread* thread =
                vexa_thread_alloc_ex(row->name, static_cast<uint32_t>(row->stack_size), row->app, entry_arg);
            vexa_thread_set_appid(thread, row->appid);
            if(vexa_hal_memory_get_heap_track_mode() != VexaHalMemoryHeapTrackModeNone) {
                vexa_thread_enable_heap_trace(thread);
            } else {
                vexa_thread_disable_heap_trace(thread);
            }
            // Insomnia is the default: a row without the InsomniaSafe flag keeps the system awake.
            // The choice is stored so that closing undoes exactly what was entered here.
            loader->app.insomniac = (row->flags & OrvantaInternalApplicationFlagInsomniaSafe) == 0;
            if(loader->app.insomniac) vexa_hal_power_insomnia_enter();
            // Callback and context must be in place before the start. A short application could
            // otherwise end unnoticed, and `app.thread` would stay set and block every later
            // start.
            vexa_thread_set_state_callback(thread, loader_thread_state_callback);
            vexa_thread_set_state_context(thread, loader);
            loader->app.thread = thread;
            vexa_thread_start(thread);
            status = LoaderStatusOk;
            // Ok says that the thread was started, not that the application's loop is running yet.
            if(error_message) vexa_string_set_str(error_message, "App started");
        }
    }
    if(status != LoaderStatusOk) {
        if(error_message) {
            // Each failing branch above has filled the text when one was given. An unknown name
            // logs "Status [3]: Application ... not found" with a text and just "Status [3]"
            // without.
            VEXA_LOG_E(TAG, "Status [%d]: %s", status, vexa_string_get_cstr(error_message));
        } else {
            VEXA_LOG_E(TAG, "Status [%d]", status);
        }
    }
    return status;
}

void loader_handle_start(Loader* loader, LoaderMessage* message) {
    *message->status_value =
        loader_start_internal(loader, message->start.name, message->start.args, message->start.error_message);
}

// Does nothing when no stop is held, so every path that ends a hold can call it, and the timer is
// stopped only if it was started.
void loader_release_exit_hold(Loader* loader) {
    if(!loader->app.exit_held) return;
    loader->app.exit_held = false;
    vexa_event_loop_timer_stop(loader->exit_retry_timer);
}

// An application takes the exit signal once its loop runs; before that (still setting up) it
// has no signal callback at all. Only a callback that answers no is a refusal.
LoaderStatus loader_signal_exit(Loader* loader) {
    VexaThread* thread = loader->app.thread;
    if(vexa_thread_signal(thread, VexaSignalExit, nullptr)) {
        loader->app.exit_signalled = true;
        loader_release_exit_hold(loader);
        return LoaderStatusOk;
    }
    // A stopped loop takes no second signal; the first one is still being carried out.
    if(loader->app.exit_signalled) return LoaderStatusOk;
    if(!vexa_thread_get_signal_callback(thread)) {
        // Further stops, and the timer's own retries, come through here too; the flag keeps them
        // from logging and starting the timer again.
        if(!loader->app.exit_held) {
            VEXA_LOG_I(TAG, "Stop held until %s runs its loop", vexa_thread_get_name(vexa_thread_get_id(thread)));
            loader->app.exit_held = true;
            vexa_event_loop_timer_start(loader->exit_retry_timer, vexa_ms_to_ticks(LOADER_EXIT_RETRY_MS));
        }
        return LoaderStatusOk;
    }
    // Its loop may have started between the two looks.
    if(vexa_thread_signal(thread, VexaSignalExit, nullptr)) {
        loader->app.exit_signalled = true;
        loader_release_exit_hold(loader);
        return LoaderStatusOk;
    }
    return LoaderStatusErrorInternal;
}

// The periodic timer calls this while a stop is held. It goes through the same path as a fresh
// stop: still no callback keeps the hold, a taken signal ends it, and a refusal drops it so that
// the timer does not ask forever.
void loader_exit_retry_callback(void* context) {
    Loader* loader = static_cast<Loader*>(context);
    if(!loader->app.thread || !loader->app.exit_held) {
        loader_release_exit_hold(loader);
        return;
    }
    if(loader_signal_exit(loader) != LoaderStatusOk) {
        VEXA_LOG_E(TAG, "%s refused the held stop", vexa_thread_get_name(vexa_thread_get_id(loader->app.thread)));
        loader_release_exit_hold(loader);
    }
}

void loader_handle_stop(Loader* loader, LoaderMessage* message) {
    *message->status_value = loader->app.thread ? loader_signal_exit(loader) : LoaderStatusErrorAppNotRunning;
}

// Served after the thread has reported Stopped. The order matters: join first, since the thread's
// argument points into `app.args`; read the return code and then free the thread, since the code
// comes from it.
void loader_handle_app_closed(Loader* loader, LoaderMessage* message) {
    (void)message;
    VexaThread* thread = loader->app.thread;
    vexa_check(thread);
    vexa_thread_join(thread);
    VEXA_LOG_I(TAG, "App returned: %li", (long)vexa_thread_get_return_code(thread));
    if(loader->app.args) {
        vexa_string_free(loader->app.args);
        loader->app.args = nullptr;
    }
    if(loader->app.insomniac) {
        vexa_hal_power_insomnia_exit();
        loader->app.insomniac = false;
    }
    vexa_thread_free(thread);
    // The record is cleared before the Stopped event goes out, so whoever acts on the event finds
    // the loader ready for the next start.
    loader->app.thread = nullptr;
    loader->app.exit_signalled = false;
    loader_release_exit_hold(loader);
    VEXA_LOG_I(TAG, "Application stopped. Free heap: %zu", memmgr_get_free_heap());
    loader_publish(loader, LoaderEventTypeApplicationStopped);
}

// Taking the lock never waits: it succeeds only when no application runs and nobody holds it, and
// the answer tells which.
void loader_handle_lock(Loader* loader, LoaderMessage* message) {
    const bool free = !loader->app.thread && !loader->locked;
    if(free) loader->locked = true;
    *message->bool_value = free;
}

void loader_handle_unlock(Loader* loader, LoaderMessage* message) {
    (void)message;
    // An unlock without a matching lock is a caller's error and stops the system.
    vexa_check(loader->locked);
    loader->locked = false;
}

void loader_handle_is_locked(Loader* loader, LoaderMessage* message) {
    *message->bool_value = loader->app.thread != nullptr || loader->locked;
}

void loader_handle_get_application_name(Loader* loader, LoaderMessage* message) {
    const bool running = loader->app.thread != nullptr;
    // The thread carries the row's name, so an application started as "loop_app" is reported as
    // "Loop App". With none running the string is left untouched.
    if(running) vexa_string_set_str(message->application_name, vexa_thread_get_name(loader->app.thread));
    *message->bool_value = running;
}

typedef void (*LoaderHandler)(Loader* loader, LoaderMessage* message);

// Indexed by LoaderMessageType, so the order here must follow the enum: Start is 0 and
// GetApplicationName is 6. A new type needs its handler at the same position.
const LoaderHandler loader_handlers[LoaderMessageTypeMax] = {
    loader_handle_start,
    loader_handle_stop,
    loader_handle_app_closed,
    loader_handle_lock,
    loader_handle_unlock,
    loader_handle_is_locked,
    loader_handle_get_application_name,
};

void loader_message_queue_callback(void* object, void* context) {
    Loader* loader = static_cast<Loader*>(context);
    LoaderMessage message;
    vexa_check(vexa_message_queue_get(static_cast<VexaMessageQueue*>(object), &message, VexaWaitForever) ==
               VexaStatusOk);
    vexa_check(message.type < LoaderMessageTypeMax);
    loader_handlers[message.type](loader, &message);
    // The unlock comes last: the handler writes its answer through pointers into the waiting
    // caller's stack, and the caller may return, and its lock be freed, as soon as this is done.
    if(message.api_lock) vexa_api_lock_unlock(message.api_lock);
}

Loader* loader_alloc() {
    Loader* loader = static_cast<Loader*>(malloc(sizeof(Loader)));
    loader->event_loop = vexa_event_loop_alloc();
    loader->queue = vexa_message_queue_alloc(LOADER_QUEUE_SIZE, sizeof(LoaderMessage));
    loader->pubsub = vexa_pubsub_alloc();
    loader->exit_retry_timer = vexa_event_loop_timer_alloc(loader->event_loop, loader_exit_retry_callback,
                                                           VexaEventLoopTimerTypePeriodic, loader);
    // Requests and the retry timer share this one event loop, which is why the handlers need no
    // lock among themselves.
    vexa_event_loop_subscribe_message_queue(loader->event_loop, loader->queue, VexaEventLoopEventIn,
                                            loader_message_queue_callback, loader);
    return loader;
}

// Adapts a hook without parameters to the thread entry signature; the hook itself travels as the
// context pointer.
int32_t loader_hook_thread(void* context) {
    reinterpret_cast<OrvantaInternalOnStartHook>(context)();
    return 0;
}

// The hooks run in parallel; the loader serves nothing until all have returned.
void loader_run_start_hooks() {
    VEXA_LOG_I(TAG, "Executing system start hooks");
    const size_t count = ORVANTA_ON_SYSTEM_START_COUNT;
    VexaThread** threads = count ? static_cast<VexaThread**>(malloc(count * sizeof(VexaThread*))) : nullptr;
    // All are started before the first join, so hooks of 50 and 10 ticks take about 50 together,
    // not 60. A hook must not wait for a loader request: the loader would be joining the hook
    // while the hook waits for the loader.
    for(size_t i = 0; i < count; i++) {
        threads[i] = vexa_thread_alloc_ex("Hook thread", loader_hook_stack_size, loader_hook_thread,
                                          reinterpret_cast<void*>(ORVANTA_ON_SYSTEM_START[i]));
        vexa_thread_start(threads[i]);
    }
    for(size_t i = 0; i < count; i++) {
        vexa_thread_join(threads[i]);
        vexa_thread_free(threads[i]);
    }
    free(threads);
    VEXA_LOG_I(TAG, "All start hooks returned");
}

}  // namespace

extern "C" bool loader_has_application(const char* name) {
    vexa_check(name);
    return loader_find_application(name) != nullptr;
}

extern "C" int32_t loader_srv(void* context) {
    (void)context;
    Loader* loader = loader_alloc();
    // The record is visible from here on, but requests stay in the queue until the event loop runs
    // below.
    vexa_record_create(RECORD_LOADER, loader);

    loader_run_start_hooks();

    if(ORVANTA_AUTORUN_APP_NAME[0] != '\0') {
        VEXA_LOG_I(TAG, "Starting autorun app: %s", ORVANTA_AUTORUN_APP_NAME);
        // Called directly, since loader_start would queue a request and wait for this very thread.
        // No text is passed; a failure shows in the log and the service goes on.
        loader_start_internal(loader, ORVANTA_AUTORUN_APP_NAME, nullptr, nullptr);
    }

    vexa_event_loop_run(loader->event_loop);
    return 0;
}
