// The input service on the manual clock: scripts of key packets (handed to channel 0's
// receiver as the intercom receive thread does) against the events published, the packet
// decoding and its fatal cases, the absolute state and its time-out, and the whole road from
// the co-processor's emulator over the link.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/kernel.h"
#include "core/record.h"
#include "expect_crash.h"
#include "input_i.h"
#include "intercom_test_support.h"
#include "task.h"
#include "vexa_test_child.h"

namespace {

using namespace intercom_test;
namespace cp = sim::coprocessor;

// One published event in comparable form. The time counts from the rig's origin, so expected lists
// can be written from 0.
struct Seen {
    uint32_t time;
    InputKey key;
    InputType type;
    uint32_t sequence;
    bool operator==(const Seen& o) const {
        return time == o.time && key == o.key && type == o.type && sequence == o.sequence;
    }
};

// GoogleTest finds this operator by argument type and prints failed comparisons with it, for
// example {300 ms, InputKeyOk, InputTypeLong, #1}.
std::ostream& operator<<(std::ostream& os, const Seen& s) {
    return os << "{" << s.time << " ms, " << input_get_key_name(s.key) << ", " << input_get_type_name(s.type) << ", #"
              << s.sequence << "}";
}

// What "input_events" carried, with the tick (from the rig's start) of each event.
struct Events {
    // Guards seen and source_nonzero, which the service thread writes while the test thread reads.
    // The origin is set before the subscription and needs no lock.
    std::mutex m;
    std::vector<Seen> seen;
    uint32_t origin = 0;
    bool source_nonzero = false;
    static void callback(const void* message, void* context) {
        Events* e = static_cast<Events*>(context);
        const InputEvent* event = static_cast<const InputEvent*>(message);
        std::lock_guard<std::mutex> lk(e->m);
        // Sticky over the whole rig: clear() empties the list but leaves this flag as it is.
        if(event->sequence_source != 0) e->source_nonzero = true;
        e->seen.push_back({vexa_get_tick() - e->origin, event->key, event->type, event->sequence_number});
    }
    // Returns a copy taken under the lock, so a test can walk through it while the service goes on
    // appending.
    std::vector<Seen> all() {
        std::lock_guard<std::mutex> lk(m);
        return seen;
    }
    void clear() {
        std::lock_guard<std::mutex> lk(m);
        seen.clear();
    }
};

// What a test body works with: the link whose clock it moves, the service's object, the recorded
// events and the time reached so far.
struct InputRig {
    Rig* link = nullptr;
    Input* input = nullptr;
    Events events;
    uint32_t now = 0;  // ms since the rig started

