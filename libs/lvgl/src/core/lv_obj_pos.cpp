/*
 * Turns style values into screen coordinates and reports what has to be redrawn. Setters write
 * styles; obj->coords follows when size and position are refreshed, normally in the layout pass,
 * which walks a dirty screen children first and settles size, then position, then the object's
 * layout and scroll. Getters that read coordinates start that pass themselves, unless one is
 * running or objects are being built, both tracked in unlocked file-wide state. Changes are
 * announced by events, and the old and new areas are clipped to their visible part before they
 * reach the display.
 */
#include "lv_obj_pos.h"

#include "../display/lv_display_private.h"
#include "../layouts/lv_layout.h"
#include "../misc/lv_assert.h"
#include "../misc/lv_log.h"
#include "lv_obj_draw.h"
#include "lv_obj_event.h"
#include "lv_obj_internal.h"
#include "lv_obj_scroll.h"
#include "lv_obj_style.h"
#include "lv_obj_tree.h"
#include "lv_refr.h"

/* Objects being built: getters then read the coordinates as they are, without running the layout
 * over half-made objects. */
static int s_constructing;
// Set during lv_obj_update_layout, so that event handlers reading sizes inside the pass get the
// current coordinates instead of starting a nested pass.
static bool s_layout_running;

// A counter, not a flag, so that constructions can nest: getters skip the layout until the
// outermost leave. Each enter needs exactly one leave, or the count never returns to zero and
// getters stop running the layout.
void lv_obj_core_construct_enter(void)
{
    s_constructing++;
}

void lv_obj_core_construct_leave(void)
{
    s_constructing--;
}

static void layout_before_read(const lv_obj_t * obj)
{
    if(s_constructing == 0 && !s_layout_running) lv_obj_update_layout(obj);
}

// Areas include both edge pixels: x1 = 10 and x2 = 109 give a width of 100. The raw helpers never
// start a layout, so the pass itself can use them.
static int32_t raw_w(const lv_obj_t * obj)
{
    return lv_area_get_width(&obj->coords);
}

static int32_t raw_h(const lv_obj_t * obj)
{
    return lv_area_get_height(&obj->coords);
}

// The room left for children inside the main part's left and right space. It is not clamped, so it
// turns negative when that space exceeds the width.
static int32_t raw_content_w(const lv_obj_t * obj)
{
    return raw_w(obj) - lv_obj_get_style_space_left(obj, LV_PART_MAIN) - lv_obj_get_style_space_right(obj, LV_PART_MAIN);
}

static int32_t raw_content_h(const lv_obj_t * obj)
{
    return raw_h(obj) - lv_obj_get_style_space_top(obj, LV_PART_MAIN) - lv_obj_get_style_space_bottom(obj, LV_PART_MAIN);
}

/* ---- setters ---- */

void lv_obj_set_pos(lv_obj_t * obj, int32_t x, int32_t y)
{
    lv_obj_set_x(obj, x);
    lv_obj_set_y(obj, y);
}

// Stores the value for selector 0, the main part in its default state. It may be pixels or a
// percentage; lv_obj_refr_pos resolves it against the parent and adds the alignment.
void lv_obj_set_x(lv_obj_t * obj, int32_t x)
{
    lv_obj_set_style_x(obj, x, 0);
}

void lv_obj_set_y(lv_obj_t * obj, int32_t y)
{
    lv_obj_set_style_y(obj, y, 0);
}

void lv_obj_set_size(lv_obj_t * obj, int32_t w, int32_t h)
{
    lv_obj_set_width(obj, w);
    lv_obj_set_height(obj, h);
}

void lv_obj_set_width(lv_obj_t * obj, int32_t w)
{
    lv_obj_set_style_width(obj, w, 0);
}

void lv_obj_set_height(lv_obj_t * obj, int32_t h)
{
    lv_obj_set_style_height(obj, h, 0);
}

// Takes pixels: the left and right space is simply added, so a content width of 100 with 10 on
// both sides stores 120. Later padding changes do not update the stored width.
void lv_obj_set_content_width(lv_obj_t * obj, int32_t w)
{
    lv_obj_set_width(obj, w + lv_obj_get_style_space_left(obj, LV_PART_MAIN) + lv_obj_get_style_space_right(obj, LV_PART_MAIN));
}

