// The four GATT services the host describes to the co-processor, their
// characteristic values, the frames built from them, and the battery service
// kept current from the power service's events.
#include <string.h>

#include "ble_i.h"
#include "core/check.h"
#include "core/log.h"
#include <stdlib.h>
#include "core/record.h"
#include "power.h"
#include "toolbox/property.h"
#include "vexa_hal_info.h"

// Fills the characteristic values of four GATT services and packs them into channel-5 frames, and
// checks the frames that come back. Values enter through ble_characteristic_set_data, from the
// device properties or from PowerInfo, and leave through ble_service_build_init or
// ble_service_build_notify. For the battery, a power event goes from the pubsub callback to the
// "BatTest" thread, which updates the values and sends them under service_lock. A service's init
// must fill its values before its ServiceInit frame is built. The frame readers at the end keep no
// state.
#define TAG "BleServiceBase"

namespace {

/* Device information: values are cut so that the ServiceInit frame (header, count, three
 * records of two bytes and their value) stays within one service frame. */
constexpr uint8_t kSerialMax = 24, kHardwareMax = 8, kSoftwareMax = 16;
// With the present limits the sum is 8 + 1 + 6 + 24 + 8 + 16 = 63 of 70 bytes, so raising a limit
// by more than 7 stops the build here.
static_assert(BLE_HEADER_SIZE + 1 + 3 * 2 + kSerialMax + kHardwareMax + kSoftwareMax <= BLE_SERVICE_FRAME_SIZE,
              "device information fits one frame");

constexpr BleCharacteristicDescriptor kDeviceInfoChars[] = {
    {0, 0, 0, "Serial Number"},
    {1, 0, 0, "Hardware Revision"},
    {2, 0, 0, "Software Revision"},
};
// The initial sizes match what battery_values_from_power stores: one byte of level, three of
// status.
constexpr BleCharacteristicDescriptor kBatteryChars[] = {
    {0, 1, 0, "Battery Level"},
    {1, 3, 0, "Battery Status"},
};
constexpr BleCharacteristicDescriptor kUartChars[] = {
    {0, 5, 0, "Uart Rx"},
    {1, 5, 0, "Uart Tx"},
};
constexpr BleCharacteristicDescriptor kHm10Chars[] = {
    {0, 5, 0, "HM10 Rx"},
    {1, 5, 0, "HM10 Tx"},
};

} // namespace

// Called once per property. Characteristics are chosen by key, so the order in which properties
// arrive does not matter, and other keys are ignored.
extern "C" void ble_device_info_property(const char* key, const char* value, bool last, void* context) {
    (void)last;
    auto* service = static_cast<BleServiceObject*>(context);
    uint8_t characteristic;
    uint8_t max;
    if(strcmp(key, "u5_hardware_uid") == 0) {
        characteristic = 0;
        max = kSerialMax;
    } else if(strcmp(key, "u5_firmware_target") == 0) {
        characteristic = 1;
        max = kHardwareMax;
    } else if(strcmp(key, "u5_firmware_commit") == 0) {
        characteristic = 2;
        max = kSoftwareMax;
    } else {
        return;
    }
    size_t n = strlen(value);
    // Cuts instead of failing: a 40-character commit keeps its first 16. The stored value has no
    // terminating zero, as its length travels in the record.
    if(n > max) n = max;
    ble_characteristic_set_data(&service->chars[characteristic], value, static_cast<uint8_t>(n));
}

