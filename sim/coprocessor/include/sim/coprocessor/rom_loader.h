// The co-processor's ROM boot loader as seen on its second serial line (USART2):
// a text menu answered one character at a time, a baud-rate change, a Kermit
// receiver that stores an image, and a verdict after the install time. It owns
// no port: the owner feeds every byte the host sends (with the host's rate) and
// gives a function that puts bytes on the line; time comes through `poll`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace sim::coprocessor {

// A co-processor image as the loader checks it: "K917", the version text (32
// bytes, NUL-padded), the payload's size and CRC-32 (little-endian), the payload.
constexpr size_t kRomImageHeader = 44;
std::vector<uint8_t> rom_image_build(const std::string& version, const std::vector<uint8_t>& payload);
// The image's version when it passes the check; empty otherwise.
std::string rom_image_check(const std::vector<uint8_t>& image);
uint32_t rom_crc32(const uint8_t* data, size_t size);

struct RomLoaderFaults {
    bool silence = false;         // answers nothing
    uint32_t failing_baud = 0;    // at this rate every byte arrives garbled, both ways
    unsigned nak_at_packet = 0;   // answers the n-th Kermit packet (from 1) with a NAK
    bool no_verdict = false;      // an install that never ends
    bool burst = false;           // the main menu comes with the baud list in one burst
};

class RomLoader {
public:
    enum class Screen { Start, Menu, BaudList, NewRate, NewRateEchoed, ImageNo, Kermit, Installing };
    using Send = std::function<void(const uint8_t* bytes, size_t size)>;

    struct Options {
        Send send;
        std::function<uint32_t()> host_baud;  // the rate the host's port uses now
        std::function<uint64_t()> now_ms;
        std::function<void(const std::string&)> log;
        uint64_t install_ms = 2000;
        std::string version = "1.0.4";
        // The application image's version installed before this start ("" as shipped), and
        // what is told of each one installed from now on (its owner keeps it across resets).
        std::string running;
        std::function<void(const std::string&)> installed;
    };

    explicit RomLoader(Options options);

    // The co-processor left reset with its boot-mode line low.
    void boot();
    // A byte the host put on the line.
    void receive(uint8_t byte);
    // Time-driven steps; true while the loader waits for time to pass.
    bool poll();
    // An install whose time is up waits for poll().
    bool due();
    // True once after the loader echoed the host's leader at a new rate: the
    // host's automatic baud detection can complete (at the same rate only).
    bool take_auto_baud(bool* ok);

    uint32_t baud();
    Screen screen();
    RomLoaderFaults faults();
    void set_faults(const RomLoaderFaults& faults);
    void set_install_ms(uint64_t ms);
    // The last image received whole (checked or not), its slot and kind.
    std::vector<uint8_t> received();
    // The application image's version the co-processor runs ("" before any update).
    std::string running_version();
    unsigned installs_ok();
    unsigned installs_failed();

private:
    void answer_locked(const std::string& text);
    void menu_locked(char c);
    void kermit_byte_locked(uint8_t c);
    void kermit_packet_locked();
    void kermit_reply_locked(char type, uint8_t seq, const std::string& data);
    void kermit_fail_locked(const std::string& why);
    bool same_rate_locked();

    std::mutex m_;
    Options opt_;
    RomLoaderFaults faults_;
    Screen screen_ = Screen::Start;
    uint32_t baud_ = 115200;
    bool nwp_ = false;
    bool auto_baud_ = false, auto_baud_ok_ = false;
    // Kermit receiving side
    std::vector<uint8_t> pkt_;
    size_t pkt_need_ = 0;
    bool in_packet_ = false;
    uint8_t expect_seq_ = 0;
    unsigned packets_ = 0;
    std::vector<uint8_t> image_, received_;
    uint64_t install_at_ = 0;
    std::string running_;
    unsigned ok_ = 0, failed_ = 0;
};

const char* rom_loader_screen_name(RomLoader::Screen screen);

}  // namespace sim::coprocessor
