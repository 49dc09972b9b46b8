// The NCM function's transfer-block reading and writing (NTB16), apart from
// its state so that tests and the fuzz target reach them.
#pragma once

#include <cstdint>

#include "tusb.h"

struct ncm_datagram_t {
    uint16_t offset;
    uint16_t len;  // 0: an entry to skip (outside the block or too long)
};

/** The first datagram entry of a received block (byte offset), 0 when the block is not valid. */
uint16_t ncm_ntb_first_datagram(const uint8_t* ntb, uint32_t len);
/** The datagram of the entry at `entry`; false at the list's end or outside the pointer table. */
bool ncm_ntb_datagram(const uint8_t* ntb, uint32_t len, uint16_t entry, ncm_datagram_t* out);
/** Where a sent block's one datagram starts. */
constexpr uint16_t ncm_ntb_datagram_offset() { return 28; }
/** Writes the headers of a block carrying one datagram (already at its offset); the block's length. */
uint16_t ncm_ntb_build(uint8_t* ntb, uint16_t sequence, uint16_t datagram_len);
