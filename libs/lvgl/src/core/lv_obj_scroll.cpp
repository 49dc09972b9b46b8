/*
 * Keeps an object's content offset and moves its children when that offset changes. The immediate
 * and the animated route both end in scroll_by_raw, which updates the offset, shifts the children
 * and sends the scroll event, so offset and child coordinates stay in step. The offset is stored
 * negative for content scrolled towards its end, while the getters return it positive.
 * Higher-level requests work out a distance from the current limits and hand it to
 * lv_obj_scroll_by, and the scrollbar is derived from the same limits. The functions that use the
 * scroll settings read spec_attr directly, so it must be allocated before they are called.
 */
#include "lv_obj_scroll.h"

#include "../display/lv_display_private.h"
#include "../misc/lv_assert.h"
#include "lv_obj_event.h"
#include "lv_obj_internal.h"
#include "lv_obj_pos.h"
#include "lv_obj_style.h"
#include "lv_obj_tree.h"

// Bounds in milliseconds for scroll_anim_time: a tiny scroll still takes the minimum, a very long
// one no more than the maximum.
#define SCROLL_ANIM_TIME_MIN 200
#define SCROLL_ANIM_TIME_MAX 400

// Redraws only on a real change. The mode lives in a 2-bit field, which the four enum values fill:
// a fifth mode would need a wider field.
void lv_obj_set_scrollbar_mode(lv_obj_t * obj, lv_scrollbar_mode_t mode)
{
    if(obj->spec_attr->scrollbar_mode == mode) return;
    obj->spec_attr->scrollbar_mode = mode;
    lv_obj_invalidate(obj);
}

lv_scrollbar_mode_t lv_obj_get_scrollbar_mode(const lv_obj_t * obj)
{
    return (lv_scrollbar_mode_t)obj->spec_attr->scrollbar_mode;
}

// Stores a 4-bit mask of directions. It is consulted when scrolling a child into view and when
// deciding which scrollbars exist; lv_obj_scroll_by does not look at it.
void lv_obj_set_scroll_dir(lv_obj_t * obj, lv_dir_t dir)
{
    obj->spec_attr->scroll_dir = dir;
}

lv_dir_t lv_obj_get_scroll_dir(const lv_obj_t * obj)
{
    return (lv_dir_t)obj->spec_attr->scroll_dir;
}

// Only records the alignment and moves nothing. It takes effect at the next scroll into view, and
// any value other than LV_SCROLL_SNAP_NONE also makes lv_obj_readjust_scroll leave this axis
// alone.
void lv_obj_set_scroll_snap_x(lv_obj_t * obj, lv_scroll_snap_t align)
{
    obj->spec_attr->scroll_snap_x = align;
}

void lv_obj_set_scroll_snap_y(lv_obj_t * obj, lv_scroll_snap_t align)
{
    obj->spec_attr->scroll_snap_y = align;
}

lv_scroll_snap_t lv_obj_get_scroll_snap_x(const lv_obj_t * obj)
{
    return (lv_scroll_snap_t)obj->spec_attr->scroll_snap_x;
}

lv_scroll_snap_t lv_obj_get_scroll_snap_y(const lv_obj_t * obj)
{
    return (lv_scroll_snap_t)obj->spec_attr->scroll_snap_y;
}

// The sign flips here: a stored offset of -40 is reported as 40. Code that feeds an offset back
// into the animations has to negate it again.
int32_t lv_obj_get_scroll_x(const lv_obj_t * obj)
{
    return -obj->spec_attr->scroll.x;
}

int32_t lv_obj_get_scroll_y(const lv_obj_t * obj)
{
    return -obj->spec_attr->scroll.y;
}

// The distance left towards the top is simply what has already been scrolled, so no child needs to
// be examined.
int32_t lv_obj_get_scroll_top(lv_obj_t * obj)
{
    return lv_obj_get_scroll_y(obj);
}

int32_t lv_obj_get_scroll_left(lv_obj_t * obj)
{
    return lv_obj_get_scroll_x(obj);
}

