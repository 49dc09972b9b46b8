/*
 * Collects the areas of a display that need new pixels and later renders and flushes them.
 * lv_inv_area stores clipped rectangles in the display; the refresh callback updates the layouts,
 * joins the rectangles, then renders and flushes them one at a time. Drawing recurses between
 * refr_obj, which decides whether an object is visible and needs its own layer, and lv_obj_redraw,
 * which sends the draw events and descends to the children. Both work through the clip area kept
 * in the layer, so each level has to restore it before returning.
 */
#include "lv_refr.h"

#include "../draw/lv_draw.h"
#include "../misc/lv_anim.h"
#include "../misc/lv_assert.h"
#include "../misc/lv_log.h"
#include "../stdlib/lv_mem.h"
#include "lv_obj_draw.h"
#include "lv_obj_event.h"
#include "lv_obj_internal.h"
#include "lv_obj_pos.h"
#include "lv_obj_style.h"

// Set for the length of lv_display_refr_timer and cleared at its end; code called from a refresh
// can ask for it.
static lv_display_t * s_disp_refr;

lv_display_t * lv_refr_get_disp_refreshing(void)
{
    return s_disp_refr;
}

void lv_refr_set_disp_refreshing(lv_display_t * disp)
{
    s_disp_refr = disp;
}

void lv_inv_area(lv_display_t * disp, const lv_area_t * area_p)
{
    if(disp == NULL) disp = lv_display_get_default();
    if(disp == NULL || !lv_display_is_invalidation_enabled(disp)) return;
    /* Drawing must not change what is being drawn: such a change is dropped. */
    if(disp->rendering_in_progress) {
        LV_LOG_ERROR("invalidation while rendering ignored");
        return;
    }
    // Only the count is reset. The old rectangles stay in the array but are not read again.
    if(area_p == NULL) {
        disp->inv_p = 0;
        return;
    }
    // Both corners belong to an area, so a display 480 pixels wide spans 0 to 479.
    lv_area_t scr_area = {0, 0, disp->hor_res - 1, disp->ver_res - 1};
    lv_area_t com_area;
    if(!lv_area_intersect(&com_area, area_p, &scr_area)) return;
    // Handlers get the rectangle that is stored below, so they can still adjust it, for example to
    // even coordinates. A result other than OK cancels the invalidation.
    if(lv_display_send_event(disp, LV_EVENT_INVALIDATE_AREA, &com_area) != LV_RESULT_OK) return;
    // An area inside a stored one needs no entry of its own. The opposite case, a stored area
    // inside the new one, is left to refr_join_area.
    for(uint32_t i = 0; i < disp->inv_p; i++) {
        if(lv_area_is_in(&com_area, &disp->inv_areas[i], 0)) return;
    }
    const lv_area_t * to_add = &com_area;
    if(disp->inv_p >= LV_INV_BUF_SIZE) {
        /* No room left: redraw the whole screen instead. */
        disp->inv_p = 0;
        to_add = &scr_area;
    }
    disp->inv_areas[disp->inv_p] = *to_add;
    disp->inv_p++;
    // Sent only when an entry was really stored, not for areas dropped or already covered.
    lv_display_send_event(disp, LV_EVENT_REFR_REQUEST, NULL);
}

