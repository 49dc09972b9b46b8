/*
 * Queues text for drawing and fills label descriptors from an object's styles. Since tasks run
 * later, in lv_draw_dispatch_all, text not marked static is copied into the task's own memory.
 */
#include "lv_draw_label.h"

#include "../core/lv_obj_style.h"
#include "../misc/lv_assert.h"
#include "../stdlib/lv_mem.h"

void lv_draw_label_dsc_init(lv_draw_label_dsc_t * dsc)
{
    lv_memzero(dsc, sizeof(lv_draw_label_dsc_t));
    dsc->opa = LV_OPA_COVER;
    dsc->color = lv_color_black();
    dsc->font = LV_FONT_DEFAULT;
    dsc->align = LV_TEXT_ALIGN_AUTO;
    dsc->base.dsc_size = sizeof(lv_draw_label_dsc_t);
}

void lv_draw_label(lv_layer_t * layer, const lv_draw_label_dsc_t * dsc, const lv_area_t * coords)
{
    LV_ASSERT_NULL(dsc->font);
    if(dsc->opa <= LV_OPA_MIN || dsc->text == NULL || dsc->text[0] == '\0') return;
    if(dsc->text_static) {
        // Just the pointer is queued here, so the text must stay valid until the tasks have run.
        lv_draw_add_task(layer, coords, LV_DRAW_TASK_TYPE_LABEL, dsc, sizeof(*dsc));
        return;
    }
    /* The task's copy of the descriptor carries the text behind it, freed with it. */
    size_t text_size = lv_strlen(dsc->text) + 1;
    size_t size = sizeof(*dsc) + text_size;
    uint8_t * block = (uint8_t *)lv_malloc(size);
    lv_memcpy(block, dsc, sizeof(*dsc));
    lv_memcpy(block + sizeof(*dsc), dsc->text, text_size);
    // lv_draw_add_task copies the whole block, so the temporary one can go at once. It returns
    // NULL if the area lies outside the clip area.
    lv_draw_task_t * t = lv_draw_add_task(layer, coords, LV_DRAW_TASK_TYPE_LABEL, block, size);
    lv_free(block);
    if(t == NULL) return;
    lv_draw_label_dsc_t * copy = (lv_draw_label_dsc_t *)t->draw_dsc;
    // The copied descriptor still points at the caller's text; this redirects it to the bytes
    // right behind the descriptor.
    copy->text = (const char *)t->draw_dsc + sizeof(*dsc);
    copy->text_local = 1;
}

void lv_obj_init_draw_label_dsc(lv_obj_t * obj, lv_part_t part, lv_draw_label_dsc_t * draw_dsc)
{
    draw_dsc->base.obj = obj;
    draw_dsc->base.part = part;
    draw_dsc->opa = lv_obj_get_style_text_opa(obj, part);
    // The remaining fields stay as they were, so the descriptor should have been through
    // lv_draw_label_dsc_init first.
    if(draw_dsc->opa <= LV_OPA_MIN) return;
    lv_opa_t opa = lv_obj_get_style_opa_recursive(obj, part);
    if(opa < LV_OPA_MAX) draw_dsc->opa = (lv_opa_t)LV_OPA_MIX2(draw_dsc->opa, opa);
    if(draw_dsc->opa <= LV_OPA_MIN) return;
    draw_dsc->color = lv_obj_get_style_text_color(obj, part);
    draw_dsc->letter_space = lv_obj_get_style_text_letter_space(obj, part);
    draw_dsc->line_space = lv_obj_get_style_text_line_space(obj, part);
    draw_dsc->font = lv_obj_get_style_text_font(obj, part);
    draw_dsc->align = lv_obj_get_style_text_align(obj, part);
}