void lv_obj_set_content_height(lv_obj_t * obj, int32_t h)
{
    lv_obj_set_height(obj, h + lv_obj_get_style_space_top(obj, LV_PART_MAIN) + lv_obj_get_style_space_bottom(obj, LV_PART_MAIN));
}

void lv_obj_set_layout(lv_obj_t * obj, uint32_t layout)
{
    lv_obj_set_style_layout(obj, (uint16_t)layout, 0);
}

void lv_obj_set_align(lv_obj_t * obj, lv_align_t align)
{
    lv_obj_set_style_align(obj, align, 0);
}

// The offsets are stored as ordinary x and y beside the alignment, so the object is aligned again
// whenever its position is refreshed, for example after the parent has been resized.
void lv_obj_align(lv_obj_t * obj, lv_align_t align, int32_t x_ofs, int32_t y_ofs)
{
    lv_obj_set_style_align(obj, align, 0);
    lv_obj_set_pos(obj, x_ofs, y_ofs);
}

void lv_obj_center(lv_obj_t * obj)
{
    lv_obj_align(obj, LV_ALIGN_CENTER, 0, 0);
}

// Computes the place once and stores it as a top-left position in the parent, so obj does not
// follow base when base moves or changes size later.
void lv_obj_align_to(lv_obj_t * obj, const lv_obj_t * base, lv_align_t align, int32_t x_ofs, int32_t y_ofs)
{
    // Both boxes are measured below, so pending sizes and positions must settle first. The pass
    // covers obj's screen, which base should share.
    lv_obj_update_layout(obj);
    lv_obj_t * parent = obj->parent;
    LV_ASSERT_MSG(parent != NULL, "a screen cannot be aligned");
    if(base == NULL) base = parent;
    int32_t pleft = lv_obj_get_style_space_left(parent, LV_PART_MAIN);
    int32_t ptop = lv_obj_get_style_space_top(parent, LV_PART_MAIN);
    int32_t bleft = lv_obj_get_style_space_left(base, LV_PART_MAIN);
    int32_t btop = lv_obj_get_style_space_top(base, LV_PART_MAIN);
    int32_t w = raw_w(obj), h = raw_h(obj);
    int32_t bw = raw_w(base), bh = raw_h(base);
    int32_t bcw = raw_content_w(base), bch = raw_content_h(base);
    /* Inside alignments place it in the base's content area, outside ones next to its box. */
    bool outside = align >= LV_ALIGN_OUT_TOP_LEFT;
    // Built relative to the base's own top-left corner; the base's position on the screen is added
    // further down.
    lv_area_t base_area;
    base_area.x1 = outside ? 0 : bleft;
    base_area.y1 = outside ? 0 : btop;
    base_area.x2 = base_area.x1 + (outside ? bw : bcw) - 1;
    base_area.y2 = base_area.y1 + (outside ? bh : bch) - 1;
    lv_area_t a = {0, 0, w - 1, h - 1};
    lv_area_align(&base_area, &a, align, 0, 0);
    int32_t x = a.x1, y = a.y1;
    // Converts from base-relative to the parent's content area, the inverse of what lv_obj_move_to
    // adds. With an aligned x of 30, base at 120, parent at 20, left space 10 and no scroll, x
    // becomes 30 + 120 - 20 - 10 = 120; lv_obj_move_to then yields 20 + 10 + 120 = 150, which is
    // 30 into the base.
    x += x_ofs + base->coords.x1 - parent->coords.x1 + lv_obj_get_scroll_left(parent) - pleft;
    y += y_ofs + base->coords.y1 - parent->coords.y1 + lv_obj_get_scroll_top(parent) - ptop;
    // The computed x and y already contain the alignment; keeping another one would add it a
    // second time.
    lv_obj_set_style_align(obj, LV_ALIGN_TOP_LEFT, 0);
    lv_obj_set_pos(obj, x, y);
}

/* ---- getters ---- */

