// The navigation bar.
#include "nav_bar_i.h"

#include "core/check.h"

#include <cstdlib>
#include <string>

namespace {

// Lays out a header image, a header text and a breadcrumb trail in one row, each hidden until it
// has something to show. The trail is a stack of borrowed string pointers: pushing and popping
// change the stack and then call nav_bar_update_breadcrumbs, which rebuilds the whole text from
// it. Because earlier names are read again at each rebuild, they must stay valid while they are on
// the stack. The bar owns only the pointer array, which its destructor frees.
constexpr uint32_t nav_bar_grey = 0x777777;

NavBar* nav_bar_checked(NavBar* bar) {
    vexa_check(bar);
    return bar;
}

// Starts hidden because the flex layout skips hidden children, so an unused label takes neither
// width nor a column gap.
lv_obj_t* nav_bar_label(lv_obj_t* parent) {
    lv_obj_t* label = lv_label_create(parent);
    lv_obj_set_style_text_font(label, lv_theme_get_font_small(parent), 0);
    lv_obj_set_style_text_color(label, lv_color_hex(nav_bar_grey), 0);
    lv_obj_add_flag(label, LV_OBJ_FLAG_HIDDEN);
    return label;
}

// The children are laid out in the order they are created: image, header text, trail.
void nav_bar_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    NavBar* bar = reinterpret_cast<NavBar*>(obj);
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(obj, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    lv_obj_set_style_pad_column(obj, 3, 0);
    bar->header_image = lv_image_create(obj);
    lv_obj_add_flag(bar->header_image, LV_OBJ_FLAG_HIDDEN);
    bar->header_label = nav_bar_label(obj);
    lv_obj_set_style_text_align(bar->header_label, LV_TEXT_ALIGN_CENTER, 0);
    bar->breadcrumbs_label = nav_bar_label(obj);
    // Without recolouring, the colour marks that nav_bar_update_breadcrumbs puts around the newest
    // name would appear as text.
    lv_label_set_recolor(bar->breadcrumbs_label, true);
    bar->locations = {};
}

void nav_bar_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    NavBar* bar = reinterpret_cast<NavBar*>(obj);
    free(bar->locations.names);
    bar->locations = {};
}

} // namespace

extern "C" {

const lv_obj_class_t nav_bar_lvgl_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = nav_bar_constructor,
    .destructor_cb = nav_bar_destructor,
    .event_cb = nullptr,
    .name = "widget-nav-bar",
    .width_def = LV_PCT(100),
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_FALSE,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_FALSE,
    .instance_size = sizeof(NavBar),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

NavBar* nav_bar_alloc(Widget* parent) {
    return reinterpret_cast<NavBar*>(widget_alloc_of_class(&nav_bar_lvgl_class, parent));
}

void nav_bar_free(NavBar* bar) {
    lv_obj_delete(&nav_bar_checked(bar)->base.obj);
}

Widget* nav_bar_get_base(NavBar* bar) {
    return &nav_bar_checked(bar)->base;
}

// Null also clears the source, so the image drops the previous file instead of just hiding it.
void nav_bar_set_header_image(NavBar* bar, const char* file_path) {
    nav_bar_checked(bar);
    if(!file_path) {
        lv_image_set_src(bar->header_image, nullptr);
        lv_obj_add_flag(bar->header_image, LV_OBJ_FLAG_HIDDEN);
        return;
    }
    lv_image_set_src(bar->header_image, file_path);
    lv_obj_remove_flag(bar->header_image, LV_OBJ_FLAG_HIDDEN);
}

void nav_bar_set_header_text(NavBar* bar, const char* text) {
    nav_bar_checked(bar);
    if(!text) {
        lv_label_set_text(bar->header_label, "");
        lv_obj_add_flag(bar->header_label, LV_OBJ_FLAG_HIDDEN);
        return;
    }
    lv_label_set_text(bar->header_label, text);
    lv_obj_remove_flag(bar->header_label, LV_OBJ_FLAG_HIDDEN);
}

// The array grows by doubling: the first push makes room for 4 names, the fifth for 8. With a null
// array, realloc acts as malloc, so the first push needs no case of its own.
void nav_bar_push_location(NavBar* bar, const char* location_name) {
    nav_bar_checked(bar);
    vexa_check(location_name);
    NavBarLocations& locations = bar->locations;
    if(locations.count == locations.capacity) {
        const uint32_t capacity = locations.capacity ? locations.capacity * 2 : 4;
        auto* names = static_cast<const char**>(realloc(locations.names, capacity * sizeof(const char*)));
        // Tested before it is stored, so the old array pointer is not replaced by null.
        vexa_check(names);
        locations.names = names;
        locations.capacity = capacity;
    }
    locations.names[locations.count++] = location_name;
    nav_bar_update_breadcrumbs(bar);
}

void nav_bar_pop_location(NavBar* bar) {
    nav_bar_checked(bar);
    vexa_check(bar->locations.count > 0, "No location to pop");
    // Only the count drops; the slot and the capacity stay for the next push.
    bar->locations.count--;
    nav_bar_update_breadcrumbs(bar);
}

void nav_bar_update_breadcrumbs(NavBar* bar) {
    const NavBarLocations& locations = bar->locations;
    if(locations.count == 0) {
        lv_obj_add_flag(bar->breadcrumbs_label, LV_OBJ_FLAG_HIDDEN);
        return;
    }
    std::string text;
    // All but the last name, in the label's grey. For the stack Home, Settings the finished text
    // is ">  Home  >  #FFFFFF Settings #", where the marks make only Settings white. The label
    // keeps its own copy of the text, so the local string may go.
    for(uint32_t i = 0; i + 1 < locations.count; i++) text += std::string(">  ") + locations.names[i] + "  ";
    text += std::string(">  #FFFFFF ") + locations.names[locations.count - 1] + " #";
    lv_label_set_text(bar->breadcrumbs_label, text.c_str());
    lv_obj_remove_flag(bar->breadcrumbs_label, LV_OBJ_FLAG_HIDDEN);
}

} // extern "C"
