// The link layer of the co-processor's emulator: one thread takes what the
// firmware sent (handed over by USART1's sink), answers the handshake,
// reassembles frames for the channel services and feeds queued frames to the
// firmware's receiver only while its RTS allows, so no byte is ever lost.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "sim/chip/gpio.h"
#include "sim/chip/usart.h"
#include "sim/coprocessor/coprocessor.h"
#include "sim/coprocessor/rom_loader.h"

namespace sim::coprocessor {
namespace {

using chip::UsartPort;

constexpr unsigned kPortA = 0, kPortC = 2;
constexpr unsigned kResetPin = 4;    // PA4, active low
constexpr unsigned kBootPin = 7;     // PC7, low at reset release: ROM boot loader
constexpr unsigned kRequestPin = 6;  // PC6, open drain, either side pulls it low
constexpr uint8_t kLeader1 = 0x55, kLeader2 = 0xAA;
// The co-processor's receive buffer: CTS goes low when it holds this much.
constexpr size_t kInboundHigh = 2 * kFrameSize;

uint64_t steady_ms() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace

uint16_t frame_crc16(const uint8_t* data, size_t size) {
    // Table of the polynomial's multiples, built once (the firmware shifts and
    // XORs instead; the two agree by construction of the code, not by copy).
    static const std::array<uint16_t, 256> table = [] {
        std::array<uint16_t, 256> t{};
        for(unsigned i = 0; i < 256; i++) {
            uint16_t c = static_cast<uint16_t>(i << 8);
            for(int b = 0; b < 8; b++) c = static_cast<uint16_t>((c & 0x8000) ? (c << 1) ^ 0x0007 : c << 1);
            t[i] = c;
        }
        return t;
    }();
    uint16_t crc = 0;
    for(size_t i = 0; i < size; i++) crc = static_cast<uint16_t>((crc << 8) ^ table[((crc >> 8) ^ data[i]) & 0xFF]);
    return crc;
}

std::vector<uint8_t> frame_build(uint8_t channel, const uint8_t* data, size_t size, const std::function<uint8_t()>& pad) {
    if(size > kFrameDataSize) size = kFrameDataSize;
    std::vector<uint8_t> f(kFrameSize, 0);
    f[0] = channel;
    f[1] = static_cast<uint8_t>(size);
    f[2] = static_cast<uint8_t>(size >> 8);
    for(size_t i = 0; i < size; i++) f[3 + i] = data[i];
    if(pad)
        for(size_t i = 3 + size; i < kFrameSize - 2; i++) f[i] = pad();
    const uint16_t check = frame_crc16(f.data(), size + 3);
    f[kFrameSize - 2] = static_cast<uint8_t>(check);
    f[kFrameSize - 1] = static_cast<uint8_t>(check >> 8);
    return f;
}

const char* link_state_name(LinkState state) {
    switch(state) {
    case LinkState::Reset: return "reset";
    case LinkState::Bootloader: return "bootloader";
    case LinkState::Unsynced: return "unsynced";
    case LinkState::WaitingAa: return "handshake";
    case LinkState::Synced: return "synced";
    }
    return "?";
}

struct Coprocessor::Impl {
    struct Out {
        uint8_t channel;
        std::vector<uint8_t> data;
    };
    struct Delivery {
        ChannelService* service;
        std::vector<uint8_t> data;
    };

    Coprocessor* self = nullptr;
    Options opt;
    std::mutex m;
    std::condition_variable cv;
    std::thread thread;
    bool stop = false;
    bool busy = false;
    bool kicked = false;

    LinkState state = LinkState::Reset;
    bool booting = true;
    bool boot_line_counts = false;  // this boot follows the firmware's release of the reset line
    uint64_t boot_at = 0;
    bool request_after_boot = false;
    bool boot_sync_pending = false;
    uint64_t synced_at = 0;
    bool firmware_receiving = false;  // the firmware's receive DMA has run since the handshake
    unsigned leaders_ignored = 0;
    bool awaiting_handshake = false;  // asked for a sync, frames from the firmware still come
    bool request_now = false;  // a pulse for the thread to send
    std::atomic<bool> driving_request{false};
    std::atomic<bool> reset_level{true}, reset_event{false}, reset_pulsed{false}, firmware_request{false},
        boot_line_at_release{true};

