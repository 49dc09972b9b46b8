// The title card: a centred flex row of a library image and a title label in white.
#include "app_title_card_i.h"

#include "core/check.h"

namespace {

// Builds the card from a library image and a label of its own class, both children of the card and
// deleted with it. The constructor lays them out as a row and stores their pointers, which the
// image and text setters then use. The setters stop the system on a null card or string.
void app_title_card_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    AppTitleCard* card = reinterpret_cast<AppTitleCard*>(obj);
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(obj, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    card->image = lv_image_create(obj);
    // Created in two steps because the label has its own class: the first allocates it, the second
    // applies the theme and runs the constructors.
    card->label = lv_obj_class_create_obj(&app_title_card_label_lvgl_class, obj);
    lv_obj_class_init_obj(card->label);
    // A local style, so it takes precedence over a text colour from the theme.
    lv_obj_set_style_text_color(card->label, lv_color_white(), LV_PART_MAIN | LV_STATE_DEFAULT);
}

AppTitleCard* app_title_card_checked(AppTitleCard* card) {
    vexa_check(card);
    return card;
}

} // namespace

extern "C" {

// Needs no destructor, as the library deletes the children with the card.
const lv_obj_class_t app_title_card_lvgl_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = app_title_card_constructor,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .name = "widget-app-title-card",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .editable = LV_OBJ_CLASS_EDITABLE_FALSE,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_FALSE,
    .instance_size = sizeof(AppTitleCard),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

// Adds no behaviour to the library label; the separate class lets a theme tell this label from
// others.
const lv_obj_class_t app_title_card_label_lvgl_class = {
    .base_class = &lv_label_class,
    .constructor_cb = nullptr,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .name = "app-title-card-label",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_FALSE,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_FALSE,
    .instance_size = sizeof(lv_label_t),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

AppTitleCard* app_title_card_alloc(Widget* parent) {
    return reinterpret_cast<AppTitleCard*>(widget_alloc_of_class(&app_title_card_lvgl_class, parent));
}

// Deletes the image and label too, so pointers to them end here.
void app_title_card_free(AppTitleCard* card) {
    lv_obj_delete(&app_title_card_checked(card)->base.obj);
}

Widget* app_title_card_get_base(AppTitleCard* card) {
    return &app_title_card_checked(card)->base;
}

void app_title_card_set_image(AppTitleCard* card, const char* file_path) {
    app_title_card_checked(card);
    vexa_check(file_path);
    // Cleared first, so a file that does not load leaves the icon empty, not the old one.
    lv_image_set_src(card->image, nullptr);
    lv_image_set_src(card->image, file_path);
}

void app_title_card_set_text(AppTitleCard* card, const char* text) {
    app_title_card_checked(card);
    vexa_check(text);
    lv_label_set_text(card->label, text);
}

} // extern "C"
