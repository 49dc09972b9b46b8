// A USB Power Delivery source at the other end of the device's USB-C cable:
// its Type-C pull-up on CC1 or CC2 with the current it advertises, its list of
// supplies (fixed and programmable), and the protocol of a source: it
// announces its capabilities when the device's receiver listens (and again
// after every Hard Reset), acknowledges each message with GoodCRC, answers a
// Request with Accept and PS_RDY (or the answer set for it), answers
// Get_Source_Cap and records everything it sees. It speaks to the UCPD1 model.
#pragma once

#include <functional>

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "sim/chip/ucpd.h"
#include "sim/chip/bounded_log.h"

namespace sim::board {

struct PdSupply {
    bool programmable = false;  // a PPS supply (augmented object), else fixed
    uint32_t min_mv = 5000;     // a fixed supply's voltage is min_mv
    uint32_t max_mv = 5000;
    uint32_t max_ma = 3000;
};

// How the source answers a Request it could meet.
enum class PdAnswer { Accept, Reject, Wait, Silent };

// Message types of the wire format (control and data messages).
enum PdControl : uint8_t {
    PdGoodCrc = 1, PdAccept = 3, PdReject = 4, PdPing = 5, PdPsRdy = 6, PdGetSourceCap = 7,
    PdGetSinkCap = 8, PdWait = 12, PdSoftReset = 13, PdNotSupported = 16,
};
enum PdData : uint8_t { PdSourceCapabilities = 1, PdRequest = 2, PdSinkCapabilities = 4, PdVendorDefined = 15 };

// Encoding and decoding of the wire format, for the source and the tests.
uint16_t pd_header(uint8_t type, uint8_t objects, uint8_t msg_id, bool source, uint8_t revision = 2);
uint32_t pd_supply_object(const PdSupply& supply);
struct PdHeader {
    uint8_t type, objects, msg_id, revision;
    bool source, dfp, extended;
};
PdHeader pd_parse_header(uint16_t header);
struct PdRequestObject {
    uint8_t position;
    uint32_t mv;        // PPS: the output voltage; fixed: 0
    uint32_t ma;        // operating current
    uint32_t max_ma;    // fixed: the maximum current
    uint32_t flags;     // bits 22..27 as sent
};
PdRequestObject pd_parse_request(uint32_t object, bool programmable);

struct PdContract {
    bool explicit_contract = false;  // a Request accepted and PS_RDY sent
    uint8_t position = 0;
    uint32_t mv = 5000;
    uint32_t ma = 0;
};

class PdSource final : public sim::chip::UcpdPeer {
public:
    // Becomes the UCPD1 model's peer (detached, speaking PD, 5 V 3 A only).
    PdSource();
    ~PdSource() override;

    // The pull-up on CC line 1 or 2 advertising `vstate` (1 default USB, 2 1.5 A, 3 3.0 A).
    void attach(unsigned line, uint8_t vstate);
    void detach();
    unsigned line() const;
    // Without PD the source is a plain Type-C supply: it never sends a message.
    void set_pd(bool speaks_pd);
    void set_supplies(const std::vector<PdSupply>& supplies);
    std::vector<PdSupply> supplies() const;
    void set_answer(PdAnswer answer);
    // A Hard Reset from the source; it then announces its capabilities again.
    void hard_reset();
    // Announces the capabilities now (as after attaching).
    void announce();
    // A control message from the source (Ping, Get_Sink_Cap, Soft_Reset ...).
    void send_control(uint8_t type);
    // A message that arrives with a receive error.
    void send_corrupt();

    PdContract contract() const;
    // Told the voltage the source puts on VBUS whenever it changes: the contract's once it is
    // ready, 5 V again when the protocol starts over (attach, detach, hard reset). Called with
    // the source's lock held: it must not call the source back.
    void set_vbus_listener(std::function<void(uint32_t mv)> listener);
    // Every message both ways, one line each: "src Source_Capabilities id 0 ...",
    // "snk Request id 0 pos 2 9000 mV 2000 mA", "snk HardReset".
    std::vector<std::string> log() const;
    void clear_log();
    std::vector<uint32_t> sink_capabilities() const;  // the last Sink_Capabilities objects
    std::string status() const;

    void ucpd_message(uint8_t ordered_set, const std::vector<uint8_t>& bytes) override;
    void ucpd_hard_reset() override;
    void ucpd_listening(bool listening) override;

private:
    void send_locked(const std::vector<uint8_t>& bytes, const std::string& text, bool capabilities = false);
    void pump_locked();
    void send_control_locked(uint8_t type);
    void send_capabilities_locked();
    void reset_protocol_locked();
    void on_request_locked(uint32_t object);
    void log_locked(std::string line);

    mutable std::mutex m_;
    unsigned line_ = 0;
    uint8_t vstate_ = 0;
    bool pd_ = true;
    std::vector<PdSupply> supplies_;
    PdAnswer answer_ = PdAnswer::Accept;
    uint8_t msg_id_ = 0;
    bool caps_pending_ = false;
    // Messages wait for the GoodCRC of the one before (GoodCRC itself never waits).
    struct Outgoing {
        std::vector<uint8_t> bytes;
        std::string text;
        bool capabilities;
    };
    std::deque<Outgoing> out_;
    bool awaiting_ack_ = false;
    bool awaiting_caps_ack_ = false;
    bool listening_ = false;  // as the model's events last told
    PdContract contract_;
    std::function<void(uint32_t)> vbus_listener_;
    uint32_t vbus_mv_ = kDefaultVbusMv;
    static constexpr uint32_t kDefaultVbusMv = 5000;
    void set_vbus_locked(uint32_t mv);
    sim::chip::BoundedLog<std::string> log_{4096};  // the latest lines
    std::vector<uint32_t> sink_caps_;
};

// The board's source (k47-firmware's control commands drive it).
PdSource& board_pd_source();

}  // namespace sim::board
