/**
 * @file progress_view.h
 * ProgressView ("widget-progress-view"): the front display's picture between two periods of
 * an interval sequence: "DONE", a tick and "done/total" over a bar that grows by one period,
 * with a blinking segment for the period to come. Calls are made with the GUI lock held.
 */
#pragma once

#include "widget.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ProgressView ProgressView;

/** A view under `parent` (null is a contract violation). */
ProgressView* progress_view_alloc(Widget* parent);

/** Deletes the view with its children. */
void progress_view_free(ProgressView* progress_view);

/** Shows `done` of `total` periods and animates the bar's last segment. A total of 0 or
 *  `done` above `total` is a contract violation. */
void progress_view_set_progress(ProgressView* progress_view, uint32_t done, uint32_t total);

Widget* progress_view_get_base(ProgressView* progress_view);

#ifdef __cplusplus
}
#endif
