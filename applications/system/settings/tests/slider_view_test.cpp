// The settings slider under the real GUI service: its defaults, range, step, suffix, arrows,
// level images and keys, table by table, and the contracts that stop the system.
#include "slider_view_i.h"

#include "expect_crash.h"
#include "gui_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using gui_test::Env;

// Collects what the slider's callback reports, in order, so a test can also see that nothing was
// reported.
struct Reported {
    std::vector<int32_t> values;
};

// Matches the slider's callback type; context has to be a Reported that lives as long as the
// callback is set.
void record(int32_t value, void* context) {
    static_cast<Reported*>(context)->values.push_back(value);
}

// Calls the slider's input callback directly, past the GUI's input queue, so the result comes back
// at once: true if the key was consumed. Call it with the GUI lock held, as it redraws the slider.
bool feed(SliderView* slider, InputKey key, InputType type) {
    InputEvent event = {};
    event.key = key;
    event.type = type;
    return slider->base.input_feed_callback(&slider->base, &event);
}

// Returns a copy, so tests compare the characters and not the pointers.
std::string text_of(SliderView* slider) {
    return lv_label_get_text(slider->value_label);
}

bool disabled(lv_obj_t* obj) {
    return lv_obj_has_state(obj, LV_STATE_DISABLED);
}

// Looks at the object's own flag only; a hidden parent would go unnoticed.
bool shown(lv_obj_t* obj) {
    return !lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN);
}

// The slider sets no range of its own but reads it from the new LVGL bar, whose default is 0 to
// 100.
TEST(SliderView, StartsAtTheBarsRangeWithStepOneAndValueZero) {
    gui_test::run([](Env& env) {
        env.locked([&] {
            SliderView* slider = slider_view_alloc(env.root(GuiLayerIdMain, GuiDisplayIdFront));
            EXPECT_EQ(slider->min_value, 0);
            EXPECT_EQ(slider->max_value, 100);
            EXPECT_EQ(slider->step, 1);
            EXPECT_EQ(slider_view_get_value(slider), 0);
            EXPECT_EQ(text_of(slider), "0");
            EXPECT_EQ(std::string(lv_label_get_text(slider->left_arrow_label)), "<");
            EXPECT_EQ(std::string(lv_label_get_text(slider->right_arrow_label)), ">");
            // Value 0 is the minimum, so only the left arrow starts disabled.
            EXPECT_TRUE(disabled(slider->left_arrow_label));
            EXPECT_FALSE(disabled(slider->right_arrow_label));
            EXPECT_EQ(slider->active_image, nullptr);
            EXPECT_EQ(lv_obj_get_style_bg_opa(slider->bar, LV_PART_INDICATOR), LV_OPA_COVER);
            // Every part is of its own class, for the themes.
            EXPECT_EQ(lv_obj_get_class(&slider->base.obj), &slider_view_lvgl_class);
            EXPECT_EQ(lv_obj_get_class(slider->bar), &slider_view_bar_lvgl_class);
            EXPECT_EQ(lv_obj_get_class(slider->left_arrow_label), &slider_view_arrow_label_lvgl_class);
            // The line that holds the arrows and the value is reached as the parent of the value
            // label.
            EXPECT_EQ(lv_obj_get_class(lv_obj_get_parent(slider->value_label)),
                      &slider_view_text_container_lvgl_class);
            slider_view_free(slider);
        });
    });
}