namespace {

bool ble_service_device_info_init_u5(BleServiceObject* service) {
    vexa_hal_info_get(ble_device_info_property, '_', service);
    return true;
}

// Level and status come from one PowerInfo, so they describe the same moment.
void battery_values_from_power(BleServiceObject* service, const PowerInfo& info) {
    const uint8_t level = info.charge;
    uint8_t status[3];
    ble_battery_status_value(info.is_charging, status);
    ble_characteristic_set_data(&service->chars[0], &level, 1);
    ble_characteristic_set_data(&service->chars[1], status, 3);
}

// Runs for each power event, with the service as context. The release store comes before the flag,
// so a woken "BatTest" sees the event that woke it.
void ble_power_pubsub_message_callback(const void* message, void* context) {
    auto* service = static_cast<BleServiceObject*>(context);
    auto* battery = static_cast<BleBatteryContext*>(service->data_context);
    const auto* event = static_cast<const PowerEvent*>(message);
    // The power thread only notes the event and wakes "BatTest"; it never waits for the service's
    // lock, which the BLE thread holds while it describes the service.
    __atomic_store_n(&battery->last_event, event->type, __ATOMIC_RELEASE);
    vexa_thread_flags_set(vexa_thread_get_id(battery->thread), 1);
}

void send_notify(BleServiceObject* service, uint8_t characteristic) {
    uint8_t frame[BLE_SERVICE_FRAME_SIZE];
    const size_t n = ble_service_build_notify(service, characteristic, frame);
    // A failed send is only logged. The value stays stored and goes out with the next event's
    // pair.
    if(intercom_tx(service->intercom, IntercomChannelBle, frame, n, BLE_LOCK_TIMEOUT_MS) != n)
        VEXA_LOG_W(TAG, "%s - notification not sent", service->desc->name);
}

// Sleeps until the callback sets flag 1, then holds service_lock from the update through both
// sends, so the pair matches and a description cannot interleave.
int32_t bat_test_thread(void* context) {
    auto* service = static_cast<BleServiceObject*>(context);
    auto* battery = static_cast<BleBatteryContext*>(service->data_context);
    for(;;) {
        const uint32_t flags = vexa_thread_flags_wait(1, VexaFlagWaitAny, VexaWaitForever);
        vexa_check(!(flags & VexaFlagError));
        if(vexa_mutex_acquire(service->service_lock, BLE_LOCK_TIMEOUT_MS) != VexaStatusOk) {
            // The service is busy (a description on a slow link): the event is still due.
            vexa_thread_flags_set(vexa_thread_get_id(battery->thread), 1);
            continue;
        }
        BleCharacteristicObject* status = &service->chars[1];
        // Read after the lock is taken, so an event stored during the wait is the one acted on.
        const uint8_t event = __atomic_load_n(&battery->last_event, __ATOMIC_ACQUIRE);
        // data[1] is the low byte of the state, whose bit 0 means battery present. No branch
        // clears it, so BatteryNotPresent sends the status as it stands.
        if(event == PowerEventBatteryPresent) status->data[1] |= 0x01;
        if(event == PowerEventChargeAmountUpdate) {
            PowerInfo info = {};
            power_get_info(static_cast<Power*>(battery->power), &info);
            battery_values_from_power(service, info);
        }
        // Both values go out for every event, changed or not, the level first.
        send_notify(service, 0);
        send_notify(service, 1);
        battery->notified++;
        vexa_mutex_release(service->service_lock);
    }
    return 0;
}

// A non-null thread marks the set-up as done, which keeps a repeated description from adding a
// second thread and subscription.
bool ble_service_battery_init(BleServiceObject* service) {
    auto* battery = static_cast<BleBatteryContext*>(service->data_context);
    if(battery->thread != nullptr) return true;  // described again: the values are current
    // Must precede the thread's start, since "BatTest" passes this pointer to power_get_info.
    battery->power = vexa_record_open(RECORD_POWER);
    // Subscribed before the first read, "BatTest" already waiting: a change published in between
    // is notified once the service lock is free, where after the read it would be lost until the
    // next one.
    battery->thread = vexa_thread_alloc_ex("BatTest", 1024, bat_test_thread, service);
    vexa_thread_start(battery->thread);
    battery->subscription =
        vexa_pubsub_subscribe(power_get_pubsub(static_cast<Power*>(battery->power)), ble_power_pubsub_message_callback,
                              service);
    PowerInfo info = {};
    // If the charge moves from 40 to 77 just after this read, 40 is described first; the event
    // already waits for "BatTest", which rereads and notifies 77.
    power_get_info(static_cast<Power*>(battery->power), &info);
    battery_values_from_power(service, info);
    return true;
}

} // namespace

