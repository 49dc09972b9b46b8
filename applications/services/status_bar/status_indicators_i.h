/**
 * @file status_indicators_i.h
 * The indicators' records and classes, for the status bar and its tests.
 */
#pragma once

#include "status_indicators.h"
#include "widget_class.h"

/* Joined to a file name by literal concatenation, so it needs its closing slash and works only
   before a string literal. */
#define STATUS_BAR_IMAGES "/ext/apps_assets/status_bar/images/"

/* In this and the following records `widget` must stay first, because the alloc functions cast the
   LVGL object to the record. */
struct BleStatusIndicator {
    Widget widget;
    lv_obj_t* ble_image;
};

struct WifiStatusIndicator {
    Widget widget;
    lv_obj_t* wifi_image;
};

struct AudioStatusIndicator {
    Widget widget;
    lv_obj_t* sound_on_image;
    lv_obj_t* sound_off_image;
};

struct UsbStatusIndicator {
    Widget widget;
    lv_obj_t* usb_image;
};

struct BatteryStatusIndicator {
    Widget widget;
    lv_obj_t* charge_level_bar;
    lv_obj_t* charge_level_label;
    lv_obj_t* is_charging_state_image;
    lv_obj_t* is_error_state_image;
};

#ifdef __cplusplus
extern "C" {
#endif

/* These declarations give the classes external linkage, which a const object in C++ would
   otherwise lack. */
extern const lv_obj_class_t ble_status_indicator_lvgl_class;
extern const lv_obj_class_t wifi_status_indicator_lvgl_class;
extern const lv_obj_class_t audio_status_indicator_lvgl_class;
extern const lv_obj_class_t usb_status_indicator_lvgl_class;
extern const lv_obj_class_t battery_status_indicator_lvgl_class;

#ifdef __cplusplus
}
#endif
