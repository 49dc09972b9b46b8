// The custom-status application on the manual clock over the GUI service: its scenes, what
// both displays show, the status lights it sends, and its ends (Back on Start, the loader's
// exit signal).
#include "expect_crash.h"
#include "gui_test_support.h"

#include "custom_app_i.h"
#include "anim_menu_i.h"
#include "custom_test_peers.h"
#include "label_i.h"
#include "menu_i.h"
#include "nav_bar_i.h"
#include "timer_card_i.h"

#include "core/thread.h"

#include "vexa_test_boot.h"

#include <gtest/gtest.h>
#include <sim/kernel/time.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

using namespace gui_test;

extern "C" const lv_obj_class_t flex_layout_lvgl_class;  // flex_layout.cpp

namespace {

constexpr uint32_t kTransitionSettleMs = 1500;  // longer than either transition (100 + 1000 ms)

void copy_assets(Storage* storage) {
    const std::string ext = K47_ASSETS_EXT_DIR;
    ASSERT_EQ(copy_to_card(storage, ext + "/apps_assets/custom/images", "/ext/apps_assets/custom/images"), 5);
    ASSERT_EQ(copy_to_card(storage, ext + "/apps_assets/custom/animations", "/ext/apps_assets/custom/animations"),
              5);
    // The timer card's own images.
    ASSERT_GE(copy_to_card(storage, ext + "/apps_assets/zolt/images", "/ext/apps_assets/zolt/images"), 0);
}

lv_obj_t* obj(Widget* widget) {
    return reinterpret_cast<lv_obj_t*>(widget);
}

// The application's own layer callback is the first one it adds, so the oldest on Main.
CustomApp* app_of(const Env& env) {
    CustomApp* app = nullptr;
    env.locked([&] {
        for(GuiInputItem* item = env.gui->layers[GuiLayerIdMain].input_list; item; item = item->next)
            if(item->callback) app = static_cast<CustomApp*>(item->context);
    });
    return app;
}

std::vector<StatusLightsCommand> lights() {
    const uint32_t count = __atomic_load_n(&custom_test_lights.count, __ATOMIC_ACQUIRE);
    return {custom_test_lights.commands, custom_test_lights.commands + count};
}

std::vector<uint8_t> presets() {
    std::vector<uint8_t> out;
    for(const StatusLightsCommand& c : lights()) out.push_back(c.preset);
    return out;
}

struct View {
    uint32_t scene = CustomAppSceneIdMax;
    bool nav_bar_shown = false;
    bool card_shown = false;
    std::vector<std::string> locations;
    std::vector<const lv_obj_class_t*> front_classes;  // the front window's children
    std::vector<const lv_obj_class_t*> back_classes;   // the back window's children
    std::string front_text, back_text;                 // a label's text, when it is the only child
};

std::string label_text(lv_obj_t* label) {
    return lv_label_get_text(reinterpret_cast<Label*>(label)->label);
}

View view(const Env& env, CustomApp* app) {
    View v;
    v.scene = scene_manager_get_current_scene_id(app->scene_manager);
    env.locked([&] {
        v.nav_bar_shown = widget_is_visible(nav_bar_get_base(app->nav_bar));
        v.card_shown = widget_is_visible(timer_card_get_base(app->timer_card));
        const NavBarLocations& trail = app->nav_bar->locations;
        for(uint32_t i = 0; i < trail.count; i++) v.locations.emplace_back(trail.names[i]);
        lv_obj_t* front = obj(app->front_window);
        lv_obj_t* back = obj(app->back_window);
        for(uint32_t i = 0; i < lv_obj_get_child_count(front); i++)
            v.front_classes.push_back(lv_obj_get_class(lv_obj_get_child(front, i)));
        for(uint32_t i = 0; i < lv_obj_get_child_count(back); i++)
            v.back_classes.push_back(lv_obj_get_class(lv_obj_get_child(back, i)));
        if(v.front_classes == std::vector<const lv_obj_class_t*>{&label_lvgl_class})
            v.front_text = label_text(lv_obj_get_child(front, 0));
        if(v.back_classes == std::vector<const lv_obj_class_t*>{&label_lvgl_class})
            v.back_text = label_text(lv_obj_get_child(back, 0));
    });
    return v;
}

std::string front_frame(const Env& env) {
    return std::string(reinterpret_cast<const char*>(env.peers.front_display->last_frame), GUI_FRONT_FRAME_SIZE);
}

bool lit(const std::string& frame) {
    return std::any_of(frame.begin(), frame.end(), [](char c) { return c != 0; });
}

void advance(uint32_t ms) {
    sim::kernel::time_advance(ms);
    sim::kernel::time_settle();
}

// How many different pictures the front display shows in `ms`, looked at every 20 ms.
size_t distinct_frames(const Env& env, uint32_t ms) {
    std::set<std::string> frames;
    for(uint32_t t = 0; t < ms; t += 20) {
        advance(20);
        frames.insert(front_frame(env));
    }
    return frames.size();
}

void press(const Env& env, InputKey key) {
    env.send(key, InputTypeShort);
    sim::kernel::time_settle();
}

// Front refreshes with the picture held still: the card redraws its mirror on every second one.
void refresh_front_twice(const Env& env, CustomApp* app) {
    for(int i = 0; i < 2; i++) {
        env.locked([&] { lv_obj_invalidate(obj(app->front_window)); });
        advance(4 * GUI_TICK_PERIOD_MS);
    }
}

struct Mirror {
    int32_t x = 0, y = 0, w = TIMER_CARD_MIRROR_WIDTH, h = TIMER_CARD_MIRROR_HEIGHT;  // on the back display
    int32_t header_y1 = 0, header_y2 = 0;  // the rows of "ACTIVE"
};

Mirror mirror_of(const Env& env, CustomApp* app) {
    Mirror m;
    env.locked([&] {
        lv_area_t area;
        lv_obj_get_coords(app->timer_card->mirror_image, &area);
        m.x = area.x1;
        m.y = area.y1;
        lv_obj_get_coords(app->timer_card->top_static_text, &area);
        m.header_y1 = area.y1;
        m.header_y2 = area.y2;
    });
    return m;
}

struct CardParts {
    lv_opa_t header = 0, time = 0;  // opacity of "ACTIVE" and of the time
};

CardParts card_parts(const Env& env, CustomApp* app) {
    CardParts parts;
    env.locked([&] {
        parts.header = lv_obj_get_style_opa(app->timer_card->top_static_text, LV_PART_MAIN);
        parts.time = lv_obj_get_style_opa(app->timer_card->bottom_timer_text, LV_PART_MAIN);
    });
    return parts;
}

// Share of the mirror's pixels (its rounded corners left out) that are lit exactly where the
// front pixel they show is lit.
double mirror_agreement(const Env& env, const Mirror& m) {
    const uint8_t* front = env.peers.front_display->last_frame;
    const uint8_t* back = env.peers.back_display->last_frame;
    uint32_t same = 0, total = 0;
    for(int32_t j = 0; j < m.h; j++) {
        for(int32_t i = 0; i < m.w; i++) {
            const bool corner = (i < 6 || i >= m.w - 6) && (j < 6 || j >= m.h - 6);
            const int32_t bx = m.x + i, by = m.y + j;
            if(corner || bx < 0 || by < 0 || bx >= GUI_BACK_WIDTH || by >= GUI_BACK_HEIGHT) continue;
            const int32_t fx = i / 2, fy = j / 2;
            const uint8_t* px = front + 3 * (fy * GUI_FRONT_WIDTH + fx);
            const bool front_lit = std::max({px[0], px[1], px[2]}) > 48;
            const bool back_lit = back[by * GUI_BACK_WIDTH + bx] > 16;
            same += front_lit == back_lit;
            total++;
        }
    }
    return total ? static_cast<double>(same) / total : 0.0;
}

// Dark (text) pixels on the white card in the header's rows.
uint32_t header_ink(const Env& env, const Mirror& m) {
    const uint8_t* back = env.peers.back_display->last_frame;
    uint32_t ink = 0;
    for(int32_t y = std::max<int32_t>(m.header_y1, 0); y <= m.header_y2 && y < GUI_BACK_HEIGHT; y++)
        for(int32_t x = m.x; x < m.x + m.w && x < GUI_BACK_WIDTH; x++) ink += back[y * GUI_BACK_WIDTH + x] < 96;
    return ink;
}

VexaThread* start_app() {
    VexaThread* app = vexa_thread_alloc_ex("CustomApp", 4096, custom_app, nullptr);
    vexa_thread_set_appid(app, "custom");
    vexa_thread_start(app);
    sim::kernel::time_settle();
    return app;
}

void stop_app(VexaThread* thread) {
    EXPECT_TRUE(vexa_thread_signal(thread, VexaSignalExit, nullptr));
    sim::kernel::time_settle();
}

void expect_ended(const Env& env, VexaThread* thread) {
    EXPECT_EQ(vexa_thread_get_state(thread), VexaThreadStateStopped);
    EXPECT_EQ(vexa_thread_get_return_code(thread), 0);
    env.locked([&] {
        for(GuiDisplayId d : {GuiDisplayIdFront, GuiDisplayIdBack})
            EXPECT_EQ(lv_obj_get_child_count(obj(env.root(GuiLayerIdMain, d))), 0u) << d;
        EXPECT_EQ(env.gui->layers[GuiLayerIdMain].input_list, nullptr);
    });
    // The lights are off when it ends, whatever it showed.
    ASSERT_FALSE(lights().empty());
    EXPECT_EQ(lights().back().preset, StatusLightsPresetOff);
    vexa_thread_free(thread);
}

template <typename Body> void with_app(Body body) {
    Card card;
    Options options;
    options.card_image = card.path();
    run(options, [&](Env& env) {
        copy_assets(env.storage);
        custom_test_peers_create();
        VexaThread* thread = start_app();
        CustomApp* app = app_of(env);
        ASSERT_NE(app, nullptr);
        body(env, app, thread);
    });
}

const std::vector<const lv_obj_class_t*> kOneFlex = {&flex_layout_lvgl_class};
const std::vector<const lv_obj_class_t*> kOneMenu = {&menu_lvgl_class};

} // namespace