void lv_obj_get_coords(const lv_obj_t * obj, lv_area_t * coords)
{
    layout_before_read(obj);
    *coords = obj->coords;
}

// Relative to the parent's content area with scrolling undone, so scrolling the parent does not
// change the result. A screen has no parent and reports its absolute coordinate.
int32_t lv_obj_get_x(const lv_obj_t * obj)
{
    layout_before_read(obj);
    const lv_obj_t * parent = obj->parent;
    if(parent == NULL) return obj->coords.x1;
    return obj->coords.x1 - parent->coords.x1 + lv_obj_get_scroll_x(parent) - lv_obj_get_style_space_left(parent, LV_PART_MAIN);
}

// One past the last column: x = 10 and width 50 give 60, whereas the x2 of an area would be 59.
int32_t lv_obj_get_x2(const lv_obj_t * obj)
{
    return lv_obj_get_x(obj) + raw_w(obj);
}

int32_t lv_obj_get_y(const lv_obj_t * obj)
{
    layout_before_read(obj);
    const lv_obj_t * parent = obj->parent;
    if(parent == NULL) return obj->coords.y1;
    return obj->coords.y1 - parent->coords.y1 + lv_obj_get_scroll_y(parent) - lv_obj_get_style_space_top(parent, LV_PART_MAIN);
}

int32_t lv_obj_get_y2(const lv_obj_t * obj)
{
    return lv_obj_get_y(obj) + raw_h(obj);
}

// The style value as set, possibly a percentage code, not the resolved position; it needs no
// layout pass.
int32_t lv_obj_get_x_aligned(const lv_obj_t * obj)
{
    return lv_obj_get_style_x(obj, LV_PART_MAIN);
}

int32_t lv_obj_get_y_aligned(const lv_obj_t * obj)
{
    return lv_obj_get_style_y(obj, LV_PART_MAIN);
}

int32_t lv_obj_get_width(const lv_obj_t * obj)
{
    layout_before_read(obj);
    return raw_w(obj);
}

int32_t lv_obj_get_height(const lv_obj_t * obj)
{
    layout_before_read(obj);
    return raw_h(obj);
}

int32_t lv_obj_get_content_width(const lv_obj_t * obj)
{
    layout_before_read(obj);
    return raw_content_w(obj);
}

int32_t lv_obj_get_content_height(const lv_obj_t * obj)
{
    layout_before_read(obj);
    return raw_content_h(obj);
}

// Shrinks the box on all four sides but keeps absolute screen coordinates, unlike lv_obj_get_x and
// lv_obj_get_y.
void lv_obj_get_content_coords(const lv_obj_t * obj, lv_area_t * area)
{
    layout_before_read(obj);
    *area = obj->coords;
    area->x1 += lv_obj_get_style_space_left(obj, LV_PART_MAIN);
    area->x2 -= lv_obj_get_style_space_right(obj, LV_PART_MAIN);
    area->y1 += lv_obj_get_style_space_top(obj, LV_PART_MAIN);
    area->y2 -= lv_obj_get_style_space_bottom(obj, LV_PART_MAIN);
}

// Asks the handlers through the event, which write into the point. It starts at zero, so an object
// without content of its own reports 0.
int32_t lv_obj_get_self_width(const lv_obj_t * obj)
{
    lv_point_t p = {0, 0};
    lv_obj_send_event((lv_obj_t *)obj, LV_EVENT_GET_SELF_SIZE, &p);
    return p.x;
}

int32_t lv_obj_get_self_height(const lv_obj_t * obj)
{
    lv_point_t p = {0, 0};
    lv_obj_send_event((lv_obj_t *)obj, LV_EVENT_GET_SELF_SIZE, &p);
    return p.y;
}

// The self size only matters when a dimension follows the content. This only marks the object; the
// new size is worked out by the next layout pass.
bool lv_obj_refresh_self_size(lv_obj_t * obj)
{
    int32_t w_set = lv_obj_get_style_width(obj, LV_PART_MAIN);
    int32_t h_set = lv_obj_get_style_height(obj, LV_PART_MAIN);
    if(w_set != LV_SIZE_CONTENT && h_set != LV_SIZE_CONTENT) return false;
    lv_obj_mark_layout_as_dirty(obj);
    return true;
}

