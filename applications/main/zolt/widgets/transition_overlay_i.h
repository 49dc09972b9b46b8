/**
 * @file transition_overlay_i.h
 * TransitionOverlay's instance and class, for its tests.
 */
#pragma once

#include "transition_overlay.h"

#include "anim_image.h"
#include "snap_image.h"
#include "widget_class.h"

struct TransitionOverlay {
    Widget base;
    SnapImage* snap;      /**< the frozen picture */
    AnimImage* mask;      /**< the mask animation of a Mask preset */
    lv_obj_t* color;      /**< the covering colour of a Color preset */
    Widget* press_widget; /**< moved with the frozen picture by the press effect; may be null */
    TransitionOverlayPreset preset;
};

#ifdef __cplusplus
extern "C" {
#endif

extern const lv_obj_class_t transition_overlay_lvgl_class;

#ifdef __cplusplus
}
#endif

/** How far the press effect moves the frozen picture down, in pixels. */
#define TRANSITION_OVERLAY_PRESS_DEPTH 3
