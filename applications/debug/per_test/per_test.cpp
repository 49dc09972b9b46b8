// The radio packet-error-rate tests, "Ble PER Test" and "WiFi PER Test": a settings list on
// the back display, Long Start starts the co-processor's test program with those settings and
// shows its counters, Long Start or Back stops it, Back leaves.
#include <atomic>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/check.h"
#include "core/event_loop.h"
#include "core/log.h"
#include "core/record.h"
#include "diag_app.h"
#include "diag_app_gui.h"
#include "gui.h"
#include "image.h"
#include "label.h"
#include "per_cli.h"
#include "per_test.h"
#include "var_item_list.h"

// Runs one test as a full-screen application in which three threads cooperate. Keys on the GUI
// thread change no link directly: they set an event bit, and the application thread's event loop
// opens, starts or stops the link to the co-processor. Counters travel the other way, from the
// link's worker thread into the status label under the GUI lock. The atomic test state ties the
// threads together, deciding what a key means and whether an event is valid. Code common to both
// tests is templated on a record type, while separate event handlers cover their different link
// lifetimes.
#define PER_TEST_FRONT_IMAGE "/ext/apps_assets/debug/images/lab_test_front_display_72x16.bin"

namespace {

// Each event is its own bit because a handler receives a mask that can carry several at once; it
// tests Exit first, then Start, then Stop.
enum : uint32_t {
    PerTestEventExit = 1u << 0,
    PerTestEventStart = 1u << 1,
    PerTestEventStop = 1u << 2,
};

// A test goes Stop, Loading, Running, Stoping and back to Stop; a failed start goes from Loading
// straight to Stop. The input callback makes only the step to Loading, the event handler the
// others.
typedef enum {
    BLEPerTestStateStop = 0,
    BLEPerTestStateLoading = 1,
    BLEPerTestStateRunning = 2,
    BLEPerTestStateStoping = 3,
} BLEPerTestState;

typedef enum {
    WifiPerTestStateStop = 0,
    WifiPerTestStateLoading = 1,
    WifiPerTestStateRunning = 2,
    WifiPerTestStateStoping = 3,
} WifiPerTestState;

// The record both tests share, with their own settings and states.
template <typename Settings, typename State> struct PerTestRecord {
    // Must exist before the GUI is opened and outlive its closing, since the input callback posts
    // to it.
    VexaEventLoop* event_loop;
    Gui* gui;
    VarItemList* var_list;
    Label* label_status;
    std::atomic<bool> exit_on_back;  // set on the GUI thread, read on the application's
    Label* label;
    // Written by the list's change callbacks on the GUI thread and passed by value to the link on
    // the application thread when a test starts, so a later change takes effect at the next start.
    Settings settings;
    std::atomic<State> test_state;
    Image* image_front;
};

// The constants give the shared templates one spelling for the states of two separate enums.
// Stoping has no alias because only the event handlers, which name their enum directly, use it.
struct BlePerTest : PerTestRecord<BlePerCliSettings, BLEPerTestState> {
    static constexpr const char* kTag = "BlePerTest";
    static constexpr BLEPerTestState kStop = BLEPerTestStateStop, kLoading = BLEPerTestStateLoading,
                                     kRunning = BLEPerTestStateRunning;
};

struct WifiPerTest : PerTestRecord<WifiPerCliSettings, WifiPerTestState> {
    static constexpr const char* kTag = "WifiPerTest";
    static constexpr WifiPerTestState kStop = WifiPerTestStateStop, kLoading = WifiPerTestStateLoading,
                                      kRunning = WifiPerTestStateRunning;
};

/* The parameter lists. */

const VarItemKeyValue ble_mode_work[] = {{"Burst", 0}, {"Continuous", 1}, {"Carrier", 2}};
// The index doubles as the setting: 0 is Tx and 1 is Rx in both parameter blocks, so the order
// must not change.
const char* const per_modes[] = {"Tx", "Rx"};
const VarItemKeyValue ble_hopping[] = {{"No hopping", 0}, {"Fixed hopping", 1}, {"Random hopping", 2}};
// The tables filled at run time have static storage because the change callbacks index them for as
// long as the list exists, long after tables_fill has returned.
VarItemKeyValue ble_channels[40];
char ble_channel_texts[40][12];
VarItemKeyValue ble_powers[11];
char ble_power_texts[10][16];
const VarItemKeyValue ble_payload_types[] = {{"PRBS9", 0},    {"11110000", 1}, {"10101010", 2}, {"PRBS15", 3},
                                             {"11111111", 4}, {"00000000", 5}, {"00001111", 6}, {"01010101", 7}};
const VarItemKeyValue ble_rates[] = {{"1Mbps", 0}, {"2Mbps", 1}, {"125Kbps", 2}, {"500Kbps", 3}};

// These texts are themselves the setting: WifiPerCliSettings keeps the pointer and the text goes
// into the parameter block, so rewording an entry changes what the co-processor is sent.
const char* const wifi_mode_work[] = {"burst", "continuous", "cw", "cw_low", "cw_high"};
VarItemKeyValue wifi_channels[14];
char wifi_channel_texts[14][12];
VarItemKeyValue wifi_powers[18];
char wifi_power_texts[17][16];
const char* const wifi_rates[] = {"1",    "2",    "5.5",  "11",   "6",    "9",       "12",        "18",
                                  "24",   "36",   "48",   "54",   "MCS0", "MCS1",    "MCS2",      "MCS3",
                                  "MCS4", "MCS5", "MCS6", "MCS7", "MCS7_SG", "802.11b_1", "802.11b_5.5", "802.11g",
                                  "802.11n"};
// An index into wifi_rates, not a rate; inserting an entry before "6" means moving it too.
constexpr uint32_t kWifiRateDefault = 4;  // "6"

// Has to run before the lists are filled, and writes the same contents each time, so repeated
// starts of the application do no harm.
void tables_fill() {
    for(int i = 0; i < 40; i++) {
        // The text is the frequency while the value is the channel number: i = 0 gives "2402" with
        // 0, i = 39 gives "2480" with 39.
        snprintf(ble_channel_texts[i], sizeof(ble_channel_texts[i]), "%d", 2402 + 2 * i);
        ble_channels[i] = {ble_channel_texts[i], i};
    }
    for(int i = 0; i < 10; i++) {
        snprintf(ble_power_texts[i], sizeof(ble_power_texts[i]), "%ddBm", i + 1);
        ble_powers[i] = {ble_power_texts[i], i + 1};
    }
    // The last entry breaks the run of 1 to 10 dBm: index 10 stands for the value 127, which is
    // why values are looked up in the table rather than computed from the index.
    ble_powers[10] = {"Max Power", 127};
    for(int i = 0; i < 13; i++) {
        // Wi-Fi channels count from 1, so i = 12 gives "2472" with value 13.
        snprintf(wifi_channel_texts[i], sizeof(wifi_channel_texts[i]), "%d", 2412 + 5 * i);
        wifi_channels[i] = {wifi_channel_texts[i], i + 1};
    }
    // Channel 14 lies 12 MHz above channel 13 instead of 5, so it is set outside the loop.
    wifi_channels[13] = {"2484", 14};
    for(int i = 0; i < 17; i++) {
        // Wi-Fi power starts at 2 dBm: the 17 steps run from "2dBm" to "18dBm", and 127 follows as
        // entry 17.
        snprintf(wifi_power_texts[i], sizeof(wifi_power_texts[i]), "%ddBm", i + 2);
        wifi_powers[i] = {wifi_power_texts[i], i + 2};
    }
    wifi_powers[17] = {"Max Power", 127};
}

template <typename App> App* app_of(void* context) {
    // The cast back from void* is unchecked beyond null, so a callback must be registered with a
    // pointer of exactly the App type it is instantiated for.
    vexa_check(context);
    return static_cast<App*>(context);
}

/* Change callbacks (GUI thread): log the choice and keep it. */

// The chosen entry of a key-value list, logged as "<what> set: <key>" and "<what> value: <value>".
uint8_t key_value_chosen(const char* tag, VarItem* item, const VarItemKeyValue* table, const char* what) {
    // A selector item's value is the index of the chosen entry, not the entry's own value: with
    // ble_powers, index 10 picks {"Max Power", 127} and 127 is what ends up in the settings.
    const VarItemKeyValue& kv = table[var_item_get_value(item)];
    VEXA_LOG_I(tag, "%s set: %s", what, kv.key);
    VEXA_LOG_I(tag, "%s value: %ld", what, static_cast<long>(kv.value));
    // Narrowing is lossless for the present tables, whose largest value is 127; an entry outside 0
    // to 255 would be cut silently.
    return static_cast<uint8_t>(kv.value);
}

// The chosen entry of a list of texts, logged as "<what> set: <text>".
const char* text_chosen(const char* tag, VarItem* item, const char* const* table, const char* what) {
    // Returns the table's own pointer without copying; it may be stored because the texts are
    // string literals.
    const char* text = table[var_item_get_value(item)];
    VEXA_LOG_I(tag, "%s set: %s", what, text);
    return text;
}

// A change callback that keeps the chosen entry of `table` in the setting `field` of the app.
#define KEY_VALUE_CHANGED(callback, App, field, table, what)                     \
    void callback(VarItem* item, void* context) {                                \
        App* app = app_of<App>(context);                                         \
        app->settings.field = key_value_chosen(App::kTag, item, table, what);    \
    }

KEY_VALUE_CHANGED(ble_mode_work_changed, BlePerTest, mode_work, ble_mode_work, "Mode work")

template <typename App> void per_mode_changed(VarItem* item, void* context) {
    App* app = app_of<App>(context);
    const int32_t index = var_item_get_value(item);
    VEXA_LOG_I(App::kTag, "Mode set: %s", per_modes[index]);
    app->settings.mode = static_cast<uint8_t>(index);
}

KEY_VALUE_CHANGED(ble_hopping_changed, BlePerTest, hopping, ble_hopping, "Hopping")
KEY_VALUE_CHANGED(ble_channel_changed, BlePerTest, channel, ble_channels, "Channel")
KEY_VALUE_CHANGED(ble_power_changed, BlePerTest, tx_power, ble_powers, "Power")

void ble_payload_len_changed(VarItem* item, void* context) {
    BlePerTest* app = app_of<BlePerTest>(context);
    // A spinbox item holds the number itself rather than an index, and its range of 1 to 255 fits
    // the uint8_t field.
    const int32_t value = var_item_get_value(item);
    VEXA_LOG_I(BlePerTest::kTag, "Payload length set: %ld", static_cast<long>(value));
    app->settings.payload_len = static_cast<uint8_t>(value);
}

KEY_VALUE_CHANGED(ble_payload_type_changed, BlePerTest, payload_type, ble_payload_types, "Payload type")
KEY_VALUE_CHANGED(ble_rate_changed, BlePerTest, rate, ble_rates, "Rate")

void wifi_mode_work_changed(VarItem* item, void* context) {
    WifiPerTest* app = app_of<WifiPerTest>(context);
    app->settings.mode_work = text_chosen(WifiPerTest::kTag, item, wifi_mode_work, "Mode work");
}

KEY_VALUE_CHANGED(wifi_channel_changed, WifiPerTest, channel, wifi_channels, "Channel")
KEY_VALUE_CHANGED(wifi_power_changed, WifiPerTest, tx_power, wifi_powers, "Power")

void wifi_rate_changed(VarItem* item, void* context) {
    WifiPerTest* app = app_of<WifiPerTest>(context);
    app->settings.rate = text_chosen(WifiPerTest::kTag, item, wifi_rates, "Rate");
}

/* The counters' read-out, from the link's worker. */

void ble_per_test_update(BlePerTest* app, uint32_t tx_dones, uint32_t crc_fail_cnt, uint32_t crc_pass_cnt,
                         int32_t rssi) {
    // This runs on the link's worker thread, so the label may be touched only under the GUI lock.
    // For the same reason a link must not be closed by a thread holding that lock: the closer
    // could wait for a worker that is waiting for the lock.
    gui_lock(app->gui);
    label_set_text_fmt(app->label_status, "TxDones %ld\nRssi %ld\nCrcFallCnt %ld\nCrcPassCnt %ld",
                       static_cast<long>(tx_dones), static_cast<long>(rssi), static_cast<long>(crc_fail_cnt),
                       static_cast<long>(crc_pass_cnt));
    gui_unlock(app->gui);
}

// The packets sent too: the default test transmits, and its only count is what it sent.
void wifi_per_test_update(WifiPerTest* app, uint32_t tx_dones, uint32_t crc_fail_cnt, uint32_t crc_pass_cnt,
                          int32_t rssi) {
    gui_lock(app->gui);
    label_set_text_fmt(app->label_status, "TxDones %ld\nRssi %ld\nCrcFallCnt %ld\nCrcPassCnt %ld",
                       static_cast<long>(tx_dones), static_cast<long>(rssi), static_cast<long>(crc_fail_cnt),
                       static_cast<long>(crc_pass_cnt));
    gui_unlock(app->gui);
}

// The link's update callback: the counters as the read-out takes them.
template <typename App, void (*update)(App*, uint32_t, uint32_t, uint32_t, int32_t)>
void per_test_counters(const PerCliCounters* counters, void* context) {
    // The link sums in 64 bits but the read-out takes 32, so only the low 32 bits of a very large
    // count are shown; the link's own sums are unaffected.
    update(app_of<App>(context), static_cast<uint32_t>(counters->tx_dones), static_cast<uint32_t>(counters->crc_fail_cnt),
           static_cast<uint32_t>(counters->crc_pass_cnt), static_cast<int32_t>(counters->rssi));
}

// The list and the status label overlap on the back display, so exactly one of them is visible.
// Both switch under one lock, which keeps the GUI from showing both or neither.
template <typename App> void show_counters(App* app, bool counters) {
    gui_lock(app->gui);
    widget_set_visible(var_item_list_get_base(app->var_list), !counters);
    widget_set_visible(label_get_base(app->label_status), counters);
    gui_unlock(app->gui);
}

/* Keys (GUI thread): only custom events. */

template <typename App> bool per_test_input_callback(const InputEvent* event, void* context) {
    vexa_check(event);
    App* app = app_of<App>(context);
    // Read once, so that all decisions for this key rest on the same state even if the application
    // thread changes it meanwhile.
    const auto state = app->test_state.load();
    if(event->key == InputKeyBack && event->type == InputTypeShort) {
        if(state == App::kRunning) {
            vexa_event_loop_set_custom_event(app->event_loop, PerTestEventStop);
        } else {
            // Set before the event is posted, since the handler acts on Exit only when it finds
            // this flag. Back during Loading or Stoping also comes here; the exit is then handled
            // once the running handler call has returned.
            app->exit_on_back = true;
            vexa_event_loop_set_custom_event(app->event_loop, PerTestEventExit);
        }
        return true;
    }
    if(event->key == InputKeyStart && event->type == InputTypeLong) {
        if(state == App::kRunning) {
            vexa_event_loop_set_custom_event(app->event_loop, PerTestEventStop);
        } else if(state == App::kStop) {
            // Loading is set here rather than in the handler, so a second long Start before or
            // during the start-up, which can take seconds, finds neither Stop nor Running and
            // posts nothing.
            app->test_state = App::kLoading;
            vexa_event_loop_set_custom_event(app->event_loop, PerTestEventStart);
        }
        return true;
    }
    // Other keys are reported as handled unless the test is stopped, so the hidden settings list
    // is not operated while a test is starting, running or stopping.
    return state != App::kStop;
}

/* Events (application thread). */

void ble_custom_event(uint32_t events, void* context) {
    BlePerTest* app = app_of<BlePerTest>(context);
    const char* tag = BlePerTest::kTag;
    // Exit is handled first and returns, so a Start or Stop in the same mask is dropped instead of
    // running against a closed link.
    if((events & PerTestEventExit) && app->exit_on_back) {
        VEXA_LOG_I(tag, "Exit test");
        // The BLE link outlives a single test, so the question is whether a link exists, not what
        // the test state is: it has to be closed even when the last test was stopped long ago.
        if(ble_per_cli_is_running()) {
            ble_per_cli_stop();
            ble_per_cli_deinit();
        }
        vexa_event_loop_stop(app->event_loop);
        return;
    }
    if(events & PerTestEventStart) {
        vexa_check(app->test_state == BLEPerTestStateLoading);
        // Only the first start opens a link. Later ones reuse it and send just the parameter
        // block, which also zeroes the counters.
        if(ble_per_cli_is_running()) {
            VEXA_LOG_I(tag, "Start test");
            ble_per_cli_start(app->settings);
        } else if(ble_per_cli_init(per_test_counters<BlePerTest, ble_per_test_update>, app)) {
            VEXA_LOG_I(tag, "Init test");
            ble_per_cli_start(app->settings);
        } else {
            VEXA_LOG_E(tag, "Init test failed");
            ble_per_cli_stop();
            app->test_state = BLEPerTestStateStop;
            // The settings list is still showing, so nothing needs switching back. Returning also
            // keeps a Stop in the same mask from reaching the check for Running below.
            return;
        }
        show_counters(app, true);
        app->test_state = BLEPerTestStateRunning;
    }
    if(events & PerTestEventStop) {
        vexa_check(app->test_state == BLEPerTestStateRunning);
        app->test_state = BLEPerTestStateStoping;
        VEXA_LOG_I(tag, "Stop test");
        // Sends the stop and waits 500 ms while the counters are still visible, so a final report
        // can reach the label before the list returns.
        ble_per_cli_stop();
        show_counters(app, false);
        // Set last: until then a long Start is ignored, so no new test can be requested while this
        // one is winding down.
        app->test_state = BLEPerTestStateStop;
    }
}

void wifi_custom_event(uint32_t events, void* context) {
    WifiPerTest* app = app_of<WifiPerTest>(context);
    const char* tag = WifiPerTest::kTag;
    if((events & PerTestEventExit) && app->exit_on_back) {
        // Any state but Stop may have a link, including Loading when Back was pressed during the
        // start. If none was opened, the stop call does nothing.
        if(app->test_state != WifiPerTestStateStop) {
            VEXA_LOG_I(tag, "Stop test");
            wifi_per_cli_stop();
            app->test_state = WifiPerTestStateStop;
        }
        vexa_event_loop_stop(app->event_loop);
        return;
    }
    if(events & PerTestEventStart) {
        vexa_check(app->test_state == WifiPerTestStateLoading);
        // Unlike BLE, one call opens the link, starts the program and sends the parameters,
        // because each Wi-Fi test has a link of its own that wifi_per_cli_stop closes.
        if(wifi_per_cli_start(per_test_counters<WifiPerTest, wifi_per_test_update>, app, app->settings)) {
            VEXA_LOG_I(tag, "Start test");
            show_counters(app, true);
            app->test_state = WifiPerTestStateRunning;
        } else {
            VEXA_LOG_E(tag, "Start test failed");
            wifi_per_cli_stop();
            app->test_state = WifiPerTestStateStop;
            return;
        }
    }
    if(events & PerTestEventStop) {
        vexa_check(app->test_state == WifiPerTestStateRunning);
        app->test_state = WifiPerTestStateStoping;
        VEXA_LOG_I(tag, "Stop test");
        wifi_per_cli_stop();
        show_counters(app, false);
        app->test_state = WifiPerTestStateStop;
    }
}

/* Start and end. */

// The settings of each test, each with its default.
void settings_list_fill(BlePerTest* app, VarItemList* list) {
    {
        // The values selected in this function repeat the defaults of
        // ble_per_cli_settings_default, so the list shows what a test would use before anything is
        // changed; alter both together. The entry counts are literals and must follow the table
        // sizes.
        VarItem* item = var_item_list_add_selector_key_value(list, "Mode Work", nullptr, ble_mode_work, 3,
                                                             ble_mode_work_changed, app);
        var_item_set_value_key_value(item, ble_mode_work, 0);
        // The cast only satisfies the parameter type; the table is const, and nothing may write
        // through this pointer.
        item = var_item_list_add_selector(list, "Mode", nullptr, const_cast<const char**>(per_modes), 2,
                                          per_mode_changed<BlePerTest>, app);
        var_item_set_value(item, 0);
        item = var_item_list_add_selector_key_value(list, "Hopping", nullptr, ble_hopping, 3, ble_hopping_changed,
                                                    app);
        var_item_set_value_key_value(item, ble_hopping, 0);
        item = var_item_list_add_selector_key_value(list, "Channel", nullptr, ble_channels, 40, ble_channel_changed,
                                                    app);
        var_item_set_value_key_value(item, ble_channels, 0);
        item = var_item_list_add_selector_key_value(list, "Power", nullptr, ble_powers, 11, ble_power_changed, app);
        // This setter takes the entry's value, not its index: 127 selects the eleventh entry, "Max
        // Power".
        var_item_set_value_key_value(item, ble_powers, 127);
        item = var_item_list_add_spinbox(list, "Payload Length", nullptr, 1, 255, 1, ble_payload_len_changed, app);
        var_item_set_value(item, 32);
        item = var_item_list_add_selector_key_value(list, "Payload Type", nullptr, ble_payload_types, 8,
                                                    ble_payload_type_changed, app);
        var_item_set_value_key_value(item, ble_payload_types, 0);
        item = var_item_list_add_selector_key_value(list, "Rate", nullptr, ble_rates, 4, ble_rate_changed, app);
        var_item_set_value_key_value(item, ble_rates, 1);
    }
}

void settings_list_fill(WifiPerTest* app, VarItemList* list) {
    {
        // As with BLE, these selections have to match wifi_per_cli_settings_default. Items over
        // plain text tables are set by index, key-value items by value, hence 0 for "burst" but 1
        // for the first channel.
        VarItem* item = var_item_list_add_selector(list, "Mode Work", nullptr, const_cast<const char**>(wifi_mode_work),
                                                   5, wifi_mode_work_changed, app);
        var_item_set_value(item, 0);
        item = var_item_list_add_selector(list, "Mode", nullptr, const_cast<const char**>(per_modes), 2,
                                          per_mode_changed<WifiPerTest>, app);
        var_item_set_value(item, 0);
        item = var_item_list_add_selector_key_value(list, "Channel", nullptr, wifi_channels, 14,
                                                    wifi_channel_changed, app);
        var_item_set_value_key_value(item, wifi_channels, 1);
        item = var_item_list_add_selector_key_value(list, "Power", nullptr, wifi_powers, 18, wifi_power_changed, app);
        var_item_set_value_key_value(item, wifi_powers, 127);
        item = var_item_list_add_selector(list, "Rate", nullptr, const_cast<const char**>(wifi_rates), 25,
                                          wifi_rate_changed, app);
        var_item_set_value(item, kWifiRateDefault);
    }
}

// The pointer serves only to select the overload by type and is never read, which lets
// per_test_alloc stay one template for both tests.
BlePerCliSettings settings_default(BlePerTest*) { return ble_per_cli_settings_default(); }
WifiPerCliSettings settings_default(WifiPerTest*) { return wifi_per_cli_settings_default(); }
VexaEventLoopCustomEventCallback custom_event_of(BlePerTest*) { return ble_custom_event; }
VexaEventLoopCustomEventCallback custom_event_of(WifiPerTest*) { return wifi_custom_event; }

template <typename App> App* per_test_alloc() {
    tables_fill();
    // The empty parentheses value-initialise the record, so exit_on_back starts out false.
    auto* app = new App();
    app->settings = settings_default(app);
    app->test_state = App::kStop;
    app->event_loop = vexa_event_loop_alloc();
    // app->gui is assigned only when this call returns, so the builder uses the gui it is handed.
    // Settings and state are already in place, because the input callback and the change callbacks
    // work on them.
    app->gui = diag_app_gui_open(per_test_input_callback<App>, app, [app](Gui* gui, GuiLayer* main_layer) {
        Widget* back = gui_layer_get_root_widget(main_layer, GuiDisplayIdBack);
        VarItemList* list = var_item_list_alloc(back);
        app->var_list = list;
        widget_set_pos(var_item_list_get_base(list), 0, 15);
        widget_set_height(var_item_list_get_base(list), 65);
        settings_list_fill(app, list);
        app->label_status = label_alloc(back);
        widget_set_pos(label_get_base(app->label_status), 0, 20);
        widget_set_height(label_get_base(app->label_status), 50);
        // Hidden until a test runs; show_counters then swaps it with the list.
        widget_set_visible(label_get_base(app->label_status), false);

        // The title sits on the top layer, apart from the list and counters, and show_counters
        // leaves it alone.
        app->label = label_alloc(gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdTop), GuiDisplayIdBack));
        widget_set_pos(label_get_base(app->label), 10, 0);
        label_set_text(app->label, App::kTag);

        app->image_front = image_alloc(gui_layer_get_root_widget(main_layer, GuiDisplayIdFront));
        widget_set_align(image_get_base(app->image_front), AlignCenter);
        image_set_source(app->image_front, PER_TEST_FRONT_IMAGE);
    });

    vexa_event_loop_set_custom_event_callback(app->event_loop, custom_event_of(app), app);
    // From here on the keys reach the list and the callback.
    VEXA_LOG_I(App::kTag, "Settings ready");
    return app;
}

