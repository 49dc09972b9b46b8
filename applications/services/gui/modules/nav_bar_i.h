/**
 * @file nav_bar_i.h
 * The navigation bar's record and class.
 */
#pragma once

#include "nav_bar.h"
#include "widget_class.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    const char** names;
    uint32_t count;
    uint32_t capacity;
} NavBarLocations;

struct NavBar {
    Widget base;
    lv_obj_t* header_image;
    lv_obj_t* header_label;
    lv_obj_t* breadcrumbs_label;
    NavBarLocations locations;
};

/** "widget-nav-bar": 100 % x content. */
extern const lv_obj_class_t nav_bar_lvgl_class;

void nav_bar_update_breadcrumbs(NavBar* bar);

#ifdef __cplusplus
}
#endif
