// The co-processor's Wi-Fi station and its bridge to the simulator's LAN.
#include "sim/coprocessor/wifi.h"

#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "control.h"

namespace sim::coprocessor {

using k47sim::control_number;

namespace {

// A name's index is the security byte used in scan records, credentials and WifiNetwork, so the
// order is part of the wire format: "wpa2" is 2 and "wpa3" is 7. A name inserted in the middle
// would renumber those after it.
constexpr const char* kSecurityNames[] = {"open",
                                          "wpa",
                                          "wpa2",
                                          "wep",
                                          "wpa_enterprise",
                                          "wpa2_enterprise",
                                          "wpa_wpa2_mixed",
                                          "wpa3",
                                          "wpa3_transition",
                                          "wpa3_enterprise",
                                          "wpa3_transition_enterprise"};
constexpr size_t kSecurityModes = sizeof(kSecurityNames) / sizeof(kSecurityNames[0]);

// Offsets of the wire images.
constexpr size_t kCredentialsAt = 4, kCredentialsSize = 99, kIpConfigAt = 104, kIpConfigSize = 64;
// The credentials are the SSID field, the passphrase field and one security byte: 34 + 64 + 1 =
// 99. They fill request bytes 4 to 102, and the IP configuration fills bytes 104 to 167.
constexpr size_t kSsidField = 34, kPassField = 64;
// Scan records start at byte 4 of the answer, so 28 of them end at 4 + 28 * 36 = 1012, exactly
// where the count is stored.
constexpr size_t kScanRecord = 36, kScanCountAt = 1012;
// Counted from the payload at byte 4, so the state lands in byte 104 of the answer, just after the
// IP configuration.
constexpr size_t kInfoStateAt = 100;
// The LAN's MTU: the largest IP packet in one channel-2 frame (1019 less the Ethernet header).
constexpr int kLanMtu = 1005;

// Reads a fixed-width text field that is NUL-padded but need not be terminated: with no NUL in the
// n bytes, the whole field is the text, so a 64-character passphrase survives intact.
std::string field_text(const uint8_t* p, size_t n) {
    size_t len = 0;
    while(len < n && p[len] != 0) len++;
    return std::string(reinterpret_cast<const char*>(p), len);
}

// Picks the namespace in order of preference: the option, then K47_LAN_NETNS, then a name derived
// from K47_NETNS by swapping its "-dev" ending for "-lan", so "k1-dev" gives "k1-lan". An empty
// result makes the constructor go without a LAN; a name that is just "-dev" or lacks the ending
// gives that too.
std::string lan_namespace_of(const std::string& given) {
    if(!given.empty()) return given;
    if(const char* lan = std::getenv("K47_LAN_NETNS"); lan != nullptr && *lan != '\0') return lan;
    const char* dev = std::getenv("K47_NETNS");
    if(dev == nullptr) return {};
    std::string name = dev;
    const std::string suffix = "-dev";
    if(name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) return {};
    return name.substr(0, name.size() - suffix.size()) + "-lan";
}

// Attaches to the TAP "lan0" inside `ns` (on a thread of its own, so no other
// thread changes namespace) and sets its MTU; the descriptor, or -1 with `why`.
int lan_attach(const std::string& ns, std::string& why) {
    int result = -1;
    // The lambda writes result and why by reference. The join below keeps both alive for the
    // thread and makes its writes visible before they are read.
    std::thread worker([&] {
        const int nsfd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
        if(nsfd < 0) {
            why = "no namespace " + ns;
            return;
        }
        // setns with CLONE_NEWNET moves just the calling thread. It has to come before
        // /dev/net/tun is opened, so that "lan0" is looked up in the LAN's namespace and not in
        // the simulator's own.
        if(::setns(nsfd, CLONE_NEWNET) != 0) {
            why = "cannot enter " + ns + ": " + std::strerror(errno);
            ::close(nsfd);
            return;
        }
        ::close(nsfd);
        const int fd = ::open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if(fd < 0) {
            why = std::string("no /dev/net/tun: ") + std::strerror(errno);
            return;
        }
        ifreq ifr{};
        // IFF_NO_PI leaves out the packet information header, so each read or write on the
        // descriptor is one bare Ethernet frame, which is what the data channel carries.
        ifr.ifr_flags = IFF_TAP | IFF_NO_PI;
        std::strncpy(ifr.ifr_name, "lan0", IFNAMSIZ - 1);
        if(::ioctl(fd, TUNSETIFF, &ifr) != 0) {
            why = "cannot attach to lan0 in " + ns + ": " + std::strerror(errno);
            ::close(fd);
            return;
        }
        // The LAN's peers send no frame the channel cannot carry; bigger packets are fragmented.
        const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // The socket serves just as a handle for the MTU ioctl. A failure here is ignored and the
        // attached descriptor is still returned.
        if(s >= 0) {
            ifreq mtu{};
            std::strncpy(mtu.ifr_name, "lan0", IFNAMSIZ - 1);
            mtu.ifr_mtu = kLanMtu;
            (void)::ioctl(s, SIOCSIFMTU, &mtu);
            ::close(s);
        }
        result = fd;
    });
    worker.join();
    return result;
}

}  // namespace

const char* wifi_security_name(uint8_t mode) { return mode < kSecurityModes ? kSecurityNames[mode] : "unknown"; }

// Reverse of wifi_security_name, ignoring case: "WPA2" gives 2. An unknown name gives -1, which
// callers must test before narrowing it to the unsigned wire byte.
int wifi_security_mode(const std::string& name) {
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return (char)std::tolower(c); });
    for(size_t i = 0; i < kSecurityModes; i++)
        if(lower == kSecurityNames[i]) return static_cast<int>(i);
    return -1;
}

