// The PD source at the cable's far end: the wire format (header, power data
// objects, request objects) and a source's side of the dialogue.
#include "sim/board/pd_source.h"

#include "sim/board/charger.h"

#include <cstdio>

namespace sim::board {
namespace {

using sim::chip::ucpd_send;

// The source sends with this ordered set, and ucpd_message() logs and drops a message that came
// with another one.
constexpr uint8_t kSop = 0;

// Returns null for a type without a name here; message_name() and send_control_locked() then build
// a text from the number.
const char* control_name(uint8_t type) {
    switch(type) {
    case PdGoodCrc: return "GoodCRC";
    case 2: return "GotoMin";
    case PdAccept: return "Accept";
    case PdReject: return "Reject";
    case PdPing: return "Ping";
    case PdPsRdy: return "PS_RDY";
    case PdGetSourceCap: return "Get_Source_Cap";
    case PdGetSinkCap: return "Get_Sink_Cap";
    case PdWait: return "Wait";
    case PdSoftReset: return "Soft_Reset";
    case PdNotSupported: return "Not_Supported";
    default: return nullptr;
    }
}

const char* data_name(uint8_t type) {
    switch(type) {
    case PdSourceCapabilities: return "Source_Capabilities";
    case PdRequest: return "Request";
    case PdSinkCapabilities: return "Sink_Capabilities";
    case PdVendorDefined: return "Vendor_Defined";
    default: return nullptr;
    }
}

// The same type number means different things with and without data objects, so the object count
// picks the table: type 1 is GoodCRC with none and Source_Capabilities with one or more. An
// extended message takes neither name and shows as "Extended" and its number.
std::string message_name(const PdHeader& h) {
    const char* name = h.objects == 0 ? control_name(h.type) : data_name(h.type);
    if(name != nullptr && !h.extended) return name;
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%s%u", h.extended ? "Extended" : (h.objects ? "Data" : "Control"), h.type);
    return buf;
}

std::string supply_text(const PdSupply& s) {
    char buf[64];
    if(s.programmable)
        std::snprintf(buf, sizeof(buf), "pps %u-%u mV %u mA", s.min_mv, s.max_mv, s.max_ma);
    else
        std::snprintf(buf, sizeof(buf), "fixed %u mV %u mA", s.min_mv, s.max_ma);
    return buf;
}

void put16(std::vector<uint8_t>& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(std::vector<uint8_t>& b, uint32_t v) {
    for(int i = 0; i < 4; i++) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Reads four bytes, lowest first, without a bounds check. The caller must know that at + 4 bytes
// are there; ucpd_message() does so through its complete flag.
uint32_t get32(const std::vector<uint8_t>& b, size_t at) {
    uint32_t v = 0;
    for(int i = 0; i < 4; i++) v |= static_cast<uint32_t>(b[at + i]) << (8 * i);
    return v;
}

}  // namespace

// Packs the 16-bit header; each field is masked, so an oversized value is cut and cannot spill
// into its neighbour. Type 3, no objects, id 2, source, revision 2 gives 0x003 | 0x120 | 0x080 |
// 0x400 = 0x5A3.
uint16_t pd_header(uint8_t type, uint8_t objects, uint8_t msg_id, bool source, uint8_t revision) {
    uint16_t h = type & 0x1Fu;
    if(source) h |= (1u << 5) | (1u << 8);  // data role DFP, power role source
    h |= (revision & 3u) << 6;
    h |= (msg_id & 7u) << 9;
    h |= (objects & 7u) << 12;
    return h;
}

// Integer division rounds down to the wire's units. Programmable supplies use 100 mV and 50 mA
// steps: 3300-11000 mV at 3000 mA becomes 33, 110 and 60, so 0xC0DC213C.
uint32_t pd_supply_object(const PdSupply& s) {
    if(s.programmable) {
        const uint32_t max = s.max_mv / 100, min = s.min_mv / 100, ma = s.max_ma / 50;
        return (3u << 30) | ((max & 0xFFu) << 17) | ((min & 0xFFu) << 8) | (ma & 0x7Fu);
    }
    // Fixed supplies use 50 mV and 10 mA steps, and their voltage is held in min_mv: 9000 mV at
    // 3000 mA is 180 << 10 | 300 = 0x2D12C.
    return ((s.min_mv / 50 & 0x3FFu) << 10) | (s.max_ma / 10 & 0x3FFu);
}

PdHeader pd_parse_header(uint16_t h) {
    PdHeader p;
    p.type = h & 0x1Fu;
    p.dfp = h & (1u << 5);
    p.revision = (h >> 6) & 3u;
    p.source = h & (1u << 8);
    p.msg_id = (h >> 9) & 7u;
    p.objects = (h >> 12) & 7u;
    p.extended = h & (1u << 15);
    return p;
}

// The object does not say which layout it has, so the caller must first look up the supply at its
// position. Programmable requests count 20 mV and 50 mA steps (450 and 60 mean 9000 mV and 3000
// mA). Fixed ones carry two currents in 10 mA steps and no voltage, so mv stays 0.
PdRequestObject pd_parse_request(uint32_t o, bool programmable) {
    PdRequestObject r{};
    r.position = static_cast<uint8_t>(o >> 28);
    r.flags = o & 0x0FC00000u;
    if(programmable) {
        r.mv = ((o >> 9) & 0xFFFu) * 20;
        r.ma = (o & 0x7Fu) * 50;
        r.max_ma = r.ma;
    } else {
        r.ma = ((o >> 10) & 0x3FFu) * 10;
        r.max_ma = (o & 0x3FFu) * 10;
    }
    return r;
}

// Starts from the port's present listening state; later changes arrive through ucpd_listening().
PdSource::PdSource() {
    supplies_ = {PdSupply{}};
    listening_ = sim::chip::ucpd_listening();
    sim::chip::ucpd_set_peer(this);
}

PdSource::~PdSource() { sim::chip::ucpd_set_peer(nullptr); }

// Sends no message itself: it marks the capabilities as pending, and ucpd_listening() sends them
// when the device starts to listen. Any line other than 2 counts as 1, and 3 - line_ is then the
// other CC line, which is set to 0.
void PdSource::attach(unsigned line, uint8_t vstate) {
    std::lock_guard<std::mutex> lk(m_);
    line_ = line == 2 ? 2 : 1;
    vstate_ = vstate & 3u;
    reset_protocol_locked();
    caps_pending_ = pd_;
    sim::chip::ucpd_set_cc(line_, vstate_);
    sim::chip::ucpd_set_cc(3 - line_, 0);
    log_locked(line_ == 1 ? "src attach CC1" : "src attach CC2");
}

void PdSource::detach() {
    std::lock_guard<std::mutex> lk(m_);
    line_ = 0;
    vstate_ = 0;
    reset_protocol_locked();
    caps_pending_ = false;
    sim::chip::ucpd_set_cc(1, 0);
    sim::chip::ucpd_set_cc(2, 0);
    log_locked("src detach");
}

unsigned PdSource::line() const {
    std::lock_guard<std::mutex> lk(m_);
    return line_;
}

// Turning PD off drops a pending announcement but leaves a contract already made in place.
void PdSource::set_pd(bool speaks_pd) {
    std::lock_guard<std::mutex> lk(m_);
    pd_ = speaks_pd;
    if(!pd_) caps_pending_ = false;
}

// The header's object count has three bits, so at most seven supplies fit. The new list is not
// announced here, yet the next request is judged against it at once.
void PdSource::set_supplies(const std::vector<PdSupply>& supplies) {
    std::lock_guard<std::mutex> lk(m_);
    supplies_ = supplies;
    if(supplies_.size() > 7) supplies_.resize(7);
}

std::vector<PdSupply> PdSource::supplies() const {
    std::lock_guard<std::mutex> lk(m_);
    return supplies_;
}

// Applies to valid requests only; on_request_locked() rejects an invalid one whatever is set here.
void PdSource::set_answer(PdAnswer answer) {
    std::lock_guard<std::mutex> lk(m_);
    answer_ = answer;
}

// The protocol state is cleared before the signal goes out, so the new announcement starts again
// at id 0. If the device is not listening, the announcement stays pending for ucpd_listening().
void PdSource::hard_reset() {
    std::lock_guard<std::mutex> lk(m_);
    reset_protocol_locked();
    log_locked("src HardReset");
    sim::chip::ucpd_send_hard_reset();
    if(pd_ && line_ != 0) {
        caps_pending_ = true;
        if(listening_) send_capabilities_locked();
    }
}

// Unlike hard_reset(), this keeps the contract and lets the message ids run on.
void PdSource::announce() {
    std::lock_guard<std::mutex> lk(m_);
    // A fresh start of the announcement: what waited for a lost GoodCRC is dropped.
    out_.clear();
    awaiting_ack_ = awaiting_caps_ack_ = false;
    if(pd_ && line_ != 0) send_capabilities_locked();
}

void PdSource::send_control(uint8_t type) {
    std::lock_guard<std::mutex> lk(m_);
    send_control_locked(type);
}

// Goes straight to the port, past the queue: no GoodCRC is awaited and msg_id_ does not advance,
// so the next queued message is built with the same id.
void PdSource::send_corrupt() {
    std::lock_guard<std::mutex> lk(m_);
    std::vector<uint8_t> b;
    put16(b, pd_header(PdPing, 0, msg_id_, true));
    log_locked("src (corrupt)");
    ucpd_send(kSop, b, true);
}

PdContract PdSource::contract() const {
    std::lock_guard<std::mutex> lk(m_);
    return contract_;
}

std::vector<std::string> PdSource::log() const {
    std::lock_guard<std::mutex> lk(m_);
    return log_.snapshot();
}

void PdSource::clear_log() {
    std::lock_guard<std::mutex> lk(m_);
    log_.clear();
}

std::vector<uint32_t> PdSource::sink_capabilities() const {
    std::lock_guard<std::mutex> lk(m_);
    return sink_caps_;
}

std::string PdSource::status() const {
    std::lock_guard<std::mutex> lk(m_);
    std::string s;
    if(line_ == 0) {
        s = "pd source: detached";
    } else {
        static const char* kLevels[] = {"none", "default", "1.5 A", "3.0 A"};
        s = "pd source: CC" + std::to_string(line_) + " " + kLevels[vstate_ & 3u];
    }
    s += pd_ ? ", PD" : ", Type-C only";
    s += ", supplies:";
    for(size_t i = 0; i < supplies_.size(); i++) s += " [" + std::to_string(i + 1) + "] " + supply_text(supplies_[i]);
    if(contract_.explicit_contract)
        s += "\ncontract: object " + std::to_string(contract_.position) + " " + std::to_string(contract_.mv) +
             " mV " + std::to_string(contract_.ma) + " mA";
    else
        s += "\ncontract: none";
    return s;
}

// caps_pending_ is not cleared on sending but in ucpd_message(), once the sink has answered.
void PdSource::ucpd_listening(bool listening) {
    std::lock_guard<std::mutex> lk(m_);
    listening_ = listening;
    if(listening && caps_pending_ && pd_ && line_ != 0) send_capabilities_locked();
}

void PdSource::ucpd_hard_reset() {
    std::lock_guard<std::mutex> lk(m_);
    log_locked("snk HardReset");
    reset_protocol_locked();
    if(pd_ && line_ != 0) {
        caps_pending_ = true;
        if(listening_) send_capabilities_locked();
    }
}

// Logs the message, settles what it acknowledges, sends GoodCRC and then acts on the content. The
// order matters: replies made further down go through the queue, which stays shut while
// awaiting_ack_ is set.
void PdSource::ucpd_message(uint8_t ordered_set, const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> lk(m_);
    if(ordered_set != kSop || bytes.size() < 2) {
        log_locked("snk (not SOP or short)");
        return;
    }
    const PdHeader h = pd_parse_header(static_cast<uint16_t>(bytes[0] | bytes[1] << 8));
    std::string line = "snk " + message_name(h) + " id " + std::to_string(h.msg_id);
    if(h.source || h.dfp) line += " (wrong roles)";
    if(bytes.size() != 2 + 4u * h.objects) line += " (length " + std::to_string(bytes.size()) + ")";
    // Two header bytes and four per object: one object needs 6 bytes. A longer message still
    // counts as complete, with its length logged; a shorter one is acknowledged but not acted on.
    const bool complete = bytes.size() >= 2 + 4u * h.objects;
    if(complete && h.objects > 0 && h.type == PdRequest) {
        const uint8_t pos = static_cast<uint8_t>(get32(bytes, 2) >> 28);
        // Positions count from 1, so 0 and anything past the list must be ruled out before
        // indexing. Such a request is logged in the fixed layout.
        const bool pps = pos >= 1 && pos <= supplies_.size() && supplies_[pos - 1].programmable;
        const PdRequestObject r = pd_parse_request(get32(bytes, 2), pps);
        char buf[96];
        if(pps)
            std::snprintf(buf, sizeof(buf), " pos %u pps %u mV %u mA", r.position, r.mv, r.ma);
        else
            std::snprintf(buf, sizeof(buf), " pos %u fixed %u mA (max %u mA)", r.position, r.ma, r.max_ma);
        line += buf;
    } else if(complete && h.objects > 0) {
        char buf[16];
        for(unsigned i = 0; i < h.objects; i++) {
            std::snprintf(buf, sizeof(buf), " %08X", get32(bytes, 2 + 4 * i));
            line += buf;
        }
    }
    log_locked(line);
    // A GoodCRC is never acknowledged itself, or the two sides would answer each other without
    // end. It frees the queue for the next message.
    if(h.type == PdGoodCrc && h.objects == 0) {
        if(awaiting_caps_ack_) caps_pending_ = false;  // the device took the capabilities
        awaiting_ack_ = awaiting_caps_ack_ = false;
        pump_locked();
        return;
    }
    // A sink that answers the capabilities got them, even if their GoodCRC was lost.
    if(awaiting_caps_ack_) {
        caps_pending_ = false;
        awaiting_ack_ = awaiting_caps_ack_ = false;
    }
    // Every other message is acknowledged first.
    std::vector<uint8_t> ack;
    // The acknowledgement repeats the sink's id, not msg_id_, and skips the queue because it
    // awaits no answer.
    put16(ack, pd_header(PdGoodCrc, 0, h.msg_id, true));
    ucpd_send(kSop, ack);
    log_locked("src GoodCRC id " + std::to_string(h.msg_id));
    if(!complete || h.extended) return;
    if(h.objects > 0 && h.type == PdRequest) {
        on_request_locked(get32(bytes, 2));
    } else if(h.objects > 0 && h.type == PdSinkCapabilities) {
        sink_caps_.clear();
        for(unsigned i = 0; i < h.objects; i++) sink_caps_.push_back(get32(bytes, 2 + 4 * i));
    } else if(h.objects == 0 && h.type == PdGetSourceCap) {
        send_capabilities_locked();
    }
    // Needed where the branch above sent nothing, as after Sink_Capabilities: messages held back
    // by the capabilities' wait can go now.
    pump_locked();
}

// A request is valid if its position exists and its values fit that supply. For a fixed 3000 mA
// supply, 2000 mA with a maximum of 3000 passes, while a maximum of 3500 is rejected. Reject, Wait
// and Silent leave an earlier contract as it was.
void PdSource::on_request_locked(uint32_t object) {
    const uint8_t pos = static_cast<uint8_t>(object >> 28);
    bool valid = pos >= 1 && pos <= supplies_.size();
    PdRequestObject r{};
    if(valid) {
        const PdSupply& s = supplies_[pos - 1];
        r = pd_parse_request(object, s.programmable);
        if(s.programmable)
            valid = r.mv >= s.min_mv && r.mv <= s.max_mv && r.ma <= s.max_ma;
        else
            valid = r.ma <= s.max_ma && r.max_ma <= s.max_ma;
    }
    if(!valid) return send_control_locked(PdReject);
    switch(answer_) {
    case PdAnswer::Silent: return;
    case PdAnswer::Reject: return send_control_locked(PdReject);
    case PdAnswer::Wait: return send_control_locked(PdWait);
    case PdAnswer::Accept: break;
    }
    send_control_locked(PdAccept);
    const PdSupply& s = supplies_[pos - 1];
    contract_.explicit_contract = true;
    contract_.position = pos;
    contract_.mv = s.programmable ? r.mv : s.min_mv;
    contract_.ma = r.ma;
    // Queued behind Accept, so it leaves only after the sink's GoodCRC. The contract and VBUS
    // change right here, without waiting for that.
    send_control_locked(PdPsRdy);
    set_vbus_locked(contract_.mv);
}

// The listener is not told the present voltage, only later changes. It runs with m_ held, so it
// must not call back into this object.
void PdSource::set_vbus_listener(std::function<void(uint32_t mv)> listener) {
    std::lock_guard<std::mutex> lk(m_);
    vbus_listener_ = std::move(listener);
}

void PdSource::set_vbus_locked(uint32_t mv) {
    if(mv == vbus_mv_) return;
    vbus_mv_ = mv;
    if(vbus_listener_) vbus_listener_(mv);
}

// The caller builds bytes and text with the current msg_id_; only then does the id advance here,
// from 7 back to 0. Messages waiting in out_ thus already carry consecutive ids.
void PdSource::send_locked(const std::vector<uint8_t>& bytes, const std::string& text, bool capabilities) {
    out_.push_back({bytes, text, capabilities});
    msg_id_ = (msg_id_ + 1) & 7u;
    pump_locked();
}

// Keeps one message in flight. It leaves the queue as it is sent and is not repeated, so without a
// GoodCRC the rest waits until a reset or announce() clears the state; for capabilities, any
// well-formed sink message also ends the wait.
void PdSource::pump_locked() {
    if(awaiting_ack_ || out_.empty()) return;
    Outgoing o = std::move(out_.front());
    out_.pop_front();
    log_locked("src " + o.text);
    awaiting_ack_ = true;
    awaiting_caps_ack_ = o.capabilities;
    ucpd_send(kSop, o.bytes);
}

void PdSource::send_control_locked(uint8_t type) {
    std::vector<uint8_t> b;
    put16(b, pd_header(type, 0, msg_id_, true));
    const char* name = control_name(type);
    send_locked(b, std::string(name != nullptr ? name : "Control" + std::to_string(type)) + " id " +
                       std::to_string(msg_id_));
}

void PdSource::send_capabilities_locked() {
    if(supplies_.empty()) return;  // a header without objects would read as a control message
    std::vector<uint8_t> b;
    put16(b, pd_header(PdSourceCapabilities, static_cast<uint8_t>(supplies_.size()), msg_id_, true));
    std::string text = "Source_Capabilities";
    for(size_t i = 0; i < supplies_.size(); i++) {
        put32(b, pd_supply_object(supplies_[i]));
        text += (i == 0 ? ": " : ", ") + supply_text(supplies_[i]);
    }
    // "Source_Capabilities" is 19 characters long; cutting it off puts the id between the name and
    // the list, as in "Source_Capabilities id 0: fixed 5000 mV 3000 mA".
    send_locked(b, "Source_Capabilities id " + std::to_string(msg_id_) + text.substr(19), true);
}

// Forgets the dialogue but keeps the settings: supplies, answer and PD support stay. caps_pending_
// is left to the callers, which differ in whether an announcement should follow. VBUS falls back
// to its default because the contract that set it is gone.
void PdSource::reset_protocol_locked() {
    msg_id_ = 0;
    out_.clear();
    awaiting_ack_ = awaiting_caps_ack_ = false;
    contract_ = PdContract{};
    set_vbus_locked(kDefaultVbusMv);
}

void PdSource::log_locked(std::string line) { log_.push(std::move(line)); }

PdSource& board_pd_source() {
    // Immortal, as the board's other models. The charger reads on VBUS what the source puts
    // there, while USB power is present at all.
    static PdSource* source = [] {
        PdSource* s = new PdSource;
        s->set_vbus_listener([](uint32_t mv) {
            // Works on a copy of the whole scenario so that its other fields survive the update.
            PowerScenario scenario = board_charger().scenario();
            // Below this level no input power is assumed, so a reset's return to the default
            // voltage cannot switch it on: an input of 0 stays 0, while 5000 follows a contract to
            // 9000.
            if(scenario.input_mv < 3500) return;
            scenario.input_mv = mv;
            board_charger().set_scenario(scenario);
        });
        return s;
    }();
    return *source;
}

}  // namespace sim::board
