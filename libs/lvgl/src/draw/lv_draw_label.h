/**
 * @file lv_draw_label.h
 * Text drawing: a label task lays the text out in lines and draws its glyphs.
 */
#pragma once

#include "../font/lv_font.h"
#include "../misc/lv_text.h"
#include "lv_draw.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    lv_draw_dsc_base_t base;
    const char * text;
    const lv_font_t * font;
    lv_color_t color;
    int32_t line_space;
    int32_t letter_space;
    int32_t ofs_x;                /**< text shifted by this inside the area */
    int32_t ofs_y;
    lv_opa_t opa;
    lv_text_align_t align;
    lv_text_flag_t flag;
    uint8_t text_local : 1;       /**< the task keeps its own copy of the text */
    uint8_t text_static : 1;      /**< the text outlives the task: no copy needed */
} lv_draw_label_dsc_t;

/** Defaults: black, opaque, the default font, left aligned, no spacing. */
void lv_draw_label_dsc_init(lv_draw_label_dsc_t * dsc);
/** Queues the text laid out in coords (its width is the wrapping width). */
void lv_draw_label(lv_layer_t * layer, const lv_draw_label_dsc_t * dsc, const lv_area_t * coords);
/** Fills the label descriptor from the part's text styles in the current state. */
void lv_obj_init_draw_label_dsc(lv_obj_t * obj, lv_part_t part, lv_draw_label_dsc_t * draw_dsc);

#ifdef __cplusplus
}
#endif
