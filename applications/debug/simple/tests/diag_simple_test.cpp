// The simple diagnostic applications under the real GUI service and widgets, with stand-ins for
// the audio service, the desktop and the light sensor, in manual time: one table of cases
// (application, argument, key script -> label texts, log lines, sounds, whether it still runs),
// and the cases the table cannot say (scrolling, the clock, the light sensor's events, pinning).
#include "diag_app.h"
#include "diag_gui_test_support.h"
#include "diag_test_peers.h"

#include "core/log.h"
#include "core/thread.h"
#include "gui_lottie_support.h"
#include "gui_test_support.h"
#include "label_i.h"
#include "light_sensor.h"
#include "vexa_hal_rtc.h"
#include "vexa_test_boot.h"

#include <sim/kernel/time.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

extern "C" {
// Declared by hand, so a name or signature changed in an application must be changed here too.
// Each takes its argument as an untyped pointer, which lets the tests start them all the same way.
int32_t about_app(void* arg);
int32_t clock_app(void* arg);
int32_t dummy_app(void* arg);
int32_t gui_test_app(void* arg);
int32_t input_test_app(void* arg);
int32_t light_sensor_test_app(void* arg);
int32_t animation_player_app(void* arg);
int32_t lottie_player_app(void* arg);
}

namespace {

using diag_test::labels;
using diag_test::plain_log;
using gui_test::Env;

// One step of a key script, sent through the environment as a single input event.
struct Key {
    InputKey key;
    InputType type;
};

constexpr InputType S = InputTypeShort;
constexpr InputType L = InputTypeLong;

struct Peers {
    Audio* audio = nullptr;
    Desktop* desktop = nullptr;
    VexaPubSub* light_events = nullptr;
};

// Call this inside the GUI environment and before starting an application, which may open these
// services at once. The level is set to Debug because some expected lines, such as the Lottie
// Player's slot text, are logged at that level only.
Peers start_peers() {
    vexa_log_set_level(VexaLogLevelDebug);
    gui_test::lottie_service_start();
    Peers p;
    diag_test_peers_create(&p.audio, &p.desktop, &p.light_events);
    return p;
}

// The const is cast away only because thread entries take a plain void pointer; the Lottie Player
// casts it back to const char and just reads it. A null argument stays null and selects the
// application's default.
VexaThread* start(VexaThreadCallback entry, const char* name, const char* arg) {
    return diag_test::start_app(entry, name, name, const_cast<char*>(arg));
}

// Compares whole label texts on both displays, so an expected text must be complete, line breaks
// included. A part of a label does not match.
bool shows(const Env& env, const std::string& text) {
    for(GuiDisplayId d : {GuiDisplayIdFront, GuiDisplayIdBack}) {
        auto t = labels(env, d);
        if(std::find(t.begin(), t.end(), text) != t.end()) return true;
    }
    return false;
}

// Counts only the direct children of the Main layer's two roots, which is enough to notice a
// widget that was not freed, since nested widgets go with their parent. The tree is read under the
// GUI lock.
size_t root_children(const Env& env) {
    size_t n = 0;
    env.locked([&] {
        for(GuiDisplayId d : {GuiDisplayIdFront, GuiDisplayIdBack})
            n += lv_obj_get_child_count(reinterpret_cast<lv_obj_t*>(env.root(GuiLayerIdMain, d)));
    });
    return n;
}

// Ends the application, including one that has already stopped by itself, then expects return code
// 0 and empty roots. The children are counted after the end, when its widgets should be gone. The
// thread is freed here, so the caller must not use the pointer afterwards.
void stop_and_check_clean(const Env& env, VexaThread* app) {
    diag_test::end_app(app);
    EXPECT_EQ(vexa_thread_get_return_code(app), 0);
    EXPECT_EQ(root_children(env), 0u) << "widgets left behind";
    vexa_thread_free(app);
}

// One row of the table. Texts are looked up only when running is true, because an application that
// has ended has no labels left; logs and sounds are checked either way. Logs are fragments in any
// order, while sounds are the complete list in playing order.
struct Case {
    const char* name;
    VexaThreadCallback entry;
    const char* arg;
    std::vector<Key> keys;
    std::vector<std::string> texts;
    std::vector<std::string> logs;
    std::vector<std::string> sounds;
    bool running;
};

// Every row of the Gui Test list once: edit, one step up, leave, on to the next row (the first
// row two steps); then Back.
std::vector<Key> gui_test_script() {
    std::vector<Key> keys;
    // The script has 29 keys: five for the first row, four for each of the next five, three for
    // the last and the final Back.
    for(int row = 0; row < 7; row++) {
        keys.insert(keys.end(), {{InputKeyOk, S}, {InputKeyUp, S}});
        // The extra step makes the first row log two modes, Tx and then Hopping, so seven rows
        // give the eight log lines the table expects.
        if(row == 0) keys.push_back({InputKeyUp, S});
        keys.push_back({InputKeyOk, S});
        // The last row has no next one to move to.
        if(row < 6) keys.push_back({InputKeyUp, S});
    }
    keys.push_back({InputKeyBack, S});
    return keys;
}

// Built on first use and kept for the whole run, so the test names and the test bodies read the
// same rows. A row's name becomes part of the test name, so it must be unique and hold only
// letters, digits and underscores. Expected values follow from the keys: three Up and one Down
// leave the encoder at 2, and ten Up at 0.2 each log an offset of 2.000000.
const std::vector<Case>& cases() {
    static const std::vector<Case> table = {
        {"InputTestCounts", input_test_app, nullptr,
         {{InputKeyOk, S}, {InputKeyOk, S}, {InputKeyUp, S}, {InputKeyUp, S}, {InputKeyUp, S}, {InputKeyDown, S},
          {InputKeyZolt, S}, {InputKeyLeft, S}, {InputKeyBack, L}},
         {"Look at back display", "Input Test", "Hold 'Back' to exit"}, {}, {}, false},
        {"InputTestOnlyLongBackLeaves", input_test_app, nullptr,
         {{InputKeyOk, S}, {InputKeyStart, S}, {InputKeyApps, S}, {InputKeyBack, S}},
         {"OK: 0   Start: 0\nEncoder: 0\nSwitch: --"}, {}, {}, true},
        {"InputTestSwitchShowsTheKey", input_test_app, nullptr,
         {{InputKeyStart, S}, {InputKeySettings, S}, {InputKeyDown, S}},
         {"OK: 0   Start: 1\nEncoder: -1\nSwitch: InputKeySettings"}, {}, {}, true},
        {"InputTestCountsBeforeLeaving", input_test_app, nullptr,
         {{InputKeyOk, S}, {InputKeyOk, S}, {InputKeyUp, S}, {InputKeyUp, S}, {InputKeyUp, S}, {InputKeyDown, S},
          {InputKeyZolt, S}, {InputKeyRight, S}},
         {"OK: 2   Start: 0\nEncoder: 2\nSwitch: InputKeyZolt"}, {}, {}, true},
        {"DummyWithoutArgument", dummy_app, nullptr, {{InputKeyStart, S}, {InputKeyBack, S}}, {"Hello There"}, {},
         {"/ext/audio/test.snd"}, false},
        {"DummyWithArgumentStays", dummy_app, "Bench 3",
         {{InputKeyBack, S}, {InputKeyStart, S}, {InputKeyBack, L}, {InputKeyStart, S}}, {"Bench 3"}, {},
         {"/ext/audio/test.snd", "/ext/audio/test.snd"}, true},
        {"GuiTestItems", gui_test_app, nullptr, gui_test_script(),
         {},
         {"[GuiTest] Mode set: Tx", "[GuiTest] Mode set: Hopping", "[GuiTest] Channel set: 2440",
          "[GuiTest] Power set: 2", "[GuiTest] Data rate set: 2 Mbps", "[GuiTest] Time set: 0:05",
          "[GuiTest] Value set: 1", "[GuiTest] Switch set: ON"},
         {}, false},
        {"GuiTestBackEndsIt", gui_test_app, nullptr, {{InputKeyBack, S}}, {}, {}, {}, false},
        {"AboutBackEndsIt", about_app, nullptr, {{InputKeyUp, S}, {InputKeyDown, S}, {InputKeyBack, S}}, {}, {}, {},
         false},
        {"ClockBackEndsIt", clock_app, nullptr, {{InputKeyOk, S}, {InputKeyBack, S}}, {}, {}, {}, false},
        {"LightSensorTestBackEndsIt", light_sensor_test_app, nullptr, {{InputKeyBack, S}}, {}, {}, {}, false},
        {"AnimationPlayerMissingFile", animation_player_app, "/ext/none.anim", {{InputKeyOk, S}},
         {"Failed to load animation"}, {"[AnimationPlayer] Failed to load animation"}, {}, true},
        {"AnimationPlayerBackEndsIt", animation_player_app, nullptr, {{InputKeyBack, S}}, {}, {}, {}, false},
        {"LottieTenUp", lottie_player_app, "/ext/none.json",
         {{InputKeyUp, S}, {InputKeyUp, S}, {InputKeyUp, S}, {InputKeyUp, S}, {InputKeyUp, S}, {InputKeyUp, S},
          {InputKeyUp, S}, {InputKeyUp, S}, {InputKeyUp, S}, {InputKeyUp, S}},
         {"Failed to load:\n/ext/none.json"},
         {"\"wave_offset\": {  \"p\": {   \"a\": 0,   \"k\": [     0.000000,     2.000000   ]}}}",
          "[LottiePlayer] Failed to override slot"},
         {}, true},
        {"LottieDownGoesNegative", lottie_player_app, "/ext/none.json", {{InputKeyDown, S}, {InputKeyDown, S}}, {},
         {"0.000000,     -0.400000   ]"}, {}, true},
        {"LottieBackEndsIt", lottie_player_app, nullptr, {{InputKeyBack, S}}, {}, {}, {}, false},
    };
    return table;
}

// The parameter is an index into the table, not a row.
class DiagSimple : public ::testing::TestWithParam<size_t> {};

// Each row gets its own card and GUI environment, so no widget, sound or key of one row reaches
// the next.
TEST_P(DiagSimple, Script) {
    const Case& c = cases()[GetParam()];
    gui_test::Card card;
    gui_test::run({card.path()}, [&](Env& env) {
        Peers peers = start_peers();
        VexaThread* app = start(c.entry, c.name, c.arg);
        // The whole script is sent before anything is checked, so a row describes the end state
        // only. States in between need a test of their own.
        for(const Key& k : c.keys) env.send(k.key, k.type);
        sim::kernel::time_advance(100);
        if(c.running) {
            // A running application is expected to be still waiting for keys; only then are its
            // labels there to compare.
            EXPECT_EQ(vexa_thread_get_state(app), VexaThreadStateRunning);
            for(const std::string& text : c.texts) EXPECT_TRUE(shows(env, text)) << "no label \"" << text << "\"";
        } else {
            // Checked before the cleanup below, which would end the application anyway and hide a
            // script that failed to do so.
            EXPECT_EQ(vexa_thread_get_state(app), VexaThreadStateStopped) << "the script should end it";
        }
        const std::string log = plain_log();
        for(const std::string& line : c.logs) EXPECT_NE(log.find(line), std::string::npos) << "no log " << line;
        // Comparing the count as well as the names makes an unexpected extra sound fail the row,
        // also for the rows that expect silence.
        EXPECT_EQ(peers.audio->plays, c.sounds.size());
        for(size_t i = 0; i < c.sounds.size(); i++) EXPECT_STREQ(diag_test_played(peers.audio, i), c.sounds[i].c_str());
        stop_and_check_clean(env, app);
    });
}

// The upper bound is exclusive and must equal the number of rows: 16 rows have the indices 0 to
// 15. A new row does not run until the bound is raised, and a bound that is too high indexes past
// the end of the table.
INSTANTIATE_TEST_SUITE_P(Cases, DiagSimple, ::testing::Range<size_t>(0, 16),
                         [](const ::testing::TestParamInfo<size_t>& info) { return cases()[info.param].name; });

// Every label of the back display's Main layer lies within the panel, left, right and below.
void expect_labels_within_back_panel(Env& env) {
    // The whole walk stays under the GUI lock, so the tree cannot change between reading a child
    // and measuring it.
    env.locked([&] {
        lv_obj_t* root = reinterpret_cast<lv_obj_t*>(env.root(GuiLayerIdMain, GuiDisplayIdBack));
        // LVGL works out positions lazily; without this the coordinates read below could be those
        // from before the last change.
        lv_obj_update_layout(root);
        // A stack of widgets still to visit. Each one taken off puts its children on, so labels
        // are found at any depth and not just directly below the root.
        std::vector<lv_obj_t*> todo = {root};
        unsigned seen = 0;
        while(!todo.empty()) {
            lv_obj_t* obj = todo.back();
            todo.pop_back();
            for(uint32_t i = 0; i < lv_obj_get_child_count(obj); i++)
                todo.push_back(lv_obj_get_child(obj, static_cast<int32_t>(i)));
            // This comes after the children were added, so a container is skipped itself but its
            // contents are still visited.
            if(!lv_obj_check_type(obj, &lv_label_class)) continue;
            seen++;
            lv_area_t a;
            lv_obj_get_coords(obj, &a);
            EXPECT_GE(a.x1, 0) << lv_label_get_text(obj);
            // LVGL areas include their last pixel, so a label filling the 160 pixel wide panel
            // runs from 0 to 159. The same holds for the height of 80 and the limit of 79 below.
            EXPECT_LE(a.x2, 159) << lv_label_get_text(obj);
            EXPECT_GE(a.y1, 0) << lv_label_get_text(obj);
            EXPECT_LE(a.y2, 79) << lv_label_get_text(obj);
        }
        // Without this the check would pass on an empty panel, where no label was ever measured.
        EXPECT_GT(seen, 0u);
    });
}

// The Lottie Player's line names the whole path: fitted to the panel, it is cut at neither end.
TEST(DiagSimpleApps, LottiePlayerLabelFitsTheBackPanel) {
    gui_test::Card card;
    gui_test::run({card.path()}, [](Env& env) {
        Peers peers = start_peers();
        // The first path is the player's own default and the second is a longer one. Both run in
        // the same environment, so each player is ended and its widgets counted before the next
        // starts.
        for(const char* path : {"/ext/apps_assets/lottie_player/wave.json", "/ext/a/rather/long/way/to/an/animation.json"}) {
            // Adds the path to failure messages, since both passes fail at the same lines.
            SCOPED_TRACE(path);
            VexaThread* app = start(lottie_player_app, "Lottie Player", path);
            sim::kernel::time_advance(100);
            expect_labels_within_back_panel(env);
            stop_and_check_clean(env, app);
        }
        (void)peers;
    });
}

// Follows one run from start to exit, looking at the states in between that the table cannot show.
TEST(DiagSimpleApps, InputTestTextsAndPinning) {
    gui_test::Card card;
    gui_test::run({card.path()}, [](Env& env) {
        Peers peers = start_peers();
        VexaThread* app = start(input_test_app, "Input Test", nullptr);
        // The application pins the desktop as it starts and releases it as it leaves, which is
        // checked again at the end.
        EXPECT_TRUE(peers.desktop->pinned);
        EXPECT_TRUE(shows(env, "OK: 0   Start: 0\nEncoder: 0\nSwitch: --"));
        for(InputKey k : {InputKeyOk, InputKeyOk, InputKeyUp, InputKeyUp, InputKeyUp, InputKeyDown, InputKeyZolt})
            env.send(k, S);
        EXPECT_TRUE(shows(env, "OK: 2   Start: 0\nEncoder: 2\nSwitch: InputKeyZolt"));
        // A short Back does not leave: it sets all the counts back to their starting values.
        env.send(InputKeyBack, S);
        EXPECT_TRUE(shows(env, "OK: 0   Start: 0\nEncoder: 0\nSwitch: --"));
        // Press, release and repeat are left to other layers; the running test stays.
        for(InputType t : {InputTypePress, InputTypeRelease, InputTypeRepeat}) env.send(InputKeyBack, t);
        EXPECT_EQ(vexa_thread_get_state(app), VexaThreadStateRunning);
        env.send(InputKeyBack, L);
        // Gives the application's thread time to leave its loop and clean up before its state is
        // read.
        sim::kernel::time_advance(20);
        EXPECT_EQ(vexa_thread_get_state(app), VexaThreadStateStopped);
        EXPECT_FALSE(peers.desktop->pinned);
        // One call to pin and one to unpin. More would mean that pinning is repeated while the
        // application runs.
        EXPECT_EQ(peers.desktop->pin_calls, 2u);
        stop_and_check_clean(env, app);
    });
}

// Checks that the application stays alive and responsive, not how many presses it counted, because
// these bursts follow each other without a pause and the GUI's own queue may overflow.
TEST(DiagSimpleApps, InputTestKeyBurstNeverHangsTheGui) {
    gui_test::Card card;
    gui_test::run({card.path()}, [](Env& env) {
        Peers peers = start_peers();
        VexaThread* app = start(input_test_app, "Input Test", nullptr);
        // Bursts that fill the GUI's own queue, each drained while the application's thread
        // competes for the GUI lock: whatever the application cannot take is dropped, and
        // neither thread waits for the other.
        for(int burst = 0; burst < 4; burst++) {
            // While this thread holds the lock, the events published below pile up instead of
            // being worked off one by one.
            gui_lock(env.gui);
            for(int i = 0; i < 16; i++) {
                InputEvent event = {InputKeyOk, InputTypeShort, 0, 1};
                vexa_pubsub_publish(env.peers.input_events, &event);
            }
            gui_unlock(env.gui);
        }
        sim::kernel::time_advance(200);
        EXPECT_EQ(vexa_thread_get_state(app), VexaThreadStateRunning);
        // A fresh key after the bursts shows that both threads still respond: no Up was sent
        // before, so the encoder must now read 1.
        env.send(InputKeyUp, S);
        auto t = labels(env, GuiDisplayIdBack);
        // The Ok count is left open on purpose. The label only has to begin with the Ok line and
        // contain the encoder value.
        EXPECT_TRUE(std::any_of(t.begin(), t.end(),
                                [](const std::string& s) { return s.rfind("OK: ", 0) == 0 && s.find("Encoder: 1") != std::string::npos; }));
        (void)peers;
        stop_and_check_clean(env, app);
    });
}

// Bursts of keys the GUI thread delivers while the application waits for the GUI lock: the
// counts and steps are kept beside the application's queue, so every one the GUI delivered
// counts: the Input Test counts every Ok, the Lottie Player moves by every Up.
void bursts_of(Env& env, InputKey key, int bursts) {
    // Each burst publishes 16 presses, so four bursts deliver 64. The pause between them is what
    // makes the total exact, unlike in the test above.
    for(int burst = 0; burst < bursts; burst++) {
        gui_lock(env.gui);
        for(int i = 0; i < 16; i++) {
            InputEvent event = {key, InputTypeShort, 0, 1};
            vexa_pubsub_publish(env.peers.input_events, &event);
        }
        gui_unlock(env.gui);
        sim::kernel::time_advance(50);  // the GUI's own queue drained before the next burst
    }
    sim::kernel::time_advance(200);
}

// Runs two applications that keep their counts beside the queue, one after the other in the same
// environment, with 64 presses each.
TEST(DiagSimpleApps, BurstsOfStepsAreCountedWhole) {
    gui_test::Card card;
    gui_test::run({card.path()}, [](Env& env) {
        Peers peers = start_peers();
        VexaThread* app = start(input_test_app, "Input Test", nullptr);
        bursts_of(env, InputKeyOk, 4);
        EXPECT_TRUE(shows(env, "OK: 64   Start: 0\nEncoder: 0\nSwitch: --"));
        stop_and_check_clean(env, app);

        app = start(lottie_player_app, "Lottie Player", "/ext/none.json");
        bursts_of(env, InputKeyUp, 4);
        const std::string log = plain_log();
        const std::string key = "\"k\": [     0.000000,     ";
        // The player logs its slot text at every change, so the last match holds the final offset;
        // earlier ones are totals on the way there.
        const size_t last = log.rfind(key);
        // Leaves the test here if nothing was logged, since the position is used for cutting the
        // text next.
        ASSERT_NE(last, std::string::npos);
        // Twelve characters are enough for a number such as 12.800000, and the conversion stops at
        // the blanks after it. The tolerance is needed because the player adds 0.2 as a float 64
        // times, which does not give exactly 12.8.
        EXPECT_NEAR(std::stod(log.substr(last + key.size(), 12)), 64 * 0.2, 1e-3) << log.substr(last, 60);
        stop_and_check_clean(env, app);
        (void)peers;
    });
}

// What the GUI thread hands over beside a queue survives the queue being full: steps add up,
// the latest value wins and is taken once; the notices a full queue cannot hold are dropped
// without a word (the ones it holds say the same).
TEST(DiagSimpleApps, StepsAndValuesBesideAFullQueueAreNeverLost) {
    // Needs no GUI: it calls the helpers directly on a queue with room for a single one-byte
    // message.
    vexa_test_boot([] {
        vexa_test_log_capture();
        VexaMessageQueue* queue = vexa_message_queue_alloc(1, 1);
        // The value starts out as the marker for nothing set; the steps need no marker, as a sum
        // of 0 already means nothing to do.
        int32_t steps = 0, value = DIAG_APP_VALUE_NONE;
        const uint8_t notice = 7;
        // Adds up to 1 + 1 - 1 + 1 + 1 = 3. Only the first notice fits into the queue, and the
        // other four find it full.
        for(int32_t n : {1, 1, -1, 1, 1}) {
            diag_app_steps_add(&steps, n);
            diag_app_notify_from_gui(queue, &notice);
        }
        // Values replace each other instead of adding up, so only the final 30 may be left.
        for(int32_t v : {40, 35, 30}) {
            diag_app_value_set(&value, v);
            diag_app_notify_from_gui(queue, &notice);
        }
        EXPECT_EQ(plain_log().find("dropped"), std::string::npos) << "a notice dropped is no news";
        uint8_t got = 0;
        EXPECT_EQ(vexa_message_queue_get(queue, &got, 0), VexaStatusOk);
        // Eight notices were sent and one was kept, which is enough, as the reader takes
        // everything gathered so far.
        EXPECT_NE(vexa_message_queue_get(queue, &got, 0), VexaStatusOk) << "one notice held";
        EXPECT_EQ(diag_app_steps_take(&steps), 3);
        // Taking the steps also clears them, so a late notice cannot apply them twice.
        EXPECT_EQ(diag_app_steps_take(&steps), 0);
        int32_t latest = 0;
        EXPECT_TRUE(diag_app_value_take(&value, &latest));
        EXPECT_EQ(latest, 30);
        // Once taken, the value is unset again, and the call reports that by returning false.
        EXPECT_FALSE(diag_app_value_take(&value, &latest));
        vexa_message_queue_free(queue);
    });
}

// The counterpart for events with nothing kept beside the queue: losing one is worth a warning.
// The tag given to the call must appear in the log line.
TEST(DiagSimpleApps, AFullQueueDropsTheGuiThreadsEventWithAWarning) {
    vexa_test_boot([] {
        vexa_test_log_capture();
        VexaMessageQueue* queue = vexa_message_queue_alloc(1, 1);
        const uint8_t one = 1, two = 2;
        diag_app_put_from_gui(queue, &one, "DiagTest");
        EXPECT_EQ(plain_log().find("Queue full"), std::string::npos);
        diag_app_put_from_gui(queue, &two, "DiagTest");
        EXPECT_NE(plain_log().find("[DiagTest] Queue full, event dropped"), std::string::npos);
        uint8_t got = 0;
        EXPECT_EQ(vexa_message_queue_get(queue, &got, 0), VexaStatusOk);
        // The event already waiting stays and the newcomer is the one dropped.
        EXPECT_EQ(got, 1);
        vexa_message_queue_free(queue);
    });
}

TEST(DiagSimpleApps, ClockShowsTheRealTimeClock) {
    gui_test::Card card;
    // A writable array and not a string literal, because mkdtemp replaces the final X characters
    // in place.
    char state[] = "/tmp/diag-clock-XXXXXX";
    ASSERT_NE(mkdtemp(state), nullptr);
    // Set before the environment starts. It is unset again after the run and the directory
    // removed, so later tests see neither.
    setenv("K47_STATE_DIR", state, 1);
    gui_test::run({card.path()}, [](Env& env) {
        Peers peers = start_peers();
        vexa_hal_rtc_init_early();
        vexa_hal_rtc_init();
        // The fields are hour, minute, second, day, month, year and weekday: this is 05:06:07 on 4
        // March 2025, a Tuesday.
        DateTime when = {5, 6, 7, 4, 3, 2025, 2};
        vexa_hal_rtc_set_datetime(&when);
        VexaThread* app = start(clock_app, "Clock", nullptr);
        // The simulated clock keeps running on its own, so a loaded host may see the next second.
        auto shows_time = [&](const std::string& minute, char second, char next, const std::string& date) {
            for(GuiDisplayId d : {GuiDisplayIdFront, GuiDisplayIdBack}) {
                auto t = labels(env, d);
                // Inside the lambda a failed ASSERT only leaves the lambda; the rest of the test
                // still runs.
                ASSERT_EQ(t.size(), 1u);
                const std::string& text = t[0];
                // The text is the part up to the tens of seconds, one digit, then the date.
                // Checking the length first keeps the positions used below within the text.
                ASSERT_EQ(text.size(), minute.size() + 1 + date.size()) << text;
                EXPECT_EQ(text.substr(0, minute.size()), minute) << text;
                EXPECT_TRUE(text[minute.size()] == second || text[minute.size()] == next) << text;
                EXPECT_EQ(text.substr(minute.size() + 1), date) << text;
            }
        };
        shows_time("   05:06:0", '7', '8', "\n04-03-2025");
        // The 500 ms timer rewrites both labels from the clock.
        DateTime later = {23, 59, 50, 31, 12, 2099, 4};
        vexa_hal_rtc_set_datetime(&later);
        // One full timer period, so the labels must have been rewritten at least once since the
        // clock was changed.
        sim::kernel::time_advance(500);
        shows_time("   23:59:5", '0', '1', "\n31-12-2099");
        (void)peers;
        stop_and_check_clean(env, app);
    });
    unsetenv("K47_STATE_DIR");
    std::filesystem::remove_all(state);
}

TEST(DiagSimpleApps, AboutScrollsBothWindows) {
    gui_test::Card card;
    gui_test::run({card.path()}, [](Env& env) {
        Peers peers = start_peers();
        VexaThread* app = start(about_app, "About", nullptr);
        auto front = labels(env, GuiDisplayIdFront);
        ASSERT_EQ(front.size(), 1u);
        // Searching backwards from position 0 can match only at the very start, so this tests a
        // prefix. The version, branch, commit and date themselves are not compared, as they change
        // with the build.
        EXPECT_EQ(front[0].rfind("Firmware version:\n ", 0), 0u);
        EXPECT_NE(front[0].find("\nGit branch:\n "), std::string::npos);
        EXPECT_NE(front[0].find("\nGit commit:\n "), std::string::npos);
        EXPECT_NE(front[0].find("\nBuild date:\n "), std::string::npos);
        // Reads the scroll position of the first child of a display's root, which is the window
        // holding the text. It takes the GUI lock for each reading.
        auto scroll = [&](GuiDisplayId d) {
            int32_t y = 0;
            env.locked([&] {
                lv_obj_t* window = lv_obj_get_child(reinterpret_cast<lv_obj_t*>(env.root(GuiLayerIdMain, d)), 0);
                y = lv_obj_get_scroll_y(window);
            });
            return y;
        };
        EXPECT_EQ(scroll(GuiDisplayIdFront), 0);
        EXPECT_EQ(scroll(GuiDisplayIdBack), 0);
        env.send(InputKeyUp, S);
        // One key moves both windows, but by different amounts: 2 pixels on the front and 10 on
        // the back.
        EXPECT_EQ(scroll(GuiDisplayIdFront), 2);
        EXPECT_EQ(scroll(GuiDisplayIdBack), 10);
        env.send(InputKeyUp, S);
        EXPECT_EQ(scroll(GuiDisplayIdFront), 4);
        env.send(InputKeyDown, S);
        // Down takes back exactly one step: from 4 to 2 here, and from 20 to 10 on the back
        // display.
        EXPECT_EQ(scroll(GuiDisplayIdFront), 2);
        EXPECT_EQ(scroll(GuiDisplayIdBack), 10);
        (void)peers;
        stop_and_check_clean(env, app);
    });
}

TEST(DiagSimpleApps, LightSensorTestReadsAndFollowsTheLevel) {
    gui_test::Card card;
    gui_test::run({card.path()}, [](Env& env) {
        Peers peers = start_peers();
        // Set before the application starts, so its first labels already show these readings.
        diag_test_light = {12.5f, 10.25f, 3, 600, 840};
        VexaThread* app = start(light_sensor_test_app, "LightSensorTest", nullptr);
        auto back = labels(env, GuiDisplayIdBack);
        // The whole list is compared, so a missing, additional or reordered label fails too.
        EXPECT_EQ(back, (std::vector<std::string>{"600nm: 600", "840nm: 840", "Lux instant: 12.50", "Lux mean: 10.25",
                                                   "Light level: 3"}));
        // Changed without publishing an event: the application has to read the sensor again by
        // itself within the 16 ms that follow.
        diag_test_light.lux_instant = 99.0f;
        sim::kernel::time_advance(16);
        EXPECT_TRUE(shows(env, "Lux instant: 99.00"));
        LightSensorEvent event = {LightSensorEventTypeLightLevelChanged, 7};
        vexa_pubsub_publish(peers.light_events, &event);
        sim::kernel::time_settle();
        EXPECT_TRUE(shows(env, "Light level: 7"));
        stop_and_check_clean(env, app);
        // Its subscription went with it: a later event reaches nobody.
        vexa_pubsub_publish(peers.light_events, &event);
    });
}

} // namespace