/* Joins overlapping areas when the union is smaller than the two apart. */
static void refr_join_area(lv_display_t * disp)
{
    // The flags still hold the result of the previous refresh.
    lv_memzero(disp->inv_area_joined, sizeof(disp->inv_area_joined));
    for(uint32_t join_in = 0; join_in < disp->inv_p; join_in++) {
        if(disp->inv_area_joined[join_in]) continue;
        for(uint32_t join_from = 0; join_from < disp->inv_p; join_from++) {
            if(disp->inv_area_joined[join_from] || join_in == join_from) continue;
            if(!lv_area_is_on(&disp->inv_areas[join_in], &disp->inv_areas[join_from])) continue;
            lv_area_t joined;
            lv_area_join(&joined, &disp->inv_areas[join_in], &disp->inv_areas[join_from]);
            // Two 10x10 areas shifted by 5 in x join to 15x10, and 150 is less than 200, so they
            // merge. Overlapping in just one corner pixel they would join to 19x19 = 361 pixels,
            // so they stay apart.
            if(lv_area_get_size(&joined) <
               lv_area_get_size(&disp->inv_areas[join_in]) + lv_area_get_size(&disp->inv_areas[join_from])) {
                // The entry grows in place and goes on absorbing later ones. The absorbed entry
                // keeps its slot and is skipped through its flag, so indexes stay stable.
                disp->inv_areas[join_in] = joined;
                disp->inv_area_joined[join_from] = 1;
            }
        }
    }
}

static void refr_obj(lv_layer_t * layer, lv_obj_t * obj)
{
    if(lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN)) return;
    /* Nothing of it in the area (a row scrolled away): skip before any style is looked up. */
    lv_area_t obj_area = obj->coords;
    int32_t ext_size = lv_obj_get_ext_draw_size(obj);
    lv_area_increase(&obj_area, ext_size, ext_size);
    // This skips the children as well, which lv_obj_redraw would clip to this same extended area
    // at most.
    if(!lv_area_is_on(&obj_area, &layer->_clip_area)) return;
    lv_opa_t opa_layered = lv_obj_get_style_opa_layered(obj, LV_PART_MAIN);
    if(opa_layered < LV_OPA_MIN) return;
    if(lv_obj_get_layer_type(obj) == LV_LAYER_TYPE_NONE) {
        lv_obj_redraw(layer, obj);
        return;
    }
    /* Drawn on its own layer, then blended with its opacity and blend mode. */
    lv_area_t layer_area = obj->coords;
    int32_t ext = lv_obj_get_ext_draw_size(obj);
    lv_area_increase(&layer_area, ext, ext);
    // Only the visible part gets a layer, which keeps its buffer small.
    if(!lv_area_intersect(&layer_area, &layer_area, &layer->_clip_area)) return;
    // The format needs alpha: where the object draws nothing, what lies below must show through
    // after the blend.
    lv_layer_t * new_layer = lv_draw_layer_create(layer, LV_COLOR_FORMAT_ARGB8888, &layer_area);
    // The children go onto the new layer too, so the opacity is applied once to the finished group
    // and overlapping children do not shine through each other.
    lv_obj_redraw(new_layer, obj);
    lv_draw_image_dsc_t dsc;
    lv_draw_image_dsc_init(&dsc);
    dsc.base.obj = obj;
    dsc.src = new_layer;
    dsc.opa = opa_layered;
    dsc.blend_mode = lv_obj_get_style_blend_mode(obj, LV_PART_MAIN);
    lv_draw_layer(layer, &dsc, &layer_area);
}

