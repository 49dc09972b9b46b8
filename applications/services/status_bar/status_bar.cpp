/*
 * Builds the column of indicators once and afterwards changes only the parts an event names.
 * status_bar_build creates the indicators and stores their pointers in the StatusBar, and
 * status_bar_apply passes later values to the setters through those pointers, so build must have
 * run first. Both take a ready-made StatusBarState and ask no service themselves.
 */
#include "status_bar_i.h"

#include "core/check.h"
#include "widget_class.h"

extern "C" void status_bar_build(StatusBar* status_bar, Widget* root, const StatusBarState* state) {
    vexa_check(status_bar);
    vexa_check(state);
    Widget* column = widget_alloc(root);
    lv_obj_t* obj = &column->obj;
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_COLUMN);
    lv_obj_set_flex_align(obj, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    widget_set_align(column, AlignRightMid);
    widget_set_width(column, GUI_BACK_STATUS_BAR_WIDTH);
    widget_set_padding(column, 0, 0, 2, 1);
    lv_obj_set_style_pad_row(obj, 3, LV_PART_MAIN);

    // The flex column stacks children in creation order, so the order of these calls is the order
    // on screen from the top.
    status_bar->ble_status_indicator = ble_status_indicator_alloc(column);
    status_bar->wifi_status_indicator = wifi_status_indicator_alloc(column);
    status_bar->audio_status_indicator = audio_status_indicator_alloc(column);
    audio_status_indicator_set_volume(status_bar->audio_status_indicator, state->volume);
    status_bar->usb_status_indicator = usb_status_indicator_alloc(column);
    usb_status_indicator_set_connection_state(status_bar->usb_status_indicator, state->usb_connected);
    BatteryStatusIndicator* battery = battery_status_indicator_alloc(column);
    status_bar->battery_status_indicator = battery;
    Widget* base = battery_status_indicator_get_base(battery);
    // Taken out of the column's flow, as the flex layout would otherwise override the bottom
    // alignment set next. The battery therefore stays in place when the USB indicator is hidden.
    widget_set_ignore_layout(base, true);
    widget_set_align(base, AlignBottomMid);
    // No event bit covers the error state, so status_bar_apply leaves it as set here.
    battery_status_indicator_set_error_state(battery, false);
    battery_status_indicator_set_charging_state(battery, state->is_charging);
    battery_status_indicator_set_charge_amount(battery, state->charge);
}

// Each bit is tested on its own, so one call can serve several events. State fields whose bits are
// clear are not read and may hold anything.
extern "C" void status_bar_apply(StatusBar* status_bar, uint32_t events, const StatusBarState* state) {
    vexa_check(status_bar);
    vexa_check(state);
    if(events & StatusBarUpdateEventPowerChargingState)
        battery_status_indicator_set_charging_state(status_bar->battery_status_indicator, state->is_charging);
    if(events & StatusBarUpdateEventPowerChargeAmount) {
        // A full battery reads 100 whatever its estimate says.
        battery_status_indicator_set_charge_amount(status_bar->battery_status_indicator,
                                                   state->is_full_charged ? 100U : state->charge);
    }
    if(events & StatusBarUpdateEventUsbConnectionState)
        usb_status_indicator_set_connection_state(status_bar->usb_status_indicator, state->usb_connected);
    if(events & StatusBarUpdateEventAudioVolume)
        audio_status_indicator_set_volume(status_bar->audio_status_indicator, state->volume);
}
