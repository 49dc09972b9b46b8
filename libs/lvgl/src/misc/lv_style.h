/**
 * @file lv_style.h
 * Style records: sets of property values that objects take in a given part and state.
 */
#pragma once

#include "lv_area.h"
#include "lv_color.h"
#include "lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Carries no tag: the table row of the property tells which member is valid, and reading another
   one gives a meaningless value. Where pointers are 64 bits wide, writing num leaves part of ptr
   unset. */
typedef union {
    int32_t num;
    const void * ptr;
    lv_color_t color;
} lv_style_value_t;

/* Not found is zero, so the result can also be tested as a truth value. */
typedef enum {
    LV_STYLE_RES_NOT_FOUND,
    LV_STYLE_RES_FOUND,
} lv_style_res_t;

/* Normal is zero and thereby the default, since lv_style_prop_get_default leaves this property
   zeroed. */
typedef enum {
    LV_BLEND_MODE_NORMAL,
    LV_BLEND_MODE_ADDITIVE,
    LV_BLEND_MODE_SUBTRACTIVE,
    LV_BLEND_MODE_MULTIPLY,
} lv_blend_mode_t;

/* Zero, the default, means no gradient, so the gradient colour and stops can have defaults of
   their own without turning one on. */
typedef enum {
    LV_GRAD_DIR_NONE,
    LV_GRAD_DIR_VER,
    LV_GRAD_DIR_HOR,
} lv_grad_dir_t;

/* One bit per side, to be combined with OR. FULL is 1 + 2 + 4 + 8 and is the default; INTERNAL
   lies outside it and has to be asked for separately. */
typedef enum {
    LV_BORDER_SIDE_NONE = 0x00,
    LV_BORDER_SIDE_BOTTOM = 0x01,
    LV_BORDER_SIDE_TOP = 0x02,
    LV_BORDER_SIDE_LEFT = 0x04,
    LV_BORDER_SIDE_RIGHT = 0x08,
    LV_BORDER_SIDE_FULL = 0x0F,
    LV_BORDER_SIDE_INTERNAL = 0x10,
} lv_border_side_t;

/* AUTO is zero and so what a text gets when no style sets an alignment. The property is
   inheritable. */
typedef enum {
    LV_TEXT_ALIGN_AUTO,
    LV_TEXT_ALIGN_LEFT,
    LV_TEXT_ALIGN_CENTER,
    LV_TEXT_ALIGN_RIGHT,
} lv_text_align_t;

/* Shared by three properties, the main, cross and track placement. START is zero and the default
   of all three. */
typedef enum {
    LV_FLEX_ALIGN_START,
    LV_FLEX_ALIGN_END,
    LV_FLEX_ALIGN_CENTER,
    LV_FLEX_ALIGN_SPACE_EVENLY,
    LV_FLEX_ALIGN_SPACE_AROUND,
    LV_FLEX_ALIGN_SPACE_BETWEEN,
} lv_flex_align_t;

/* Independent bits from which the flow values below are built, so code can test one aspect, such
   as wrapping, without listing every flow that has it. */
#define LV_FLEX_COLUMN (1 << 0)
#define LV_FLEX_WRAP (1 << 2)
#define LV_FLEX_REVERSE (1 << 3)

/* A row is the absence of the column bit, so it cannot be tested with a mask. ROW_WRAP is 4,
   COLUMN_WRAP is 5 and COLUMN_WRAP_REVERSE is 1 + 4 + 8 = 13. */
typedef enum {
    LV_FLEX_FLOW_ROW = 0x00,
    LV_FLEX_FLOW_COLUMN = LV_FLEX_COLUMN,
    LV_FLEX_FLOW_ROW_WRAP = LV_FLEX_FLOW_ROW | LV_FLEX_WRAP,
    LV_FLEX_FLOW_ROW_REVERSE = LV_FLEX_FLOW_ROW | LV_FLEX_REVERSE,
    LV_FLEX_FLOW_ROW_WRAP_REVERSE = LV_FLEX_FLOW_ROW | LV_FLEX_WRAP | LV_FLEX_REVERSE,
    LV_FLEX_FLOW_COLUMN_WRAP = LV_FLEX_FLOW_COLUMN | LV_FLEX_WRAP,
    LV_FLEX_FLOW_COLUMN_REVERSE = LV_FLEX_FLOW_COLUMN | LV_FLEX_REVERSE,
    LV_FLEX_FLOW_COLUMN_WRAP_REVERSE = LV_FLEX_FLOW_COLUMN | LV_FLEX_WRAP | LV_FLEX_REVERSE,
} lv_flex_flow_t;

#define LV_RADIUS_CIRCLE 0x7FFF

/* Property flags */
#define LV_STYLE_PROP_FLAG_NONE 0
/* Marks the text properties in the table below; the others are without it. */
#define LV_STYLE_PROP_FLAG_INHERITABLE (1 << 0)
/* Marks values that bear on size or position. The font and the border width have it, while text
   colour and radius do not. */
