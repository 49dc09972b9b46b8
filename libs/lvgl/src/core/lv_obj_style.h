/**
 * @file lv_obj_style.h
 * Styles on objects: the cascade, local styles, getters and setters of every property.
 */
#pragma once

#include "../misc/lv_style.h"
#include "../misc/lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    const lv_style_t * style;
    uint32_t selector : 24;
    uint32_t is_local : 1;
} lv_obj_style_t;

/** Adds a style; it is looked at before the styles added earlier (local styles stay first). */
void lv_obj_add_style(lv_obj_t * obj, const lv_style_t * style, lv_style_selector_t selector);
/** Removes the style (NULL: any) with the selector (LV_PART_ANY | LV_STATE_ANY: any). */
bool lv_obj_remove_style(lv_obj_t * obj, const lv_style_t * style, lv_style_selector_t selector);
void lv_obj_remove_style_all(lv_obj_t * obj);
/** Tells every object that uses the style (NULL: every style) that it changed. */
void lv_obj_report_style_change(lv_style_t * style);
void lv_obj_refresh_style(lv_obj_t * obj, lv_part_t part, lv_style_prop_t prop);
void lv_obj_enable_style_refresh(bool en);
/** The value of prop for the part in the object's current state, through the whole cascade. */
lv_style_value_t lv_obj_get_style_prop(const lv_obj_t * obj, lv_part_t part, lv_style_prop_t prop);
void lv_obj_set_local_style_prop(lv_obj_t * obj, lv_style_prop_t prop, lv_style_value_t value,
                                 lv_style_selector_t selector);
bool lv_obj_remove_local_style_prop(lv_obj_t * obj, lv_style_prop_t prop, lv_style_selector_t selector);
/** The object's opacity multiplied by its ancestors' (main part). */
lv_opa_t lv_obj_get_style_opa_recursive(const lv_obj_t * obj, lv_part_t part);
lv_part_t lv_obj_style_get_selector_part(lv_style_selector_t selector);
lv_state_t lv_obj_style_get_selector_state(lv_style_selector_t selector);
uint32_t lv_obj_get_style_count(const lv_obj_t * obj);

#define LV_OBJ_STYLE_GETTER(UP, low, type, member, flags)                                  \
    static inline type lv_obj_get_style_##low(const lv_obj_t * obj, lv_part_t part)         \
    {                                                                                       \
        lv_style_value_t v = lv_obj_get_style_prop(obj, part, LV_STYLE_##UP);               \
        return (type)v.member;                                                              \
    }
LV_STYLE_PROPERTIES(LV_OBJ_STYLE_GETTER)
#undef LV_OBJ_STYLE_GETTER

#define LV_OBJ_STYLE_SETTER_DECL(UP, low, type, member, flags) \
    void lv_obj_set_style_##low(lv_obj_t * obj, type value, lv_style_selector_t selector);
LV_STYLE_PROPERTIES(LV_OBJ_STYLE_SETTER_DECL)
#undef LV_OBJ_STYLE_SETTER_DECL

void lv_obj_set_style_size(lv_obj_t * obj, int32_t width, int32_t height, lv_style_selector_t selector);
void lv_obj_set_style_pad_all(lv_obj_t * obj, int32_t value, lv_style_selector_t selector);
void lv_obj_set_style_pad_hor(lv_obj_t * obj, int32_t value, lv_style_selector_t selector);
void lv_obj_set_style_pad_ver(lv_obj_t * obj, int32_t value, lv_style_selector_t selector);
void lv_obj_set_style_pad_gap(lv_obj_t * obj, int32_t value, lv_style_selector_t selector);
void lv_obj_set_style_margin_all(lv_obj_t * obj, int32_t value, lv_style_selector_t selector);
void lv_obj_set_style_margin_hor(lv_obj_t * obj, int32_t value, lv_style_selector_t selector);
void lv_obj_set_style_margin_ver(lv_obj_t * obj, int32_t value, lv_style_selector_t selector);

/* Padding plus the border width where the border is drawn on that side: the inset of the content. */
int32_t lv_obj_get_style_space_left(const lv_obj_t * obj, lv_part_t part);
int32_t lv_obj_get_style_space_right(const lv_obj_t * obj, lv_part_t part);
int32_t lv_obj_get_style_space_top(const lv_obj_t * obj, lv_part_t part);
int32_t lv_obj_get_style_space_bottom(const lv_obj_t * obj, lv_part_t part);

#ifdef __cplusplus
}
#endif