// Takes the larger overflow of two sources: the lowest child edge and the object's own content.
// With the object at y 0..99, 10 of space at the bottom and a child ending at 149 without margin,
// the result is 149 - 89 = 60. A negative result means there is blank space below the content.
int32_t lv_obj_get_scroll_bottom(lv_obj_t * obj)
{
    int32_t child_res = LV_COORD_MIN;
    for(uint32_t i = 0; i < obj->spec_attr->child_cnt; i++) {
        lv_obj_t * child = obj->spec_attr->children[i];
        // Hidden and floating children do not extend the scroll range.
        if(lv_obj_has_flag_any(child, LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_FLOATING)) continue;
        child_res = LV_MAX(child_res, child->coords.y2 + lv_obj_get_style_margin_bottom(child, LV_PART_MAIN));
    }
    int32_t space_top = lv_obj_get_style_space_top(obj, LV_PART_MAIN);
    int32_t space_bottom = lv_obj_get_style_space_bottom(obj, LV_PART_MAIN);
    // Child coordinates already include the scroll, so the offset is not subtracted here. Without
    // a counted child the sentinel stays, and LV_MAX below picks the object's own content.
    if(child_res != LV_COORD_MIN) child_res -= (obj->coords.y2 - space_bottom);
    int32_t self_h = lv_obj_get_self_height(obj);
    self_h = self_h - (lv_area_get_height(&obj->coords) - space_top - space_bottom);
    // The object's own content height does not change with scrolling, so what is already scrolled
    // has to be taken off to get what remains.
    self_h -= lv_obj_get_scroll_y(obj);
    return LV_MAX(child_res, self_h);
}

// Horizontal counterpart of lv_obj_get_scroll_bottom, with the same rules for skipped children,
// the sentinel and negative results.
int32_t lv_obj_get_scroll_right(lv_obj_t * obj)
{
    int32_t child_res = LV_COORD_MIN;
    for(uint32_t i = 0; i < obj->spec_attr->child_cnt; i++) {
        lv_obj_t * child = obj->spec_attr->children[i];
        if(lv_obj_has_flag_any(child, LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_FLOATING)) continue;
        child_res = LV_MAX(child_res, child->coords.x2 + lv_obj_get_style_margin_right(child, LV_PART_MAIN));
    }
    int32_t space_left = lv_obj_get_style_space_left(obj, LV_PART_MAIN);
    int32_t space_right = lv_obj_get_style_space_right(obj, LV_PART_MAIN);
    if(child_res != LV_COORD_MIN) child_res -= (obj->coords.x2 - space_right);
    int32_t self_w = lv_obj_get_self_width(obj);
    self_w = self_w - (lv_area_get_width(&obj->coords) - space_left - space_right);
    self_w -= lv_obj_get_scroll_x(obj);
    return LV_MAX(child_res, self_w);
}

// The one place that changes the stored offset. The amounts are relative and use the stored sign:
// positive moves the content right or down.
static lv_result_t scroll_by_raw(lv_obj_t * obj, int32_t x, int32_t y)
{
    if(x == 0 && y == 0) return LV_RESULT_OK;
    obj->spec_attr->scroll.x += x;
    obj->spec_attr->scroll.y += y;
    // The last argument leaves floating children where they are.
    lv_obj_move_children_by(obj, x, y, true);
    lv_result_t res = lv_obj_send_event(obj, LV_EVENT_SCROLL, NULL);
    // A handler may have deleted the object, so it must not be touched after a failed result.
    // Callers pass the result on for the same reason.
    if(res != LV_RESULT_OK) return res;
    lv_obj_invalidate(obj);
    return LV_RESULT_OK;
}

// The animation supplies an absolute offset in the stored sign, while scroll_by_raw wants a step.
// Adding the positive getter value subtracts the stored offset: with -40 stored and v = -55, the
// step is -55 + 40 = -15. Computing it from the live offset keeps rounding errors from adding up.
static void scroll_x_anim(void * obj, int32_t v)
{
    scroll_by_raw((lv_obj_t *)obj, v + lv_obj_get_scroll_x((lv_obj_t *)obj), 0);
}

static void scroll_y_anim(void * obj, int32_t v)
{
    scroll_by_raw((lv_obj_t *)obj, 0, v + lv_obj_get_scroll_y((lv_obj_t *)obj));
}

