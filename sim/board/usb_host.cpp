// The USB host model (see usb_host.h).
#include "sim/board/usb_host.h"

#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>

namespace sim::board {
namespace {

using sim::chip::UsbResult;
using sim::chip::UsbSpeed;
using namespace std::chrono_literals;

// Little-endian, as USB and NCM fields are: bytes 09 04 read as 0x0409.
uint16_t rd16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t rd32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
void put16(std::vector<uint8_t>& v, size_t at, uint16_t x) {
    v[at] = static_cast<uint8_t>(x);
    v[at + 1] = static_cast<uint8_t>(x >> 8);
}
void put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    put16(v, at, static_cast<uint16_t>(x));
    put16(v, at + 2, static_cast<uint16_t>(x >> 16));
}

std::string text(const char* what, unsigned value) { return std::string(what) + " " + std::to_string(value); }

constexpr uint32_t kNth16 = 0x484D434Eu;  // "NCMH"
constexpr uint32_t kNdp16 = 0x304D434Eu;  // "NCM0"

}  // namespace

// Returns one line per problem, and an empty list means the descriptor passed. A wrong length
// returns at once, because the later checks index up to byte 17.
std::vector<std::string> usb_check_device(const std::vector<uint8_t>& d) {
    std::vector<std::string> p;
    if(d.size() != 18 || d[0] != 18) return {"device: length " + std::to_string(d.size()) + ", not 18"};
    if(d[1] != 1) p.push_back(text("device: type", d[1]));
    const uint16_t bcd = rd16(&d[2]);
    if(bcd < 0x0200) p.push_back(text("device: bcdUSB", bcd));
    const uint8_t mps = d[7];
    if(mps != 8 && mps != 16 && mps != 32 && mps != 64) p.push_back(text("device: bMaxPacketSize0", mps));
    if(d[4] == 0xEF && (d[5] != 2 || d[6] != 1)) p.push_back("device: class 0xEF without subclass 2, protocol 1");
    if(d[17] == 0) p.push_back("device: no configuration");
    return p;
}

std::vector<std::string> usb_check_qualifier(const std::vector<uint8_t>& d) {
    std::vector<std::string> p;
    if(d.size() != 10 || d[0] != 10) return {"qualifier: length " + std::to_string(d.size()) + ", not 10"};
    if(d[1] != 6) p.push_back(text("qualifier: type", d[1]));
    if(d[7] != 64 && d[7] != 8 && d[7] != 16 && d[7] != 32) p.push_back(text("qualifier: bMaxPacketSize0", d[7]));
    if(d[8] == 0) p.push_back("qualifier: no configuration");
    if(d[9] != 0) p.push_back("qualifier: reserved byte set");
    return p;
}

