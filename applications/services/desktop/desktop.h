/**
 * @file desktop.h
 * The desktop service ("DesktopSrv", record "desktop") decides which application runs: each
 * position of the mode switch has a default application; other parts of the system ask the
 * desktop to replace the running application with another one, after which the switch
 * position's default comes back when that one ends. Start errors are shown by the message
 * application.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_DESKTOP "desktop"

typedef struct Desktop Desktop;

/** Queues a request to stop the running application and start `name` (a loader name or
 *  application id) with `args` (none or empty: no argument). Returns at once; false, with
 *  nothing queued, when three requests are already waiting. Any thread. */
bool desktop_replace_current_app(Desktop* desktop, const char* name, const char* args);

/** While pinned, moving the mode switch changes nothing. Any thread. */
void desktop_pin_current_app(Desktop* desktop, bool pin);

/** The service thread's entry. */
int32_t desktop_srv(void* context);

#ifdef __cplusplus
}
#endif
