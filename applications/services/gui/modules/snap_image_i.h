/**
 * @file snap_image_i.h
 * The snapshot image's record and class.
 */
#pragma once

#include "snap_image.h"
#include "widget_class.h"

#ifdef __cplusplus
extern "C" {
#endif

struct SnapImage {
    Widget base;
    lv_obj_t* canvas;
    uint8_t* canvas_buf; /**< one frame of the display */
    uint8_t effect_strength[2]; /**< indexed by SnapImageEffect */
};

/** "widget-snap-image": content x content. */
extern const lv_obj_class_t snap_image_lvgl_class;

/** `passes` 3 x 3 box blurs of an RGB888 frame in place; edge pixels average what lies inside. */
void snap_image_blur(uint8_t* pixels, int32_t width, int32_t height, uint32_t stride, uint32_t passes);

#ifdef __cplusplus
}
#endif
