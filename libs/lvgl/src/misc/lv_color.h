/**
 * @file lv_color.h
 * Colours (stored blue, green, red), opacities and colour formats.
 */
#pragma once

#include "lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    LV_OPA_TRANSP = 0,
    LV_OPA_0 = 0,
    LV_OPA_10 = 25,
    LV_OPA_20 = 51,
    LV_OPA_30 = 76,
    LV_OPA_40 = 102,
    LV_OPA_50 = 127,
    LV_OPA_60 = 153,
    LV_OPA_70 = 178,
    LV_OPA_80 = 204,
    LV_OPA_90 = 229,
    LV_OPA_100 = 255,
    LV_OPA_COVER = 255,
};

/** Below this an opacity counts as fully transparent, from this on as fully covering. */
#define LV_OPA_MIN 2
#define LV_OPA_MAX 253

/** Fast x / 255 for x up to 255 * 255 * 2. */
#define LV_UDIV255(x) (((x) * 0x8081U) >> 0x17)
/** Product of two opacities. */
#define LV_OPA_MIX2(a1, a2) (((int32_t)(a1) * (a2)) >> 8)

typedef struct {
    uint8_t blue;
    uint8_t green;
    uint8_t red;
} lv_color_t;

typedef struct {
    uint8_t blue;
    uint8_t green;
    uint8_t red;
    uint8_t alpha;
} lv_color32_t;

typedef enum {
    LV_COLOR_FORMAT_UNKNOWN = 0,
    LV_COLOR_FORMAT_RAW = 0x01,
    LV_COLOR_FORMAT_RAW_ALPHA = 0x02,
    LV_COLOR_FORMAT_L8 = 0x06,
    LV_COLOR_FORMAT_I1 = 0x07,
    LV_COLOR_FORMAT_I2 = 0x08,
    LV_COLOR_FORMAT_I4 = 0x09,
    LV_COLOR_FORMAT_I8 = 0x0A,
    LV_COLOR_FORMAT_A1 = 0x0B,
    LV_COLOR_FORMAT_A2 = 0x0C,
    LV_COLOR_FORMAT_A4 = 0x0D,
    LV_COLOR_FORMAT_A8 = 0x0E,
    LV_COLOR_FORMAT_RGB888 = 0x0F,
    LV_COLOR_FORMAT_ARGB8888 = 0x10,
    LV_COLOR_FORMAT_XRGB8888 = 0x11,
    LV_COLOR_FORMAT_RGB565 = 0x12,
    LV_COLOR_FORMAT_ARGB8565 = 0x13,
    LV_COLOR_FORMAT_RGB565A8 = 0x14,
    LV_COLOR_FORMAT_AL88 = 0x15,
    LV_COLOR_FORMAT_ARGB8888_PREMULTIPLIED = 0x1A,
} lv_color_format_t;

#define LV_COLOR_FORMAT_IS_INDEXED(cf) ((cf) >= LV_COLOR_FORMAT_I1 && (cf) <= LV_COLOR_FORMAT_I8)
#define LV_COLOR_FORMAT_IS_ALPHA_ONLY(cf) ((cf) >= LV_COLOR_FORMAT_A1 && (cf) <= LV_COLOR_FORMAT_A8)
/** Palette entries (lv_color32_t, 4 bytes each) before the pixels of an indexed format; 0 for others. */
#define LV_COLOR_INDEXED_PALETTE_SIZE(cf)                                                                  \
    ((cf) == LV_COLOR_FORMAT_I1 ? 2 : (cf) == LV_COLOR_FORMAT_I2 ? 4 : (cf) == LV_COLOR_FORMAT_I4 ? 16  \
     : (cf) == LV_COLOR_FORMAT_I8 ? 256 : 0)

/** Bits per pixel of a colour format (0 for unknown formats). */
uint8_t lv_color_format_get_bpp(lv_color_format_t cf);
/** Bytes per pixel, rounded up. */
uint8_t lv_color_format_get_size(lv_color_format_t cf);
bool lv_color_format_has_alpha(lv_color_format_t cf);

lv_color_t lv_color_make(uint8_t r, uint8_t g, uint8_t b);
/** 0xRRGGBB to a colour. */
lv_color_t lv_color_hex(uint32_t c);
/** A colour from three hex digits 0xRGB: each digit doubled (0x1A5 is 0x11AA55). */
lv_color_t lv_color_hex3(uint32_t c);
lv_color_t lv_color_white(void);
lv_color_t lv_color_black(void);
uint32_t lv_color_to_u32(lv_color_t color);
bool lv_color_eq(lv_color_t c1, lv_color_t c2);
/** mix = 255 gives c1, 0 gives c2. */
lv_color_t lv_color_mix(lv_color_t c1, lv_color_t c2, uint8_t mix);
/** Towards black by lvl (0 keeps the colour, 255 gives black). */
lv_color_t lv_color_darken(lv_color_t c, lv_opa_t lvl);
/** Mixes white into c by lvl. */
lv_color_t lv_color_lighten(lv_color_t c, lv_opa_t lvl);
/** Grey level of a colour, as an L8 pixel shows it. */
uint8_t lv_color_luminance(lv_color_t c);
uint8_t lv_color32_luminance(lv_color32_t c);
lv_color32_t lv_color32_make(uint8_t r, uint8_t g, uint8_t b, uint8_t a);
lv_color32_t lv_color_to_32(lv_color_t color, lv_opa_t opa);

#ifdef __cplusplus
}
#endif