    std::vector<Delivery> deliveries;  // frames for the services, in order
    std::atomic<bool> kicked_flag{false};
    std::vector<uint8_t> rx;
    std::deque<uint8_t> echo;
    std::deque<Out> outq;
    std::multimap<uint64_t, Out> later;  // payloads due at a device time (send_at)
    std::multimap<uint64_t, std::function<void()>> calls;  // services' calls due at a device time (call_at)
    std::vector<std::function<void()>> calls_due;
    std::vector<uint8_t> wire;
    size_t wire_pos = 0;
    bool wire_active = false;

    bool cts_low = false;   // the decision (under m)
    std::recursive_mutex cts_line;
    bool cts_wire = true;   // what the line carries (under cts_line)
    Faults faults;
    LinkStats stats;
    std::array<std::shared_ptr<ChannelService>, kChannelSlots> services{};
    std::mt19937 rng;

    uint64_t now() { return opt.now_ms(); }

    // The ROM boot loader on USART2 (boot-mode line low at reset release).
    std::unique_ptr<RomLoader> rom;
    std::atomic<uint64_t> rom_divisor_115200{0};  // USART2's bit time at the loader's start rate
    std::atomic<bool> in_rom{false};

    uint32_t rom_host_baud() {
        const uint64_t now_div = chip::usart_divisor_x2(UsartPort::Usart2);
        uint64_t start = rom_divisor_115200;
        if(!start) rom_divisor_115200 = start = now_div;
        if(!now_div) return 0;
        return static_cast<uint32_t>(115200u * start / now_div);
    }

    // The loader's bytes wait here while USART2's receive FIFO is full (the port has no
    // flow-control pins; the firmware's interrupt empties it, and each byte taken lets
    // the next one go).
    std::mutex rom_out_m;
    std::deque<uint8_t> rom_out;

    void rom_send(const uint8_t* bytes, size_t size) {
        {
            std::lock_guard<std::mutex> lk(rom_out_m);
            rom_out.insert(rom_out.end(), bytes, bytes + size);
        }
        rom_pump();
    }

    void rom_pump() {
        std::lock_guard<std::mutex> lk(rom_out_m);
        while(!rom_out.empty() && chip::usart_rx_room(UsartPort::Usart2)) {
            chip::usart_receive(UsartPort::Usart2, rom_out.front());
            rom_out.pop_front();
        }
    }

    bool rom_out_pending() {
        std::lock_guard<std::mutex> lk(rom_out_m);
        return !rom_out.empty() && chip::usart_rx_room(UsartPort::Usart2);
    }

    void on_rom_byte(uint8_t byte) {
        if(in_rom) rom->receive(byte);
    }

    void on_rom_auto_baud() {
        bool ok = false;
        if(in_rom && rom->take_auto_baud(&ok)) chip::usart_auto_baud_complete(UsartPort::Usart2, ok);
    }

    void kick() {
        {
            std::lock_guard<std::mutex> lk(m);
            kicked = true;
        }
        cv.notify_all();
    }

    // --- from the firmware (USART1's sink, on the firmware's threads) ---
    // Frames are put together and handshake bytes answered right here; the
    // link's thread only runs the channel services (which may be slow).
    void on_byte(uint8_t byte) {
        bool lower_cts = false, wake = false;
        {
            std::lock_guard<std::mutex> lk(m);
            if(state == LinkState::Reset || state == LinkState::Bootloader) return;
            stats.bytes_in++;
            const size_t before = deliveries.size();
            handle_byte_locked(byte, deliveries);
            if(deliveries.size() >= kInboundHigh / kFrameSize && !cts_low) {
                cts_low = true;
                lower_cts = true;
            }
            wake = deliveries.size() != before || request_now || boot_sync_pending;
            pump_locked();
        }
        if(lower_cts) drive_cts();
        if(wake) kick();
    }

    // Puts the newest decision on the CTS line. Two threads decide (a firmware
    // thread lowers it in on_byte, the link's thread raises it once it took the
    // frames): each drives only what holds when it gets the line, so a decision
    // overtaken by a newer one is never written after it. Recursive, as raising
    // the line moves bytes into on_byte on this same thread.
    void drive_cts() {
        std::lock_guard<std::recursive_mutex> line(cts_line);
        bool clear;
        {
            std::lock_guard<std::mutex> lk(m);
            clear = !cts_low;
        }
        if(clear == cts_wire) return;
        cts_wire = clear;
        auto drive = [clear] { chip::usart_set_cts(UsartPort::Usart1, clear); };
        if(opt.cts_drive) {
            opt.cts_drive(clear, drive);
        } else {
            drive();
        }
    }

