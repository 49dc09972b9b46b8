#pragma once

// The hashing core behind md5_calc_file and md5_string_calc_file: it reads through a
// callback so the file forms only supply the storage reads.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#define MD5_CALC_DIGEST_SIZE 16
/** 32 lower-case hexadecimal digits and the terminator. */
#define MD5_CALC_HEX_SIZE (MD5_CALC_DIGEST_SIZE * 2 + 1)
/** Bytes asked of the reader at a time. */
#define MD5_CALC_READ_SIZE 512

/**
 * Reads up to `size` bytes into `buffer`, storing the count in `*read`; 0 bytes is the end.
 * Returns false when the read failed.
 */
typedef bool (*Md5CalcReadCb)(void* context, uint8_t* buffer, size_t size, size_t* read);

/**
 * MD5 of everything `read_cb` delivers, with mbedTLS. True with the digest in `output`;
 * false, leaving `output` untouched, when a read or the hash failed.
 */
bool md5_calc_read(Md5CalcReadCb read_cb, void* context, uint8_t output[MD5_CALC_DIGEST_SIZE]);

/** The digest as 32 lower-case hexadecimal digits ("%02x" per byte), NUL-terminated. */
void md5_calc_digest_to_hex(const uint8_t digest[MD5_CALC_DIGEST_SIZE], char hex[MD5_CALC_HEX_SIZE]);
