// The timer's widgets on the front display under the real GUI service in manual time.
#include "progress_view_i.h"
#include "timer_label_i.h"

#include "expect_crash.h"
#include "gui_test_support.h"

#include <sim/kernel/time.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// One row of the table. Fonts are compared by address, so main_font points at the font object the
// label is expected to hold, not at an equal copy.
struct TimeCase {
    uint32_t time_s;
    const char* main_text;
    const lv_font_t* main_font;
    const char* seconds_text;  // nullptr: the seconds label is hidden
};

class TimerLabelTime : public testing::TestWithParam<TimeCase> {};

// Each case gets its own GUI run and label. All checks sit in the same locked block as the call
// and no time is advanced, so the label must be up to date as soon as timer_label_set_time
// returns.
TEST_P(TimerLabelTime, ShowsMinutesBelowAnHourAndHoursWithSecondsFromThen) {
    const TimeCase& c = GetParam();
    gui_test::run([&](gui_test::Env& env) {
        env.locked([&] {
            TimerLabel* label = timer_label_alloc(env.root(GuiLayerIdMain, GuiDisplayIdFront));
            timer_label_set_time(label, c.time_s);
            EXPECT_STREQ(lv_label_get_text(label->main_label), c.main_text);
            EXPECT_EQ(lv_obj_get_style_text_font(label->main_label, LV_PART_MAIN), c.main_font);
            EXPECT_EQ(lv_obj_get_style_text_font(label->seconds_label, LV_PART_MAIN), &lv_font_ark_numerals_small_10);
            // The flag is compared in both directions: a seconds label that shows below an hour
            // fails just like one that stays hidden from an hour on.
            EXPECT_EQ(lv_obj_has_flag(label->seconds_label, LV_OBJ_FLAG_HIDDEN), c.seconds_text == nullptr);
            if(c.seconds_text) EXPECT_STREQ(lv_label_get_text(label->seconds_label), c.seconds_text);
            EXPECT_STREQ(lv_label_get_text(label->bottom_label), "LEFT");
            EXPECT_STREQ(lv_obj_get_class(&timer_label_get_base(label)->obj)->name, "widget-timer-label");
            timer_label_free(label);
        });
    });
}

// The values sit on both sides of each switch. 3599 s is 59 min 59 s and still reads as minutes
// and seconds; one second more reads as hours and minutes with the seconds in their own label.
// 35999 s is 9 h 59 min 59 s, the last time with a single hour digit; from 36000 s the two-digit
// hour takes the condensed font.
INSTANTIATE_TEST_SUITE_P(
    Times, TimerLabelTime,
    testing::Values(TimeCase{1, "00:01", &lv_font_ark_numerals_regular_10, nullptr},
                    TimeCase{1200, "20:00", &lv_font_ark_numerals_regular_10, nullptr},
                    TimeCase{3599, "59:59", &lv_font_ark_numerals_regular_10, nullptr},
                    TimeCase{3600, "1:00", &lv_font_ark_numerals_regular_10, "00"},
                    TimeCase{35999, "9:59", &lv_font_ark_numerals_regular_10, "59"},
                    TimeCase{36000, "10:00", &lv_font_ark_numerals_condensed_10, "00"},
                    TimeCase{86400, "24:00", &lv_font_ark_numerals_condensed_10, "00"}));

// The front theme knows the label by its class: a row gap of 1 and white text ("LEFT" too).
TEST(TimerLabel, TakesTheFrontThemesStyle) {
    gui_test::run([](gui_test::Env& env) {
        env.locked([&] {
            TimerLabel* label = timer_label_alloc(env.root(GuiLayerIdMain, GuiDisplayIdFront));
            EXPECT_EQ(lv_obj_get_style_pad_row(&label->base.obj, LV_PART_MAIN), 1);
            EXPECT_TRUE(lv_color_eq(lv_obj_get_style_text_color(label->bottom_label, LV_PART_MAIN), lv_color_white()));
            timer_label_free(label);
        });
    });
}

// Takes the lock for this one read, so that a test can advance the time between two samples
// without holding it.
uint8_t opa_of(gui_test::Env& env, TimerLabel* label) {
    uint8_t opa = 0;
    env.locked([&] { opa = lv_obj_get_style_opa(&label->base.obj, LV_PART_MAIN); });
    return opa;
}

