// The timer's animated front-display widgets (the two-item menu, the WORK/REST indicator, the
// 1-pixel progress bar and the work/rest overview) under the real GUI service in manual time,
// over a real storage service on a card. Logic runs on small made-up animations whose frame i
// is all bytes i; the golden frames (golden/, K47_GOLDEN_UPDATE=1 writes them anew) use the
// animations the build makes for the card.
#include "anim_menu_i.h"
#include "overview_label_i.h"
#include "progress_bar_i.h"
#include "timer_indicator_i.h"

#include "expect_crash.h"
#include "gui_test_support.h"
#include "lv_test_golden.h"

#include <sim/kernel/time.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

using namespace gui_test;

namespace {

// Ends in a slash because asset() and put_asset() append the bare file name.
constexpr const char* kAssets = "/ext/apps_assets/zolt/animations/";

// A ".anim" file whose frame i has every byte equal to i; a frame rate of 0 shows one frame
// per GUI tick.
std::string anim_file(uint32_t width, uint32_t height, uint32_t frames, uint32_t fps = 0) {
    // The header is written as the struct's own bytes and the frames follow at once: anim_file(8,
    // 4, 10) gives the header plus 10 * 32 = 320 bytes.
    const AnimImageFileHeader header = {ANIM_IMAGE_MAGIC, 0, fps, 1, width, height, frames};
    std::string data(reinterpret_cast<const char*>(&header), sizeof(header));
    // The frame number is cut to one byte, so frames can be told apart only up to 256 of them; the
    // longest animation made here has 60.
    for(uint32_t i = 0; i < frames; i++) data.append(static_cast<size_t>(width) * height, static_cast<char>(i));
    return data;
}

// One of the animations the build made, onto the card at the path the application uses.
void put_asset(Env& env, const char* name) {
    std::ifstream in(std::string(K47_ASSETS_EXT_DIR) + "/apps_assets/zolt/animations/" + name, std::ios::binary);
    // A failed ASSERT leaves this helper only. The calling test runs on without the file.
    ASSERT_TRUE(in) << name;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Parents first, one level per call. The results are ignored because from the second asset on
    // the directories already exist; a directory that is really missing shows up in the write
    // below.
    storage_common_mkdir(env.storage, "/ext/apps_assets");
    storage_common_mkdir(env.storage, "/ext/apps_assets/zolt");
    storage_common_mkdir(env.storage, "/ext/apps_assets/zolt/animations");
    ASSERT_TRUE(write_file(env.storage, (std::string(kAssets) + name).c_str(), bytes)) << name;
}

std::string asset(const char* name) {
    return std::string(kAssets) + name;
}

// Every use here is inside env.locked, as the widget is attached to the GUI's live tree.
Widget* front(Env& env) {
    return env.root(GuiLayerIdMain, GuiDisplayIdFront);
}

// The frame an animation image shows (its buffer's first byte), negative once it stopped.
int shown(Env& env, AnimImage* img) {
    int frame = 0;
    // A stopped frame n is given as -n - 1, so that a stopped frame 0 (-1) differs from a running
    // frame 0. The timer and the buffer are read under one lock and belong to the same moment.
    env.locked([&] { frame = lv_timer_get_paused(img->timer) ? -img->canvas_buf[0] - 1 : img->canvas_buf[0]; });
    return frame;
}

// The frame after each of `ticks` GUI ticks. The one on show at the call is not in the list, so an
// animation just started at frame 0 gives 1 first.
std::vector<int> play(Env& env, AnimImage* img, int ticks) {
    std::vector<int> frames;
    for(int i = 0; i < ticks; i++) {
        sim::kernel::time_advance(GUI_TICK_PERIOD_MS);
        frames.push_back(shown(env, img));
    }
    return frames;
}

// Renders through the GUI's own loop and compares the front panel's frame with the frozen one.
void expect_golden(Env& env, const char* name) {
    // These four ticks also move animations on, so they are part of what a golden frame shows.
    // Changing their number changes the frame an animated widget is caught in.
    sim::kernel::time_advance(4 * GUI_TICK_PERIOD_MS);
    // The panel's frame is packed RGB888, three bytes a pixel with no padding, hence a stride of
    // width * 3.
    const LvTestFrame frame = lv_test_frame_from_data(env.peers.front_display->last_frame, GUI_FRONT_WIDTH,
                                                      GUI_FRONT_HEIGHT, GUI_FRONT_WIDTH * 3, LV_COLOR_FORMAT_RGB888);
    EXPECT_TRUE(lv_test_golden_match(frame, std::string(GOLDEN_DIR "/") + name + ".png"));
}

// ---- AnimMenu ----

struct MenuPick {
    // The index starts at 99, which no item has, so a callback that never ran cannot pass for a
    // pick of item 0.
    int calls = 0;
    uint32_t index = 99;
};

void menu_picked(uint32_t index, void* context) {
    MenuPick* pick = static_cast<MenuPick*>(context);
    pick->calls++;
    pick->index = index;
}

// Item 0 idles in frames 0..2 and scrolls in 3..4; item 1 idles in 5..7 and scrolls in 8..9.
TEST(AnimMenu, ScrollsBetweenItsTwoItemsAndReportsTheCurrentOne) {
    // Declared outside run(), so the card outlives the system that has it mounted.
    Card card;
    run({card.path()}, [](Env& env) {
        // Ten frames are what 3 idle and 2 scroll frames for each of two items need: 2 * (3 + 2).
        ASSERT_TRUE(write_file(env.storage, "/ext/menu.anim", anim_file(8, 4, 10)));
        AnimMenu* menu = nullptr;
        MenuPick pick;
        env.locked([&] {
            menu = anim_menu_alloc(front(env));
            EXPECT_STREQ(lv_obj_get_class(&anim_menu_get_base(menu)->obj)->name, "widget-anim-menu");
            anim_menu_set_callback(menu, menu_picked, &pick);
            ASSERT_TRUE(anim_menu_set_source(menu, "/ext/menu.anim", 3, 2));
        });
        // Frame 0 is up before the first tick, so the loop 0, 1, 2 reads 1, 2, 0, 1.
        EXPECT_EQ(play(env, &menu->base, 4), (std::vector<int>{1, 2, 0, 1}));

        // Down on the first item: taken, nothing moves.
        env.send(InputKeyDown, InputTypeShort);
        // The index alone would not show a scroll that was started by mistake; the frames below
        // do, by carrying on from 1 to 2.
        EXPECT_EQ(menu->current_idx, 0U);
        EXPECT_EQ(play(env, &menu->base, 3), (std::vector<int>{2, 0, 1}));

        // Up: item 0's scroll once, then item 1's idle loop.
        env.send(InputKeyUp, InputTypeShort);
        // The index changes with the key press, before the scroll has played.
        EXPECT_EQ(menu->current_idx, 1U);
        // Frame 3 goes up before the first counted tick, so the list begins with 4. Frames 3 and 4
        // do not come back: the loop after them is 5 to 7.
        EXPECT_EQ(play(env, &menu->base, 7), (std::vector<int>{4, 5, 6, 7, 5, 6, 7}));

        // Up on the second item: taken, nothing moves.
        env.send(InputKeyUp, InputTypeShort);
        EXPECT_EQ(menu->current_idx, 1U);
        // The last frame seen was 7, so an undisturbed loop goes on with 5.
        EXPECT_EQ(play(env, &menu->base, 3), (std::vector<int>{5, 6, 7}));

        env.send(InputKeyOk, InputTypeShort);
        EXPECT_EQ(pick.calls, 1);
        EXPECT_EQ(pick.index, 1U);

        // Down: item 1's scroll once, then item 0's idle loop; Start picks item 0.
        env.send(InputKeyDown, InputTypeShort);
        EXPECT_EQ(menu->current_idx, 0U);
        // Frame 8 is up before the first counted tick. After 9 the menu wraps to the start of the
        // file, where item 0's idle frames are.
        EXPECT_EQ(play(env, &menu->base, 6), (std::vector<int>{9, 0, 1, 2, 0, 1}));
        env.send(InputKeyStart, InputTypeShort);
        EXPECT_EQ(pick.calls, 2);
        EXPECT_EQ(pick.index, 0U);

        // Only Short events of the four keys count, and only they are taken.
        env.locked([&] {
            Widget* base = anim_menu_get_base(menu);
            struct Case {
                InputKey key;
                InputType type;
                bool taken;
            };
            const Case cases[] = {
                {InputKeyUp, InputTypeShort, true},    {InputKeyDown, InputTypeShort, true},
                {InputKeyOk, InputTypeShort, true},    {InputKeyStart, InputTypeShort, true},
                {InputKeyBack, InputTypeShort, false}, {InputKeyLeft, InputTypeShort, false},
                {InputKeyUp, InputTypeLong, false},    {InputKeyOk, InputTypePress, false},
                {InputKeyDown, InputTypeRepeat, false}, {InputKeyStart, InputTypeRelease, false},
            };
            anim_menu_set_callback(menu, nullptr, nullptr);  // no callback: Ok is still taken
            // The events follow each other under one lock with no tick between them, so Down
            // arrives while the scroll begun by Up is still on, and is taken all the same.
            for(const Case& c : cases) {
                const InputEvent event = {c.key, c.type, 0, 1};
                EXPECT_EQ(widget_input(base, &event), c.taken) << c.key << "/" << c.type;
            }
        });
        // Still 2 from before: with the callback removed, Ok and Start were taken without a
        // report.
        EXPECT_EQ(pick.calls, 2);
        // Freed before the unmount, so that no animation outlives the card its file is on.
        env.locked([&] { anim_menu_free(menu); });
        storage_sd_unmount(env.storage, "/ext");
    });
}

TEST(AnimMenu, AFileThatDoesNotLoadChangesNothingElse) {
    Card card;
    run({card.path()}, [](Env& env) {
        ASSERT_TRUE(write_file(env.storage, "/ext/menu.anim", anim_file(8, 4, 10)));
        env.locked([&] {
            AnimMenu* menu = anim_menu_alloc(front(env));
            ASSERT_TRUE(anim_menu_set_source(menu, "/ext/menu.anim", 3, 2));
            // The counts 7 and 7 differ from the 3 and 2 in force, so storing them before the load
            // has succeeded would show below.
            EXPECT_FALSE(anim_menu_set_source(menu, "/ext/missing.anim", 7, 7));
            EXPECT_EQ(menu->idle_frames, 3U);
            EXPECT_EQ(menu->transition_frames, 2U);
            EXPECT_EQ(menu->current_idx, 0U);
            anim_menu_free(menu);
        });
        storage_sd_unmount(env.storage, "/ext");
    });
}

// ---- TimerIndicator ----

// Work, Rest, WorkBig and RestBig have 2, 3, 4 and 5 frames; the transition 6, 70 pixels wide.
struct IndicatorFiles {
    // The paths go in the order Work, Rest, WorkBig, RestBig, then the transition. They are string
    // literals, so the pointers stay valid for as long as a test runs.
    TimerIndicatorAnimSources sources = {
        {"/ext/work.anim", "/ext/rest.anim", "/ext/work_big.anim", "/ext/rest_big.anim"}, {"/ext/shrink.anim"}};

