/**
 * @file lv_font.h
 * Fonts: a record of callbacks that describe and draw glyphs, with the line metrics of the font.
 */
#pragma once

#include "../draw/lv_draw_buf.h"
#include "../misc/lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Storage attributes the converter's sources use; nothing special on this target. */
#define LV_ATTRIBUTE_LARGE_CONST
#define LV_ATTRIBUTE_EXTERN_DATA

typedef enum {
    LV_FONT_GLYPH_FORMAT_NONE = 0,
    LV_FONT_GLYPH_FORMAT_A1 = 0x01,
    LV_FONT_GLYPH_FORMAT_A2 = 0x02,
    LV_FONT_GLYPH_FORMAT_A3 = 0x03,
    LV_FONT_GLYPH_FORMAT_A4 = 0x04,
    LV_FONT_GLYPH_FORMAT_A8 = 0x08,
} lv_font_glyph_format_t;

typedef enum {
    LV_FONT_SUBPX_NONE,
    LV_FONT_SUBPX_HOR,
    LV_FONT_SUBPX_VER,
    LV_FONT_SUBPX_BOTH,
} lv_font_subpx_t;

typedef enum {
    LV_FONT_KERNING_NORMAL,
    LV_FONT_KERNING_NONE,
} lv_font_kerning_t;

/** Where and how large one glyph is, relative to the pen position on the base line. */
typedef struct {
    const lv_font_t * resolved_font; /**< the font (maybe a fallback) that has the glyph; NULL for a placeholder */
    uint16_t adv_w;                  /**< advance to the next glyph, pixels (kerning included) */
    uint16_t box_w;                  /**< bitmap width */
    uint16_t box_h;                  /**< bitmap height */
    int16_t ofs_x;                   /**< bitmap left edge from the pen position */
    int16_t ofs_y;                   /**< bitmap bottom edge above the base line */
    uint16_t stride;                 /**< bytes per bitmap row, 0 for a packed bitstream */
    lv_font_glyph_format_t format;
    uint8_t is_placeholder : 1;      /**< the font has no such glyph: a box stands in */
    uint8_t req_raw_bitmap : 1;      /**< ask the bitmap callback for the font's own data, not A8 */
    union {
        uint32_t index;              /**< glyph id inside resolved_font */
        const void * src;
    } gid;
} lv_font_glyph_dsc_t;

struct lv_font_t {
    /** Describes the glyph of letter (letter_next for kerning); false when the font has none. */
    bool (*get_glyph_dsc)(const lv_font_t * font, lv_font_glyph_dsc_t * dsc_out, uint32_t letter, uint32_t letter_next);
    /** The glyph's bitmap: A8 in draw_buf, or the raw data when g_dsc->req_raw_bitmap is set. */
    const void * (*get_glyph_bitmap)(lv_font_glyph_dsc_t * g_dsc, lv_draw_buf_t * draw_buf);
    void (*release_glyph)(const lv_font_t * font, lv_font_glyph_dsc_t * g_dsc);
    int32_t line_height;             /**< height of a line of text, pixels */
    int32_t base_line;               /**< base line above the bottom of the line (may be negative) */
    uint8_t subpx : 4;               /**< lv_font_subpx_t */
    uint8_t kerning : 4;             /**< lv_font_kerning_t */
    uint8_t static_bitmap : 1;
    int8_t underline_position;
    int8_t underline_thickness;
    const void * dsc;                /**< the font format's own data */
    const lv_font_t * fallback;      /**< asked for glyphs this font lacks */
    void * user_data;
};

/** Describes the glyph, asking the fallbacks in turn; false (and a placeholder box) when none has it. */
bool lv_font_get_glyph_dsc(const lv_font_t * font, lv_font_glyph_dsc_t * dsc_out, uint32_t letter, uint32_t letter_next);
/** The glyph's bitmap from the font that resolved it (see get_glyph_bitmap); NULL for a placeholder. */
const void * lv_font_get_glyph_bitmap(lv_font_glyph_dsc_t * g_dsc, lv_draw_buf_t * draw_buf);
void lv_font_glyph_release_draw_data(lv_font_glyph_dsc_t * g_dsc);
/** Advance of letter followed by letter_next, pixels (0 for control characters and marks). */
uint16_t lv_font_get_glyph_width(const lv_font_t * font, uint32_t letter, uint32_t letter_next);
int32_t lv_font_get_line_height(const lv_font_t * font);
void lv_font_set_kerning(lv_font_t * font, lv_font_kerning_t kerning);
/** The font objects get when no style names one. */
const lv_font_t * lv_font_get_default(void);

#define LV_FONT_DECLARE(font_name) LV_ATTRIBUTE_EXTERN_DATA extern const lv_font_t font_name;

/* The fonts built into the firmware (converted from pixel fonts at build time). */
LV_FONT_DECLARE(lv_font_tiny5_8)
LV_FONT_DECLARE(lv_font_tiny_6)
LV_FONT_DECLARE(lv_font_cubic_12)
LV_FONT_DECLARE(lv_font_ark_regular_10)
LV_FONT_DECLARE(lv_font_ark_regular_20)
LV_FONT_DECLARE(lv_font_ark_numerals_regular_10)
LV_FONT_DECLARE(lv_font_ark_numerals_condensed_10)
LV_FONT_DECLARE(lv_font_ark_numerals_small_10)
LV_FONT_DECLARE(lv_font_somybmp_7)

/** The default font (the style default of text_font). */
#define LV_FONT_DEFAULT (&lv_font_tiny5_8)

#ifdef __cplusplus
}
#endif
