/**
 * @file slider_view_i.h
 * SliderView's instance and classes, for the themes' rows and the tests.
 */
#pragma once

#include "slider_view.h"

#include "widget_class.h"

#include <stddef.h>

typedef struct {
    int32_t level;
    lv_obj_t* image;
} LevelImage;

/* base is the first member, so the address of a SliderView is also the address of its Widget; a
   field placed before it would break a cast between the two. */
struct SliderView {
    Widget base;
    lv_obj_t* bar;
    lv_obj_t* left_arrow_label;
    lv_obj_t* value_label;
    lv_obj_t* right_arrow_label;
    lv_obj_t* active_image;
    /* Order decides between images: with level 0 added before level 50, a value of 70 still
       selects level 0. */
    LevelImage* level_images; /**< in the order added */
    size_t level_image_count;
    char* suffix;
    int32_t min_value;
    int32_t max_value;
    int32_t step;
    int32_t value;
    SliderViewCallback callback;
    void* context;
};

#ifdef __cplusplus
extern "C" {
#endif

extern const lv_obj_class_t slider_view_lvgl_class;
extern const lv_obj_class_t slider_view_bar_lvgl_class;
extern const lv_obj_class_t slider_view_arrow_label_lvgl_class;
extern const lv_obj_class_t slider_view_text_container_lvgl_class;
extern const lv_obj_class_t slider_view_image_lvgl_class;

#ifdef __cplusplus
}
#endif
