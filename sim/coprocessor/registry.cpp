// The registry of channel services and the process's co-processor, with the
// link's control command.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <stdexcept>

#include "control.h"
#include "sim/chip/usart.h"
#include "sim/coprocessor/ble.h"
#include "sim/coprocessor/crypto.h"
#include "sim/coprocessor/rom_loader.h"
#include "sim/coprocessor/services.h"
#include "sim/coprocessor/wifi.h"

#include <fstream>
#include <random>

namespace sim::coprocessor {

using k47sim::control_on_off;
using k47sim::control_unsigned;

namespace {

// The mutex guards the map. Because the map is sorted, names are listed and services are created
// in name order, whatever the order of registration.
struct Registry {
    std::mutex m;
    std::map<std::string, ServiceFactory> factories;
};

// Created at the first call and never freed, so it can be used from static constructors in any
// order and until the process ends.
Registry& registry() {
    static Registry* r = new Registry;
    return *r;
}

}  // namespace

// Prints one key and value per line. The counters come from one snapshot, while the state, the
// pending output and the RTS level are read separately and may belong to a slightly different
// moment. Channels without traffic are left out.
std::string describe(Coprocessor& c) {
    const LinkStats s = c.stats();
    std::ostringstream o;
    o << "state " << link_state_name(c.state()) << "\n"
      << "frames_in " << s.frames_in << "\nframes_out " << s.frames_out << "\n"
      << "payload_in " << s.payload_in << "\npayload_out " << s.payload_out << "\n"
      << "bad_frames_in " << s.bad_frames_in << "\ndropped_in " << s.dropped_in << "\n"
      << "syncs " << s.syncs << "\nsync_requests " << s.sync_requests << "\nboots " << s.boots << "\n"
      << "pending_out " << c.pending_out() << "\n"
      << "firmware_rts " << (chip::usart_rts(chip::UsartPort::Usart1) ? 1 : 0) << "\n";
    for(unsigned ch = 0; ch < kChannelSlots; ch++)
        if(s.frames_in_by_channel[ch] || s.frames_out_by_channel[ch])
            o << "channel " << ch << " in " << s.frames_in_by_channel[ch] << " out " << s.frames_out_by_channel[ch]
              << "\n";
    return o.str();
}

namespace {

std::string status(Coprocessor& c) { return describe(c); }

constexpr const char* kUsage =
    "usage: coprocessor [status | sync | reset | send <channel> <hex bytes> | fault <name> [value] | rom ...]; faults: "
    "silence [on|off], late-echo <leaders>, junk <bytes>, junk-next <bytes>, bad-crc, size-1020, channel <16-255>, "
    "stall [on|off], resync-in-flight, clear";

// Reads the current faults, changes one and writes them all back, so faults set earlier stay set.
// The name is in a[2] and its value in a[3]. A wrong name or a missing value throws before
// set_faults, leaving everything unchanged.
void fault(Coprocessor& c, const std::vector<std::string>& a) {
    if(a.size() < 3) throw std::runtime_error(kUsage);
    Faults f = c.faults();
    const std::string& n = a[2];
    if(n == "silence") f.silence = control_on_off(a, 3);
    else if(n == "late-echo" && a.size() == 4) f.late_echo = static_cast<unsigned>(control_unsigned(a[3], 100000));
    else if(n == "junk" && a.size() == 4) f.junk_before_echo = static_cast<unsigned>(control_unsigned(a[3], 1000));
    else if(n == "junk-next" && a.size() == 4) f.junk_next = static_cast<unsigned>(control_unsigned(a[3], 1023));
    else if(n == "bad-crc") f.bad_crc_next = true;
    else if(n == "size-1020") f.size_1020_next = true;
    else if(n == "channel" && a.size() == 4) f.channel_next = static_cast<int>(control_unsigned(a[3], 255));
    else if(n == "stall") f.stall = control_on_off(a, 3);
    else if(n == "resync-in-flight") f.resync_in_flight_next = true;
    else if(n == "clear") f = Faults{};
    else throw std::runtime_error(kUsage);
    c.set_faults(f);
}

constexpr const char* kRomUsage =
    "usage: coprocessor rom [status | install-ms <ms> | image <host file> <version> [payload bytes] | "
    "fault <name> [value]]; faults: silence [on|off], failing-rate <baud>, nak-at <packet>, no-verdict [on|off], "
    "burst [on|off], clear";

// An empty running version is a valid state and is shown as "(as shipped)".
std::string rom_status(Coprocessor& c) {
    RomLoader& r = c.rom_loader();
    const std::string running = r.running_version();
    std::ostringstream o;
    o << "in_loader " << (c.state() == LinkState::Bootloader ? 1 : 0) << "\n"
      << "screen " << rom_loader_screen_name(r.screen()) << "\n"
      << "baud " << r.baud() << "\n"
      << "received " << r.received().size() << "\n"
      << "installs_ok " << r.installs_ok() << "\ninstalls_failed " << r.installs_failed() << "\n"
      << "running_version " << (running.empty() ? "(as shipped)" : running) << "\n";
    return o.str();
}

// A valid image with a random payload, written to a file of the host.
void rom_image(const std::vector<std::string>& a) {
    // a[3] is the host file and a[4] the version, which must have 1 to 31 characters. The payload
    // size in a[5] is optional.
    if(a.size() < 5 || a.size() > 6 || a[4].empty() || a[4].size() > 31) throw std::runtime_error(kRomUsage);
    const size_t size = a.size() == 6 ? control_unsigned(a[5], 4u << 20) : 65536;
    // Seeding with the size makes the payload repeatable: two images of 65536 bytes carry the same
    // payload and differ by their version alone.
    std::mt19937 rng(static_cast<uint32_t>(size));
    std::vector<uint8_t> payload(size);
    for(auto& b : payload) b = static_cast<uint8_t>(rng());
    const std::vector<uint8_t> image = rom_image_build(a[4], payload);
    std::ofstream out(a[3], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    // Also catches a file that could not be opened, since writing to a failed stream leaves it
    // failed.
    if(!out) throw std::runtime_error("cannot write " + a[3]);
}

// The words sit one place further along than in the link's own faults: a[2] is the subcommand,
// a[3] the fault's name and a[4] its value.
std::string rom(Coprocessor& c, const std::vector<std::string>& a) {
    // The size test has to come first, because with two words there is no a[2] to compare.
    if(a.size() == 2 || a[2] == "status") return rom_status(c);
    RomLoader& r = c.rom_loader();
    if(a[2] == "install-ms" && a.size() == 4) {
        r.set_install_ms(control_unsigned(a[3], 600000));
    } else if(a[2] == "image") {
        // Writes the host file and leaves the loader untouched.
        rom_image(a);
    } else if(a[2] == "fault" && a.size() >= 4) {
        RomLoaderFaults f = r.faults();
        const std::string& n = a[3];
        if(n == "silence") f.silence = control_on_off(a, 4);
        else if(n == "failing-rate" && a.size() == 5)
            f.failing_baud = static_cast<uint32_t>(control_unsigned(a[4], 1000000));
        else if(n == "nak-at" && a.size() == 5)
            f.nak_at_packet = static_cast<unsigned>(control_unsigned(a[4], 1000000));
        else if(n == "no-verdict") f.no_verdict = control_on_off(a, 4);
        else if(n == "burst") f.burst = control_on_off(a, 4);
        else if(n == "clear") f = RomLoaderFaults{};
        else throw std::runtime_error(kRomUsage);
        r.set_faults(f);
    } else {
        throw std::runtime_error(kRomUsage);
    }
    return std::string();
}

// Needs a channel and at least one byte. Each further word is one byte in hex without a prefix:
// "1f" becomes "0x1f", which is 31, and a word above "ff" exceeds the limit of 255.
void send(Coprocessor& c, const std::vector<std::string>& a) {
    if(a.size() < 4) throw std::runtime_error(kUsage);
    const uint8_t ch = static_cast<uint8_t>(control_unsigned(a[2], 255));
    std::vector<uint8_t> bytes;
    for(size_t i = 3; i < a.size(); i++) bytes.push_back(static_cast<uint8_t>(control_unsigned("0x" + a[i], 255)));
    c.send(ch, bytes);
}

}  // namespace

// A second factory under the same name replaces the first. One added after
// coprocessor_start_default has copied the list is not given to that co-processor.
void service_registry_add(const std::string& name, ServiceFactory factory) {
    std::lock_guard<std::mutex> lk(registry().m);
    registry().factories[name] = std::move(factory);
}

std::vector<std::string> service_registry_names() {
    std::lock_guard<std::mutex> lk(registry().m);
    std::vector<std::string> names;
    for(const auto& [n, f] : registry().factories) names.push_back(n);
    return names;
}

// The handler holds a reference to c, so c must outlive the command; coprocessor_start_default
// meets this by never deleting its object. The status commands return text, the others an empty
// string.
void register_link_commands(Coprocessor& c) {
    k47sim::control_register("coprocessor", "the radio co-processor's link: status, sync, reset, send, fault, rom",
                             [&c](const std::vector<std::string>& a) {
                                 if(a.size() == 1 || a[1] == "status") return status(c);
                                 if(a[1] == "rom") return rom(c, a);
                                 if(a[1] == "sync") c.request_sync();
                                 else if(a[1] == "reset") c.reset();
                                 else if(a[1] == "send") send(c, a);
                                 else if(a[1] == "fault") fault(c, a);
                                 else throw std::runtime_error(kUsage);
                                 return std::string();
                             });
}

namespace {

// The installed application image's version, kept in the state folder across the device's
// resets (each one a new firmware process): "coprocessor_firmware", one line, replaced whole.
std::string firmware_file(const char* dir) { return std::string(dir) + "/coprocessor_firmware"; }

// A file that is missing or empty gives an empty string, not an error.
std::string firmware_read(const char* dir) {
    std::ifstream in(firmware_file(dir));
    std::string version;
    std::getline(in, version);
    return version;
}

// Writes a second file and renames it over the first, so on a POSIX host a reader finds the old
// line or the new one and never half of one.
void firmware_write(const std::string& dir, const std::string& version) {
    const std::string path = firmware_file(dir.c_str());
    const std::string temporary = path + ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << version << "\n";
        // A failed write returns before the rename and so keeps the previous version; the caller
        // is not told. The block closes the stream before the file is renamed.
        if(!out.flush()) return;
    }
    std::rename(temporary.c_str(), path.c_str());
}

}  // namespace

// The first call builds the co-processor and later calls return the same one; the static
// initialiser makes concurrent first callers wait. The built-in factories are registered before
// the list is copied below, and they replace earlier entries of the same name.
Coprocessor& coprocessor_start_default() {
    static Coprocessor* c = [] {
        service_registry_add("keys", [] { return keys_service_make(); });
        service_registry_add("status_lights", [] { return status_lights_service_make(); });
        service_registry_add("cli", [] { return cli_service_make(); });
        service_registry_add("ble", [] { return ble_service_make(); });
        service_registry_add("crypto", [] { return crypto_service_make(); });
        Options o;
        o.paced_wire = true;  // the link as fast as its 11.25 Mbaud wire, no faster
        // The device's time runs K47_SIM_TIME_SCALE times host time.
        const char* scale_text = std::getenv("K47_SIM_TIME_SCALE");
        const double scale = scale_text && *scale_text ? std::strtod(scale_text, nullptr) : 1.0;
        // Text that is not a number reads as 0 and, like a negative value, leaves the default
        // clock in place.
        if(scale > 0 && scale != 1.0) {
            // The scaled clock starts at 0 here and follows the steady clock, so changes of the
            // host's date do not move it. With a scale of 4, 250 ms of host time are 1000 ms of
            // device time.
            const auto origin = std::chrono::steady_clock::now();
            o.now_ms = [origin, scale] {
                return static_cast<uint64_t>(
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - origin).count() * scale);
            };
        }
        // Its log goes to "coprocessor.log" in the state folder: on the console's
        // stream its lines would land inside the firmware's.
        const char* dir = std::getenv("K47_STATE_DIR");
        if(dir != nullptr && *dir != '\0') {
            o.rom_running = firmware_read(dir);
            // Keeps its own copy of the folder's name, because the text returned by getenv need
            // not stay valid until an installation finishes.
            o.rom_installed = [folder = std::string(dir)](const std::string& version) { firmware_write(folder, version); };
            FILE* file = std::fopen((std::string(dir) + "/coprocessor.log").c_str(), "a");
            if(file != nullptr) {
                // The file stays open for the life of the process. Flushing after each line keeps
                // the log complete up to the last line if the process dies.
                o.log = [file](const std::string& line) {
                    std::fprintf(file, "%s\n", line.c_str());
                    std::fflush(file);
                };
            }
        }
        auto* cp = new Coprocessor(std::move(o));  // lives as long as the process
        std::vector<ServiceFactory> factories;
        {
            std::lock_guard<std::mutex> lk(registry().m);
            // The factories are copied under the lock and called after it is released, because a
            // factory that used the registry itself would otherwise block on the same mutex.
            for(const auto& [n, f] : registry().factories) factories.push_back(f);
        }
        for(auto& f : factories) cp->add_service(f());
        wifi_services_add_default(*cp);
        register_link_commands(*cp);
        return cp;
    }();
    return *c;
}

}  // namespace sim::coprocessor
