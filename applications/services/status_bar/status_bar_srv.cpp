// The status bar's service: follows the power and audio services' hubs and redraws the
// indicators they touch. Every query is a blocking request to those services, so none is made
// while the GUI lock is held.
#include "status_bar_i.h"

#include <stdlib.h>
#include <string.h>

#include "audio.h"
#include "core/check.h"
#include "core/record.h"
#include "power.h"

#define STATUS_BAR_RECORD_POWER "power"

namespace {

// Fills only the fields the bits ask for and leaves the others as the caller set them. The same
// bits must go to status_bar_apply, or it would show fields that were never read.
void status_bar_read(StatusBar* status_bar, uint32_t events, StatusBarState* state) {
    // The mask is 1 | 2 = 3, so either power bit passes and both together still cost one request.
    // A charge event alone (2 & 3 = 2) also brings is_full_charged, which status_bar_apply needs
    // beside the charge.
    if(events & StatusBarUpdateEventAnyPower) {
        PowerInfo info;
        power_get_info(status_bar->power, &info);
        state->is_charging = info.is_charging;
        state->is_full_charged = info.is_full_charged;
        state->charge = info.charge;
    }
    if(events & StatusBarUpdateEventAudioVolume) state->volume = audio_get_volume(status_bar->audio);
    if(events & StatusBarUpdateEventUsbConnectionState)
        state->usb_connected = power_is_usb_connected(status_bar->power);
}

// Turns the bits set by the hub callbacks into a redraw: first the queries, then the drawing under
// the lock.
void status_bar_custom_event_callback(uint32_t events, void* context) {
    StatusBar* status_bar = static_cast<StatusBar*>(context);
    StatusBarState state = {};
    status_bar_read(status_bar, events, &state);
    gui_lock(status_bar->gui);
    status_bar_apply(status_bar, events, &state);
    gui_unlock(status_bar->gui);
}

// Only translates the event into a loop bit, with no query and no drawing here. The value is
// fetched later by status_bar_custom_event_callback, so the bar shows what holds at that time, not
// at publication.
void status_bar_power_callback(const void* message, void* context) {
    StatusBar* status_bar = static_cast<StatusBar*>(context);
    uint32_t bits = 0;
    switch(static_cast<const PowerEvent*>(message)->type) {
    case PowerEventChargingStateUpdate:
        bits = StatusBarUpdateEventPowerChargingState;
        break;
    case PowerEventChargeAmountUpdate:
        bits = StatusBarUpdateEventPowerChargeAmount;
        break;
    case PowerEventUsbConnectionStateUpdate:
        bits = StatusBarUpdateEventUsbConnectionState;
        break;
    default:
        // Other power events, such as PowerEventBatteryLowStart, leave before the loop is touched
        // and so cause no query.
        return;
    }
    vexa_event_loop_set_custom_event(status_bar->event_loop, bits);
}

// Works as the power callback does, for the one audio event that changes the bar.
void status_bar_audio_callback(const void* message, void* context) {
    StatusBar* status_bar = static_cast<StatusBar*>(context);
    if(static_cast<const AudioEvent*>(message)->type == AudioEventVolumeUpdate)
        vexa_event_loop_set_custom_event(status_bar->event_loop, StatusBarUpdateEventAudioVolume);
}

// Makes the complete bar and publishes it. The order matters: the loop and the opened records must
// exist before the subscriptions, because the callbacks use event_loop and the later read uses
// power and audio.
StatusBar* status_bar_alloc(void) {
    StatusBar* status_bar = static_cast<StatusBar*>(malloc(sizeof(StatusBar)));
    vexa_check(status_bar);
    // Leaves the indicator pointers null until status_bar_build fills them.
    memset(status_bar, 0, sizeof(*status_bar));
    status_bar->event_loop = vexa_event_loop_alloc();
    status_bar->gui = static_cast<Gui*>(vexa_record_open(RECORD_GUI));
    status_bar->power = static_cast<Power*>(vexa_record_open(STATUS_BAR_RECORD_POWER));
    status_bar->audio = static_cast<Audio*>(vexa_record_open(RECORD_AUDIO));

    // Subscribed before the first read: a change published while the bar is being built is
    // applied once the loop runs, where it would be lost between a read and a later subscribe.
    vexa_event_loop_set_custom_event_callback(status_bar->event_loop, status_bar_custom_event_callback, status_bar);
    vexa_pubsub_subscribe(power_get_pubsub(status_bar->power), status_bar_power_callback, status_bar);
    vexa_pubsub_subscribe(audio_get_pubsub(status_bar->audio), status_bar_audio_callback, status_bar);

    StatusBarState state = {};
    // All bits at once (3 | 4 | 8 = 15), since status_bar_build reads its fields without looking
    // at any event bits.
    status_bar_read(status_bar, StatusBarUpdateEventAnyPower | StatusBarUpdateEventAudioVolume |
                                    StatusBarUpdateEventUsbConnectionState,
                    &state);
    gui_lock(status_bar->gui);
    Widget* root = gui_layer_get_root_widget(gui_get_layer(status_bar->gui, GuiLayerIdSystem), GuiDisplayIdBack);
    status_bar_build(status_bar, root, &state);
    gui_unlock(status_bar->gui);
    // Created last, so whoever obtains the record finds the indicators already built.
    vexa_record_create(RECORD_STATUS_BAR, status_bar);
    return status_bar;
}

} // namespace

extern "C" int32_t status_bar_srv(void* context) {
    (void)context;
    StatusBar* status_bar = status_bar_alloc();
    vexa_event_loop_run(status_bar->event_loop);
    // The service has no way to end: should the loop ever return, the system stops here instead of
    // leaving the entry without a result.
    vexa_crash(NULL);
}