// Registered as the deleted callback, so it runs when an animation completes and also when it is
// cancelled. With both axes under way, the first to go finds the other and stays silent, and the
// last one sends the single end event.
static void scroll_end_cb(lv_anim_t * a)
{
    /* A pending animation of the other axis ends the scroll itself. */
    lv_obj_t * obj = (lv_obj_t *)a->var;
    if(lv_anim_get(obj, a->exec_cb == scroll_x_anim ? scroll_y_anim : scroll_x_anim)) return;
    lv_obj_send_event(obj, LV_EVENT_SCROLL_END, NULL);
}

// On a display 480 pixels high the speed is 240 pixels per second: 60 pixels take 250 ms, 10
// pixels would take 41 ms and are raised to 200, and 240 pixels would take 1000 ms and are cut to
// 400.
static uint32_t scroll_anim_time(lv_obj_t * obj, int32_t distance, bool vertical)
{
    /* Half the display's size along the axis per second, within 200..400 ms. */
    lv_display_t * d = lv_obj_get_display(obj);
    int32_t size = vertical ? lv_display_get_vertical_resolution(d) : lv_display_get_horizontal_resolution(d);
    // At least 1, so that the division below cannot be by zero.
    uint32_t speed = (uint32_t)LV_MAX(size >> 1, 1);
    uint32_t t = ((uint32_t)LV_ABS(distance) * 1000u) / speed;
    return LV_CLAMP(SCROLL_ANIM_TIME_MIN, t, SCROLL_ANIM_TIME_MAX);
}

// Starts one axis. The animation descriptor is on the stack, so a handler may change it only
// during the begin event and must not keep the pointer.
static void scroll_anim_start(lv_obj_t * obj, int32_t from, int32_t to, lv_anim_exec_xcb_t exec_cb)
{
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, obj);
    lv_anim_set_deleted_cb(&a, scroll_end_cb);
    lv_anim_set_values(&a, from, to);
    // The function pointer also tells which axis is meant, and so which display dimension sets the
    // speed.
    lv_anim_set_duration(&a, scroll_anim_time(obj, to - from, exec_cb == scroll_y_anim));
    lv_anim_set_exec_cb(&a, exec_cb);
    lv_anim_set_path_cb(&a, lv_anim_path_ease_out);
    /* The handler may change the animation (its duration, for example) before it starts. */
    lv_result_t res = lv_obj_send_event(obj, LV_EVENT_SCROLL_BEGIN, &a);
    // The object may be gone after the handler, so no animation may be started on it.
    if(res != LV_RESULT_OK) return;
    lv_anim_start(&a);
}

// Moves by a relative amount without checking the content limits; lv_obj_scroll_by_bounded adds
// them. A zero move sends no events at all. When animated, each axis gets its own animation and
// its own begin event, so a diagonal scroll announces itself twice.
void lv_obj_scroll_by(lv_obj_t * obj, int32_t dx, int32_t dy, lv_anim_enable_t anim_en)
{
    if(dx == 0 && dy == 0) return;
    if(anim_en == LV_ANIM_ON) {
        if(dx) {
            // The getter is negated to return to the stored sign: scrolled by 40 with dx = -60,
            // the animation runs from -40 to -100.
            int32_t sx = lv_obj_get_scroll_x(obj);
            scroll_anim_start(obj, -sx, -sx + dx, scroll_x_anim);
        }
        if(dy) {
            int32_t sy = lv_obj_get_scroll_y(obj);
            scroll_anim_start(obj, -sy, -sy + dy, scroll_y_anim);
        }
        return;
    }
    /* Without animation the scroll is immediate: pending scroll animations stop first. */
    lv_anim_delete(obj, scroll_y_anim);
    lv_anim_delete(obj, scroll_x_anim);
    // The NULL parameter tells handlers that no animation belongs to this scroll. Each following
    // step depends on the object having survived the previous event.
    if(lv_obj_send_event(obj, LV_EVENT_SCROLL_BEGIN, NULL) != LV_RESULT_OK) return;
    if(scroll_by_raw(obj, dx, dy) != LV_RESULT_OK) return;
    lv_obj_send_event(obj, LV_EVENT_SCROLL_END, NULL);
}

