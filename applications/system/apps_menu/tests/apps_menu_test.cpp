// The apps menu on the manual clock: the title card, Ok or Start to the placeholder, Back to
// the card (and nothing on the card), the navigation bar with the placeholder only, and the
// loader's stop leaving both displays' Main roots empty.
#include "gui_test_support.h"

#include "apps_menu_i.h"
#include "label_i.h"
#include "nav_bar_i.h"

#include "core/thread.h"
#include "vexa_test_boot.h"

#include <gtest/gtest.h>
#include <sim/kernel/time.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace gui_test;

namespace {

void copy_images(Storage* storage) {
    ASSERT_EQ(copy_to_card(storage, std::string(K47_ASSETS_EXT_DIR) + "/apps_assets/apps_menu/images",
                           "/ext/apps_assets/apps_menu/images"),
              5);
}

lv_obj_t* root(const Env& env, GuiDisplayId display) {
    return reinterpret_cast<lv_obj_t*>(env.root(GuiLayerIdMain, display));
}

struct View {
    bool nav_bar_shown = false;
    uint32_t front_items = 0, back_items = 0;
    std::string front_text, back_text;
    bool empty = false;  // nothing left on either Main root
};

std::string text_of(lv_obj_t* obj) {
    return lv_label_get_text(reinterpret_cast<Label*>(obj)->label);
}

View view(const Env& env) {
    View v;
    env.locked([&] {
        lv_obj_t* front = root(env, GuiDisplayIdFront);
        lv_obj_t* back = root(env, GuiDisplayIdBack);
        if(lv_obj_get_child_count(front) == 0 && lv_obj_get_child_count(back) == 0) {
            v.empty = true;
            return;
        }
        lv_obj_t* front_window = lv_obj_get_child(front, 0);
        lv_obj_t* column = lv_obj_get_child(back, 0);
        lv_obj_t* nav_bar = lv_obj_get_child(column, 0);
        lv_obj_t* back_window = lv_obj_get_child(column, 1);
        v.nav_bar_shown = !lv_obj_has_flag(nav_bar, LV_OBJ_FLAG_HIDDEN);
        v.front_items = lv_obj_get_child_count(front_window);
        v.back_items = lv_obj_get_child_count(back_window);
        if(v.front_items == 2) v.front_text = text_of(lv_obj_get_child(front_window, 1));
        // The back label is the last child of the back image (whose own picture comes first).
        if(v.back_items == 1) {
            lv_obj_t* image = lv_obj_get_child(back_window, 0);
            const uint32_t count = lv_obj_get_child_count(image);
            if(count > 0 && lv_obj_has_class(lv_obj_get_child(image, count - 1), &label_lvgl_class))
                v.back_text = text_of(lv_obj_get_child(image, count - 1));
        }
    });
    return v;
}

std::string front_frame(const Env& env) {
    sim::kernel::time_advance(5 * GUI_TICK_PERIOD_MS);
    return std::string(reinterpret_cast<const char*>(env.peers.front_display->last_frame), GUI_FRONT_FRAME_SIZE);
}

bool lit(const std::string& frame) {
    return std::any_of(frame.begin(), frame.end(), [](char c) { return c != 0; });
}

} // namespace

TEST(AppsMenu, TitleCardPlaceholderAndBackThenTheLoadersStopClearsBothDisplays) {
    Card card;
    Options options;
    options.card_image = card.path();
    run(options, [](Env& env) {
        copy_images(env.storage);
        VexaThread* app = vexa_thread_alloc_ex("AppsMenu", 2048, apps_menu_app, nullptr);
        vexa_thread_set_appid(app, "apps_menu");
        vexa_thread_start(app);
        sim::kernel::time_settle();

        // Start: one title card a display, no navigation bar; Back changes nothing.
        View v = view(env);
        EXPECT_FALSE(v.nav_bar_shown);
        EXPECT_EQ(v.front_items, 1u);
        EXPECT_EQ(v.back_items, 1u);
        const std::string card_frame = front_frame(env);
        EXPECT_TRUE(lit(card_frame));
        env.send(InputKeyBack, InputTypeShort);
        env.send(InputKeyUp, InputTypeShort);
        env.send(InputKeyOk, InputTypeLong);
        sim::kernel::time_settle();
        EXPECT_EQ(vexa_thread_get_state(app), VexaThreadStateRunning);
        v = view(env);
        EXPECT_FALSE(v.nav_bar_shown);
        EXPECT_EQ(v.front_items, 1u);

        // Ok and Start both open the placeholder; Back returns to the card.
        for(InputKey key : {InputKeyOk, InputKeyStart}) {
            env.send(key, InputTypeShort);
            sim::kernel::time_settle();
            v = view(env);
            EXPECT_TRUE(v.nav_bar_shown) << key;
            EXPECT_EQ(v.front_items, 2u) << key;
            EXPECT_EQ(v.front_text, "Coming soon...") << key;
            EXPECT_EQ(v.back_text, "Coming soon...") << key;
            const std::string placeholder_frame = front_frame(env);
            EXPECT_TRUE(lit(placeholder_frame));
            EXPECT_NE(placeholder_frame, card_frame);

            env.send(InputKeyBack, InputTypeShort);
            sim::kernel::time_settle();
            v = view(env);
            EXPECT_FALSE(v.nav_bar_shown) << key;
            EXPECT_EQ(v.front_items, 1u) << key;
            EXPECT_EQ(front_frame(env), card_frame) << key;
        }

        // Stopped while the placeholder shows: everything it made goes.
        env.send(InputKeyOk, InputTypeShort);
        sim::kernel::time_settle();
        EXPECT_TRUE(vexa_thread_signal(app, VexaSignalExit, nullptr));
        sim::kernel::time_settle();
        EXPECT_EQ(vexa_thread_get_state(app), VexaThreadStateStopped);
        EXPECT_EQ(vexa_thread_get_return_code(app), 0);
        EXPECT_TRUE(view(env).empty);
        EXPECT_FALSE(lit(front_frame(env)));
        vexa_thread_free(app);
    });
}

