// The radio co-processor's emulator: the far end of the intercom link on
// USART1 (frames, CRC, the byte handshake, RTS/CTS), its control lines (reset
// PA4, boot mode PC7, the shared request line PC6 as an open-drain wired-AND)
// and a registry of per-channel services.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sim::coprocessor {

constexpr size_t kFrameSize = 1024;
constexpr size_t kFrameDataSize = 1019;
constexpr unsigned kChannelSlots = 16;
// How many entries a service's record of requests, commands or lines keeps for tests:
// the latest ones, so a device that runs for days keeps its memory flat.
constexpr size_t kHistory = 4096;

// CRC-16 of the link: polynomial 0x0007, MSB first, initial 0, no final XOR.
uint16_t frame_crc16(const uint8_t* data, size_t size);

// A wire image of one frame with `data` (at most 1019 bytes) and its check;
// the padding after the payload is filled by `pad` (random bytes on the link).
std::vector<uint8_t> frame_build(uint8_t channel, const uint8_t* data, size_t size,
                                 const std::function<uint8_t()>& pad = {});

class Coprocessor;
class RomLoader;

// One channel of the co-processor's firmware. Its calls run on the link's
// thread; `send` may be called from any thread.
class ChannelService {
public:
    virtual ~ChannelService() = default;
    virtual uint8_t channel() const = 0;
    virtual const char* name() const = 0;
    // A valid frame from the firmware on this channel.
    virtual void on_frame(const uint8_t* data, size_t size) { (void)data, (void)size; }
    // The link has synchronised for the first time since the co-processor booted.
    virtual void on_boot_sync() {}
    // Registers the service's control commands.
    virtual void register_commands() {}
    Coprocessor* coprocessor = nullptr;
};

enum class LinkState { Reset, Bootloader, Unsynced, WaitingAa, Synced };
const char* link_state_name(LinkState state);

// Fault switches for tests; each stays until cleared unless it says "next".
struct Faults {
    bool silence = false;            // answers nothing, sends nothing
    unsigned late_echo = 0;          // ignores this many 0x55 leaders before echoing
    unsigned junk_before_echo = 0;   // sends this many junk bytes before each echo
    bool bad_crc_next = false;       // the next frame sent has a wrong check
    bool size_1020_next = false;     // the next frame sent claims 1020 bytes
    int channel_next = -1;           // the next frame sent goes out with this channel byte
    bool stall = false;              // holds CTS low: the firmware's transmitter stops
    bool resync_in_flight_next = false;  // asks for a sync at the first byte of the next firmware frame
    unsigned junk_next = 0;          // this many junk bytes go ahead of the next frame (the stream falls out of step)
};

struct LinkStats {
    uint64_t frames_in = 0, frames_out = 0;
    uint64_t bytes_in = 0, bytes_out = 0;
    uint64_t echo_bytes_out = 0;     // outside frames: leader echoes and junk the faults ask for
    uint64_t payload_in = 0, payload_out = 0;
    uint64_t bad_frames_in = 0;      // failed validation
    uint64_t dropped_in = 0;         // valid, but no service on the channel (or channel >= 16)
    uint64_t syncs = 0, sync_requests = 0, boots = 0;
    std::vector<uint64_t> frames_in_by_channel = std::vector<uint64_t>(kChannelSlots);
    std::vector<uint64_t> frames_out_by_channel = std::vector<uint64_t>(kChannelSlots);
};