// Limits the target offset to the range from -scroll_max to 0, then turns it back into a step.
// With 40 scrolled and 60 remaining, scroll_max is 100: dx = -90 aims at -130, is held at -100 and
// becomes -60.
void lv_obj_scroll_by_bounded(lv_obj_t * obj, int32_t dx, int32_t dy, lv_anim_enable_t anim_en)
{
    if(dx == 0 && dy == 0) return;
    // The limits come from child coordinates, which are stale until a pending layout has run.
    lv_obj_update_layout(obj);
    int32_t x_current = -lv_obj_get_scroll_x(obj);
    int32_t x_bounded = x_current + dx;
    if(x_bounded > 0) x_bounded = 0;
    if(x_bounded < 0) {
        // Scrolled plus remaining is the whole range, whatever the current position. Content
        // smaller than the object can make the sum negative, and the floor of 0 then forbids
        // scrolling.
        int32_t scroll_max = LV_MAX(lv_obj_get_scroll_left(obj) + lv_obj_get_scroll_right(obj), 0);
        if(x_bounded < -scroll_max) x_bounded = -scroll_max;
    }
    int32_t y_current = -lv_obj_get_scroll_y(obj);
    int32_t y_bounded = y_current + dy;
    if(y_bounded > 0) y_bounded = 0;
    if(y_bounded < 0) {
        int32_t scroll_max = LV_MAX(lv_obj_get_scroll_top(obj) + lv_obj_get_scroll_bottom(obj), 0);
        if(y_bounded < -scroll_max) y_bounded = -scroll_max;
    }
    dx = x_bounded - x_current;
    dy = y_bounded - y_current;
    if(dx || dy) lv_obj_scroll_by(obj, dx, dy, anim_en);
}

void lv_obj_scroll_to(lv_obj_t * obj, int32_t x, int32_t y, lv_anim_enable_t anim_en)
{
    lv_obj_scroll_to_x(obj, x, anim_en);
    lv_obj_scroll_to_y(obj, y, anim_en);
}

// The target is in the getter's positive sense: at 40, a target of 100 gives a step of -60. The
// old animation is stopped first and explicitly, because a step of zero returns early further down
// and would otherwise leave it running.
void lv_obj_scroll_to_x(lv_obj_t * obj, int32_t x, lv_anim_enable_t anim_en)
{
    lv_anim_delete(obj, scroll_x_anim);
    int32_t diff = -x + lv_obj_get_scroll_x(obj);
    lv_obj_scroll_by_bounded(obj, diff, 0, anim_en);
}

void lv_obj_scroll_to_y(lv_obj_t * obj, int32_t y, lv_anim_enable_t anim_en)
{
    lv_anim_delete(obj, scroll_y_anim);
    int32_t diff = -y + lv_obj_get_scroll_y(obj);
    lv_obj_scroll_by_bounded(obj, 0, diff, anim_en);
}

void lv_obj_readjust_scroll(lv_obj_t * obj, lv_anim_enable_t anim_en)
{
    /* Content that shrank (or a scroll asked before the layout was known) may leave blank space past
     * its end: scroll back by that much, as far as it is scrolled. A snapping axis keeps its place. */
    if(lv_obj_get_scroll_snap_y(obj) == LV_SCROLL_SNAP_NONE) {
        int32_t st = lv_obj_get_scroll_top(obj);
        int32_t sb = lv_obj_get_scroll_bottom(obj);
        // With 50 scrolled and 20 blank, it moves back by 20; with only 10 scrolled, it moves by
        // 10 and stops at the start.
        if(sb < 0 && st > 0) lv_obj_scroll_by(obj, 0, LV_MIN(st, -sb), anim_en);
    }
    if(lv_obj_get_scroll_snap_x(obj) == LV_SCROLL_SNAP_NONE) {
        int32_t sl = lv_obj_get_scroll_left(obj);
        int32_t sr = lv_obj_get_scroll_right(obj);
        if(sr < 0 && sl > 0) lv_obj_scroll_by(obj, LV_MIN(sl, -sr), 0, anim_en);
    }
}

