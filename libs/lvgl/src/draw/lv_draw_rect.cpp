/*
 * Splits a rectangle into a fill task and a border task. The fill is queued first and tasks run in
 * order, so the border lands on top. Both descriptors can live on the stack because
 * lv_draw_add_task copies them.
 */
#include "lv_draw_rect.h"

#include "../stdlib/lv_mem.h"

void lv_draw_rect_dsc_init(lv_draw_rect_dsc_t * dsc)
{
    lv_memzero(dsc, sizeof(lv_draw_rect_dsc_t));
    dsc->bg_color = lv_color_white();
    dsc->bg_opa = LV_OPA_COVER;
    dsc->bg_grad.stops[0].color = lv_color_white();
    dsc->bg_grad.stops[1].color = lv_color_black();
    dsc->bg_grad.stops[0].opa = LV_OPA_COVER;
    dsc->bg_grad.stops[1].opa = LV_OPA_COVER;
    // The first stop keeps position 0 from the zeroing, so the default gradient spans the area
    // from white to black.
    dsc->bg_grad.stops[1].frac = 0xFF;
    dsc->bg_grad.stops_count = 2;
    dsc->border_color = lv_color_black();
    dsc->border_opa = LV_OPA_COVER;
    dsc->border_side = LV_BORDER_SIDE_FULL;
    dsc->base.dsc_size = sizeof(lv_draw_rect_dsc_t);
}

void lv_draw_fill_dsc_init(lv_draw_fill_dsc_t * dsc)
{
    // The colour and the gradient stay zeroed; lv_draw_rect sets them from its own descriptor.
    lv_memzero(dsc, sizeof(lv_draw_fill_dsc_t));
    dsc->opa = LV_OPA_COVER;
    dsc->base.dsc_size = sizeof(lv_draw_fill_dsc_t);
}

void lv_draw_border_dsc_init(lv_draw_border_dsc_t * dsc)
{
    lv_memzero(dsc, sizeof(lv_draw_border_dsc_t));
    dsc->opa = LV_OPA_COVER;
    dsc->side = LV_BORDER_SIDE_FULL;
    dsc->base.dsc_size = sizeof(lv_draw_border_dsc_t);
}

void lv_draw_rect(lv_layer_t * layer, const lv_draw_rect_dsc_t * dsc, const lv_area_t * coords)
{
    if(lv_area_get_width(coords) <= 0 || lv_area_get_height(coords) <= 0) return;
    /* The radius can be at most half the shorter side. */
    int32_t short_side = LV_MIN(lv_area_get_width(coords), lv_area_get_height(coords));
    // A 100 x 20 rectangle with radius 50 gets min(50, 20 / 2) = 10.
    int32_t radius = LV_MIN(dsc->radius, short_side / 2);
    if(dsc->bg_opa > LV_OPA_MIN) {
        lv_draw_fill_dsc_t fill;
        lv_draw_fill_dsc_init(&fill);
        fill.base = dsc->base;
        // The copied base carries the size of the rectangle descriptor and must be corrected to
        // that of the fill.
        fill.base.dsc_size = sizeof(fill);
        fill.radius = radius;
        fill.opa = dsc->bg_opa;
        fill.color = dsc->bg_color;
        fill.grad = dsc->bg_grad;
        /* Under a rounded opaque border wider than a pixel the background ends a pixel inside, so
         * that its anti-aliased edge does not show through the border's (as upstream). */
        lv_area_t bg = *coords;
        // Under a translucent border the background stays visible, so it keeps its full size
        // there. Sides without a border are not moved in either.
        if(dsc->border_width > 1 && dsc->border_opa >= LV_OPA_MAX && radius != 0) {
            if(dsc->border_side & LV_BORDER_SIDE_LEFT) bg.x1++;
            if(dsc->border_side & LV_BORDER_SIDE_RIGHT) bg.x2--;
            if(dsc->border_side & LV_BORDER_SIDE_TOP) bg.y1++;
            if(dsc->border_side & LV_BORDER_SIDE_BOTTOM) bg.y2--;
            // With four bordered sides, 100 x 20 shrinks to 98 x 18, and a radius of 10 is cut to
            // 9.
            fill.radius = LV_MIN(radius, LV_MIN(lv_area_get_width(&bg), lv_area_get_height(&bg)) / 2);
        }
        lv_draw_add_task(layer, &bg, LV_DRAW_TASK_TYPE_FILL, &fill, sizeof(fill));
    }
    if(dsc->border_width > 0 && dsc->border_opa > LV_OPA_MIN && dsc->border_side != LV_BORDER_SIDE_NONE) {
        lv_draw_border_dsc_t border;
        lv_draw_border_dsc_init(&border);
        border.base = dsc->base;
        border.base.dsc_size = sizeof(border);
        border.radius = radius;
        border.color = dsc->border_color;
        border.width = dsc->border_width;
        border.opa = dsc->border_opa;
        border.side = dsc->border_side;
        // Uses the original coords, not the inset background area.
        lv_draw_add_task(layer, coords, LV_DRAW_TASK_TYPE_BORDER, &border, sizeof(border));
    }
}
