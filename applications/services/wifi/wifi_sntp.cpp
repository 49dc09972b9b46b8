// The SNTP service's question to the Wi-Fi service: is the station connected?
#include "sntp.h"
#include "wifi.h"

#include "core/log.h"
#include "core/record.h"

extern "C" bool sntp_check_wifi_connected(void) {
    Wifi* wifi = static_cast<Wifi*>(vexa_record_open(RECORD_WIFI));
    WifiInfo info;
    const WifiStatus status = wifi_get_info(wifi, &info);
    vexa_record_close(RECORD_WIFI);
    if(status != WifiStatusOk) {
        VEXA_LOG_D("SntpSvc", "Failed to get Wifi info: %d", status);
        return false;
    }
    VEXA_LOG_D("SntpSvc", info.state == WifiStateUp ? "Wifi is connected" : "Wifi is not connected");
    return info.state == WifiStateUp;
}