// Walks the descriptors one after another, each led by its own length byte, and checks them
// against the header's totals. type is 2 for the configuration and 7 for the other-speed one; high
// tells which speed's packet limits apply. Oddities that hosts accept go to notes, which may be
// null.
std::vector<std::string> usb_check_configuration(const std::vector<uint8_t>& d, uint8_t type, bool high,
                                                 std::vector<std::string>* notes) {
    std::vector<std::string> p;
    const std::string name = type == 2 ? "configuration: " : "other speed: ";
    if(d.size() < 9 || d[0] != 9) return {name + "header too short"};
    if(d[1] != type) p.push_back(name + text("type", d[1]));
    const uint16_t total = rd16(&d[2]);
    if(total != d.size()) p.push_back(name + "wTotalLength " + std::to_string(total) + ", got " + std::to_string(d.size()));
    if(!(d[7] & 0x80)) p.push_back(name + "bmAttributes bit 7 clear");
    if(d[8] > 250) p.push_back(name + text("bMaxPower", d[8]));
    std::set<uint8_t> interfaces;
    std::set<uint8_t> endpoints;
    // Endpoints still owed to the current interface: set from its descriptor, counted down per
    // endpoint, and expected to be zero when the next interface starts or the walk ends.
    int expect_eps = 0;
    size_t at = 9;
    uint8_t iad_first = 0, iad_count = 0;
    while(at < d.size()) {
        const uint8_t len = d[at];
        // A length below 2 leaves no room for the type byte, and 0 would never advance; either way
        // the rest cannot be parsed, so the walk stops.
        if(len < 2 || at + len > d.size()) {
            p.push_back(name + "descriptor at " + std::to_string(at) + " runs past the end");
            break;
        }
        const uint8_t t = d[at + 1];
        if(t == 4) {
            if(expect_eps != 0) p.push_back(name + "interface with endpoints missing before " + std::to_string(at));
            if(len != 9) p.push_back(name + text("interface length", len));
            else {
                // A set, since alternate settings repeat the interface number: interface 1 with
                // alternates 0 and 1 counts once against bNumInterfaces.
                interfaces.insert(d[at + 2]);
                expect_eps = d[at + 4];
            }
        } else if(t == 5) {
            if(len != 7) {
                p.push_back(name + text("endpoint length", len));
            } else {
                const uint8_t addr = d[at + 2];
                const uint8_t kind = d[at + 3] & 3;
                // Only bits 10:0 are the packet size; the bits above them carry extra transactions
                // per microframe.
                const uint16_t mps = rd16(&d[at + 4]) & 0x7FF;
                if(expect_eps == 0) p.push_back(name + text("endpoint outside an interface's count", addr));
                else expect_eps--;
                if((addr & 0x0F) == 0) p.push_back(name + "endpoint 0 in a configuration");
                if(kind == 2 && high && mps != 512) p.push_back(name + text("high-speed bulk packet size", mps));
                if(kind == 2 && !high && mps != 8 && mps != 16 && mps != 32 && mps != 64)
                    p.push_back(name + text("full-speed bulk packet size", mps));
                if(kind == 3 && !high && mps > 64) p.push_back(name + text("full-speed interrupt packet size", mps));
                if(kind == 3 && d[at + 6] == 0) p.push_back(name + text("interrupt interval", d[at + 6]));
                // Above 16 at high speed hosts take the longest interval (Linux logs and clamps).
                if(kind == 3 && high && d[at + 6] > 16 && notes != nullptr)
                    notes->push_back(name + text("high-speed interrupt interval clamped from", d[at + 6]));
                endpoints.insert(addr);
            }
        } else if(t == 0x0B) {
            if(len != 8) p.push_back(name + text("association length", len));
            else {
                iad_first = d[at + 2];
                iad_count = d[at + 3];
            }
        }
        at += len;
    }
    if(expect_eps != 0) p.push_back(name + "the last interface lacks endpoints");
    if(interfaces.size() != d[4]) p.push_back(name + "bNumInterfaces " + std::to_string(d[4]) + ", found " +
                                              std::to_string(interfaces.size()));
    if(iad_count > 0) {
        for(uint8_t i = iad_first; i < iad_first + iad_count; i++) {
            if(!interfaces.count(i)) p.push_back(name + text("association names a missing interface", i));
        }
    }
    return p;
}

std::vector<std::string> usb_check_bos(const std::vector<uint8_t>& d) {
    std::vector<std::string> p;
    if(d.size() < 5 || d[0] != 5) return {"BOS: header too short"};
    if(d[1] != 0x0F) p.push_back(text("BOS: type", d[1]));
    if(rd16(&d[2]) != d.size()) p.push_back("BOS: wTotalLength " + std::to_string(rd16(&d[2])));
    unsigned caps = 0;
    for(size_t at = 5; at < d.size();) {
        // Bytes 0 to 2 are read below, so a shorter capability ends the walk, as does one that
        // overruns the buffer.
        if(d[at] < 3 || at + d[at] > d.size()) {
            p.push_back("BOS: capability at " + std::to_string(at) + " runs past the end");
            break;
        }
        if(d[at + 1] != 0x10) p.push_back(text("BOS: capability type", d[at + 1]));
        // Four header bytes and a 16-byte UUID come before any platform data.
        if(d[at + 2] == 5 && d[at] < 20) p.push_back("BOS: platform capability too short");
        caps++;
        at += d[at];
    }
    if(caps != d[4]) p.push_back("BOS: bNumDeviceCaps " + std::to_string(d[4]) + ", found " + std::to_string(caps));
    return p;
}