/* How far parent must scroll on one axis to show [a1, a2] within [p1, p2], then snap. */
static int32_t scroll_amount(int32_t p1, int32_t p2, int32_t a1, int32_t a2, int32_t scroll_before, int32_t scroll_after,
                             lv_scroll_snap_t snap)
{
    // Positive amounts move the content towards larger coordinates, negative ones towards smaller.
    int32_t s = 0;
    int32_t start_diff = p1 - a1;
    int32_t end_diff = a2 - p2;
    // An area that covers the window on both sides stays put. If one edge sticks out, the amount
    // is exactly the overhang, or 0 when less scroll range than that is left. With window 10..89
    // and area 100..119, the overhang is 30 and the result -30, provided at least 30 remain after.
    if(start_diff >= 0 && end_diff >= 0) s = 0;
    else if(start_diff > 0) s = scroll_before - start_diff < 0 ? 0 : start_diff;
    else if(end_diff > 0) s = scroll_after - end_diff < 0 ? 0 : -end_diff;
    // Snapping replaces the amount found above, even when the area was already fully visible.
    switch(snap) {
        case LV_SCROLL_SNAP_START: s = p1 - a1; break;
        case LV_SCROLL_SNAP_END: s = p2 - a2; break;
        // Lines up the middles: window 0..99 has its middle at 50, area 60..79 at 70, so the
        // amount is -20.
        case LV_SCROLL_SNAP_CENTER: s = (p1 + (p2 - p1 + 1) / 2) - (a1 + (a2 - a1 + 1) / 2); break;
        default: break;
    }
    return s;
}

/* Scrolls child's parent so that area shows in its content box. With snapping the parent aligns its
 * own child instead. `pending` is what inner parents still have to scroll by animation: it has not
 * moved area yet. */
static void scroll_area_into_view(const lv_area_t * area, lv_obj_t * child, lv_point_t * pending,
                                  lv_anim_enable_t anim_en)
{
    lv_obj_t * parent = child->parent;
    // A parent that cannot scroll adds nothing to pending, so the recursive caller simply carries
    // on with the next level.
    if(parent == NULL || !lv_obj_has_flag(parent, LV_OBJ_FLAG_SCROLLABLE)) return;
    int32_t ptop = lv_obj_get_style_space_top(parent, LV_PART_MAIN);
    int32_t pbottom = lv_obj_get_style_space_bottom(parent, LV_PART_MAIN);
    int32_t pleft = lv_obj_get_style_space_left(parent, LV_PART_MAIN);
    int32_t pright = lv_obj_get_style_space_right(parent, LV_PART_MAIN);
    lv_scroll_snap_t snap_y = lv_obj_get_scroll_snap_y(parent);
    lv_scroll_snap_t snap_x = lv_obj_get_scroll_snap_x(parent);
    lv_area_t ay = snap_y == LV_SCROLL_SNAP_NONE ? *area : child->coords;
    lv_area_t ax = snap_x == LV_SCROLL_SNAP_NONE ? *area : child->coords;
    // Only the target area is shifted by the pending amounts. The child itself is not moved by
    // scrolling inside it, so its coordinates are already right for snapping.
    if(snap_y == LV_SCROLL_SNAP_NONE) lv_area_move(&ay, 0, pending->y);
    if(snap_x == LV_SCROLL_SNAP_NONE) lv_area_move(&ax, pending->x, 0);
    int32_t y_scroll = scroll_amount(parent->coords.y1 + ptop, parent->coords.y2 - pbottom, ay.y1, ay.y2,
                                     lv_obj_get_scroll_top(parent), lv_obj_get_scroll_bottom(parent), snap_y);
    int32_t x_scroll = scroll_amount(parent->coords.x1 + pleft, parent->coords.x2 - pright, ax.x1, ax.x2,
                                     lv_obj_get_scroll_left(parent), lv_obj_get_scroll_right(parent), snap_x);
    /* A scroll still under way is replaced: the amounts above start from where it is now. */
    lv_anim_delete(parent, scroll_y_anim);
    lv_anim_delete(parent, scroll_x_anim);
    lv_dir_t dir = lv_obj_get_scroll_dir(parent);
    if((dir & LV_DIR_LEFT) == 0 && x_scroll < 0) x_scroll = 0;
    if((dir & LV_DIR_RIGHT) == 0 && x_scroll > 0) x_scroll = 0;
    if((dir & LV_DIR_TOP) == 0 && y_scroll > 0) y_scroll = 0;
    if((dir & LV_DIR_BOTTOM) == 0 && y_scroll < 0) y_scroll = 0;
    // Without animation the coordinates have moved by the time the next parent is handled, and
    // adding the amounts here would count them twice.
    if(anim_en == LV_ANIM_ON) {
        pending->x += x_scroll;
        pending->y += y_scroll;
    }
    lv_obj_scroll_by(parent, x_scroll, y_scroll, anim_en);
}

