/*
 * Computes a CRC-32 four bits at a time from a table built at compile time.
 */
#include "toolbox/crc32_calc.h"

#include "core/check.h"

#include <array>

namespace {

constexpr uint32_t CRC32_POLYNOMIAL = 0xEDB88320U;

constexpr std::array<uint32_t, 16> crc32_make_table() {
    std::array<uint32_t, 16> table = {};
    for(uint32_t nibble = 0; nibble < table.size(); nibble++) {
        // Nibble 1 becomes 0xEDB88320 on its first shift and 0x1DB71064 after three more.
        uint32_t crc = nibble;
        for(int bit = 0; bit < 4; bit++) {
            crc = (crc & 1U) ? (crc >> 1) ^ CRC32_POLYNOMIAL : crc >> 1;
        }
        table[nibble] = crc;
    }
    return table;
}

constexpr std::array<uint32_t, 16> CRC32_TABLE = crc32_make_table();

} // namespace

uint32_t crc32_calc_buffer(uint32_t crc, const void* buffer, size_t size) {
    vexa_check(buffer || size == 0);

    const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
    // Undoes the closing inversion of the previous result, so chained calls give the CRC of the
    // joined data.
    crc = ~crc;
    for(size_t i = 0; i < size; i++) {
        crc ^= bytes[i];
        crc = (crc >> 4) ^ CRC32_TABLE[crc & 0x0FU];
        crc = (crc >> 4) ^ CRC32_TABLE[crc & 0x0FU];
    }
    return ~crc;
}
