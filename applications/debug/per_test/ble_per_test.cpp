// "Ble PER Test": the BLE packet-error-rate test. Leaving it always restarts the device, since
// the radio stays in its test program.
#include "core/record.h"
#include "diag_app.h"
#include "per_test.h"
#include "power.h"

DIAG_APP_ENTRY(ble_per_test_app) {
    (void)arg;
    per_test_run(PerTestKindIdBle);
    Power* power = static_cast<Power*>(vexa_record_open(RECORD_POWER));
    power_reboot(power, PowerRebootNormal);
    vexa_record_close(RECORD_POWER);
    return 0;
}