// Every early return leaves the station without a reader thread but still able to answer requests;
// lan_status_ then says why there is no LAN.
WifiStation::WifiStation(WifiOptions options) : opt_(std::move(options)) {
    if(!opt_.lan) {
        lan_status_ = "no LAN (not asked for)";
        return;
    }
    const std::string ns = lan_namespace_of(opt_.lan_namespace);
    if(ns.empty()) {
        lan_status_ = "no LAN: the device has no namespace set (host mode)";
        return;
    }
    std::string why;
    lan_fd_ = lan_attach(ns, why);
    if(lan_fd_ < 0) {
        lan_status_ = "no LAN: " + why;
        return;
    }
    lan_status_ = "LAN: lan0 in " + ns;
    // Started last, since the thread uses lan_fd_ without the lock. The descriptor and the status
    // text are not changed after this point.
    reader_ = std::thread([this] { lan_reader(); });
}

WifiStation::~WifiStation() {
    {
        std::lock_guard<std::mutex> lk(m_);
        stop_ = true;
    }
    // The reader must be gone before the descriptor is closed, as it may be polling it. The lock
    // is released before the join because the reader takes m_ to see stop_. The 20 ms poll timeout
    // bounds how long an idle reader takes to notice.
    if(reader_.joinable()) reader_.join();
    if(lan_fd_ >= 0) ::close(lan_fd_);
}

void WifiStation::lan_reader() {
    // Larger than a channel frame, so an oversized LAN frame arrives with a length that shows it
    // and is counted as too long, instead of being cut to fit and forwarded.
    std::vector<uint8_t> frame(4096);
    for(;;) {
        {
            std::lock_guard<std::mutex> lk(m_);
            if(stop_) return;
        }
        pollfd pfd{lan_fd_, POLLIN, 0};
        if(::poll(&pfd, 1, 20) <= 0) continue;
        const ssize_t n = ::read(lan_fd_, frame.data(), frame.size());
        // The descriptor is non-blocking, so a read that finds nothing after all returns an error
        // and the loop simply polls again.
        if(n <= 0) continue;
        bool forward = false;
        {
            std::lock_guard<std::mutex> lk(m_);
            // Frames are read from the TAP even while the station is not up, and dropped here.
            // They therefore do not queue up and reach the device in a burst after a later
            // connect.
            if(state_ != WifiStationState::Up) {
                stats_.dropped_not_up++;
            } else if(static_cast<size_t>(n) > kFrameDataSize) {
                stats_.dropped_too_long++;
            } else {
                stats_.frames_from_lan++;
                forward = true;
            }
        }
        // Sent after m_ is released, so the co-processor is not entered with the station locked.
        // The pointer is null until wifi_services_add sets it, which happens after the constructor
        // has started this thread.
        if(forward && coprocessor != nullptr) coprocessor->send(2, frame.data(), static_cast<size_t>(n));
    }
}