std::vector<std::string> usb_check_string(const std::vector<uint8_t>& d) {
    if(d.size() < 2 || d[0] != d.size()) return {"string: length byte " + std::to_string(d.empty() ? 0 : d[0]) +
                                                 ", got " + std::to_string(d.size())};
    std::vector<std::string> p;
    if(d[1] != 3) p.push_back(text("string: type", d[1]));
    // Two header bytes and two-byte UTF-16 units add up to an even length.
    if(d.size() % 2 != 0) p.push_back("string: odd length");
    return p;
}

// Lays out a 12-byte block header, the pointer table, then the frames, each on a 4-byte boundary.
// The caller must keep the total within 65535 bytes, since offsets and lengths are 16 bits wide.
std::vector<uint8_t> usb_ncm_block(const std::vector<std::vector<uint8_t>>& frames, uint16_t sequence) {
    // One entry per frame and a zero entry that ends the table, left zero by the vector's initial
    // fill. One frame gives 8 + 4 x 2 = 16, so that frame starts at 28.
    const size_t ndp_len = 8 + 4 * (frames.size() + 1);
    size_t at = (12 + ndp_len + 3) & ~size_t{3};
    std::vector<uint8_t> b(at);
    put32(b, 0, kNth16);
    put16(b, 4, 12);
    put16(b, 6, sequence);
    put16(b, 10, 12);
    put32(b, 12, kNdp16);
    put16(b, 16, static_cast<uint16_t>(ndp_len));
    put16(b, 18, 0);
    for(size_t i = 0; i < frames.size(); i++) {
        // A 61-byte frame at 28 ends at 89, so the next one starts at 92.
        at = (b.size() + 3) & ~size_t{3};
        b.resize(at);
        put16(b, 20 + 4 * i, static_cast<uint16_t>(at));
        put16(b, 22 + 4 * i, static_cast<uint16_t>(frames[i].size()));
        b.insert(b.end(), frames[i].begin(), frames[i].end());
    }
    put16(b, 8, static_cast<uint16_t>(b.size()));
    return b;
}

// Splits a received block into copies of its frames. False means malformed, and frames may then
// still hold those decoded before the bad entry.
bool usb_ncm_frames(const std::vector<uint8_t>& b, std::vector<std::vector<uint8_t>>* frames) {
    frames->clear();
    if(b.size() < 12 || rd32(&b[0]) != kNth16 || rd16(&b[4]) != 12) return false;
    const uint16_t block = rd16(&b[8]);
    // Offsets are checked against the length the block states, not the buffer's, so bytes after it
    // are ignored.
    if(block > b.size()) return false;
    uint16_t ndp = rd16(&b[10]);
    // The tables form a chain through the offset at byte 6. The hop limit ends the loop if tables
    // point back at each other.
    for(int hops = 0; ndp != 0 && hops < 8; hops++) {
        if(ndp % 4 || ndp + 8u > block || rd32(&b[ndp]) != kNdp16) return false;
        const uint16_t len = rd16(&b[ndp + 4]);
        // A header of 8, one frame entry and the closing entry make 16 at least.
        if(len < 16 || ndp + len > block) return false;
        for(size_t e = ndp + 8; e + 4 <= static_cast<size_t>(ndp) + len; e += 4) {
            const uint16_t off = rd16(&b[e]), size = rd16(&b[e + 2]);
            if(off == 0 || size == 0) break;
            if(off + size > block) return false;
            frames->emplace_back(b.begin() + off, b.begin() + off + size);
        }
        ndp = rd16(&b[ndp + 6]);
    }
    return true;
}

// Returns a TAP descriptor the caller owns, or -1 if any step fails. The interface stays in the
// namespace it was opened in, while the descriptor works from every thread of the process.
int usb_host_open_tap(const std::string& ns, const std::string& name) {
    int result = -1;
    // A thread of its own: only it enters the namespace.
    std::thread worker([&] {
        const std::string path = "/run/netns/" + ns;
        const int nsfd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if(nsfd < 0) return;
        if(setns(nsfd, CLONE_NEWNET) == 0) {
            const int fd = open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
            if(fd >= 0) {
                ifreq ifr{};
                // Without the packet information header, reads and writes carry bare Ethernet
                // frames, which is what the NCM code packs.
                ifr.ifr_flags = IFF_TAP | IFF_NO_PI;
                // ifr is zeroed and the last byte is never written, so a name cut to fit is still
                // terminated.
                std::strncpy(ifr.ifr_name, name.c_str(), IFNAMSIZ - 1);
                if(ioctl(fd, TUNSETIFF, &ifr) == 0) result = fd;
                else close(fd);
            }
        }
        close(nsfd);
    });
    worker.join();
    return result;
}

