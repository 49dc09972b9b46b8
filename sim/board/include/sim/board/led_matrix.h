// The front matrix: nine LED driver chips daisy-chained on OCTOSPI1's lines
// (IO0 data, IO1 latch enable, the data clock) and the 74HC595 scan-line
// selector on SPI2, latched by TIM5 channel 2 and lit during TIM8's
// grey-scale bursts. The model decodes the stream as the chips would and
// keeps the 72 x 16 x 3 16-bit image the LEDs show.
//
// Driver chips: each clock shifts the data bit into the chain (a word shifted
// in first ends in the farthest chip); the number of clocks latch enable stays
// high is the command, taken when it falls or the lines go idle:
// 1 data latch, 3 vsync, 4/6/8/10 write configuration register 1/2/3/4,
// 12 enable outputs, 13 disable them, 14 pre-activate. The n-th data latch
// after vsync stores the chain's nine words as output n % 16 of scan line
// n / 16 (384 latches a frame, counted on), straight into what is displayed.
// Vsync also restarts the chips' scan-line count: the burst j after it shows
// line (j + 23) % 24, since the row selector latches one step ahead.
//
// Board wiring: the chip at position w from the far end drives colour
// w % 3 (blue, green, red) of column group 2 - w / 3; column group g of scan
// line a is column a + 24 g; chip output q is row 15 - q for q < 8, else
// q - 8. The 74HC595's byte selects a scan line by the board's table below;
// any other byte (0x20 among them) lights none. The panel's supply switch (PB12)
// powers the chips: while it is low nothing is lit, and it going low clears their
// registers and latched words.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "sim/chip/octospi.h"
#include "sim/chip/scan_timeline.h"
#include "sim/chip/spi.h"

namespace sim::board {

class LedMatrix final : public sim::chip::OctospiLines, public sim::chip::ScanListener, public sim::chip::SpiDevice {
public:
    static constexpr unsigned kWidth = 72, kHeight = 16, kChips = 9, kLines = 24, kOutputs = 16;
    // Scan line a is selected by the selector byte kLineSelect[a].
    static constexpr std::array<uint8_t, kLines> kLineSelect = {
        0x11, 0x09, 0x19, 0x05, 0x15, 0x0D, 0x1D, 0x02, 0x12, 0x0A, 0x1A, 0x06,
        0x16, 0x0E, 0x1E, 0x40, 0x50, 0x48, 0x58, 0x44, 0x54, 0x4C, 0x5C, 0x01};

    LedMatrix() = default;
    ~LedMatrix() override;
    LedMatrix(const LedMatrix&) = delete;
    LedMatrix& operator=(const LedMatrix&) = delete;

    // On OCTOSPI1, SPI2 and the scan timeline; detach before the object goes.
    void attach();
    void detach();

    // What the LEDs show: kHeight rows of kWidth pixels of {red, green, blue}
    // 16-bit levels (all 0 where a line was not lit in the last full pass or
    // while outputs are disabled).
    using Image = std::vector<std::array<uint16_t, 3>>;
    Image image();
    // The face: each LED a disc of `scale` pixels at the light it gives (its 16-bit
    // duty, gamma-encoded for a screen; RGB rows top first); a dark LED is a faint disc.
    static constexpr uint8_t kDarkLevel = 18;
    std::vector<uint8_t> render(unsigned scale);
    // The face as an RGB PNG; false when it cannot be written.
    bool write_png(const std::string& path, unsigned scale = 10);

    struct Status {
        std::array<std::array<uint16_t, kChips>, 4> config;  // registers 1..4, chip by far-end position
        bool outputs_enabled;
        uint64_t commands[16];
        uint64_t frames;       // complete frames latched (384 latches each)
        uint64_t frame_ns;     // the scan timeline's time when the last one completed
        unsigned lines_lit;    // scan lines lit in the last full pass
        uint8_t selector;      // the 74HC595's outputs
    };
    Status status();

    void octospi_byte(uint8_t byte) override;
    void octospi_bytes(const uint8_t* bytes, size_t count) override;
    void octospi_idle() override;
    void scan_burst(unsigned pulses) override;
    void scan_latch() override;
    void spi_receive(uint32_t frame, bool data) override;

private:
    // The panel's supply (PB12): falling, it clears the chips' state.
    void power_line(bool high);
    void clock_locked(bool latch_enable, bool data);
    void command_locked(unsigned clocks);
    // The chain's nine words, by position from the far end.
    std::array<uint16_t, kChips> chain_locked() const;

    std::mutex m_;
    // The chain is one shift register of kChips x 16 bits: the last bits
    // clocked in, newest at bits_[(clocks_ - 1) % size], so a clock is one store.
    std::array<uint8_t, 256> bits_{};
    uint64_t clocks_ = 0;
    unsigned le_clocks_ = 0;
    unsigned latches_ = 0;  // data latches since vsync, modulo a frame
    std::array<std::array<std::array<uint16_t, kChips>, kOutputs>, kLines> shown_{};
    std::array<std::array<uint16_t, kChips>, 4> config_{};
    bool outputs_ = false;
    uint64_t commands_[16] = {};
    uint64_t frames_ = 0;
    uint64_t frame_ns_ = 0;
    uint8_t shift_ = 0, selector_ = 0;
    unsigned bursts_ = 0;  // since vsync, modulo a pass
    std::array<int, kLines> lit_pass_{}, lit_{};  // scan line shown on each board line (-1: dark)
    unsigned pass_bursts_ = 0;
    bool attached_ = false;
    bool powered_ = true;
};

LedMatrix& board_led_matrix();

}  // namespace sim::board