TEST(TimerLabel, BlinksThreeTimesAtZero) {
    gui_test::run([](gui_test::Env& env) {
        TimerLabel* label = nullptr;
        env.locked([&] {
            label = timer_label_alloc(env.root(GuiLayerIdMain, GuiDisplayIdFront));
            timer_label_set_time(label, 0);
            EXPECT_STREQ(lv_label_get_text(label->main_label), "00:00");
        });
        // Each blink: 500 ms lit, 166 ms fading out, 166 ms fading back in. The GUI's timers run
        // on its 8 ms tick, so samples keep a tick away from the turning points.
        for(uint32_t blink = 0; blink < TIMER_LABEL_BLINK_COUNT; blink++) {
            // The three advances of a round add up to delay + 2 * fade, 500 + 332 = 832 ms, so
            // each round starts at the same point of its blink and the margins of 20 and 10 ms do
            // not pile up.
            sim::kernel::time_advance(TIMER_LABEL_BLINK_DELAY_MS - 20);
            EXPECT_EQ(opa_of(env, label), 255) << "blink " << blink;
            // This lands 10 ms into the fade back in. A linear ramp over 166 ms has then reached
            // about 15 of 255, which leaves room below 40 for a late tick.
            sim::kernel::time_advance(20 + TIMER_LABEL_BLINK_FADE_MS + 10);
            EXPECT_LT(opa_of(env, label), 40) << "blink " << blink;
            sim::kernel::time_advance(TIMER_LABEL_BLINK_FADE_MS - 10);
        }
        // A fourth blink would be 2000 - 2 * 832 = 336 ms into a later round here, lit again, so
        // the opacity alone could not tell an endless blink. The count of running animations does.
        sim::kernel::time_advance(2000);
        EXPECT_EQ(opa_of(env, label), 255);
        env.locked([&] { EXPECT_EQ(lv_anim_count_running(), 0U); });
        env.locked([&] { timer_label_free(label); });
    });
}

TEST(TimerLabel, ANewTimeEndsTheBlink) {
    gui_test::run([](gui_test::Env& env) {
        TimerLabel* label = nullptr;
        env.locked([&] {
            label = timer_label_alloc(env.root(GuiLayerIdMain, GuiDisplayIdFront));
            timer_label_set_time(label, 0);
        });
        // 500 + 166 ms is the end of the first fade out. The check that follows proves that a
        // blink is under way before the new time is set.
        sim::kernel::time_advance(TIMER_LABEL_BLINK_DELAY_MS + TIMER_LABEL_BLINK_FADE_MS);
        EXPECT_LT(opa_of(env, label), 255);
        env.locked([&] { timer_label_set_time(label, 300); });
        // No time has passed since the call, so the opacity must be put back by the call itself;
        // merely stopping the animation would leave the label dim.
        EXPECT_EQ(opa_of(env, label), 255);
        sim::kernel::time_advance(2000);
        EXPECT_EQ(opa_of(env, label), 255);
        env.locked([&] {
            EXPECT_STREQ(lv_label_get_text(label->main_label), "05:00");
            timer_label_free(label);
        });
    });
}

// The time of 1 s is a valid one, which leaves the null label as the only broken contract in the
// second case.
TEST(TimerLabelDeathTest, BrokenContractsStopTheSystem) {
    EXPECT_CRASH(gui_test::run([](gui_test::Env& env) { env.locked([] { timer_label_alloc(nullptr); }); }),
                 "vexa_check failed");
    EXPECT_CRASH(gui_test::run([](gui_test::Env& env) { env.locked([] { timer_label_set_time(nullptr, 1); }); }),
                 "vexa_check failed");
}

// Like opa_of, locks for the read alone. LVGL reports the width of its last layout, so callers
// first advance the time until the growth is over.
int32_t width_of(gui_test::Env& env, lv_obj_t* obj) {
    int32_t width = 0;
    env.locked([&] { width = lv_obj_get_width(obj); });
    return width;
}

