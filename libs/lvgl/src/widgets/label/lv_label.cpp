/*
 * Draws a text inside an object's content area and reports the text's size so that the object can
 * fit itself around it. Setters that change something end in refr_text, which marks the cached
 * size stale and asks for a new layout and redraw. The size query then measures the text once and
 * keeps the result until the next change. Measuring and drawing take their flags from the same
 * helper, so both break lines alike. The static_txt bit says who owns the text buffer and must
 * change together with the pointer.
 */
#include "lv_label_private.h"

#include "../../core/lv_obj_event.h"
#include "../../core/lv_obj_pos.h"
#include "../../core/lv_obj_scroll.h"
#include "../../core/lv_obj_style.h"
#include "../../core/lv_obj_tree.h"
#include "../../draw/lv_draw_label.h"
#include "../../misc/lv_assert.h"
#include "../../stdlib/lv_mem.h"

#include <string.h>

namespace {

void lv_label_constructor(const lv_obj_class_t * class_p, lv_obj_t * obj);
void lv_label_destructor(const lv_obj_class_t * class_p, lv_obj_t * obj);
void lv_label_event(const lv_obj_class_t * class_p, lv_event_t * e);
}

const lv_obj_class_t lv_label_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = lv_label_constructor,
    .destructor_cb = lv_label_destructor,
    .event_cb = lv_label_event,
    .name = "lv_label",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(lv_label_t),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

namespace {

// The cast relies on obj being the first member of lv_label_t.
lv_label_t * as_label(const lv_obj_t * obj)
{
    LV_ASSERT_NULL(obj);
    LV_ASSERT_MSG(lv_obj_has_class(obj, &lv_label_class), "not a label");
    return (lv_label_t *)obj;
}

// Built afresh from the current styles for both measuring and drawing. A flag added to one of the
// two alone would make the drawn text disagree with the measured size.
lv_text_flag_t label_flags(const lv_label_t * label)
{
    const lv_obj_t * obj = &label->obj;
    uint32_t flag = LV_TEXT_FLAG_NONE;
    if(label->recolor) flag |= LV_TEXT_FLAG_RECOLOR;
    if(label->expand) flag |= LV_TEXT_FLAG_EXPAND;
    /* Sized to its text with no width limit: the lines are as long as they are. */
    if(lv_obj_get_style_width(obj, LV_PART_MAIN) == LV_SIZE_CONTENT &&
       lv_obj_get_style_max_width(obj, LV_PART_MAIN) == LV_COORD_MAX && !obj->w_layout) {
        flag |= LV_TEXT_FLAG_FIT;
    }
    return (lv_text_flag_t)flag;
}

/* The width the text may use: the content width, or for a content-sized label its maximum width
 * less the padding. */
int32_t text_max_width(lv_obj_t * obj)
{
    if(lv_obj_get_style_width(obj, LV_PART_MAIN) != LV_SIZE_CONTENT || obj->w_layout) {
        return lv_obj_get_content_width(obj);
    }
    // A percentage counts in the parent's content width, and the label's own side spaces come off
    // afterwards. With a parent content width of 200, a maximum of 50 % and spaces of 10 on both
    // sides, the text gets 100 - 20 = 80 pixels.
    int32_t max_w = lv_obj_get_style_max_width(obj, LV_PART_MAIN);
    if(max_w == LV_COORD_MAX) return LV_COORD_MAX;
    if(LV_COORD_IS_PCT(max_w)) {
        lv_obj_t * parent = lv_obj_get_parent(obj);
        max_w = parent ? (lv_obj_get_content_width(parent) * LV_COORD_GET_PCT(max_w)) / 100 : 0;
    }
    max_w -= lv_obj_get_style_space_left(obj, LV_PART_MAIN) + lv_obj_get_style_space_right(obj, LV_PART_MAIN);
    // Spaces wider than the maximum leave 0, not a negative width.
    return LV_MAX(max_w, 0);
}

void refr_text(lv_obj_t * obj)
{
    lv_label_t * label = (lv_label_t *)obj;
    // The constructor sets the long mode before there is a text, so this call can come with
    // nothing to measure.
    if(label->text == NULL) return;
    // The cache must be stale before the self size is refreshed, or the size query would answer
    // with the old text's size.
    label->invalid_size_cache = 1;
    lv_obj_refresh_self_size(obj);
    lv_obj_invalidate(obj);
}

void draw_main(lv_event_t * e)
{
    lv_obj_t * obj = lv_event_get_current_target_obj(e);
    lv_label_t * label = (lv_label_t *)obj;
    lv_layer_t * layer = lv_event_get_layer(e);
    if(label->text == NULL || label->text[0] == '\0') return;
    lv_area_t txt_coords;
    lv_obj_get_content_coords(obj, &txt_coords);
    lv_draw_label_dsc_t dsc;
    lv_draw_label_dsc_init(&dsc);
    dsc.ofs_x = label->offset.x;
    dsc.ofs_y = label->offset.y;
    lv_obj_init_draw_label_dsc(obj, LV_PART_MAIN, &dsc);
    if(dsc.opa <= LV_OPA_MIN) return;
    dsc.flag = label_flags(label);
    dsc.text = label->text;
    dsc.text_static = label->static_txt;
    lv_area_t txt_clip;
    // No overlap with the layer's clip means nothing to draw. In wrap mode the intersection serves
    // only as this test; in clip mode it also becomes the drawing clip.
    if(!lv_area_intersect(&txt_clip, &txt_coords, &layer->_clip_area)) return;
    if(label->long_mode == LV_LABEL_LONG_MODE_WRAP) {
        /* Text taller than the label scrolls with it. */
        int32_t s = lv_obj_get_scroll_top(obj);
        // The text moves up by the scrolled distance: scrolled by 12, a text area starting at y 40
        // is drawn from y 28.
        lv_area_move(&txt_coords, 0, -s);
        txt_coords.y2 = obj->coords.y2;
        /* Glyphs may reach out sideways and above, but rows below the bottom edge are cut. */
        lv_area_t clip_ori = layer->_clip_area;
        // The clip is only ever narrowed here, since widening it would paint outside the area
        // being redrawn. If the label's bottom lies above the clip's top, the clip turns empty and
        // the draw is skipped.
        if(clip_ori.y2 > txt_coords.y2) layer->_clip_area.y2 = txt_coords.y2;
        if(layer->_clip_area.y1 <= layer->_clip_area.y2) lv_draw_label(layer, &dsc, &txt_coords);
        // The layer is shared with whatever is drawn next, so its clip has to be put back.
        layer->_clip_area = clip_ori;
        return;
    }
    /* Clipped text ends at the edge of the content area. */
    lv_area_t clip_ori = layer->_clip_area;
    layer->_clip_area = txt_clip;
    lv_draw_label(layer, &dsc, &txt_coords);
    layer->_clip_area = clip_ori;
}

void lv_label_constructor(const lv_obj_class_t * class_p, lv_obj_t * obj)
{
    LV_UNUSED(class_p);
    lv_label_t * label = (lv_label_t *)obj;
    label->text = NULL;
    label->static_txt = 0;
    label->recolor = 0;
    label->offset.x = 0;
    label->offset.y = 0;
    // No size has been measured yet, so the first query must not use the cache.
    label->invalid_size_cache = 1;
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_CLICKABLE);
    lv_label_set_long_mode(obj, LV_LABEL_LONG_MODE_WRAP);
    // The setters read text and static_txt to decide what to free, so this call needs both fields
    // initialised above.
    lv_label_set_text(obj, LV_LABEL_DEFAULT_TEXT);
}

