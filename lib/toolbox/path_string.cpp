/*
 * Fills VexaStrings with the spans measured by the path_span functions. A span is only an offset
 * into the source text, so that text must stay unchanged until path_set_span has copied the part
 * out. The copy is what lets a path be cleaned in place or a result be written over its own
 * source.
 */
#include "toolbox/path_string.h"
#include "toolbox/path_i.h"

#include "core/check.h"

#include <cstring>

namespace {

// Copies the span out first: `out` may be the string the span was taken from.
void path_set_span(VexaString* out, const char* text, PathSpan span) {
    VexaString* part = vexa_string_alloc();
    vexa_string_reserve(part, span.size + 1);
    for(size_t i = 0; i < span.size; i++) vexa_string_push_back(part, text[span.offset + i]);
    vexa_string_move(out, part);
}

} // namespace

void path_cleanup(VexaString* path) {
    vexa_check(path);
    const char* text = vexa_string_get_cstr(path);
    path_set_span(path, text, path_span_cleanup(text, vexa_string_size(path)));
}

void path_append(VexaString* path, const char* suffix) {
    vexa_check(path);
    vexa_check(suffix);
    // This rewrites `path` before `suffix` is read, so `suffix` must not point into `path`;
    // path_concat passes a copy.
    path_cleanup(path);
    const PathSpan span = path_span_suffix(suffix, std::strlen(suffix));
    // The '/' is added even when nothing of the suffix is left: "/ext/" with "/a/" gives "/ext/a",
    // and with "/" it gives "/ext/".
    vexa_string_push_back(path, '/');
    for(size_t i = 0; i < span.size; i++) vexa_string_push_back(path, suffix[span.offset + i]);
}

void path_concat(const char* path, const char* suffix, VexaString* out_path) {
    vexa_check(path);
    vexa_check(suffix);
    vexa_check(out_path);
    // `suffix` may live in `out_path`: keep a copy while it is overwritten.
    VexaString* suffix_copy = vexa_string_alloc_set_str(suffix);
    vexa_string_set_str(out_path, path);
    path_append(out_path, vexa_string_get_cstr(suffix_copy));
    vexa_string_free(suffix_copy);
}

void path_extract_dirname(const char* path, VexaString* dirname) {
    vexa_check(path);
    vexa_check(dirname);
    path_set_span(dirname, path, path_span_dirname(path, std::strlen(path)));
}

void path_extract_filename(VexaString* path, VexaString* name, bool trim_ext) {
    vexa_check(path);
    vexa_check(name);
    const char* text = vexa_string_get_cstr(path);
    path_set_span(name, text, path_span_filename(text, vexa_string_size(path), trim_ext));
}

void path_extract_filename_no_ext(const char* path, VexaString* filename) {
    vexa_check(path);
    vexa_check(filename);
    path_set_span(filename, path, path_span_filename_no_ext(path, std::strlen(path)));
}
