/**
 * @file rle.h
 * Block run-length encoder (screen streaming). The output is a sequence of packets over
 * blocks of `blk_size` bytes:
 *
 *   header 3..127          a run: the one block that follows, repeated that many times
 *   header 0x80 + n (1..127)  n literal blocks follow
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RLE_RUN_MIN 3
#define RLE_PACKET_MAX 127
#define RLE_LITERAL_FLAG 0x80

/**
 * Encodes the whole blocks of `src` (bytes after the last whole block are not encoded).
 * True with `*result_len` the encoded length, which is always below `dest_len`; false
 * with `*result_len` 0 when the output would not fit.
 * Null pointers, `blk_size` 0 and a `dest_len` not greater than `src_len` stop the system.
 */
bool rle_compress(
    const uint8_t* src,
    size_t src_len,
    uint8_t* dest,
    size_t dest_len,
    size_t blk_size,
    size_t* result_len);

#ifdef __cplusplus
}
#endif