#define LV_STYLE_PROP_FLAG_LAYOUT_UPDATE (1 << 1)

/*
 * Every property: upper name, lower name, value type, union member of lv_style_value_t, flags.
 * The enumeration, the setters and the getters are all made from this one table.
 */
#define LV_STYLE_PROPERTIES(PROP)                                                        \
    PROP(WIDTH, width, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)                   \
    PROP(MIN_WIDTH, min_width, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)           \
    PROP(MAX_WIDTH, max_width, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)           \
    PROP(HEIGHT, height, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)                 \
    PROP(MIN_HEIGHT, min_height, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)         \
    PROP(MAX_HEIGHT, max_height, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)         \
    PROP(X, x, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)                           \
    PROP(Y, y, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)                           \
    PROP(ALIGN, align, lv_align_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)                \
    PROP(TRANSLATE_X, translate_x, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)       \
    PROP(TRANSLATE_Y, translate_y, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)       \
    PROP(PAD_TOP, pad_top, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)               \
    PROP(PAD_BOTTOM, pad_bottom, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)         \
    PROP(PAD_LEFT, pad_left, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)             \
    PROP(PAD_RIGHT, pad_right, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)           \
    PROP(PAD_ROW, pad_row, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)               \
    PROP(PAD_COLUMN, pad_column, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)         \
    PROP(MARGIN_TOP, margin_top, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)         \
    PROP(MARGIN_BOTTOM, margin_bottom, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)   \
    PROP(MARGIN_LEFT, margin_left, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)       \
    PROP(MARGIN_RIGHT, margin_right, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)     \
    PROP(BG_COLOR, bg_color, lv_color_t, color, LV_STYLE_PROP_FLAG_NONE)                 \
    PROP(BG_OPA, bg_opa, lv_opa_t, num, LV_STYLE_PROP_FLAG_NONE)                         \
    PROP(BG_GRAD_COLOR, bg_grad_color, lv_color_t, color, LV_STYLE_PROP_FLAG_NONE)       \
    PROP(BG_GRAD_DIR, bg_grad_dir, lv_grad_dir_t, num, LV_STYLE_PROP_FLAG_NONE)          \
    PROP(BG_MAIN_STOP, bg_main_stop, int32_t, num, LV_STYLE_PROP_FLAG_NONE)              \
    PROP(BG_GRAD_STOP, bg_grad_stop, int32_t, num, LV_STYLE_PROP_FLAG_NONE)              \
    PROP(BORDER_COLOR, border_color, lv_color_t, color, LV_STYLE_PROP_FLAG_NONE)         \
    PROP(BORDER_OPA, border_opa, lv_opa_t, num, LV_STYLE_PROP_FLAG_NONE)                 \
    PROP(BORDER_WIDTH, border_width, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)     \
    PROP(BORDER_SIDE, border_side, lv_border_side_t, num, LV_STYLE_PROP_FLAG_NONE)       \
    PROP(TEXT_COLOR, text_color, lv_color_t, color, LV_STYLE_PROP_FLAG_INHERITABLE)      \
    PROP(TEXT_OPA, text_opa, lv_opa_t, num, LV_STYLE_PROP_FLAG_INHERITABLE)              \
    PROP(TEXT_FONT, text_font, const lv_font_t *, ptr,                                   \
      LV_STYLE_PROP_FLAG_INHERITABLE | LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)              \
    PROP(TEXT_LETTER_SPACE, text_letter_space, int32_t, num,                             \
      LV_STYLE_PROP_FLAG_INHERITABLE | LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)              \
    PROP(TEXT_LINE_SPACE, text_line_space, int32_t, num,                                 \
      LV_STYLE_PROP_FLAG_INHERITABLE | LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)              \
    PROP(TEXT_ALIGN, text_align, lv_text_align_t, num,                                   \
      LV_STYLE_PROP_FLAG_INHERITABLE | LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)              \
    PROP(IMAGE_OPA, image_opa, lv_opa_t, num, LV_STYLE_PROP_FLAG_NONE)                   \
    PROP(IMAGE_RECOLOR, image_recolor, lv_color_t, color, LV_STYLE_PROP_FLAG_NONE)       \
    PROP(IMAGE_RECOLOR_OPA, image_recolor_opa, lv_opa_t, num, LV_STYLE_PROP_FLAG_NONE)   \
    PROP(RADIUS, radius, int32_t, num, LV_STYLE_PROP_FLAG_NONE)                          \
    PROP(CLIP_CORNER, clip_corner, bool, num, LV_STYLE_PROP_FLAG_NONE)                   \
    PROP(OPA, opa, lv_opa_t, num, LV_STYLE_PROP_FLAG_NONE)                               \
    PROP(OPA_LAYERED, opa_layered, lv_opa_t, num, LV_STYLE_PROP_FLAG_NONE)               \
    PROP(BLEND_MODE, blend_mode, lv_blend_mode_t, num, LV_STYLE_PROP_FLAG_NONE)          \
    PROP(LAYOUT, layout, uint16_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)                \
    PROP(FLEX_FLOW, flex_flow, lv_flex_flow_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)    \
    PROP(FLEX_MAIN_PLACE, flex_main_place, lv_flex_align_t, num,                         \
      LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)                                               \
    PROP(FLEX_CROSS_PLACE, flex_cross_place, lv_flex_align_t, num,                       \
      LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)                                               \
    PROP(FLEX_TRACK_PLACE, flex_track_place, lv_flex_align_t, num,                       \
      LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)                                               \
    PROP(FLEX_GROW, flex_grow, uint8_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)          \
    PROP(ANIM, anim, const lv_anim_t *, ptr, LV_STYLE_PROP_FLAG_NONE)                    \
    PROP(ANIM_DURATION, anim_duration, uint32_t, num, LV_STYLE_PROP_FLAG_NONE)

