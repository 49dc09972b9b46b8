// The flex layout: a Widget with the library's flex flow, stretching new children across.
#include "flex_layout.h"

#include "widget_class.h"

#include "core/check.h"

// Arranges child widgets in a row or column by setting the library's flex flow on a plain Widget.
// The flow is kept only in the object's style, and the other code reads it back from there to tell
// which axis is the main one. Children are stretched by the class's event handler as they are
// created, so nothing has to be registered for them.
struct FlexLayout {
    Widget base;
};

/** "widget-flex-layout": 100 % x 100 %. */
extern "C" const lv_obj_class_t flex_layout_lvgl_class;

namespace {

bool flex_layout_is_column(lv_obj_t* obj) {
    // Tests the column bit instead of comparing whole values, so wrapped and reversed columns
    // count as columns too.
    return (lv_obj_get_style_flex_flow(obj, LV_PART_MAIN) & LV_FLEX_COLUMN) != 0;
}

void flex_layout_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    // The base class handles the event first; any result but OK can mean the object was deleted,
    // so it must not be touched after that.
    if(lv_obj_event_base(class_p, e) != LV_RESULT_OK) return;
    if(lv_event_get_code(e) != LV_EVENT_CHILD_CREATED) return;
    lv_obj_t* obj = lv_event_get_current_target_obj(e);
    lv_obj_t* child = static_cast<lv_obj_t*>(lv_event_get_param(e));
    // Creation is heard by every ancestor: only the layout's own children stretch.
    if(child == nullptr || lv_obj_get_parent(child) != obj) return;
    if(flex_layout_is_column(obj)) {
        // This sets the child's own size style, so a later width set by the application simply
        // replaces it.
        lv_obj_set_width(child, lv_pct(100));
    } else {
        lv_obj_set_height(child, lv_pct(100));
    }
}

FlexLayout* flex_layout_checked(FlexLayout* layout) {
    vexa_check(layout);
    return layout;
}

lv_flex_align_t flex_layout_align(FlexLayoutAlign align) {
    // The cast is valid only because both enums number their values alike, so the range is checked
    // first: 3 is space-evenly in both.
    vexa_check(align < FlexLayoutAlignMax);
    return static_cast<lv_flex_align_t>(align);
}

} // namespace

extern "C" {

const lv_obj_class_t flex_layout_lvgl_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = nullptr,
    .destructor_cb = nullptr,
    .event_cb = flex_layout_event,
    .name = "widget-flex-layout",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .editable = LV_OBJ_CLASS_EDITABLE_FALSE,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_FALSE,
    .instance_size = sizeof(FlexLayout),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

FlexLayout* flex_layout_alloc(Widget* parent, FlexLayoutType type) {
    vexa_check(type < FlexLayoutTypeMax);
    FlexLayout* layout = reinterpret_cast<FlexLayout*>(widget_alloc_of_class(&flex_layout_lvgl_class, parent));
    lv_obj_set_flex_flow(&layout->base.obj, type == FlexLayoutTypeRow ? LV_FLEX_FLOW_ROW : LV_FLEX_FLOW_COLUMN);
    return layout;
}

void flex_layout_free(FlexLayout* layout) {
    lv_obj_delete(&flex_layout_checked(layout)->base.obj);
}

Widget* flex_layout_get_base(FlexLayout* layout) {
    return &flex_layout_checked(layout)->base;
}

void flex_layout_set_spacing(FlexLayout* layout, int32_t spacing) {
    lv_obj_t* obj = &flex_layout_checked(layout)->base.obj;
    if(flex_layout_is_column(obj)) {
        // The library's row padding is the gap between rows, which is the main-axis gap of a
        // column. Three children 20 pixels high with spacing 5 take 3 * 20 + 2 * 5 = 70 pixels.
        lv_obj_set_style_pad_row(obj, spacing, LV_PART_MAIN | LV_STATE_DEFAULT);
    } else {
        lv_obj_set_style_pad_column(obj, spacing, LV_PART_MAIN | LV_STATE_DEFAULT);
    }
}

void flex_layout_set_align(FlexLayout* layout, FlexLayoutAlign main, FlexLayoutAlign cross, FlexLayoutAlign track) {
    lv_obj_t* obj = &flex_layout_checked(layout)->base.obj;
    lv_obj_set_flex_align(obj, flex_layout_align(main), flex_layout_align(cross), flex_layout_align(track));
}

void flex_layout_set_child_widget_grow(FlexLayout* layout, Widget* child, uint8_t grow) {
    flex_layout_checked(layout);
    vexa_check(child);
    if(lv_obj_get_parent(&child->obj) != &layout->base.obj) return;
    // Growing children share the space left over in proportion to their factors: with 80 pixels
    // free, factors 1 and 3 get 20 and 60. A factor of 0 turns growth off.
    lv_obj_set_flex_grow(&child->obj, grow);
}

} // extern "C"
