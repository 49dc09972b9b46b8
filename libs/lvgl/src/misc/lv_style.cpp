/*
 * Keeps a style as a small heap array of property and value pairs, searched from the front, and
 * supplies defaults and flags for the built-in properties. The setters generated from
 * LV_STYLE_PROPERTIES wrap a value in the union and end in lv_style_set_prop, as do the combined
 * setters for size, padding and margin. A lookup that finds nothing leaves the choice to the
 * caller, who can ask for the default. The style must have been initialised before any other call,
 * since the array pointer and count are trusted as they are.
 */
#include "lv_style.h"

#include "../font/lv_font.h"

#include "../stdlib/lv_mem.h"

#include <limits.h>

void lv_style_init(lv_style_t * style)
{
    style->props = NULL;
    style->prop_cnt = 0;
}

void lv_style_reset(lv_style_t * style)
{
    // props is either NULL or the block grown by lv_style_set_prop. Initialising afterwards drops
    // the freed pointer, so the style can be filled again.
    lv_free(style->props);
    lv_style_init(style);
}

void lv_style_set_prop(lv_style_t * style, lv_style_prop_t prop, lv_style_value_t value)
{
    // Overwriting in place keeps each property at most once, which lookup and removal rely on when
    // they stop at the first match.
    for(uint8_t i = 0; i < style->prop_cnt; i++) {
        if(style->props[i].prop == prop) {
            style->props[i].value = value;
            return;
        }
    }
    // The array grows by one entry at a time and may move, so pointers into props do not survive
    // adding a property.
    style->props = (lv_style_const_prop_t *)lv_realloc(style->props, (style->prop_cnt + 1u) * sizeof(lv_style_const_prop_t));
    style->props[style->prop_cnt].prop = prop;
    style->props[style->prop_cnt].value = value;
    style->prop_cnt++;
}

lv_style_res_t lv_style_get_prop(const lv_style_t * style, lv_style_prop_t prop, lv_style_value_t * value)
{
    for(uint8_t i = 0; i < style->prop_cnt; i++) {
        if(style->props[i].prop == prop) {
            *value = style->props[i].value;
            return LV_STYLE_RES_FOUND;
        }
    }
    return LV_STYLE_RES_NOT_FOUND;
}

bool lv_style_remove_prop(lv_style_t * style, lv_style_prop_t prop)
{
    for(uint8_t i = 0; i < style->prop_cnt; i++) {
        if(style->props[i].prop == prop) {
            // Closes the gap and keeps the order: removing the first of three moves the second to
            // index 0 and the third to 1. The block itself is not made smaller.
            for(uint8_t j = i; j + 1 < style->prop_cnt; j++) style->props[j] = style->props[j + 1];
            style->prop_cnt--;
            // The last removal frees the block, so an empty style holds no memory.
            if(style->prop_cnt == 0) lv_style_reset(style);
            return true;
        }
    }
    return false;
}

bool lv_style_is_empty(const lv_style_t * style)
{
    return style->prop_cnt == 0;
}

namespace {
/* The default of every built-in property, worked out once: lookups that no style answers end here. */
struct StyleDefaults {
    // Indexed by property number; slot 0 belongs to LV_STYLE_PROP_INV and stays zero.
    lv_style_value_t v[LV_STYLE_LAST_BUILT_IN_PROP];
    StyleDefaults()
    {
        for(lv_style_value_t & d : v) {
            /* The widest member, so every byte is zero (a pointer is wider than num). */
            d.ptr = NULL;
        }
        // From here on come the properties whose default is not simply zero. A property added to
        // the table starts at zero unless it is listed here.
        v[LV_STYLE_MAX_WIDTH].num = LV_COORD_MAX;
        v[LV_STYLE_MAX_HEIGHT].num = LV_COORD_MAX;
        v[LV_STYLE_BG_COLOR].color = lv_color_white();
        const lv_style_prop_t black[] = {LV_STYLE_BG_GRAD_COLOR, LV_STYLE_BORDER_COLOR, LV_STYLE_TEXT_COLOR,
                                         LV_STYLE_IMAGE_RECOLOR};
        for(lv_style_prop_t p : black) v[p].color = lv_color_black();
        // With the main stop left at 0, the default gradient stops span 0 to 255.
        v[LV_STYLE_BG_GRAD_STOP].num = 255;
        v[LV_STYLE_BORDER_SIDE].num = LV_BORDER_SIDE_FULL;
        const lv_style_prop_t cover[] = {LV_STYLE_BORDER_OPA, LV_STYLE_TEXT_OPA, LV_STYLE_IMAGE_OPA, LV_STYLE_OPA,
                                         LV_STYLE_OPA_LAYERED};
        for(lv_style_prop_t p : cover) v[p].num = LV_OPA_COVER;
        v[LV_STYLE_TEXT_FONT].ptr = LV_FONT_DEFAULT;
    }
};
}  // namespace

