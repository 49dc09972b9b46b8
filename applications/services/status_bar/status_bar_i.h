/**
 * @file status_bar_i.h
 * The status bar's record and its drawing, apart from the services it follows, so its tests
 * can give it any state.
 */
#pragma once

#include "status_bar.h"
#include "status_indicators.h"

#include "core/event_loop.h"
#include "gui.h"

/** Custom-event bits of the status bar's loop. */
typedef enum {
    StatusBarUpdateEventPowerChargingState = 1,
    StatusBarUpdateEventPowerChargeAmount = 2,
    StatusBarUpdateEventAnyPower = 3,
    StatusBarUpdateEventAudioVolume = 4,
    StatusBarUpdateEventUsbConnectionState = 8,
} StatusBarUpdateEvent;

struct StatusBar {
    VexaEventLoop* event_loop;
    Gui* gui;
    struct Power* power;
    struct Audio* audio;
    BleStatusIndicator* ble_status_indicator;
    WifiStatusIndicator* wifi_status_indicator;
    AudioStatusIndicator* audio_status_indicator;
    UsbStatusIndicator* usb_status_indicator;
    BatteryStatusIndicator* battery_status_indicator;
};

/** What the bar shows, as read from the power and audio services. */
typedef struct {
    bool is_charging;
    bool is_full_charged;
    uint8_t charge;
    bool usb_connected;
    float volume;
} StatusBarState;

#ifdef __cplusplus
extern "C" {
#endif

/** Under the GUI lock: the column on `root` (the back display's System layer) in `state`. The
 *  charge shown is the raw value, as at start-up. */
void status_bar_build(StatusBar* status_bar, Widget* root, const StatusBarState* state);

/** Under the GUI lock: the parts named by `events` (StatusBarUpdateEvent bits) from `state`. */
void status_bar_apply(StatusBar* status_bar, uint32_t events, const StatusBarState* state);

#ifdef __cplusplus
}
#endif
