#pragma once

// The text rules of the path helpers, as spans of the given text, so the helpers that
// fill strings only copy out the span.

#include <stdbool.h>
#include <stddef.h>

/** The part of a text starting at `offset`, `size` bytes long. */
typedef struct {
    size_t offset;
    size_t size;
} PathSpan;

/** White space (space, '\n', '\r', '\t') trimmed from both ends, then every trailing '/' removed. */
PathSpan path_span_cleanup(const char* text, size_t size);

/** A suffix to append: white space trimmed from both ends, then '/' from both ends. */
PathSpan path_span_suffix(const char* text, size_t size);

/** The cleaned path cut before its last '/'; the cleaned path when it has none ("/ext" gives ""). */
PathSpan path_span_dirname(const char* text, size_t size);

/**
 * The text after the last '/' (all of it when there is none); with `trim_ext`, cut at its
 * last '.' unless that is its first character.
 */
PathSpan path_span_filename(const char* text, size_t size, bool trim_ext);

/** The text after the last '/' (all of it when there is none) up to its last '.' (to its end when none). */
PathSpan path_span_filename_no_ext(const char* text, size_t size);

/** The extension with its dot when the last '.' is in the last component; false when there is none. */
bool path_span_extension(const char* text, size_t size, PathSpan* ext);