/* Numbers the properties in table order from 1: WIDTH is 1, MIN_WIDTH 2 and so on. A row inserted
   in the middle renumbers those after it, so code built against the old numbers has to be rebuilt. */
enum {
    /* Zero is kept free as an invalid property; the flag and default tables reserve their first
       slot for it. */
    LV_STYLE_PROP_INV = 0,
#define LV_STYLE_PROP_ENUM(UP, low, type, member, flags) LV_STYLE_##UP,
    LV_STYLE_PROPERTIES(LV_STYLE_PROP_ENUM)
#undef LV_STYLE_PROP_ENUM
    LV_STYLE_LAST_BUILT_IN_PROP,
    /* Not a table row: it has no default or flags of its own. The table must stay short enough for
       its numbers to remain below this value. */
    LV_STYLE_PROP_ANY = 0xFF,
};

/* One entry of a style. prop decides which member of value counts. */
typedef struct {
    lv_style_prop_t prop;
    lv_style_value_t value;
} lv_style_const_prop_t;

/** A style: initialise it once with lv_style_init before use. */
struct lv_style_t {
    /* Heap array owned by the style, NULL while it is empty. Copying the struct shares the array,
       so only one of the copies may be changed or reset. */
    lv_style_const_prop_t * props;
    /* Number of entries in use. After a removal the block can be larger than this says. */
    uint8_t prop_cnt;
};

/* Does not free anything: on a style that already has properties it would lose their array, so
   those are emptied with lv_style_reset. */
void lv_style_init(lv_style_t * style);
/** Frees the values and leaves the style empty. */
void lv_style_reset(lv_style_t * style);
/* Adds the property or replaces its value. For pointer values, such as a font or an animation,
   only the pointer is stored, so what it points to must outlive the style. */
void lv_style_set_prop(lv_style_t * style, lv_style_prop_t prop, lv_style_value_t value);
/* Leaves *value untouched when the property is not set, so check the result before using it. */
lv_style_res_t lv_style_get_prop(const lv_style_t * style, lv_style_prop_t prop, lv_style_value_t * value);
/* Returns false when the property was not set, which changes nothing. */
bool lv_style_remove_prop(lv_style_t * style, lv_style_prop_t prop);
bool lv_style_is_empty(const lv_style_t * style);
/* Does not look at any style; it gives the fallback for a property that none of them sets. */
lv_style_value_t lv_style_prop_get_default(lv_style_prop_t prop);
/* Takes LV_STYLE_PROP_FLAG_ bits; false for numbers outside the table. */
bool lv_style_prop_has_flag(lv_style_prop_t prop, uint8_t flag);

/* Setters, one per property: lv_style_set_<name>(style, value). */
#define LV_STYLE_SETTER_DECL(UP, low, type, member, flags) void lv_style_set_##low(lv_style_t * style, type value);
/* Each setter takes the value type of its table row: the WIDTH row declares lv_style_set_width
   with an int32_t, the BG_COLOR row lv_style_set_bg_color with an lv_color_t. */
LV_STYLE_PROPERTIES(LV_STYLE_SETTER_DECL)
#undef LV_STYLE_SETTER_DECL

void lv_style_set_size(lv_style_t * style, int32_t width, int32_t height);
/* The combined setters store up to four separate properties, so there is no combined value to read
   back or remove. */
void lv_style_set_pad_all(lv_style_t * style, int32_t value);
void lv_style_set_pad_hor(lv_style_t * style, int32_t value);
void lv_style_set_pad_ver(lv_style_t * style, int32_t value);
void lv_style_set_pad_gap(lv_style_t * style, int32_t value);
void lv_style_set_margin_all(lv_style_t * style, int32_t value);
void lv_style_set_margin_hor(lv_style_t * style, int32_t value);
void lv_style_set_margin_ver(lv_style_t * style, int32_t value);

#ifdef __cplusplus
}
#endif