// The view names its tick image by path, so it runs over a real storage service on a card.
TEST(ProgressView, GrowsTheDoneBarByOnePeriodAndBlinksTheNextUntilTheLast) {
    // Declared outside the run so that the card outlives the services that work on its path.
    gui_test::Card card;
    gui_test::run(gui_test::Options{card.path()}, [](gui_test::Env& env) {
        ProgressView* view = nullptr;
        int32_t row = 0;
        env.locked([&] {
            view = progress_view_alloc(env.root(GuiLayerIdMain, GuiDisplayIdFront));
            progress_view_set_progress(view, 2, 3);
            EXPECT_STREQ(lv_label_get_text(view->progress_label), "2/3");
            EXPECT_STREQ(lv_obj_get_class(&progress_view_get_base(view)->obj)->name, "widget-progress-view");
            row = lv_obj_get_width(lv_obj_get_parent(view->done_bar));
        });
        EXPECT_EQ(row, GUI_FRONT_WIDTH - 4);  // inset 2 pixels on either side
        // Integer division makes the order count: multiply first, then divide. For a row of 60
        // pixels and 2 of 3 periods, the newest period runs from start 40 - 20 = 20 to end 40.
        const int32_t start = 2 * row / 3 - row / 3;
        const int32_t end = 2 * row / 3;
        sim::kernel::time_advance(PROGRESS_VIEW_GROW_DELAY_MS + PROGRESS_VIEW_GROW_MS + 50);
        // The done bar stops one pixel short of its end: 39 in a row of 60. The next bar takes
        // that pixel and one more period, 80 - 20 - 39 = 21, so both together fill the 60.
        EXPECT_EQ(width_of(env, view->done_bar), end - 1);
        EXPECT_EQ(width_of(env, view->next_bar), 2 * end - start - (end - 1));
        // The blink runs on: the next bar's colour moves away from its own grey and back.
        sim::kernel::time_advance(PROGRESS_VIEW_BLINK_MS / 2);
        lv_color_t mid = {};
        env.locked([&] { mid = lv_obj_get_style_bg_color(view->next_bar, LV_PART_MAIN); });
        // Both bounds are strict, so a colour resting on either value fails and only one on its
        // way between them passes.
        EXPECT_LT(mid.red, 0x6F);
        EXPECT_GT(mid.red, 0x33);
        // The one animation left is the blink; the growth must have ended and removed itself.
        env.locked([&] { EXPECT_EQ(lv_anim_count_running(), 1U); });

        // The last period: no blink, and the next bar keeps its width.
        const int32_t next_width = width_of(env, view->next_bar);
        env.locked([&] {
            progress_view_set_progress(view, 3, 3);
            EXPECT_STREQ(lv_label_get_text(view->progress_label), "3/3");
        });
        sim::kernel::time_advance(PROGRESS_VIEW_GROW_DELAY_MS + PROGRESS_VIEW_GROW_MS + 50);
        // With 3 of 3 the end is the whole row, and the same one-pixel rule gives row - 1.
        EXPECT_EQ(width_of(env, view->done_bar), row - 1);
        EXPECT_EQ(width_of(env, view->next_bar), next_width);
        env.locked([&] {
            // Zero shows that the call also stopped the blink left running by the period before,
            // not only that the growth finished.
            EXPECT_EQ(lv_anim_count_running(), 0U);
            progress_view_free(view);
        });
    });
}

TEST(ProgressViewDeathTest, ATotalOfZeroOrMoreDoneThanTotalStopsTheSystem) {
    gui_test::Card card;
    // Runs a body on a fresh view in its own GUI run. The body is a plain function pointer, so the
    // lambdas passed in cannot capture. The view is not freed, because each body is expected to
    // stop the system before it returns.
    auto with_view = [&card](void (*body)(ProgressView*)) {
        gui_test::run(gui_test::Options{card.path()}, [body](gui_test::Env& env) {
            env.locked([&] { body(progress_view_alloc(env.root(GuiLayerIdMain, GuiDisplayIdFront))); });
        });
    };
    EXPECT_CRASH(with_view([](ProgressView* view) { progress_view_set_progress(view, 0, 0); }), "vexa_check failed");
    EXPECT_CRASH(with_view([](ProgressView* view) { progress_view_set_progress(view, 4, 3); }), "vexa_check failed");
    // The helper's own allocation succeeds first, so the crash can only come from the null parent.
    EXPECT_CRASH(with_view([](ProgressView*) { progress_view_alloc(nullptr); }), "vexa_check failed");
}

}  // namespace
