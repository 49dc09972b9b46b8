// The radio test programs behind the co-processor's command line: "ble_per_test" and
// "wifi_rf_test". Each takes parameter lines, starts a transmitting or receiving test and,
// while it runs, reports its counters every period of the device's time as lines of a tag, a
// space, a key and a number ("ble_per tx_dones: 50"). The counts follow from the device time
// since the start, the packet length and the rate, and a receiving test hears a configurable
// share of its packets with a failed checksum, so the figures can be checked exactly.
#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "control.h"
#include "sim/coprocessor/services.h"

namespace sim::coprocessor {

using k47sim::control_integer;
using k47sim::control_number;
using k47sim::control_on_off;

namespace {

// Pairs a set_rate value, matched letter for letter, with the megabits per second that
// packets_by_locked divides the frame's bits by.
struct WifiRate {
    const char* text;
    double mbps;
};
// Serves both as the list of accepted set_rate values and as the speed lookup, so a rate added
// here is at once settable and counted. Spellings may share a speed: "1" and "802.11b_1" both give
// 1.
constexpr WifiRate kWifiRates[] = {
    {"1", 1},          {"2", 2},          {"5.5", 5.5},      {"11", 11},        {"6", 6},
    {"9", 9},          {"12", 12},        {"18", 18},        {"24", 24},        {"36", 36},
    {"48", 48},        {"54", 54},        {"MCS0", 6.5},     {"MCS1", 13},      {"MCS2", 19.5},
    {"MCS3", 26},      {"MCS4", 39},      {"MCS5", 52},      {"MCS6", 58.5},    {"MCS7", 65},
    {"MCS7_SG", 72.2}, {"802.11b_1", 1},  {"802.11b_5.5", 5.5}, {"802.11g", 54}, {"802.11n", 65},
};
// packets_by_locked recognises the modes without packets by the prefix "cw", so a new mode that
// sends packets must not start with those letters.
constexpr const char* kWifiModes[] = {"burst", "continuous", "cw", "cw_low", "cw_high"};
// Indexed directly by phy_rate, so the range in kRanges has to match the number of entries.
constexpr double kBleBitsPerSecond[] = {1e6, 2e6, 125e3, 500e3};  // phy_rate 0..3
constexpr unsigned kBleOverheadBytes = 10;  // preamble, access address, header, checksum
constexpr unsigned kBleGapUs = 150;
constexpr unsigned kWifiFrameBytes = 1024;
constexpr unsigned kWifiGapUs = 100;

// The value of a parameter line ("channel 12" gives 12 for "channel"), or empty.
bool split_line(const std::string& line, std::string* name, std::string* value) {
    // Cuts at the first space, so later spaces stay in the value. Without a space the whole line
    // becomes the name.
    const size_t space = line.find(' ');
    *name = line.substr(0, space);
    *value = space == std::string::npos ? std::string() : line.substr(space + 1);
    return space != std::string::npos;
}

}  // namespace

// Yields "wifi_rf" for everything but Ble, Program::None included, so the tag has a meaning while
// a program is selected.
const char* CliService::program_tag_locked() const { return program_ == Program::Ble ? "ble_per" : "wifi_rf"; }

// Gives params_ a default for each parameter that packets_by_locked reads, which lets it convert
// them without checking for missing ones. The fresh PerStatus also drops the commands and counts
// of the previous run.
void CliService::program_start_locked(Program program, std::string& out) {
    program_ = program;
    params_.clear();
    if(program == Program::Ble) {
        params_ = {{"channel", "0"}, {"phy_rate", "1"}, {"payload_len", "32"}, {"payload_type", "0"},
                   {"mode", "0"},    {"hopping", "0"},  {"tx_power", "127"}};
    } else {
        params_ = {{"set_power", "127"}, {"set_rate", "6"}, {"set_channel", "1"}, {"set_mode", "burst"}};
    }
    per_ = PerStatus{};
    per_.program = program == Program::Ble ? "ble_per_test" : "wifi_rf_test";
    out += program == Program::Ble ? "BLE PER test\r\n" : "Wi-Fi RF test\r\n";
    // With never_start the program is still selected and takes lines; just this line is left out.
    if(!knobs_.never_start) out += std::string(program_tag_locked()) + " start_app: 1\r\n";
}

// Leaves the counts and commands in per_, so per_status can still show them afterwards. The new
// generation makes a report that is already scheduled return without sending.
void CliService::program_end_locked() {
    program_ = Program::None;
    per_.running = false;
    per_.program.clear();
    generation_++;
}

// Runs with m_ held by the caller and appends the answer to out. Lines that start or stop
// something answer and return in their own branch; for the rest, taken decides between "set" and
// "invalid" at the end.
void CliService::program_line_locked(const std::string& line, std::string& out) {
    if(line.empty()) return;
    // Recorded before it is checked, so rejected lines count in the status output too.
    per_.commands.push_back(line);
    const std::string tag = program_tag_locked();
    std::string name, value;
    const bool has_value = split_line(line, &name, &value);
    long v = 0;
    bool taken = false;
    if(line == "exit") {
        // Stopping first puts the last counts ahead of the "end" line, while program_ still
        // selects the right formula and tag.
        if(per_.running) test_stop_locked(out);
        out += tag + " end\r\n";
        program_end_locked();
        return;
    }
    if(program_ == Program::Ble) {
        struct Range {
            const char* name;
            long lo, hi;
        };
        static constexpr Range kRanges[] = {{"channel", 0, 39}, {"phy_rate", 0, 3},     {"payload_len", 1, 255},
                                            {"payload_type", 0, 7}, {"mode", 0, 2},     {"hopping", 0, 2},
                                            {"tx_power", 1, 127}};
        for(const Range& r : kRanges) {
            if(name != r.name || !has_value) continue;
            // tx_power has a hole in its range: 10 and 127 pass, 11 to 126 do not. v is compared
            // only after control_integer has accepted the text.
            taken = control_integer(value, r.lo, r.hi, &v) && (name != "tx_power" || v <= 10 || v == 127);
            if(taken) params_[name] = value;
        }
        if(line == "tx" || line == "rx") {
            // A second start without a stop closes the running test with its own final report
            // before the counters are cleared.
            if(per_.running) test_stop_locked(out);
            test_start_locked(line == "rx", knobs_.period_ms);
            out += tag + " started " + line + "\r\n";
            return;
        }
        if(line == "stop") {
            if(per_.running) test_stop_locked(out);
            out += tag + " stopped\r\n";
            return;
        }
    } else {
        if(name == "set_power" && has_value) taken = control_integer(value, 2, 127, &v) && (v <= 18 || v == 127);
        if(name == "set_channel" && has_value) taken = control_integer(value, 1, 14, &v);
        if(name == "set_rate" && has_value)
            taken = std::any_of(std::begin(kWifiRates), std::end(kWifiRates), [&](const WifiRate& r) { return value == r.text; });
        if(name == "set_mode" && has_value)
            taken = std::any_of(std::begin(kWifiModes), std::end(kWifiModes), [&](const char* m) { return value == m; });
        if(taken) params_[name] = value;
        // "rx 1000" carries its own report period, which is left in v, whereas tx_start takes the
        // period from the knobs. A bare "rx" falls through to "invalid".
        if(line == "tx_start" || (name == "rx" && has_value && control_integer(value, 1, 60000, &v))) {
            if(per_.running) test_stop_locked(out);
            test_start_locked(name == "rx", name == "rx" ? static_cast<uint64_t>(v) : knobs_.period_ms);
            out += tag + " started " + line + "\r\n";
            return;
        }
        if(line == "tx_stop" || line == "stop") {
            if(per_.running) test_stop_locked(out);
            out += tag + " stopped\r\n";
            return;
        }
    }
    if(taken) {
        out += tag + " set " + line + "\r\n";
    } else {
        out += tag + " invalid " + line + "\r\n";
    }
}

// Clears the totals and the reported_ marks together, because a report is the difference between
// them. The service must be owned by a shared_ptr, as shared_from_this needs.
void CliService::test_start_locked(bool receiving, uint64_t report_ms) {
    per_.running = true;
    per_.receiving = receiving;
    per_.sent = per_.passed = per_.failed = 0;
    reported_sent_ = reported_passed_ = reported_failed_ = 0;
    started_ms_ = coprocessor->now_ms();
    // A period of zero would schedule each report at the very time of the one before it.
    report_ms_ = std::max<uint64_t>(report_ms, 1);
    // The callback carries this number. A later start, stop or program end raises generation_, and
    // the old chain of reports dies at its next call.
    const uint64_t generation = ++generation_;
    auto self = shared_from_this();
    coprocessor->call_at(started_ms_ + report_ms_, [self, generation] { self->report(generation); });
}

// The report brings the totals up to the moment of stopping. With running false, per_status no
// longer recalculates them, so they keep those final values.
void CliService::test_stop_locked(std::string& out) {
    out += report_locked();
    per_.running = false;
    generation_++;
}

// Divides the time since the start by the length of one packet plus its gap. With the BLE
// defaults, (32 + 10) * 8 = 336 bits take 168 us at 2 Mbit/s and the gap makes it 318 us, so 1000
// ms hold 3144 packets. With the Wi-Fi defaults, 8192 bits at 6 Mbit/s plus 100 us take about
// 1465.3 us, so 1000 ms hold 682.
uint64_t CliService::packets_by_locked(uint64_t now_ms) {
    double interval_us = 0;
    if(program_ == Program::Ble) {
        const long mode = std::stol(params_["mode"]);
        if(mode == 2) return 0;  // an unmodulated carrier sends no packets
        const double bits = (std::stol(params_["payload_len"]) + kBleOverheadBytes) * 8.0;
        interval_us = bits * 1e6 / kBleBitsPerSecond[std::stol(params_["phy_rate"])] + (mode == 0 ? kBleGapUs : 0);
    } else {
        const std::string& mode = params_["set_mode"];
        if(mode.rfind("cw", 0) == 0) return 0;
        double mbps = 6;
        for(const WifiRate& r : kWifiRates)
            if(params_["set_rate"] == r.text) mbps = r.mbps;
        interval_us = kWifiFrameBytes * 8.0 / mbps + (mode == "burst" ? kWifiGapUs : 0);
    }
    // Counting from the start and not from the last report keeps rounding losses from adding up:
    // at 318 us per packet, reports every 100 ms carry 314, 314 and 315 packets, 943 in all.
    const uint64_t elapsed_us = (now_ms - started_ms_) * 1000;
    return static_cast<uint64_t>(static_cast<double>(elapsed_us) / interval_us);
}

void CliService::totals_locked() {
    const uint64_t packets = packets_by_locked(coprocessor->now_ms());
    if(!per_.receiving) {
        per_.sent = packets;
    } else {
        // Rounds the failed packets down and gives the rest to passed, so the two add up to the
        // packet count: 3144 packets at 10 percent make 314 failed and 2830 passed.
        per_.failed = packets * knobs_.loss_percent / 100;
        per_.passed = packets - per_.failed;
    }
}

// Returns what was added since the previous report and moves the reported_ marks forward, so a
// call made just to look would take packets out of the next report.
std::string CliService::report_locked() {
    totals_locked();
    const std::string tag = program_tag_locked();
    auto line = [&](const char* key, const std::string& value) {
        // no_spaces wins over non_numeric and drops the tag as well: "tx_dones:50" in place of
        // "ble_per tx_dones: 50".
        if(knobs_.no_spaces) return std::string(key) + value + "\r\n";
        return tag + " " + key + " " + (knobs_.non_numeric ? std::string("many") : value) + "\r\n";
    };
    std::string out;
    if(!per_.receiving) {
        out += line("tx_dones:", std::to_string(per_.sent - reported_sent_));
        reported_sent_ = per_.sent;
    } else {
        out += line("crc_pass_cnt:", std::to_string(per_.passed - reported_passed_));
        out += line("crc_fail_cnt:", std::to_string(per_.failed - reported_failed_));
        out += line("rssi:", std::to_string(knobs_.rssi));
        reported_passed_ = per_.passed;
        reported_failed_ = per_.failed;
    }
    return out;
}

// Runs as a scheduled callback, so it takes m_ itself, and it schedules its own successor before
// sending the text with the lock released.
void CliService::report(uint64_t generation) {
    std::string text, line_end;
    uint64_t next = 0;
    {
        std::lock_guard<std::mutex> lk(m_);
        // Returning here schedules nothing more, which ends the chain once the test was stopped or
        // replaced or open_ is false.
        if(generation != generation_ || !per_.running || !open_) return;
        text = report_locked();
        const uint64_t now = coprocessor->now_ms();
        next = now + report_ms_;
        // Cutting two characters relies on each line of report_locked ending in "\r\n". The knob
        // is zeroed below, so one setting affects one report.
        if(knobs_.no_line_end_ms > 0) {
            // The report's last line end is held back; nothing else comes meanwhile.
            text.resize(text.size() - 2);
            line_end = "\r\n";
            // The next report waits for the held line end and then a full period: at 5000 with a
            // hold of 500 and a period of 1000, the line end goes at 5500 and the next report at
            // 6500.
            next = now + knobs_.no_line_end_ms + report_ms_;
            const uint64_t end_at = now + knobs_.no_line_end_ms;
            knobs_.no_line_end_ms = 0;
            coprocessor->send_at(end_at, channel(), std::vector<uint8_t>{static_cast<uint8_t>(2 << 6 | 2), '\r', '\n'});
        }
        auto self = shared_from_this();
        coprocessor->call_at(next, [self, generation] { self->report(generation); });
    }
    send_text(text);
}

PerKnobs CliService::per_knobs() {
    std::lock_guard<std::mutex> lk(m_);
    return knobs_;
}

void CliService::set_per_knobs(const PerKnobs& knobs) {
    std::lock_guard<std::mutex> lk(m_);
    knobs_ = knobs;
}

// Refreshes the totals of a running test without moving the reported_ marks, so asking for the
// status leaves the next report unchanged.
PerStatus CliService::per_status() {
    std::lock_guard<std::mutex> lk(m_);
    if(per_.running) totals_locked();
    return per_;
}

// The handler keeps a bare this, so the service has to live as long as the command can be called.
void CliService::register_commands() {
    k47sim::control_register(
        "per",
        "per [status] | loss <0-100> | rssi <dBm> | period <ms> | fault never-start|non-numeric|no-spaces [on|off] | "
        "fault no-line-end <ms> | fault clear: the co-processor's radio test programs",
        [this](const std::vector<std::string>& a) {
            // The handler edits this copy and stores it at the end; an unknown word throws before
            // that and leaves the knobs as they were.
            PerKnobs k = per_knobs();
            if(a.size() == 1 || a[1] == "status") {
                const PerStatus s = per_status();
                char text[512];
                std::snprintf(text, sizeof(text),
                              "program %s running %d receiving %d sent %llu passed %llu failed %llu commands %zu session %d\n"
                              "loss %u%% rssi %d period %llu ms never-start %d non-numeric %d no-spaces %d "
                              "no-line-end %llu ms\n",
                              s.program.empty() ? "none" : s.program.c_str(), s.running, s.receiving,
                              static_cast<unsigned long long>(s.sent), static_cast<unsigned long long>(s.passed),
                              static_cast<unsigned long long>(s.failed), s.commands.size(), session_open(), k.loss_percent,
                              k.rssi,
                              static_cast<unsigned long long>(k.period_ms), k.never_start, k.non_numeric, k.no_spaces,
                              static_cast<unsigned long long>(k.no_line_end_ms));
                return std::string(text);
            }
            if(a[1] == "loss" && a.size() == 3) {
                k.loss_percent = static_cast<unsigned>(control_number(a[2], 0, 100));
            } else if(a[1] == "rssi" && a.size() == 3) {
                k.rssi = static_cast<int>(control_number(a[2], -127, 0));
            } else if(a[1] == "period" && a.size() == 3) {
                k.period_ms = static_cast<uint64_t>(control_number(a[2], 10, 10000));
            } else if(a[1] == "fault" && a.size() >= 3) {
                if(a[2] == "never-start") {
                    k.never_start = control_on_off(a, 3);
                } else if(a[2] == "non-numeric") {
                    k.non_numeric = control_on_off(a, 3);
                } else if(a[2] == "no-spaces") {
                    k.no_spaces = control_on_off(a, 3);
                } else if(a[2] == "no-line-end" && a.size() == 4) {
                    k.no_line_end_ms = static_cast<uint64_t>(control_number(a[3], 1, 600000));
                } else if(a[2] == "clear") {
                    // Clears just the faults; loss, rssi and period keep their settings.
                    const PerKnobs fresh;
                    k.never_start = fresh.never_start;
                    k.non_numeric = fresh.non_numeric;
                    k.no_spaces = fresh.no_spaces;
                    k.no_line_end_ms = fresh.no_line_end_ms;
                } else {
                    throw std::runtime_error("unknown fault " + a[2]);
                }
            } else {
                throw std::runtime_error("usage: per [status] | loss <0-100> | rssi <dBm> | period <ms> | fault ...");
            }
            // Loss and rssi are read at each report, but the period was copied into report_ms_
            // when the test started, so a new period waits for the next start.
            set_per_knobs(k);
            return std::string();
        });
}

}  // namespace sim::coprocessor
