/*
 * Walks the text once, counting open brackets outside strings, and answers false at the first
 * bracket that takes the depth past `limit`.
 */
#include "json_depth.h"

extern "C" bool json_depth_within(const char* text, size_t size, size_t limit) {
    size_t depth = 0;
    bool in_string = false;
    for(size_t i = 0; i < size; i++) {
        const char c = text[i];
        if(in_string) {
            if(c == '\\') {
                // Skips the escaped character, so an escaped quote does not end the string.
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