// Start, START: the keep-out label loops, the lights turn red, the back shows the card's
// header over the mirror of the front; keys but Back do nothing there; Back returns to Start
// with the lights off; Back on Start ends the application.
TEST(CustomApp, StartShowsTheStatusWithRedLightsAndTheMirrorAndBackEndsIt) {
    with_app([](Env& env, CustomApp* app, VexaThread* thread) {
        advance(kTransitionSettleMs);
        View v = view(env, app);
        EXPECT_EQ(v.scene, CustomAppSceneIdStart);
        EXPECT_TRUE(v.nav_bar_shown);
        EXPECT_FALSE(v.card_shown);
        EXPECT_TRUE(v.locations.empty());
        EXPECT_EQ(v.front_classes, kOneFlex);
        EXPECT_EQ(v.back_classes, kOneMenu);
        EXPECT_EQ(presets(), (std::vector<uint8_t>{StatusLightsPresetOff}));
        const std::string start_frame = front_frame(env);
        EXPECT_TRUE(lit(start_frame));

        press(env, InputKeyOk);
        v = view(env, app);
        EXPECT_EQ(v.scene, CustomAppSceneIdTimer);
        EXPECT_FALSE(v.nav_bar_shown);
        EXPECT_TRUE(v.card_shown);
        EXPECT_TRUE(v.back_classes.empty());
        ASSERT_EQ(lights().size(), 2u);
        EXPECT_EQ(lights()[1].preset, StatusLightsPresetStaticColor);
        EXPECT_EQ(lights()[1].color.r, 150);
        EXPECT_EQ(lights()[1].color.g, 0);
        EXPECT_EQ(lights()[1].color.b, 0);

        // Once the flash is over the label loops: the picture keeps changing.
        advance(kTransitionSettleMs);
        const std::string status_frame = front_frame(env);
        EXPECT_TRUE(lit(status_frame));
        EXPECT_TRUE(status_frame != start_frame);
        EXPECT_GT(distinct_frames(env, 500), 1u);

        // The mirror shows the front as it is, the header is written on the card.
        env.locked([&] { anim_image_stop(timer_indicator_get_anim_image(
                             static_cast<CustomSceneTimerData*>(
                                 scene_manager_get_current_scene_data(app->scene_manager))->timer_indicator)); });
        refresh_front_twice(env, app);
        const Mirror m = mirror_of(env, app);
        EXPECT_GT(mirror_agreement(env, m), 0.99);
        EXPECT_GT(header_ink(env, m), 20u);
        EXPECT_EQ(card_parts(env, app).header, LV_OPA_COVER);
        EXPECT_EQ(card_parts(env, app).time, LV_OPA_TRANSP);  // this application shows no time

        for(InputKey key : {InputKeyUp, InputKeyDown, InputKeyOk, InputKeyStart}) {
            press(env, key);
            EXPECT_EQ(view(env, app).scene, CustomAppSceneIdTimer) << key;
        }
        EXPECT_EQ(lights().size(), 2u);

        // Back: the black fade to Start, the lights off.
        press(env, InputKeyBack);
        v = view(env, app);
        EXPECT_EQ(v.scene, CustomAppSceneIdStart);
        EXPECT_TRUE(v.nav_bar_shown);
        EXPECT_FALSE(v.card_shown);
        EXPECT_EQ(card_parts(env, app).header, LV_OPA_TRANSP);
        EXPECT_EQ(presets(), (std::vector<uint8_t>{StatusLightsPresetOff, StatusLightsPresetStaticColor,
                                                   StatusLightsPresetOff}));
        advance(kTransitionSettleMs);
        EXPECT_TRUE(lit(front_frame(env)));

        // START again with the Start key, then back once more.
        press(env, InputKeyStart);
        EXPECT_EQ(view(env, app).scene, CustomAppSceneIdTimer);
        press(env, InputKeyBack);
        EXPECT_EQ(view(env, app).scene, CustomAppSceneIdStart);
        EXPECT_EQ(lights().size(), 5u);

        press(env, InputKeyBack);
        expect_ended(env, thread);
    });
}

