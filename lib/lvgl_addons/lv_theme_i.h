/**
 * @file lv_theme_i.h
 * What both themes share: the classes they style and the table of rows by which a class is
 * matched to its styles.
 *
 * The firmware's widget classes are named weakly: a class whose module is not linked into an
 * image reads as null and its row never matches, so the themes need none of the widget
 * modules to build.
 */
#pragma once

#include "lv_themes.h"
#include "lvgl_private.h"

#include <array>
#include <cstddef>

#define K47_THEME_CLASS(name) extern const lv_obj_class_t name __attribute__((weak));

extern "C" {
K47_THEME_CLASS(widget_lvgl_class)
K47_THEME_CLASS(label_lvgl_class)
K47_THEME_CLASS(app_title_card_lvgl_class)
K47_THEME_CLASS(app_title_card_label_lvgl_class)
K47_THEME_CLASS(menu_lvgl_class)
K47_THEME_CLASS(submenu_lvgl_class)
K47_THEME_CLASS(var_item_list_lvgl_class)
K47_THEME_CLASS(menu_item_lvgl_class)
K47_THEME_CLASS(menu_icon_lvgl_class)
K47_THEME_CLASS(menu_sublabel_lvgl_class)
K47_THEME_CLASS(menu_arrow_lvgl_class)
K47_THEME_CLASS(submenu_item_lvgl_class)
K47_THEME_CLASS(submenu_cursor_lvgl_class)
K47_THEME_CLASS(var_item_cursor_lvgl_class)
K47_THEME_CLASS(var_item_lvgl_class)
K47_THEME_CLASS(var_item_editor_lvgl_class)
K47_THEME_CLASS(var_item_arrow_lvgl_class)
K47_THEME_CLASS(timer_card_lvgl_class)
K47_THEME_CLASS(timer_label_lvgl_class)
K47_THEME_CLASS(slider_view_lvgl_class)
K47_THEME_CLASS(slider_view_bar_lvgl_class)
K47_THEME_CLASS(slider_view_image_lvgl_class)
K47_THEME_CLASS(slider_view_text_container_lvgl_class)
K47_THEME_CLASS(slider_view_arrow_label_lvgl_class)
}

namespace k47_theme {

constexpr lv_style_selector_t main_part = LV_PART_MAIN | LV_STATE_DEFAULT;
constexpr lv_style_selector_t focused = LV_PART_MAIN | LV_STATE_FOCUSED;
constexpr lv_style_selector_t edited = LV_PART_MAIN | LV_STATE_EDITED;
constexpr lv_style_selector_t disabled = LV_PART_MAIN | LV_STATE_DISABLED;
constexpr lv_style_selector_t scrollbar = LV_PART_SCROLLBAR;
constexpr lv_style_selector_t indicator = LV_PART_INDICATOR;

/** One style of theme record T with the selector it is added under. */
template <typename T> struct Use {
    lv_style_t T::* style;
    lv_style_selector_t selector;
};

/** What a class gets: up to four styles in order and, for lists, centre snapping. */
template <typename T> struct Row {
    const lv_obj_class_t* cls;
    std::array<Use<T>, 4> uses;
    size_t count;
    bool snap_center;
};

template <typename T> Row<T> row(const lv_obj_class_t* cls, std::initializer_list<Use<T>> uses, bool snap = false) {
    Row<T> r = {cls, {}, 0, snap};
    for(const Use<T>& u : uses) r.uses[r.count++] = u;
    return r;
}

/** A screen or layer gets `screen` and `scrollbar`; any other object the first row of its
 *  exact class, or nothing. */
template <typename T, size_t N>
void apply(T* theme, lv_obj_t* obj, const std::array<Row<T>, N>& rows) {
    if(lv_obj_get_parent(obj) == nullptr) {
        lv_obj_add_style(obj, &theme->screen, main_part);
        lv_obj_add_style(obj, &theme->scrollbar, scrollbar);
        return;
    }
    for(const Row<T>& r : rows) {
        if(r.cls == nullptr || obj->class_p != r.cls) continue;
        if(r.snap_center) lv_obj_set_scroll_snap_y(obj, LV_SCROLL_SNAP_CENTER);
        for(size_t i = 0; i < r.count; i++) lv_obj_add_style(obj, &(theme->*(r.uses[i].style)), r.uses[i].selector);
        return;
    }
}

/** Initialises every style of a theme record, empty. */
template <typename T, size_t N> void styles_init(T* theme, const std::array<lv_style_t T::*, N>& styles) {
    for(lv_style_t T::* s : styles) lv_style_init(&(theme->*s));
}

template <typename T, size_t N> void styles_reset(T* theme, const std::array<lv_style_t T::*, N>& styles) {
    for(lv_style_t T::* s : styles) lv_style_reset(&(theme->*s));
}

} // namespace k47_theme
