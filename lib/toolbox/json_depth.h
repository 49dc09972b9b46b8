#pragma once

// A guard in front of the JSON parser: it recurses once per nesting level, and the
// threads that parse settings files, manifests and request bodies have stacks of a few KiB.
// Every parse of text from outside (a file on the card, a request body) passes it first.
// Inline, so the libraries below the toolbox (the vector-graphics engine) take it without
// linking the toolbox.

#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Deepest nesting a settings file, manifest or request body may have; ours use two or three. */
#define JSON_DEPTH_LIMIT 8U

/** Whether no array or object in `text` nests deeper than `limit`. Brackets inside
 *  strings do not count; the text is not otherwise checked. */
static inline bool json_depth_within(const char* text, size_t size, size_t limit) {
    size_t depth = 0;
    bool in_string = false;
    for(size_t i = 0; i < size; i++) {
        const char c = text[i];
        if(in_string) {
            if(c == '\\') {
                i++;
            } else if(c == '"') {
                in_string = false;
            }
        } else if(c == '"') {
            in_string = true;
        } else if(c == '[' || c == '{') {
            if(++depth > limit) return false;
        } else if((c == ']' || c == '}') && depth > 0) {
            depth--;
        }
    }
    return true;
}

#ifdef __cplusplus
}
#endif
