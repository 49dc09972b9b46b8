// The sound test on a card with its three folders: names with a double extension, an empty
// folder, a file named like the placeholder; sounds play on the key press.
#include "diag_test_peers.h"

#include "core/log.h"
#include "core/thread.h"
#include "gui_test_support.h"
#include "storage.h"
#include "vexa_test_boot.h"

#include <sim/kernel/time.h>

#include <gtest/gtest.h>

extern "C" int32_t sound_app(void* arg);

namespace {

using gui_test::Env;

TEST(SoundTest, FoldersChoicesAndPresses) {
    gui_test::Card card;
    gui_test::run({card.path()}, [](Env& env) {
        vexa_log_set_level(VexaLogLevelDebug);
        Audio* audio;
        Desktop* desktop;
        VexaPubSub* light;
        diag_test_peers_create(&audio, &desktop, &light);
        for(const char* dir : {"/ext/sound", "/ext/sound/START", "/ext/sound/BACK", "/ext/sound/OK"})
            ASSERT_TRUE(storage_simply_mkdir(env.storage, dir));
        ASSERT_TRUE(gui_test::write_file(env.storage, "/ext/sound/START/beep.snd", "xx"));
        ASSERT_TRUE(gui_test::write_file(env.storage, "/ext/sound/START/a.snd.bak", "xx"));
        ASSERT_TRUE(gui_test::write_file(env.storage, "/ext/sound/START/readme.txt", "xx"));
        ASSERT_TRUE(gui_test::write_file(env.storage, "/ext/sound/OK/No.snd", "xx"));
        VexaThread* app = vexa_thread_alloc_ex("Sound", 2048, sound_app, nullptr);
        vexa_thread_set_appid(app, "sound");
        vexa_thread_start(app);
        for(int i = 0; i < 100; i++) sim::kernel::time_advance(10);

        env.send(InputKeyStart, InputTypePress);
        env.send(InputKeyStart, InputTypeShort);
        env.send(InputKeyStart, InputTypeRelease);
        env.send(InputKeyOk, InputTypePress);
        env.send(InputKeyBack, InputTypePress); // an empty folder: nothing plays
        sim::kernel::time_settle();
        ASSERT_EQ(audio->plays, 2u);
        EXPECT_STREQ(diag_test_played(audio, 0), "/ext/sound/START/beep.snd");
        EXPECT_STREQ(diag_test_played(audio, 1), "/ext/sound/OK/No.snd");
        // Start only plays: its Short left the list alone, so Up and Down still move between
        // the rows, and Short Ok opens the START row for editing; its second choice, the file
        // "a.snd.bak", is offered as "a.snd".
        env.send(InputKeyUp, InputTypeShort);   // to the BACK row
        env.send(InputKeyDown, InputTypeShort); // back to START
        env.send(InputKeyOk, InputTypeShort);
        env.send(InputKeyUp, InputTypeShort);
        env.send(InputKeyOk, InputTypeShort);
        sim::kernel::time_settle();
        ASSERT_EQ(audio->plays, 2u) << "moving and editing play nothing";
        env.send(InputKeyStart, InputTypePress);
        env.send(InputKeyStart, InputTypeShort);
        env.send(InputKeyStart, InputTypeLong);
        sim::kernel::time_settle();
        ASSERT_EQ(audio->plays, 3u);
        EXPECT_STREQ(diag_test_played(audio, 2), "/ext/sound/START/a.snd.snd");
        const std::string log = vexa_test_log_text();
        EXPECT_NE(log.find("Add sound: beep"), std::string::npos);
        EXPECT_EQ(log.find("Add sound: readme"), std::string::npos);

        EXPECT_EQ(vexa_thread_get_state(app), VexaThreadStateRunning);
        env.send(InputKeyBack, InputTypeShort);
        EXPECT_EQ(vexa_thread_get_state(app), VexaThreadStateRunning);
        env.send(InputKeyBack, InputTypeLong);
        sim::kernel::time_advance(20);
        EXPECT_EQ(vexa_thread_get_state(app), VexaThreadStateStopped);
        vexa_thread_free(app);
    });
}

// A new card's folders as the build makes them: each key plays one of its folder's sounds.
TEST(SoundTest, NewCardFolders) {
    gui_test::Card card;
    gui_test::run({card.path()}, [](Env& env) {
        Audio* audio;
        Desktop* desktop;
        VexaPubSub* light;
        diag_test_peers_create(&audio, &desktop, &light);
        const std::string ext = K47_ASSETS_EXT_DIR;
        EXPECT_EQ(gui_test::copy_to_card(env.storage, ext + "/sound/START", "/ext/sound/START"), 2);
        EXPECT_EQ(gui_test::copy_to_card(env.storage, ext + "/sound/BACK", "/ext/sound/BACK"), 1);
        EXPECT_EQ(gui_test::copy_to_card(env.storage, ext + "/sound/OK", "/ext/sound/OK"), 1);
        VexaThread* app = vexa_thread_alloc_ex("Sound", 2048, sound_app, nullptr);
        vexa_thread_set_appid(app, "sound");
        vexa_thread_start(app);
        for(int i = 0; i < 100; i++) sim::kernel::time_advance(10);
        env.send(InputKeyStart, InputTypePress);
        env.send(InputKeyBack, InputTypePress);
        env.send(InputKeyOk, InputTypePress);
        sim::kernel::time_settle();
        ASSERT_EQ(audio->plays, 3u);
        // The START folder's first entry is whichever the copy wrote first.
        const std::string start = diag_test_played(audio, 0);
        EXPECT_TRUE(start == "/ext/sound/START/beep.snd" || start == "/ext/sound/START/rise.snd") << start;
        EXPECT_STREQ(diag_test_played(audio, 1), "/ext/sound/BACK/low.snd");
        EXPECT_STREQ(diag_test_played(audio, 2), "/ext/sound/OK/click.snd");
        env.send(InputKeyBack, InputTypeLong);
        sim::kernel::time_advance(20);
        EXPECT_EQ(vexa_thread_get_state(app), VexaThreadStateStopped);
        vexa_thread_free(app);
    });
}

} // namespace
