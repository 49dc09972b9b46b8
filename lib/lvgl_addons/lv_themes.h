/**
 * @file lv_themes.h
 * The displays' themes: every new object gets its styles by its exact class. The back theme
 * is for the 160 x 80 grey OLED, the front theme for the 72 x 16 LED matrix. Each names its
 * display's small, normal and large fonts (lv_theme_get_font_*).
 */
#pragma once

#include "lvgl.h"

#ifdef __cplusplus
extern "C" {
#endif

/** A theme for `disp`, to be set with lv_display_set_theme; it lives as long as the display. */
lv_theme_t* lv_theme_back_alloc(lv_display_t* disp);
lv_theme_t* lv_theme_front_alloc(lv_display_t* disp);

/** Frees a theme made by the matching alloc (no display may use it any more). */
void lv_theme_back_free(lv_theme_t* theme);
void lv_theme_front_free(lv_theme_t* theme);

#ifdef __cplusplus
}
#endif
