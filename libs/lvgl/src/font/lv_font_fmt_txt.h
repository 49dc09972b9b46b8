/**
 * @file lv_font_fmt_txt.h
 * The text font format that the font converter lv_font_conv writes: glyph descriptors, packed
 * bitmaps at 1 to 8 bits per pixel, character maps and kerning, all in constant tables.
 */
#pragma once

#include "lv_font.h"

#ifdef __cplusplus
extern "C" {
#endif

/** One glyph: advance in 1/16 pixel, bitmap box and its offset from the pen on the base line. */
typedef struct {
    uint32_t bitmap_index : 20;      /**< first byte of the bitmap in glyph_bitmap */
    uint32_t adv_w : 12;             /**< advance, 1/16 pixel */
    uint8_t box_w;
    uint8_t box_h;
    int8_t ofs_x;
    int8_t ofs_y;                    /**< bottom of the box above the base line */
} lv_font_fmt_txt_glyph_dsc_t;

typedef enum {
    LV_FONT_FMT_TXT_CMAP_FORMAT0_FULL,  /**< a range; glyph id offsets in a uint8_t table */
    LV_FONT_FMT_TXT_CMAP_SPARSE_FULL,   /**< listed letters; glyph id offsets in a uint16_t table */
    LV_FONT_FMT_TXT_CMAP_FORMAT0_TINY,  /**< a range of consecutive glyph ids */
    LV_FONT_FMT_TXT_CMAP_SPARSE_TINY,   /**< listed letters with consecutive glyph ids */
} lv_font_fmt_txt_cmap_type_t;

/** Maps letters range_start .. range_start + range_length - 1 to glyph ids. */
typedef struct {
    uint32_t range_start;
    uint16_t range_length;
    uint16_t glyph_id_start;
    const uint16_t * unicode_list;   /**< sparse maps: sorted letters, relative to range_start */
    const void * glyph_id_ofs_list;  /**< full maps: glyph id offsets */
    uint16_t list_length;
    lv_font_fmt_txt_cmap_type_t type;
} lv_font_fmt_txt_cmap_t;

/** Kerning by glyph pairs, sorted by (left, right). */
typedef struct {
    const void * glyph_ids;          /**< pairs of uint8_t (glyph_ids_size 0) or uint16_t (1) */
    const int8_t * values;           /**< 4.4 fixed point, scaled by kern_scale */
    uint32_t pair_cnt : 30;
    uint32_t glyph_ids_size : 2;
} lv_font_fmt_txt_kern_pair_t;

/** Kerning by glyph classes; class 0 means no kerning. */
typedef struct {
    const int8_t * class_pair_values; /**< left_class_cnt x right_class_cnt values */
    const uint8_t * left_class_mapping;
    const uint8_t * right_class_mapping;
    uint8_t left_class_cnt;
    uint8_t right_class_cnt;
} lv_font_fmt_txt_kern_classes_t;

typedef enum {
    LV_FONT_FMT_TXT_PLAIN = 0,
    LV_FONT_FMT_TXT_COMPRESSED = 1,
    LV_FONT_FMT_TXT_COMPRESSED_NO_PREFILTER = 2,
    LV_FONT_FMT_PLAIN_ALIGNED = 3,
} lv_font_fmt_txt_bitmap_format_t;

/** The format's data, pointed to by the font's dsc. */
typedef struct {
    const uint8_t * glyph_bitmap;
    const lv_font_fmt_txt_glyph_dsc_t * glyph_dsc; /**< indexed by glyph id; id 0 is reserved */
    const lv_font_fmt_txt_cmap_t * cmaps;
    const void * kern_dsc;           /**< lv_font_fmt_txt_kern_pair_t or _classes_t, or NULL */
    uint16_t kern_scale;             /**< kerning values times kern_scale / 16 give 1/16 pixels */
    uint16_t cmap_num : 9;
    uint16_t bpp : 4;                /**< 1, 2, 3, 4 or 8 */
    uint16_t kern_classes : 1;       /**< kern_dsc holds classes, not pairs */
    uint16_t bitmap_format : 2;      /**< lv_font_fmt_txt_bitmap_format_t */
    uint8_t stride;                  /**< row alignment of aligned bitmaps */
} lv_font_fmt_txt_dsc_t;

bool lv_font_get_glyph_dsc_fmt_txt(const lv_font_t * font, lv_font_glyph_dsc_t * dsc_out, uint32_t unicode_letter,
                                   uint32_t unicode_letter_next);
const void * lv_font_get_bitmap_fmt_txt(lv_font_glyph_dsc_t * g_dsc, lv_draw_buf_t * draw_buf);

#ifdef __cplusplus
}
#endif
