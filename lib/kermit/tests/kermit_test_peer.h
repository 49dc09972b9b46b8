// The receiving side for the sender's suites, written from the protocol alone: a
// decoder of the packets on the line, their unprefixing, acknowledgements to answer
// them, and a source and a line for the sender's functions.
#pragma once

#include <kermit.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kermit_test {

using Bytes = std::vector<uint8_t>;

struct WirePacket {
    bool extended = false;
    uint8_t seq = 0;
    char type = 0;
    uint32_t length_field = 0; // LEN of a normal packet, LENX of an extended one
    Bytes data; // the data characters as sent
};

/** Packets decoded from `line`, from `offset` on (moved past what was decoded). A framing
 *  or check fault is a test failure. */
std::vector<WirePacket> decode_packets(const Bytes& line, size_t* offset);

/** Data characters with the control prefix removed. */
Bytes unprefix(const Bytes& data);

/** A normal packet of `type` with `data` and a type-1 check. */
Bytes packet(char type, uint8_t seq, const std::string& data);

/** The Send-Init data a receiver answers with: MAXL, then the fields up to MAXLX,
 *  then `extra` further capability characters. */
std::string init_ack_data(uint8_t maxl, uint32_t maxlx, size_t extra = 0);

/** The sender's two functions over a source in memory and a recorded line. */
struct Link {
    Bytes source;
    size_t position = 0;
    std::vector<size_t> read_sizes;
    int32_t read_result_override = 0; // non-zero: every read returns it
    Bytes line;
    int32_t send_shortfall = 0; // bytes each send reports as not sent

    kermit_io_t io() const;
};

/** Runs a whole transfer against an acknowledging receiver whose Send-Init answer is
 *  `init_data`: the packets the sender sent, in order. Stops early when feeding fails
 *  (`*fed_ok` false then). */
std::vector<WirePacket> run_transfer(kermit_t* kermit, Link& link, const std::string& init_data, bool* fed_ok);

/** The source reassembled from the data packets. */
Bytes reassemble(const std::vector<WirePacket>& packets);

} // namespace kermit_test
