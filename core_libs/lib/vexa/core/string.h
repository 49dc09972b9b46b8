/**
 * @file string.h
 * VexaString: the firmware's text type, a heap object holding a growable,
 * always NUL-terminated byte string. Texts of up to 6 bytes live inside the
 * object; longer ones move to a heap buffer that grows as needed.
 *
 * Searches return byte indexes from the beginning of the string, or
 * VEXA_STRING_FAILURE. A null string, an index at or beyond the size for
 * character access, a start beyond the size for searches, an offset beyond the
 * source for vexa_string_set_n and a replacement range beyond the end stop the
 * system with the failed condition's text.
 */
#pragma once

#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Size value returned by searches and replacements that find nothing. */
#define VEXA_STRING_FAILURE ((size_t)-1)

typedef struct VexaString VexaString;

// ---- creation and lifetime ----

VexaString* vexa_string_alloc(void);

/** A copy of another string. */
VexaString* vexa_string_alloc_set(const VexaString* source);

/** A copy of a NUL-terminated text. */
VexaString* vexa_string_alloc_set_str(const char cstr[]);

VexaString* vexa_string_alloc_printf(const char format[], ...) __attribute__((format(printf, 1, 2)));

VexaString* vexa_string_alloc_vprintf(const char format[], va_list args) __attribute__((format(printf, 1, 0)));

void vexa_string_free(VexaString* string);

/** Empties the string and gives its storage back. */
void vexa_string_reset(VexaString* string);

/** Grows the storage to hold at least `size` bytes of text without moving. */
void vexa_string_reserve(VexaString* string, size_t size);

/** `string` takes the contents of `source`, and the object `source` is freed. */
void vexa_string_move(VexaString* string, VexaString* source);

// ---- reading ----

/** Valid until the next change of the string. */
const char* vexa_string_get_cstr(const VexaString* string);

/** Bytes, not counting the NUL. */
size_t vexa_string_size(const VexaString* string);

bool vexa_string_empty(const VexaString* string);

/** The byte at `index`, which must be below the size. */
char vexa_string_get_char(const VexaString* string, size_t index);

/** A 32-bit hash of the contents; equal strings have equal hashes. */
uint32_t vexa_string_hash(const VexaString* string);

/** Number of UTF-8 code points, or VEXA_STRING_FAILURE when the bytes are not
 * valid UTF-8 (overlong forms, surrogates and values above U+10FFFF included). */
size_t vexa_string_utf8_length(const VexaString* string);

// ---- comparing ----

/** Byte-wise three-way comparison: negative, 0 or positive, as strcmp. */
int vexa_string_cmp(const VexaString* string1, const VexaString* string2);
int vexa_string_cmp_str(const VexaString* string1, const char string2[]);

bool vexa_string_equal(const VexaString* string1, const VexaString* string2);
bool vexa_string_equal_str(const VexaString* string1, const char string2[]);

bool vexa_string_start_with(const VexaString* string, const VexaString* start);
bool vexa_string_start_with_str(const VexaString* string, const char start[]);
bool vexa_string_end_with_str(const VexaString* string, const char end[]);

// ---- searching: start must not exceed the size ----

/** First occurrence of `needle` at or after `start`. */
size_t vexa_string_search_str(const VexaString* string, const char needle[], size_t start);

/** First occurrence of `c` at or after `start`. */
size_t vexa_string_search_char(const VexaString* string, char c, size_t start);

/** Last occurrence of `c` in the part from `start` to the end. */
size_t vexa_string_search_rchar(const VexaString* string, char c, size_t start);

// ---- changing ----

void vexa_string_set(VexaString* string, const VexaString* source);
void vexa_string_set_str(VexaString* string, const char cstr[]);

/** Replaces the byte at `index`, which must be below the size. */
void vexa_string_set_char(VexaString* string, size_t index, char c);

/** Becomes the part of `source` from `offset` (not beyond its size) with at
 * most `length` bytes; `source` may be `string` itself. */
void vexa_string_set_n(VexaString* string, const VexaString* source, size_t offset, size_t length);

void vexa_string_cat(VexaString* string, const VexaString* string2);
void vexa_string_cat_str(VexaString* string, const char cstr[]);
void vexa_string_push_back(VexaString* string, char c);

/** Replaces the contents with the formatted text; returns its length. */
int vexa_string_printf(VexaString* string, const char format[], ...) __attribute__((format(printf, 2, 3)));
int vexa_string_vprintf(VexaString* string, const char format[], va_list args) __attribute__((format(printf, 2, 0)));

/** Appends the formatted text; returns the appended length. */
int vexa_string_cat_printf(VexaString* string, const char format[], ...) __attribute__((format(printf, 2, 3)));
int vexa_string_cat_vprintf(VexaString* string, const char format[], va_list args)
    __attribute__((format(printf, 2, 0)));

/** Keeps the first `n` bytes (no change when `n` is not below the size). */
void vexa_string_left(VexaString* string, size_t n);

/** Drops the first `n` bytes (empty when `n` is not below the size). */
void vexa_string_right(VexaString* string, size_t n);

/** vexa_string_right(index), then vexa_string_left(n). */
void vexa_string_mid(VexaString* string, size_t index, size_t n);

/** Removes every byte of `chars` from the end, then from the beginning. */
void vexa_string_trim(VexaString* string, const char chars[]);

/** Replaces `length` bytes at `position` (position + length must not exceed
 * the size) with a NUL-terminated text. */
void vexa_string_replace_at(VexaString* string, size_t position, size_t length, const char replace[]);

/** Replaces the first `needle` at or after `start`; returns its position, or
 * VEXA_STRING_FAILURE with nothing changed. */
size_t vexa_string_replace_str(VexaString* string, const char needle[], const char replace[], size_t start);

/** ASCII lower-case letters become upper-case; other bytes stay. */
void vexa_string_to_upper_in_place(VexaString* string);

#ifdef __cplusplus
}
#endif
