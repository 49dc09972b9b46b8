/*
 * Implements a bar widget whose indicator covers the span from a start value, or from zero, to the
 * current value. The setters keep the stored limits sorted and the values inside them, then
 * invalidate the object; no geometry is computed there. On the draw event draw_indic has
 * indic_area_calc turn the values into pixels, then paints the fill and border, going through a
 * temporary layer when corners must be masked. Areas have inclusive ends, which explains the many
 * +1 and -1 terms. A reversed range is kept as a flag beside the sorted limits, and the getters
 * swap them back.
 */
#include "lv_bar_private.h"

#include "../../core/lv_obj_draw.h"
#include "../../core/lv_obj_event.h"
#include "../../core/lv_obj_pos.h"
#include "../../core/lv_obj_style.h"
#include "../../misc/lv_assert.h"

static void lv_bar_constructor(const lv_obj_class_t * class_p, lv_obj_t * obj);
static void lv_bar_event(const lv_obj_class_t * class_p, lv_event_t * e);

// instance_size reserves room for a whole lv_bar_t, which the casts from lv_obj_t in this code
// rely on.
const lv_obj_class_t lv_bar_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = lv_bar_constructor,
    .destructor_cb = NULL,
    .event_cb = lv_bar_event,
    .name = "bar",
    .width_def = LV_DPI_DEF * 2,
    .height_def = LV_DPI_DEF / 10,
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(lv_bar_t),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

