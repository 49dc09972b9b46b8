#pragma once

// A guard in front of the JSON parser: it recurses once per nesting level, and the
// threads that read settings files and manifests have stacks of a few KiB.

#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Deepest nesting a settings file or manifest may have; ours use two levels. */
#define JSON_DEPTH_LIMIT 8U

/** Whether no array or object in `text` nests deeper than `limit`. Brackets inside
 *  strings do not count; the text is not otherwise checked. */
bool json_depth_within(const char* text, size_t size, size_t limit);

#ifdef __cplusplus
}
#endif
