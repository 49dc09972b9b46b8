/**
 * @file status_indicators.h
 * The status bar's indicators: BLE, Wi-Fi, sound, USB and battery. Each is a Widget of its own
 * class (100 % wide, as tall as its content, not styled by the themes) with its images in
 * "/ext/apps_assets/status_bar/images/". Calls are made on the GUI thread or under the GUI lock;
 * a null indicator stops the system.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct BleStatusIndicator BleStatusIndicator;
typedef struct WifiStatusIndicator WifiStatusIndicator;
typedef struct AudioStatusIndicator AudioStatusIndicator;
typedef struct UsbStatusIndicator UsbStatusIndicator;
typedef struct BatteryStatusIndicator BatteryStatusIndicator;

BleStatusIndicator* ble_status_indicator_alloc(Widget* parent);
WifiStatusIndicator* wifi_status_indicator_alloc(Widget* parent);
AudioStatusIndicator* audio_status_indicator_alloc(Widget* parent);
UsbStatusIndicator* usb_status_indicator_alloc(Widget* parent);
BatteryStatusIndicator* battery_status_indicator_alloc(Widget* parent);

/** Above 0 the sound-on image, else the sound-off image. */
void audio_status_indicator_set_volume(AudioStatusIndicator* indicator, float volume);
/** The whole indicator shown while connected, hidden otherwise. */
void usb_status_indicator_set_connection_state(UsbStatusIndicator* indicator, bool is_connected);
/** 0 to 100 (above stops the system): the bar's value and the label's number. */
void battery_status_indicator_set_charge_amount(BatteryStatusIndicator* indicator, uint32_t charge);
/** The charging image shown while charging. */
void battery_status_indicator_set_charging_state(BatteryStatusIndicator* indicator, bool is_charging);
/** In the error state the bar is hidden and the error image shown; otherwise the reverse. */
void battery_status_indicator_set_error_state(BatteryStatusIndicator* indicator, bool is_error);
Widget* battery_status_indicator_get_base(BatteryStatusIndicator* indicator);

#ifdef __cplusplus
}
#endif
