// The image: a Widget holding a library image, with a fallback for files that do not load.
#include "image_i.h"

#include "core/check.h"

namespace {

// Palette (blue, green, red, alpha), then nine rows of two bytes, leftmost pixel in the top bit.
constexpr uint8_t load_error_9x9_data[] = {
    0x00, 0x00, 0x00, 0x00, 0xFF, 0x00, 0xFF, 0xFF, // 0 transparent, 1 magenta
    0xFF, 0x80, // #########
    0xC1, 0x80, // ##.....##
    0xA2, 0x80, // #.#...#.#
    0x94, 0x80, // #..#.#..#
    0x88, 0x80, // #...#...#
    0x94, 0x80, // #..#.#..#
    0xA2, 0x80, // #.#...#.#
    0xC1, 0x80, // ##.....##
    0xFF, 0x80, // #########
};

void image_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    reinterpret_cast<Image*>(obj)->image = lv_image_create(obj);
}

Image* image_checked(Image* image) {
    vexa_check(image);
    return image;
}

} // namespace

extern "C" {

const lv_image_dsc_t I_load_error_9x9 = {
    .header = {.magic = LV_IMAGE_HEADER_MAGIC, .cf = LV_COLOR_FORMAT_I1, .flags = 0, .w = 9, .h = 9, .stride = 2,
               .reserved_2 = 0},
    .data_size = sizeof(load_error_9x9_data),
    .data = load_error_9x9_data,
    .reserved = nullptr,
    .reserved_2 = nullptr,
};

const lv_obj_class_t image_lvgl_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = image_constructor,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .name = "widget-image",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_FALSE,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_FALSE,
    .instance_size = sizeof(Image),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

Image* image_alloc(Widget* parent) {
    return reinterpret_cast<Image*>(widget_alloc_of_class(&image_lvgl_class, parent));
}

void image_free(Image* image) {
    lv_obj_delete(&image_checked(image)->base.obj);
}

Widget* image_get_base(Image* image) {
    return &image_checked(image)->base;
}

bool image_set_source(Image* image, const char* file_path) {
    image_checked(image);
    vexa_check(file_path);
    // The library keeps its old source when a new one does not load: clear it first.
    lv_image_set_src(image->image, nullptr);
    lv_image_set_src(image->image, file_path);
    if(lv_image_get_src(image->image) != nullptr) return true;
    lv_image_set_src(image->image, &I_load_error_9x9);
    return false;
}

} // extern "C"