/* ---- the layout pass ---- */

bool lv_obj_is_layout_positioned(const lv_obj_t * obj)
{
    // Objects with one of these flags are left out of the parent's layout and placed by their own
    // x, y and align.
    if(lv_obj_has_flag_any(obj, LV_OBJ_FLAG_IGNORE_LAYOUT | LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_FLOATING)) return false;
    const lv_obj_t * parent = obj->parent;
    if(parent == NULL) return false;
    return lv_obj_get_style_layout(parent, LV_PART_MAIN) != LV_LAYOUT_NONE;
}

// Both marks are needed: the one on the screen makes lv_obj_update_layout run, the one on the
// object makes the walk handle it. Nothing is recalculated here.
void lv_obj_mark_layout_as_dirty(lv_obj_t * obj)
{
    obj->layout_inv = 1;
    lv_obj_t * scr = lv_obj_get_screen(obj);
    scr->scr_layout_inv = 1;
}

// Only the limits may be percentages, taken of ref_width: a minimum of 50 percent with a reference
// of 300 becomes 150. The width itself must already be in pixels.
int32_t lv_clamp_width(int32_t width, int32_t min_width, int32_t max_width, int32_t ref_width)
{
    if(LV_COORD_IS_PCT(min_width)) min_width = (ref_width * LV_COORD_GET_PCT(min_width)) / 100;
    if(LV_COORD_IS_PCT(max_width)) max_width = (ref_width * LV_COORD_GET_PCT(max_width)) / 100;
    return LV_CLAMP(min_width, width, max_width);
}

int32_t lv_clamp_height(int32_t height, int32_t min_height, int32_t max_height, int32_t ref_height)
{
    return lv_clamp_width(height, min_height, max_height, ref_height);
}

/* Content width: the right-most child (hidden and floating ones ignored) plus padding, at least
 * the object's own content. */
static int32_t calc_content_width(lv_obj_t * obj)
{
    int32_t space_left = lv_obj_get_style_space_left(obj, LV_PART_MAIN);
    int32_t space_right = lv_obj_get_style_space_right(obj, LV_PART_MAIN);
    // The self size covers only the content, so the space is added here to make it comparable with
    // the child-based size.
    int32_t self_w = lv_obj_get_self_width(obj) + space_left + space_right;
    int32_t scroll_x = lv_obj_get_scroll_x(obj);
    // Marks that no child has counted yet; without it the right space would be added to a
    // meaningless maximum.
    int32_t child_res = LV_COORD_MIN;
    for(uint32_t i = 0; i < obj->spec_attr->child_cnt; i++) {
        lv_obj_t * child = obj->spec_attr->children[i];
        if(lv_obj_has_flag_any(child, LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_FLOATING)) continue;
        int32_t margin_right = lv_obj_get_style_margin_right(child, LV_PART_MAIN);
        if(!lv_obj_is_layout_positioned(child)) {
            lv_align_t align = lv_obj_get_style_align(child, LV_PART_MAIN);
            switch(align) {
                case LV_ALIGN_DEFAULT:
                case LV_ALIGN_TOP_LEFT:
                case LV_ALIGN_BOTTOM_LEFT:
                case LV_ALIGN_LEFT_MID:
                    // Distance from the object's left edge to the child's right edge, so the left
                    // space is already included. Adding the scroll keeps the size independent of
                    // the scroll position. A child ending at x2 = 89 in an object at x1 = 10, with
                    // margin 5 and no scroll, needs 89 - 10 + 1 + 5 = 85.
                    child_res = LV_MAX(child_res, child->coords.x2 + scroll_x - obj->coords.x1 + 1 + margin_right);
                    break;
                default:
                    /* Only an unshifted child counts: with an offset its place depends on this size. */
                    if(lv_obj_get_style_x(child, LV_PART_MAIN) == 0) {
                        // A centred or right-aligned child has coordinates derived from the old
                        // parent width, so its own width is used instead of its position.
                        child_res = LV_MAX(child_res, space_left + raw_w(child) + margin_right);
                    }
                    break;
            }
        }
        else {
            child_res = LV_MAX(child_res, child->coords.x2 + scroll_x - obj->coords.x1 + 1 + margin_right);
        }
    }
    if(child_res == LV_COORD_MIN) return self_w;
    return LV_MAX(child_res + space_right, self_w);
}