    // Calls the receiver directly on the test's thread, past the link. The service thread handles
    // the resulting change later, so a test has to call to() before it looks at the events.
    void packet(const std::vector<uint8_t>& bytes) const {
        input_intercom_rx_callback(bytes.data(), bytes.size(), input);
    }
    // Takes an absolute time, not a step: to(160) followed by to(310) advances by 160 and then by
    // 150 ms. Times must not decrease within a test. The settle also runs when the time is
    // unchanged, as for a script step at 0.
    void to(uint32_t time) {
        if(time > now) advance(*link, time - now);
        now = time;
        settle(*link);
    }
};

// The link without the emulator's key service, so channel 0 carries only what a test sends.
void with_input(const RigOptions& options, const std::function<void(InputRig&)>& body) {
    with_link(options, [&](Rig& link) {
        VexaThread* service = vexa_thread_alloc_service("InputSrv", 1024, input_srv, nullptr);
        vexa_thread_set_appid(service, "input");
        vexa_thread_start(service);
        // The service creates its record on its own thread, so opening it has to wait until the
        // record exists.
        ASSERT_TRUE(advance_until(link, [] { return vexa_record_exists(RECORD_INPUT); }, 10));
        InputRig rig;
        rig.link = &link;
        rig.input = static_cast<Input*>(vexa_record_open(RECORD_INPUT));
        VexaPubSub* hub = static_cast<VexaPubSub*>(vexa_record_open(RECORD_INPUT_EVENTS));
        // Has to precede the subscription, or a first event would be stamped against an origin of
        // 0.
        rig.events.origin = vexa_get_tick();
        VexaPubSubSubscription* sub = vexa_pubsub_subscribe(hub, Events::callback, &rig.events);
        body(rig);
        // Lets the service finish what is pending while rig.events still exists. The subscription
        // holds a pointer into this stack frame and so has to end before the frame does.
        settle(link);
        vexa_pubsub_unsubscribe(hub, sub);
    });
}

void with_input(const std::function<void(InputRig&)>& body) {
    RigOptions options;
    options.keys = false;
    with_input(options, body);
}

// Built by the emulator's own packet functions, so the scripts use the byte layout the
// co-processor side sends.
const std::vector<uint8_t> ok_press = cp::keys_packet_button(cp::Button::Ok, true);
const std::vector<uint8_t> ok_release = cp::keys_packet_button(cp::Button::Ok, false);
const std::vector<uint8_t> back_press = cp::keys_packet_button(cp::Button::Back, true);
const std::vector<uint8_t> back_release = cp::keys_packet_button(cp::Button::Back, false);

struct Step {
    uint32_t time;
    std::vector<uint8_t> packet;
};

constexpr InputKey Ok = InputKeyOk, Back = InputKeyBack;
constexpr InputType P = InputTypePress, R = InputTypeRelease, S = InputTypeShort, L = InputTypeLong,
                    Rp = InputTypeRepeat;

// The packets to hand in, the time to run to, and what must have come out by then: the full event
// list, and the held buttons and switch position that the absolute state reports.
struct Script {
    const char* what;
    std::vector<Step> steps;
    uint32_t until;
    std::vector<Seen> expected;
    uint8_t buttons;
    InputSwitchPosition position;
};

// The timer ticks every 150 ms from the press: the second tick gives Long at 300, later ones
// Repeat at 450, 600, 750 and 900. A release after Long gives no Short, while one at 200 ms, after
// a single tick, gives Short and then Release. An encoder packet is one press whatever its size,
// so a delta of 5 gives one Up, and 0 counts as Down. Each key has its own timer: Back pressed at
// 100 turns Long at 400, although Ok was released at 250.
const Script scripts[] = {
    {"a hold of one second",
     {{0, ok_press}, {1000, ok_release}},
     1100,
     {{0, Ok, P, 1}, {300, Ok, L, 1}, {450, Ok, Rp, 1}, {600, Ok, Rp, 1}, {750, Ok, Rp, 1}, {900, Ok, Rp, 1},
      {1000, Ok, R, 1}},
     0,
     InputSwitchPositionZolt},
    {"a release at 200 ms",
     {{0, back_press}, {200, back_release}},
     600,
     {{0, Back, P, 1}, {200, Back, S, 1}, {200, Back, R, 1}},
     0,
     InputSwitchPositionZolt},
    {"switch changes",
     {{10, cp::keys_packet_switch(3)}, {20, cp::keys_packet_switch(4)}},
     400,
     {{10, InputKeyApps, P, 1},
      {10, InputKeyApps, S, 1},
      {10, InputKeyApps, R, 1},
      {20, InputKeySettings, P, 2},
      {20, InputKeySettings, S, 2},
      {20, InputKeySettings, R, 2}},
     0,
     InputSwitchPositionSettings},
    {"encoder turns both ways and zero",
     {{0, cp::keys_packet_encoder(5)}, {5, cp::keys_packet_encoder(-3)}, {9, cp::keys_packet_encoder(0)}},
     400,
     {{0, InputKeyUp, P, 1},
      {0, InputKeyUp, S, 1},
      {0, InputKeyUp, R, 1},
      {5, InputKeyDown, P, 2},
      {5, InputKeyDown, S, 2},
      {5, InputKeyDown, R, 2},
      {9, InputKeyDown, P, 3},
      {9, InputKeyDown, S, 3},
      {9, InputKeyDown, R, 3}},
     0,
     InputSwitchPositionZolt},
    {"two keys held, one released",
     {{0, ok_press}, {100, back_press}, {250, ok_release}},
     500,
     {{0, Ok, P, 1}, {100, Back, P, 2}, {250, Ok, S, 1}, {250, Ok, R, 1}, {400, Back, L, 2}},
     InputButtonMaskBack,
     InputSwitchPositionZolt},
};

class InputScript : public ::testing::TestWithParam<Script> {};

// One process per script: each boots the kernel.
TEST_P(InputScript, PacketsGiveTimedEvents) {
    const Script& script = GetParam();
    SCOPED_TRACE(script.what);
    with_input([&](InputRig& rig) {
        for(const Step& step : script.steps) {
            // The clock moves first and the packet follows, so events that fall due before a step
            // are published ahead of that step's own.
            rig.to(step.time);
            rig.packet(step.packet);
        }
        // Running on past the last step shows that nothing more follows. After the release at 200
        // ms, a timer left running would still give Long at 300, well before the end at 600.
        rig.to(script.until);
        EXPECT_EQ(rig.events.all(), script.expected);
        EXPECT_FALSE(rig.events.source_nonzero);
        // Without this word input_get_absolute_state would first wait up to 500 ms for it, on a
        // clock that the test moves by hand.
        rig.packet(cp::keys_packet_abs_done());
        const InputAbsoluteState state = input_get_absolute_state(rig.input);
        EXPECT_EQ(state.buttons, script.buttons);
        EXPECT_EQ(state.switch_position, script.position);
    });
}

INSTANTIATE_TEST_SUITE_P(Scripts, InputScript, ::testing::ValuesIn(scripts));

// Holds the service thread inside its first Press of InputKeyLeft until opened.
struct Gate {
    // Guards entered and open. The condition variable serves both directions: the service thread
    // reports that it is held, and the test tells it to go on.
    std::mutex m;
    std::condition_variable cv;
    bool entered = false;
    bool open = false;
    static void callback(const void* message, void* context) {
        const InputEvent* event = static_cast<const InputEvent*>(message);
        // Other events pass straight through, so only the Press that close() causes can hold the
        // thread.
        if(event->key != InputKeyLeft || event->type != InputTypePress) return;
        Gate* g = static_cast<Gate*>(context);
        std::unique_lock<std::mutex> lk(g->m);
        // The gate works once; a later Press of Left is not held.
        if(g->entered) return;
        g->entered = true;
        g->cv.notify_all();
        // The wait gives up the mutex, which release() needs in order to set open. The limit is
        // real time, so a test that ends early without opening the gate does not hold the service
        // for good.
        g->cv.wait_for(lk, std::chrono::seconds(30), [g] { return g->open; });
    }
    // Presses Left and returns once the service thread is held inside its Press.
    void close(InputRig& rig) {
        input_key_press(rig.input, InputKeyLeft);
        std::unique_lock<std::mutex> lk(m);
        // A failed assertion here leaves only close(), not the test that called it.
        ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(30), [this] { return entered; }));
    }
    void release() {
        {
            // Setting open under the mutex keeps the change from falling between the waiter's
            // check and its sleep, where the notification would be lost.
            std::lock_guard<std::mutex> lk(m);
            open = true;
        }
        cv.notify_all();
    }
};

