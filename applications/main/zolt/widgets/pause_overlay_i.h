/**
 * @file pause_overlay_i.h
 * PauseOverlay's instance and class, for its tests.
 */
#pragma once

#include "pause_overlay.h"

#include "anim_image.h"
#include "snap_image.h"
#include "widget_class.h"

struct PauseOverlay {
    Widget base;
    SnapImage* snap;     /**< the display frozen, blurred and dimmed */
    AnimImage* mask;     /**< the sweep drawn over everything, additively */
    lv_obj_t* layout;    /**< the row of the pause sign and "PAUSED" */
    lv_obj_t* pause_img; /**< the blinking pause sign */
};

#ifdef __cplusplus
extern "C" {
#endif

extern const lv_obj_class_t pause_overlay_lvgl_class;

#ifdef __cplusplus
}
#endif

#define PAUSE_OVERLAY_IMAGE "/ext/apps_assets/zolt/images/pause_5x5.bin"
#define PAUSE_OVERLAY_ANIMATION "/ext/apps_assets/zolt/animations/transition_pause_72x16.anim"
#define PAUSE_OVERLAY_BLUR 255U
#define PAUSE_OVERLAY_DIM 160U
/** The row drops in from ROW_Y_FROM to ROW_Y_TO (about the centre) after SHOW_DELAY. */
#define PAUSE_OVERLAY_ROW_Y_FROM (-4)
#define PAUSE_OVERLAY_ROW_Y_TO (-1)
#define PAUSE_OVERLAY_SHOW_DELAY_MS 83U
#define PAUSE_OVERLAY_SHOW_MS 333U
/** The sign fades out and back in, for ever, after the first delay. */
#define PAUSE_OVERLAY_BLINK_DELAY_MS 416U
#define PAUSE_OVERLAY_BLINK_FADE_MS 666U
#define PAUSE_OVERLAY_HIDE_MS 200U