// Works like calc_content_width on the vertical axis. Here the top alignments are the ones
// measured by position, since their y does not depend on the height being computed.
static int32_t calc_content_height(lv_obj_t * obj)
{
    int32_t space_top = lv_obj_get_style_space_top(obj, LV_PART_MAIN);
    int32_t space_bottom = lv_obj_get_style_space_bottom(obj, LV_PART_MAIN);
    int32_t self_h = lv_obj_get_self_height(obj) + space_top + space_bottom;
    int32_t scroll_y = lv_obj_get_scroll_y(obj);
    int32_t child_res = LV_COORD_MIN;
    for(uint32_t i = 0; i < obj->spec_attr->child_cnt; i++) {
        lv_obj_t * child = obj->spec_attr->children[i];
        if(lv_obj_has_flag_any(child, LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_FLOATING)) continue;
        int32_t margin_bottom = lv_obj_get_style_margin_bottom(child, LV_PART_MAIN);
        if(!lv_obj_is_layout_positioned(child)) {
            lv_align_t align = lv_obj_get_style_align(child, LV_PART_MAIN);
            switch(align) {
                case LV_ALIGN_DEFAULT:
                case LV_ALIGN_TOP_RIGHT:
                case LV_ALIGN_TOP_MID:
                case LV_ALIGN_TOP_LEFT:
                    child_res = LV_MAX(child_res, child->coords.y2 + scroll_y - obj->coords.y1 + 1 + margin_bottom);
                    break;
                default:
                    if(lv_obj_get_style_y(child, LV_PART_MAIN) == 0) {
                        child_res = LV_MAX(child_res, space_top + raw_h(child) + margin_bottom);
                    }
                    break;
            }
        }
        else {
            child_res = LV_MAX(child_res, child->coords.y2 + scroll_y - obj->coords.y1 + 1 + margin_bottom);
        }
    }
    if(child_res == LV_COORD_MIN) return self_h;
    return LV_MAX(child_res + space_bottom, self_h);
}

// Resolves one dimension to pixels from content, percentage or a fixed value, then applies the
// limits. It reads the parent's content area, so obj must not be a screen.
static int32_t size_from_style(lv_obj_t * obj, bool horizontal)
{
    lv_obj_t * parent = obj->parent;
    int32_t set = horizontal ? lv_obj_get_style_width(obj, LV_PART_MAIN) : lv_obj_get_style_height(obj, LV_PART_MAIN);
    int32_t parent_content = horizontal ? raw_content_w(parent) : raw_content_h(parent);
    int32_t v;
    if(set == LV_SIZE_CONTENT) {
        v = horizontal ? calc_content_width(obj) : calc_content_height(obj);
    }
    else if(LV_COORD_IS_PCT(set)) {
        int32_t parent_set = horizontal ? lv_obj_get_style_width(parent, LV_PART_MAIN) : lv_obj_get_style_height(parent, LV_PART_MAIN);
        // When a layout has set the parent's size, that size does not come from its children, so a
        // percentage of it is well defined even if the style says content.
        bool parent_by_layout = horizontal ? parent->w_layout : parent->h_layout;
        if(!parent_by_layout && parent_set == LV_SIZE_CONTENT) {
            /* A percentage of a parent sized by its children would chase itself: keep only the padding. */
            v = horizontal ? lv_obj_get_style_space_left(obj, LV_PART_MAIN) + lv_obj_get_style_space_right(obj, LV_PART_MAIN)
                : lv_obj_get_style_space_top(obj, LV_PART_MAIN) + lv_obj_get_style_space_bottom(obj, LV_PART_MAIN);
        }
        else {
            // Percentages refer to the content area, not the full box: 50 percent in a parent 220
            // wide with 10 of space on both sides gives 100.
            v = (LV_COORD_GET_PCT(set) * parent_content) / 100;
        }
    }
    else {
        v = set;
    }
    if(horizontal) {
        return lv_clamp_width(v, lv_obj_get_style_min_width(obj, LV_PART_MAIN), lv_obj_get_style_max_width(obj, LV_PART_MAIN),
                              parent_content);
    }
    return lv_clamp_height(v, lv_obj_get_style_min_height(obj, LV_PART_MAIN), lv_obj_get_style_max_height(obj, LV_PART_MAIN),
                           parent_content);
}

