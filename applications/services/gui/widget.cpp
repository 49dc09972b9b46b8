// The widget base class and its operations.
#include "widget_class.h"

#include "core/check.h"

namespace {

// Wraps library objects as Widgets: creation goes through the library's class system, and most
// operations turn the Widget into its object with widget_obj, which stops on null, before calling
// the library. Input takes a path of its own through widget_input, from the widget's callback to
// its child Widgets and last to the default scrolling. That scrolling depends on the scrollbar
// mode, which the constructor sets to off, so a plain widget does not scroll until a mode is
// chosen.
void widget_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    lv_obj_set_scrollbar_mode(obj, LV_SCROLLBAR_MODE_OFF);
}

lv_obj_t* widget_obj(Widget* widget) {
    vexa_check(widget);
    return &widget->obj;
}

// The default feed of a widget that keeps its scrollbar: Short Up/Down scroll its content by an
// eighth of its display's height, bounded by the content.
bool widget_default_feed(Widget* widget, const InputEvent* event) {
    lv_obj_t* obj = &widget->obj;
    // The scrollbar mode doubles as the switch for key scrolling, so a widget with its bar off
    // leaves the event to others.
    if(lv_obj_get_scrollbar_mode(obj) == LV_SCROLLBAR_MODE_OFF) return false;
    if(event->type != InputTypeShort) return false;
    if(event->key != InputKeyUp && event->key != InputKeyDown) return false;
    // A display 80 pixels high gives steps of 10. The step follows the display and not the widget,
    // so small and large widgets scroll at the same pace.
    const int32_t step = lv_display_get_vertical_resolution(lv_obj_get_display(obj)) / 8;
    // Up is "next": the view moves towards the end of the content, so the content moves up.
    lv_obj_scroll_by_bounded(obj, 0, event->key == InputKeyUp ? -step : step, LV_ANIM_OFF);
    return true;
}

} // namespace