    void write(Env& env) const {
        // Every file has a frame count of its own, which lets a test tell from frame_count alone
        // which animation is loaded: 2 is Work, 5 is RestBig, 6 the transition.
        ASSERT_TRUE(write_file(env.storage, "/ext/work.anim", anim_file(40, 14, 2)));
        ASSERT_TRUE(write_file(env.storage, "/ext/rest.anim", anim_file(40, 14, 3)));
        ASSERT_TRUE(write_file(env.storage, "/ext/work_big.anim", anim_file(70, 14, 4)));
        ASSERT_TRUE(write_file(env.storage, "/ext/rest_big.anim", anim_file(70, 14, 5)));
        // At 30 frames a second its six frames take about 200 ms, far less than the 666 ms the
        // width needs, so the end of the animation and the end of the shrinking are separate
        // moments.
        ASSERT_TRUE(write_file(env.storage, "/ext/shrink.anim", anim_file(70, 14, 6, 30)));
    }
};

// What a test can see of the indicator at one moment. `width` is the size laid out in pixels;
// `style_width` is the size asked for, LV_SIZE_CONTENT when the widget follows its image.
struct IndicatorLook {
    uint32_t frames;
    bool loop;
    int32_t width;
    int32_t style_width;
};

IndicatorLook look_of(Env& env, TimerIndicator* indicator) {
    IndicatorLook look = {};
    env.locked([&] {
        lv_obj_t* obj = &timer_indicator_get_base(indicator)->obj;
        // LVGL lays out lazily. Without this the width read below could be the one from before the
        // last change.
        lv_obj_update_layout(obj);
        look = {indicator->base.frame_count, indicator->base.current_range.loop, lv_obj_get_width(obj),
                lv_obj_get_style_width(obj, LV_PART_MAIN)};
    });
    return look;
}

// Brings a new indicator into `state`. Coming from no state there is no transition, so the
// animation of `state` itself is loaded on return. The caller frees the indicator while the card
// is still mounted.
TimerIndicator* indicator_in(Env& env, const IndicatorFiles& files, TimerIndicatorState state) {
    TimerIndicator* indicator = nullptr;
    env.locked([&] {
        indicator = timer_indicator_alloc(front(env));
        // Max stands for "no state yet" and is found only before the first set_state.
        EXPECT_EQ(indicator->state, TimerIndicatorStateMax);
        // The sources go in before the state, since setting a state loads one of their files.
        timer_indicator_set_anim_sources(indicator, &files.sources);
        timer_indicator_set_state(indicator, state);
    });
    return indicator;
}

// Runs `body` over a card carrying the indicator's made-up animations.
void with_indicator_files(const std::function<void(Env&, const IndicatorFiles&)>& body) {
    Card card;
    run({card.path()}, [&](Env& env) {
        // Lives until the body has returned, so the sources an indicator was given stay valid for
        // the whole test.
        const IndicatorFiles files;
        files.write(env);
        body(env, files);
        storage_sd_unmount(env.storage, "/ext");
    });
}

TEST(TimerIndicator, BigWorkToWorkShrinksWhileTheTransitionPlays) {
    with_indicator_files([](Env& env, const IndicatorFiles& files) {
        TimerIndicator* indicator = indicator_in(env, files, TimerIndicatorStateWorkBig);
        const IndicatorLook big = look_of(env, indicator);
        EXPECT_EQ(big.frames, 4U);
        EXPECT_TRUE(big.loop);
        EXPECT_EQ(big.width, 70);
        EXPECT_EQ(big.style_width, LV_SIZE_CONTENT);

        env.locked([&] { timer_indicator_set_state(indicator, TimerIndicatorStateWork); });
        // The state is the new one at once, although the picture and the width are still on their
        // way to it.
        EXPECT_EQ(indicator->state, TimerIndicatorStateWork);
        const IndicatorLook start = look_of(env, indicator);
        EXPECT_EQ(start.frames, 6U);  // the transition, once
        EXPECT_FALSE(start.loop);
        EXPECT_EQ(start.width, 70);
        // The width only shrinks, from 70 towards 40, while the transition is on.
        const TimerTransitionPreset& preset = timer_indicator_transition_presets[TimerIndicatorTransitionOffToSimple];
        EXPECT_EQ(preset.start_width, 70);
        EXPECT_EQ(preset.end_width, 40);
        EXPECT_EQ(preset.duration_ms, 666U);
        int32_t last = 70;
        bool between = false;
        // Samples are three ticks apart, and the loop ends while the next one would still be more
        // than a tick short of 666 ms, so none falls on the moment of the switch.
        const uint32_t step = 3 * GUI_TICK_PERIOD_MS;
        for(uint32_t t = step; t + GUI_TICK_PERIOD_MS < preset.duration_ms; t += step) {
            sim::kernel::time_advance(step);
            const IndicatorLook now = look_of(env, indicator);
            // Six frames up to the last sample: the indicator keeps the transition loaded after
            // its 200 ms have played and waits for the width.
            ASSERT_EQ(now.frames, 6U) << "at " << t;
            EXPECT_LE(now.width, last);
            EXPECT_GE(now.width, 40);
            // The bounds above would also accept a width that jumps from 70 to 40. One value
            // strictly between them proves that it was animated.
            between = between || (now.width > 40 && now.width < 70);
            last = now.width;
        }
        EXPECT_TRUE(between);

        // Once the width is 40, Work's own animation loops at its own size.
        sim::kernel::time_advance(100);
        const IndicatorLook work = look_of(env, indicator);
        EXPECT_EQ(work.frames, 2U);
        EXPECT_TRUE(work.loop);
        EXPECT_EQ(work.width, 40);
        EXPECT_EQ(work.style_width, LV_SIZE_CONTENT);
        // The count covers all of LVGL's animations, so 0 shows that the width's animation is gone
        // before the widget is freed.
        env.locked([&] {
            EXPECT_EQ(lv_anim_count_running(), 0U);
            timer_indicator_free(indicator);
        });
    });
}

// One change and the look it must give. The frame count names the file: 3 frames at 40 pixels can
// only be Rest. A `from` of Max means that `to` is the first state the indicator is ever given.
struct StateChange {
    TimerIndicatorState from;
    TimerIndicatorState to;
    uint32_t frames;
    int32_t width;
};

// Every change but big Work to Work shows the new state at once.
TEST(TimerIndicator, OtherChangesShowTheNewStateAtOnce) {
    const StateChange changes[] = {
        {TimerIndicatorStateWorkBig, TimerIndicatorStateRest, 3, 40},
        {TimerIndicatorStateWorkBig, TimerIndicatorStateRestBig, 5, 70},
        {TimerIndicatorStateWork, TimerIndicatorStateWorkBig, 4, 70},
        {TimerIndicatorStateRestBig, TimerIndicatorStateRest, 3, 40},
        {TimerIndicatorStateRest, TimerIndicatorStateWork, 2, 40},
        {TimerIndicatorStateMax, TimerIndicatorStateWork, 2, 40},
    };
    with_indicator_files([&](Env& env, const IndicatorFiles& files) {
        for(const StateChange& c : changes) {
            // For a row that starts from Max the helper's own first set_state is the change under
            // test, so the indicator starts in `to` and the next line is skipped.
            TimerIndicator* indicator = indicator_in(env, files, c.from == TimerIndicatorStateMax ? c.to : c.from);
            if(c.from != TimerIndicatorStateMax) env.locked([&] { timer_indicator_set_state(indicator, c.to); });
            const IndicatorLook look = look_of(env, indicator);
            EXPECT_EQ(look.frames, c.frames) << c.from << " -> " << c.to;
            EXPECT_TRUE(look.loop) << c.from << " -> " << c.to;
            EXPECT_EQ(look.width, c.width) << c.from << " -> " << c.to;
            env.locked([&] {
                // No animation is running right after the change, so the width was not sent on a
                // transition. Freeing the indicator in each round keeps this count clean for the
                // next row.
                EXPECT_EQ(lv_anim_count_running(), 0U) << c.from << " -> " << c.to;
                EXPECT_EQ(timer_indicator_get_anim_image(indicator), &indicator->base);
                timer_indicator_free(indicator);
            });
        }
    });
}

// The state it is in again changes nothing; a change while the width still shrinks ends the
// transition, and the new state stays.
TEST(TimerIndicator, AChangeDuringTheTransitionEndsIt) {
    with_indicator_files([](Env& env, const IndicatorFiles& files) {
        TimerIndicator* indicator = indicator_in(env, files, TimerIndicatorStateWorkBig);
        env.locked([&] { timer_indicator_set_state(indicator, TimerIndicatorStateWork); });
        sim::kernel::time_advance(200);
        // Work is already the state, 200 ms into its transition. If this call started the
        // transition again, the width would be back at 70 in the look below.
        env.locked([&] { timer_indicator_set_state(indicator, TimerIndicatorStateWork); });
        const IndicatorLook shrinking = look_of(env, indicator);
        EXPECT_EQ(shrinking.frames, 6U);
        EXPECT_LT(shrinking.width, 70);
        EXPECT_GT(shrinking.width, 40);
        sim::kernel::time_advance(100);
        env.locked([&] { timer_indicator_set_state(indicator, TimerIndicatorStateRest); });
        // The transition would have ended at 666 ms. By 1300 ms a completion left pending would
        // have replaced Rest's 3 frames with Work's 2.
        sim::kernel::time_advance(1000);
        const IndicatorLook look = look_of(env, indicator);
        EXPECT_EQ(indicator->state, TimerIndicatorStateRest);
        EXPECT_EQ(look.frames, 3U);
        EXPECT_EQ(look.width, 40);
        // The width fixed for the shrinking has to be given up as well; otherwise Rest would keep
        // whatever width it was interrupted at.
        EXPECT_EQ(look.style_width, LV_SIZE_CONTENT);
        env.locked([&] { timer_indicator_free(indicator); });
    });
}

// ---- ProgressBar ----

struct OffsetCase {
    // The share of the bar that is filled, 0 to 1.
    float value;
    int32_t offset;
};

class ProgressBarOffset : public testing::TestWithParam<OffsetCase> {};

// The shown share is rounded to whole pixels, halves away from zero; the bar's x is -offset.
TEST_P(ProgressBarOffset, PlacesTheBarByTheRoundedShare) {
    const OffsetCase& c = GetParam();
    Card card;
    run({card.path()}, [&](Env& env) {
        // One pixel wider than the 70-pixel widget, so that at offset 70 the image's last column
        // still covers the widget's first.
        ASSERT_TRUE(write_file(env.storage, "/ext/bar.anim", anim_file(71, 1, 60)));
        env.locked([&] {
            ProgressBar* bar = progress_bar_alloc(front(env));
            const ProgressBarPreset preset = {"/ext/bar.anim", {0x10, 0x20, 0x30}};
            progress_bar_set_preset(bar, &preset);
            progress_bar_set_value(bar, c.value);
            // The coordinates compared below are absolute and are only right after a layout.
            lv_obj_update_layout(&bar->base.obj);
            EXPECT_EQ(bar->prev_offset, c.offset);
            lv_obj_t* image = &anim_image_get_base(bar->bar)->obj;
            // Taken relative to the widget, so the result does not depend on where the widget sits
            // on the display.
            EXPECT_EQ(image->coords.x1 - bar->base.obj.coords.x1, -c.offset);
            progress_bar_free(bar);
        });
        storage_sd_unmount(env.storage, "/ext");
    });
}

// offset = 70 - round(70 * value). The last three sit next to a rounding limit: 0.007 gives 0.49,
// so 0 pixels and offset 70; 0.01 gives 0.7, so 1 and 69; 0.993 gives 69.51, so 70 and 0.
INSTANTIATE_TEST_SUITE_P(Offsets, ProgressBarOffset,
                         testing::Values(OffsetCase{0.0f, 70}, OffsetCase{1.0f, 0}, OffsetCase{0.5f, 35},
                                         OffsetCase{0.25f, 52},  // 17.5 -> 18
                                         OffsetCase{0.75f, 17},  // 52.5 -> 53
                                         OffsetCase{0.007f, 70}, OffsetCase{0.01f, 69}, OffsetCase{0.993f, 0}));

TEST(ProgressBar, MovesTheBarOnlyWhenTheOffsetChangesAndGlintsOnEveryValue) {
    Card card;
    run({card.path()}, [](Env& env) {
        ASSERT_TRUE(write_file(env.storage, "/ext/bar.anim", anim_file(71, 1, 60)));
        ProgressBar* bar = nullptr;
        lv_obj_t* image = nullptr;
        env.locked([&] {
            bar = progress_bar_alloc(front(env));
            EXPECT_STREQ(lv_obj_get_class(&progress_bar_get_base(bar)->obj)->name, "widget-progress-bar");
            lv_obj_update_layout(&bar->base.obj);
            EXPECT_EQ(lv_obj_get_width(&bar->base.obj), 70);
            EXPECT_EQ(lv_obj_get_height(&bar->base.obj), 1);
            EXPECT_EQ(lv_obj_get_style_bg_opa(&bar->base.obj, LV_PART_MAIN), LV_OPA_COVER);
            // lv_color_to_u32 sets the top byte to full alpha, so it is masked off before
            // comparing.
            EXPECT_EQ(lv_color_to_u32(lv_obj_get_style_bg_color(&bar->base.obj, LV_PART_MAIN)) & 0xFFFFFF, 0U);
            const ProgressBarPreset preset = {"/ext/bar.anim", {0x10, 0x20, 0x30}};
            progress_bar_set_preset(bar, &preset);
            // An lv_color_t lists blue, green, red, so {0x10, 0x20, 0x30} reads as 0x302010 in RGB
            // order.
            EXPECT_EQ(lv_color_to_u32(lv_obj_get_style_bg_color(&bar->base.obj, LV_PART_MAIN)) & 0xFFFFFF,
                      0x302010U);
            // Stopped, waiting just outside the left edge with its last column inside.
            EXPECT_TRUE(lv_timer_get_paused(bar->bar->timer));
            image = &anim_image_get_base(bar->bar)->obj;
            lv_obj_update_layout(image);
            // The image spans 71 columns from x = -70, which puts its right edge on the widget's
            // column 0.
            EXPECT_EQ(image->coords.x2, bar->base.obj.coords.x1);

            // The first value places the bar whatever it is.
            progress_bar_set_value(bar, 1.0f);
            lv_obj_update_layout(image);
            EXPECT_EQ(image->coords.x1, bar->base.obj.coords.x1);
            // 0.5 * 70 = 35 pixels shown, so the remembered offset is 35 and x is -35.
            progress_bar_set_value(bar, 0.5f);
            // Moved by hand: a value of the same offset leaves it there.
            lv_obj_set_x(image, 5);
            // If the bar were placed again, x would go from 5 back to -35.
            progress_bar_set_value(bar, 0.505f);  // 35.35 -> 35
            EXPECT_EQ(lv_obj_get_style_x(image, LV_PART_MAIN), 5);
        });
        // The glint plays frames 0 to 59 once, also when the bar stays.
        EXPECT_EQ(play(env, bar->bar, 2), (std::vector<int>{1, 2}));
        // With the two ticks above this makes 62, more than the 59 that lead from frame 0 to frame
        // 59.
        sim::kernel::time_advance(60 * GUI_TICK_PERIOD_MS);
        // Stopped on its last frame: -60 in the form shown() gives, where a loop would read as a
        // number of 0 or more.
        EXPECT_EQ(shown(env, bar->bar), -59 - 1);
        env.locked([&] {
            progress_bar_set_value(bar, 0.52f);  // 36.4 -> 36
            // 70 - 36 = 34. The new offset differs from the remembered 35, so this time the
            // position set by hand is replaced.
            EXPECT_EQ(lv_obj_get_style_x(image, LV_PART_MAIN), -34);
            EXPECT_EQ(bar->prev_offset, 34);
        });
        // The glint had stopped at 59. Reading 1 after one tick means that the value set it back
        // to frame 0 and started it.
        EXPECT_EQ(play(env, bar->bar, 1), (std::vector<int>{1}));
        env.locked([&] { progress_bar_free(bar); });
        storage_sd_unmount(env.storage, "/ext");
    });
}

// ---- OverviewLabel ----

struct IntervalCase {
    // Given in whole minutes, hours included: 125 is two hours and five minutes.
    uint32_t minutes;
    const char* text;
};

class OverviewLabelFormat : public testing::TestWithParam<IntervalCase> {};

TEST_P(OverviewLabelFormat, ShowsMinutesHoursOrBoth) {
    const IntervalCase& c = GetParam();
    // No card is needed, as the label reads no files.
    run([&](Env& env) {
        env.locked([&] {
            OverviewLabel* label = overview_label_alloc(front(env));
            // Each length is tried in both columns with a fixed one beside it, so swapped columns
            // or a text written to the wrong one would fail.
            overview_label_set_intervals(label, c.minutes, 5);
            EXPECT_STREQ(lv_label_get_text(label->columns[OverviewLabelColumnWork].bottom_label), c.text);
            EXPECT_STREQ(lv_label_get_text(label->columns[OverviewLabelColumnRest].bottom_label), "5m");
            overview_label_set_intervals(label, 25, c.minutes);
            EXPECT_STREQ(lv_label_get_text(label->columns[OverviewLabelColumnWork].bottom_label), "25m");
            EXPECT_STREQ(lv_label_get_text(label->columns[OverviewLabelColumnRest].bottom_label), c.text);
            overview_label_free(label);
        });
    });
}

// Below 60 the text is minutes, whole hours get an "h", and the rest is hours and minutes with two
// digits for the minutes: 125 = 2 * 60 + 5 gives "2:05". Hours do not turn into days: 1440 gives
// "24h".
INSTANTIATE_TEST_SUITE_P(Intervals, OverviewLabelFormat,
                         testing::Values(IntervalCase{45, "45m"}, IntervalCase{60, "1h"}, IntervalCase{90, "1:30"},
                                         IntervalCase{480, "8h"}, IntervalCase{5, "5m"}, IntervalCase{59, "59m"},
                                         IntervalCase{125, "2:05"}, IntervalCase{1440, "24h"}));

// Drops the alpha byte, so that colours compare with plain 0xRRGGBB values.
uint32_t rgb(lv_color_t c) {
    return lv_color_to_u32(c) & 0xFFFFFF;
}

struct ColumnColours {
    uint32_t top;
    uint32_t bottom;
};

// Both label colours are read under one lock, so they belong to the same step of the fade;
// level_of() relies on that, as it looks for one level that explains the two.
ColumnColours colours_of(Env& env, OverviewLabel* label, OverviewLabelColumn column) {
    ColumnColours colours = {};
    env.locked([&] {
        colours = {rgb(lv_obj_get_style_text_color(label->columns[column].top_label, LV_PART_MAIN)),
                   rgb(lv_obj_get_style_text_color(label->columns[column].bottom_label, LV_PART_MAIN))};
    });
    return colours;
}

// The light level both labels of a column show: the one v with which the title is the mix of
// the column's colour and grey and the length the mix of white and grey; -1 when there is none.
int level_of(const ColumnColours& colours, uint32_t colour) {
    const lv_color_t grey = lv_color_hex(OVERVIEW_LABEL_GREY);
    // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would never
    // end. The search goes up from 0 and the first match is returned.
    for(int v = 0; v <= 255; v++) {
        const uint8_t mix = static_cast<uint8_t>(v);
        // A mix of 0 gives the second colour and 255 the first, so level 0 is plain grey and 255
        // the full colour.
        if(rgb(lv_color_mix(lv_color_hex(colour), grey, mix)) == colours.top &&
           rgb(lv_color_mix(lv_color_white(), grey, mix)) == colours.bottom)
            return v;
    }
    // Lies below every lower bound the caller uses, so labels that are out of step fail the test
    // instead of passing as dark.
    return -1;
}

TEST(OverviewLabel, WorkLightsUpFirstAndRestOneSecondLater) {
    run([](Env& env) {
        OverviewLabel* label = nullptr;
        env.locked([&] {
            label = overview_label_alloc(front(env));
            EXPECT_STREQ(lv_obj_get_class(&overview_label_get_base(label)->obj)->name, "widget-overview-label");
            EXPECT_STREQ(lv_label_get_text(label->columns[OverviewLabelColumnWork].top_label), "WORK");
            EXPECT_STREQ(lv_label_get_text(label->columns[OverviewLabelColumnRest].top_label), "REST");
            lv_obj_t* obj = &label->base.obj;
            for(const OverviewLabelColumnParts& column : label->columns) {
                EXPECT_EQ(lv_obj_get_style_text_font(column.top_label, LV_PART_MAIN), lv_theme_get_font_small(obj));
                EXPECT_EQ(lv_obj_get_style_text_font(column.bottom_label, LV_PART_MAIN), lv_theme_get_font_large(obj));
            }
        });
        const uint32_t work = OVERVIEW_LABEL_WORK_COLOR;
        const uint32_t rest = OVERVIEW_LABEL_REST_COLOR;
        // The two columns are read under separate locks. Time is manual and stands still between
        // them, so the levels still belong together.
        auto levels = [&] {
            return std::vector<int>{level_of(colours_of(env, label, OverviewLabelColumnWork), work),
                                    level_of(colours_of(env, label, OverviewLabelColumnRest), rest)};
        };
        // Both start grey.
        EXPECT_EQ(levels(), (std::vector<int>{0, 0}));
        // Samples keep a GUI tick or more away from the turning points.
        struct Sample {
            // Counted from the label's creation, which starts the sequence. The bounds are
            // inclusive: a held level has to be exactly 0 or 255, while one caught in a fade may
            // be anything from 60 to 200.
            uint32_t at_ms;
            int work_min, work_max, rest_min, rest_max;
        };
        const Sample samples[] = {
            {125, 60, 200, 0, 0},      // Work halfway up
            {400, 255, 255, 0, 0},     // Work lit, held
            {950, 255, 255, 0, 0},
            {1125, 60, 200, 60, 200},  // Work halfway down, Rest halfway up
            {1400, 0, 0, 255, 255},
            {1950, 0, 0, 255, 255},
            {2125, 0, 0, 60, 200},     // Rest halfway down
            {2500, 0, 0, 0, 0},
        };
        uint32_t now = 0;
        for(const Sample& s : samples) {
            // Sample times are absolute and the clock moves by differences: from 125 to 400 it
            // goes on by 275. The rows must therefore stay in ascending order.
            sim::kernel::time_advance(s.at_ms - now);
            now = s.at_ms;
            const std::vector<int> at = levels();
            EXPECT_GE(at[0], s.work_min) << "at " << s.at_ms;
            EXPECT_LE(at[0], s.work_max) << "at " << s.at_ms;
            EXPECT_GE(at[1], s.rest_min) << "at " << s.at_ms;
            EXPECT_LE(at[1], s.rest_max) << "at " << s.at_ms;
        }
        // The levels were measured against OVERVIEW_LABEL_GREY itself and would follow a change of
        // it; this pins the grey to a value.
        EXPECT_EQ(colours_of(env, label, OverviewLabelColumnWork).top, 0x3F444DU);
        env.locked([&] {
            // Neither column's fade repeats: once both are grey again, nothing is left running.
            EXPECT_EQ(lv_anim_count_running(), 0U);
            overview_label_free(label);
        });
    });
}

// ---- Golden frames, with the card's animations ----

TEST(FrontWidgets, GoldenFrames) {
    Card card;
    run({card.path()}, [](Env& env) {
        // Everything the test needs is copied first, so no widget below meets a missing file.
        for(const char* name : {"start_menu_31x16.anim", "zolt_label_40x14.anim", "zolt_label_70x14.anim",
                                "rest_label_40x14.anim", "rest_label_70x14.anim", "zolt_label_transition_70x14.anim",
                                "progress_bar_rest_71x1.anim"})
            put_asset(env, name);

        AnimMenu* menu = nullptr;
        env.locked([&] {
            menu = anim_menu_alloc(front(env));
            widget_set_align(anim_menu_get_base(menu), AlignCenter);
            // With 120 idle and 10 scroll frames, item 0 idles in 0..119 and scrolls in 120..129;
            // item 1 idles in 130..249 and scrolls in 250..259.
            ASSERT_TRUE(anim_menu_set_source(menu, asset("start_menu_31x16.anim").c_str(), 120, 10));
        });
        expect_golden(env, "front_menu_start");
        env.send(InputKeyUp, InputTypeShort);
        // The press has started the ten-frame scroll; this leaves it time to play before the frame
        // is taken.
        sim::kernel::time_advance(1000);
        expect_golden(env, "front_menu_setup");
        // Each widget is freed before the next is made, so a golden frame holds one widget only.
        env.locked([&] { anim_menu_free(menu); });

        // Named strings rather than temporaries: `sources` holds bare pointers into them, which
        // have to stay valid while the indicator is in use.
        const std::string work = asset("zolt_label_40x14.anim"), rest = asset("rest_label_40x14.anim"),
                          work_big = asset("zolt_label_70x14.anim"), rest_big = asset("rest_label_70x14.anim"),
                          shrink = asset("zolt_label_transition_70x14.anim");
        const TimerIndicatorAnimSources sources = {
            {work.c_str(), rest.c_str(), work_big.c_str(), rest_big.c_str()}, {shrink.c_str()}};
        TimerIndicator* indicator = nullptr;
        env.locked([&] {
            indicator = timer_indicator_alloc(front(env));
            widget_set_pos(timer_indicator_get_base(indicator), 1, 1);
            timer_indicator_set_anim_sources(indicator, &sources);
            timer_indicator_set_state(indicator, TimerIndicatorStateWorkBig);
        });
        expect_golden(env, "front_indicator_work_big");
        env.locked([&] { timer_indicator_set_state(indicator, TimerIndicatorStateWork); });
        // With the four ticks of expect_golden this is still inside the 666 ms of the transition,
        // so the frame catches a width between 70 and 40.
        sim::kernel::time_advance(300);
        expect_golden(env, "front_indicator_shrinking");
        // Well past 666 ms, so Work's own animation is on show.
        sim::kernel::time_advance(1000);
        expect_golden(env, "front_indicator_work");
        // Work to big Rest has no transition, so no time has to pass before the frame is taken.
        env.locked([&] { timer_indicator_set_state(indicator, TimerIndicatorStateRestBig); });
        expect_golden(env, "front_indicator_rest_big");
        env.locked([&] { timer_indicator_free(indicator); });

        // Has to outlive the lambda below, whose preset points into it.
        const std::string bar_file = asset("progress_bar_rest_71x1.anim");
        ProgressBar* bar = nullptr;
        env.locked([&] {
            bar = progress_bar_alloc(front(env));
            widget_set_align(progress_bar_get_base(bar), AlignBottomMid);
            const ProgressBarPreset preset = {bar_file.c_str(), {0x30, 0x30, 0x30}};
            progress_bar_set_preset(bar, &preset);
            // 0.4 * 70 = 28 pixels filled, so the image sits at x = -42.
            progress_bar_set_value(bar, 0.4f);
        });
        sim::kernel::time_advance(2000);  // the glint has run
        expect_golden(env, "front_progress_bar_40");
        env.locked([&] { progress_bar_free(bar); });

        OverviewLabel* overview = nullptr;
        env.locked([&] {
            overview = overview_label_alloc(front(env));
            // Shown as "1:30" and "15m", which puts both forms of text into the frames.
            overview_label_set_intervals(overview, 90, 15);
        });
        expect_golden(env, "front_overview_grey");
        // Adds up to a little over 500 ms since the label was made: Work is held at full light and
        // Rest is still grey.
        sim::kernel::time_advance(500);
        expect_golden(env, "front_overview_work_lit");
        // One second on, the roles are exchanged: Work is grey again and Rest is held at full
        // light.
        sim::kernel::time_advance(1000);
        expect_golden(env, "front_overview_rest_lit");
        env.locked([&] { overview_label_free(overview); });
        storage_sd_unmount(env.storage, "/ext");
    });
}

// ---- Broken contracts ----

TEST(FrontWidgetsDeathTest, BrokenContractsStopTheSystem) {
    struct Case {
        const char* what;
        // A plain function pointer, so the lambdas in the table cannot capture anything; what they
        // need comes through env.
        void (*body)(Env& env);
    };
    // Each row breaks one rule and leaves the other arguments valid, so the failed check can only
    // be the one named. There is no card here, but a file that cannot be loaded merely returns
    // false, so the menu rows must fail on their arguments.
    const Case cases[] = {
        {"menu without a parent", [](Env&) { anim_menu_alloc(nullptr); }},
        {"menu without a path",
         [](Env& env) { anim_menu_set_source(anim_menu_alloc(front(env)), nullptr, 120, 10); }},
        {"menu without idle frames",
         [](Env& env) { anim_menu_set_source(anim_menu_alloc(front(env)), "/ext/menu.anim", 0, 10); }},
        {"menu without transition frames",
         [](Env& env) { anim_menu_set_source(anim_menu_alloc(front(env)), "/ext/menu.anim", 120, 0); }},
        {"indicator without a parent", [](Env&) { timer_indicator_alloc(nullptr); }},
        {"indicator without sources",
         [](Env& env) { timer_indicator_set_anim_sources(timer_indicator_alloc(front(env)), nullptr); }},
        {"indicator with a missing path",
         [](Env& env) {
             // The gap is in the third place, so a check of the first path alone would not catch
             // it.
             const TimerIndicatorAnimSources sources = {{"/a", "/b", nullptr, "/d"}, {"/e"}};
             timer_indicator_set_anim_sources(timer_indicator_alloc(front(env)), &sources);
         }},
        {"indicator in no state",
         [](Env& env) { timer_indicator_set_state(timer_indicator_alloc(front(env)), TimerIndicatorStateMax); }},
        {"bar without a parent", [](Env&) { progress_bar_alloc(nullptr); }},
        {"bar without a preset", [](Env& env) { progress_bar_set_preset(progress_bar_alloc(front(env)), nullptr); }},
        {"overview without a parent", [](Env&) { overview_label_alloc(nullptr); }},
        {"overview missing", [](Env&) { overview_label_set_intervals(nullptr, 25, 5); }},
    };
    for(const Case& c : cases) {
        // Every case gets a run of its own, since the failed check ends the system it happens in.
        // The message is compared too, so a crash of another kind does not count.
        EXPECT_CRASH(run([&c](Env& env) { env.locked([&] { c.body(env); }); }), "vexa_check failed") << c.what;
    }
}

}  // namespace
