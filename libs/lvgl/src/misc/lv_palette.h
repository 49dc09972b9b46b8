/**
 * @file lv_palette.h
 * The Material Design palette: a main colour per hue, five lighter and four darker shades.
 */
#pragma once

#include "lv_color.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LV_PALETTE_RED,
    LV_PALETTE_PINK,
    LV_PALETTE_PURPLE,
    LV_PALETTE_DEEP_PURPLE,
    LV_PALETTE_INDIGO,
    LV_PALETTE_BLUE,
    LV_PALETTE_LIGHT_BLUE,
    LV_PALETTE_CYAN,
    LV_PALETTE_TEAL,
    LV_PALETTE_GREEN,
    LV_PALETTE_LIGHT_GREEN,
    LV_PALETTE_LIME,
    LV_PALETTE_YELLOW,
    LV_PALETTE_AMBER,
    LV_PALETTE_ORANGE,
    LV_PALETTE_DEEP_ORANGE,
    LV_PALETTE_BROWN,
    LV_PALETTE_BLUE_GREY,
    LV_PALETTE_GREY,
    LV_PALETTE_LAST,
    LV_PALETTE_NONE = 0xff,
} lv_palette_t;

/** The hue's main shade (500); black, with a warning, for a hue outside the palette. */
lv_color_t lv_palette_main(lv_palette_t p);
/** Lighter shades, level 1 (400) to 5 (50); black, with a warning, for a level outside 1..5. */
lv_color_t lv_palette_lighten(lv_palette_t p, uint8_t lvl);
/** Darker shades, level 1 (600) to 4 (900); black, with a warning, for a level outside 1..4. */
lv_color_t lv_palette_darken(lv_palette_t p, uint8_t lvl);

#ifdef __cplusplus
}
#endif