// The loop busy with one event while a person's next ones come: two encoder steps, two clicks,
// a press and release together, a turn back. Each is its own press, in the order it came.
TEST(InputService, InjectionsReachingTheLoopTogetherGiveEachEventInOrder) {
    with_input([](InputRig& rig) {
        Gate gate;
        VexaPubSub* hub = static_cast<VexaPubSub*>(vexa_record_open(RECORD_INPUT_EVENTS));
        VexaPubSubSubscription* sub = vexa_pubsub_subscribe(hub, Gate::callback, &gate);
        gate.close(rig);
        // The loop is held, so everything from here to the gate's release piles up in the key
        // queue: two steps, four button changes, one toggle and one step back. These eight changes
        // are far below its 32 places, hence no warning is expected at the end.
        rig.packet(cp::keys_packet_encoder(1));
        rig.packet(cp::keys_packet_encoder(1));
        for(int click = 0; click < 2; click++) {
            rig.packet(ok_press);
            rig.packet(ok_release);
        }
        input_key_toggle(rig.input, InputKeyStart);
        rig.packet(cp::keys_packet_encoder(-1));
        gate.release();
        rig.to(10);
        // The gate lives on this stack frame, so the hub has to forget it before the frame ends.
        vexa_pubsub_unsubscribe(hub, sub);
        // Left has been held since the gate closed. Its release at 10 ms still carries sequence
        // number 1, although presses 2 to 7 came in between, and the next new press gets 8. No 150
        // ms tick has passed, so the release gives a Short.
        input_key_release(rig.input, InputKeyLeft);
        input_key_toggle(rig.input, InputKeyRight);
        rig.to(20);
        const InputKey Up = InputKeyUp, Down = InputKeyDown, Start = InputKeyStart, Left = InputKeyLeft,
                       Right = InputKeyRight;
        const std::vector<Seen> expected = {
            {0, Left, P, 1},
            {0, Up, P, 2},     {0, Up, S, 2},     {0, Up, R, 2},
            {0, Up, P, 3},     {0, Up, S, 3},     {0, Up, R, 3},
            {0, Ok, P, 4},     {0, Ok, S, 4},     {0, Ok, R, 4},
            {0, Ok, P, 5},     {0, Ok, S, 5},     {0, Ok, R, 5},
            {0, Start, P, 6},  {0, Start, S, 6},  {0, Start, R, 6},
            {0, Down, P, 7},   {0, Down, S, 7},   {0, Down, R, 7},
            {10, Left, S, 1},  {10, Left, R, 1},
            {10, Right, P, 8}, {10, Right, S, 8}, {10, Right, R, 8},
        };
        EXPECT_EQ(rig.events.all(), expected);
        EXPECT_EQ(log_count("dropped, the queue is full"), 0u);
    });
}

