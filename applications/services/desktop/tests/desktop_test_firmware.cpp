/*
 * Runs one shared body for nearly all applications in the tables, told apart by the application id
 * of their thread, and traces starts and ends into a shared buffer. The running application
 * publishes its event loop in a shared pointer, through which a test ends it from outside. A fake
 * input record answers the switch position and can move the switch once, right after a read.
 */
#include "desktop_test_firmware.h"

#include "applications.h"

#include "core/check.h"
#include "core/event_loop.h"
#include "core/kernel.h"
#include "core/pubsub.h"
#include "core/record.h"
#include "core/thread.h"

#include <stdio.h>

DesktopTestTrace desktop_test_trace;

struct Input {
    InputAbsoluteState state;
};

namespace {

Input test_input;
VexaEventLoop* running_loop;
InputSwitchPosition move_after_read = InputSwitchPositionMAX;

void trace(const char* verb, const char* arg) {
    const uint32_t index = __atomic_load_n(&desktop_test_trace.count, __ATOMIC_SEQ_CST);
    vexa_check(index < DESKTOP_TEST_TRACE_LINES);
    snprintf(desktop_test_trace.lines[index], DESKTOP_TEST_TRACE_LINE, "%s %s%s%s", verb,
             vexa_thread_get_appid(vexa_thread_get_current_id()), arg ? " " : "", arg ? arg : "");
    // Raised only after the line is written, so a reader that goes by the count sees finished
    // lines. Load and store are separate steps, which relies on one writer at a time.
    __atomic_store_n(&desktop_test_trace.count, index + 1, __ATOMIC_SEQ_CST);
}

void end_self(uint32_t events, void* context) {
    (void)events;
    vexa_event_loop_stop(static_cast<VexaEventLoop*>(context));
}

int32_t test_app(void* context) {
    trace("start", static_cast<const char*>(context));
    VexaEventLoop* loop = vexa_event_loop_alloc();
    vexa_event_loop_set_custom_event_callback(loop, end_self, loop);
    __atomic_store_n(&running_loop, loop, __ATOMIC_SEQ_CST);
    vexa_event_loop_run(loop);
    // Cleared before the loop is freed, so a later request to end the application fails its check
    // instead of reaching a freed loop.
    __atomic_store_n(&running_loop, nullptr, __ATOMIC_SEQ_CST);
    vexa_event_loop_free(loop);
    // Keeps the thread alive after its loop stopped, which gives tests a window for requests that
    // arrive during a stop.
    vexa_delay_tick(DESKTOP_TEST_TEARDOWN_TICKS);
    trace("end", nullptr);
    return 0;
}

// Has no loop and a signal callback that refuses the exit signal.
int32_t deaf_app(void* context) {
    trace("start", static_cast<const char*>(context));
    vexa_thread_set_signal_callback(
        vexa_thread_get_current(), [](uint32_t, void*, void*) { return false; }, nullptr);
    vexa_thread_flags_wait(1, VexaFlagWaitAny, VexaWaitForever);
    return 0;
}

// Sets up for a while before its loop runs (no signal callback until then), then behaves as
// the others.
int32_t slow_app(void* context) {
    vexa_delay_tick(DESKTOP_TEST_SETUP_TICKS);
    // The start is traced only here, so the trace shows nothing of this application while it sets
    // up.
    return test_app(context);
}

}  // namespace

extern "C" {

InputAbsoluteState input_get_absolute_state(Input* input) {
    const InputAbsoluteState answer = input->state;
    // The exchange disarms the move as it reads it, so it happens once. The answer was copied
    // before, so the caller still gets the old position.
    const InputSwitchPosition moved = __atomic_exchange_n(&move_after_read, InputSwitchPositionMAX, __ATOMIC_SEQ_CST);
    if(moved != InputSwitchPositionMAX) {
        input->state.switch_position = moved;
        // Relies on the switch keys following InputKeyZolt in the order of the positions.
        InputEvent event = {static_cast<InputKey>(InputKeyZolt + static_cast<int>(moved)), InputTypePress, 0, 1};
        // Goes out before the old position is returned, so a caller that subscribes only after
        // this read misses the press.
        vexa_pubsub_publish(static_cast<VexaPubSub*>(vexa_record_open(RECORD_INPUT_EVENTS)), &event);
        vexa_record_close(RECORD_INPUT_EVENTS);
    }
    return answer;
}

void desktop_test_input_move_after_read(InputSwitchPosition position) {
    __atomic_store_n(&move_after_read, position, __ATOMIC_SEQ_CST);
}

void desktop_test_input_create(InputSwitchPosition position) {
    test_input.state.switch_position = position;
    vexa_record_create(RECORD_INPUT, &test_input);
}

void desktop_test_end_running_app(void) {
    // Null until an application's loop is set up, so a test must let it start first.
    VexaEventLoop* loop = __atomic_load_n(&running_loop, __ATOMIC_SEQ_CST);
    vexa_check(loop);
    vexa_event_loop_set_custom_event(loop, 1);
}

}  // extern "C"

#define TEST_APP(name, appid) {test_app, name, appid, 2048, OrvantaInternalApplicationFlagDefault}

const OrvantaInternalApplication ORVANTA_SETTINGS_APPS[] = {TEST_APP(nullptr, nullptr)};
// The count of 0 keeps the placeholder row, there because C++ has no empty arrays, out of use.
const size_t ORVANTA_SETTINGS_APPS_COUNT = 0;

const OrvantaInternalApplication ORVANTA_SYSTEM_APPS[] = {
    TEST_APP("Message", "message"),
    TEST_APP("Software Power Off", "soft_off"),
    TEST_APP("AppsMenu", "apps_menu"),
    TEST_APP("Settings", "settings"),
    {deaf_app, "Deaf", "deaf", 2048, OrvantaInternalApplicationFlagDefault},
    {slow_app, "Slow", "slow", 2048, OrvantaInternalApplicationFlagDefault},
};
// Kept by hand: it must change with the rows above.
const size_t ORVANTA_SYSTEM_APPS_COUNT = 6;

const OrvantaInternalApplication ORVANTA_DEBUG_APPS[] = {TEST_APP(nullptr, nullptr)};
const size_t ORVANTA_DEBUG_APPS_COUNT = 0;

const OrvantaInternalApplication ORVANTA_APPS[] = {
    TEST_APP("Zolt", "zolt"),
    TEST_APP("Custom", "custom"),
    TEST_APP("Canvas", "canvas"),
};
const size_t ORVANTA_APPS_COUNT = 3;

const OrvantaInternalApplication ORVANTA_SERVICES[] = {TEST_APP(nullptr, nullptr)};
const size_t ORVANTA_SERVICES_COUNT = 0;

const OrvantaInternalOnStartHook ORVANTA_ON_SYSTEM_START[] = {nullptr};
const size_t ORVANTA_ON_SYSTEM_START_COUNT = 0;

const char ORVANTA_AUTORUN_APP_NAME[] = "";