namespace {

// Casts the const away so that getters and setters can share it; the getters only read through the
// result.
lv_bar_t * as_bar(const lv_obj_t * obj)
{
    LV_ASSERT_MSG(lv_obj_has_class(obj, &lv_bar_class), "not a bar");
    return (lv_bar_t *)obj;
}

bool bar_is_hor(const lv_bar_t * bar, int32_t w, int32_t h)
{
    // A square bar counts as horizontal.
    if(bar->orientation == LV_BAR_ORIENTATION_AUTO) return w >= h;
    return bar->orientation == LV_BAR_ORIENTATION_HORIZONTAL;
}

// Symmetrical mode takes effect only when zero lies strictly inside the range. With -50 to 100 the
// indicator starts at zero; with 0 to 100 the bar is drawn like a normal one.
bool bar_sym(const lv_bar_t * bar)
{
    return bar->mode == LV_BAR_MODE_SYMMETRICAL && bar->min_value < 0 && bar->max_value > 0 &&
           bar->start_value == bar->min_value;
}

/*
 * The indicator: the background's area inside its padding (at least LV_BAR_SIZE_MIN thick),
 * of which the span from the start (or zero) to the value is taken from the start end.
 * max_area gets the whole inside, over which a gradient runs.
 */
void indic_area_calc(lv_bar_t * bar, lv_area_t * max_area)
{
    lv_obj_t * obj = &bar->obj;
    const lv_area_t & c = obj->coords;
    int32_t barw = lv_area_get_width(&c);
    int32_t barh = lv_area_get_height(&c);
    bool hor = bar_is_hor(bar, barw, barh);
    lv_area_t a = c;
    a.x1 += lv_obj_get_style_pad_left(obj, LV_PART_MAIN);
    a.x2 -= lv_obj_get_style_pad_right(obj, LV_PART_MAIN);
    a.y1 += lv_obj_get_style_pad_top(obj, LV_PART_MAIN);
    a.y2 -= lv_obj_get_style_pad_bottom(obj, LV_PART_MAIN);
    /* Upstream's widening: LV_BAR_SIZE_MIN + 1 pixels from just above the middle. */
    if(hor && lv_area_get_height(&a) < LV_BAR_SIZE_MIN) {
        a.y1 = c.y1 + barh / 2 - LV_BAR_SIZE_MIN / 2;
        a.y2 = a.y1 + LV_BAR_SIZE_MIN;
    }
    else if(!hor && lv_area_get_width(&a) < LV_BAR_SIZE_MIN) {
        a.x1 = c.x1 + barw / 2 - LV_BAR_SIZE_MIN / 2;
        a.x2 = a.x1 + LV_BAR_SIZE_MIN;
    }
    *max_area = a;
    int32_t range = bar->max_value - bar->min_value;
    // Equal limits would divide by zero. The offsets from min_value are 0 then, so the span comes
    // out empty.
    if(range == 0) range = 1;
    int32_t length = hor ? lv_area_get_width(&a) : lv_area_get_height(&a);
    int32_t from, to;
    if(bar_sym(bar)) {
        // The product is taken in 64 bits because length times a large value offset can exceed 32.
        // For -100 to 100 over 200 pixels, zero is at 100 and a value of 50 at 150.
        int32_t zero = (int32_t)((int64_t)length * (0 - bar->min_value) / range);
        int32_t cur = (int32_t)((int64_t)length * (bar->cur_value - bar->min_value) / range);
        /* Up from zero the indicator ends before the value's pixel; down to below zero it takes the
         * value's pixel before and the zero pixel too, as upstream draws it (along a vertical bar the
         * span stays from the lower to the higher). */
        if(!hor || cur - 1 > zero) {
            from = LV_MIN(zero, cur);
            to = LV_MAX(zero, cur);
        }
        else {
            from = LV_MAX(cur - 1, 0);
            to = zero + 1;
        }
    }
    else {
        // For 0 to 100 over 200 pixels, a start of 0 and a value of 25 give from 0 and to 50.
        from = (int32_t)((int64_t)length * (bar->start_value - bar->min_value) / range);
        to = (int32_t)((int64_t)length * (bar->cur_value - bar->min_value) / range);
    }
    /* Horizontal bars grow to the right, vertical ones upwards; a reversed range the other way. */
    lv_area_t r = a;
    // from is the first pixel covered and to is one past the last, hence the 1 taken off at the
    // far end: 0 and 50 cover x1 to x1 + 49. Equal from and to give a width of 0, which draw_indic
    // rejects.
    if(hor && !bar->val_reversed) {
        r.x1 = a.x1 + from;
        r.x2 = a.x1 + to - 1;
    }
    else if(hor) {
        r.x2 = a.x2 - from;
        r.x1 = a.x2 - to + 1;
    }
    else if(!bar->val_reversed) {
        r.y2 = a.y2 - from;
        r.y1 = a.y2 - to + 1;
    }
    else {
        r.y1 = a.y1 + from;
        r.y2 = a.y1 + to - 1;
    }
    bar->indic_area = r;
}

void draw_indic(lv_bar_t * bar, lv_layer_t * layer)
{
    lv_obj_t * obj = &bar->obj;
    lv_area_t max_area;
    // The area is worked out anew at each draw, so the setters need only invalidate the object.
    indic_area_calc(bar, &max_area);
    const lv_area_t & ia = bar->indic_area;
    bool hor = bar_is_hor(bar, lv_obj_get_width(obj), lv_obj_get_height(obj));
    int32_t len = hor ? lv_area_get_width(&ia) : lv_area_get_height(&ia);
    /* Upstream draws no indicator of one pixel or less. */
    if(!bar_sym(bar) && len <= 1) return;
    // A symmetrical bar may show a single pixel: value 1 in -100 to 100 over 200 horizontal pixels
    // gives from 100 and to 101.
    if(bar_sym(bar) && len <= 0) return;

    lv_draw_rect_dsc_t dsc;
    lv_draw_rect_dsc_init(&dsc);
    lv_obj_init_draw_rect_dsc(obj, LV_PART_INDICATOR, &dsc);
    // With neither a visible fill nor a visible border, leave before a layer is created for
    // nothing.
    if(dsc.bg_opa <= LV_OPA_MIN && (dsc.border_opa <= LV_OPA_MIN || dsc.border_width == 0)) return;

    const lv_area_t & c = obj->coords;
    int32_t bg_radius = LV_MIN(lv_obj_get_style_radius(obj, LV_PART_MAIN),
                               LV_MIN(lv_area_get_width(&c), lv_area_get_height(&c)) / 2);
    // Limited by the whole inside and not by the current indicator, so the radius does not change
    // with the value. An inside of 200 by 20 caps a radius of 50 at 10.
    int32_t indic_radius = LV_MIN(dsc.radius, LV_MIN(lv_area_get_width(&max_area), lv_area_get_height(&max_area)) / 2);
    dsc.radius = indic_radius;
    bool grad = dsc.bg_grad.dir != LV_GRAD_DIR_NONE && dsc.bg_opa > LV_OPA_MIN;
    /* A rounder background cuts the indicator's corners; a gradient spans the whole inside. */
    bool mask_bg = bg_radius > indic_radius;
    // A mask acts on what its target already holds, so the indicator gets its own layer with
    // alpha; masking the parent layer would also cut the background beneath. A gradient with
    // square corners needs only clipping and is drawn directly.
    bool on_layer = mask_bg || (grad && indic_radius > 0);

    lv_area_t vis;
    // Limits the temporary layer to the part that can be seen, and skips the drawing when nothing
    // can.
    if(!lv_area_intersect(&vis, &ia, &layer->_clip_area)) return;
    lv_layer_t * target = layer;
    if(on_layer) target = lv_draw_layer_create(layer, LV_COLOR_FORMAT_ARGB8888, &vis);

    lv_draw_rect_dsc_t fill = dsc;
    // The border is drawn separately because a gradient fill is laid over max_area, while the
    // border must follow the indicator's own edge.
    fill.border_width = 0;
    if(grad) {
        /* The whole inside with its gradient, clipped to the indicator. */
        fill.radius = 0;
        // The clip area is narrowed for this one rectangle and then restored, as the border and
        // later drawing on the same layer depend on it. A bar at a quarter of its range thus shows
        // the first quarter of a gradient running along it, not the whole gradient squeezed.
        lv_area_t clip_ori = target->_clip_area;
        target->_clip_area = vis;
        lv_draw_rect(target, &fill, &max_area);
        target->_clip_area = clip_ori;
        // The clip leaves square corners, so the rounding is cut afterwards around the indicator.
        if(indic_radius > 0) {
            lv_draw_mask_rect_dsc_t m;
            lv_draw_mask_rect_dsc_init(&m);
            m.area = ia;
            m.radius = indic_radius;
            lv_draw_mask_rect(target, &m);
        }
    }
    else {
        lv_draw_rect(target, &fill, &ia);
    }
    if(dsc.border_width > 0) {
        lv_draw_rect_dsc_t border = dsc;
        // Transparent inside, so that the border does not paint over the fill.
        border.bg_opa = LV_OPA_TRANSP;
        lv_draw_rect(target, &border, &ia);
    }
    if(!on_layer) return;
    // Comes after the border so that fill and border are both cut to the background's rounded
    // outline.
    if(mask_bg) {
        lv_draw_mask_rect_dsc_t m;
        lv_draw_mask_rect_dsc_init(&m);
        m.area = c;
        m.radius = bg_radius;
        lv_draw_mask_rect(target, &m);
    }
    lv_draw_image_dsc_t ldsc;
    lv_draw_image_dsc_init(&ldsc);
    ldsc.base.obj = obj;
    ldsc.src = target;
    // Puts the finished layer back at the area it was created for.
    lv_draw_layer(layer, &ldsc, &vis);
}

}  // namespace