struct Options {
    // Milliseconds of the device's time (the kernel tick in tests with a manual clock).
    std::function<uint64_t()> now_ms;
    // Lines of the emulator's log (default: standard error with a "coprocessor: " prefix).
    std::function<void(const std::string&)> log;
    uint64_t boot_ms = 20;           // from reset released to answering
    uint64_t settle_ms = 150;        // from the handshake's end to the first frame sent
    uint32_t seed = 0x917;           // padding bytes
    bool control = true;             // registers the control commands
    uint64_t rom_install_ms = 2000;  // the ROM boot loader's install time
    // The application image installed before this start ("" as shipped) and what is told of each
    // one the ROM boot loader installs (k47-sim keeps it in the state folder).
    std::string rom_running;
    std::function<void(const std::string&)> rom_installed;
    // USART1's wire carries bytes at its baud rate in device time (sim::chip::usart_set_paced),
    // as the device's does; tests of the link's logic leave it instantaneous.
    bool paced_wire = false;
    // Tests: called on the thread that is about to drive USART1's CTS to `clear`
    // with the line held; `drive` does it (the default calls it at once).
    std::function<void(bool clear, const std::function<void()>& drive)> cts_drive;
};

class Coprocessor {
public:
    // Attaches to USART1 and the control lines and starts the link's thread.
    explicit Coprocessor(Options options);
    ~Coprocessor();
    Coprocessor(const Coprocessor&) = delete;
    Coprocessor& operator=(const Coprocessor&) = delete;

    // Adds a channel's service (one per channel; replaces an earlier one).
    void add_service(std::shared_ptr<ChannelService> service);
    ChannelService* service(uint8_t channel);

    // Queues a payload for the firmware on `channel` (split into frames of
    // at most 1019 bytes); sent once the link is synchronised.
    void send(uint8_t channel, const uint8_t* data, size_t size);
    void send(uint8_t channel, const std::vector<uint8_t>& data) { send(channel, data.data(), data.size()); }
    // Queues one payload to leave once the device's time has reached `due_ms` (a late
    // answer), split into frames as send() does; a reset drops what is still due.
    void send_at(uint64_t due_ms, uint8_t channel, const std::vector<uint8_t>& data);
    // Calls `fn` on the link's thread once the device's time has reached `due_ms` (a service's
    // own clock: a test program's reports). A reset drops the calls still due.
    void call_at(uint64_t due_ms, std::function<void()> fn);

    // Pulls the request line low for a moment: the firmware re-synchronises.
    void request_sync();
    // A reset of the co-processor (as its reset line would): it boots again,
    // then asks for a sync.
    void reset();

    Faults faults();
    void set_faults(const Faults& faults);

    LinkState state();
    LinkStats stats();
    // Frames queued but not yet wholly in the firmware's receiver.
    size_t pending_out();
    // Nothing the link could do now is left: no byte waiting to be handled,
    // nothing due, and outbound bytes only waiting for the firmware's RTS (or
    // for the link to synchronise).
    bool idle();
    // Waits (bounded by `limit` of host time) until idle(); false on time-out.
    bool wait_idle(std::chrono::milliseconds limit = std::chrono::seconds(20));

    void log(const std::string& line);
    uint64_t now_ms();

    // The ROM boot loader that answers on USART2 while the co-processor sits in it.
    RomLoader& rom_loader();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// The link's state and counters as text (the control command's "status").
std::string describe(Coprocessor& coprocessor);

// The services of this emulator; later channels join the registry.
using ServiceFactory = std::function<std::shared_ptr<ChannelService>()>;
// Registers a factory under a name; coprocessor_start_default adds them all.
void service_registry_add(const std::string& name, ServiceFactory factory);
std::vector<std::string> service_registry_names();

// Channel 0: the keys, the mode switch and the encoder.
class KeysService;
std::shared_ptr<KeysService> keys_service_make();
// Channel 3: the status lights.
class StatusLightsService;
std::shared_ptr<StatusLightsService> status_lights_service_make();
// Channel 4: the co-processor's command line.
class CliService;
std::shared_ptr<CliService> cli_service_make();
// Channels 1 and 2: the Wi-Fi station (sim/coprocessor/wifi.h).

// The process's co-processor with every registered service (k47-firmware).
Coprocessor& coprocessor_start_default();

}  // namespace sim::coprocessor