// Three Short Ok reach the GUI in one drain of its input queue, under its lock: the first one
// fills the menu's one-place queue and the application, taking it, waits for the GUI lock to
// change scenes. The GUI thread must not wait for room: the surplus is dropped and both go on.
TEST(AppsMenu, ABurstOfOkInOneInputDrainNeitherBlocksTheGuiNorTheMenu) {
    Card card;
    Options options;
    options.card_image = card.path();
    run(options, [](Env& env) {
        copy_images(env.storage);
        VexaThread* app = vexa_thread_alloc_ex("AppsMenu", 2048, apps_menu_app, nullptr);
        vexa_thread_set_appid(app, "apps_menu");
        vexa_thread_start(app);
        sim::kernel::time_settle();
        ASSERT_FALSE(view(env).nav_bar_shown);

        // Published while the test holds the GUI lock: the GUI thread takes all three at once.
        env.locked([&] {
            InputEvent ok = {InputKeyOk, InputTypeShort, 0, 1};
            for(int i = 0; i < 3; i++) vexa_pubsub_publish(env.peers.input_events, &ok);
        });
        sim::kernel::time_settle();
        const uint32_t draws = env.peers.front_display->draw_count;
        sim::kernel::time_advance(5 * GUI_TICK_PERIOD_MS);
        // A GUI thread stuck on the queue draws nothing more and the menu never gets the lock.
        ASSERT_GT(env.peers.front_display->draw_count, draws) << "the GUI thread is stuck";
        EXPECT_NE(vexa_test_log_text().find("dropped, queue full"), std::string::npos);
        View v = view(env);
        EXPECT_TRUE(v.nav_bar_shown);
        EXPECT_EQ(v.front_text, "Coming soon...");

        // Back still returns to the card, and the loader's stop still ends the menu.
        env.send(InputKeyBack, InputTypeShort);
        sim::kernel::time_settle();
        EXPECT_FALSE(view(env).nav_bar_shown);
        EXPECT_TRUE(vexa_thread_signal(app, VexaSignalExit, nullptr));
        sim::kernel::time_settle();
        EXPECT_EQ(vexa_thread_get_state(app), VexaThreadStateStopped);
        EXPECT_TRUE(view(env).empty);
        vexa_thread_free(app);
    });
}

// The back column's first child is the list widgets' navigation bar with the menu's header.
TEST(AppsMenu, TheNavigationBarIsTheListWidgetsOneWithTheAppsHeader) {
    Card card;
    Options options;
    options.card_image = card.path();
    run(options, [](Env& env) {
        copy_images(env.storage);
        VexaThread* app = vexa_thread_alloc_ex("AppsMenu", 2048, apps_menu_app, nullptr);
        vexa_thread_set_appid(app, "apps_menu");
        vexa_thread_start(app);
        sim::kernel::time_settle();
        env.send(InputKeyOk, InputTypeShort);
        sim::kernel::time_settle();
        env.locked([&] {
            lv_obj_t* column = lv_obj_get_child(root(env, GuiDisplayIdBack), 0);
            lv_obj_t* bar = lv_obj_get_child(column, 0);
            ASSERT_TRUE(lv_obj_has_class(bar, &nav_bar_lvgl_class));
            const NavBar* nav = reinterpret_cast<const NavBar*>(bar);
            EXPECT_STREQ(lv_label_get_text(nav->header_label), "APPS");
            EXPECT_FALSE(lv_obj_has_flag(nav->header_image, LV_OBJ_FLAG_HIDDEN));
            EXPECT_EQ(lv_obj_get_height(bar), 20);
        });
        EXPECT_TRUE(vexa_thread_signal(app, VexaSignalExit, nullptr));
        sim::kernel::time_settle();
        EXPECT_EQ(vexa_thread_get_state(app), VexaThreadStateStopped);
        vexa_thread_free(app);
    });
}