UsbHost::~UsbHost() {
    // First, because the bridge threads use tap_ until they are joined.
    unplug();
    if(tap_ >= 0) close(tap_);
}

// Takes ownership of fd and closes the one before. bridge_start() looks at tap_ once to decide on
// a reader thread, so set it before plug().
void UsbHost::set_tap(int fd) {
    if(tap_ >= 0) close(tap_);
    tap_ = fd;
    // The reader drains what is there, then waits in poll.
    if(fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

UsbResult UsbHost::control(uint8_t type, uint8_t request, uint16_t value, uint16_t index, std::vector<uint8_t>* data,
                           uint16_t length) {
    // The standard 8-byte setup packet, words low byte first: an 18-byte device descriptor request
    // is 80 06 00 01 00 00 12 00.
    const uint8_t setup[8] = {type, request, static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(index), static_cast<uint8_t>(index >> 8),
                              static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)};
    std::vector<uint8_t> scratch;
    if(data == nullptr) data = &scratch;
    return sim::chip::usb_host_control(setup, data);
}

// Follows the order a host uses and records what it finds in e. A failure in a step the rest
// depends on returns early and leaves done false; a failed qualifier, named string or platform
// vendor request is only noted as a problem and the run goes on.
void UsbHost::enumerate(UsbEnumeration* e) {
    auto fail = [&](const std::string& what, UsbResult r) {
        e->problems.push_back(what + ": " + sim::chip::usb_result_name(r));
    };
    auto add = [&](const std::vector<std::string>& found) {
        e->problems.insert(e->problems.end(), found.begin(), found.end());
    };
    auto get = [&](uint8_t type, uint8_t index, uint16_t lang, uint16_t length, std::vector<uint8_t>* out) {
        return control(0x80, 6, static_cast<uint16_t>((type << 8) | index), lang, out, length);
    };
    // The device's pull-up first: the firmware may not have started its stack yet.
    if(!sim::chip::usb_host_wait_device(10s) || !sim::chip::usb_host_reset(&e->speed)) {
        e->problems.push_back("no device on the bus");
        return;
    }
    const bool high = e->speed == UsbSpeed::High;
    std::vector<uint8_t> d;
    UsbResult r = get(1, 0, 0, 8, &d);  // the first 8 bytes: the control endpoint's size
    if(r != UsbResult::Ok) return fail("device descriptor (8)", r);
    if((r = control(0x00, 5, 1, 0, nullptr, 0)) != UsbResult::Ok) return fail("set address", r);
    if((r = get(1, 0, 0, 18, &e->device)) != UsbResult::Ok) return fail("device descriptor", r);
    add(usb_check_device(e->device));
    // Nine bytes are enough to learn wTotalLength; the next request asks for exactly that many.
    if((r = get(2, 0, 0, 9, &d)) != UsbResult::Ok || d.size() < 9) return fail("configuration header", r);
    if((r = get(2, 0, 0, rd16(&d[2]), &e->configuration)) != UsbResult::Ok) return fail("configuration", r);
    add(usb_check_configuration(e->configuration, 2, high, &e->notes));
    if(rd16(&e->device[2]) >= 0x0200) {
        if((r = get(6, 0, 0, 10, &e->qualifier)) == UsbResult::Ok) add(usb_check_qualifier(e->qualifier));
        else fail("qualifier", r);
        if((r = get(7, 0, 0, 9, &d)) == UsbResult::Ok && d.size() >= 9 &&
           (r = get(7, 0, 0, rd16(&d[2]), &e->other_speed)) == UsbResult::Ok) {
            // It describes the speed not in use, hence !high.
            add(usb_check_configuration(e->other_speed, 7, !high, &e->notes));
        } else {
            fail("other speed configuration", r);
        }
    }
    // Strings: the language list, then every index the descriptors name, then one past them.
    if((r = get(3, 0, 0, 255, &d)) != UsbResult::Ok) return fail("string 0", r);
    add(usb_check_string(d));
    // Falls back to US English when the device lists no language.
    uint16_t lang = d.size() >= 4 ? rd16(&d[2]) : 0x0409;
    std::set<uint8_t> wanted = {e->device[14], e->device[15], e->device[16]};
    for(size_t at = 9; at + 2 <= e->configuration.size() && e->configuration[at] >= 2; at += e->configuration[at]) {
        const uint8_t* c = &e->configuration[at];
        if(c[1] == 4 && c[0] == 9) wanted.insert(c[8]);
        // The Ethernet networking descriptor names the string that holds the MAC address.
        if(c[1] == 0x24 && c[2] == 0x0F && c[0] >= 4) wanted.insert(c[3]);
    }
    wanted.erase(0);
    uint8_t highest = 0;
    for(uint8_t i : wanted) {
        highest = std::max(highest, i);
        if((r = get(3, i, lang, 255, &d)) != UsbResult::Ok) {
            fail(text("string", i), r);
            continue;
        }
        add(usb_check_string(d));
        std::string s;
        // Keeps the low byte of each UTF-16 unit, which is enough for ASCII text.
        for(size_t k = 2; k + 1 < d.size(); k += 2) s.push_back(static_cast<char>(d[k]));
        e->strings[i] = s;
    }
    // Tries indices above those the descriptors name. If 5 is the highest, 6 and 7 are asked for,
    // and the ones refused with a stall are recorded.
    for(uint8_t i = static_cast<uint8_t>(highest + 1); i <= highest + 2; i++) {
        if(get(3, i, lang, 255, &d) == UsbResult::Stall) e->refused_strings.push_back(i);
    }
    // A second walk, because the MAC text exists only after the strings have been read.
    for(size_t at = 9; at + 4 <= e->configuration.size() && e->configuration[at] >= 2; at += e->configuration[at]) {
        const uint8_t* c = &e->configuration[at];
        if(c[1] == 0x24 && c[2] == 0x0F && e->strings.count(c[3])) e->mac = e->strings[c[3]];
    }
    // BOS and the platform capabilities' vendor requests.
    if(rd16(&e->device[2]) >= 0x0201) {
        if((r = get(15, 0, 0, 5, &d)) != UsbResult::Ok || d.size() < 5) return fail("BOS header", r);
        if((r = get(15, 0, 0, rd16(&d[2]), &e->bos)) != UsbResult::Ok) return fail("BOS", r);
        add(usb_check_bos(e->bos));
        static const uint8_t kWebUsb[16] = {0x38, 0xB6, 0x08, 0x34, 0xA9, 0x09, 0xA0, 0x47,
                                            0x8B, 0xFD, 0xA0, 0x76, 0x88, 0x15, 0xB6, 0x65};
        static const uint8_t kMsOs20[16] = {0xDF, 0x60, 0xDD, 0xD8, 0x89, 0x45, 0xC7, 0x4C,
                                            0x9C, 0xD2, 0x65, 0x9D, 0x9E, 0x64, 0x8A, 0x9F};
        for(size_t at = 5; at + 3 <= e->bos.size() && e->bos[at] >= 3; at += e->bos[at]) {
            const uint8_t* c = &e->bos[at];
            // The UUID sits at bytes 4 to 19 of a platform capability; its own fields follow from
            // byte 20.
            if(c[2] != 5 || c[0] < 20 || at + c[0] > e->bos.size()) continue;
            if(std::memcmp(c + 4, kWebUsb, 16) == 0 && c[0] >= 24) {
                // A vendor request with the code and landing page index the capability gave; index
                // 2 asks for the URL.
                if((r = control(0xC0, c[22], c[23], 2, &e->webusb_url, 255)) != UsbResult::Ok) fail("WebUSB URL", r);
                else if(e->webusb_url.size() < 3 || e->webusb_url[0] != e->webusb_url.size() || e->webusb_url[1] != 3)
                    e->problems.push_back("WebUSB URL: bad descriptor");
            } else if(std::memcmp(c + 4, kMsOs20, 16) == 0 && c[0] >= 28) {
                // The capability states the set's length, which must match both what arrives and
                // the total inside the set header at byte 8.
                const uint16_t len = rd16(c + 24);
                if((r = control(0xC0, c[26], 0, 7, &e->ms_os_20, len)) != UsbResult::Ok) fail("MS OS 2.0 set", r);
                else if(e->ms_os_20.size() != len || len < 10 || rd16(&e->ms_os_20[8]) != len)
                    e->problems.push_back("MS OS 2.0 set: length");
            }
        }
    }
    if((r = control(0x00, 9, 1, 0, nullptr, 0)) != UsbResult::Ok) return fail("set configuration", r);
    // NCM: the block parameters, then the data interface's alternate 1.
    if((r = control(0xA1, 0x80, 0, 0, &e->ntb_parameters, 28)) != UsbResult::Ok) return fail("NTB parameters", r);
    if(e->ntb_parameters.size() != 28 || !(rd16(&e->ntb_parameters[2]) & 1))
        e->problems.push_back("NTB parameters: no 16-bit blocks");
    // Alternate 0 of an NCM data interface has no endpoints; alternate 1 brings the bulk pipes the
    // bridge uses.
    if((r = control(0x01, 11, 1, 1, nullptr, 0)) != UsbResult::Ok) return fail("set interface 1 alternate 1", r);
    e->done = true;
}

// Starts from a detached bus, enumerates, and starts the bridge only if that completed. After a
// failed enumeration the device stays attached until unplug(). The lock is taken only to store the
// result, so last() does not wait for the enumeration.
UsbEnumeration UsbHost::plug(UsbSpeed speed) {
    unplug();
    sim::chip::usb_host_attach(speed);
    plugged_ = true;
    UsbEnumeration e;
    enumerate(&e);
    if(e.done) bridge_start();
    std::lock_guard<std::mutex> lk(m_);
    last_ = e;
    return e;
}

void UsbHost::unplug() {
    if(!plugged_) return;
    // The threads stop while the device is still attached; the early return above makes a repeated
    // call do nothing.
    bridge_stop();
    sim::chip::usb_host_detach();
    plugged_ = false;
}

void UsbHost::suspend(bool suspend) { sim::chip::usb_host_suspend(suspend); }

UsbEnumeration UsbHost::last() const {
    std::lock_guard<std::mutex> lk(m_);
    return last_;
}

UsbHostStats UsbHost::stats() const {
    return {to_dev_.load(), from_dev_.load(), blocks_.load(), bad_.load(), notif_.load(), tap_err_.load()};
}

bool UsbHost::send_frame(const std::vector<uint8_t>& frame) {
    const std::vector<uint8_t> block = usb_ncm_block({frame}, sequence_++);
    if(sim::chip::usb_host_out(0x02, block, 5000ms) != UsbResult::Ok) return false;
    to_dev_++;
    return true;
}

void UsbHost::bridge_start() {
    // Cleared before the threads start, since each loop runs while it is false.
    stop_ = false;
    // The pipe only serves to wake tap_loop() out of a poll that has no timeout.
    if(pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
    // The host always has an IN transfer asked for on the data pipe: each block the device
    // queues there reaches the TAP on the device's own thread, with no reader thread between.
    sim::chip::usb_host_in_sink(0x82, [this](const uint8_t* data, uint32_t len) { take_block(data, len); });
    notif_thread_ = std::thread([this] { notif_loop(); });
    if(tap_ >= 0) tap_thread_ = std::thread([this] { tap_loop(); });
}

void UsbHost::bridge_stop() {
    // Set before the wake-ups below, so a thread they rouse finds it and leaves its loop.
    stop_ = true;
    sim::chip::usb_host_in_sink(0x82, {});
    if(wake_[1] >= 0) (void)!write(wake_[1], "x", 1);
    sim::chip::usb_host_interrupt();
    for(std::thread* t : {&notif_thread_, &tap_thread_}) {
        // A thread may never have been started: after a failed enumeration neither runs, and
        // without a TAP only the first does.
        if(t->joinable()) t->join();
    }
    for(int& fd : wake_) {
        if(fd >= 0) close(fd);
        fd = -1;
    }
}

// in_block_ and in_frames_ are members, so their memory is reused from block to block. A malformed
// block is counted and dropped whole, even if some of its frames were decoded; with no TAP the
// frames are only counted.
void UsbHost::take_block(const uint8_t* data, uint32_t len) {
    blocks_++;
    in_block_.assign(data, data + len);
    if(!usb_ncm_frames(in_block_, &in_frames_)) {
        bad_++;
        return;
    }
    for(const auto& f : in_frames_) {
        from_dev_++;
        // A TAP takes one frame per write, so a short write is an error and not something to
        // continue.
        if(tap_ >= 0 && write(tap_, f.data(), f.size()) != static_cast<ssize_t>(f.size())) tap_err_++;
    }
}

// Counts notifications and ignores their contents. The one-second timeout brings the loop back to
// check stop_.
void UsbHost::notif_loop() {
    std::vector<uint8_t> n;
    while(!stop_) {
        const UsbResult r = sim::chip::usb_host_in(0x81, &n, 1000ms);
        if(r == UsbResult::Detached) break;
        if(r == UsbResult::Ok) notif_++;
    }
}

// The block size the device takes (dwNtbOutMaxSize) and how many datagrams a block may hold
// (wNtbOutMaxDatagrams, 0: any), from the NTB parameters it gave at enumeration.
void UsbHost::out_limits(size_t* block, size_t* datagrams) const {
    std::lock_guard<std::mutex> lk(m_);
    // Without a full 28-byte answer the limits are 2048 bytes and 64 frames. The cap at 65535
    // comes from the 16-bit offsets in usb_ncm_block().
    const std::vector<uint8_t>& p = last_.ntb_parameters;
    *block = p.size() == 28 ? rd32(&p[16]) : 2048;
    *datagrams = p.size() == 28 && rd16(&p[26]) != 0 ? rd16(&p[26]) : 64;
    *block = std::min<size_t>(*block, 0xFFFF);
}

// Sleeps in poll until a frame or the wake pipe is ready, then packs and sends until the TAP is
// empty.
void UsbHost::tap_loop() {
    size_t block_max = 0, datagrams_max = 0;
    out_limits(&block_max, &datagrams_max);
    std::vector<uint8_t> frame(2048);
    std::vector<std::vector<uint8_t>> frames;
    size_t pending = 0;  // a frame read that did not fit the last block
    while(!stop_) {
        pollfd fds[2] = {{tap_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if(poll(fds, 2, -1) < 0) continue;
        if(stop_) break;
        for(;;) {
            // As the host's NCM driver does, the frames waiting go together in one block, as many
            // as the device's block takes: a burst costs one transfer, not one per frame.
            frames.clear();
            size_t size = 12 + 8 + 4;  // NTH16, NDP16 header and its closing entry
            // The held-back frame's bytes are still in the read buffer, so it must go into this
            // block before another read overwrites them.
            if(pending > 0) {
                frames.emplace_back(frame.begin(), frame.begin() + pending);
                size += 4 + ((pending + 3) & ~size_t{3});
                pending = 0;
            }
            while(frames.size() < datagrams_max) {
                const ssize_t n = read(tap_, frame.data(), frame.size());
                if(n <= 0) break;
                // Each frame costs a 4-byte entry and its padded length: 1514 bytes take 4 + 1516
                // = 1520.
                const size_t more = 4 + ((static_cast<size_t>(n) + 3) & ~size_t{3});
                // The first frame is taken whatever its size, so the loop always makes progress.
                // With block_max 8192, frames of 1514 bytes reach 7624 after five and the sixth
                // waits.
                if(!frames.empty() && size + more + 4 > block_max) {
                    pending = static_cast<size_t>(n);
                    break;
                }
                frames.emplace_back(frame.begin(), frame.begin() + n);
                size += more;
            }
            if(frames.empty()) break;
            const std::vector<uint8_t> block = usb_ncm_block(frames, sequence_++);
            // The host's NCM driver waits while the device has no buffer for it (NAK).
            while(!stop_) {
                // A timeout sends the same block again, which keeps the frames in order; a stall
                // or a detach drops it.
                const UsbResult r = sim::chip::usb_host_out(0x02, block, 1000ms);
                if(r == UsbResult::Ok) {
                    to_dev_ += frames.size();
                    break;
                }
                if(r == UsbResult::Detached || r == UsbResult::Stall) break;
            }
        }
    }
}

}  // namespace sim::board