lv_style_value_t lv_style_prop_get_default(lv_style_prop_t prop)
{
    // Built on the first call, after which a lookup is one array read.
    static const StyleDefaults defaults;
    if(prop < LV_STYLE_LAST_BUILT_IN_PROP) return defaults.v[prop];
    // Numbers past the built-in ones, LV_STYLE_PROP_ANY among them, get a zero value.
    lv_style_value_t v;
    v.ptr = NULL;
    return v;
}

bool lv_style_prop_has_flag(lv_style_prop_t prop, uint8_t flag)
{
    // The leading 0 stands for LV_STYLE_PROP_INV, so the rows from the table land at the same
    // indices as their enumeration values.
    static const uint8_t flags[LV_STYLE_LAST_BUILT_IN_PROP] = {
        0,
#define LV_STYLE_PROP_FLAGS(UP, low, type, member, f) (uint8_t)(f),
        LV_STYLE_PROPERTIES(LV_STYLE_PROP_FLAGS)
#undef LV_STYLE_PROP_FLAGS
    };
    if(prop >= LV_STYLE_LAST_BUILT_IN_PROP) return false;
    // With several bits in flag, one match is enough for true.
    return (flags[prop] & flag) != 0;
}

// Clearing num first gives defined bytes where the member written next is narrower than num. The
// member comes from the table row, so writing and reading agree on it.
#define LV_STYLE_SETTER_DEF(UP, low, type, member, flags)  \
    void lv_style_set_##low(lv_style_t * style, type value) \
    {                                                       \
        lv_style_value_t v;                                 \
        v.num = 0;                                          \
        v.member = value;                                   \
        lv_style_set_prop(style, LV_STYLE_##UP, v);         \
    }
LV_STYLE_PROPERTIES(LV_STYLE_SETTER_DEF)
#undef LV_STYLE_SETTER_DEF

void lv_style_set_size(lv_style_t * style, int32_t width, int32_t height)
{
    lv_style_set_width(style, width);
    lv_style_set_height(style, height);
}

// Sets the four sides as separate properties; a later single-side setter overrides just its own
// side. The gaps between children are left to lv_style_set_pad_gap.
void lv_style_set_pad_all(lv_style_t * style, int32_t value)
{
    lv_style_set_pad_hor(style, value);
    lv_style_set_pad_ver(style, value);
}

void lv_style_set_pad_hor(lv_style_t * style, int32_t value)
{
    lv_style_set_pad_left(style, value);
    lv_style_set_pad_right(style, value);
}

void lv_style_set_pad_ver(lv_style_t * style, int32_t value)
{
    lv_style_set_pad_top(style, value);
    lv_style_set_pad_bottom(style, value);
}

// Row and column gaps are properties of their own, untouched by the other padding setters.
void lv_style_set_pad_gap(lv_style_t * style, int32_t value)
{
    lv_style_set_pad_row(style, value);
    lv_style_set_pad_column(style, value);
}

void lv_style_set_margin_all(lv_style_t * style, int32_t value)
{
    lv_style_set_margin_hor(style, value);
    lv_style_set_margin_ver(style, value);
}

void lv_style_set_margin_hor(lv_style_t * style, int32_t value)
{
    lv_style_set_margin_left(style, value);
    lv_style_set_margin_right(style, value);
}

void lv_style_set_margin_ver(lv_style_t * style, int32_t value)
{
    lv_style_set_margin_top(style, value);
    lv_style_set_margin_bottom(style, value);
}
