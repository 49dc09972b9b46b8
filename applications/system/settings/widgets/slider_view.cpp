// The settings application's slider: the bar over the "< value >" line, and level images.
#include "slider_view_i.h"

#include "core/check.h"

#include <cstdlib>
#include <cstring>

namespace {

// Style selectors that join a part of an object with its default state, for the local styles set
// below.
constexpr lv_style_selector_t main_part = LV_PART_MAIN | LV_STATE_DEFAULT;
constexpr lv_style_selector_t indicator_part = LV_PART_INDICATOR | LV_STATE_DEFAULT;

// Returns the pointer it checked, so a public function can check and use it in one expression.
SliderView* slider_check(SliderView* slider) {
    vexa_check(slider);
    return slider;
}

// LVGL creates an object in two steps: the first allocates it under its parent, the second applies
// the theme and runs the constructors. Passing the class is what lets a theme tell the slider's
// parts apart.
lv_obj_t* make(const lv_obj_class_t* class_p, lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(class_p, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

void set_disabled(lv_obj_t* obj, bool disabled) {
    if(disabled) {
        lv_obj_add_state(obj, LV_STATE_DISABLED);
    } else {
        lv_obj_remove_state(obj, LV_STATE_DISABLED);
    }
}

// Needs low <= high, which slider_view_set_range enforces for the slider's limits.
int32_t clamp(int32_t value, int32_t low, int32_t high) {
    return value < low ? low : (value > high ? high : value);
}

// Brings bar, label, arrows and image in line with the slider's fields, and has to follow every
// change to value, range, suffix or images. It never calls the callback; only key input does that.
void slider_view_update(SliderView* slider) {
    lv_bar_set_value(slider->bar, slider->value, LV_ANIM_OFF);
    // The cast makes the argument fit %ld whichever integer type int32_t is on the platform.
    lv_label_set_text_fmt(slider->value_label, "%ld%s", static_cast<long>(slider->value),
                          slider->suffix ? slider->suffix : "");
    // When minimum and maximum are equal, both arrows are disabled.
    set_disabled(slider->left_arrow_label, slider->value <= slider->min_value);
    set_disabled(slider->right_arrow_label, slider->value >= slider->max_value);
    lv_obj_t* show = nullptr;
    // The first image whose level is at or below the value wins, in the order of adding. With
    // levels 1 and 0, value 5 takes the first and value 0 the second; a value below every level
    // leaves show null.
    for(size_t i = 0; i < slider->level_image_count; i++) {
        if(slider->level_images[i].level <= slider->value) {
            show = slider->level_images[i].image;
            break;
        }
    }
    // Only the old and the new image are touched, which keeps at most one visible.
    if(show != slider->active_image) {
        if(slider->active_image) lv_obj_add_flag(slider->active_image, LV_OBJ_FLAG_HIDDEN);
        if(show) lv_obj_remove_flag(show, LV_OBJ_FLAG_HIDDEN);
        slider->active_image = show;
    }
}

// Short Up and Short Down within the range move the value and report it; anything else,
// and a key at its limit, is left to others.
bool slider_view_input(Widget* widget, const InputEvent* event) {
    // The cast works because the Widget is the base at the start of SliderView.
    SliderView* slider = reinterpret_cast<SliderView*>(widget);
    if(event->type != InputTypeShort) return false;
    // The limit is tested before the step is added, so a key at the limit is passed on, while a
    // step that would overshoot is consumed and clamped: 97 + 5 gives 100.
    if(event->key == InputKeyUp && slider->value < slider->max_value) {
        slider->value = clamp(slider->value + slider->step, slider->min_value, slider->max_value);
    } else if(event->key == InputKeyDown && slider->value > slider->min_value) {
        slider->value = clamp(slider->value - slider->step, slider->min_value, slider->max_value);
    } else {
        return false;
    }
    // The panel is updated before the callback runs, so the callback finds the slider already
    // showing the value it is given.
    slider_view_update(slider);
    if(slider->callback) slider->callback(slider->value, slider->context);
    return true;
}

// LVGL runs this while the object is being initialised. The bar has to be made first, as the
// default range is read from it.
void slider_view_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    SliderView* slider = reinterpret_cast<SliderView*>(obj);
    slider->bar = make(&slider_view_bar_lvgl_class, obj);
    lv_obj_set_style_bg_opa(slider->bar, LV_OPA_COVER, indicator_part);
    lv_obj_t* line = make(&slider_view_text_container_lvgl_class, obj);
    lv_obj_set_flex_flow(line, LV_FLEX_FLOW_ROW);
    lv_obj_set_style_text_color(line, lv_color_white(), main_part);
    slider->left_arrow_label = make(&slider_view_arrow_label_lvgl_class, line);
    lv_label_set_text(slider->left_arrow_label, "<");
    slider->value_label = make(&lv_label_class, line);
    slider->right_arrow_label = make(&slider_view_arrow_label_lvgl_class, line);
    lv_label_set_text(slider->right_arrow_label, ">");
    slider->min_value = lv_bar_get_min_value(slider->bar);
    slider->max_value = lv_bar_get_max_value(slider->bar);
    slider->step = 1;
    slider->value = 0;
    slider->base.input_feed_callback = slider_view_input;
    // Comes last because it touches all the parts made above. It also reads the suffix, the image
    // count and the active image, which are not set here: LVGL zeroes an instance before its
    // constructors run.
    slider_view_update(slider);
}

// Frees just the two heap blocks the slider owns; the bar, labels and images are child objects,
// which LVGL deletes along with it.
void slider_view_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    SliderView* slider = reinterpret_cast<SliderView*>(obj);
    free(slider->suffix);
    free(slider->level_images);
}

// Describes a class that adds no behaviour to its base, only an identity for the themes. size has
// to be the size of the base's own struct, since the base's constructor fills it in.
constexpr lv_obj_class_t part_class(const lv_obj_class_t* base, const char* name, uint32_t size,
                                    int32_t width = LV_SIZE_CONTENT, int32_t height = LV_SIZE_CONTENT) {
    return lv_obj_class_t{
        .base_class = base,
        .constructor_cb = nullptr,
        .destructor_cb = nullptr,
        .event_cb = nullptr,
        .name = name,
        .width_def = width,
        .height_def = height,
        .editable = LV_OBJ_CLASS_EDITABLE_FALSE,
        .group_def = LV_OBJ_CLASS_GROUP_DEF_FALSE,
        .instance_size = size,
        .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
    };
}

} // namespace