// One slider goes through the whole test, so each check builds on the state left by the one
// before.
TEST(SliderView, StepsWithinTheRangeReportsAndLeavesKeysAtTheLimits) {
    gui_test::run([](Env& env) {
        env.locked([&] {
            SliderView* slider = slider_view_alloc(env.root(GuiLayerIdMain, GuiDisplayIdBack));
            Reported reported;
            slider_view_set_range(slider, 0, 100);
            slider_view_set_step(slider, 5);
            slider_view_set_suffix(slider, "%");
            // 97 is off the grid of five on purpose: the first Up gives 102 and has to be clamped
            // to 100.
            slider_view_set_value(slider, 97);
            slider_view_set_callback(slider, record, &reported);
            EXPECT_EQ(text_of(slider), "97%");

            // One key event and the state expected after it. The rows are fed to the same slider
            // in turn, so their order matters.
            struct Step {
                InputKey key;
                InputType type;
                bool consumed;
                int32_t value;
                const char* text;
                bool left_disabled, right_disabled;
            };
            const Step steps[] = {
                {InputKeyUp, InputTypeShort, true, 100, "100%", false, true},     // clamped to the maximum
                {InputKeyUp, InputTypeShort, false, 100, "100%", false, true},    // at the maximum: left alone
                {InputKeyDown, InputTypeShort, true, 95, "95%", false, false},
                {InputKeyDown, InputTypeLong, false, 95, "95%", false, false},    // only Short counts
                {InputKeyUp, InputTypeRepeat, false, 95, "95%", false, false},
                {InputKeyUp, InputTypePress, false, 95, "95%", false, false},
                {InputKeyOk, InputTypeShort, false, 95, "95%", false, false},     // other keys pass
                {InputKeyBack, InputTypeShort, false, 95, "95%", false, false},
            };
            for(const Step& s : steps) {
                // A key that isn't consumed is left for others, which is how Back can still reach
                // the application.
                EXPECT_EQ(feed(slider, s.key, s.type), s.consumed) << s.text;
                EXPECT_EQ(slider_view_get_value(slider), s.value);
                EXPECT_EQ(text_of(slider), s.text);
                // The bar has its own copy of the value and has to follow the slider's.
                EXPECT_EQ(lv_bar_get_value(slider->bar), s.value);
                EXPECT_EQ(disabled(slider->left_arrow_label), s.left_disabled) << s.text;
                EXPECT_EQ(disabled(slider->right_arrow_label), s.right_disabled) << s.text;
            }
            // Eight events but two reports: only the consumed ones call the callback.
            EXPECT_EQ(reported.values, (std::vector<int32_t>{100, 95}));

            // Down to the minimum, which takes no further Down.
            slider_view_set_value(slider, 3);
            // 3 - 5 = -2 is clamped to 0, and the report carries the clamped value.
            EXPECT_TRUE(feed(slider, InputKeyDown, InputTypeShort));
            EXPECT_EQ(slider_view_get_value(slider), 0);
            EXPECT_TRUE(disabled(slider->left_arrow_label));
            // At the minimum the key is passed on and nothing is added to the reports.
            EXPECT_FALSE(feed(slider, InputKeyDown, InputTypeShort));
            EXPECT_EQ(reported.values, (std::vector<int32_t>{100, 95, 0}));

            // Setting a value clamps it and reports nothing; a new range clamps the value.
            slider_view_set_value(slider, 150);
            EXPECT_EQ(slider_view_get_value(slider), 100);
            slider_view_set_value(slider, -3);
            EXPECT_EQ(slider_view_get_value(slider), 0);
            // The value 0 lies below the new range and is raised to 5, and the bar takes over the
            // same limits.
            slider_view_set_range(slider, 5, 50);
            EXPECT_EQ(slider_view_get_value(slider), 5);
            EXPECT_EQ(lv_bar_get_min_value(slider->bar), 5);
            EXPECT_EQ(lv_bar_get_max_value(slider->bar), 50);
            // Still the three reports from keys: neither setting a value nor changing the range
            // calls the callback.
            EXPECT_EQ(reported.values.size(), 3u);

            // No suffix: the plain number.
            slider_view_set_suffix(slider, nullptr);
            // Clearing the suffix redraws the label at once, without a change of value.
            EXPECT_EQ(text_of(slider), "5");
            slider_view_free(slider);
        });
    });
}

// Levels are searched in the order they were added and the first match wins, so the higher level
// has to be added first. With level 0 in front, 40 would match it and the sound-on image would
// never show.
TEST(SliderView, ShowsTheFirstLevelImageAtOrBelowTheValue) {
    gui_test::Card card;
    gui_test::run(gui_test::Options{card.path()}, [](Env& env) {
        const uint8_t on[4] = {255, 255, 255, 255};
        const uint8_t off[4] = {0, 0, 0, 0};
        // The files are written before any image is added, since LVGL opens an image by its path
        // when the source is set.
        ASSERT_TRUE(gui_test::write_file(env.storage, "/ext/on.bin", gui_test::grey_image_file(2, 2, on)));
        ASSERT_TRUE(gui_test::write_file(env.storage, "/ext/off.bin", gui_test::grey_image_file(2, 2, off)));
        env.locked([&] {
            SliderView* slider = slider_view_alloc(env.root(GuiLayerIdMain, GuiDisplayIdFront));
            slider_view_set_step(slider, 5);
            slider_view_set_value(slider, 40);
            slider_view_add_level_image(slider, 1, "/ext/on.bin");
            lv_obj_t* sound_on = slider->level_images[0].image;
            EXPECT_EQ(lv_obj_get_class(sound_on), &slider_view_image_lvgl_class);
            // The value was 40 before the image came, so adding it is enough to show it; no change
            // of value is needed.
            EXPECT_TRUE(shown(sound_on));
            slider_view_add_level_image(slider, 0, "/ext/off.bin");
            lv_obj_t* sound_off = slider->level_images[1].image;

            struct Case {
                int32_t value;
                lv_obj_t* image;
            };
            // 1 is the lowest value that still matches the first level. The list ends on 0 so that
            // the key press below starts from the sound-off image.
            const Case cases[] = {{40, sound_on}, {0, sound_off}, {1, sound_on}, {100, sound_on}, {0, sound_off}};
            for(const Case& c : cases) {
                slider_view_set_value(slider, c.value);
                EXPECT_EQ(slider->active_image, c.image) << c.value;
                EXPECT_EQ(shown(sound_on), c.image == sound_on) << c.value;
                EXPECT_EQ(shown(sound_off), c.image == sound_off) << c.value;
            }
            // Up from 0 by a key shows the sound-on image again.
            EXPECT_TRUE(feed(slider, InputKeyUp, InputTypeShort));
            EXPECT_EQ(slider->active_image, sound_on);

            // Below every level: no image.
            slider_view_set_range(slider, -10, 10);
            slider_view_set_value(slider, -5);
            EXPECT_EQ(slider->active_image, nullptr);
            // With no match the image shown last has to be hidden too, not left standing.
            EXPECT_FALSE(shown(sound_on));
            EXPECT_FALSE(shown(sound_off));
            slider_view_free(slider);
        });
    });
}

