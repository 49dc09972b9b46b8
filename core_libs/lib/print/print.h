/**
 * @file print.h
 * The firmware's one printf engine: every formatted text (printf family,
 * VexaString formatting, log lines) is produced here. It calls no C-library
 * formatting function.
 *
 * Conversions: d i u o x X c s p f F e E g G %, with the flags "-+ #0",
 * width and precision (numbers or '*'), and the length modifiers hh h l ll
 * j z t (and L, read as a double). Results follow the C standard, with
 * glibc's output as the reference (including "(null)" and "(nil)");
 * floating point is converted exactly and rounded to nearest, ties to even.
 * Anything else after a '%' (%n included) is copied as written.
 */
#pragma once

#include <stdarg.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Receives the produced characters one by one, in order. */
typedef void (*PrintOutputCallback)(char character, void* context);

/** Formats to a character callback.
 * @return characters produced, or -1 when that count exceeds INT_MAX */
int print_vformat(PrintOutputCallback callback, void* context, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));

/** print_vformat with variable arguments. */
int print_format(PrintOutputCallback callback, void* context, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

/** Formats into memory with the semantics of C's vsnprintf: at most size - 1
 * characters are stored, followed by a NUL whenever size is not 0; buffer may
 * be NULL when size is 0.
 * @return length of the complete text (not counting the NUL), whatever was
 *         stored, or -1 when it exceeds INT_MAX */
int print_vsnprintf(char* buffer, size_t size, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));

/** print_vsnprintf with variable arguments. */
int print_snprintf(char* buffer, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

#ifdef __cplusplus
}
#endif