// SETUP, Theme and back through the trail of the navigation bar.
TEST(CustomApp, SetupAndThemeAndBackAlongTheTrail) {
    with_app([](Env& env, CustomApp* app, VexaThread* thread) {
        press(env, InputKeyUp);  // the menu scrolls to SETUP
        advance(kTransitionSettleMs);
        press(env, InputKeyOk);
        View v = view(env, app);
        EXPECT_EQ(v.scene, CustomAppSceneIdSetup);
        EXPECT_EQ(v.locations, (std::vector<std::string>{"SETUP"}));
        EXPECT_TRUE(v.nav_bar_shown);
        EXPECT_FALSE(v.card_shown);
        EXPECT_EQ(v.front_classes, kOneMenu);
        EXPECT_EQ(v.back_classes, kOneMenu);
        advance(100);
        const std::string setup_frame = front_frame(env);
        EXPECT_TRUE(lit(setup_frame));

        press(env, InputKeyOk);
        v = view(env, app);
        EXPECT_EQ(v.scene, CustomAppSceneIdSetupTheme);
        EXPECT_EQ(v.locations, (std::vector<std::string>{"SETUP", "THEME"}));
        EXPECT_EQ(v.front_text, "Not Implemented");
        EXPECT_EQ(v.back_text, "Not Implemented");
        advance(100);
        EXPECT_TRUE(front_frame(env) != setup_frame);

        press(env, InputKeyBack);
        v = view(env, app);
        EXPECT_EQ(v.scene, CustomAppSceneIdSetup);
        EXPECT_EQ(v.locations, (std::vector<std::string>{"SETUP"}));
        press(env, InputKeyBack);
        v = view(env, app);
        EXPECT_EQ(v.scene, CustomAppSceneIdStart);
        EXPECT_TRUE(v.locations.empty());
        EXPECT_EQ(v.front_classes, kOneFlex);
        // No status was shown: the lights were only ever off.
        EXPECT_EQ(presets(), (std::vector<uint8_t>{StatusLightsPresetOff}));

        stop_app(thread);
        expect_ended(env, thread);
    });
}

