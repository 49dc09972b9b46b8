/**
 * @file lv_symbol_def.h
 * Names of the symbols the built-in fonts carry (UTF-8 strings to put in a label's text). Only
 * these exist: the built-in fonts have none of the other symbols, so their names are left out.
 */
#pragma once

/* U+25B6, in lv_font_tiny5_8 (so also in lv_font_cubic_12, which falls back to it),
 * lv_font_ark_regular_10 and lv_font_ark_regular_20. */
#define LV_SYMBOL_PLAY "\xE2\x96\xB6"
/* U+25C3 and U+25B9 (the small open triangles), in the same fonts. */
#define LV_SYMBOL_LEFT "\xE2\x97\x83"
#define LV_SYMBOL_RIGHT "\xE2\x96\xB9"
