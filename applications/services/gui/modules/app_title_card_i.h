/**
 * @file app_title_card_i.h
 * The title card's record and classes (the themes style both by class).
 */
#pragma once

#include "app_title_card.h"
#include "widget_class.h"

#ifdef __cplusplus
extern "C" {
#endif

struct AppTitleCard {
    Widget base;
    lv_obj_t* image; /**< the library's image */
    lv_obj_t* label; /**< an "app-title-card-label" */
};

/** "widget-app-title-card": 100 % x 100 %. */
extern const lv_obj_class_t app_title_card_lvgl_class;
/** "app-title-card-label": a library label, content x content. */
extern const lv_obj_class_t app_title_card_label_lvgl_class;

#ifdef __cplusplus
}
#endif