// The loader stops it while the status shows: the lights go off and nothing it made is left.
TEST(CustomApp, TheLoadersStopOnTheStatusTurnsTheLightsOff) {
    with_app([](Env& env, CustomApp* app, VexaThread* thread) {
        press(env, InputKeyOk);
        ASSERT_EQ(view(env, app).scene, CustomAppSceneIdTimer);
        EXPECT_EQ(lights().back().preset, StatusLightsPresetStaticColor);
        advance(200);  // mid-flash
        stop_app(thread);
        expect_ended(env, thread);
        advance(kTransitionSettleMs);
        EXPECT_FALSE(lit(front_frame(env)));
    });
}

// While the application's thread stands still (here in the lights' call on leaving the status),
// the GUI thread goes on: the Backs that find the application's queue full are dropped, not
// waited for with the GUI lock held.
TEST(CustomApp, BacksBeyondTheQueueAreDroppedWhileTheApplicationIsBusy) {
    with_app([](Env& env, CustomApp* app, VexaThread* thread) {
        press(env, InputKeyOk);
        ASSERT_EQ(view(env, app).scene, CustomAppSceneIdTimer);
        VexaSemaphore* hold = vexa_semaphore_alloc(1, 0);
        custom_test_lights.hold = hold;
        press(env, InputKeyBack);  // the application now waits in the Timer scene's exit
        for(uint32_t i = 0; i < CUSTOM_INPUT_QUEUE_SIZE + 2; i++) press(env, InputKeyBack);
        EXPECT_NE(vexa_test_log_text().find("Back dropped, queue full"), std::string::npos);
        const uint32_t draws = env.peers.front_display->draw_count;
        advance(kTransitionSettleMs);
        EXPECT_GT(env.peers.front_display->draw_count, draws);  // the GUI is not stuck

        custom_test_lights.hold = nullptr;
        EXPECT_EQ(vexa_semaphore_release(hold), VexaStatusOk);
        sim::kernel::time_settle();
        // The first queued Back reaches Start, which lets the application end.
        expect_ended(env, thread);
        vexa_semaphore_free(hold);
    });
}

