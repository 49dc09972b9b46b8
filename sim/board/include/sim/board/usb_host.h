// The computer at the other end of the USB cable: it enumerates the device
// as a host does (device, configuration at the speed it runs, the other
// speed's, qualifier, strings, BOS and the vendor requests it announces),
// checks every descriptor with a parser of its own, configures it, selects
// the NCM data interface and then moves Ethernet frames between the NCM
// function and a TAP device (the USB host's namespace's "usb0"), the way the
// computer's NCM driver would. It speaks to sim/chip's USB controller model.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/chip/usb.h"

namespace sim::board {

// Checks of a descriptor's bytes; each problem found is one line of text.
std::vector<std::string> usb_check_device(const std::vector<uint8_t>& d);
std::vector<std::string> usb_check_qualifier(const std::vector<uint8_t>& d);
// `type` is 2 (configuration) or 7 (other speed); `high` the speed it is for.
// What a host accepts but adjusts goes to `notes`.
std::vector<std::string> usb_check_configuration(const std::vector<uint8_t>& d, uint8_t type, bool high,
                                                 std::vector<std::string>* notes = nullptr);
std::vector<std::string> usb_check_bos(const std::vector<uint8_t>& d);
std::vector<std::string> usb_check_string(const std::vector<uint8_t>& d);

// An NCM transfer block (NTB16) around frames, and the frames out of one (false: not valid).
std::vector<uint8_t> usb_ncm_block(const std::vector<std::vector<uint8_t>>& frames, uint16_t sequence);
bool usb_ncm_frames(const std::vector<uint8_t>& block, std::vector<std::vector<uint8_t>>* frames);

struct UsbEnumeration {
    bool done = false;               // configured and the data interface selected
    std::vector<std::string> problems;
    std::vector<std::string> notes;  // accepted with an adjustment
    sim::chip::UsbSpeed speed = sim::chip::UsbSpeed::High;
    std::vector<uint8_t> device, configuration, other_speed, qualifier, bos;
    std::map<uint8_t, std::string> strings;  // index -> text (UTF-16 read as ASCII)
    std::vector<uint8_t> refused_strings;    // indexes the device stalled
    std::vector<uint8_t> webusb_url;         // the URL descriptor
    std::vector<uint8_t> ms_os_20;           // the Microsoft OS 2.0 set
    std::vector<uint8_t> ntb_parameters;
    std::string mac;                         // string of the Ethernet descriptor's index
};

struct UsbHostStats {
    uint64_t frames_to_device, frames_from_device, blocks_from_device, bad_blocks, notifications;
    uint64_t tap_write_errors;
};

class UsbHost {
public:
    UsbHost() = default;
    ~UsbHost();
    UsbHost(const UsbHost&) = delete;
    UsbHost& operator=(const UsbHost&) = delete;

    /** The TAP the frames go to and come from (a non-blocking fd, taken over), or -1 for none. */
    void set_tap(int fd);
    /** Attaches at `speed`, enumerates and starts the frame bridge; the enumeration's report. */
    UsbEnumeration plug(sim::chip::UsbSpeed speed);
    /** Stops the bridge and takes the cable away. */
    void unplug();
    void suspend(bool suspend);
    bool plugged() const { return plugged_; }
    UsbEnumeration last() const;
    UsbHostStats stats() const;
    /** Sends a frame to the device as if the TAP had given it (tests). */
    bool send_frame(const std::vector<uint8_t>& frame);
    /** A control transfer of the host's own (tests): its result and data. */
    sim::chip::UsbResult control(uint8_t type, uint8_t request, uint16_t value, uint16_t index,
                                 std::vector<uint8_t>* data, uint16_t length);

private:
    void enumerate(UsbEnumeration* e);
    void bridge_start();
    void bridge_stop();
    void take_block(const uint8_t* data, uint32_t len);
    void notif_loop();
    void tap_loop();
    void out_limits(size_t* block, size_t* datagrams) const;

    int tap_ = -1;
    int wake_[2] = {-1, -1};
    std::atomic<bool> plugged_{false};
    std::atomic<bool> stop_{false};
    std::thread notif_thread_, tap_thread_;
    // The block from the device being taken apart (only the model's sink call, under its lock).
    std::vector<uint8_t> in_block_;
    std::vector<std::vector<uint8_t>> in_frames_;
    mutable std::mutex m_;
    UsbEnumeration last_;
    uint16_t sequence_ = 0;
    std::atomic<uint64_t> to_dev_{0}, from_dev_{0}, blocks_{0}, bad_{0}, notif_{0}, tap_err_{0};
};

/** Opens the TAP `name` inside the network namespace `ns` (non-blocking); -1 when it cannot. */
int usb_host_open_tap(const std::string& ns, const std::string& name);

}  // namespace sim::board
