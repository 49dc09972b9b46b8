/**
 * @file overview_label.h
 * OverviewLabel ("widget-overview-label"): the work and rest lengths side by side on the
 * front display, "WORK" and "REST" over their times. Both columns start grey; Work lights
 * up first, Rest one second later, and each fades back. Calls are made with the GUI lock held.
 */
#pragma once

#include "widget.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OverviewLabel OverviewLabel;

/** A label under `parent` (null is a contract violation); starts the lighting animation. */
OverviewLabel* overview_label_alloc(Widget* parent);

/** Deletes the label with its children. */
void overview_label_free(OverviewLabel* overview_label);

/** Shows both lengths: "45m" below an hour, "1h" for whole hours, else "1:30". */
void overview_label_set_intervals(
    OverviewLabel* overview_label, uint32_t work_time_mn, uint32_t rest_time_mn);

Widget* overview_label_get_base(OverviewLabel* overview_label);

#ifdef __cplusplus
}
#endif