void WifiStation::frame_from_device(const uint8_t* data, size_t size) {
    std::lock_guard<std::mutex> lk(m_);
    // Updated before the checks, so the maximum includes frames that are then rejected.
    stats_.longest_from_device = std::max(stats_.longest_from_device, size);
    // 14 bytes is an Ethernet header. Frames shorter than that share the dropped_too_long counter
    // with the oversized ones.
    if(size > kFrameDataSize || size < 14) {
        stats_.dropped_too_long++;
        return;
    }
    if(state_ != WifiStationState::Up) {
        stats_.dropped_not_up++;
        return;
    }
    // Without a LAN the frame is discarded and no counter moves. A failed or partial write is
    // likewise left out of frames_to_lan.
    if(lan_fd_ >= 0 && ::write(lan_fd_, data, size) == static_cast<ssize_t>(size)) stats_.frames_to_lan++;
}

// Forgets the connection as a restarted co-processor would, so the firmware must send Init again.
// The networks in range, the faults and the statistics belong to the simulation and are kept.
void WifiStation::reboot() {
    std::lock_guard<std::mutex> lk(m_);
    state_ = WifiStationState::Deinit;
    ssid_.clear();
    connected_.clear();
}

// Works in two phases: under the lock it checks the request, changes the state and fills in the
// answer; after unlocking it applies the faults and sends. A fault therefore spoils just the
// answer: a Connect hit by the "never" fault still brings the station up.
void WifiStation::request(const uint8_t* data, size_t size) {
    std::vector<uint8_t> out(kWifiResponseSize, 0);
    WifiFaults f;
    {
        std::lock_guard<std::mutex> lk(m_);
        stats_.requests++;
        // Counts a request that arrives while a delayed answer is still due. With late_ms 500 and
        // a request at 1000, the answer is due at 1500: a second request at 1200 counts, one at
        // 1500 does not.
        if(coprocessor->now_ms() < answer_due_) stats_.overlapped++;
        last_request_.assign(data, data + size);
        // The size check guards the fixed offsets read below. A request of another size is kept in
        // last_request_ and counted, but gets no answer and uses up no one-shot fault.
        if(size != kWifiRequestSize) {
            stats_.malformed_requests++;
            coprocessor->log("wifi: request of " + std::to_string(size) + " bytes ignored");
            return;
        }
        const auto type = static_cast<WifiRequest>(data[0]);
        out[0] = data[0];
        // The request's number (bytes 2-3) goes back with its answer.
        out[2] = data[2];
        out[3] = data[3];
        WifiCode code = WifiCode::Ok;
        switch(type) {
        case WifiRequest::Init:
            if(state_ != WifiStationState::Deinit) {
                code = WifiCode::AlreadyInitialized;
            } else if(faults_.init_fails) {
                // The state stays Deinit, so Init can be tried again once the fault is switched
                // off.
                code = WifiCode::FailedToInitialize;
            } else {
                state_ = WifiStationState::Down;
                std::memcpy(&out[4], opt_.mac, 6);
            }
            break;
        case WifiRequest::Deinit:
            if(state_ == WifiStationState::Deinit) {
                code = WifiCode::NotInitialized;
            } else {
                state_ = WifiStationState::Deinit;
                ssid_.clear();
                connected_.clear();
            }
            break;
        case WifiRequest::Scan:
            if(state_ == WifiStationState::Deinit) {
                code = WifiCode::NotInitialized;
            } else {
                // Networks past the limit are left out without an error, in list order and not by
                // signal strength.
                const size_t n = std::min(networks_.size(), kWifiScanMax);
                for(size_t i = 0; i < n; i++) {
                    uint8_t* r = &out[4 + i * kScanRecord];
                    std::memcpy(r, networks_[i].ssid.data(), std::min(networks_[i].ssid.size(), kWifiSsidMax));
                    r[kSsidField] = networks_[i].security;
                    // The signal travels as a two's complement byte: -48 dBm is sent as 208.
                    r[kSsidField + 1] = static_cast<uint8_t>(networks_[i].signal);
                }
                out[kScanCountAt] = static_cast<uint8_t>(n);
            }
            break;
        case WifiRequest::Connect: {
            const uint8_t* c = data + kCredentialsAt;
            const std::string ssid = field_text(c, kSsidField);
            const std::string pass = field_text(c + kSsidField, kPassField);
            const uint8_t security = c[kSsidField + kPassField];
            // The lookup uses the SSID alone; add_network keeps SSIDs unique, and in a list from
            // set_networks the first match wins.
            const auto net = std::find_if(networks_.begin(), networks_.end(),
                                          [&](const WifiNetwork& w) { return w.ssid == ssid; });
            if(state_ == WifiStationState::Deinit) {
                code = WifiCode::NotInitialized;
            } else if(state_ == WifiStationState::Up) {
                code = WifiCode::AlreadyConnected;
            } else if(net == networks_.end()) {
                code = WifiCode::AccessPointNotFound;
                coprocessor->log("wifi: no network \"" + ssid + "\" in range");
            } else if(net->security != 0 && (security != net->security || pass != net->passphrase)) {
                // A wrong passphrase or security mode: the access point refuses the station.
                code = WifiCode::Error;
                coprocessor->log("wifi: \"" + ssid + "\" refused the credentials");
            } else {
                state_ = WifiStationState::Up;
                ssid_ = ssid;
                // Keeps request bytes 4 to 167 as received, 164 in all, so that GetInfo can give
                // them back unchanged. Non-empty connected_ thus goes with the Up state.
                connected_.assign(data + kCredentialsAt, data + kIpConfigAt + kIpConfigSize);
                coprocessor->log("wifi: connected to \"" + ssid + "\"");
            }
            break;
        }
        case WifiRequest::Disconnect:
            if(state_ == WifiStationState::Deinit) {
                code = WifiCode::NotInitialized;
            } else if(state_ != WifiStationState::Up) {
                code = WifiCode::NotValidForThisCommand;
            } else {
                state_ = WifiStationState::Down;
                ssid_.clear();
                connected_.clear();
            }
            break;
        case WifiRequest::GetInfo:
            // GetInfo succeeds in every state. Without a connection the SSID, security and IP
            // fields stay zero and just the state byte is filled in.
            if(!connected_.empty()) {
                // SSID and security as connected, then the IP configuration the firmware gave.
                std::memcpy(&out[4], connected_.data(), kSsidField);
                out[4 + kSsidField] = connected_[kSsidField + kPassField];
                // Within connected_ the IP configuration starts at 104 - 4 = 100. In the answer it
                // starts at byte 40, since the SSID and security take bytes 4 to 38.
                std::memcpy(&out[4 + 36], connected_.data() + (kIpConfigAt - kCredentialsAt), kIpConfigSize);
            }
            out[4 + kInfoStateAt] = static_cast<uint8_t>(state_);
            break;
        default:
            code = WifiCode::Error;
            break;
        }
        out[1] = static_cast<uint8_t>(code);
        f = faults_;
        // These four faults hit one well-formed request and are then cleared, even those that
        // "never" overrides. late_ms and init_fails stay until changed.
        faults_.never = faults_.twice = faults_.wrong_type = faults_.wrong_size = false;
        // Without a delay this equals the current time, so the next request is not counted as
        // overlapped; an answer that will not come sets no due time.
        answer_due_ = f.never ? 0 : coprocessor->now_ms() + f.late_ms;
    }
    if(f.never) {
        coprocessor->log("wifi: fault: request of type " + std::to_string(data[0]) + " never answered");
        return;
    }
    // Turns the type into the next one, wrapping from 5 to 0, while the request's number and the
    // rest stay right.
    if(f.wrong_type) out[0] = static_cast<uint8_t>((out[0] + 1) % 6);
    // One byte short, so the answer no longer has kWifiResponseSize bytes.
    if(f.wrong_size) out.pop_back();
    const int copies = f.twice ? 2 : 1;
    for(int i = 0; i < copies; i++) {
        // With both "late" and "twice" set, both copies are delayed.
        if(f.late_ms > 0) {
            coprocessor->send_at(coprocessor->now_ms() + f.late_ms, 1, out);
        } else {
            coprocessor->send(1, out);
        }
    }
}

