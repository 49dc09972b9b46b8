// What the routes ask of other services: the power service's figures for the
// status route, no USB-network leases until that network is built, the loader and
// the desktop for the display routes, the canvas application's drawing call, the
// displays' brightness, the sound service, the GUI's frames, and the board's boot
// mode and reset for the update route.
#include <core/record.h>
#include <desktop.h>
#include <loader.h>
// status route, no USB-network leases until that network is built, the
// displays' brightness, the sound service and the GUI's frames.
#include <audio.h>
#include <back_display.h>
#include <back_display_i.h>
#include <core/record.h>
#include <front_display.h>
#include <gui.h>
#include <power.h>
#include <vexa_hal_nvm.h>
#include <vexa_hal_power_reset.h>

#include <cstring>

#include "web_server_i.h"

extern "C" bool web_server_power_info(WebServerPowerInfo* info) {
    // The web server starts after the power service; a build or a test without
    // it must not leave the poll loop waiting for the record.
    if(!vexa_record_exists(RECORD_POWER)) return false;
    auto* power = static_cast<Power*>(vexa_record_open(RECORD_POWER));
    PowerInfo snapshot = {};
    power_get_info(power, &snapshot);
    vexa_record_close(RECORD_POWER);
    info->is_charging = snapshot.is_charging;
    info->is_charged = snapshot.is_full_charged;
    info->charge = snapshot.charge;
    info->voltage_battery = snapshot.voltage_battery;
    info->current_battery = snapshot.current_battery;
    info->voltage_vbus = snapshot.voltage_usb;
    info->is_battery_absent = snapshot.is_battery_absent;
    return true;
}


extern "C" bool web_server_running_app(VexaString* name) {
    if(!vexa_record_exists(RECORD_LOADER)) return false;
    auto* loader = static_cast<Loader*>(vexa_record_open(RECORD_LOADER));
    const bool running = loader_get_application_name(loader, name);
    vexa_record_close(RECORD_LOADER);
    return running;
}

extern "C" bool web_server_replace_app(const char* appid) {
    if(!vexa_record_exists(RECORD_DESKTOP)) return false;
    auto* desktop = static_cast<Desktop*>(vexa_record_open(RECORD_DESKTOP));
    const bool queued = desktop_replace_current_app(desktop, appid, nullptr);
    vexa_record_close(RECORD_DESKTOP);
    return queued;
}

extern "C" void web_server_stop_app(void) {
    if(!vexa_record_exists(RECORD_LOADER)) return;
    auto* loader = static_cast<Loader*>(vexa_record_open(RECORD_LOADER));
    loader_stop(loader);
    vexa_record_close(RECORD_LOADER);
}

extern "C" bool web_server_canvas_show(void* canvas, const char* app_id, const CanvasElementsArray_t* elements) {
    return canvas_show_elements(static_cast<CanvasApp*>(canvas), app_id, elements);
}

// ---- displays, sound and screens ----

namespace {

// Calls `fn` with the record `name` open; false (nothing called) while the service is not
// there, so a request never waits for it.
template<typename T, typename Fn>
bool with_record(const char* name, Fn fn) {
    if(!vexa_record_exists(name)) return false;
    auto* record = static_cast<T*>(vexa_record_open(name));
    fn(record);
    vexa_record_close(name);
    return true;
}

}  // namespace

extern "C" bool web_server_brightness_get(uint8_t* front, uint8_t* back) {
    return with_record<FrontDisplaySrv>(RECORD_FRONT_DISPLAY,
                                        [&](FrontDisplaySrv* f) { *front = front_display_get_brightness_setting(f); }) &&
           with_record<BackDisplaySrv>(RECORD_BACK_DISPLAY,
                                       [&](BackDisplaySrv* b) { *back = back_display_get_brightness(b); });
}

extern "C" bool web_server_brightness_set(uint8_t display, uint8_t brightness) {
    if(display == WEB_SERVER_DISPLAY_FRONT) {
        return with_record<FrontDisplaySrv>(RECORD_FRONT_DISPLAY,
                                            [&](FrontDisplaySrv* f) { front_display_set_brightness(f, brightness); });
    }
    return with_record<BackDisplaySrv>(RECORD_BACK_DISPLAY,
                                       [&](BackDisplaySrv* b) { back_display_set_brightness(b, brightness); });
}

extern "C" bool web_server_audio_play(const char* path) {
    bool started = false;
    with_record<Audio>(RECORD_AUDIO, [&](Audio* a) { started = audio_play_file(a, path); });
    return started;
}

extern "C" bool web_server_audio_stop(void) {
    return with_record<Audio>(RECORD_AUDIO, [](Audio* a) { audio_stop(a); });
}

extern "C" bool web_server_audio_volume_get(float* volume) {
    return with_record<Audio>(RECORD_AUDIO, [&](Audio* a) { *volume = audio_get_volume(a); });
}

extern "C" bool web_server_audio_volume_set(float volume) {
    return with_record<Audio>(RECORD_AUDIO, [&](Audio* a) { audio_set_volume(a, volume); });
}

extern "C" bool web_server_screen_capture(uint8_t display, uint8_t* out) {
    static_assert(WEB_SERVER_FRONT_FRAME_SIZE == GUI_FRONT_FRAME_SIZE, "the front streams as it is drawn");
    static_assert(WEB_SERVER_BACK_FRAME_SIZE * 2 == GUI_BACK_FRAME_SIZE, "the back streams packed");
    return with_record<Gui>(RECORD_GUI, [&](Gui* gui) {
        gui_lock(gui);
        const uint8_t* frame = gui_display_get_frame_buffer(gui, display == WEB_SERVER_DISPLAY_FRONT ? GuiDisplayIdFront
                                                                                                     : GuiDisplayIdBack);
        if(display == WEB_SERVER_DISPLAY_FRONT) memcpy(out, frame, WEB_SERVER_FRONT_FRAME_SIZE);
        else buffer_l8_to_l4(frame, out, WEB_SERVER_BACK_FRAME_SIZE);
        gui_unlock(gui);
    });
}
extern "C" void web_server_arm_update(void) {
    vexa_hal_nvm_set_boot_mode(VexaHalNvmBootModeUpdate);
}

extern "C" void web_server_reset_device(void) {
    vexa_hal_power_reset();
}