// A loop held up for longer than the queue holds: what fits is handled, the rest is dropped
// with a warning, and the service goes on.
TEST(InputService, ChangesBeyondTheQueueAreDroppedWithAWarning) {
    with_input([](InputRig& rig) {
        Gate gate;
        VexaPubSub* hub = static_cast<VexaPubSub*>(vexa_record_open(RECORD_INPUT_EVENTS));
        VexaPubSubSubscription* sub = vexa_pubsub_subscribe(hub, Gate::callback, &gate);
        gate.close(rig);
        // The change for Left has already left the queue, since the loop is inside its Press. All
        // 32 places are therefore free: of the 34 steps, 32 fit and the last two are dropped.
        for(int step = 0; step < INPUT_KEY_QUEUE_SIZE + 2; step++) rig.packet(cp::keys_packet_encoder(1));
        gate.release();
        rig.to(10);
        vexa_pubsub_unsubscribe(hub, sub);
        // Sent once the queue has drained, this shows that the service still takes changes after
        // the overflow.
        input_key_toggle(rig.input, InputKeyDown);
        rig.to(20);
        size_t up_presses = 0, down_presses = 0;
        for(const Seen& s : rig.events.all()) {
            if(s.type != P) continue;
            if(s.key == InputKeyUp) up_presses++;
            if(s.key == InputKeyDown) down_presses++;
        }
        EXPECT_EQ(up_presses, static_cast<size_t>(INPUT_KEY_QUEUE_SIZE));
        EXPECT_EQ(down_presses, 1u);
        // One warning for each dropped change, naming the key that the packet stood for.
        EXPECT_EQ(log_count("[W][Input] \x1b[0mKey change of InputKeyUp dropped, the queue is full"), 2u);
    });
}

TEST(InputService, ASecondPressWithoutReleaseRestartsTheTimerAndKeepsTheCount) {
    with_input([](InputRig& rig) {
        rig.packet(ok_press);
        rig.to(160);  // one tick
        // The first press has had its tick at 150, so the count is 1. This press restarts the
        // timer at 160 and takes sequence number 2 but keeps the count, so the tick at 310 is the
        // second and gives Long. Had the count started again, the release at 310 would give Short;
        // had the timer not restarted, Long would come at 300.
        rig.packet(ok_press);
        rig.to(310);  // one tick of the restarted timer: the count reaches 2
        rig.packet(ok_release);
        rig.to(320);
        const std::vector<Seen> expected = {{0, Ok, P, 1}, {160, Ok, P, 2}, {310, Ok, L, 2}, {310, Ok, R, 2}};
        EXPECT_EQ(rig.events.all(), expected);
    });
}

TEST(InputService, OutOfRangeButtonsAndPositionsAreDroppedAndLogged) {
    with_input([](InputRig& rig) {
        std::vector<uint8_t> button = cp::keys_packet_button(cp::Button::Ok, true);
        // Byte 4 is the first byte of the packet's union: the button here, the switch position in
        // the packet below. Both values, 3 and 5, are the first ones past their valid range.
        button[4] = 3;
        rig.packet(button);
        std::vector<uint8_t> position = cp::keys_packet_switch(0);
        position[4] = 5;
        rig.packet(position);
        // Goes past 300 ms, so a press started by mistake would have shown its Long as well.
        rig.to(400);
        EXPECT_TRUE(rig.events.all().empty());
        EXPECT_EQ(log_count("[Input] \x1b[0mKey packet for button 3 dropped"), 1u);
        EXPECT_EQ(log_count("[Input] \x1b[0mKey packet for switch position 5 dropped"), 1u);
    });
}