    // The firmware took a byte: feed the next one at once, on its thread.
    void on_rts() {
        std::unique_lock<std::mutex> lk(m, std::try_to_lock);
        if(lk.owns_lock()) {
            pump_locked();
            return;
        }
        kicked_flag = true;  // the link's thread is at it; it looks again
        cv.notify_all();
    }

    // Sends what may go now while the firmware's RTS allows; m held (the
    // USART and DMA models never wait for it while holding their own locks).
    void pump_locked() {
        uint8_t b;
        while(!stop && next_byte_locked(&b)) {
            if(!chip::usart_rts(UsartPort::Usart1) || !chip::usart_wire_ready(UsartPort::Usart1)) return;
            chip::usart_receive(UsartPort::Usart1, b);
            advance_locked();
        }
    }

    // --- lines (pin listeners run under the pin model's lock: they only
    // note what happened, the link's thread acts on it) ---
    void on_reset_line(bool level) {
        reset_level = level;
        // Latched: a pulse over before the link's thread looks still resets the co-processor.
        if(!level) reset_pulsed = true;
        // The boot-mode line as it stands when reset is let go (the firmware holds it a
        // while longer; a loaded host's link thread may look only after that).
        if(level) boot_line_at_release = chip::pin_wire_level_in_listener(kPortC, kBootPin);
        reset_event = true;
        wake_lock_free();
    }

    void on_request_line(bool level) {
        if(level || driving_request) return;
        firmware_request = true;
        wake_lock_free();
    }

    void wake_lock_free() {
        kicked_flag = true;
        cv.notify_all();
    }

    void lines_locked() {
        if(reset_event.exchange(false)) {
            const bool pulsed = reset_pulsed.exchange(false);
            if(!reset_level || pulsed) {
                if(state != LinkState::Reset || booting) enter_reset_locked();
            }
            if(reset_level && state == LinkState::Reset && !booting) {
                booting = true;
                boot_at = now() + opt.boot_ms;
                request_after_boot = stats.syncs > 0;
                boot_line_counts = true;
            }
        }
        // The firmware's request before a first sync: start the handshake afresh.
        if(firmware_request.exchange(false) && state == LinkState::WaitingAa) state = LinkState::Unsynced;
    }

    void enter_reset_locked() {
        if(state == LinkState::Bootloader) log_locked("left its ROM boot loader");
        in_rom = false;
        {
            std::lock_guard<std::mutex> out(rom_out_m);
            rom_out.clear();
        }
        state = LinkState::Reset;
        booting = false;
        deliveries.clear();
        rx.clear();
        echo.clear();
        outq.clear();
        later.clear();
        calls.clear();
        calls_due.clear();
        wire_active = false;
        awaiting_handshake = false;
        log_locked("held in reset");
    }

    void log_locked(const std::string& line) { opt.log(line); }

    // Stops the outbound stream at once; a frame cut short goes again whole.
    void cut_outbound_locked() {
        wire_active = false;
        echo.clear();
    }

    void unsync_locked() {
        state = LinkState::Unsynced;
        awaiting_handshake = false;
        cut_outbound_locked();
        rx.clear();
    }

    // A leader's echo, after the junk the faults ask for.
    void echo_locked(uint8_t leader) {
        for(unsigned i = 0; i < faults.junk_before_echo; i++) echo.push_back(static_cast<uint8_t>(0x20 + (i % 0x20)));
        echo.push_back(leader);
    }

