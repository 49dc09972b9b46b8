// "WiFi PER Test": the Wi-Fi packet-error-rate test.
#include "diag_app.h"
#include "per_test.h"

DIAG_APP_ENTRY(wifi_per_test_app) {
    (void)arg;
    return per_test_run(PerTestKindIdWifi);
}
