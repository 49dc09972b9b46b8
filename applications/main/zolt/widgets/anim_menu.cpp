// The two-item menu of the front display, drawn by one animation file.
#include "anim_menu_i.h"

#include "core/check.h"

namespace {

// Runs the menu as frame ranges of a single animation. A short key press either moves to the other
// item, by setting the current item's scroll range and then the other's idle loop, or reports the
// current item through the callback. The ranges are computed from the frame counts and current
// index in the instance, so anim_menu_set_source must succeed before keys are handled.
AnimMenu* anim_menu_check(AnimMenu* menu) {
    vexa_check(menu);
    return menu;
}

// Item `item`'s first frame: each item holds its idle loop, then its scroll to the other.
uint32_t anim_menu_item_begin(const AnimMenu* menu, uint32_t item) {
    // With 10 idle and 5 transition frames, item 1 begins at frame 15.
    return item * (menu->idle_frames + menu->transition_frames);
}

void anim_menu_play_idle(AnimMenu* menu, uint32_t item, bool wait_end) {
    const uint32_t begin = anim_menu_item_begin(menu, item);
    // The last frame is inclusive: 10 idle frames from 15 end at 24. A zero count would wrap below
    // the start.
    anim_image_set_range(&menu->base, begin, begin + menu->idle_frames - 1, true, wait_end);
}

// Scrolls once from the current item to `item`, whose idle loop follows.
void anim_menu_move_to(AnimMenu* menu, uint32_t item) {
    const uint32_t begin = anim_menu_item_begin(menu, menu->current_idx) + menu->idle_frames;
    anim_image_set_range(&menu->base, begin, begin + menu->transition_frames - 1, false, false);
    // Waiting for the end lets the scroll play out instead of being replaced at once.
    anim_menu_play_idle(menu, item, true);
    // Changed only after the scroll range was taken from the old item, but without waiting for the
    // animation: Ok during a scroll already reports the new item.
    menu->current_idx = item;
}

bool anim_menu_input(Widget* widget, const InputEvent* event) {
    // Valid because the widget is the first member of the animation base, itself first in
    // AnimMenu.
    AnimMenu* menu = reinterpret_cast<AnimMenu*>(widget);
    if(event->type != InputTypeShort) return false;
    switch(event->key) {
    case InputKeyUp:
        if(menu->current_idx == 0) anim_menu_move_to(menu, 1);
        // Also true when item 1 is already shown and nothing moves.
        return true;
    case InputKeyDown:
        if(menu->current_idx == 1) anim_menu_move_to(menu, 0);
        return true;
    case InputKeyOk:
    case InputKeyStart:
        if(menu->callback) menu->callback(menu->current_idx, menu->context);
        return true;
    default:
        return false;
    }
}

void anim_menu_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    widget_set_input_feed_callback(reinterpret_cast<Widget*>(obj), anim_menu_input);
}

}  // namespace

extern "C" {

const lv_obj_class_t anim_menu_class = {
    .base_class = &anim_image_lvgl_class,
    .constructor_cb = anim_menu_constructor,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .name = "widget-anim-menu",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_FALSE,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_FALSE,
    .instance_size = sizeof(AnimMenu),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

AnimMenu* anim_menu_alloc(Widget* parent) {
    // The class's instance_size makes the object large enough for this cast.
    return reinterpret_cast<AnimMenu*>(widget_alloc_of_class(&anim_menu_class, parent));
}

void anim_menu_free(AnimMenu* anim_menu) {
    widget_free(anim_menu_get_base(anim_menu));
}

void anim_menu_set_callback(AnimMenu* anim_menu, AnimMenuCallback callback, void* context) {
    AnimMenu* menu = anim_menu_check(anim_menu);
    menu->callback = callback;
    menu->context = context;
}

bool anim_menu_set_source(
    AnimMenu* anim_menu, const char* file_path, uint32_t idle_frames, uint32_t transition_frames) {
    AnimMenu* menu = anim_menu_check(anim_menu);
    vexa_check(file_path);
    vexa_check(idle_frames > 0 && transition_frames > 0);
    // Loading comes first, so a failure keeps the previous counts and index.
    if(!anim_image_set_source(&menu->base, file_path)) return false;
    menu->idle_frames = idle_frames;
    menu->transition_frames = transition_frames;
    menu->current_idx = 0;
    // No scroll precedes this loop, so it does not wait for a range to end.
    anim_menu_play_idle(menu, 0, false);
    anim_image_start(&menu->base);
    return true;
}

Widget* anim_menu_get_base(AnimMenu* anim_menu) {
    return &anim_menu_check(anim_menu)->base.base;
}

}  // extern "C"