    void handle_byte_locked(uint8_t b, std::vector<Delivery>& out) {
        switch(state) {
        case LinkState::Reset:
        case LinkState::Bootloader: return;
        case LinkState::Unsynced:
        case LinkState::WaitingAa:
            if(faults.silence) return;
            if(b == kLeader1) {
                // One answer per handshake: later leaders crossed our echo on the wire.
                if(state == LinkState::WaitingAa) return;
                if(leaders_ignored < faults.late_echo) {
                    leaders_ignored++;
                    return;
                }
                echo_locked(kLeader1);
                state = LinkState::WaitingAa;
            } else if(b == kLeader2) {
                echo_locked(kLeader2);
                state = LinkState::Synced;
                synced_at = now();
                firmware_receiving = false;
                leaders_ignored = 0;
                rx.clear();
                stats.syncs++;
                log_locked("link synchronised");
            }
            return;
        case LinkState::Synced: break;
        }
        if(rx.empty() && awaiting_handshake && b == kLeader1) {
            unsync_locked();
            handle_byte_locked(b, out);
            return;
        }
        if(rx.empty() && faults.resync_in_flight_next) {
            faults.resync_in_flight_next = false;
            request_now = true;
        }
        rx.push_back(b);
        if(rx.size() < kFrameSize) return;
        const size_t size = rx[1] | (static_cast<size_t>(rx[2]) << 8);
        const uint16_t check = static_cast<uint16_t>(rx[kFrameSize - 2] | (rx[kFrameSize - 1] << 8));
        if(size > kFrameDataSize || frame_crc16(rx.data(), size + 3) != check) {
            stats.bad_frames_in++;
            log_locked("corrupted frame from the firmware (channel " + std::to_string(rx[0]) + ", size " +
                       std::to_string(size) + ")");
        } else if(rx[0] >= kChannelSlots || !services[rx[0]]) {
            stats.dropped_in++;
            stats.frames_in++;
            if(rx[0] < kChannelSlots) stats.frames_in_by_channel[rx[0]]++;
        } else {
            stats.frames_in++;
            stats.payload_in += size;
            stats.frames_in_by_channel[rx[0]]++;
            out.push_back({services[rx[0]].get(), std::vector<uint8_t>(rx.begin() + 3, rx.begin() + 3 + size)});
        }
        rx.clear();
    }

    std::vector<uint8_t> build_locked(const Out& o) {
        const size_t size = o.data.size();
        std::vector<uint8_t> f = frame_build(o.channel, o.data.data(), size, [this] {
            return static_cast<uint8_t>(rng());
        });
        if(faults.channel_next >= 0) {
            f = frame_build(static_cast<uint8_t>(faults.channel_next), o.data.data(), size,
                            [this] { return static_cast<uint8_t>(rng()); });
            faults.channel_next = -1;
        }
        if(faults.bad_crc_next) {
            f[kFrameSize - 2] ^= 0x5A;
            faults.bad_crc_next = false;
        }
        if(faults.size_1020_next) {
            f[1] = static_cast<uint8_t>(1020);
            f[2] = static_cast<uint8_t>(1020 >> 8);
            faults.size_1020_next = false;
        }
        return f;
    }

    // Frames may go to the firmware: the link is up, settled, and the firmware's receiver
    // runs again since the handshake. The firmware flushes its receiver at the handshake's end
    // and only then starts its receive DMA, so a frame begun after that start is never cut by
    // the flush. Waiting for the firmware and not for a time: a loaded host may hold the
    // firmware's thread in its handshake for longer than `settle_ms` of device time (bytes
    // that came meanwhile were flushed, and as the flush waits until no byte is waiting, bytes
    // that keep coming held the firmware's service thread in it for good).
    bool frames_may_leave_locked() {
        if(state != LinkState::Synced || awaiting_handshake || faults.silence || now() < synced_at + opt.settle_ms)
            return false;
        if(!firmware_receiving) firmware_receiving = chip::usart_rx_dma(UsartPort::Usart1);
        return firmware_receiving;
    }

    bool has_byte_locked() {
        if(!echo.empty()) return true;
        return frames_may_leave_locked() && (wire_active || !outq.empty());
    }

    // The next byte for the firmware, if the link has one to send now.
    bool next_byte_locked(uint8_t* b) {
        if(!echo.empty()) {
            *b = echo.front();
            return true;
        }
        if(!frames_may_leave_locked()) return false;
        if(!wire_active) {
            if(outq.empty()) return false;
            if(faults.junk_next > 0) {
                for(unsigned i = 0; i < faults.junk_next; i++) echo.push_back(static_cast<uint8_t>(0x20 + (i % 0x20)));
                faults.junk_next = 0;
                *b = echo.front();
                return true;
            }
            wire = build_locked(outq.front());
            wire_pos = 0;
            wire_active = true;
        }
        *b = wire[wire_pos];
        return true;
    }