// Replaces the whole list without the checks of add_network. A current connection is kept even if
// its network is gone from the new list.
void WifiStation::set_networks(std::vector<WifiNetwork> networks) {
    std::lock_guard<std::mutex> lk(m_);
    networks_ = std::move(networks);
}

std::vector<WifiNetwork> WifiStation::networks() {
    std::lock_guard<std::mutex> lk(m_);
    return networks_;
}

void WifiStation::add_network(const WifiNetwork& network) {
    if(network.ssid.empty() || network.ssid.size() > kWifiSsidMax)
        throw std::runtime_error("an SSID has 1 to 33 characters");
    if(network.security >= kSecurityModes) throw std::runtime_error("no such security mode");
    // A passphrase of 64 characters fills its field with no NUL, which field_text reads correctly.
    if(network.passphrase.size() > kPassField) throw std::runtime_error("a passphrase has at most 64 characters");
    std::lock_guard<std::mutex> lk(m_);
    for(WifiNetwork& w : networks_) {
        // A known SSID is overwritten in place, so it keeps its position in scan answers.
        if(w.ssid == network.ssid) {
            w = network;
            return;
        }
    }
    networks_.push_back(network);
}

// Returns false if no network had this SSID. A station already connected to it stays up.
bool WifiStation::remove_network(const std::string& ssid) {
    std::lock_guard<std::mutex> lk(m_);
    const auto before = networks_.size();
    networks_.erase(std::remove_if(networks_.begin(), networks_.end(), [&](const WifiNetwork& w) { return w.ssid == ssid; }),
                    networks_.end());
    return networks_.size() != before;
}

