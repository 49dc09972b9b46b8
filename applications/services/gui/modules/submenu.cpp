// The text list.
#include "submenu_i.h"

#include "core/check.h"

namespace {

// Shows a list of text rows, each with a cursor mark, and calls the activated row's callback.
// Input goes from submenu_input_callback to list_input, which works on the submenu's focus group
// and gets submenu_item_activate as the action. Each row object is itself the SubmenuItem record
// holding the callback and its arguments. Rows are children of the submenu, so they are deleted
// with it, before submenu_destructor gives up the group.
Submenu* submenu_checked(Submenu* submenu) {
    vexa_check(submenu);
    return submenu;
}

// A row without a callback can still be focused; activating it does nothing.
void submenu_item_activate(lv_obj_t* row) {
    auto* item = reinterpret_cast<SubmenuItem*>(row);
    if(item->callback) item->callback(item->index, item->context);
}

bool submenu_input_callback(Widget* widget, const InputEvent* event) {
    return list_input(reinterpret_cast<Submenu*>(widget)->group, event, submenu_item_activate);
}

void submenu_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    Submenu* submenu = reinterpret_cast<Submenu*>(obj);
    submenu->group = list_setup(&submenu->base, submenu_input_callback);
}

void submenu_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    Submenu* submenu = reinterpret_cast<Submenu*>(obj);
    list_teardown(submenu->group);
    submenu->group = nullptr;
}

// The base class must handle the event first, and if the row did not survive that, its cursor must
// not be touched. The single cursor pointer is passed as an array of one.
void submenu_item_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    if(lv_obj_event_base(class_p, e) != LV_RESULT_OK) return;
    auto* item = static_cast<SubmenuItem*>(lv_event_get_current_target(e));
    list_row_mirror_focus(e, &item->cursor, 1);
}

} // namespace

extern "C" {

const lv_obj_class_t submenu_lvgl_class = list_class(&widget_lvgl_class, "widget-submenu", sizeof(Submenu),
    submenu_constructor, submenu_destructor, nullptr, LV_PCT(100), LV_PCT(100));

const lv_obj_class_t submenu_item_lvgl_class = list_row_class("submenu-item", sizeof(SubmenuItem), submenu_item_event);

const lv_obj_class_t submenu_cursor_lvgl_class = list_label_class("submenu-cursor");

Submenu* submenu_alloc(Widget* parent) {
    return reinterpret_cast<Submenu*>(widget_alloc_of_class(&submenu_lvgl_class, parent));
}

void submenu_free(Submenu* submenu) {
    lv_obj_delete(&submenu_checked(submenu)->base.obj);
}

Widget* submenu_get_base(Submenu* submenu) {
    return &submenu_checked(submenu)->base;
}

void submenu_add_item(Submenu* submenu, const char* label, uint32_t index, SubmenuItemCallback callback,
                      void* context) {
    submenu_checked(submenu);
    vexa_check(label);
    auto* item = reinterpret_cast<SubmenuItem*>(
        list_row_create(&submenu_item_lvgl_class, &submenu->base, submenu->group));
    item->index = index;
    item->callback = callback;
    item->context = context;
    item->cursor = list_part_create(&submenu_cursor_lvgl_class, &item->obj);
    lv_label_set_text(item->cursor, LIST_CURSOR_TEXT);
    item->label = lv_label_create(&item->obj);
    // Long text continues on further lines within the width that the flex growth below gives the
    // label.
    lv_label_set_long_mode(item->label, LV_LABEL_LONG_MODE_WRAP);
    lv_label_set_text(item->label, label);
    lv_obj_set_flex_grow(item->label, 1);
    // The first row gets the focus while it is created, before it has a cursor to receive the
    // state; without this its cursor would look unfocused until the focus moved away and back.
    if(lv_group_get_focused(submenu->group) == &item->obj) lv_obj_add_state(item->cursor, LV_STATE_FOCUSED);
}

} // extern "C"
