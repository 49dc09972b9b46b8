/**
 * @file timer_card_i.h
 * TimerCard's instance and class, for its tests.
 */
#pragma once

#include "timer_card.h"

#include "widget_class.h"

struct TimerCard {
    Widget base;
    lv_display_t* display; /**< the front display, whose refreshes drive the mirror */
    lv_obj_t* left_image;
    lv_obj_t* right_image;
    lv_obj_t* top_static_text;  /**< "ACTIVE" */
    lv_obj_t* mirror_image;     /**< the front display's frame at double size */
    lv_obj_t* bottom_timer_text;
    lv_obj_t* bottom_static_text; /**< "LEFT" */
    lv_image_dsc_t mirror_image_dsc; /**< the front display's draw buffer as an image */
    uint32_t refresh_count;          /**< front refreshes seen */
};

#ifdef __cplusplus
extern "C" {
#endif

/** Styled by the back theme (a white, rounded card). */
extern const lv_obj_class_t timer_card_lvgl_class;

#ifdef __cplusplus
}
#endif

#define TIMER_CARD_LEFT_IMAGE "/ext/apps_assets/zolt/images/active_indicator_left_28x7.bin"
#define TIMER_CARD_RIGHT_IMAGE "/ext/apps_assets/zolt/images/active_indicator_right_28x7.bin"
/** The mirror: the 72 x 16 front frame drawn at 144 x 32. */
#define TIMER_CARD_MIRROR_WIDTH 144
#define TIMER_CARD_MIRROR_HEIGHT 32
#define TIMER_CARD_MIRROR_SCALE_X 512U
#define TIMER_CARD_MIRROR_SCALE_Y 513U