WifiFaults WifiStation::faults() {
    std::lock_guard<std::mutex> lk(m_);
    return faults_;
}

void WifiStation::set_faults(const WifiFaults& faults) {
    std::lock_guard<std::mutex> lk(m_);
    faults_ = faults;
}

WifiStats WifiStation::stats() {
    std::lock_guard<std::mutex> lk(m_);
    return stats_;
}

WifiStationState WifiStation::state() {
    std::lock_guard<std::mutex> lk(m_);
    return state_;
}

std::string WifiStation::connected_ssid() {
    std::lock_guard<std::mutex> lk(m_);
    return ssid_;
}

// Returns a copy, so the caller can inspect it while new requests arrive. It may be a request that
// was ignored for its size.
std::vector<uint8_t> WifiStation::last_request() {
    std::lock_guard<std::mutex> lk(m_);
    return last_request_;
}

// Needs no lock, because lan_fd_ is set in the constructor and left alone until destruction; the
// same holds for lan_status_ below.
bool WifiStation::lan_attached() { return lan_fd_ >= 0; }

std::string WifiStation::lan_status() { return lan_status_; }

std::string WifiStation::describe() {
    std::lock_guard<std::mutex> lk(m_);
    // Indexed by the numeric value of the state, so the order must follow the enumeration.
    static const char* const states[] = {"deinit", "down", "up"};
    std::ostringstream o;
    char mac[18];
    std::snprintf(mac, sizeof(mac), "%02x:%02x:%02x:%02x:%02x:%02x", opt_.mac[0], opt_.mac[1], opt_.mac[2], opt_.mac[3],
                  opt_.mac[4], opt_.mac[5]);
    o << "state " << states[static_cast<unsigned>(state_)] << "\n"
      << "ssid " << ssid_ << "\n"
      << "mac " << mac << "\n"
      << lan_status_ << "\n"
      << "requests " << stats_.requests << "\nmalformed_requests " << stats_.malformed_requests << "\n"
      << "overlapped " << stats_.overlapped << "\n"
      << "frames_to_lan " << stats_.frames_to_lan << "\nframes_from_lan " << stats_.frames_from_lan << "\n"
      << "dropped_not_up " << stats_.dropped_not_up << "\ndropped_too_long " << stats_.dropped_too_long << "\n"
      << "longest_from_device " << stats_.longest_from_device << "\n";
    return o.str();
}

void WifiControlService::on_frame(const uint8_t* data, size_t size) { station_->request(data, size); }

void WifiControlService::on_boot_sync() { station_->reboot(); }

void WifiDataService::on_frame(const uint8_t* data, size_t size) { station_->frame_from_device(data, size); }

