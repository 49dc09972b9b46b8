// The SSD1320 model. Commands are parsed by their parameter counts; one this
// model does not know takes the rest of its data/command-low burst as its
// parameters. The RAM holds twice the panel's rows; the start line written
// (A2) is taken at the start of the next frame, the frame-sync edge, as the
// chip scans a whole frame from one start line. Not modelled: the display
// offset and re-map (the panel shows RAM rows from that start line down,
// columns left to right), the grey-scale table (levels are shown linearly). The contrast is kept and reported, and the
// panel as a person sees it (seen()) is as bright as it sets.
#include "sim/board/oled.h"
#include "sim/board/png_file.h"


#include <chrono>
#include <cmath>
#include <algorithm>
#include <cstdio>

#include "sim/chip/core.h"
#include "sim/chip/gpio.h"

namespace sim::board {
namespace {

constexpr sim::chip::SpiPin kChipSelect{0, 6};  // PA6
constexpr sim::chip::SpiPin kDataCommand{2, 4};  // PC4
constexpr unsigned kFramePort = 2, kFramePin = 5;  // PC5
constexpr double kFrameRateHz = 60;

// Parameter bytes of the commands the firmware uses.
int parameters(uint8_t opcode) {
    switch(opcode) {
    case 0x20: case 0x81: case 0xA2: case 0xA8: case 0xAD: case 0xBC: case 0xD3: case 0xD5: case 0xD9: case 0xDA:
    case 0xDB: return 1;
    case 0x21: case 0x22: return 2;
    case 0xBE: return 15;
    case 0xA1: case 0xA4: case 0xA5: case 0xA6: case 0xA7: case 0xAE: case 0xAF: case 0xBF: case 0xC0: case 0xC8:
        return 0;
    default: return -1;
    }
}

}  // namespace

Oled::Oled() { sync_thread_ = std::thread([this] { frame_sync_loop(); }); }

Oled::~Oled() {
    detach();
    {
        std::lock_guard<std::mutex> lk(sync_m_);
        sync_quit_ = true;
    }
    sync_cv_.notify_all();
    sync_thread_.join();
}

void Oled::attach() {
    if(attached_) return;
    attached_ = true;
    sim::chip::pin_set_listener(kChipSelect.port, kChipSelect.pin, [this](bool high) { chip_select(high); });
    sim::chip::spi_attach(sim::chip::SpiPort::Spi1, this, kChipSelect, kDataCommand);
}

void Oled::detach() {
    if(!attached_) return;
    attached_ = false;
    sim::chip::spi_detach(sim::chip::SpiPort::Spi1, this);
    sim::chip::pin_set_listener(kChipSelect.port, kChipSelect.pin, nullptr);
}

// The end of a burst ends a command of unknown length.
void Oled::chip_select(bool high) {
    if(!high) return;
    std::lock_guard<std::mutex> lk(m_);
    if(pending_left_ < 0 && !pending_.empty()) execute_locked(pending_);
    if(pending_left_ < 0) pending_.clear();
    if(pending_left_ < 0) pending_left_ = 0;
}

void Oled::spi_receive(uint32_t frame, bool data) {
    bool pulse = false;
    {
        std::lock_guard<std::mutex> edge(edge_m_);
        std::lock_guard<std::mutex> lk(m_);
        const uint8_t byte = static_cast<uint8_t>(frame);
        if(data) {
            if(pending_left_ < 0) {
                execute_locked(pending_);
                pending_.clear();
                pending_left_ = 0;
            }
            data_byte_locked(byte);
        } else {
            command_byte_locked(byte);
        }
        pulse = sync_after_ > 0 && --sync_after_ == 0;
    }
    if(pulse) frame_sync();
}

void Oled::frame_sync_after(uint64_t bytes) {
    std::lock_guard<std::mutex> lk(m_);
    sync_after_ = bytes;
}

void Oled::command_byte_locked(uint8_t byte) {
    if(!pending_.empty()) {
        pending_.push_back(byte);
        if(pending_left_ > 0 && --pending_left_ == 0) {
            execute_locked(pending_);
            pending_.clear();
        }
        return;
    }
    const int n = parameters(byte);
    pending_.push_back(byte);
    pending_left_ = n;
    if(n == 0) {
        execute_locked(pending_);
        pending_.clear();
    }
}

void Oled::execute_locked(const std::vector<uint8_t>& c) {
    log_.push(c);
    switch(c[0]) {
    case 0x20: vertical_ = c.size() > 1 && (c[1] & 0x01); break;
    case 0x21:
        col_start_ = std::min<unsigned>(c[1], kRamColumns - 1);
        col_end_ = std::min<unsigned>(c[2], kRamColumns - 1);
        col_ = col_start_;
        break;
    case 0x22:
        row_start_ = std::min<unsigned>(c[1], kRamRows - 1);
        row_end_ = std::min<unsigned>(c[2], kRamRows - 1);
        row_ = row_start_;
        break;
    case 0x81: contrast_ = c[1]; break;
    case 0xA2: start_line_ = c[1]; break;
    case 0xA4: entire_on_ = false; break;
    case 0xA5: entire_on_ = true; break;
    case 0xA6: inverse_ = false; break;
    case 0xA7: inverse_ = true; break;
    case 0xA8: mux_ = c[1]; break;
    case 0xAE: on_ = false; break;
    case 0xAF: on_ = true; break;
    default: break;
    }
}

bool Oled::row_shown_locked(unsigned row) const {
    const unsigned rows = std::min<unsigned>(kHeight, mux_ + 1u);
    return on_ && (row + kRamRows - shown_start_line_ % kRamRows) % kRamRows < rows;
}

void Oled::data_byte_locked(uint8_t byte) {
    data_bytes_++;
    if(row_shown_locked(row_)) shown_row_writes_++;
    ram_[row_][col_] = byte;
    if(!vertical_) {
        if(++col_ > col_end_) {
            col_ = col_start_;
            if(++row_ > row_end_) row_ = row_start_;
        }
    } else {
        if(++row_ > row_end_) {
            row_ = row_start_;
            if(++col_ > col_end_) col_ = col_start_;
        }
    }
}

std::vector<std::vector<uint8_t>> Oled::commands() {
    std::lock_guard<std::mutex> lk(m_);
    return log_.snapshot();
}

void Oled::commands_clear() {
    std::lock_guard<std::mutex> lk(m_);
    log_.clear();
}

uint64_t Oled::data_bytes() {
    std::lock_guard<std::mutex> lk(m_);
    return data_bytes_;
}

uint8_t Oled::ram(unsigned row, unsigned column) {
    std::lock_guard<std::mutex> lk(m_);
    return row < kRamRows && column < kRamColumns ? ram_[row][column] : 0;
}

std::vector<uint8_t> Oled::ram_rows(unsigned first, unsigned rows) {
    std::lock_guard<std::mutex> lk(m_);
    std::vector<uint8_t> out;
    out.reserve(rows * kRamColumns);
    for(unsigned r = 0; r < rows; r++) {
        const auto& line = ram_[(first + r) % kRamRows];
        out.insert(out.end(), line.begin(), line.end());
    }
    return out;
}

uint8_t Oled::start_line() {
    std::lock_guard<std::mutex> lk(m_);
    return start_line_;
}

uint8_t Oled::shown_start_line() {
    std::lock_guard<std::mutex> lk(m_);
    return shown_start_line_;
}

uint64_t Oled::shown_row_writes() {
    std::lock_guard<std::mutex> lk(m_);
    return shown_row_writes_;
}

uint8_t Oled::contrast() {
    std::lock_guard<std::mutex> lk(m_);
    return contrast_;
}

bool Oled::display_on() {
    std::lock_guard<std::mutex> lk(m_);
    return on_;
}

std::vector<uint8_t> Oled::panel() {
    std::lock_guard<std::mutex> lk(m_);
    std::vector<uint8_t> image(kWidth * kHeight, 0);
    if(!on_) return image;
    const unsigned rows = std::min<unsigned>(kHeight, mux_ + 1u);
    for(unsigned y = 0; y < rows; y++) {
        const auto& line = ram_[(y + shown_start_line_) % kRamRows];
        for(unsigned x = 0; x < kWidth; x++) {
            uint8_t level = (x & 1) ? line[x / 2] >> 4 : line[x / 2] & 0x0F;
            if(entire_on_) level = 15;
            if(inverse_) level = static_cast<uint8_t>(15 - level);
            image[y * kWidth + x] = level;
        }
    }
    return image;
}

bool Oled::write_png(const std::string& path) {
    std::vector<uint8_t> grey = panel();
    for(uint8_t& level : grey) level = static_cast<uint8_t>(level * 17);
    return png_file_write(path, kWidth, kHeight, 1, grey);
}

// The pixels' current follows the contrast setting, so their light is level x contrast; the
// levels stay linear (as in the grey PNG) and the contrast's share is gamma-encoded for a screen.
std::vector<uint8_t> Oled::seen() {
    std::vector<uint8_t> grey = panel();
    const double brightness = std::pow(contrast() / 255.0, 1.0 / 2.2);
    for(uint8_t& level : grey) level = static_cast<uint8_t>(level * 17 * brightness + 0.5);
    return grey;
}

bool Oled::write_seen_png(const std::string& path) {
    return png_file_write(path, kWidth, kHeight, 1, seen());
}

void Oled::set_frame_sync_running(bool running) {
    {
        std::lock_guard<std::mutex> lk(sync_m_);
        sync_running_ = running;
    }
    sync_cv_.notify_all();
}

// One pulse: the line rises at the start of a frame, which shows the start line
// written so far. No byte arrives between the two (edge_m_), so the firmware sees
// a start-line command either before this frame's start or after it.
void Oled::frame_sync() {
    std::lock_guard<std::mutex> edge(edge_m_);
    {
        std::lock_guard<std::mutex> lk(m_);
        shown_start_line_ = start_line_;
    }
    sim::chip::pin_drive(kFramePort, kFramePin, sim::chip::PinDrive::High);
    sim::chip::pin_drive(kFramePort, kFramePin, sim::chip::PinDrive::Low);
}

void Oled::frame_sync_loop() {
    std::unique_lock<std::mutex> lk(sync_m_);
    while(!sync_quit_) {
        if(!sync_running_) {
            sync_cv_.wait(lk);
            continue;
        }
        const auto period = std::chrono::duration<double>(1.0 / (kFrameRateHz * sim::chip::time_scale()));
        sync_cv_.wait_for(lk, period);
        if(sync_quit_ || !sync_running_) continue;
        lk.unlock();
        if(display_on()) {
            // The frame line's interrupt runs on this thread once the pulse is over.
            sim::chip::HandlersHere here;
            frame_sync();
        }
        lk.lock();
    }
}

Oled& board_oled() {
    static Oled* o = new Oled;
    return *o;
}

}  // namespace sim::board
