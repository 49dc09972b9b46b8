/*
 * Turns an object's styles into draw descriptors and draws what the base class shows: the
 * background with its border, and later the scrollbars. lv_obj_core_draw is reached from the base
 * class event handler and fills its descriptors with lv_obj_init_draw_rect_dsc. The extra draw
 * size, the room an object needs outside its coordinates, is collected through an event and stored
 * in spec_attr.
 */
#include "lv_obj_draw.h"

#include "lv_obj_event.h"
#include "lv_obj_internal.h"
#include "lv_obj_pos.h"
#include "lv_obj_scroll.h"
#include "lv_obj_style.h"
#include "lv_obj_tree.h"

// Expects a descriptor that is already initialized. A caller can set bg_opa or border_opa to
// transparent beforehand to skip that part and its style lookups.
void lv_obj_init_draw_rect_dsc(lv_obj_t * obj, lv_part_t part, lv_draw_rect_dsc_t * draw_dsc)
{
    draw_dsc->base.obj = obj;
    draw_dsc->base.part = part;
    lv_opa_t opa = lv_obj_get_style_opa_recursive(obj, part);
    // An invisible object gets only its two opacities cleared; the remaining style fields are not
    // filled in.
    if(opa <= LV_OPA_MIN) {
        draw_dsc->bg_opa = LV_OPA_TRANSP;
        draw_dsc->border_opa = LV_OPA_TRANSP;
        return;
    }
    draw_dsc->radius = lv_obj_get_style_radius(obj, part);
    if(draw_dsc->border_opa != LV_OPA_TRANSP) {
        draw_dsc->border_width = lv_obj_get_style_border_width(obj, part);
        // With width 0 the border opacity keeps its incoming value, so users of the descriptor
        // must check the width too.
        if(draw_dsc->border_width) {
            draw_dsc->border_opa = lv_obj_get_style_border_opa(obj, part);
            if(draw_dsc->border_opa > LV_OPA_MIN) {
                draw_dsc->border_side = lv_obj_get_style_border_side(obj, part);
                draw_dsc->border_color = lv_obj_get_style_border_color(obj, part);
            }
        }
    }
    if(draw_dsc->bg_opa != LV_OPA_TRANSP) {
        draw_dsc->bg_opa = lv_obj_get_style_bg_opa(obj, part);
        if(draw_dsc->bg_opa > LV_OPA_MIN) {
            draw_dsc->bg_color = lv_obj_get_style_bg_color(obj, part);
            draw_dsc->bg_grad.dir = lv_obj_get_style_bg_grad_dir(obj, part);
            if(draw_dsc->bg_grad.dir != LV_GRAD_DIR_NONE) {
                // The gradient has two stops, from the background color to the gradient color.
                // Both are opaque, because bg_opa applies to the background as a whole.
                draw_dsc->bg_grad.stops_count = 2;
                draw_dsc->bg_grad.stops[0].color = draw_dsc->bg_color;
                draw_dsc->bg_grad.stops[0].frac = (uint8_t)lv_obj_get_style_bg_main_stop(obj, part);
                draw_dsc->bg_grad.stops[0].opa = LV_OPA_COVER;
                draw_dsc->bg_grad.stops[1].color = lv_obj_get_style_bg_grad_color(obj, part);
                draw_dsc->bg_grad.stops[1].frac = (uint8_t)lv_obj_get_style_bg_grad_stop(obj, part);
                draw_dsc->bg_grad.stops[1].opa = LV_OPA_COVER;
            }
        }
    }
    // Scales the style opacities by the object's own: a bg_opa of 200 with opa 128 gives 25600 /
    // 255, so 100.
    if(opa < LV_OPA_MAX) {
        draw_dsc->bg_opa = (lv_opa_t)LV_UDIV255((uint32_t)draw_dsc->bg_opa * opa);
        draw_dsc->border_opa = (lv_opa_t)LV_UDIV255((uint32_t)draw_dsc->border_opa * opa);
    }
}