namespace {

constexpr const char* kUsage =
    "usage: wifi [status] | networks | network add <ssid> <security> [<passphrase>] [<signal dBm>] | "
    "network remove <ssid> | networks clear | networks many <count> | "
    "fault late <ms> | fault never | fault twice | fault wrong-type | fault wrong-size | fault init-fails [on|off] | "
    "fault clear";

// Walks the copy returned by networks(), so the lock is not held while formatting. Passphrases are
// not printed.
std::string networks_text(WifiStation& s) {
    std::ostringstream o;
    for(const WifiNetwork& w : s.networks())
        o << w.ssid << " " << wifi_security_name(w.security) << " " << static_cast<int>(w.signal) << "\n";
    const std::string t = o.str();
    return t.empty() ? "none\n" : t;
}

// Here a[0] is the command word itself, so arguments start at a[1]. Success without output returns
// an empty string; errors are thrown as exceptions with the text for the user.
std::string command(WifiStation& s, const std::vector<std::string>& a) {
    if(a.size() == 1 || (a.size() == 2 && a[1] == "status")) return s.describe();
    if(a.size() == 2 && a[1] == "networks") return networks_text(s);
    if(a.size() == 3 && a[1] == "networks" && a[2] == "clear") {
        s.set_networks({});
        return {};
    }
    if(a.size() == 4 && a[1] == "networks" && a[2] == "many") {
        const long n = control_number(a[3], 1, 200);
        std::vector<WifiNetwork> many;
        // Makes a list that can exceed one scan answer. Signals run from -30 down to -89 and
        // repeat after 60 networks: net61 gets -31.
        for(long i = 0; i < n; i++) many.push_back({"net" + std::to_string(i), 2, "passphrase" + std::to_string(i),
                                                    static_cast<int8_t>(-30 - (i % 60))});
        s.set_networks(many);
        return {};
    }
    if(a.size() >= 5 && a.size() <= 6 && a[1] == "network" && a[2] == "add") {
        WifiNetwork w;
        w.ssid = a[3];
        const int mode = wifi_security_mode(a[4]);
        if(mode < 0) throw std::runtime_error("unknown security " + a[4] + " (open, wpa, wpa2, wpa3, ...)");
        w.security = static_cast<uint8_t>(mode);
        size_t at = 5;
        if(mode != 0) {
            if(a.size() <= at) throw std::runtime_error("a secured network needs a passphrase");
            w.passphrase = a[at++];
        }
        if(a.size() > at) w.signal = static_cast<int8_t>(control_number(a[at], -127, 0));
        s.add_network(w);
        return {};
    }
    if(a.size() == 4 && a[1] == "network" && a[2] == "remove") {
        if(!s.remove_network(a[3])) throw std::runtime_error("no network " + a[3]);
        return {};
    }
    if(a.size() >= 3 && a[1] == "fault") {
        // Starts from the current faults and changes one, so commands add up: "fault late 500"
        // followed by "fault twice" leaves both set until "fault clear".
        WifiFaults f = s.faults();
        const std::string& n = a[2];
        if(n == "late" && a.size() == 4) f.late_ms = static_cast<uint32_t>(control_number(a[3], 0, 600000));
        else if(n == "never" && a.size() == 3) f.never = true;
        else if(n == "twice" && a.size() == 3) f.twice = true;
        else if(n == "wrong-type" && a.size() == 3) f.wrong_type = true;
        else if(n == "wrong-size" && a.size() == 3) f.wrong_size = true;
        else if(n == "init-fails") f.init_fails = a.size() < 4 || a[3] == "on";
        else if(n == "clear" && a.size() == 3) f = WifiFaults{};
        else throw std::runtime_error(kUsage);
        s.set_faults(f);
        return {};
    }
    throw std::runtime_error(kUsage);
}

// Allocated on the heap and not deleted, so no static destructor tears down the station at program
// exit. The pointer is empty until wifi_services_add_default fills it through this reference.
std::shared_ptr<WifiStation>& default_station() {
    static auto* s = new std::shared_ptr<WifiStation>;
    return *s;
}

}  // namespace

void WifiControlService::register_commands() {
    // The handler captures a bare pointer and does not keep the station alive, so the station must
    // outlive the registered command.
    WifiStation* s = station_.get();
    k47sim::control_register("wifi", "the co-processor's Wi-Fi station: status, networks in range, faults",
                             [s](const std::vector<std::string>& a) { return command(*s, a); });
}

std::shared_ptr<WifiStation> wifi_services_add(Coprocessor& coprocessor, WifiOptions options) {
    auto station = std::make_shared<WifiStation>(std::move(options));
    // Set before the services are added, because request() uses the pointer without a null test.
    // Both services share this one station, so a Connect on the control side opens the data side.
    station->coprocessor = &coprocessor;
    coprocessor.add_service(std::make_shared<WifiControlService>(station));
    coprocessor.add_service(std::make_shared<WifiDataService>(station));
    coprocessor.log("wifi: " + station->lan_status());
    return station;
}

std::shared_ptr<WifiStation> wifi_station_default() { return default_station(); }

void wifi_services_add_default(Coprocessor& coprocessor) {
    default_station() = wifi_services_add(coprocessor);
    // One network in range to begin with; the control command changes the list.
    default_station()->set_networks({{"k47-lan", 2, "k47-passphrase", -48}});
    // A missing LAN is reported but is not fatal: scans and connects still work, and frames from
    // the device go nowhere.
    if(!default_station()->lan_attached())
        std::fprintf(stderr, "k47-sim: Wi-Fi has no LAN (%s)\n", default_station()->lan_status().c_str());
}

}  // namespace sim::coprocessor