bool lv_obj_refr_size(lv_obj_t * obj)
{
    // Dimensions owned by a layout are not overwritten from the styles. With both owned there is
    // nothing to do, and with one owned only the other is recomputed below.
    if(obj->w_layout && obj->h_layout) return false;
    lv_obj_t * parent = obj->parent;
    // Without a parent there is no reference size, so screens keep the size they have.
    if(parent == NULL) return false;
    int32_t w = obj->w_layout ? raw_w(obj) : size_from_style(obj, true);
    int32_t h = obj->h_layout ? raw_h(obj) : size_from_style(obj, false);
    /* No change, no events: otherwise sizes could keep refreshing each other. */
    if(raw_w(obj) == w && raw_h(obj) == h) return false;
    // Invalidated before and after the change: the first call covers pixels a shrinking object
    // leaves behind, the second those it grows into.
    lv_obj_invalidate(obj);
    lv_area_t ori = obj->coords;
    // The top-left corner stays fixed and the far edges move; the -1 is there because the end
    // pixel belongs to the area. Alignment is corrected by the lv_obj_refr_pos that follows in the
    // pass.
    obj->coords.y2 = obj->coords.y1 + h - 1;
    obj->coords.x2 = obj->coords.x1 + w - 1;
    // Handlers receive the old coordinates. The pointer refers to a local, so it is valid only
    // during the event.
    lv_obj_send_event(obj, LV_EVENT_SIZE_CHANGED, &ori);
    lv_obj_send_event(parent, LV_EVENT_CHILD_CHANGED, obj);
    lv_obj_invalidate(obj);
    lv_obj_refresh_ext_draw_size(obj);
    return true;
}

void lv_obj_refr_pos(lv_obj_t * obj)
{
    // The parent's layout owns this position; writing the style's x and y here would work against
    // it.
    if(lv_obj_is_layout_positioned(obj)) return;
    lv_obj_t * parent = obj->parent;
    int32_t x = lv_obj_get_style_x(obj, LV_PART_MAIN);
    int32_t y = lv_obj_get_style_y(obj, LV_PART_MAIN);
    if(parent == NULL) {
        lv_obj_move_to(obj, x, y);
        return;
    }
    int32_t pw = raw_content_w(parent);
    int32_t ph = raw_content_h(parent);
    if(LV_COORD_IS_PCT(x)) {
        // A parent sized by its content may take its width from this very child, so a percentage
        // offset counts as 0 instead of feeding back into that size.
        x = lv_obj_get_style_width(parent, LV_PART_MAIN) == LV_SIZE_CONTENT ? 0 : (pw * LV_COORD_GET_PCT(x)) / 100;
    }
    if(LV_COORD_IS_PCT(y)) {
        y = lv_obj_get_style_height(parent, LV_PART_MAIN) == LV_SIZE_CONTENT ? 0 : (ph * LV_COORD_GET_PCT(y)) / 100;
    }
    // The object's own size enters both the translation percentages and the alignment, so it must
    // be final here.
    int32_t w = raw_w(obj);
    int32_t h = raw_h(obj);
    int32_t tr_x = lv_obj_get_style_translate_x(obj, LV_PART_MAIN);
    int32_t tr_y = lv_obj_get_style_translate_y(obj, LV_PART_MAIN);
    if(LV_COORD_IS_PCT(tr_x)) tr_x = (w * LV_COORD_GET_PCT(tr_x)) / 100;
    if(LV_COORD_IS_PCT(tr_y)) tr_y = (h * LV_COORD_GET_PCT(tr_y)) / 100;
    x += tr_x;
    y += tr_y;
    switch(lv_obj_get_style_align(obj, LV_PART_MAIN)) {
        // Alignment is added on top of the offset. With 200 of content width and an object 50
        // wide, the middle is 100 - 25 = 75, so a style x of 5 ends at 80. Both halves are rounded
        // separately.
        case LV_ALIGN_TOP_MID: x += pw / 2 - w / 2; break;
        case LV_ALIGN_TOP_RIGHT: x += pw - w; break;
        case LV_ALIGN_LEFT_MID: y += ph / 2 - h / 2; break;
        case LV_ALIGN_BOTTOM_LEFT: y += ph - h; break;
        case LV_ALIGN_BOTTOM_MID: x += pw / 2 - w / 2; y += ph - h; break;
        case LV_ALIGN_BOTTOM_RIGHT: x += pw - w; y += ph - h; break;
        case LV_ALIGN_RIGHT_MID: x += pw - w; y += ph / 2 - h / 2; break;
        case LV_ALIGN_CENTER: x += pw / 2 - w / 2; y += ph / 2 - h / 2; break;
        default: break;
    }
    lv_obj_move_to(obj, x, y);
}

