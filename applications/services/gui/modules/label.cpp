// The label: a Widget holding a library label that shows the widget's own copy of the text.
#include "label_i.h"

#include "core/check.h"

#include <cstdarg>

namespace {

// Shows text through a library label that points straight at a string owned by the widget, without
// a second copy. Each text setter first rewrites the string and then calls label_show to hand its
// address over again, because a rewrite may move the characters. Size changes of the outer widget
// are passed on to the inner label by the event handler.
void label_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    Label* label = reinterpret_cast<Label*>(obj);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    label->label = lv_label_create(obj);
    label->text = vexa_string_alloc();
    // Replaces the placeholder text that a new library label starts with, so an unset label is
    // empty.
    lv_label_set_text_static(label->label, vexa_string_get_cstr(label->text));
}

void label_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    Label* label = reinterpret_cast<Label*>(obj);
    // The inner label pointed into this string, but as a child it is deleted before this
    // destructor runs, so nothing still reads it.
    vexa_string_free(label->text);
    label->text = nullptr;
}

// The inner label follows the widget: content where the widget sizes to content, else all of it.
void label_follow_size(Label* label) {
    lv_obj_t* obj = &label->base.obj;
    // Reads the requested size from the style, not the measured one, since only the request tells
    // content sizing from a fixed width.
    const bool content_w = lv_obj_get_style_width(obj, LV_PART_MAIN) == LV_SIZE_CONTENT;
    const bool content_h = lv_obj_get_style_height(obj, LV_PART_MAIN) == LV_SIZE_CONTENT;
    // A widget 120 pixels wide with content height gives the inner label 100 % by content: the
    // text wraps at 120 and the height grows with the lines.
    lv_obj_set_size(label->label, content_w ? LV_SIZE_CONTENT : lv_pct(100), content_h ? LV_SIZE_CONTENT : lv_pct(100));
}

void label_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    if(lv_obj_event_base(class_p, e) != LV_RESULT_OK) return;
    if(lv_event_get_code(e) != LV_EVENT_SIZE_CHANGED) return;
    Label* label = reinterpret_cast<Label*>(lv_event_get_current_target_obj(e));
    // A size event can arrive before the constructor has made the inner label, and the pointer is
    // still null then.
    if(label->label) label_follow_size(label);
}

Label* label_checked(Label* label) {
    vexa_check(label);
    return label;
}

void label_show(Label* label) {
    // Needed after every change of the string, even one that keeps its address, because the
    // library measures the text again only when told.
    lv_label_set_text_static(label->label, vexa_string_get_cstr(label->text));
}

} // namespace

extern "C" {

const lv_obj_class_t label_lvgl_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = label_constructor,
    .destructor_cb = label_destructor,
    .event_cb = label_event,
    .name = "widget-label",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_FALSE,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_FALSE,
    .instance_size = sizeof(Label),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_TRUE,
};

Label* label_alloc(Widget* parent) {
    return reinterpret_cast<Label*>(widget_alloc_of_class(&label_lvgl_class, parent));
}

void label_free(Label* label) {
    lv_obj_delete(&label_checked(label)->base.obj);
}

Widget* label_get_base(Label* label) {
    return &label_checked(label)->base;
}

void label_set_text(Label* label, const char* text) {
    label_checked(label);
    vexa_check(text);
    vexa_string_set_str(label->text, text);
    label_show(label);
}

void label_set_text_fmt(Label* label, const char* format, ...) {
    label_checked(label);
    vexa_check(format);
    va_list args;
    va_start(args, format);
    vexa_string_vprintf(label->text, format, args);
    va_end(args);
    label_show(label);
}

void label_set_line_spacing(Label* label, int32_t spacing) {
    // Line spacing is an inherited style property, so setting it on the outer widget reaches the
    // inner label; the text alignment below works the same way.
    lv_obj_set_style_text_line_space(&label_checked(label)->base.obj, spacing, LV_PART_MAIN | LV_STATE_DEFAULT);
}

void label_set_text_align(Label* label, TextAlign align) {
    label_checked(label);
    vexa_check(align < TextAlignMax);
    lv_obj_set_style_text_align(&label->base.obj, static_cast<lv_text_align_t>(align), LV_PART_MAIN | LV_STATE_DEFAULT);
}

} // extern "C"
