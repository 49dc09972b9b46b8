/**
 * @file loader.h
 * The loader service ("LoaderSrv", record "loader"): runs at most one foreground application
 * at a time. It finds an application by name or application id in the generated tables,
 * starts it in a thread of its own, stops it with the thread's exit signal and announces on
 * its hub when an application is about to start and when it has stopped.
 *
 * Applications are started through the desktop (desktop_replace_current_app); the loader is
 * called directly to stop the running application or to ask its name, as the command
 * "loader kill" does. Every call but loader_get_pubsub waits until the loader thread has
 * served it; none may be made from a hub callback of the loader.
 */
#pragma once

#include "core/pubsub.h"
#include "core/string.h"

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_LOADER "loader"

typedef struct Loader Loader;

typedef enum : uint8_t {
    LoaderStatusOk = 0,                /**< started, or the exit signal was accepted */
    LoaderStatusErrorAppStarted = 1,   /**< another application runs */
    LoaderStatusErrorAppNotRunning = 2,/**< nothing to stop */
    LoaderStatusErrorUnknownApp = 3,   /**< no table row has that name or application id */
    LoaderStatusErrorInternal = 4,     /**< the running application did not accept the exit signal */
} LoaderStatus;

typedef enum : uint8_t {
    LoaderEventTypeApplicationBeforeLoad = 0,
    LoaderEventTypeApplicationLoadFailed = 1, /**< never published */
    LoaderEventTypeApplicationStopped = 2,
} LoaderEventType;

typedef struct {
    LoaderEventType type;
} LoaderEvent;

/** Starts the application named `name` (its name or application id, case counts) with the
 *  argument string `args` (none or empty: no argument). `error_message`, if given, receives
 *  the status text ("App started", "Application \"%s\" not found", ...). */
LoaderStatus loader_start(Loader* loader, const char* name, const char* args, VexaString* error_message);

/** True when `name` (a name or application id, case counts) is an application the loader
 *  can start. Any thread: the tables never change. */
bool loader_has_application(const char* name);

/** Sends the running application the exit signal. Returns once it was delivered: Ok (also
 *  for an application that took the signal before and is still ending), ErrorAppNotRunning,
 *  or ErrorInternal when the application does not take the signal.
 *  ApplicationStopped on the hub tells when the application has ended. */
LoaderStatus loader_stop(Loader* loader);

/** True while an application runs. */
bool loader_is_locked(Loader* loader);

/** True and the running application's thread name in `name`; false when none runs. */
bool loader_get_application_name(Loader* loader, VexaString* name);

/** The hub of LoaderEvent. Its callbacks run on the loader thread with the hub held: they
 *  copy or post the event and send no loader request. */
VexaPubSub* loader_get_pubsub(Loader* loader);

/** The service thread's entry. */
int32_t loader_srv(void* context);

#ifdef __cplusplus
}
#endif