// Both sliders exist at the same time, which shows that the theme comes from the display of the
// root they were made on and not from a setting shared by all.
TEST(SliderView, EachDisplaysThemeStylesItsParts) {
    gui_test::run([](Env& env) {
        env.locked([&] {
            SliderView* back = slider_view_alloc(env.root(GuiLayerIdMain, GuiDisplayIdBack));
            // The theme's fixed height replaces the 100 percent that the bar's class gives as its
            // default.
            EXPECT_EQ(lv_obj_get_style_height(back->bar, LV_PART_MAIN), 12);
            EXPECT_EQ(lv_obj_get_style_pad_row(&back->base.obj, LV_PART_MAIN), 6);
            EXPECT_EQ(lv_obj_get_style_pad_column(lv_obj_get_parent(back->value_label), LV_PART_MAIN), 3);
            SliderView* front = slider_view_alloc(env.root(GuiLayerIdMain, GuiDisplayIdFront));
            EXPECT_EQ(lv_obj_get_style_pad_left(&front->base.obj, LV_PART_MAIN), 1);
            // The gap between the arrows and the value is the same in both themes.
            EXPECT_EQ(lv_obj_get_style_pad_column(lv_obj_get_parent(front->value_label), LV_PART_MAIN), 3);
            slider_view_free(front);
            slider_view_free(back);
        });
    });
}

TEST(SliderView, TheBarGradientGoesOnTheIndicator) {
    gui_test::run([](Env& env) {
        env.locked([&] {
            SliderView* slider = slider_view_alloc(env.root(GuiLayerIdMain, GuiDisplayIdFront));
            // lv_color_make takes red, green, blue, while the first field of Color is blue: {0x24,
            // 0x42, 0x10} has to come out as lv_color_make(0x10, 0x42, 0x24).
            slider_view_set_bar_gradient(slider, Color{0x24, 0x42, 0x10}, Color{0x4A, 0xA3, 0x16});
            EXPECT_TRUE(lv_color_eq(lv_obj_get_style_bg_color(slider->bar, LV_PART_INDICATOR),
                                    lv_color_make(0x10, 0x42, 0x24)));
            EXPECT_TRUE(lv_color_eq(lv_obj_get_style_bg_grad_color(slider->bar, LV_PART_INDICATOR),
                                    lv_color_make(0x16, 0xA3, 0x4A)));
            // The two colours alone draw no gradient in LVGL; a direction has to be set as well.
            EXPECT_EQ(lv_obj_get_style_bg_grad_dir(slider->bar, LV_PART_INDICATOR), LV_GRAD_DIR_HOR);
            slider_view_free(slider);
        });
    });
}

// Every case starts a GUI of its own inside EXPECT_CRASH and has to end in a failed vexa_check.
TEST(SliderViewDeathTest, BrokenContractsStopTheSystem) {
    EXPECT_CRASH(gui_test::run([](Env& env) { env.locked([] { slider_view_alloc(nullptr); }); }), "vexa_check failed");
    // Runs body on a new slider under the GUI lock. It takes a plain function pointer, so the
    // lambdas passed to it can't capture anything.
    auto with_slider = [](void (*body)(SliderView*)) {
        gui_test::run([body](Env& env) {
            env.locked([&] { body(slider_view_alloc(env.root(GuiLayerIdMain, GuiDisplayIdFront))); });
        });
    };
    // Only a maximum below the minimum is refused; equal limits are allowed.
    EXPECT_CRASH(with_slider([](SliderView* s) { slider_view_set_range(s, 10, 5); }), "vexa_check failed");
    // The step has to be positive: 0 would consume keys without moving the value, and a negative
    // step would turn Up into Down.
    EXPECT_CRASH(with_slider([](SliderView* s) { slider_view_set_step(s, 0); }), "vexa_check failed");
    EXPECT_CRASH(with_slider([](SliderView* s) { slider_view_set_step(s, -5); }), "vexa_check failed");
    // The path is checked before an image object is made.
    EXPECT_CRASH(with_slider([](SliderView* s) { slider_view_add_level_image(s, 0, nullptr); }),
                 "vexa_check failed");
}

} // namespace
