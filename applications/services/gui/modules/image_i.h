/**
 * @file image_i.h
 * The image's record and class, and the built-in load-error image.
 */
#pragma once

#include "image.h"
#include "widget_class.h"

#ifdef __cplusplus
extern "C" {
#endif

struct Image {
    Widget base;
    lv_obj_t* image; /**< the library's image */
};

/** "widget-image": content x content. */
extern const lv_obj_class_t image_lvgl_class;

/** 9 x 9, 1-bit palette (0 transparent, 1 opaque magenta): a square outline with an X inside. */
LV_IMAGE_DECLARE(I_load_error_9x9);

#ifdef __cplusplus
}
#endif
