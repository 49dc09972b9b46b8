// The co-processor's Wi-Fi station: requests and responses on channel 1, the
// station's Ethernet frames on channel 2, bridged while it is Up to a TAP
// device ("lan0") in the simulator's LAN namespace, where real peers run.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/coprocessor/coprocessor.h"

namespace sim::coprocessor {

constexpr size_t kWifiRequestSize = 168;
constexpr size_t kWifiResponseSize = 1016;
constexpr size_t kWifiScanMax = 28;
constexpr size_t kWifiSsidMax = 33;

enum class WifiRequest : uint8_t { Init = 0, Deinit = 1, Scan = 2, Connect = 3, Disconnect = 4, GetInfo = 5 };
enum class WifiStationState : uint8_t { Deinit = 0, Down = 1, Up = 2 };
enum class WifiCode : uint8_t {
    Ok = 0,
    Error = 1,
    NotInitialized = 2,
    AlreadyInitialized = 3,
    FailedToInitialize = 4,
    AlreadyConnected = 5,
    AccessPointNotFound = 6,
    NotValidForThisCommand = 7,
};

// The security names of the settings file, by mode number ("open", "wpa2", ...).
const char* wifi_security_name(uint8_t mode);
// The mode of a name (any case); -1 when unknown.
int wifi_security_mode(const std::string& name);

// One network in range.
struct WifiNetwork {
    std::string ssid;
    uint8_t security = 0;
    std::string passphrase;  // checked on Connect unless the network is open
    int8_t signal = -50;     // dBm; reported as its byte
};

// Fault switches of channel 1: `late_ms` stays until cleared, the others
// act on the next answer only.
struct WifiFaults {
    uint32_t late_ms = 0;     // answers this many ms (device time) later
    bool never = false;       // the next request is never answered
    bool twice = false;       // the next answer goes out twice
    bool wrong_type = false;  // the next answer carries another request's type
    bool wrong_size = false;  // the next answer is one byte short
    bool init_fails = false;  // Init answers FailedToInitialize until cleared
};

struct WifiStats {
    uint64_t requests = 0, malformed_requests = 0;
    uint64_t overlapped = 0;  // requests that came before the answer to the one before had left
    uint64_t frames_to_lan = 0, frames_from_lan = 0;
    uint64_t dropped_not_up = 0;      // frames while the station was not Up
    uint64_t dropped_too_long = 0;    // LAN frames above 1019 bytes (and any from the firmware)
    size_t longest_from_device = 0;   // the longest channel-2 frame the firmware sent
};

struct WifiOptions {
    // The LAN's namespace: "" takes K47_LAN_NETNS, or K47_NETNS with "-dev" made "-lan".
    std::string lan_namespace;
    bool lan = true;  // attach to the LAN's TAP
    uint8_t mac[6] = {0x02, 0x91, 0x7a, 0x00, 0x00, 0x01};
};

class WifiStation;

// Channel 1.
class WifiControlService final : public ChannelService {
public:
    explicit WifiControlService(std::shared_ptr<WifiStation> station) : station_(std::move(station)) {}
    uint8_t channel() const override { return 1; }
    const char* name() const override { return "wifi"; }
    void on_frame(const uint8_t* data, size_t size) override;
    void register_commands() override;
    void on_boot_sync() override;

private:
    std::shared_ptr<WifiStation> station_;
};

// Channel 2.
class WifiDataService final : public ChannelService {
public:
    explicit WifiDataService(std::shared_ptr<WifiStation> station) : station_(std::move(station)) {}
    uint8_t channel() const override { return 2; }
    const char* name() const override { return "wifi_data"; }
    void on_frame(const uint8_t* data, size_t size) override;

private:
    std::shared_ptr<WifiStation> station_;
};

class WifiStation {
public:
    explicit WifiStation(WifiOptions options);
    ~WifiStation();
    WifiStation(const WifiStation&) = delete;
    WifiStation& operator=(const WifiStation&) = delete;

    void set_networks(std::vector<WifiNetwork> networks);
    std::vector<WifiNetwork> networks();
    // Adds or replaces the network of that SSID.
    void add_network(const WifiNetwork& network);
    bool remove_network(const std::string& ssid);

    WifiFaults faults();
    void set_faults(const WifiFaults& faults);
    WifiStats stats();
    WifiStationState state();
    std::string connected_ssid();
    // Whether the LAN's TAP is attached, and why not when it is not.
    bool lan_attached();
    std::string lan_status();
    std::string describe();
    // The last request as it arrived (168 bytes when well formed).
    std::vector<uint8_t> last_request();

    // The coprocessor that carries channels 1 and 2 (set by wifi_services_add).
    Coprocessor* coprocessor = nullptr;

private:
    friend class WifiControlService;
    friend class WifiDataService;
    void request(const uint8_t* data, size_t size);
    void frame_from_device(const uint8_t* data, size_t size);
    void reboot();
    void lan_reader();

    std::mutex m_;
    WifiOptions opt_;
    std::vector<WifiNetwork> networks_;
    WifiFaults faults_;
    WifiStats stats_;
    WifiStationState state_ = WifiStationState::Deinit;
    std::vector<uint8_t> connected_;  // credentials and IP configuration of the Connect (163 bytes)
    std::string ssid_;
    uint64_t answer_due_ = 0;
    std::vector<uint8_t> last_request_;
    int lan_fd_ = -1;
    std::string lan_status_;
    bool stop_ = false;
    std::thread reader_;
};

// Makes the station and adds its two channel services to `coprocessor`.
std::shared_ptr<WifiStation> wifi_services_add(Coprocessor& coprocessor, WifiOptions options = {});
// The process's station, added by coprocessor_start_default; nullptr before.
void wifi_services_add_default(Coprocessor& coprocessor);
std::shared_ptr<WifiStation> wifi_station_default();

}  // namespace sim::coprocessor