extern "C" {

// instance_size covers the whole SliderView, so the constructor's cast finds room for the fields
// behind the Widget.
const lv_obj_class_t slider_view_lvgl_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = slider_view_constructor,
    .destructor_cb = slider_view_destructor,
    .event_cb = nullptr,
    .name = "widget-slider-view",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .editable = LV_OBJ_CLASS_EDITABLE_FALSE,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_FALSE,
    .instance_size = sizeof(SliderView),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

// The full width and height are defaults only, which a theme can replace.
const lv_obj_class_t slider_view_bar_lvgl_class =
    part_class(&lv_bar_class, "slider-view-bar", sizeof(lv_bar_t), LV_PCT(100), LV_PCT(100));
const lv_obj_class_t slider_view_arrow_label_lvgl_class =
    part_class(&lv_label_class, "slider-view-arrow-label", sizeof(lv_label_t));
const lv_obj_class_t slider_view_text_container_lvgl_class =
    part_class(&lv_obj_class, "slider-view-text-container", sizeof(lv_obj_t));
const lv_obj_class_t slider_view_image_lvgl_class =
    part_class(&lv_image_class, "slider-view-image", sizeof(lv_image_t));

SliderView* slider_view_alloc(Widget* parent) {
    vexa_check(parent);
    return reinterpret_cast<SliderView*>(widget_alloc_of_class(&slider_view_lvgl_class, parent));
}

// A null slider stops here too, through the check in slider_view_get_base.
void slider_view_free(SliderView* slider_view) {
    widget_free(slider_view_get_base(slider_view));
}

Widget* slider_view_get_base(SliderView* slider_view) {
    return &slider_check(slider_view)->base;
}

void slider_view_set_range(SliderView* slider_view, int32_t min, int32_t max) {
    SliderView* slider = slider_check(slider_view);
    vexa_check(max >= min);
    // The bar gets its new limits before the update hands it the value, as LVGL clamps a bar's
    // value to the range in force.
    lv_bar_set_range(slider->bar, min, max);
    slider->min_value = min;
    slider->max_value = max;
    slider->value = clamp(slider->value, min, max);
    slider_view_update(slider);
}

// The current value is not moved onto the new step's grid; 97 with step 5 stays 97 until a key is
// pressed.
void slider_view_set_step(SliderView* slider_view, int32_t step) {
    SliderView* slider = slider_check(slider_view);
    vexa_check(step > 0);
    slider->step = step;
}

// A value out of range is clamped, not refused. The callback isn't called, so an owner can copy a
// value from one slider to another without starting a loop of reports.
void slider_view_set_value(SliderView* slider_view, int32_t value) {
    SliderView* slider = slider_check(slider_view);
    slider->value = clamp(value, slider->min_value, slider->max_value);
    slider_view_update(slider);
}

int32_t slider_view_get_value(SliderView* slider_view) {
    return slider_check(slider_view)->value;
}

// Keeps a copy of its own, so the caller's string may go away afterwards; nullptr removes the
// suffix.
void slider_view_set_suffix(SliderView* slider_view, const char* suffix) {
    SliderView* slider = slider_check(slider_view);
    free(slider->suffix);
    slider->suffix = suffix ? strdup(suffix) : nullptr;
    slider_view_update(slider);
}

// Styles the indicator alone, so the gradient runs over the filled part of the bar.
void slider_view_set_bar_gradient(SliderView* slider_view, Color start, Color end) {
    SliderView* slider = slider_check(slider_view);
    lv_obj_set_style_bg_color(slider->bar, widget_color(start), indicator_part);
    lv_obj_set_style_bg_grad_color(slider->bar, widget_color(end), indicator_part);
    lv_obj_set_style_bg_grad_dir(slider->bar, LV_GRAD_DIR_HOR, indicator_part);
}

// Add images from the highest level down, because the update stops at the first level that fits.
void slider_view_add_level_image(SliderView* slider_view, int32_t level, const char* file_path) {
    SliderView* slider = slider_check(slider_view);
    vexa_check(file_path);
    lv_obj_t* image = make(&slider_view_image_lvgl_class, &slider->base.obj);
    lv_image_set_src(image, file_path);
    // Has to start hidden: the update hides just the image that was active, so a new one that
    // doesn't match would otherwise stay visible.
    lv_obj_add_flag(image, LV_OBJ_FLAG_HIDDEN);
    const size_t count = slider->level_image_count + 1;
    LevelImage* images = static_cast<LevelImage*>(malloc(count * sizeof(LevelImage)));
    // Skipped for the first image, when the old array is null and memcpy must not be given it.
    if(slider->level_image_count) memcpy(images, slider->level_images, slider->level_image_count * sizeof(LevelImage));
    free(slider->level_images);
    images[count - 1] = {level, image};
    slider->level_images = images;
    slider->level_image_count = count;
    // Shows the new image at once if it is the match for the current value.
    slider_view_update(slider);
}

// The context is passed back unchanged and not owned, so it has to live as long as the callback is
// set. A null callback turns the reports off.
void slider_view_set_callback(SliderView* slider_view, SliderViewCallback callback, void* context) {
    SliderView* slider = slider_check(slider_view);
    slider->callback = callback;
    slider->context = context;
}

} // extern "C"