void lv_label_destructor(const lv_obj_class_t * class_p, lv_obj_t * obj)
{
    LV_UNUSED(class_p);
    lv_label_t * label = (lv_label_t *)obj;
    // A static text belongs to the caller and must outlive the label untouched.
    if(!label->static_txt) lv_free(label->text);
    label->text = NULL;
}

void lv_label_event(const lv_obj_class_t * class_p, lv_event_t * e)
{
    LV_UNUSED(class_p);
    // The base class handles the event first; unless it reports OK, the label does nothing more
    // with the object.
    if(lv_obj_event_base(&lv_label_class, e) != LV_RESULT_OK) return;
    lv_event_code_t code = lv_event_get_code(e);
    lv_obj_t * obj = lv_event_get_current_target_obj(e);
    lv_label_t * label = (lv_label_t *)obj;
    switch(code) {
        // A style may change the font, the spacing or the width limit, and a new size may change
        // where lines wrap, so either event makes the measured size stale.
        case LV_EVENT_STYLE_CHANGED:
        case LV_EVENT_SIZE_CHANGED:
            refr_text(obj);
            break;
        case LV_EVENT_REFR_EXT_DRAW_SIZE: {
            /* Glyphs may reach a little out of the box (wide or low letters). */
            const lv_font_t * font = lv_obj_get_style_text_font(obj, LV_PART_MAIN);
            // The parameter is a shared maximum, so a larger demand already in it stays. A line
            // height of 20 asks for at least 5 pixels.
            int32_t * s = (int32_t *)lv_event_get_param(e);
            *s = LV_MAX(*s, lv_font_get_line_height(font) / 4);
            break;
        }
        case LV_EVENT_GET_SELF_SIZE: {
            if(label->invalid_size_cache) {
                const lv_font_t * font = lv_obj_get_style_text_font(obj, LV_PART_MAIN);
                int32_t letter_space = lv_obj_get_style_text_letter_space(obj, LV_PART_MAIN);
                int32_t line_space = lv_obj_get_style_text_line_space(obj, LV_PART_MAIN);
                lv_text_get_size(&label->size_cache, label->text, font, letter_space, line_space, text_max_width(obj),
                                 label_flags(label));
                label->invalid_size_cache = 0;
            }
            lv_point_t * self_size = lv_event_get_self_size_info(e);
            // The larger value wins in each direction, which keeps a bigger size already reported
            // by the base class.
            self_size->x = LV_MAX(self_size->x, label->size_cache.x);
            self_size->y = LV_MAX(self_size->y, label->size_cache.y);
            break;
        }
        case LV_EVENT_DRAW_MAIN:
            draw_main(e);
            break;
        default:
            break;
    }
}
}