    void advance_locked() {
        if(!echo.empty()) {
            echo.pop_front();
            stats.echo_bytes_out++;
            return;
        }
        stats.bytes_out++;
        if(++wire_pos < kFrameSize) return;
        const Out& o = outq.front();
        stats.frames_out++;
        stats.payload_out += o.data.size();
        stats.frames_out_by_channel[o.channel & 0x0F]++;
        outq.pop_front();
        wire_active = false;
    }

    // Time-driven steps; true when something still waits for time to pass.
    bool timed_locked() {
        bool waiting = false;
        if(state == LinkState::Reset && booting) {
            if(now() >= boot_at) {
                booting = false;
                stats.boots++;
                // Only a release of the reset line by the firmware reads the boot-mode line:
                // the power-up and `reset()` stand for the co-processor's own starts.
                const bool to_rom = boot_line_counts && !chip_boot_line_high();
                boot_line_counts = false;
                if(to_rom) {
                    state = LinkState::Bootloader;
                    rom_divisor_115200 = chip::usart_divisor_x2(UsartPort::Usart2);
                    rom->boot();
                    in_rom = true;
                    log_locked("started in its ROM boot loader (USART2; not answering on the link)");
                } else {
                    state = LinkState::Unsynced;
                    boot_sync_pending = true;
                    log_locked("booted");
                    if(request_after_boot) request_now = true;
                }
                request_after_boot = false;
            } else {
                waiting = true;
            }
        }
        if(state == LinkState::Synced && now() < synced_at + opt.settle_ms && (wire_active || !outq.empty()))
            waiting = true;
        while(!later.empty() && later.begin()->first <= now()) {
            outq.push_back(std::move(later.begin()->second));
            later.erase(later.begin());
        }
        if(!later.empty()) waiting = true;
        while(!calls.empty() && calls.begin()->first <= now()) {
            calls_due.push_back(std::move(calls.begin()->second));
            calls.erase(calls.begin());
        }
        if(!calls.empty()) waiting = true;
        if(state == LinkState::Bootloader && rom->poll()) waiting = true;
        return waiting;
    }

    // Read on the wire when the firmware releases reset. The line is the amplifier's
    // enable too, and a pin has one listener: the board's amplifier keeps it.
    bool chip_boot_line_high() { return boot_line_at_release; }

    void pulse_request() {
        {
            std::lock_guard<std::mutex> lk(m);
            stats.sync_requests++;
        }
        driving_request = true;
        chip::pin_drive(kPortC, kRequestPin, chip::PinDrive::Low);
        chip::pin_drive(kPortC, kRequestPin, chip::PinDrive::Released);
        driving_request = false;
        std::lock_guard<std::mutex> lk(m);
        log_locked("asked the firmware to synchronise");
    }

    void run() {
        std::unique_lock<std::mutex> lk(m);
        while(!stop) {
            busy = true;
            kicked = false;
            kicked_flag = false;
            lines_locked();
            const bool waiting = timed_locked();
            std::vector<Delivery> batch;
            batch.swap(deliveries);
            std::vector<std::function<void()>> due;
            due.swap(calls_due);
            const bool want_cts = !faults.stall;
            const bool cts_change = want_cts == cts_low;
            if(cts_change) cts_low = !want_cts;
            const bool boot_sync = boot_sync_pending && state == LinkState::Synced;
            if(boot_sync) boot_sync_pending = false;
            const bool request = request_now;
            request_now = false;
            // Leave the synchronised state before the pulse: the firmware may
            // answer it (and finish a whole handshake) before we look again.
            if(request && state == LinkState::Synced) {
                // Frames from the firmware may still come (the one in flight, and
                // any it sends before it sees the request): stay aligned to them
                // and take a leader at a frame boundary as the handshake's start
                // (no frame begins with channel 0x55). Send nothing meanwhile.
                awaiting_handshake = true;
                cut_outbound_locked();
            }
            if(cts_change || !batch.empty() || boot_sync || request || !due.empty()) {
                lk.unlock();
                for(Delivery& d : batch) d.service->on_frame(d.data.data(), d.data.size());
                for(auto& fn : due) fn();
                if(cts_change) drive_cts();
                if(boot_sync)
                    for(auto& s : services_snapshot())
                        if(s) s->on_boot_sync();
                if(request) pulse_request();
                lk.lock();
                continue;  // the world may have changed: look again before sending
            }
            pump_locked();
            if(!deliveries.empty() || request_now || kicked || kicked_flag) continue;
            const bool blocked = has_byte_locked();
            busy = false;
            if(waiting || blocked) {
                // Time-driven steps follow the device clock; RTS also wakes us through its listener.
                cv.wait_for(lk, std::chrono::milliseconds(1));
            } else {
                // Lock-free wakers (pin listeners) may miss the wait: look again now and then.
                cv.wait_for(lk, std::chrono::milliseconds(20), [this] { return stop || kicked || kicked_flag; });
            }
        }
    }

