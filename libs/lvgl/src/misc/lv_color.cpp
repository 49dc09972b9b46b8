/*
 * Builds, converts and blends colours, and answers size and alpha questions about pixel formats.
 * Colours are passed by value and nothing is kept between calls. The constructors end in
 * lv_color_make or lv_color32_make, and darkening and lightening are both lv_color_mix with a
 * fixed first colour.
 */
#include "lv_color.h"

uint8_t lv_color_format_get_bpp(lv_color_format_t cf)
{
    switch(cf) {
        case LV_COLOR_FORMAT_I1:
        case LV_COLOR_FORMAT_A1: return 1;
        case LV_COLOR_FORMAT_I2:
        case LV_COLOR_FORMAT_A2: return 2;
        case LV_COLOR_FORMAT_I4:
        case LV_COLOR_FORMAT_A4: return 4;
        case LV_COLOR_FORMAT_L8:
        case LV_COLOR_FORMAT_A8:
        case LV_COLOR_FORMAT_I8: return 8;
        case LV_COLOR_FORMAT_RGB565:
        case LV_COLOR_FORMAT_AL88: return 16;
        case LV_COLOR_FORMAT_ARGB8565:
        // 16 colour bits plus 8 alpha bits count as 24 for both formats that pair RGB565 with
        // alpha.
        case LV_COLOR_FORMAT_RGB565A8:
        case LV_COLOR_FORMAT_RGB888: return 24;
        case LV_COLOR_FORMAT_ARGB8888:
        case LV_COLOR_FORMAT_ARGB8888_PREMULTIPLIED:
        case LV_COLOR_FORMAT_XRGB8888: return 32;
        // The raw formats also end here, so a caller that divides by the result must handle 0.
        default: return 0;
    }
}

uint8_t lv_color_format_get_size(lv_color_format_t cf)
{
    // Rounding up gives 1 byte for the 1, 2 and 4 bit formats, so packed row lengths have to come
    // from the bits per pixel instead. An unknown format stays 0, as (0 + 7) >> 3 is 0.
    return (uint8_t)((lv_color_format_get_bpp(cf) + 7) >> 3);
}

bool lv_color_format_has_alpha(lv_color_format_t cf)
{
    switch(cf) {
        case LV_COLOR_FORMAT_A1:
        case LV_COLOR_FORMAT_A2:
        case LV_COLOR_FORMAT_A4:
        case LV_COLOR_FORMAT_A8:
        // Indexed formats count as having alpha because their palette entries are lv_color32_t.
        // XRGB8888 is left to the default although it is also 32 bits wide.
        case LV_COLOR_FORMAT_I1:
        case LV_COLOR_FORMAT_I2:
        case LV_COLOR_FORMAT_I4:
        case LV_COLOR_FORMAT_I8:
        case LV_COLOR_FORMAT_ARGB8565:
        case LV_COLOR_FORMAT_RGB565A8:
        case LV_COLOR_FORMAT_AL88:
        case LV_COLOR_FORMAT_ARGB8888:
        case LV_COLOR_FORMAT_ARGB8888_PREMULTIPLIED: return true;
        default: return false;
    }
}

lv_color_t lv_color_make(uint8_t r, uint8_t g, uint8_t b)
{
    lv_color_t c;
    c.red = r;
    c.green = g;
    c.blue = b;
    return c;
}

lv_color_t lv_color_hex(uint32_t c)
{
    return lv_color_make((uint8_t)((c >> 16) & 0xFF), (uint8_t)((c >> 8) & 0xFF), (uint8_t)(c & 0xFF));
}

lv_color_t lv_color_hex3(uint32_t c)
{
    // The mask drops the higher digits still present after the shift, and multiplying by 0x11
    // repeats the digit: 0xA becomes 0xAA.
    auto twice = [](uint32_t digit) { return (uint8_t)((digit & 0xF) * 0x11); };
    return lv_color_make(twice(c >> 8), twice(c >> 4), twice(c));
}

lv_color_t lv_color_white(void)
{
    return lv_color_make(0xFF, 0xFF, 0xFF);
}

lv_color_t lv_color_black(void)
{
    return lv_color_make(0, 0, 0);
}

uint32_t lv_color_to_u32(lv_color_t color)
{
    // The top byte is always 0xFF, so the value reads as opaque ARGB.
    return 0xFF000000u | ((uint32_t)color.red << 16) | ((uint32_t)color.green << 8) | color.blue;
}

bool lv_color_eq(lv_color_t c1, lv_color_t c2)
{
    return c1.red == c2.red && c1.green == c2.green && c1.blue == c2.blue;
}

// The weights mix and 255 - mix add up to 255, so a sum is at most 255 * 255, within the range of
// LV_UDIV255. Channels 200 and 100 with mix 51 give (10200 + 20400) / 255 = 120.
lv_color_t lv_color_mix(lv_color_t c1, lv_color_t c2, uint8_t mix)
{
    lv_color_t ret;
    ret.red = (uint8_t)LV_UDIV255((uint32_t)c1.red * mix + (uint32_t)c2.red * (255u - mix));
    ret.green = (uint8_t)LV_UDIV255((uint32_t)c1.green * mix + (uint32_t)c2.green * (255u - mix));
    ret.blue = (uint8_t)LV_UDIV255((uint32_t)c1.blue * mix + (uint32_t)c2.blue * (255u - mix));
    return ret;
}

lv_color_t lv_color_darken(lv_color_t c, lv_opa_t lvl)
{
    // Black is the first colour, so lvl is its weight: a channel of 50 at lvl 51 becomes 50 * 204
    // / 255 = 40.
    return lv_color_mix(lv_color_black(), c, lvl);
}

lv_color_t lv_color_lighten(lv_color_t c, lv_opa_t lvl)
{
    return lv_color_mix(lv_color_white(), c, lvl);
}

uint8_t lv_color_luminance(lv_color_t c)
{
    /* Upstream's weights (about 0.30, 0.59, 0.11); they sum to 256 so white stays 255. */
    return (uint8_t)((c.red * 77u + c.green * 151u + c.blue * 28u) >> 8);
}

uint8_t lv_color32_luminance(lv_color32_t c)
{
    // Same weights as lv_color_luminance; alpha is ignored, so a transparent pixel gets the grey
    // of its colour. Pure red gives 255 * 77 >> 8 = 76.
    return (uint8_t)((c.red * 77u + c.green * 151u + c.blue * 28u) >> 8);
}

lv_color32_t lv_color32_make(uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
    lv_color32_t c;
    c.red = r;
    c.green = g;
    c.blue = b;
    c.alpha = a;
    return c;
}

lv_color32_t lv_color_to_32(lv_color_t color, lv_opa_t opa)
{
    // The opacity goes into alpha unchanged and the channels are not premultiplied by it.
    return lv_color32_make(color.red, color.green, color.blue, opa);
}