TEST(InputService, NamesOfKeysAndTypes) {
    // Listed in the order of the enum's values. The loop runs to InputKeyMAX, so a new key needs
    // its name here too, or the loop reads past the array.
    const char* keys[] = {"InputKeyUp",    "InputKeyDown", "InputKeyRight",  "InputKeyLeft",
                          "InputKeyOk",    "InputKeyBack", "InputKeyStart",  "InputKeyZolt",
                          "InputKeyStatus", "InputKeyOff", "InputKeyApps",   "InputKeySettings"};
    for(uint8_t k = 0; k < InputKeyMAX; k++) EXPECT_STREQ(input_get_key_name(static_cast<InputKey>(k)), keys[k]);
    const char* types[] = {"InputTypePress", "InputTypeRelease", "InputTypeShort", "InputTypeLong",
                           "InputTypeRepeat"};
    for(uint8_t t = 0; t < InputTypeMAX; t++) EXPECT_STREQ(input_get_type_name(static_cast<InputType>(t)), types[t]);
}

TEST(InputDeathTest, BrokenPacketsAndContractsStopTheSystem) {
    std::vector<uint8_t> bad_type = cp::keys_packet_abs_done();
    // Byte 0 is the packet type, of which 0 and 1 are known; below, byte 2 is the device, known
    // from 0 to 2. Unlike a button or position out of range, which is only logged, these values
    // stop the system.
    bad_type[0] = 2;
    std::vector<uint8_t> bad_device = cp::keys_packet_encoder(1);
    bad_device[2] = 3;
    // The message tells the kinds of stop apart: an assertion for a packet that is not 6 bytes
    // long, a fatal error for an unknown type or device, and a check for a bad argument to the
    // public functions.
    struct Case {
        const char* what;
        std::function<void(InputRig&)> body;
        const char* message;
    } const cases[] = {
        {"5 bytes", [](InputRig& rig) { rig.packet({0, 0, 0, 0, 0}); }, "vexa_assert failed"},
        {"7 bytes", [](InputRig& rig) { rig.packet({0, 0, 0, 0, 0, 0, 0}); }, "vexa_assert failed"},
        {"packet type 2", [&](InputRig& rig) { rig.packet(bad_type); }, "Fatal Error"},
        {"device 3", [&](InputRig& rig) { rig.packet(bad_device); }, "Fatal Error"},
        {"key name 12", [](InputRig&) { input_get_key_name(InputKeyMAX); }, "vexa_check failed"},
        {"type name 5", [](InputRig&) { input_get_type_name(InputTypeMAX); }, "vexa_check failed"},
        {"a null Input", [](InputRig&) { input_key_toggle(nullptr, InputKeyOk); }, "vexa_check failed"},
        {"a null Input asked for its state", [](InputRig&) { input_get_absolute_state(nullptr); },
         "vexa_check failed"},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The rig is started inside the expression that is expected to crash, so every case runs
        // against a service of its own.
        EXPECT_CRASH(with_input(c.body), c.message);
    }
}

// Calls input_get_absolute_state on a thread of its own while the test moves the clock.
struct StateAsker {
    Worker worker;
    InputAbsoluteState state = {};
    std::atomic<uint32_t> returned_at{0};
    void start(Input* input) {
        // The worker's body keeps a pointer to this object, so a test has to join the worker
        // before the object goes out of scope.
        worker.body = [this, input] {
            state = input_get_absolute_state(input);
            returned_at = vexa_get_tick();
        };
        worker_start(worker, "StateAsker");
    }
};

TEST(InputService, AbsoluteStateWithoutItsSentPacketReturnsAfterTheTimeOutWithAWarning) {
    with_input([](InputRig& rig) {
        rig.packet(back_press);
        rig.to(50);
        const uint32_t asked = vexa_get_tick();
        StateAsker asker;
        asker.start(rig.input);
        // 400 ms after the question, which was asked at 50, the call must still be waiting. The
        // next line allows 200 ms more, enough to reach the time-out at 500.
        rig.to(450);
        EXPECT_FALSE(asker.worker.done);
        EXPECT_TRUE(advance_until(*rig.link, [&] { return asker.worker.done.load(); }, 200));
        const uint32_t waited = asker.returned_at - asked;
        EXPECT_GE(waited, 500u);
        EXPECT_LE(waited, 510u);
        worker_join(asker.worker);
        // The time-out does not spoil the answer: the service thread is still asked, and it
        // reports Back as held.
        EXPECT_EQ(asker.state.buttons, InputButtonMaskBack);
        EXPECT_EQ(log_count("[W][Input] \x1b[0mTimed out waiting for absolute state"), 1u);
    });
}