// Takes x and y relative to the parent and turns them into screen coordinates; for a screen they
// are already absolute.
void lv_obj_move_to(lv_obj_t * obj, int32_t x, int32_t y)
{
    lv_obj_t * parent = obj->parent;
    if(parent) {
        // Floating objects are placed from the parent's outer corner, without padding or scroll,
        // so they stay put while the parent's content scrolls.
        if(lv_obj_has_flag(obj, LV_OBJ_FLAG_FLOATING)) {
            x += parent->coords.x1;
            y += parent->coords.y1;
        }
        else {
            x += parent->coords.x1 - lv_obj_get_scroll_x(parent) + lv_obj_get_style_space_left(parent, LV_PART_MAIN);
            y += parent->coords.y1 - lv_obj_get_scroll_y(parent) + lv_obj_get_style_space_top(parent, LV_PART_MAIN);
        }
    }
    int32_t diff_x = x - obj->coords.x1;
    int32_t diff_y = y - obj->coords.y1;
    // Stopping here when nothing moved avoids needless redraws and keeps CHILD_CHANGED from
    // setting off further rounds.
    if(diff_x == 0 && diff_y == 0) return;
    lv_obj_invalidate(obj);
    lv_area_move(&obj->coords, diff_x, diff_y);
    // Coordinates are absolute, so the whole subtree has to be shifted by the same distance,
    // floating children included.
    lv_obj_move_children_by(obj, diff_x, diff_y, false);
    if(parent) lv_obj_send_event(parent, LV_EVENT_CHILD_CHANGED, obj);
    lv_obj_invalidate(obj);
}

// Shifts the descendants without sending events or invalidating; the caller takes care of
// redrawing.
void lv_obj_move_children_by(lv_obj_t * obj, int32_t x_diff, int32_t y_diff, bool ignore_floating)
{
    for(uint32_t i = 0; i < obj->spec_attr->child_cnt; i++) {
        lv_obj_t * child = obj->spec_attr->children[i];
        if(ignore_floating && lv_obj_has_flag(child, LV_OBJ_FLAG_FLOATING)) continue;
        lv_area_move(&child->coords, x_diff, y_diff);
        // ignore_floating applies to direct children only. Once a child has moved, everything
        // below it must move along, so the recursion passes false.
        lv_obj_move_children_by(child, x_diff, y_diff, false);
    }
}

static void layout_update_core(lv_obj_t * obj)
{
    /* Children first: a parent's content size depends on them. */
    for(uint32_t i = 0; i < obj->spec_attr->child_cnt; i++) layout_update_core(obj->spec_attr->children[i]);
    if(obj->layout_inv) {
        // Cleared before the work, so that a mark set by an event handler during it survives for
        // the next round.
        obj->layout_inv = 0;
        // Size comes before position because right, bottom and centre alignment use the object's
        // own size. The layout comes after both, as it arranges the children inside the final box.
        lv_obj_refr_size(obj);
        lv_obj_refr_pos(obj);
        if(obj->spec_attr->child_cnt > 0) lv_layout_apply(obj);
        /* The content may have shrunk under a scrolled view. */
        if(lv_obj_has_flag(obj, LV_OBJ_FLAG_SCROLLABLE)) lv_obj_readjust_scroll(obj, LV_ANIM_OFF);
    }
}

