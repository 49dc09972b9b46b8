/**
 * @file progress_bar.h
 * ProgressBar ("widget-progress-bar"): the 1-pixel bar along the bottom of the front display.
 * The bar animation slides in from the left as the value grows, over a trough colour.
 * Calls are made with the GUI lock held.
 */
#pragma once

#include "widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ProgressBar ProgressBar;

typedef struct {
    const char* file_path; /**< the bar's raw animation */
    Color trough_color;
} ProgressBarPreset;

/** A bar under `parent` (null is a contract violation), 70 x 1, black until a preset is set. */
ProgressBar* progress_bar_alloc(Widget* parent);

/** Deletes the bar with its children. */
void progress_bar_free(ProgressBar* progress_bar);

void progress_bar_set_preset(ProgressBar* progress_bar, const ProgressBarPreset* preset);

/** `value` from 0 to 1: the share of the bar shown. Moves the bar only when its pixel offset
 *  changes, then plays its glint once. */
void progress_bar_set_value(ProgressBar* progress_bar, float value);

Widget* progress_bar_get_base(ProgressBar* progress_bar);

#ifdef __cplusplus
}
#endif
