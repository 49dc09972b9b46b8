// The back display's SSD1320 controller on SPI1 (chip select PA6,
// data/command PC4): its command parser, display RAM of 160 rows of 80
// bytes (two 4-bit pixels a byte, left pixel in the low nibble) with window
// and auto-increment, contrast, sleep, the frame-sync pulses on PC5, the start
// line taken at each frame's start, and the 160 x 80 image the panel shows, as
// levels or as a PNG.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/chip/bounded_log.h"
#include "sim/chip/spi.h"

namespace sim::board {

class Oled final : public sim::chip::SpiDevice {
public:
    static constexpr unsigned kRamRows = 160, kRamColumns = 80;  // column = one byte
    static constexpr unsigned kWidth = 160, kHeight = 80;

    Oled();
    ~Oled() override;
    Oled(const Oled&) = delete;
    Oled& operator=(const Oled&) = delete;

    // On SPI1 with its pins; detach before the object goes.
    void attach();
    void detach();

    // The commands with their parameters, as parsed, since the last clear: the latest
    // kLogCommands (a frame's show is three).
    static constexpr size_t kLogCommands = 4096;
    std::vector<std::vector<uint8_t>> commands();
    void commands_clear();
    uint64_t data_bytes();

    uint8_t ram(unsigned row, unsigned column);
    // `rows` RAM rows of 80 bytes from `first` (wrapping at row 160), row by row.
    std::vector<uint8_t> ram_rows(unsigned first, unsigned rows);
    // The start line as last written (A2), and the one the current frame shows: the
    // controller takes the written one at the start of each frame (the frame-sync edge).
    uint8_t start_line();
    uint8_t shown_start_line();
    // Bytes written into RAM rows the panel was showing at that moment while the display
    // was on: each one could be seen half-way through a frame (a torn frame).
    uint64_t shown_row_writes();
    uint8_t contrast();
    bool display_on();
    // What the panel shows: 160 x 80 levels 0..15, row by row (all 0 while off).
    std::vector<uint8_t> panel();
    // The panel's levels as an 8-bit grey PNG (level x 17, whatever the contrast); false when
    // the file cannot be written.
    bool write_png(const std::string& path);
    // The panel as a person sees it: level x 17 dimmed by the contrast setting (gamma-encoded),
    // row by row; and as an 8-bit grey PNG.
    std::vector<uint8_t> seen();
    bool write_seen_png(const std::string& path);

    // Frame sync: in real time it pulses PC5 at the frame rate while the
    // display is on; for tests, off, and frame_sync() sends one pulse. A pulse
    // starts a frame: the start line written so far is taken for it, in one step
    // with the edge, so a command is either before a frame's start or after it.
    void set_frame_sync_running(bool running);
    void frame_sync();
    // For tests: one pulse right after the `bytes`-th byte from now (command or data)
    // has been taken, so a frame starts in the middle of a transfer; 0 cancels.
    void frame_sync_after(uint64_t bytes);

    void spi_receive(uint32_t frame, bool data) override;

private:
    void chip_select(bool high);
    void command_byte_locked(uint8_t byte);
    void execute_locked(const std::vector<uint8_t>& c);
    void data_byte_locked(uint8_t byte);
    bool row_shown_locked(unsigned row) const;
    void frame_sync_loop();

    std::mutex edge_m_;  // a frame's start against a byte received; taken before m_
    std::mutex m_;
    std::array<std::array<uint8_t, kRamColumns>, kRamRows> ram_{};
    sim::chip::BoundedLog<std::vector<uint8_t>> log_{kLogCommands};
    std::vector<uint8_t> pending_;  // a command still taking its parameters
    int pending_left_ = 0;          // -1: an unknown command takes the rest of its burst
    unsigned col_start_ = 0, col_end_ = kRamColumns - 1, row_start_ = 0, row_end_ = kRamRows - 1;
    unsigned col_ = 0, row_ = 0;
    bool vertical_ = false;
    uint8_t contrast_ = 0x7F;
    bool on_ = false, entire_on_ = false, inverse_ = false;
    uint8_t start_line_ = 0, shown_start_line_ = 0, mux_ = kHeight - 1;
    uint64_t data_bytes_ = 0, shown_row_writes_ = 0;
    uint64_t sync_after_ = 0;
    bool attached_ = false;

    std::mutex sync_m_;
    std::condition_variable sync_cv_;
    bool sync_running_ = false;
    bool sync_quit_ = false;
    std::thread sync_thread_;
};

Oled& board_oled();

}  // namespace sim::board