namespace {

// The Setup scene's front menu item, whose callback reports the choice.
MenuItem* setup_item(CustomApp* app) {
    auto* data = static_cast<CustomSceneSetupData*>(scene_manager_get_current_scene_data(app->scene_manager));
    return reinterpret_cast<MenuItem*>(lv_obj_get_child(&menu_get_base(data->front_menu)->obj, 0));
}

} // namespace

// Out-of-range transition and light types and menu indexes the scenes never send stop the
// system.
TEST(CustomAppDeathTest, BrokenContractsStopTheSystem) {
    struct Case {
        const char* name;
        void (*call)(const Env& env, CustomApp* app);
    };
    const Case cases[] = {
        {"transition type 2", [](const Env&, CustomApp* app) {
             custom_prepare_transition(app, static_cast<CustomTransitionType>(CustomTransitionTypeMax));
         }},
        {"lights type 2", [](const Env&, CustomApp* app) {
             custom_set_status_lights(app, static_cast<CustomStatusLightsType>(CustomStatusLightsTypeMax));
         }},
        {"start menu index 2", [](const Env& env, CustomApp* app) {
             env.locked([&] {
                 auto* data =
                     static_cast<CustomSceneStartData*>(scene_manager_get_current_scene_data(app->scene_manager));
                 data->front_menu->callback(2, data->front_menu->context);
             });
         }},
        {"setup menu index 1", [](const Env& env, CustomApp* app) {
             press(env, InputKeyUp);
             advance(kTransitionSettleMs);
             press(env, InputKeyOk);
             ASSERT_EQ(view(env, app).scene, CustomAppSceneIdSetup);
             env.locked([&] {
                 MenuItem* item = setup_item(app);
                 ASSERT_EQ(item->index, CUSTOM_SETUP_MENU_INDEX_THEME);
                 item->callback(1, item->context);
             });
         }},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_CRASH(with_app([&](Env& env, CustomApp* app, VexaThread*) { c.call(env, app); }),
                     "vexa_check failed");
    }
}