void lv_obj_redraw(lv_layer_t * layer, lv_obj_t * obj)
{
    lv_area_t clip_area_ori = layer->_clip_area;
    lv_area_t obj_coords_ext = obj->coords;
    int32_t ext = lv_obj_get_ext_draw_size(obj);
    lv_area_increase(&obj_coords_ext, ext, ext);
    lv_area_t clip_coords_for_obj;
    // Nothing has been changed in the layer yet, so there is nothing to restore here.
    if(!lv_area_intersect(&clip_coords_for_obj, &clip_area_ori, &obj_coords_ext)) return;
    layer->_clip_area = clip_coords_for_obj;
    lv_obj_send_event(obj, LV_EVENT_DRAW_MAIN_BEGIN, layer);
    lv_obj_send_event(obj, LV_EVENT_DRAW_MAIN, layer);
    lv_obj_send_event(obj, LV_EVENT_DRAW_MAIN_END, layer);
    /* Children are clipped to the object, or when it lets them overflow, to the object and its extra
     * draw size. */
    lv_area_t clip_coords_for_children;
    bool refr_children = true;
    // Without overflow the children may have no visible area although the object has. With x from
    // 10 to 19, an extra size of 5 and a clip of 5 to 8, the object draws its outer edge and the
    // children are skipped.
    if(lv_obj_has_flag(obj, LV_OBJ_FLAG_OVERFLOW_VISIBLE)) clip_coords_for_children = clip_coords_for_obj;
    else refr_children = lv_area_intersect(&clip_coords_for_children, &clip_area_ori, &obj->coords);
    /* With clip-corner the children are drawn on a layer of their own, cut to the rounded corners
     * with the radius the background is drawn with (at most half the shorter side), then blended
     * over the object (as upstream does: the object's own background is not cut again). */
    int32_t short_side = LV_MIN(lv_area_get_width(&obj->coords), lv_area_get_height(&obj->coords));
    // An object of 100x40 with a radius of 50 gets 20.
    int32_t radius = LV_MIN(lv_obj_get_style_radius(obj, LV_PART_MAIN), short_side / 2);
    bool clip_corner = refr_children && obj->spec_attr->child_cnt > 0 && radius > 0 &&
                       lv_obj_get_style_clip_corner(obj, LV_PART_MAIN);
    if(clip_corner) {
        lv_layer_t * children = lv_draw_layer_create(layer, LV_COLOR_FORMAT_ARGB8888, &clip_coords_for_children);
        children->_clip_area = clip_coords_for_children;
        for(uint32_t i = 0; i < obj->spec_attr->child_cnt; i++) refr_obj(children, obj->spec_attr->children[i]);
        lv_draw_mask_rect_dsc_t mask;
        lv_draw_mask_rect_dsc_init(&mask);
        mask.area = obj->coords;
        mask.radius = radius;
        // Has to follow the children, because it cuts pixels that are already on the layer.
        lv_draw_mask_rect(children, &mask);
        lv_draw_image_dsc_t dsc;
        lv_draw_image_dsc_init(&dsc);
        dsc.base.obj = obj;
        dsc.src = children;
        layer->_clip_area = clip_coords_for_children;
        lv_draw_layer(layer, &dsc, &clip_coords_for_children);
    }
    else if(refr_children) {
        layer->_clip_area = clip_coords_for_children;
        // Array order is drawing order: later children cover earlier ones.
        for(uint32_t i = 0; i < obj->spec_attr->child_cnt; i++) refr_obj(layer, obj->spec_attr->children[i]);
    }
    // The children ran with a narrower clip. The post events draw over them and may use the extra
    // draw size again.
    layer->_clip_area = clip_coords_for_obj;
    lv_obj_send_event(obj, LV_EVENT_DRAW_POST_BEGIN, layer);
    lv_obj_send_event(obj, LV_EVENT_DRAW_POST, layer);
    lv_obj_send_event(obj, LV_EVENT_DRAW_POST_END, layer);
    // The caller goes on with siblings on the same layer, which would otherwise be clipped to this
    // object.
    layer->_clip_area = clip_area_ori;
}

static void refr_area(lv_display_t * disp, const lv_area_t * area)
{
    lv_layer_t * layer = &disp->layer;
    layer->draw_buf = disp->buf_act;
    layer->color_format = disp->color_format;
    // The buffer holds the whole frame, so this stays the full display for every area and only the
    // clip changes.
    lv_area_set(&layer->buf_area, 0, 0, disp->hor_res - 1, disp->ver_res - 1);
    layer->_clip_area = *area;
    layer->parent = NULL;
    layer->opa = LV_OPA_COVER;
    /* Upstream order: bottom layer, active screen, top layer, system layer. */
    lv_obj_t * order[] = {disp->bottom_layer, disp->act_scr, disp->top_layer, disp->sys_layer};
    for(lv_obj_t * scr : order) {
        if(scr) refr_obj(layer, scr);
    }
    // The drawing has to be finished before flush_area hands over the buffer.
    lv_draw_dispatch_all();
}