// The state asked for once the co-processor said it was sent holds every packet before that
// word, even when the loop was busy and finds the request and those packets waiting together.
TEST(InputService, TheAbsoluteStateHoldsEveryPacketSentBeforeItsSentWord) {
    with_input([](InputRig& rig) {
        Gate gate;
        VexaPubSub* hub = static_cast<VexaPubSub*>(vexa_record_open(RECORD_INPUT_EVENTS));
        VexaPubSubSubscription* sub = vexa_pubsub_subscribe(hub, Gate::callback, &gate);
        gate.close(rig);
        rig.packet(cp::keys_packet_switch(3));
        // This word goes through the same key queue as the switch packet before it, so the flag
        // that lets the asker go on is set only after the switch position has been applied.
        rig.packet(cp::keys_packet_abs_done());
        StateAsker asker;
        asker.start(rig.input);
        // The asker waits (for the word, or for its answer) before the loop goes on.
        const auto task = static_cast<TaskHandle_t>(vexa_thread_get_id(asker.worker.thread));
        // Real time again, because the manual clock stands still while the gate holds the loop.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while(eTaskGetState(task) != eBlocked && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Tells apart the two ways out of the loop above: the asker blocked, or the deadline
        // passed.
        ASSERT_EQ(eTaskGetState(task), eBlocked);
        gate.release();
        ASSERT_TRUE(advance_until(*rig.link, [&] { return asker.worker.done.load(); }, 100));
        worker_join(asker.worker);
        vexa_pubsub_unsubscribe(hub, sub);
        EXPECT_EQ(asker.state.switch_position, InputSwitchPositionApps);
        EXPECT_EQ(log_count("Timed out waiting for absolute state"), 0u);
    });
}

// The emulator's own key service sends the state at each boot, then what a person does.
TEST(InputLink, KeysFromTheEmulatorTravelTheLinkToTheHub) {
    // The rig's own key service stays off and the test adds one that it keeps a pointer to, so
    // that it can work the buttons, switch and encoder itself.
    RigOptions options;
    options.keys = false;
    auto keys = std::make_shared<cp::KeysService>();
    with_input(options, [&](InputRig& rig) {
        rig.link->coprocessor->add_service(keys);
        keys->set_switch(2);
        keys->button(cp::Button::Start, true);
        rig.to(rig.now + 10);
        // Drops the events of the set-up above; the reset and the clicks that follow are judged on
        // their own.
        rig.events.clear();
        // A reset: after its boot the co-processor reports the held Start and the switch again.
        StateAsker asker;
        asker.start(rig.input);
        rig.link->coprocessor->reset();
        // The limit of 2000 ms lies beyond the service's 500 ms time-out, so a late state would
        // still end the wait. The missing warning, checked below, is what shows that the state
        // arrived in time.
        ASSERT_TRUE(advance_until(*rig.link, [&] { return asker.worker.done.load(); }, 2000));
        worker_join(asker.worker);
        EXPECT_EQ(asker.state.buttons, InputButtonMaskStart);
        EXPECT_EQ(asker.state.switch_position, InputSwitchPositionOff);
        EXPECT_EQ(log_count("Timed out waiting for absolute state"), 0u);

        rig.events.clear();
        keys->click(cp::Button::Ok);
        // advance_until does not move rig.now, so now + 10 is still a step of 10 ms, however long
        // the reset took.
        rig.to(rig.now + 10);
        // Steps sent together stay steps, in their order.
        keys->turn(-1);
        keys->turn(-1);
        keys->turn(1);
        rig.to(rig.now + 10);
        std::vector<std::pair<InputKey, InputType>> got;
        // Only key and type are compared. Times and sequence numbers depend on how long the reset
        // took and on the presses reported before it.
        for(const Seen& s : rig.events.all()) got.emplace_back(s.key, s.type);
        const std::vector<std::pair<InputKey, InputType>> expected = {
            {Ok, P}, {Ok, S}, {Ok, R}, {InputKeyDown, P}, {InputKeyDown, S}, {InputKeyDown, R},
            {InputKeyDown, P}, {InputKeyDown, S}, {InputKeyDown, R}, {InputKeyUp, P}, {InputKeyUp, S},
            {InputKeyUp, R}};
        EXPECT_EQ(got, expected);
    });
}

} // namespace
