// What the routes ask of other services: the power service's figures for the
// status route, no USB-network leases until that network is built, the loader and
// the desktop for the display routes, and the canvas application's drawing call.
#include <core/record.h>
#include <desktop.h>
#include <loader.h>
#include <power.h>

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

extern "C" bool web_server_is_usb_lease(uint32_t ip) {
    (void)ip;
    return false;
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
