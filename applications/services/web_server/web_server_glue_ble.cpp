// What the BLE routes and the status route's BLE section ask of the BLE service.
#include <core/record.h>
#include <ble.h>

#include "web_server_i.h"

namespace {

// The web server may start before the BLE service, and a build may have none: the
// poll loop never waits for the record.
Ble* ble_or_null() {
    if(!vexa_record_exists(RECORD_BLE)) return nullptr;
    return static_cast<Ble*>(vexa_record_open(RECORD_BLE));
}

}  // namespace

extern "C" bool web_server_ble_start(void) {
    Ble* ble = ble_or_null();
    if(ble == nullptr) return false;
    const bool ok = ble_start(ble);  // bounded: each answer is waited for a limited time
    vexa_record_close(RECORD_BLE);
    return ok;
}

extern "C" bool web_server_ble_stop(void) {
    Ble* ble = ble_or_null();
    if(ble == nullptr) return false;
    const bool ok = ble_stop(ble);
    vexa_record_close(RECORD_BLE);
    return ok;
}

extern "C" bool web_server_ble_status(WebServerBleStatus* status) {
    Ble* ble = ble_or_null();
    if(ble == nullptr) return false;
    status->state = ble_state_name(ble_get_state(ble));
    status->enabled = ble_is_enabled(ble);
    vexa_record_close(RECORD_BLE);
    return true;
}
