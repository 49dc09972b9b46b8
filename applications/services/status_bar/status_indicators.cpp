/*
 * Creates the five indicators as LVGL objects of their own classes and switches their parts by the
 * hidden flag. Each alloc function gets its object from indicator_create, treats it as the
 * indicator's record and keeps pointers to the child images there for the setters. The setters
 * create and delete nothing, so they can be called repeatedly and in any order once the indicator
 * exists. The battery is the only one with nested parts, and its nesting decides what disappears
 * together.
 */
#include "status_indicators_i.h"

#include <stdio.h>

#include "core/check.h"

namespace {

// The indicators' shape: 100 % wide, as tall as the content, below the widget base.
constexpr lv_obj_class_t indicator_class(const char* name, uint32_t size) {
    // The callbacks stay null because LVGL also runs the constructors of the base classes, which
    // set up the widget part.
    return lv_obj_class_t{
        .base_class = &widget_lvgl_class,
        .constructor_cb = nullptr,
        .destructor_cb = nullptr,
        .event_cb = nullptr,
        .name = name,
        .width_def = LV_PCT(100),
        .height_def = LV_SIZE_CONTENT,
        .editable = LV_OBJ_CLASS_EDITABLE_FALSE,
        .group_def = LV_OBJ_CLASS_GROUP_DEF_FALSE,
        .instance_size = size,
        .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
    };
}

// Creates in LVGL's two steps: the first allocates the instance and attaches it to the parent, the
// second runs the constructors. The object is not ready for use between them.
lv_obj_t* indicator_create(const lv_obj_class_t* cls, Widget* parent) {
    vexa_check(parent);
    lv_obj_t* obj = lv_obj_class_create_obj(cls, &parent->obj);
    lv_obj_class_init_obj(obj);
    return obj;
}

lv_obj_t* centred_image(lv_obj_t* parent, const char* name) {
    lv_obj_t* image = lv_image_create(parent);
    lv_image_set_src(image, name);
    lv_obj_align(image, LV_ALIGN_CENTER, 0, 0);
    return image;
}

// The indicators made of one centred image.
template <typename T>
T* single_image_indicator(const lv_obj_class_t* cls, Widget* parent, lv_obj_t* T::*image, const char* name) {
    // The object's address is taken as the record's address. That holds only while `widget` is the
    // first member of T and `obj` the first member of Widget.
    T* indicator = reinterpret_cast<T*>(indicator_create(cls, parent));
    // The pointer to member tells the template which field to fill, as each record names its image
    // differently.
    indicator->*image = centred_image(&indicator->widget.obj, name);
    return indicator;
}


} // namespace