static void flush_area(lv_display_t * disp, const lv_area_t * area)
{
    if(disp->flush_cb == NULL) return;
    lv_display_send_event(disp, LV_EVENT_FLUSH_START, (void *)area);
    // Both flags are set before the callback, which may call lv_display_flush_ready itself. Set
    // afterwards, they would undo that call and the wait below would not end.
    disp->flushing = 1;
    disp->flushing_last = disp->last_area;
    lv_area_t a = *area;
    // The pointer is the start of the whole frame, not of the area; the callback has to find the
    // area's rows itself.
    disp->flush_cb(disp, &a, disp->buf_act->data);
    lv_display_send_event(disp, LV_EVENT_FLUSH_FINISH, (void *)area);
    /* One buffer: the next render waits until the pixels have been taken. */
    lv_display_send_event(disp, LV_EVENT_FLUSH_WAIT_START, NULL);
    // Ends only when lv_display_flush_ready has cleared the flag. Without a wait callback this
    // loop spins.
    while(disp->flushing) {
        if(disp->flush_wait_cb) disp->flush_wait_cb(disp);
    }
    lv_display_send_event(disp, LV_EVENT_FLUSH_WAIT_FINISH, NULL);
}

static void refr_invalid_areas(lv_display_t * disp)
{
    if(disp->inv_p == 0 || disp->buf_act == NULL) return;
    // Finds the last area that will really be drawn, as trailing entries may have been absorbed.
    // With joined flags 0, 1, 0, 1 it is index 2, and only that flush reports being the last.
    int32_t last_i = 0;
    for(int32_t i = (int32_t)disp->inv_p - 1; i >= 0; i--) {
        if(disp->inv_area_joined[i] == 0) {
            last_i = i;
            break;
        }
    }
    lv_display_send_event(disp, LV_EVENT_RENDER_START, NULL);
    for(int32_t i = 0; i < (int32_t)disp->inv_p; i++) {
        if(disp->inv_area_joined[i]) continue;
        disp->last_area = i == last_i ? 1 : 0;
        // Covers the drawing only; while it is set, lv_inv_area rejects new areas.
        disp->rendering_in_progress = 1;
        refr_area(disp, &disp->inv_areas[i]);
        disp->rendering_in_progress = 0;
        flush_area(disp, &disp->inv_areas[i]);
    }
    lv_display_send_event(disp, LV_EVENT_RENDER_READY, NULL);
}

void lv_display_refr_timer(lv_timer_t * timer)
{
    lv_display_t * disp = timer ? (lv_display_t *)timer->user_data : lv_display_get_default();
    if(disp == NULL) return;
    s_disp_refr = disp;
    lv_display_send_event(disp, LV_EVENT_REFR_START, NULL);
    // Layout comes before joining, since moved or resized objects can invalidate more areas that
    // belong in this same refresh.
    lv_obj_t * order[] = {disp->act_scr, disp->bottom_layer, disp->top_layer, disp->sys_layer};
    for(lv_obj_t * scr : order) {
        if(scr) lv_obj_update_layout(scr);
    }
    // With no active screen nothing is rendered, and the pending areas are dropped.
    if(disp->act_scr == NULL) {
        disp->inv_p = 0;
    }
    else {
        refr_join_area(disp);
        refr_invalid_areas(disp);
        disp->inv_p = 0;
    }
    lv_display_send_event(disp, LV_EVENT_REFR_READY, NULL);
    s_disp_refr = NULL;
}

void lv_refr_now(lv_display_t * disp)
{
    // Animations advance first so that their new values are part of the frame drawn now.
    lv_anim_refr_now();
    if(disp) {
        // A display whose refresh timer was deleted is left out, here and in the loop below.
        if(disp->refr_timer) lv_display_refr_timer(disp->refr_timer);
        return;
    }
    for(lv_display_t * d = lv_display_get_next(NULL); d; d = lv_display_get_next(d)) {
        if(d->refr_timer) lv_display_refr_timer(d->refr_timer);
    }
}
