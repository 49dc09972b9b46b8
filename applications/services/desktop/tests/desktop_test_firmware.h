// Stand-ins of the desktop's tests, compiled as firmware: the applications of the mode
// switch and the message application (each runs its loop until it is stopped, or until the
// test ends it), the generated tables' symbols over them, and the record "input" with the
// absolute state the desktop reads at its start.
#pragma once

#include "input.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DESKTOP_TEST_TRACE_LINES 64
#define DESKTOP_TEST_TRACE_LINE 80

/** "start <name>[ <arg>]" and "end <name>" in the order they happened. */
typedef struct {
    char lines[DESKTOP_TEST_TRACE_LINES][DESKTOP_TEST_TRACE_LINE];
    uint32_t count; /**< atomic */
} DesktopTestTrace;

extern DesktopTestTrace desktop_test_trace;

/** Ticks an application takes to tear down after its loop stopped. */
#define DESKTOP_TEST_TEARDOWN_TICKS 20U

/** Ticks the application "slow" sets up for before its loop runs. */
#define DESKTOP_TEST_SETUP_TICKS 2000U

/** Creates the record "input" whose absolute state reports `position`. */
void desktop_test_input_create(InputSwitchPosition position);

/** Once armed, the next read of the absolute state answers, then the switch moves to
 *  `position` (its Press goes out on "input_events"), as a person may do while the desktop
 *  starts. */
void desktop_test_input_move_after_read(InputSwitchPosition position);

/** Makes the running application return by itself, as after a Back on its first screen. */
void desktop_test_end_running_app(void);

#ifdef __cplusplus
}
#endif