void lv_obj_init_draw_image_dsc(lv_obj_t * obj, lv_part_t part, lv_draw_image_dsc_t * draw_dsc)
{
    draw_dsc->base.obj = obj;
    draw_dsc->base.part = part;
    lv_opa_t opa = lv_obj_get_style_image_opa(obj, part);
    lv_opa_t opa_obj = lv_obj_get_style_opa_recursive(obj, part);
    // Image and object opacity multiply: 128 and 128 give 64. If the result is practically
    // invisible, the recolor fields are left as they were.
    if(opa_obj < LV_OPA_MAX) opa = (lv_opa_t)LV_UDIV255((uint32_t)opa * opa_obj);
    draw_dsc->opa = opa;
    if(opa <= LV_OPA_MIN) return;
    draw_dsc->recolor_opa = lv_obj_get_style_image_recolor_opa(obj, part);
    draw_dsc->recolor = lv_obj_get_style_image_recolor(obj, part);
}

int32_t lv_obj_calculate_ext_draw_size(lv_obj_t * obj, lv_part_t part)
{
    (void)part;
    int32_t s = 0;
    // Handlers write their need through the pointer to s; with no answer it stays 0.
    lv_obj_send_event(obj, LV_EVENT_REFR_EXT_DRAW_SIZE, &s);
    return s;
}

void lv_obj_refresh_ext_draw_size(lv_obj_t * obj)
{
    int32_t s = lv_obj_calculate_ext_draw_size(obj, LV_PART_MAIN);
    if(s == obj->spec_attr->ext_draw_size) return;
    // Invalidated with the old size and again with the new one, so a shrinking object also clears
    // the margin it no longer uses.
    lv_obj_invalidate(obj);
    obj->spec_attr->ext_draw_size = s;
    lv_obj_invalidate(obj);
}

int32_t lv_obj_get_ext_draw_size(const lv_obj_t * obj)
{
    return obj->spec_attr ? obj->spec_attr->ext_draw_size : 0;
}

// Opacity for the object as a whole or a special blend mode needs its content rendered apart and
// then blended in; otherwise it draws directly.
lv_layer_type_t lv_obj_get_layer_type(const lv_obj_t * obj)
{
    if(lv_obj_get_style_opa_layered(obj, LV_PART_MAIN) != LV_OPA_COVER) return LV_LAYER_TYPE_SIMPLE;
    if(lv_obj_get_style_blend_mode(obj, LV_PART_MAIN) != LV_BLEND_MODE_NORMAL) return LV_LAYER_TYPE_SIMPLE;
    return LV_LAYER_TYPE_NONE;
}

void lv_obj_core_draw(lv_event_t * e)
{
    lv_obj_t * obj = lv_event_get_current_target_obj(e);
    lv_layer_t * layer = lv_event_get_layer(e);
    if(lv_event_get_code(e) == LV_EVENT_DRAW_MAIN) {
        lv_draw_rect_dsc_t dsc;
        lv_draw_rect_dsc_init(&dsc);
        lv_obj_init_draw_rect_dsc(obj, LV_PART_MAIN, &dsc);
        lv_draw_rect(layer, &dsc, &obj->coords);
        return;
    }
    // Any code other than DRAW_MAIN ends up here, and lv_obj_event passes only DRAW_POST besides
    // it.
    lv_area_t hor_area, ver_area;
    lv_obj_get_scrollbar_area(obj, &hor_area, &ver_area);
    // Corners are inclusive, so x2 equal to x1 is a bar one pixel wide, and x2 below x1 means no
    // bar.
    bool hor = hor_area.x2 >= hor_area.x1 && hor_area.y2 >= hor_area.y1;
    bool ver = ver_area.x2 >= ver_area.x1 && ver_area.y2 >= ver_area.y1;
    if(!hor && !ver) return;
    lv_draw_rect_dsc_t dsc;
    lv_draw_rect_dsc_init(&dsc);
    lv_obj_init_draw_rect_dsc(obj, LV_PART_SCROLLBAR, &dsc);
    // Nothing visible to draw: the width is tested because a zero-width border may still carry an
    // opacity.
    if(dsc.bg_opa <= LV_OPA_MIN && (dsc.border_opa <= LV_OPA_MIN || dsc.border_width == 0)) return;
    if(ver) lv_draw_rect(layer, &dsc, &ver_area);
    if(hor) lv_draw_rect(layer, &dsc, &hor_area);
}
