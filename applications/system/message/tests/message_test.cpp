// The message application: its text on the front display, a Short Back (and only a Short
// Back) or the loader's exit signal ends it, and it leaves nothing behind.
#include "gui_test_support.h"
#include "message.h"
#include "label_i.h"

#include "core/thread.h"

#include <gtest/gtest.h>
#include <sim/kernel/time.h>

#include <algorithm>

using namespace gui_test;

namespace {

// Runs the message application on a simulated thread and checks it from outside: by the label's
// text, the pixels of the last front frame and the thread's state. start launches it and lets
// simulated time settle, so its text is up when a test looks. Each test then ends it, by key or by
// signal, and frees the stopped thread.
VexaThread* start(const char* text) {
    VexaThread* app = vexa_thread_alloc_ex("Message", 2048, message_app, const_cast<char*>(text));
    vexa_thread_set_appid(app, "message");
    vexa_thread_start(app);
    sim::kernel::time_settle();
    return app;
}

// Empty unless the front root has exactly one child, so an extra widget fails a text check just as
// a missing label does.
std::string shown_text(const Env& env) {
    std::string text;
    env.locked([&] {
        lv_obj_t* root = reinterpret_cast<lv_obj_t*>(env.root(GuiLayerIdMain, GuiDisplayIdFront));
        if(lv_obj_get_child_count(root) == 1)
            text = lv_label_get_text(reinterpret_cast<Label*>(lv_obj_get_child(root, 0))->label);
    });
    return text;
}

size_t lit_pixels(const Env& env) {
    // Five GUI ticks pass first, so the frame counted is drawn after the latest change and not
    // left from before it.
    sim::kernel::time_advance(5 * GUI_TICK_PERIOD_MS);
    const uint8_t* frame = env.peers.front_display->last_frame;
    return static_cast<size_t>(std::count_if(frame, frame + GUI_FRONT_FRAME_SIZE, [](uint8_t v) { return v != 0; }));
}

} // namespace

TEST(MessageApp, WithoutATextItSaysHelloThereAndOnlyAShortBackEndsIt) {
    run([](Env& env) {
        VexaThread* app = start(nullptr);
        EXPECT_EQ(shown_text(env), "Hello There");
        EXPECT_GT(lit_pixels(env), 0u);
        // None of these may stop the thread: the right key with a wrong type, then the right type
        // with a wrong key.
        for(InputType type : {InputTypePress, InputTypeLong, InputTypeRepeat, InputTypeRelease})
            env.send(InputKeyBack, type);
        env.send(InputKeyOk, InputTypeShort);
        EXPECT_EQ(vexa_thread_get_state(app), VexaThreadStateRunning);
        env.send(InputKeyBack, InputTypeShort);
        sim::kernel::time_settle();
        EXPECT_EQ(vexa_thread_get_state(app), VexaThreadStateStopped);
        EXPECT_EQ(vexa_thread_get_return_code(app), 0);
        EXPECT_EQ(shown_text(env), "");
        EXPECT_EQ(lit_pixels(env), 0u);
        vexa_thread_free(app);
    });
}

TEST(MessageApp, ItShowsExactlyItsTextUntilTheLoaderStopsIt) {
    run([](Env& env) {
        VexaThread* app = start("App failed: zolt");
        EXPECT_EQ(shown_text(env), "App failed: zolt");
        // True means that the running loop accepted the exit signal; no key is involved here.
        EXPECT_TRUE(vexa_thread_signal(app, VexaSignalExit, nullptr));
        sim::kernel::time_settle();
        EXPECT_EQ(vexa_thread_get_state(app), VexaThreadStateStopped);
        EXPECT_EQ(shown_text(env), "");
        vexa_thread_free(app);
    });
}