lv_obj_t * lv_label_create(lv_obj_t * parent)
{
    lv_obj_t * obj = lv_obj_class_create_obj(&lv_label_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

void lv_label_set_text(lv_obj_t * obj, const char * text)
{
    lv_label_t * label = as_label(obj);
    // Marks the old area for redraw while the label still has its old size; a shorter text could
    // otherwise leave remains behind.
    lv_obj_invalidate(obj);
    // With NULL the current text is copied again, so a static text becomes the label's own copy
    // from here on.
    if(text == NULL) text = label->text;
    if(text == NULL) return;
    /* Copy before freeing: the new text may lie inside the old. */
    char * copy = lv_strdup(text);
    LV_ASSERT_MALLOC(copy);
    if(!label->static_txt) lv_free(label->text);
    label->text = copy;
    label->static_txt = 0;
    refr_text(obj);
}

void lv_label_set_text_fmt(lv_obj_t * obj, const char * fmt, ...)
{
    lv_label_t * label = as_label(obj);
    LV_ASSERT_NULL(fmt);
    lv_obj_invalidate(obj);
    va_list args;
    va_start(args, fmt);
    // Formatting comes before the old text is freed, because an argument may point into that text.
    char * text = lv_text_set_text_vfmt(fmt, args);
    va_end(args);
    if(!label->static_txt) lv_free(label->text);
    label->text = text;
    label->static_txt = 0;
    refr_text(obj);
}

void lv_label_set_text_static(lv_obj_t * obj, const char * text)
{
    lv_label_t * label = as_label(obj);
    if(!label->static_txt && label->text != NULL && label->text != text) {
        lv_free(label->text);
        label->text = NULL;
    }
    if(text != NULL) {
        // From now on neither the destructor nor a later setter frees this buffer.
        label->static_txt = 1;
        label->text = (char *)text;
    }
    refr_text(obj);
}

void lv_label_set_long_mode(lv_obj_t * obj, lv_label_long_mode_t long_mode)
{
    lv_label_t * label = as_label(obj);
    LV_ASSERT_MSG(long_mode == LV_LABEL_LONG_MODE_WRAP || long_mode == LV_LABEL_LONG_MODE_CLIP,
                  "label long mode not supported");
    label->offset.x = 0;
    label->offset.y = 0;
    // Clipped text breaks only at newlines, and this bit carries that rule into label_flags.
    label->expand = long_mode == LV_LABEL_LONG_MODE_CLIP;
    label->long_mode = long_mode;
    refr_text(obj);
}

void lv_label_set_recolor(lv_obj_t * obj, bool en)
{
    lv_label_t * label = as_label(obj);
    // An unchanged setting returns early and spares a new measurement and redraw.
    if(label->recolor == (en ? 1 : 0)) return;
    label->recolor = en ? 1 : 0;
    refr_text(obj);
}

// Returns the label's own pointer, not a copy. For a copied text it goes stale at the next text
// change or when the label is deleted.
char * lv_label_get_text(const lv_obj_t * obj)
{
    return as_label(obj)->text;
}

lv_label_long_mode_t lv_label_get_long_mode(const lv_obj_t * obj)
{
    return (lv_label_long_mode_t)as_label(obj)->long_mode;
}

bool lv_label_get_recolor(const lv_obj_t * obj)
{
    return as_label(obj)->recolor;
}
