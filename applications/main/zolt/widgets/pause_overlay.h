/**
 * @file pause_overlay.h
 * PauseOverlay ("widget-pause-overlay"): the front display frozen, blurred and dimmed under a
 * blinking pause sign and "PAUSED". Starts hidden. Calls are made with the GUI lock held.
 */
#pragma once

#include "widget.h"

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PauseOverlay PauseOverlay;

/** An overlay under `parent` (null is a contract violation). */
PauseOverlay* pause_overlay_alloc(Widget* parent);

/** Deletes the overlay with its children. */
void pause_overlay_free(PauseOverlay* pause_overlay);

/** Show: captures the display and animates the sign in. Hide: fades the overlay out. */
void pause_overlay_show(PauseOverlay* pause_overlay, bool show);

Widget* pause_overlay_get_base(PauseOverlay* pause_overlay);

#ifdef __cplusplus
}
#endif
