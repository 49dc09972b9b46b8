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

#define PER_TEST_FRONT_IMAGE "/ext/apps_assets/debug/images/lab_test_front_display_72x16.bin"

namespace {

enum : uint32_t {
    PerTestEventExit = 1u << 0,
    PerTestEventStart = 1u << 1,
    PerTestEventStop = 1u << 2,
};

// BLEPerTestState and WifiPerTestState.
typedef enum {
    PerTestStateStop = 0,
    PerTestStateLoading = 1,
    PerTestStateRunning = 2,
    PerTestStateStoping = 3,
} PerTestState;

enum PerTestKind { PerTestKindBle, PerTestKindWifi };

struct PerTest {
    PerTestKind kind;
    VexaEventLoop* event_loop;
    Gui* gui;
    VarItemList* var_list;
    Label* label_status;
    std::atomic<bool> exit_on_back;  // set on the GUI thread, read on the application's
    Label* label;
    BlePerCliSettings ble_settings;
    WifiPerCliSettings wifi_settings;
    std::atomic<PerTestState> test_state;
    Image* image_front;
};

const char* tag_of(const PerTest* app) { return app->kind == PerTestKindBle ? "BlePerTest" : "WifiPerTest"; }

/* The parameter lists. */

const VarItemKeyValue ble_mode_work[] = {{"Burst", 0}, {"Continuous", 1}, {"Carrier", 2}};
const char* const per_modes[] = {"Tx", "Rx"};
const VarItemKeyValue ble_hopping[] = {{"No hopping", 0}, {"Fixed hopping", 1}, {"Random hopping", 2}};
VarItemKeyValue ble_channels[40];
char ble_channel_texts[40][12];
VarItemKeyValue ble_powers[11];
char ble_power_texts[10][16];
const VarItemKeyValue ble_payload_types[] = {{"PRBS9", 0},    {"11110000", 1}, {"10101010", 2}, {"PRBS15", 3},
                                             {"11111111", 4}, {"00000000", 5}, {"00001111", 6}, {"01010101", 7}};
const VarItemKeyValue ble_rates[] = {{"1Mbps", 0}, {"2Mbps", 1}, {"125Kbps", 2}, {"500Kbps", 3}};

const char* const wifi_mode_work[] = {"burst", "continuous", "cw", "cw_low", "cw_high"};
VarItemKeyValue wifi_channels[14];
char wifi_channel_texts[14][12];
VarItemKeyValue wifi_powers[18];
char wifi_power_texts[17][16];
const char* const wifi_rates[] = {"1",    "2",    "5.5",  "11",   "6",    "9",       "12",        "18",
                                  "24",   "36",   "48",   "54",   "MCS0", "MCS1",    "MCS2",      "MCS3",
                                  "MCS4", "MCS5", "MCS6", "MCS7", "MCS7_SG", "802.11b_1", "802.11b_5.5", "802.11g",
                                  "802.11n"};
constexpr uint32_t kWifiRateDefault = 4;  // "6"

void tables_fill() {
    for(int i = 0; i < 40; i++) {
        snprintf(ble_channel_texts[i], sizeof(ble_channel_texts[i]), "%d", 2402 + 2 * i);
        ble_channels[i] = {ble_channel_texts[i], i};
    }
    for(int i = 0; i < 10; i++) {
        snprintf(ble_power_texts[i], sizeof(ble_power_texts[i]), "%ddBm", i + 1);
        ble_powers[i] = {ble_power_texts[i], i + 1};
    }
    ble_powers[10] = {"Max Power", 127};
    for(int i = 0; i < 13; i++) {
        snprintf(wifi_channel_texts[i], sizeof(wifi_channel_texts[i]), "%d", 2412 + 5 * i);
        wifi_channels[i] = {wifi_channel_texts[i], i + 1};
    }
    wifi_channels[13] = {"2484", 14};
    for(int i = 0; i < 17; i++) {
        snprintf(wifi_power_texts[i], sizeof(wifi_power_texts[i]), "%ddBm", i + 2);
        wifi_powers[i] = {wifi_power_texts[i], i + 2};
    }
    wifi_powers[17] = {"Max Power", 127};
}

PerTest* app_of(void* context) {
    vexa_check(context);
    return static_cast<PerTest*>(context);
}

/* Change callbacks (GUI thread): log the choice and keep it. */

// The chosen entry of a key-value list, logged as "<what> set: <key>" and "<what> value: <value>".
uint8_t key_value_chosen(const PerTest* app, VarItem* item, const VarItemKeyValue* table, const char* what) {
    const VarItemKeyValue& kv = table[var_item_get_value(item)];
    VEXA_LOG_I(tag_of(app), "%s set: %s", what, kv.key);
    VEXA_LOG_I(tag_of(app), "%s value: %ld", what, static_cast<long>(kv.value));
    return static_cast<uint8_t>(kv.value);
}

// The chosen entry of a list of texts, logged as "<what> set: <text>".
const char* text_chosen(const PerTest* app, VarItem* item, const char* const* table, const char* what) {
    const char* text = table[var_item_get_value(item)];
    VEXA_LOG_I(tag_of(app), "%s set: %s", what, text);
    return text;
}

// A change callback that keeps the chosen entry of `table` in the setting `field` of the app.
#define KEY_VALUE_CHANGED(callback, field, table, what)                          \
    void callback(VarItem* item, void* context) {                                \
        PerTest* app = app_of(context);                                          \
        app->field = key_value_chosen(app, item, table, what);                   \
    }

KEY_VALUE_CHANGED(ble_mode_work_changed, ble_settings.mode_work, ble_mode_work, "Mode work")

void per_mode_changed(VarItem* item, void* context) {
    PerTest* app = app_of(context);
    const int32_t index = var_item_get_value(item);
    VEXA_LOG_I(tag_of(app), "Mode set: %s", per_modes[index]);
    if(app->kind == PerTestKindBle) {
        app->ble_settings.mode = static_cast<uint8_t>(index);
    } else {
        app->wifi_settings.mode = static_cast<uint8_t>(index);
    }
}

KEY_VALUE_CHANGED(ble_hopping_changed, ble_settings.hopping, ble_hopping, "Hopping")
KEY_VALUE_CHANGED(ble_channel_changed, ble_settings.channel, ble_channels, "Channel")
KEY_VALUE_CHANGED(ble_power_changed, ble_settings.tx_power, ble_powers, "Power")

void ble_payload_len_changed(VarItem* item, void* context) {
    PerTest* app = app_of(context);
    const int32_t value = var_item_get_value(item);
    VEXA_LOG_I(tag_of(app), "Payload length set: %ld", static_cast<long>(value));
    app->ble_settings.payload_len = static_cast<uint8_t>(value);
}

KEY_VALUE_CHANGED(ble_payload_type_changed, ble_settings.payload_type, ble_payload_types, "Payload type")
KEY_VALUE_CHANGED(ble_rate_changed, ble_settings.rate, ble_rates, "Rate")

void wifi_mode_work_changed(VarItem* item, void* context) {
    PerTest* app = app_of(context);
    app->wifi_settings.mode_work = text_chosen(app, item, wifi_mode_work, "Mode work");
}

KEY_VALUE_CHANGED(wifi_channel_changed, wifi_settings.channel, wifi_channels, "Channel")
KEY_VALUE_CHANGED(wifi_power_changed, wifi_settings.tx_power, wifi_powers, "Power")

void wifi_rate_changed(VarItem* item, void* context) {
    PerTest* app = app_of(context);
    app->wifi_settings.rate = text_chosen(app, item, wifi_rates, "Rate");
}

/* The counters' read-out, from the link's worker. */

void per_test_update(const PerCliCounters* counters, void* context) {
    PerTest* app = app_of(context);
    gui_lock(app->gui);
    if(app->kind == PerTestKindBle) {
        label_set_text_fmt(app->label_status, "TxDones %ld\nRssi %ld\nCrcFallCnt %ld\nCrcPassCnt %ld",
                           static_cast<long>(counters->tx_dones), static_cast<long>(counters->rssi),
                           static_cast<long>(counters->crc_fail_cnt), static_cast<long>(counters->crc_pass_cnt));
    } else {
        label_set_text_fmt(app->label_status, "Rssi %ld\nCrcFallCnt %ld\nCrcPassCnt %ld",
                           static_cast<long>(counters->rssi), static_cast<long>(counters->crc_fail_cnt),
                           static_cast<long>(counters->crc_pass_cnt));
    }
    gui_unlock(app->gui);
}

void show_counters(PerTest* app, bool counters) {
    gui_lock(app->gui);
    widget_set_visible(var_item_list_get_base(app->var_list), !counters);
    widget_set_visible(label_get_base(app->label_status), counters);
    gui_unlock(app->gui);
}

/* Keys (GUI thread): only custom events. */

bool per_test_input_callback(const InputEvent* event, void* context) {
    vexa_check(event);
    PerTest* app = app_of(context);
    const PerTestState state = app->test_state;
    if(event->key == InputKeyBack && event->type == InputTypeShort) {
        if(state == PerTestStateRunning) {
            vexa_event_loop_set_custom_event(app->event_loop, PerTestEventStop);
        } else {
            app->exit_on_back = true;
            vexa_event_loop_set_custom_event(app->event_loop, PerTestEventExit);
        }
        return true;
    }
    if(event->key == InputKeyStart && event->type == InputTypeLong) {
        if(state == PerTestStateRunning) {
            vexa_event_loop_set_custom_event(app->event_loop, PerTestEventStop);
        } else if(state == PerTestStateStop) {
            app->test_state = PerTestStateLoading;
            vexa_event_loop_set_custom_event(app->event_loop, PerTestEventStart);
        }
        return true;
    }
    return state != PerTestStateStop;
}

/* Events (application thread). */

void ble_custom_event(uint32_t events, void* context) {
    PerTest* app = app_of(context);
    const char* tag = tag_of(app);
    if((events & PerTestEventExit) && app->exit_on_back) {
        VEXA_LOG_I(tag, "Exit test");
        if(ble_per_cli_is_running()) {
            ble_per_cli_stop();
            ble_per_cli_deinit();
        }
        vexa_event_loop_stop(app->event_loop);
        return;
    }
    if(events & PerTestEventStart) {
        vexa_check(app->test_state == PerTestStateLoading);
        if(ble_per_cli_is_running()) {
            VEXA_LOG_I(tag, "Start test");
            ble_per_cli_start(app->ble_settings);
        } else if(ble_per_cli_init(per_test_update, app)) {
            VEXA_LOG_I(tag, "Init test");
            ble_per_cli_start(app->ble_settings);
        } else {
            VEXA_LOG_E(tag, "Init test failed");
            ble_per_cli_stop();
            app->test_state = PerTestStateStop;
            return;
        }
        show_counters(app, true);
        app->test_state = PerTestStateRunning;
    }
    if(events & PerTestEventStop) {
        vexa_check(app->test_state == PerTestStateRunning);
        app->test_state = PerTestStateStoping;
        VEXA_LOG_I(tag, "Stop test");
        ble_per_cli_stop();
        show_counters(app, false);
        app->test_state = PerTestStateStop;
    }
}

void wifi_custom_event(uint32_t events, void* context) {
    PerTest* app = app_of(context);
    const char* tag = tag_of(app);
    if((events & PerTestEventExit) && app->exit_on_back) {
        if(app->test_state != PerTestStateStop) {
            VEXA_LOG_I(tag, "Stop test");
            wifi_per_cli_stop();
            app->test_state = PerTestStateStop;
        }
        vexa_event_loop_stop(app->event_loop);
        return;
    }
    if(events & PerTestEventStart) {
        vexa_check(app->test_state == PerTestStateLoading);
        if(wifi_per_cli_start(per_test_update, app, app->wifi_settings)) {
            VEXA_LOG_I(tag, "Start test");
            show_counters(app, true);
            app->test_state = PerTestStateRunning;
        } else {
            VEXA_LOG_E(tag, "Start test failed");
            wifi_per_cli_stop();
            app->test_state = PerTestStateStop;
            return;
        }
    }
    if(events & PerTestEventStop) {
        vexa_check(app->test_state == PerTestStateRunning);
        app->test_state = PerTestStateStoping;
        VEXA_LOG_I(tag, "Stop test");
        wifi_per_cli_stop();
        show_counters(app, false);
        app->test_state = PerTestStateStop;
    }
}

/* Start and end. */

// The settings of the app's kind, each with its default.
void settings_list_fill(PerTest* app, VarItemList* list) {
    if(app->kind == PerTestKindBle) {
        VarItem* item = var_item_list_add_selector_key_value(list, "Mode Work", nullptr, ble_mode_work, 3,
                                                             ble_mode_work_changed, app);
        var_item_set_value_key_value(item, ble_mode_work, 0);
        item = var_item_list_add_selector(list, "Mode", nullptr, const_cast<const char**>(per_modes), 2,
                                          per_mode_changed, app);
        var_item_set_value(item, 0);
        item = var_item_list_add_selector_key_value(list, "Hopping", nullptr, ble_hopping, 3, ble_hopping_changed,
                                                    app);
        var_item_set_value_key_value(item, ble_hopping, 0);
        item = var_item_list_add_selector_key_value(list, "Channel", nullptr, ble_channels, 40, ble_channel_changed,
                                                    app);
        var_item_set_value_key_value(item, ble_channels, 0);
        item = var_item_list_add_selector_key_value(list, "Power", nullptr, ble_powers, 11, ble_power_changed, app);
        var_item_set_value_key_value(item, ble_powers, 127);
        item = var_item_list_add_spinbox(list, "Payload Length", nullptr, 1, 255, 1, ble_payload_len_changed, app);
        var_item_set_value(item, 32);
        item = var_item_list_add_selector_key_value(list, "Payload Type", nullptr, ble_payload_types, 8,
                                                    ble_payload_type_changed, app);
        var_item_set_value_key_value(item, ble_payload_types, 0);
        item = var_item_list_add_selector_key_value(list, "Rate", nullptr, ble_rates, 4, ble_rate_changed, app);
        var_item_set_value_key_value(item, ble_rates, 1);
    } else {
        VarItem* item = var_item_list_add_selector(list, "Mode Work", nullptr, const_cast<const char**>(wifi_mode_work),
                                                   5, wifi_mode_work_changed, app);
        var_item_set_value(item, 0);
        item = var_item_list_add_selector(list, "Mode", nullptr, const_cast<const char**>(per_modes), 2,
                                          per_mode_changed, app);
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

PerTest* per_test_alloc(PerTestKind kind) {
    tables_fill();
    auto* app = new PerTest();
    app->kind = kind;
    app->ble_settings = ble_per_cli_settings_default();
    app->wifi_settings = wifi_per_cli_settings_default();
    app->test_state = PerTestStateStop;
    app->event_loop = vexa_event_loop_alloc();
    app->gui = diag_app_gui_open(per_test_input_callback, app, [app, kind](Gui* gui, GuiLayer* main_layer) {
        Widget* back = gui_layer_get_root_widget(main_layer, GuiDisplayIdBack);
        VarItemList* list = var_item_list_alloc(back);
        app->var_list = list;
        widget_set_pos(var_item_list_get_base(list), 0, 15);
        widget_set_height(var_item_list_get_base(list), 65);
        settings_list_fill(app, list);
        app->label_status = label_alloc(back);
        widget_set_pos(label_get_base(app->label_status), 0, 20);
        widget_set_height(label_get_base(app->label_status), 50);
        widget_set_visible(label_get_base(app->label_status), false);

        app->label = label_alloc(gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdTop), GuiDisplayIdBack));
        widget_set_pos(label_get_base(app->label), 10, 0);
        label_set_text(app->label, kind == PerTestKindBle ? "BlePerTest" : "WifiPerTest");

        app->image_front = image_alloc(gui_layer_get_root_widget(main_layer, GuiDisplayIdFront));
        widget_set_align(image_get_base(app->image_front), AlignCenter);
        image_set_source(app->image_front, PER_TEST_FRONT_IMAGE);
    });

    vexa_event_loop_set_custom_event_callback(app->event_loop,
                                              kind == PerTestKindBle ? ble_custom_event : wifi_custom_event, app);
    // From here on the keys reach the list and the callback.
    VEXA_LOG_I(tag_of(app), "Settings ready");
    return app;
}

void per_test_free(PerTest* app) {
    // The loader's stop ends the loop with a test still on: its link is closed here, before
    // the widgets its worker writes to go.
    if(app->kind == PerTestKindBle) {
        if(ble_per_cli_is_running()) {
            ble_per_cli_stop();
            ble_per_cli_deinit();
        }
    } else if(wifi_per_cli_is_running()) {
        wifi_per_cli_stop();
    }
    diag_app_gui_close(app->gui, per_test_input_callback, [app] {
        var_item_list_free(app->var_list);
        label_free(app->label_status);
        label_free(app->label);
        image_free(app->image_front);
    });
    vexa_event_loop_free(app->event_loop);
    delete app;
}

}  // namespace

extern "C" int32_t per_test_run(PerTestKindId kind) {
    PerTest* app = per_test_alloc(kind == PerTestKindIdBle ? PerTestKindBle : PerTestKindWifi);
    vexa_event_loop_run(app->event_loop);
    per_test_free(app);
    return 0;
}