void lv_obj_update_layout(const lv_obj_t * obj)
{
    // A handler inside the pass may ask for an update; returning keeps the walk from being
    // re-entered, and the outer loop picks up any new marks.
    if(s_layout_running) return;
    s_layout_running = true;
    lv_obj_t * scr = lv_obj_get_screen(obj);
    /* Sizes and positions settle within a few rounds; a cycle between percent and content sizes
     * must not hang the GUI. */
    int rounds = 0;
    while(scr->scr_layout_inv) {
        // Cleared before the walk, so a mark made during it triggers another round. For example, a
        // child resized in round one may mark its parent, which is then handled in round two.
        scr->scr_layout_inv = 0;
        layout_update_core(scr);
        if(++rounds == 64) {
            LV_LOG_WARN("layout did not settle");
            // Gives up on the screen's mark, leaving the coordinates of the last round in place
            // until something marks the layout again.
            scr->scr_layout_inv = 0;
            break;
        }
    }
    s_layout_running = false;
}

/* ---- invalidation ---- */

bool lv_obj_area_is_visible(const lv_obj_t * obj, lv_area_t * area)
{
    // area is clipped in place as the checks proceed, so after a false result its content must not
    // be used.
    if(lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN)) return false;
    lv_obj_t * scr = lv_obj_get_screen(obj);
    lv_display_t * disp = lv_obj_core_screen_display(scr);
    if(disp == NULL) return false;
    // Only the active screen and the bottom, top and system layers count as shown; objects on
    // another screen need no redraw.
    if(scr != disp->act_scr && scr != disp->bottom_layer && scr != disp->top_layer && scr != disp->sys_layer) return false;
    // With visible overflow the object's own box does not limit the area, but its parents still
    // do.
    if(!lv_obj_has_flag(obj, LV_OBJ_FLAG_OVERFLOW_VISIBLE)) {
        lv_area_t obj_coords = obj->coords;
        int32_t ext = lv_obj_get_ext_draw_size(obj);
        lv_area_increase(&obj_coords, ext, ext);
        if(!lv_area_intersect(area, area, &obj_coords)) return false;
    }
    /* Every parent clips, one letting its children overflow to itself and its extra draw size. */
    for(const lv_obj_t * parent = obj->parent; parent; parent = parent->parent) {
        if(lv_obj_has_flag(parent, LV_OBJ_FLAG_HIDDEN)) return false;
        lv_area_t parent_coords = parent->coords;
        int32_t ext = lv_obj_get_ext_draw_size(parent);
        lv_area_increase(&parent_coords, ext, ext);
        if(!lv_area_intersect(area, area, &parent_coords)) return false;
    }
    return true;
}

bool lv_obj_is_visible(const lv_obj_t * obj)
{
    // A copy, because the check clips the area it is given and must not alter the object's
    // coordinates.
    lv_area_t a = obj->coords;
    return lv_obj_area_is_visible(obj, &a);
}

void lv_obj_invalidate_area(const lv_obj_t * obj, const lv_area_t * area)
{
    lv_display_t * disp = lv_obj_get_display(obj);
    if(disp == NULL || !lv_display_is_invalidation_enabled(disp)) return;
    // Copied for clipping, since the caller's area is const; only the visible part is passed on to
    // the display.
    lv_area_t a = *area;
    if(!lv_obj_area_is_visible(obj, &a)) return;
    lv_inv_area(disp, &a);
}

void lv_obj_invalidate(const lv_obj_t * obj)
{
    lv_area_t a = obj->coords;
    // Shadows, outlines and the like can reach outside the box, so the area is widened by the
    // extra draw size on every side or their remains would stay on screen.
    int32_t ext = lv_obj_get_ext_draw_size(obj);
    lv_area_increase(&a, ext, ext);
    lv_obj_invalidate_area(obj, &a);
}
