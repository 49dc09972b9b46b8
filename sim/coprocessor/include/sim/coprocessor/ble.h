// Channel 5 of the emulator: the co-processor's BLE GATT server as the firmware
// describes it. The host sends GetStatus, Enable, Disable, a ServiceInit per
// service (its characteristics and their first values) and ServiceNotify
// notifications; the emulator keeps the database so that a test or a person
// can read it, and a simulated central connects, reads, writes and disconnects.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/coprocessor/coprocessor.h"
#include "sim/chip/bounded_log.h"

namespace sim::coprocessor {

// The 8-byte header of every channel-5 frame.
constexpr size_t kBleHeaderSize = 8;
enum class BleFrameType : uint8_t { Request = 0, Response = 1, Notification = 2 };
enum class BleCommand : uint8_t {
    Enable = 0, Disable = 1, GetStatus = 2, ServiceInit = 3, ServiceRead = 4, ServiceWrite = 5, ServiceNotify = 6
};
enum class BleState : uint8_t { Reset = 0, Initialization = 1, Ready = 2, Advertising = 3, Connected = 4, Error = 5 };
const char* ble_state_name(BleState state);
const char* ble_service_name(uint8_t index);

std::vector<uint8_t> ble_frame(BleFrameType type, BleCommand command, uint8_t service,
                               const std::vector<uint8_t>& data = {});

struct BleCharacteristic {
    uint8_t index = 0;
    std::vector<uint8_t> value;
    uint64_t notifications = 0;  // ServiceNotify notifications of this characteristic
};

struct BleGattService {
    uint8_t index = 0;
    uint64_t inits = 0;  // ServiceInit requests since the co-processor booted
    std::vector<BleCharacteristic> characteristics;
    const BleCharacteristic* find(uint8_t characteristic) const;
};

// A notification the central received while connected.
struct BleNotification {
    uint8_t service, characteristic;
    std::vector<uint8_t> value;
};

// Fault switches of channel 5.
struct BleFaults {
    bool no_answer = false;        // requests get no response
    uint32_t late_ms = 0;          // responses leave this many device milliseconds late
    size_t oversize_next = 0;      // the next response goes out padded to this many bytes (0: off)
    unsigned flood_next = 0;       // this many unasked GetStatus responses go out at once, next request
};

class BleService final : public ChannelService {
public:
    uint8_t channel() const override { return 5; }
    const char* name() const override { return "ble"; }
    void on_frame(const uint8_t* data, size_t size) override;
    void on_boot_sync() override;
    void register_commands() override;

    BleState state();
    // The database as described since the co-processor booted, in service order.
    std::vector<BleGattService> services();
    std::optional<BleGattService> service_at(uint8_t index);
    std::vector<BleCommand> requests();      // every request the host sent, in order
    std::vector<uint64_t> request_times();   // the device time of each, in ms
    uint64_t malformed();
    std::vector<BleNotification> notifications();  // received by the connected central

    BleFaults faults();
    void set_faults(const BleFaults& faults);

    // The simulated central; each returns an error text, empty on success.
    std::string connect();
    std::string disconnect();
    std::string read(uint8_t service, uint8_t characteristic, std::vector<uint8_t>* value);
    std::string write(uint8_t service, uint8_t characteristic, const std::vector<uint8_t>& value);

    // The database and the central's view as the control command prints them.
    std::string describe();

private:
    void answer_locked(const std::vector<uint8_t>& frame, std::vector<std::vector<uint8_t>>& out);
    void emit(std::vector<std::vector<uint8_t>>& frames);

    std::mutex m_;
    BleState state_ = BleState::Reset;
    std::vector<BleGattService> db_;
    // The latest requests and notifications, for tests.
    sim::chip::BoundedLog<BleCommand> requests_{kHistory};
    sim::chip::BoundedLog<uint64_t> request_times_{kHistory};
    sim::chip::BoundedLog<BleNotification> notifications_{kHistory};
    uint64_t malformed_ = 0;
    BleFaults faults_;
};

std::shared_ptr<BleService> ble_service_make();

}  // namespace sim::coprocessor
