// What the routes ask of other services: the power service's figures for the
// status route, and no USB-network leases until that network is built.
#include <core/record.h>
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