static void lv_bar_constructor(const lv_obj_class_t * class_p, lv_obj_t * obj)
{
    (void)class_p;
    lv_bar_t * bar = (lv_bar_t *)obj;
    bar->min_value = 0;
    bar->max_value = 100;
    bar->start_value = 0;
    bar->cur_value = 0;
    bar->mode = LV_BAR_MODE_NORMAL;
    bar->orientation = LV_BAR_ORIENTATION_AUTO;
    // An end one below the start means an empty area, until the first draw computes the real one.
    lv_area_set(&bar->indic_area, 0, 0, -1, -1);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_CHECKABLE);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLL_ON_FOCUS);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
}

static void lv_bar_event(const lv_obj_class_t * class_p, lv_event_t * e)
{
    (void)class_p;
    // The base class goes first, so its background lies under the indicator. Any other result may
    // mean that the object was deleted, and it must not be touched then.
    if(lv_obj_event_base(&lv_bar_class, e) != LV_RESULT_OK) return;
    lv_obj_t * obj = lv_event_get_current_target_obj(e);
    switch(lv_event_get_code(e)) {
        case LV_EVENT_REFR_EXT_DRAW_SIZE: {
            /* An indicator with negative padding reaches outside the background. */
            int32_t pad = LV_MIN(LV_MIN(lv_obj_get_style_pad_left(obj, LV_PART_MAIN), lv_obj_get_style_pad_right(obj, LV_PART_MAIN)),
                                 LV_MIN(lv_obj_get_style_pad_top(obj, LV_PART_MAIN), lv_obj_get_style_pad_bottom(obj, LV_PART_MAIN)));
            // The most negative of the four paddings decides: -4 on one side asks for 4 extra
            // pixels around the object.
            if(pad < 0) lv_event_set_ext_draw_size(e, -pad);
            break;
        }
        case LV_EVENT_DRAW_MAIN:
            draw_indic((lv_bar_t *)obj, lv_event_get_layer(e));
            break;
        default:
            break;
    }
}