extern "C" {

const lv_obj_class_t widget_lvgl_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = widget_constructor,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .name = "widget",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .editable = LV_OBJ_CLASS_EDITABLE_FALSE,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_FALSE,
    .instance_size = sizeof(Widget),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

bool widget_is_widget(const lv_obj_t* obj) {
    // Base classes count as well, so widgets of derived classes pass while plain library objects
    // do not.
    return lv_obj_has_class(obj, &widget_lvgl_class);
}

Widget* widget_alloc_of_class(const lv_obj_class_t* class_p, Widget* parent) {
    vexa_check(parent);
    // Creation only allocates the object and links it to its parent. The next call applies the
    // theme and runs the constructors, base class first, so the object is not ready for use
    // between the two.
    lv_obj_t* obj = lv_obj_class_create_obj(class_p, &parent->obj);
    lv_obj_class_init_obj(obj);
    // Valid because obj is the first member of Widget, and because class_p must derive from
    // widget_lvgl_class and so be at least as large as a Widget.
    return reinterpret_cast<Widget*>(obj);
}

Widget* widget_alloc(Widget* parent) {
    return widget_alloc_of_class(&widget_lvgl_class, parent);
}

void widget_free(Widget* widget) {
    lv_obj_delete(widget_obj(widget));
}

void widget_set_visible(Widget* widget, bool visible) {
    // The library stores the opposite, a hidden flag, so the value is inverted here and again in
    // widget_is_visible.
    lv_obj_set_flag(widget_obj(widget), LV_OBJ_FLAG_HIDDEN, !visible);
}

bool widget_is_visible(Widget* widget) {
    return !lv_obj_has_flag(widget_obj(widget), LV_OBJ_FLAG_HIDDEN);
}

void widget_set_ignore_layout(Widget* widget, bool ignore) {
    lv_obj_set_flag(widget_obj(widget), LV_OBJ_FLAG_IGNORE_LAYOUT, ignore);
}

void widget_set_width(Widget* widget, int32_t width) {
    lv_obj_set_width(widget_obj(widget), width);
}

void widget_set_height(Widget* widget, int32_t height) {
    lv_obj_set_height(widget_obj(widget), height);
}

void widget_set_size(Widget* widget, int32_t width, int32_t height) {
    lv_obj_set_size(widget_obj(widget), width, height);
}

int32_t widget_get_width(Widget* widget) {
    return lv_obj_get_width(widget_obj(widget));
}

int32_t widget_get_height(Widget* widget) {
    return lv_obj_get_height(widget_obj(widget));
}

void widget_set_pos(Widget* widget, int32_t x, int32_t y) {
    lv_obj_set_pos(widget_obj(widget), x, y);
}

void widget_set_pos_y(Widget* widget, int32_t y) {
    lv_obj_set_y(widget_obj(widget), y);
}

void widget_set_align(Widget* widget, Align align) {
    lv_obj_t* obj = widget_obj(widget);
    // Checked before the cast, since the number is handed on unchanged and AlignMax is not an
    // alignment inside the parent.
    vexa_check(align < AlignMax);
    lv_obj_set_align(obj, static_cast<lv_align_t>(align));
}

void widget_set_scrollbar_mode(Widget* widget, WidgetScrollBarMode mode) {
    lv_obj_t* obj = widget_obj(widget);
    vexa_check(mode < WidgetScrollBarModeCount);
    lv_obj_set_scrollbar_mode(obj, static_cast<lv_scrollbar_mode_t>(mode));
}

void widget_set_background_color(Widget* widget, Color color, float opacity) {
    lv_obj_t* obj = widget_obj(widget);
    lv_obj_set_style_bg_color(obj, widget_color(color), LV_PART_MAIN | LV_STATE_DEFAULT);
    // The fraction is cut off: 0.5 gives 127 and 1.0 gives 255. Nothing clamps the value, so the
    // caller has to stay within 0.0 to 1.0.
    lv_obj_set_style_bg_opa(obj, static_cast<lv_opa_t>(opacity * 255.0f), LV_PART_MAIN | LV_STATE_DEFAULT);
}

void widget_set_padding(Widget* widget, int32_t left, int32_t right, int32_t top, int32_t bottom) {
    lv_obj_t* obj = widget_obj(widget);
    lv_obj_set_style_pad_left(obj, left, LV_PART_MAIN | LV_STATE_DEFAULT);
    lv_obj_set_style_pad_right(obj, right, LV_PART_MAIN | LV_STATE_DEFAULT);
    lv_obj_set_style_pad_top(obj, top, LV_PART_MAIN | LV_STATE_DEFAULT);
    lv_obj_set_style_pad_bottom(obj, bottom, LV_PART_MAIN | LV_STATE_DEFAULT);
}

void widget_set_input_feed_callback(Widget* widget, WidgetInputFeedCallback callback) {
    vexa_check(widget);
    widget->input_feed_callback = callback;
}

bool widget_input(Widget* widget, const InputEvent* event) {
    lv_obj_t* obj = widget_obj(widget);
    vexa_check(event);
    // Tested before the callback, so a hidden widget's own callback is not called and its children
    // are not reached.
    if(lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN)) return false;
    // A callback that returns true keeps the event from the children. One that returns false has
    // seen it, and the event still goes on.
    if(widget->input_feed_callback && widget->input_feed_callback(widget, event)) return true;
    // Every child Widget gets the event, even after one of them has taken it.
    bool consumed = false;
    for(uint32_t i = 0; i < lv_obj_get_child_count(obj); i++) {
        lv_obj_t* child = lv_obj_get_child(obj, static_cast<int32_t>(i));
        // Library objects that are not Widgets are passed over together with whatever lies below
        // them. The recursion applies the same order of callback, children and scrolling to each
        // child.
        if(child && widget_is_widget(child) && widget_input(reinterpret_cast<Widget*>(child), event)) consumed = true;
    }
    if(consumed) return true;
    // Scrolling comes last, so a child that uses Up or Down keeps this widget from moving at the
    // same time.
    return widget_default_feed(widget, event);
}

} // extern "C"
