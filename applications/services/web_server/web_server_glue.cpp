// Answers for the services the routes ask of that are not built yet: no power
// figures (the status route reports its failure), no USB-network leases.
#include "web_server_i.h"

extern "C" bool web_server_power_info(WebServerPowerInfo* info) {
    (void)info;
    return false;
}

extern "C" bool web_server_is_usb_lease(uint32_t ip) {
    (void)ip;
    return false;
}
