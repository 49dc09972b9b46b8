/*
 * Decodes the serial stream sent to the LED driver chain, and the scan-line signals beside it,
 * into the picture the panel shows. Stream bytes become single clocks in a ring of bits; when a
 * run of latch-enable clocks ends, its length picks a command that copies the chain into the
 * displayed words or a register, or changes a state. Separately, a selector byte arrives over SPI,
 * takes effect at the scan latch, and each burst then records which stored line lit which board
 * line. Reading the image joins the two, and rendering turns it into pixels. All of this state is
 * guarded by one mutex, which callers of the "_locked" methods must already hold.
 */
#include "sim/board/led_matrix.h"
#include "sim/board/png_file.h"
#include "sim/chip/gpio.h"

#include <cmath>
#include <cstring>
#include <tuple>

namespace sim::board {

namespace {
constexpr unsigned kCmdDataLatch = 1, kCmdVsync = 3, kCmdEnOp = 12, kCmdDisOp = 13;
constexpr unsigned kFrameLatches = LedMatrix::kLines * LedMatrix::kOutputs;
// The panel's supply switch (PB12, high: on).
constexpr unsigned kPowerPort = 1, kPowerPin = 12;
// The chain's bits of the four clocks of a byte (IO0 of each cycle, first cycle first).
constexpr std::array<std::array<uint8_t, 4>, 256> kDataBits = [] {
    std::array<std::array<uint8_t, 4>, 256> table{};
    for(unsigned byte = 0; byte < 256; byte++)
        for(unsigned i = 0; i < 4; i++) table[byte][i] = static_cast<uint8_t>((byte >> (2 * (3 - i))) & 1u);
    return table;
}();
}  // namespace

LedMatrix::~LedMatrix() { detach(); }

void LedMatrix::attach() {
    if(attached_) return;
    lit_.fill(-1);
    lit_pass_.fill(-1);
    sim::chip::octospi_attach(this);
    sim::chip::scan_timeline_attach(this);
    sim::chip::spi_attach(sim::chip::SpiPort::Spi2, this, sim::chip::kSpiNoPin);
    {
        std::lock_guard<std::mutex> lk(m_);
        powered_ = sim::chip::pin_wire_level(kPowerPort, kPowerPin);
    }
    sim::chip::pin_set_listener(kPowerPort, kPowerPin, [this](bool high) { power_line(high); });
    attached_ = true;
}

void LedMatrix::detach() {
    if(!attached_) return;
    sim::chip::pin_set_listener(kPowerPort, kPowerPin, nullptr);
    sim::chip::octospi_detach(this);
    sim::chip::scan_timeline_detach(this);
    sim::chip::spi_detach(sim::chip::SpiPort::Spi2, this);
    attached_ = false;
}

// Without their supply the chips forget everything: registers, latched words, the lit lines.
void LedMatrix::power_line(bool high) {
    std::lock_guard<std::mutex> lk(m_);
    // Only a falling supply clears state. The clock count may run on because the ring is all
    // zeros, so old positions read as 0; the command and frame totals are kept too.
    if(powered_ && !high) {
        bits_ = {};
        le_clocks_ = 0;
        latches_ = 0;
        shown_ = {};
        config_ = {};
        outputs_ = false;
        shift_ = selector_ = 0;
        bursts_ = pass_bursts_ = 0;
        lit_.fill(-1);
        lit_pass_.fill(-1);
    }
    powered_ = high;
}

void LedMatrix::octospi_byte(uint8_t byte) { octospi_bytes(&byte, 1); }

void LedMatrix::octospi_bytes(const uint8_t* bytes, size_t count) {
    constexpr uint8_t kLatchEnableBits = 0xAA;  // IO1 of each of the four cycles
    constexpr uint64_t kRing = std::tuple_size<decltype(bits_)>::value;
    static_assert((kRing & (kRing - 1)) == 0, "the chain's ring is a power of two");
    std::lock_guard<std::mutex> lk(m_);
    for(size_t i = 0; i < count; i++) {
        const uint8_t byte = bytes[i];
        // Both tests matter: with a command pending, even a byte without latch enable must go
        // through clock_locked, since its first low clock ends that command.
        if((byte & kLatchEnableBits) == 0 && le_clocks_ == 0) {
            // Four data clocks with latch enable low and no command pending: only the bits move.
            const size_t at = clocks_ & (kRing - 1);
            if(at + 4 <= kRing) {
                std::memcpy(&bits_[at], kDataBits[byte].data(), 4);
                clocks_ += 4;
                continue;
            }
            for(int cycle = 3; cycle >= 0; cycle--) bits_[clocks_++ & (kRing - 1)] = (byte >> (2 * cycle)) & 1u;
            continue;
        }
        // In each pair the high bit is latch enable and the low bit data. A byte 0x03 raises latch
        // enable on its last clock only, so the count stays at 1 across calls until a low clock or
        // idle makes it a data latch.
        for(int cycle = 3; cycle >= 0; cycle--) clock_locked((byte >> (2 * cycle + 1)) & 1u, (byte >> (2 * cycle)) & 1u);
    }
}

void LedMatrix::octospi_idle() {
    std::lock_guard<std::mutex> lk(m_);
    // A transfer may end with latch enable still high; no further clock would come to end the run,
    // so idle does it.
    if(le_clocks_ > 0) command_locked(le_clocks_);
    le_clocks_ = 0;
}

void LedMatrix::clock_locked(bool latch_enable, bool data) {
    // The command must run before the new bit is stored, otherwise it would see the chain shifted
    // one bit too far.
    if(!latch_enable && le_clocks_ > 0) {
        command_locked(le_clocks_);
        le_clocks_ = 0;
    }
    // The nearest chip takes the bit; each passes its top bit on to the next.
    bits_[clocks_++ % bits_.size()] = data ? 1u : 0u;
    if(latch_enable) le_clocks_++;
}

std::array<uint16_t, LedMatrix::kChips> LedMatrix::chain_locked() const {
    // Bit b of the chip at position w from the far end came in (kChips - 1 - w) * 16 + b clocks ago.
    std::array<uint16_t, kChips> chain{};
    constexpr uint64_t kRing = std::tuple_size<decltype(bits_)>::value;
    if(clocks_ >= uint64_t{kChips} * 16u) {
        // The whole chain has been clocked in: no bit is older than the first clock.
        for(unsigned w = 0; w < kChips; w++) {
            // The farthest chip (w = 0) holds the oldest bits, 128 to 143 clocks back; the nearest
            // (w = 8) holds the latest 16.
            const uint64_t newest = clocks_ - 1 - (kChips - 1 - w) * 16u;
            unsigned word = 0;
            for(unsigned b = 0; b < 16; b++) word |= unsigned{bits_[(newest - b) & (kRing - 1)]} << b;
            chain[w] = static_cast<uint16_t>(word);
        }
        return chain;
    }
    for(unsigned w = 0; w < kChips; w++) {
        uint16_t word = 0;
        for(unsigned b = 0; b < 16; b++) {
            const uint64_t age = (kChips - 1 - w) * 16u + b;
            // Before 144 clocks have passed, positions never clocked in read as 0; the age test
            // also keeps the unsigned subtraction from wrapping.
            if(age < clocks_ && bits_[(clocks_ - 1 - age) % bits_.size()]) word |= static_cast<uint16_t>(1u << b);
        }
        chain[w] = word;
    }
    return chain;
}

void LedMatrix::command_locked(unsigned clocks) {
    // Runs of 15 clocks or more share the last counter.
    commands_[clocks < 16 ? clocks : 15]++;
    switch(clocks) {
    case kCmdDataLatch:
        shown_[latches_ / kOutputs][latches_ % kOutputs] = chain_locked();
        if(++latches_ == kFrameLatches) {
            latches_ = 0;
            frames_++;
            frame_ns_ = sim::chip::scan_timeline_stats().time_ns;
        }
        return;
    case kCmdVsync:
        // A vsync in mid-frame drops the partial count, so that frame is not added to the total.
        latches_ = 0;
        bursts_ = 0;
        return;
    case 4:
    case 6:
    case 8:
    // Lengths 4, 6, 8 and 10 map to indexes 0 to 3.
    case 10: config_[clocks / 2 - 2] = chain_locked(); return;
    case kCmdEnOp: outputs_ = true; return;
    case kCmdDisOp: outputs_ = false; return;
    default: return;
    }
}

void LedMatrix::spi_receive(uint32_t frame, bool) {
    std::lock_guard<std::mutex> lk(m_);
    // Held back until scan_latch, so a burst before the latch still uses the previous selector.
    shift_ = static_cast<uint8_t>(frame);
}

void LedMatrix::scan_latch() {
    std::lock_guard<std::mutex> lk(m_);
    selector_ = shift_;
}

void LedMatrix::scan_burst(unsigned) {
    std::lock_guard<std::mutex> lk(m_);
    const int shown_line = static_cast<int>((bursts_ + kLines - 1) % kLines);
    bursts_ = (bursts_ + 1) % kLines;
    for(unsigned a = 0; a < kLines; a++) {
        // A selector byte outside the table matches no entry, so the burst lights nothing but
        // still counts towards the pass.
        if(kLineSelect[a] == selector_) lit_pass_[a] = outputs_ ? shown_line : -1;
    }
    // Passes are counted in bursts, independently of vsync. Publishing only whole passes keeps
    // readers from seeing a half-scanned panel; lines not selected in the next pass fall back to
    // dark.
    if(++pass_bursts_ == kLines) {
        pass_bursts_ = 0;
        lit_ = lit_pass_;
        lit_pass_.fill(-1);
    }
}

LedMatrix::Image LedMatrix::image() {
    std::lock_guard<std::mutex> lk(m_);
    Image out(kWidth * kHeight, {0, 0, 0});
    for(unsigned a = 0; a < kLines && powered_; a++) {
        if(lit_[a] < 0) continue;
        const auto& line = shown_[static_cast<unsigned>(lit_[a])];
        for(unsigned q = 0; q < kOutputs; q++) {
            const unsigned y = q < 8 ? 15 - q : q - 8;
            for(unsigned w = 0; w < kChips; w++) {
                // Chip w = 0 is blue in columns 48 to 71, w = 8 red in columns 0 to 23.
                const unsigned x = a + 24 * (2 - w / 3);
                const unsigned colour = 2 - w % 3;  // blue, green, red from the far end
                out[y * kWidth + x][colour] = line[q][w];
            }
        }
    }
    return out;
}

LedMatrix::Status LedMatrix::status() {
    std::lock_guard<std::mutex> lk(m_);
    Status s{};
    s.config = config_;
    s.outputs_enabled = outputs_;
    for(unsigned i = 0; i < 16; i++) s.commands[i] = commands_[i];
    s.frames = frames_;
    s.frame_ns = frame_ns_;
    for(int l : lit_) s.lines_lit += l >= 0 ? 1u : 0u;
    s.selector = selector_;
    return s;
}

std::vector<uint8_t> LedMatrix::render(unsigned scale) {
    // Takes a copy under the lock, so the slow drawing below does not hold up the stream.
    const Image img = image();
    const unsigned w = kWidth * scale, h = kHeight * scale;
    std::vector<uint8_t> rgb(size_t{w} * h * 3, 0);
    // Each LED a disc on black at the level it is driven; a dim disc shows where a dark one sits.
    const double r = scale * 0.42;
    for(unsigned y = 0; y < h; y++) {
        for(unsigned x = 0; x < w; x++) {
            // Distances run from pixel centre to cell centre. At scale 10 the radius is 4.2, so
            // the outermost pixels, 4.5 away, stay black and separate the LEDs.
            const double dx = (x % scale) + 0.5 - scale / 2.0, dy = (y % scale) + 0.5 - scale / 2.0;
            if(std::sqrt(dx * dx + dy * dy) > r) continue;
            const auto& led = img[(y / scale) * kWidth + x / scale];
            uint8_t* px = &rgb[(size_t{y} * w + x) * 3];
            for(unsigned c = 0; c < 3; c++) {
                // The drive level is the LED's duty, linear light; the screen wants it gamma-encoded.
                const unsigned level = static_cast<unsigned>(255.0 * std::pow(led[c] / 65535.0, 1.0 / 2.2) + 0.5);
                // The floor applies per colour: a half-duty red LED gives about (186, 18, 18).
                px[c] = static_cast<uint8_t>(level > kDarkLevel ? level : kDarkLevel);
            }
        }
    }
    return rgb;
}

bool LedMatrix::write_png(const std::string& path, unsigned scale) {
    return png_file_write(path, kWidth * scale, kHeight * scale, 3, render(scale));
}

LedMatrix& board_led_matrix() {
    static LedMatrix m;
    return m;
}

}  // namespace sim::board