void lv_obj_scroll_to_view(lv_obj_t * obj, lv_anim_enable_t anim_en)
{
    lv_obj_update_layout(obj);
    lv_point_t pending = {0, 0};
    scroll_area_into_view(&obj->coords, obj, &pending, anim_en);
}

// Works from the innermost parent outwards and ends at the object without a parent. The area stays
// that of obj at each level, and is read live through the pointer, so immediate inner scrolls are
// seen by the outer ones.
void lv_obj_scroll_to_view_recursive(lv_obj_t * obj, lv_anim_enable_t anim_en)
{
    lv_obj_update_layout(obj);
    lv_point_t pending = {0, 0};
    for(lv_obj_t * child = obj; child->parent; child = child->parent) {
        scroll_area_into_view(&obj->coords, child, &pending, anim_en);
    }
}

// True only while a scroll animation exists; an immediate scroll is not reported, even from inside
// its own events. The cast is needed because the animation lookup takes a non-const pointer.
bool lv_obj_is_scrolling(const lv_obj_t * obj)
{
    return lv_anim_get((void *)obj, scroll_x_anim) || lv_anim_get((void *)obj, scroll_y_anim);
}

// Both results start as empty areas (x2 and y2 are -1), and an axis without a bar keeps that
// value, so callers must check for it.
void lv_obj_get_scrollbar_area(lv_obj_t * obj, lv_area_t * hor_area, lv_area_t * ver_area)
{
    lv_area_set(hor_area, 0, 0, -1, -1);
    lv_area_set(ver_area, 0, 0, -1, -1);
    if(!lv_obj_has_flag(obj, LV_OBJ_FLAG_SCROLLABLE)) return;
    lv_scrollbar_mode_t sm = lv_obj_get_scrollbar_mode(obj);
    if(sm == LV_SCROLLBAR_MODE_OFF) return;
    int32_t st = lv_obj_get_scroll_top(obj);
    int32_t sb = lv_obj_get_scroll_bottom(obj);
    int32_t sl = lv_obj_get_scroll_left(obj);
    int32_t sr = lv_obj_get_scroll_right(obj);
    lv_dir_t dir = lv_obj_get_scroll_dir(obj);
    /* Active shows a bar only while an input device scrolls the object: there are none here, so
     * never (a scroll by a call or on focus, animated or not, shows none, as upstream). */
    bool ver_draw = (dir & LV_DIR_VER) && (sm == LV_SCROLLBAR_MODE_ON || (sm == LV_SCROLLBAR_MODE_AUTO && (st > 0 || sb > 0)));
    bool hor_draw = (dir & LV_DIR_HOR) && (sm == LV_SCROLLBAR_MODE_ON || (sm == LV_SCROLLBAR_MODE_AUTO && (sl > 0 || sr > 0)));
    if(!hor_draw && !ver_draw) return;
    int32_t top_space = lv_obj_get_style_pad_top(obj, LV_PART_SCROLLBAR);
    int32_t bottom_space = lv_obj_get_style_pad_bottom(obj, LV_PART_SCROLLBAR);
    int32_t left_space = lv_obj_get_style_pad_left(obj, LV_PART_SCROLLBAR);
    int32_t right_space = lv_obj_get_style_pad_right(obj, LV_PART_SCROLLBAR);
    int32_t thickness = lv_obj_get_style_width(obj, LV_PART_SCROLLBAR);
    int32_t obj_h = lv_area_get_height(&obj->coords);
    int32_t obj_w = lv_area_get_width(&obj->coords);
    // Where both bars are shown, each track is shortened by the thickness of the other, which
    // keeps them from overlapping in the corner.
    int32_t ver_req_space = ver_draw ? thickness : 0;
    int32_t hor_req_space = hor_draw ? thickness : 0;
    lv_display_t * disp = lv_obj_get_display(obj);
    int32_t min_size = LV_DPX_CALC(lv_display_get_dpi(disp), 10);
    if(thickness <= 0) return;
    int32_t content_h = obj_h + st + sb;
    if(ver_draw && content_h) {
        ver_area->x2 = obj->coords.x2 - right_space;
        ver_area->x1 = ver_area->x2 - thickness + 1;
        int32_t track = obj_h - top_space - bottom_space - hor_req_space;
        // The bar is to the track as the visible height is to the whole content, but not smaller
        // than min_size, so that it stays visible with very long content.
        int32_t sb_h = LV_MAX((track * obj_h) / content_h, min_size);
        int32_t rem = track - sb_h;
        int32_t scroll_h = content_h - obj_h;
        // Nothing to scroll, as can happen in the mode that forces bars on: the bar fills the
        // track, and the division by scroll_h is avoided.
        if(scroll_h <= 0) {
            ver_area->y1 = obj->coords.y1 + top_space;
            ver_area->y2 = obj->coords.y2 - bottom_space - hor_req_space - 1;
        }
        else {
            // Height 100, no padding, 100 scrolled and 300 remaining: the content is 500, the bar
            // 20 (if min_size allows), rem 80, and the bar starts at 80 - 80 * 300 / 400 = 20.
            // With nothing remaining it sits at the end of the track.
            int32_t sb_y = rem - (rem * sb) / scroll_h;
            ver_area->y1 = obj->coords.y1 + sb_y + top_space;
            ver_area->y2 = ver_area->y1 + sb_h - 1;
            // Offsets outside the limits would push the bar off its track, so it is cut at both
            // ends instead.
            if(ver_area->y1 < obj->coords.y1 + top_space) ver_area->y1 = obj->coords.y1 + top_space;
            if(ver_area->y2 > obj->coords.y2 - hor_req_space - bottom_space) {
                ver_area->y2 = obj->coords.y2 - hor_req_space - bottom_space;
            }
        }
    }
    int32_t content_w = obj_w + sl + sr;
    // Same calculation as the vertical bar, with widths and the remaining distance to the right.
    if(hor_draw && content_w) {
        hor_area->y2 = obj->coords.y2 - bottom_space;
        hor_area->y1 = hor_area->y2 - thickness + 1;
        int32_t track = obj_w - left_space - right_space - ver_req_space;
        int32_t sb_w = LV_MAX((track * obj_w) / content_w, min_size);
        int32_t rem = track - sb_w;
        int32_t scroll_w = content_w - obj_w;
        if(scroll_w <= 0) {
            hor_area->x1 = obj->coords.x1 + left_space;
            hor_area->x2 = obj->coords.x2 - right_space - ver_req_space - 1;
        }
        else {
            int32_t sb_x = rem - (rem * sr) / scroll_w;
            hor_area->x1 = obj->coords.x1 + sb_x + left_space;
            hor_area->x2 = hor_area->x1 + sb_w - 1;
            if(hor_area->x1 < obj->coords.x1 + left_space) hor_area->x1 = obj->coords.x1 + left_space;
            if(hor_area->x2 > obj->coords.x2 - ver_req_space - right_space) {
                hor_area->x2 = obj->coords.x2 - ver_req_space - right_space;
            }
        }
    }
}

void lv_obj_scrollbar_invalidate(lv_obj_t * obj)
{
    lv_area_t hor_area, ver_area;
    lv_obj_get_scrollbar_area(obj, &hor_area, &ver_area);
    // The extra x test is needed because width and height that are both negative would multiply to
    // a positive size.
    if(lv_area_get_size(&hor_area) > 0 && hor_area.x2 >= hor_area.x1) lv_obj_invalidate_area(obj, &hor_area);
    if(lv_area_get_size(&ver_area) > 0 && ver_area.x2 >= ver_area.x1) lv_obj_invalidate_area(obj, &ver_area);
}

// Gives NULL for other events and for a begin event sent by an immediate scroll. The pointer is
// valid only while the event is being handled.
lv_anim_t * lv_event_get_scroll_anim(lv_event_t * e)
{
    if(lv_event_get_code(e) == LV_EVENT_SCROLL_BEGIN) return (lv_anim_t *)lv_event_get_param(e);
    return NULL;
}