extern "C" {

// The size is that of the whole record, not of Widget, so that LVGL's allocation has room for the
// pointers behind `widget`. The same goes for the classes below.
const lv_obj_class_t ble_status_indicator_lvgl_class =
    indicator_class("widget-ble-state-indicator", sizeof(BleStatusIndicator));
const lv_obj_class_t wifi_status_indicator_lvgl_class =
    indicator_class("widget-wifi-state-indicator", sizeof(WifiStatusIndicator));
const lv_obj_class_t audio_status_indicator_lvgl_class =
    indicator_class("widget-audio-state-indicator", sizeof(AudioStatusIndicator));
const lv_obj_class_t usb_status_indicator_lvgl_class =
    indicator_class("widget-usb-state-indicator", sizeof(UsbStatusIndicator));
const lv_obj_class_t battery_status_indicator_lvgl_class =
    indicator_class("widget-battery-state-indicator", sizeof(BatteryStatusIndicator));

// No setter goes with this indicator or the Wi-Fi one: their images are visible from creation on.
BleStatusIndicator* ble_status_indicator_alloc(Widget* parent) {
    return single_image_indicator(&ble_status_indicator_lvgl_class, parent, &BleStatusIndicator::ble_image,
                                  STATUS_BAR_IMAGES "ble_6x8.bin");
}

WifiStatusIndicator* wifi_status_indicator_alloc(Widget* parent) {
    return single_image_indicator(&wifi_status_indicator_lvgl_class, parent, &WifiStatusIndicator::wifi_image,
                                  STATUS_BAR_IMAGES "wifi_8x8.bin");
}

// Both images sit on the same centre, so just one may be visible at a time. Sound-on is the one
// shown until audio_status_indicator_set_volume is called.
AudioStatusIndicator* audio_status_indicator_alloc(Widget* parent) {
    auto* indicator =
        reinterpret_cast<AudioStatusIndicator*>(indicator_create(&audio_status_indicator_lvgl_class, parent));
    indicator->sound_on_image = centred_image(&indicator->widget.obj, STATUS_BAR_IMAGES "sound_on_8x8.bin");
    indicator->sound_off_image = centred_image(&indicator->widget.obj, STATUS_BAR_IMAGES "sound_off_8x8.bin");
    lv_obj_add_flag(indicator->sound_off_image, LV_OBJ_FLAG_HIDDEN);
    return indicator;
}

UsbStatusIndicator* usb_status_indicator_alloc(Widget* parent) {
    return single_image_indicator(&usb_status_indicator_lvgl_class, parent, &UsbStatusIndicator::usb_image,
                                  STATUS_BAR_IMAGES "usb_8x12.bin");
}

// Stacks the outline above the label. The bar is a child of the outline, the charging image a
// child of the bar, and the error image a child of the outline.
BatteryStatusIndicator* battery_status_indicator_alloc(Widget* parent) {
    auto* indicator =
        reinterpret_cast<BatteryStatusIndicator*>(indicator_create(&battery_status_indicator_lvgl_class, parent));
    lv_obj_t* obj = &indicator->widget.obj;
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_COLUMN);
    lv_obj_set_flex_align(obj, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);

    // The source must be set before the bar is sized, since the size is read back from the loaded
    // image.
    lv_obj_t* outline = lv_image_create(obj);
    lv_image_set_src(outline, STATUS_BAR_IMAGES "battery_8x18.bin");

    lv_obj_t* bar = lv_bar_create(outline);
    // The outline's own size: a share of a parent sized by its content would be nothing.
    lv_obj_set_size(bar, lv_image_get_src_width(outline), lv_image_get_src_height(outline));
    // The range matches the percentage, so battery_status_indicator_set_charge_amount passes the
    // charge on unscaled.
    lv_bar_set_range(bar, 0, 100);
    // The bar's background stays clear to let the outline image show through, and only the filled
    // part is painted.
    lv_obj_set_style_bg_opa(bar, LV_OPA_TRANSP, LV_PART_MAIN);
    lv_obj_set_style_bg_opa(bar, LV_OPA_COVER, LV_PART_INDICATOR);
    // The padding keeps the fill inside the drawn outline. With an outline of 8 by 18, the fill
    // area is 8 - 2 - 2 = 4 wide and 18 - 3 - 2 = 13 high, and a charge of 57 fills about 7 rows.
    lv_obj_set_style_pad_top(bar, 3, LV_PART_MAIN);
    lv_obj_set_style_pad_bottom(bar, 2, LV_PART_MAIN);
    lv_obj_set_style_pad_left(bar, 2, LV_PART_MAIN);
    lv_obj_set_style_pad_right(bar, 2, LV_PART_MAIN);
    indicator->charge_level_bar = bar;
    // As a child of the bar it vanishes with the bar in the error state, whatever its own flag
    // says.
    indicator->is_charging_state_image = centred_image(bar, STATUS_BAR_IMAGES "battery_charging_4x7.bin");
    lv_obj_add_flag(indicator->is_charging_state_image, LV_OBJ_FLAG_HIDDEN);
    // Placed on the outline and not on the bar, because it has to stay visible when the bar is
    // hidden.
    indicator->is_error_state_image = centred_image(outline, STATUS_BAR_IMAGES "battery_error_2x9.bin");
    lv_obj_add_flag(indicator->is_error_state_image, LV_OBJ_FLAG_HIDDEN);

    lv_obj_t* label = lv_label_create(obj);
    lv_obj_set_style_margin_top(label, 1, LV_PART_MAIN);
    lv_obj_set_style_pad_left(label, 1, LV_PART_MAIN);
    // The back theme's small font, also while no theme is attached.
    const lv_font_t* small = lv_theme_get_font_small(label);
    lv_obj_set_style_text_font(label, small != nullptr ? small : &lv_font_tiny5_8, LV_PART_MAIN);
    lv_obj_set_style_text_color(label, lv_color_white(), LV_PART_MAIN);
    lv_label_set_text(label, "");
    indicator->charge_level_label = label;
    return indicator;
}

void audio_status_indicator_set_volume(AudioStatusIndicator* indicator, float volume) {
    vexa_check(indicator);
    // The two conditions are exact opposites, so one image is always shown. Zero, a negative
    // volume and NaN all fail the comparison and give sound-off.
    lv_obj_set_flag(indicator->sound_on_image, LV_OBJ_FLAG_HIDDEN, !(volume > 0.0f));
    lv_obj_set_flag(indicator->sound_off_image, LV_OBJ_FLAG_HIDDEN, volume > 0.0f);
}

void usb_status_indicator_set_connection_state(UsbStatusIndicator* indicator, bool is_connected) {
    vexa_check(indicator);
    lv_obj_set_flag(&indicator->widget.obj, LV_OBJ_FLAG_HIDDEN, !is_connected);
}

void battery_status_indicator_set_charge_amount(BatteryStatusIndicator* indicator, uint32_t charge) {
    vexa_check(indicator);
    // Also guards the text below: the longest value, "100", and its terminator fill the 4 bytes
    // exactly.
    vexa_check(charge <= 100U);
    lv_bar_set_value(indicator->charge_level_bar, static_cast<int32_t>(charge), LV_ANIM_OFF);
    char text[4];
    snprintf(text, sizeof(text), "%u", static_cast<unsigned>(charge));
    // LVGL copies the string, so the local buffer may go out of scope afterwards.
    lv_label_set_text(indicator->charge_level_label, text);
}

void battery_status_indicator_set_charging_state(BatteryStatusIndicator* indicator, bool is_charging) {
    vexa_check(indicator);
    // During the error state this flag is still recorded and takes effect once the bar is shown
    // again.
    lv_obj_set_flag(indicator->is_charging_state_image, LV_OBJ_FLAG_HIDDEN, !is_charging);
}

void battery_status_indicator_set_error_state(BatteryStatusIndicator* indicator, bool is_error) {
    vexa_check(indicator);
    // Hiding keeps the bar's value, and the label is not touched, so the number stays readable
    // during an error.
    lv_obj_set_flag(indicator->charge_level_bar, LV_OBJ_FLAG_HIDDEN, is_error);
    lv_obj_set_flag(indicator->is_error_state_image, LV_OBJ_FLAG_HIDDEN, !is_error);
}

Widget* battery_status_indicator_get_base(BatteryStatusIndicator* indicator) {
    vexa_check(indicator);
    return &indicator->widget;
}

} // extern "C"