extern "C" {

// Entries stand in BleServiceIndex order, and each index field goes into the frame header as the
// service's number. A null init means the service has no values to fill in here.
const BleServiceDescriptor ble_service_config[BleServiceIndexCount] = {
    {BleServiceIndexDeviceInfo, 3, BleServiceInitMethodRemote, kDeviceInfoChars, "Device Information",
     ble_service_device_info_init_u5},
    {BleServiceIndexBattery, 2, BleServiceInitMethodLocal, kBatteryChars, "Battery Service", ble_service_battery_init},
    {BleServiceIndexUart, 2, BleServiceInitMethodRemote, kUartChars, "Nordic UART", nullptr},
    {BleServiceIndexSilabsUart, 2, BleServiceInitMethodRemote, kHm10Chars, "HM10 UART", nullptr},
};

// Charging gives 0x0001 + 0x0002 + 0x0020 + 0x0080 + 0x0400 = 0x04A3, sent low byte first as 00 A3
// 04; not charging gives 0x04C1, sent as 00 C1 04.
void ble_battery_status_value(bool charging, uint8_t out[3]) {
    uint16_t state = 0x0001;                       // battery present
    state |= static_cast<uint16_t>((charging ? 1u : 0u) << 1);  // wired external power
    state |= static_cast<uint16_t>((charging ? 1u : 2u) << 5);  // charging, discharging
    state |= static_cast<uint16_t>(1u << 7);        // charge level good
    state |= static_cast<uint16_t>(2u << 9);        // constant voltage
    out[0] = 0;                                     // flags
    out[1] = static_cast<uint8_t>(state);
    out[2] = static_cast<uint8_t>(state >> 8);
}

void ble_characteristic_set_data(BleCharacteristicObject* characteristic, const void* data, uint8_t size) {
    // The first non-empty value fixes the capacity for good: after a 7-byte value, an 8-byte one
    // fails the check below. An empty first value allocates nothing.
    if(characteristic->max_data_size == 0 && characteristic->data == nullptr && size > 0) {
        characteristic->data = static_cast<uint8_t*>(malloc(size));
        characteristic->max_data_size = size;
    }
    vexa_check(size <= characteristic->max_data_size, "BLE value larger than its characteristic");
    if(size > 0) memcpy(characteristic->data, data, size);
    characteristic->data_size = size;
    characteristic->modified = true;
}

// Records start after the space left for the header, which is written last because the data size
// is known only then. The battery's records take 3 and 5 bytes: with the count that is 9 data
// bytes, 17 in all.
bool ble_service_build_init(BleServiceObject* service) {
    uint8_t* out = service->output;
    size_t at = BLE_HEADER_SIZE;
    out[at++] = service->desc->char_count;
    for(uint8_t i = 0; i < service->desc->char_count; i++) {
        BleCharacteristicObject* c = &service->chars[i];
        // Tested before the record is written, so output is never overrun; on false, output_length
        // keeps its former value.
        if(at + 2 + c->data_size > BLE_SERVICE_FRAME_SIZE) return false;
        out[at++] = static_cast<uint8_t>(c->descriptor->intercom_index);
        out[at++] = c->data_size;
        if(c->data_size > 0) memcpy(out + at, c->data, c->data_size);
        at += c->data_size;
        c->modified = false;
    }
    BleIntercomHeader header = {BleIntercomFrameTypeRequest, BleCommandServiceInit, service->desc->index, 0,
                                static_cast<uint32_t>(at - BLE_HEADER_SIZE)};
    memcpy(out, &header, sizeof(header));
    service->output_length = at;
    return true;
}

// Leaves `modified` and the service's output untouched, so the last ServiceInit frame stays
// available. A level of 57 gives 11 bytes: the header with data size 3, then 0, 1, 57.
size_t ble_service_build_notify(const BleServiceObject* service, uint8_t characteristic, uint8_t* out) {
    const BleCharacteristicObject* c = &service->chars[characteristic];
    vexa_check(BLE_HEADER_SIZE + 2u + c->data_size <= BLE_SERVICE_FRAME_SIZE);
    BleIntercomHeader header = {BleIntercomFrameTypeNotification, BleCommandServiceNotify, service->desc->index, 0,
                                static_cast<uint32_t>(c->data_size + 2)};
    memcpy(out, &header, sizeof(header));
    out[BLE_HEADER_SIZE] = static_cast<uint8_t>(c->descriptor->intercom_index);
    out[BLE_HEADER_SIZE + 1] = c->data_size;
    if(c->data_size > 0) memcpy(out + BLE_HEADER_SIZE + 2, c->data, c->data_size);
    return BLE_HEADER_SIZE + 2 + c->data_size;
}

bool ble_frame_header(const uint8_t* frame, size_t size, BleIntercomHeader* header) {
    // Must come first: with a shorter frame the subtraction below would wrap to a huge size and
    // accept any claim. Bytes beyond the claimed data are allowed.
    if(size < BLE_HEADER_SIZE) return false;
    memcpy(header, frame, sizeof(*header));
    return header->data_size <= size - BLE_HEADER_SIZE;
}

bool ble_frame_status(const uint8_t* frame, size_t size, BleServiceState* state) {
    BleIntercomHeader header;
    if(!ble_frame_header(frame, size, &header) || header.data_size < 1) return false;
    // Range-checked before the cast, so `state` is written only with a value up to
    // BleServiceStateError.
    if(frame[BLE_HEADER_SIZE] > BleServiceStateError) return false;
    *state = static_cast<BleServiceState>(frame[BLE_HEADER_SIZE]);
    return true;
}

// Walks records of index, length and value. For 02 00 01 39 01 03 00 C1 04, `at` goes 1, 4, 9 and
// the result is 2; without the last byte the second record overruns and gives -1.
int ble_frame_service_init_count(const uint8_t* data, size_t size) {
    if(size < 1) return -1;
    const unsigned n = data[0];
    size_t at = 1;
    for(unsigned i = 0; i < n; i++) {
        if(at + 2 > size) return -1;
        const size_t length = data[at + 1];
        if(at + 2 + length > size) return -1;
        at += 2 + length;
    }
    // Leftover bytes after the last record also make the data invalid; a lone zero count is valid
    // and gives 0.
    return at == size ? static_cast<int>(n) : -1;
}

} // extern "C"
