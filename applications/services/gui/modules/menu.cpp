// The icon menu.
#include "menu_i.h"

#include "core/check.h"

namespace {

// Shows a scroll of selectable rows and hands the activated one to the callback stored with it. A
// key reaches menu_input_callback, which passes the menu's focus group to list_input together with
// menu_item_activate as the action for a row. The records begin with their LVGL object, so an
// object pointer casts straight to Menu or MenuItem. Rows and their parts are children of the
// menu: deleting the menu object deletes them first, and menu_destructor then gives up the group.
Menu* menu_checked(Menu* menu) {
    vexa_check(menu);
    return menu;
}

// The index is the caller's own number, returned as given to menu_add_item; it need not match the
// row's position or be unique.
void menu_item_activate(lv_obj_t* row) {
    auto* item = reinterpret_cast<MenuItem*>(row);
    if(item->callback) item->callback(item->index, item->context);
}

bool menu_input_callback(Widget* widget, const InputEvent* event) {
    return list_input(reinterpret_cast<Menu*>(widget)->group, event, menu_item_activate);
}

void menu_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    Menu* menu = reinterpret_cast<Menu*>(obj);
    menu->group = list_setup(&menu->base, menu_input_callback);
}

void menu_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    Menu* menu = reinterpret_cast<Menu*>(obj);
    list_teardown(menu->group);
    menu->group = nullptr;
}

// The base class goes first, and a result other than OK means the row may no longer exist, so its
// parts are left alone. LVGL puts the focused state on the row only, hence the copy to the parts.
void menu_item_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    if(lv_obj_event_base(class_p, e) != LV_RESULT_OK) return;
    auto* item = static_cast<MenuItem*>(lv_event_get_current_target(e));
    lv_obj_t* const parts[] = {item->icon, item->sub_label, item->arrow};
    list_row_mirror_focus(e, parts, 3);
}

} // namespace

extern "C" {

const lv_obj_class_t menu_lvgl_class = list_class(&widget_lvgl_class, "widget-menu", sizeof(Menu),
    menu_constructor, menu_destructor, nullptr, LV_PCT(100), LV_PCT(100));

// LVGL allocates as many bytes as the class states, so the size must be that of MenuItem, not of a
// plain object.
const lv_obj_class_t menu_item_lvgl_class = list_row_class("menu-item", sizeof(MenuItem), menu_item_event);

const lv_obj_class_t menu_icon_lvgl_class = list_class(&lv_image_class, "menu-icon", sizeof(lv_image_t));

const lv_obj_class_t menu_sublabel_lvgl_class = list_label_class("menu-sublabel");

const lv_obj_class_t menu_arrow_lvgl_class = list_label_class("menu-arrow");

Menu* menu_alloc(Widget* parent) {
    return reinterpret_cast<Menu*>(widget_alloc_of_class(&menu_lvgl_class, parent));
}

void menu_free(Menu* menu) {
    lv_obj_delete(&menu_checked(menu)->base.obj);
}

Widget* menu_get_base(Menu* menu) {
    return &menu_checked(menu)->base;
}

void menu_add_item(Menu* menu, const char* label, const char* sub_label, const char* icon_source, uint32_t index,
                   MenuItemCallback callback, void* context) {
    menu_checked(menu);
    vexa_check(label);
    vexa_check(icon_source);
    auto* item = reinterpret_cast<MenuItem*>(list_row_create(&menu_item_lvgl_class, &menu->base, menu->group));
    item->index = index;
    item->callback = callback;
    item->context = context;
    item->icon = list_part_create(&menu_icon_lvgl_class, &item->obj);
    lv_image_set_src(item->icon, icon_source);
    item->label = lv_label_create(&item->obj);
    lv_label_set_text(item->label, label);
    // The label takes the width left over, which pushes the sub-label and arrow to the far end.
    lv_obj_set_flex_grow(item->label, 1);
    item->sub_label = list_part_create(&menu_sublabel_lvgl_class, &item->obj);
    lv_label_set_long_mode(item->sub_label, LV_LABEL_LONG_MODE_CLIP);
    item->arrow = list_part_create(&menu_arrow_lvgl_class, &item->obj);
    if(sub_label) {
        lv_label_set_text(item->sub_label, sub_label);
        // An empty sub-label is hidden but the row keeps its arrow; only null selects the branch
        // without ">".
        if(sub_label[0] == '\0') lv_obj_add_flag(item->sub_label, LV_OBJ_FLAG_HIDDEN);
        lv_label_set_text(item->arrow, ">");
    } else {
        lv_label_set_text(item->sub_label, "");
        lv_label_set_text(item->arrow, "");
    }
    // A row added to an empty group was focused before its parts existed.
    if(lv_group_get_focused(menu->group) == &item->obj) {
        lv_obj_t* const parts[] = {item->icon, item->sub_label, item->arrow};
        for(lv_obj_t* part : parts) lv_obj_add_state(part, LV_STATE_FOCUSED);
    }
}

} // extern "C"
