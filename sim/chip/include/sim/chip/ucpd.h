// UCPD1, the Type-C / Power Delivery interface, as a sink's PHY: the two CC
// lines' voltage states with their Type-C events, transmission of a message
// whose bytes GPDMA1 moves into TXDR (request 90) or of a Hard Reset, and
// reception of the peer's messages into RXDR (request 91) with ordered-set
// detection, message end and receive errors. The cable's other end is a peer
// (sim/board's PD source) that sees what the device sends and puts messages
// on the wire. The wire is instantaneous; the peer is called on the model's
// own thread, never inside a register access.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

namespace sim::chip {

// Type-C voltage states a sink's detector reports on a CC line.
enum UcpdVstate : uint8_t {
    UcpdVstateNone = 0,     // vRa: nothing pulls the line up
    UcpdVstateDefault = 1,  // vRd-USB: default USB current
    UcpdVstate1500mA = 2,   // vRd-1.5
    UcpdVstate3000mA = 3,   // vRd-3.0
};

// The voltage state on CC line 1 or 2, as the source's pull-up gives it.
void ucpd_set_cc(unsigned line, uint8_t vstate);

class UcpdPeer {
public:
    virtual ~UcpdPeer() = default;
    // A message the device sent on the line the peer is on (`ordered_set` 0 is SOP).
    virtual void ucpd_message(uint8_t ordered_set, const std::vector<uint8_t>& bytes) = 0;
    // The device sent a Hard Reset.
    virtual void ucpd_hard_reset() = 0;
    // The device's receiver started or stopped listening on the peer's line.
    virtual void ucpd_listening(bool listening) = 0;
};
// The peer at the cable's other end (null: nobody).
void ucpd_set_peer(UcpdPeer* peer);

// Puts a message on the wire towards the device. Messages follow each other:
// the next starts when the device has taken the previous one (its message-end
// flag cleared and its interrupt handler done). A message that finds the
// receiver off, on the other line, or its ordered set not enabled is lost.
// With `error`, it ends with the receive-error flag.
void ucpd_send(uint8_t ordered_set, const std::vector<uint8_t>& bytes, bool error = false);
// A Hard Reset ordered set towards the device (after the messages before it).
void ucpd_send_hard_reset();

// Whether the receiver listens on the peer's line now.
bool ucpd_listening();

// The device's next `count` transmissions end as discarded (the line was
// busy), aborted, or with no report at all, instead of sent; they never
// reach the peer.
enum class UcpdTxFault { Discard, Abort, Unreported };
void ucpd_fail_next_transmit(UcpdTxFault fault, unsigned count);

// While held, the detectors raise no Type-C event (a detector that never
// settles); released, they report what they see.
void ucpd_hold_typec_events(bool hold);

struct UcpdStats {
    uint64_t sent;             // messages the device sent that went out
    uint64_t discarded;        // transmissions ended as discarded
    uint64_t aborted;          // transmissions ended as aborted
    uint64_t unreported;       // transmissions that ended with no flag
    uint64_t hard_resets_sent; // Hard Resets the device sent
    uint64_t received;         // messages the device received to their end
    uint64_t lost;             // messages from the peer that found no receiver
    uint64_t hard_resets_received;
};
UcpdStats ucpd_stats();

// True when nothing is on its way in either direction (for tests).
bool ucpd_idle();

// A slow host on purpose (tests): the model's thread stalls this long (host
// time) before each message it hands on or starts. Device time waits for it.
void ucpd_delay_thread(std::chrono::microseconds delay);
// A host that holds the model's thread at the worst moment (tests): the next time
// that thread raises the interrupt line, it first runs `hook`, after taking the
// model's lock off and before the line is pending. Device time waits for it.
void ucpd_before_raising_interrupt(std::function<void()> hook);

}  // namespace sim::chip