// The loader's stop ends the loop with a test still on: its link is closed here, before
// the widgets its worker writes to go.
void per_test_link_close(BlePerTest*) {
    // After an exit by Back the handler has already closed the link and this finds none; it
    // matters when the loop was stopped from elsewhere.
    if(ble_per_cli_is_running()) {
        ble_per_cli_stop();
        ble_per_cli_deinit();
    }
}

void per_test_link_close(WifiPerTest*) {
    if(wifi_per_cli_is_running()) wifi_per_cli_stop();
}

template <typename App> void per_test_free(App* app) {
    per_test_link_close(app);
    // The widgets go only after the link's worker can no longer write to them, and the event loop
    // and record only after the GUI has let go of the input callback that uses both.
    diag_app_gui_close(app->gui, per_test_input_callback<App>, [app] {
        var_item_list_free(app->var_list);
        label_free(app->label_status);
        label_free(app->label);
        image_free(app->image_front);
    });
    vexa_event_loop_free(app->event_loop);
    delete app;
}

template <typename App> void per_test_run_as() {
    App* app = per_test_alloc<App>();
    // Blocks until the loop is stopped, by the Exit event or by the loader; the cleanup afterwards
    // is the same for either.
    vexa_event_loop_run(app->event_loop);
    per_test_free(app);
}

}  // namespace

extern "C" int32_t per_test_run(PerTestKindId kind) {
    // Any kind other than BLE runs the Wi-Fi test. The result is 0 even if a test failed to start,
    // as failures are only logged.
    if(kind == PerTestKindIdBle) {
        per_test_run_as<BlePerTest>();
    } else {
        per_test_run_as<WifiPerTest>();
    }
    return 0;
}