lv_obj_t * lv_bar_create(lv_obj_t * parent)
{
    lv_obj_t * obj = lv_obj_class_create_obj(&lv_bar_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

void lv_bar_set_value(lv_obj_t * obj, int32_t value, lv_anim_enable_t anim)
{
    LV_ASSERT_MSG(anim == LV_ANIM_OFF, "bar value animations are not supported");
    lv_bar_t * bar = as_bar(obj);
    value = LV_CLAMP(bar->min_value, value, bar->max_value);
    // In range mode the value cannot pass below the start: with a start of 30, setting 20 stores
    // 30.
    if(bar->mode == LV_BAR_MODE_RANGE) value = LV_MAX(value, bar->start_value);
    if(bar->cur_value == value) return;
    bar->cur_value = value;
    lv_obj_invalidate(obj);
}

void lv_bar_set_start_value(lv_obj_t * obj, int32_t start_value, lv_anim_enable_t anim)
{
    LV_ASSERT_MSG(anim == LV_ANIM_OFF, "bar value animations are not supported");
    lv_bar_t * bar = as_bar(obj);
    if(bar->mode != LV_BAR_MODE_RANGE) return;
    // The start cannot pass the current value, so the order of calls matters in range mode. To
    // move 0-20 up to 40-60, set the value first, or the start stops at 20; to move back down, set
    // the start first.
    start_value = LV_CLAMP(bar->min_value, start_value, bar->cur_value);
    if(bar->start_value == start_value) return;
    bar->start_value = start_value;
    lv_obj_invalidate(obj);
}

void lv_bar_set_range(lv_obj_t * obj, int32_t min, int32_t max)
{
    lv_bar_t * bar = as_bar(obj);
    // min above max asks for a reversed bar. The limits are stored sorted, as the clamps and the
    // length calculation need: (100, 0) becomes 0 to 100 with val_reversed set.
    bar->val_reversed = min > max;
    if(min > max) {
        int32_t t = min;
        min = max;
        max = t;
    }
    if(bar->min_value == min && bar->max_value == max) {
        // The direction may have changed although the limits did not, so a redraw is still needed.
        lv_obj_invalidate(obj);
        return;
    }
    bar->min_value = min;
    bar->max_value = max;
    // Outside range mode the start follows the minimum; bar_sym depends on them being equal.
    if(bar->mode != LV_BAR_MODE_RANGE) bar->start_value = min;
    bar->start_value = LV_CLAMP(min, bar->start_value, max);
    bar->cur_value = LV_CLAMP(min, bar->cur_value, max);
    lv_obj_invalidate(obj);
}

void lv_bar_set_min_value(lv_obj_t * obj, int32_t min)
{
    lv_bar_t * bar = as_bar(obj);
    // In a reversed bar min_value holds the caller's maximum. After a range of (100, 0), a new
    // minimum of 80 becomes (80, 0) and the bar stays reversed.
    lv_bar_set_range(obj, min, bar->val_reversed ? bar->min_value : bar->max_value);
}

void lv_bar_set_max_value(lv_obj_t * obj, int32_t max)
{
    lv_bar_t * bar = as_bar(obj);
    lv_bar_set_range(obj, bar->val_reversed ? bar->max_value : bar->min_value, max);
}

void lv_bar_set_mode(lv_obj_t * obj, lv_bar_mode_t mode)
{
    lv_bar_t * bar = as_bar(obj);
    bar->mode = mode;
    // Leaving range mode discards the start value, so coming back to it begins at the minimum.
    if(mode != LV_BAR_MODE_RANGE) bar->start_value = bar->min_value;
    lv_obj_invalidate(obj);
}

void lv_bar_set_orientation(lv_obj_t * obj, lv_bar_orientation_t orientation)
{
    lv_bar_t * bar = as_bar(obj);
    bar->orientation = orientation;
    lv_obj_invalidate(obj);
}

int32_t lv_bar_get_value(const lv_obj_t * obj)
{
    return as_bar(obj)->cur_value;
}

int32_t lv_bar_get_start_value(const lv_obj_t * obj)
{
    lv_bar_t * bar = as_bar(obj);
    return bar->mode == LV_BAR_MODE_RANGE ? bar->start_value : bar->min_value;
}

int32_t lv_bar_get_min_value(const lv_obj_t * obj)
{
    lv_bar_t * bar = as_bar(obj);
    // Returns the limit as the caller gave it: 100 after a range of (100, 0).
    return bar->val_reversed ? bar->max_value : bar->min_value;
}

int32_t lv_bar_get_max_value(const lv_obj_t * obj)
{
    lv_bar_t * bar = as_bar(obj);
    return bar->val_reversed ? bar->min_value : bar->max_value;
}

lv_bar_mode_t lv_bar_get_mode(lv_obj_t * obj)
{
    return (lv_bar_mode_t)as_bar(obj)->mode;
}

lv_bar_orientation_t lv_bar_get_orientation(lv_obj_t * obj)
{
    return (lv_bar_orientation_t)as_bar(obj)->orientation;
}

bool lv_bar_is_symmetrical(lv_obj_t * obj)
{
    // Tells whether the bar is really drawn from zero, so symmetrical mode with a range of 0 to
    // 100 gives false.
    return bar_sym(as_bar(obj));
}
