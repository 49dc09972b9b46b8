/**
 * @file path_string.h
 * Path helpers that fill VexaStrings, for full paths under a volume ("/ext/...").
 * Null arguments stop the system.
 */
#pragma once

#include "core/string.h"

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Trims space, '\n', '\r' and '\t' from both ends, then removes every trailing '/'. */
void path_cleanup(VexaString* path);

/**
 * Cleans `path`, then appends '/' and `suffix` with white space and then '/' trimmed from
 * both of its ends.
 */
void path_append(VexaString* path, const char* suffix);

/** `out_path` = `path`, then path_append(out_path, suffix). */
void path_concat(const char* path, const char* suffix, VexaString* out_path);

/** The cleaned `path` cut before its last '/'; only cleaned when it has none ("/ext" gives ""). */
void path_extract_dirname(const char* path, VexaString* dirname);

/**
 * The text after the last '/' (all of it when there is none); with `trim_ext`, cut at the
 * name's last '.' unless that is its first character.
 */
void path_extract_filename(VexaString* path, VexaString* name, bool trim_ext);

/** The text after the last '/' (from the start when none) up to its last '.' (to the end when none). */
void path_extract_filename_no_ext(const char* path, VexaString* filename);

#ifdef __cplusplus
}
#endif