    std::array<std::shared_ptr<ChannelService>, kChannelSlots> services_snapshot() {
        std::lock_guard<std::mutex> lk(m);
        return services;
    }
};

Coprocessor::Coprocessor(Options options) : impl_(std::make_unique<Impl>()) {
    Impl& i = *impl_;
    i.self = this;
    i.opt = std::move(options);
    if(!i.opt.now_ms) {
        const uint64_t origin = steady_ms();
        i.opt.now_ms = [origin] { return steady_ms() - origin; };
    }
    if(!i.opt.log) i.opt.log = [](const std::string& line) { std::fprintf(stderr, "coprocessor: %s\n", line.c_str()); };
    i.rng.seed(i.opt.seed);
    i.boot_at = i.now() + i.opt.boot_ms;
    // The lines idle high through the board's resistors.
    chip::pin_board_pull(kPortA, kResetPin, chip::PinPull::Up);
    chip::pin_board_pull(kPortC, kBootPin, chip::PinPull::Up);
    chip::pin_board_pull(kPortC, kRequestPin, chip::PinPull::Up);
    RomLoader::Options rom;
    rom.send = [&i](const uint8_t* bytes, size_t size) { i.rom_send(bytes, size); };
    rom.host_baud = [&i] { return i.rom_host_baud(); };
    rom.now_ms = [&i] { return i.now(); };
    rom.log = [&i](const std::string& line) { i.opt.log("rom: " + line); };
    rom.install_ms = i.opt.rom_install_ms;
    rom.running = i.opt.rom_running;
    rom.installed = i.opt.rom_installed;
    i.rom = std::make_unique<RomLoader>(std::move(rom));
    chip::usart_set_sink(UsartPort::Usart1, [&i](uint8_t b) { i.on_byte(b); });
    if(i.opt.paced_wire) chip::usart_set_paced(UsartPort::Usart1, true);
    chip::usart_set_rts_listener(UsartPort::Usart1, [&i] { i.on_rts(); });
    chip::usart_set_sink(UsartPort::Usart2, [&i](uint8_t b) { i.on_rom_byte(b); });
    chip::usart_set_auto_baud_listener(UsartPort::Usart2, [&i] { i.on_rom_auto_baud(); });
    chip::usart_set_rts_listener(UsartPort::Usart2, [&i] { i.rom_pump(); });
    chip::pin_set_listener(kPortA, kResetPin, [&i](bool level) { i.on_reset_line(level); });
    chip::pin_set_listener(kPortC, kRequestPin, [&i](bool level) { i.on_request_line(level); });
    i.thread = std::thread([&i] { i.run(); });
}

Coprocessor::~Coprocessor() {
    Impl& i = *impl_;
    chip::usart_set_sink(UsartPort::Usart1, {});
    chip::usart_set_rts_listener(UsartPort::Usart1, {});
    chip::usart_set_sink(UsartPort::Usart2, {});
    chip::usart_set_auto_baud_listener(UsartPort::Usart2, {});
    chip::usart_set_rts_listener(UsartPort::Usart2, {});
    chip::pin_set_listener(kPortA, kResetPin, {});
    chip::pin_set_listener(kPortC, kRequestPin, {});
    {
        std::lock_guard<std::mutex> lk(i.m);
        i.stop = true;
    }
    i.cv.notify_all();
    i.thread.join();
}

void Coprocessor::add_service(std::shared_ptr<ChannelService> service) {
    service->coprocessor = this;
    const uint8_t ch = service->channel();
    if(ch >= kChannelSlots) return;
    if(impl_->opt.control) service->register_commands();
    std::lock_guard<std::mutex> lk(impl_->m);
    impl_->services[ch] = std::move(service);
}

ChannelService* Coprocessor::service(uint8_t channel) {
    std::lock_guard<std::mutex> lk(impl_->m);
    return channel < kChannelSlots ? impl_->services[channel].get() : nullptr;
}

void Coprocessor::send(uint8_t channel, const uint8_t* data, size_t size) {
    {
        std::lock_guard<std::mutex> lk(impl_->m);
        size_t done = 0;
        do {
            const size_t n = std::min(size - done, kFrameDataSize);
            impl_->outq.push_back({channel, std::vector<uint8_t>(data + done, data + done + n)});
            done += n;
        } while(done < size);
        impl_->kicked = true;
    }
    impl_->cv.notify_all();
}

void Coprocessor::send_at(uint64_t due_ms, uint8_t channel, const std::vector<uint8_t>& data) {
    {
        std::lock_guard<std::mutex> lk(impl_->m);
        for(size_t done = 0; done < data.size() || done == 0;) {
            const size_t n = std::min(data.size() - done, kFrameDataSize);
            impl_->later.emplace(due_ms, Impl::Out{channel, std::vector<uint8_t>(data.begin() + done, data.begin() + done + n)});
            done += n;
            if(n == 0) break;
        }
        impl_->kicked = true;
    }
    impl_->cv.notify_all();
}

void Coprocessor::call_at(uint64_t due_ms, std::function<void()> fn) {
    {
        std::lock_guard<std::mutex> lk(impl_->m);
        impl_->calls.emplace(due_ms, std::move(fn));
        impl_->kicked = true;
    }
    impl_->cv.notify_all();
}

void Coprocessor::request_sync() {
    {
        std::lock_guard<std::mutex> lk(impl_->m);
        impl_->request_now = true;
        impl_->kicked = true;
    }
    impl_->cv.notify_all();
}

void Coprocessor::reset() {
    {
        std::lock_guard<std::mutex> lk(impl_->m);
        const bool was_synced = impl_->stats.syncs > 0;
        impl_->enter_reset_locked();
        impl_->booting = true;
        impl_->boot_line_counts = false;
        impl_->boot_at = impl_->now() + impl_->opt.boot_ms;
        impl_->request_after_boot = was_synced;
        impl_->kicked = true;
    }
    impl_->cv.notify_all();
}

Faults Coprocessor::faults() {
    std::lock_guard<std::mutex> lk(impl_->m);
    return impl_->faults;
}

void Coprocessor::set_faults(const Faults& faults) {
    {
        std::lock_guard<std::mutex> lk(impl_->m);
        impl_->faults = faults;
        impl_->kicked = true;
    }
    impl_->cv.notify_all();
}

LinkState Coprocessor::state() {
    std::lock_guard<std::mutex> lk(impl_->m);
    return impl_->state;
}

LinkStats Coprocessor::stats() {
    std::lock_guard<std::mutex> lk(impl_->m);
    return impl_->stats;
}

size_t Coprocessor::pending_out() {
    std::lock_guard<std::mutex> lk(impl_->m);
    return impl_->outq.size();
}

bool Coprocessor::idle() {
    Impl& i = *impl_;
    bool could_send;
    {
        std::lock_guard<std::mutex> lk(i.m);
        if(i.busy || i.kicked || i.kicked_flag || !i.deliveries.empty() || i.request_now || i.reset_event ||
           i.firmware_request)
            return false;
        if(i.state == LinkState::Reset && i.booting && i.now() >= i.boot_at) return false;
        if(!i.later.empty() && i.later.begin()->first <= i.now()) return false;
        if(!i.calls_due.empty() || (!i.calls.empty() && i.calls.begin()->first <= i.now())) return false;
        if(i.state == LinkState::Bootloader && i.rom->due()) return false;
        could_send = i.has_byte_locked();
    }
    if(i.rom_out_pending()) return false;
    return !could_send || !chip::usart_rts(UsartPort::Usart1) || !chip::usart_wire_ready(UsartPort::Usart1);
}

bool Coprocessor::wait_idle(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while(!idle()) {
        if(std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

void Coprocessor::log(const std::string& line) { impl_->opt.log(line); }

uint64_t Coprocessor::now_ms() { return impl_->now(); }

RomLoader& Coprocessor::rom_loader() { return *impl_->rom; }

}  // namespace sim::coprocessor
