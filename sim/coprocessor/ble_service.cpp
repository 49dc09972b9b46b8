// Channel 5 of the emulator: the GATT server the host describes, its state
// answers and a simulated central.
#include "sim/coprocessor/ble.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "control.h"

namespace sim::coprocessor {

using k47sim::control_unsigned;

namespace {

// BleService also compares the size of its database with this count: the state becomes Ready only
// when all four services have been described.
constexpr unsigned kServiceCount = 4;
constexpr const char* kServiceNames[kServiceCount] = {"device_info", "battery", "uart", "hm10"};
// What the co-processor takes in one frame for a service (the host's limit too).
constexpr size_t kServiceFrameMax = 70;

// Two hex digits a byte with a space before each but the first: 0a and ff give "0a ff". The buffer
// of four holds a space, two digits and the terminator.
std::string hex(const std::vector<uint8_t>& bytes) {
    std::string out;
    char two[4];
    for(size_t i = 0; i < bytes.size(); i++) {
        std::snprintf(two, sizeof(two), i ? " %02x" : "%02x", bytes[i]);
        out += two;
    }
    return out;
}

// Text up to the first zero byte, or an empty string if a byte before it is not printable ASCII,
// so callers show the text only when there is some. 4b 34 37 00 ff gives "K47": what follows the
// zero is not looked at.
std::string printable(const std::vector<uint8_t>& bytes) {
    std::string out;
    for(uint8_t b : bytes) {
        if(b == 0) break;
        if(b < 0x20 || b > 0x7E) return std::string();
        out.push_back(static_cast<char>(b));
    }
    return out;
}

// Tries the table first; a word that is not in it is parsed as a number, with 3 passed as its
// upper limit. Either way the result indexes kServiceNames.
uint8_t service_named(const std::string& name) {
    for(unsigned i = 0; i < kServiceCount; i++)
        if(name == kServiceNames[i]) return static_cast<uint8_t>(i);
    return static_cast<uint8_t>(control_unsigned(name, kServiceCount - 1));
}

constexpr const char* kUsage =
    "usage: ble [status | services | value <service> <characteristic> | connect | disconnect | "
    "read <service> <characteristic> | write <service> <characteristic> <hex bytes> | notifications | "
    "requests | fault no-answer [on|off] | fault late <ms> | fault oversize <bytes> | fault flood <frames> | "
    "fault clear]; services: device_info, battery, uart, hm10 or 0-3";

}  // namespace

const char* ble_state_name(BleState state) {
    switch(state) {
    case BleState::Reset: return "reset";
    case BleState::Initialization: return "initialization";
    case BleState::Ready: return "ready";
    case BleState::Advertising: return "advertising";
    case BleState::Connected: return "connected";
    case BleState::Error: return "error";
    }
    // Reached only by a value outside the enum. The switch has no default, so a compiler can warn
    // when a new state is left out.
    return "?";
}

const char* ble_service_name(uint8_t index) { return index < kServiceCount ? kServiceNames[index] : "?"; }

// Lays out the header (type, command, service, a zero byte, then the data length in four bytes,
// low byte first) and appends the data. A length of 300 is written as 2c 01 00 00. on_frame reads
// the same layout back.
std::vector<uint8_t> ble_frame(BleFrameType type, BleCommand command, uint8_t service,
                               const std::vector<uint8_t>& data) {
    std::vector<uint8_t> f(kBleHeaderSize, 0);
    f[0] = static_cast<uint8_t>(type);
    f[1] = static_cast<uint8_t>(command);
    f[2] = service;
    const uint32_t n = static_cast<uint32_t>(data.size());
    for(unsigned i = 0; i < 4; i++) f[4 + i] = static_cast<uint8_t>(n >> (8 * i));
    f.insert(f.end(), data.begin(), data.end());
    return f;
}

// The pointer goes into this object's own vector: it holds only while the service lives and its
// characteristics are not replaced. Inside BleService that means under m_, or on a copy.
const BleCharacteristic* BleGattService::find(uint8_t characteristic) const {
    for(const auto& c : characteristics)
        if(c.index == characteristic) return &c;
    return nullptr;
}

// Responses and what the faults add to them.
void BleService::answer_locked(const std::vector<uint8_t>& frame, std::vector<std::vector<uint8_t>>& out) {
    // The flood goes out ahead of the real answer, as unasked status responses, and is used up by
    // one answer. It comes before the no-answer test, so with both faults set the extra frames are
    // still sent.
    if(faults_.flood_next > 0) {
        for(unsigned i = 0; i < faults_.flood_next; i++)
            out.push_back(ble_frame(BleFrameType::Response, BleCommand::GetStatus, 0,
                                    {static_cast<uint8_t>(state_)}));
        faults_.flood_next = 0;
    }
    // Leaves before the oversize step, so an armed oversize waits until answers are given again.
    if(faults_.no_answer) return;
    // Padding works on a copy. A size no longer than the frame changes nothing and stays armed for
    // a later, shorter answer; a larger one is spent here.
    std::vector<uint8_t> f = frame;
    if(faults_.oversize_next > f.size()) {
        // The header still claims its own data; the frame is longer than it says.
        f.resize(faults_.oversize_next, 0xEE);
        faults_.oversize_next = 0;
    }
    out.push_back(std::move(f));
}

// Takes m_ itself, and m_ is not recursive, so callers must have released it. The delay is copied
// out first, and the lock is not held while frames are sent.
void BleService::emit(std::vector<std::vector<uint8_t>>& frames) {
    uint32_t late;
    {
        std::lock_guard<std::mutex> lk(m_);
        late = faults_.late_ms;
    }
    // The due time is computed for each frame from the current time, so with a delay of 200 a
    // frame handled at 1000 is due at 1200. The delay covers write requests as well as answers.
    for(auto& f : frames) {
        if(late > 0) coprocessor->send_at(coprocessor->now_ms() + late, channel(), f);
        else coprocessor->send(channel(), f);
    }
}

void BleService::on_frame(const uint8_t* data, size_t size) {
    // Filled under the lock and sent after it. The early returns below skip emit, which loses
    // nothing because no answer has been queued by then.
    std::vector<std::vector<uint8_t>> out;
    {
        std::lock_guard<std::mutex> lk(m_);
        // The fixed header bytes are read only after this check; a shorter frame is counted and
        // dropped.
        if(size < kBleHeaderSize) {
            malformed_++;
            return;
        }
        const uint8_t type = data[0], command = data[1], index = data[2];
        // The claimed data length, low byte first. Below it is the bound for reads of the body,
        // and it may be less than what arrived but not more.
        const uint32_t length = static_cast<uint32_t>(data[4]) | static_cast<uint32_t>(data[5]) << 8 |
                                static_cast<uint32_t>(data[6]) << 16 | static_cast<uint32_t>(data[7]) << 24;
        const uint8_t* body = data + kBleHeaderSize;
        const size_t body_size = size - kBleHeaderSize;
        if(length > body_size || type > 2 || command > 6) {
            malformed_++;
            return;
        }
        // Logged before the command's own checks, so a ServiceInit refused further down still
        // shows among the requests. Both logs are pushed together so that their entries pair up by
        // position.
        if(type == static_cast<uint8_t>(BleFrameType::Request)) {
            requests_.push(static_cast<BleCommand>(command));
            request_times_.push(coprocessor->now_ms());
        }
        switch(static_cast<BleCommand>(command)) {
        case BleCommand::GetStatus:
            // Only type 0 is answered; other types of this command are ignored without being
            // counted as malformed.
            if(type != 0) break;
            answer_locked(ble_frame(BleFrameType::Response, BleCommand::GetStatus, 0, {static_cast<uint8_t>(state_)}),
                          out);
            break;
        case BleCommand::Enable:
            if(type != 0) break;
            // A connected central stays connected when the host enables again; every other state
            // goes to Advertising, however many services are described.
            if(state_ != BleState::Connected) state_ = BleState::Advertising;
            answer_locked(ble_frame(BleFrameType::Response, BleCommand::Enable, 0), out);
            break;
        case BleCommand::Disable:
            if(type != 0) break;
            // Ends advertising and any connection. Where it lands depends on the database: Ready
            // with all four services, otherwise Initialization, even from Reset.
            state_ = db_.size() == kServiceCount ? BleState::Ready : BleState::Initialization;
            answer_locked(ble_frame(BleFrameType::Response, BleCommand::Disable, 0), out);
            break;
        case BleCommand::ServiceInit: {
            if(type != 0 || index >= kServiceCount || size > kServiceFrameMax || length < 1) {
                malformed_++;
                break;
            }
            // Built aside and put into the database only once the whole body has parsed, so a bad
            // frame leaves the earlier description as it was.
            BleGattService service;
            service.index = index;
            // The body is a count, then an index, a length and the value bytes for each
            // characteristic. 01 00 03 61 62 63 has length 6: one characteristic, index 0, three
            // bytes; at goes from 1 to 1 + 2 + 3 = 6, which matches.
            const unsigned n = body[0];
            size_t at = 1;
            bool ok = true;
            for(unsigned i = 0; i < n && ok; i++) {
                // The first test keeps the read of the length byte at + 1 inside the data; the
                // second keeps the value inside it.
                if(at + 2 > length || at + 2 + body[at + 1] > length) {
                    ok = false;
                    break;
                }
                BleCharacteristic c;
                c.index = body[at];
                c.value.assign(body + at + 2, body + at + 2 + body[at + 1]);
                service.characteristics.push_back(std::move(c));
                at += 2 + body[at + 1];
            }
            // Bytes left over after the last characteristic make the frame malformed too, not only
            // ones that are missing.
            if(!ok || at != length) {
                malformed_++;
                break;
            }
            bool found = false;
            for(auto& s : db_) {
                if(s.index != index) continue;
                // Describing a service again replaces its values and notification counts; only the
                // number of inits carries on. This keeps one entry per index, which the comparison
                // of db_.size() with kServiceCount relies on.
                service.inits = s.inits + 1;
                s = std::move(service);
                found = true;
            }
            if(!found) {
                service.inits = 1;
                db_.push_back(std::move(service));
            }
            // Two separate steps, so one frame can take both. A service described again while
            // advertising or connected leaves the state alone.
            if(state_ == BleState::Reset) state_ = BleState::Initialization;
            if(state_ == BleState::Initialization && db_.size() == kServiceCount) state_ = BleState::Ready;
            answer_locked(ble_frame(BleFrameType::Response, BleCommand::ServiceInit, index), out);
            break;
        }
        case BleCommand::ServiceNotify: {
            // The length is tested before body[1] is read. The body is a characteristic index, a
            // value length and the value; unlike ServiceInit, extra bytes after it are accepted.
            if(type != static_cast<uint8_t>(BleFrameType::Notification) || length < 2 || 2u + body[1] > length) {
                malformed_++;
                break;
            }
            for(auto& s : db_) {
                if(s.index != index) continue;
                for(auto& c : s.characteristics) {
                    if(c.index != body[0]) continue;
                    // The stored value and its count change whether or not a central is there;
                    // only a connected one gets an entry in the log. An unknown service or
                    // characteristic is passed over silently.
                    c.value.assign(body + 2, body + 2 + body[1]);
                    c.notifications++;
                    if(state_ == BleState::Connected) notifications_.push({index, c.index, c.value});
                }
            }
            break;
        }
        default:
            // What a service sends again when asked (ServiceRead, ServiceWrite): nothing to keep.
            break;
        }
    }
    emit(out);
}

void BleService::on_boot_sync() {
    // A co-processor that booted knows nothing of the host's services.
    std::lock_guard<std::mutex> lk(m_);
    // Faults, the request logs, the malformed count and the notification log survive a boot.
    state_ = BleState::Reset;
    db_.clear();
}

BleState BleService::state() {
    std::lock_guard<std::mutex> lk(m_);
    return state_;
}

std::vector<BleGattService> BleService::services() {
    std::lock_guard<std::mutex> lk(m_);
    std::vector<BleGattService> out;
    // Copies in index order, whatever order the host described them in.
    for(unsigned i = 0; i < kServiceCount; i++)
        for(const auto& s : db_)
            if(s.index == i) out.push_back(s);
    return out;
}

// Returns a copy, so the caller can use it without the lock and does not see later changes.
std::optional<BleGattService> BleService::service_at(uint8_t index) {
    std::lock_guard<std::mutex> lk(m_);
    for(const auto& s : db_)
        if(s.index == index) return s;
    return std::nullopt;
}

std::vector<BleCommand> BleService::requests() {
    std::lock_guard<std::mutex> lk(m_);
    return requests_.snapshot();
}

std::vector<uint64_t> BleService::request_times() {
    std::lock_guard<std::mutex> lk(m_);
    return request_times_.snapshot();
}

uint64_t BleService::malformed() {
    std::lock_guard<std::mutex> lk(m_);
    return malformed_;
}

std::vector<BleNotification> BleService::notifications() {
    std::lock_guard<std::mutex> lk(m_);
    return notifications_.snapshot();
}

BleFaults BleService::faults() {
    std::lock_guard<std::mutex> lk(m_);
    return faults_;
}

void BleService::set_faults(const BleFaults& faults) {
    std::lock_guard<std::mutex> lk(m_);
    faults_ = faults;
}

// Returns an empty string on success and the reason otherwise, as disconnect, read and write do.
// Only an advertising co-processor can be connected to.
std::string BleService::connect() {
    std::lock_guard<std::mutex> lk(m_);
    if(state_ == BleState::Connected) return "already connected";
    if(state_ != BleState::Advertising) return std::string("not advertising (") + ble_state_name(state_) + ")";
    state_ = BleState::Connected;
    // The log covers one connection: it stays readable after a disconnect and is emptied by the
    // next connect.
    notifications_.clear();
    return std::string();
}

std::string BleService::disconnect() {
    std::lock_guard<std::mutex> lk(m_);
    if(state_ != BleState::Connected) return "not connected";
    // Back to advertising, so a central can connect again without another Enable from the host.
    state_ = BleState::Advertising;
    return std::string();
}

// Answers from the value held here; no frame goes to the host.
std::string BleService::read(uint8_t service, uint8_t characteristic, std::vector<uint8_t>* value) {
    std::lock_guard<std::mutex> lk(m_);
    if(state_ != BleState::Connected) return "not connected";
    for(const auto& s : db_) {
        if(s.index != service) continue;
        const BleCharacteristic* c = s.find(characteristic);
        if(c == nullptr) break;
        *value = c->value;
        return std::string();
    }
    return "no such characteristic";
}

std::string BleService::write(uint8_t service, uint8_t characteristic, const std::vector<uint8_t>& value) {
    std::vector<std::vector<uint8_t>> out;
    {
        std::lock_guard<std::mutex> lk(m_);
        if(state_ != BleState::Connected) return "not connected";
        // The value shares the frame limit of 70 with the header and two bytes for index and
        // length, which leaves the 60 bytes named in the message.
        if(value.empty() || kBleHeaderSize + 2 + value.size() > kServiceFrameMax) return "value of 1 to 60 bytes";
        BleCharacteristic* target = nullptr;
        for(auto& s : db_)
            if(s.index == service)
                for(auto& c : s.characteristics)
                    if(c.index == characteristic) target = &c;
        if(target == nullptr) return "no such characteristic";
        target->value = value;
        // The host hears of the write as a ServiceWrite request for the service.
        std::vector<uint8_t> data = {characteristic, static_cast<uint8_t>(value.size())};
        // Writing 41 42 to characteristic 1 gives the data 01 02 41 42, the layout ServiceNotify
        // also uses. The frame does not pass through answer_locked, so of the faults only the
        // delay touches it.
        data.insert(data.end(), value.begin(), value.end());
        out.push_back(ble_frame(BleFrameType::Request, BleCommand::ServiceWrite, service, data));
    }
    emit(out);
    return std::string();
}

std::string BleService::describe() {
    const std::vector<BleGattService> db = services();
    std::ostringstream o;
    o << "state " << ble_state_name(state()) << "\n";
    for(const auto& s : db) {
        o << "service " << static_cast<unsigned>(s.index) << " " << ble_service_name(s.index) << " inits " << s.inits
          << "\n";
        for(const auto& c : s.characteristics) {
            o << "  characteristic " << static_cast<unsigned>(c.index) << ": " << hex(c.value);
            const std::string text = printable(c.value);
            if(!text.empty()) o << " \"" << text << "\"";
            o << " (notified " << c.notifications << ")\n";
        }
    }
    return o.str();
}

// The handler keeps a bare this, so the service must outlive the registered command.
void BleService::register_commands() {
    k47sim::control_register("ble", "the co-processor's BLE: status, services, value, connect, read, write, disconnect, "
                                    "notifications, requests, fault",
                             [this](const std::vector<std::string>& a) {
        if(a.size() == 1 || a[1] == "status" || a[1] == "services") return describe();
        const std::string& w = a[1];
        // Turns the error text of the calls above into an exception; an empty text passes.
        auto check = [](const std::string& error) {
            if(!error.empty()) throw std::runtime_error(error);
        };
        if(w == "value" && a.size() == 4) {
            // The copy in s has to stay in scope while c is used, since c points into it.
            const auto s = service_at(service_named(a[2]));
            const BleCharacteristic* c = s ? s->find(static_cast<uint8_t>(control_unsigned(a[3], 255))) : nullptr;
            if(c == nullptr) throw std::runtime_error("no such characteristic");
            return hex(c->value) + "\n";
        }
        if(w == "connect" && a.size() == 2) {
            check(connect());
            return std::string();
        }
        if(w == "disconnect" && a.size() == 2) {
            check(disconnect());
            return std::string();
        }
        if(w == "read" && a.size() == 4) {
            std::vector<uint8_t> v;
            check(read(service_named(a[2]), static_cast<uint8_t>(control_unsigned(a[3], 255)), &v));
            const std::string text = printable(v);
            return hex(v) + (text.empty() ? "" : " \"" + text + "\"") + "\n";
        }
        if(w == "write" && a.size() >= 5) {
            std::vector<uint8_t> v;
            // Each word is given a 0x prefix, so bytes are typed as plain hex: 41 becomes 0x41,
            // which is 65.
            for(size_t i = 4; i < a.size(); i++) v.push_back(static_cast<uint8_t>(control_unsigned("0x" + a[i], 255)));
            check(write(service_named(a[2]), static_cast<uint8_t>(control_unsigned(a[3], 255)), v));
            return std::string();
        }
        if(w == "notifications" && a.size() == 2) {
            std::string out;
            for(const auto& n : notifications())
                out += std::string(ble_service_name(n.service)) + " " + std::to_string(n.characteristic) + ": " +
                       hex(n.value) + "\n";
            return out.empty() ? std::string("none\n") : out;
        }
        if(w == "requests" && a.size() == 2) {
            static const char* names[] = {"Enable", "Disable", "GetStatus", "ServiceInit", "ServiceRead",
                                          "ServiceWrite", "ServiceNotify"};
            const auto r = requests();
            const auto t = request_times();
            std::string out;
            // One line per request, its time in milliseconds first. on_frame refuses commands
            // above 6 before logging, so the seven names cover what can be here.
            for(size_t i = 0; i < r.size(); i++)
                out += std::to_string(t[i]) + " " + names[static_cast<unsigned>(r[i]) % 7] + "\n";
            return out.empty() ? std::string("none\n") : out;
        }
        if(w == "fault" && a.size() >= 3) {
            // Starts from the faults now set and changes one, so faults given in separate commands
            // add up; clear puts them all back to their defaults.
            BleFaults f = faults();
            const std::string& n = a[2];
            // Without a further word the fault is switched on; any word other than "on" switches
            // it off.
            if(n == "no-answer") f.no_answer = a.size() < 4 || a[3] == "on";
            else if(n == "late" && a.size() == 4) f.late_ms = static_cast<uint32_t>(control_unsigned(a[3], 600000));
            else if(n == "oversize" && a.size() == 4) f.oversize_next = control_unsigned(a[3], kFrameDataSize);
            else if(n == "flood" && a.size() == 4) f.flood_next = static_cast<unsigned>(control_unsigned(a[3], 1000));
            else if(n == "clear") f = BleFaults{};
            else throw std::runtime_error(kUsage);
            set_faults(f);
            return std::string();
        }
        throw std::runtime_error(kUsage);
    });
}

std::shared_ptr<BleService> ble_service_make() { return std::make_shared<BleService>(); }

}  // namespace sim::coprocessor
