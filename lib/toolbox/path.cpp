/*
 * Finds the parts of a path without changing its text. The span functions narrow a string_view
 * over the given text and turn the result into an offset and a size with path_span_of, so a
 * returned span is valid only for the text it was measured on. path_extract_extension is the one
 * that copies bytes out.
 */
#include "toolbox/path.h"
#include "toolbox/path_i.h"

#include "core/check.h"

#include <cstring>
#include <string_view>

namespace {

constexpr std::string_view PATH_WHITE_SPACE = " \n\r\t";

// `part` must be a view into `whole`, even when empty, because the offset is the distance between
// their pointers.
PathSpan path_span_of(std::string_view whole, std::string_view part) {
    return PathSpan{static_cast<size_t>(part.data() - whole.data()), part.size()};
}

std::string_view path_trim(std::string_view text, std::string_view set) {
    const size_t first = text.find_first_not_of(set);
    // All of it trimmed: an empty view at the end of the text, still inside it for path_span_of;
    // two spaces give offset 2, size 0.
    if(first == std::string_view::npos) return text.substr(text.size());
    const size_t last = text.find_last_not_of(set);
    return text.substr(first, last - first + 1);
}

std::string_view path_cleanup_view(std::string_view text) {
    text = path_trim(text, PATH_WHITE_SPACE);
    const size_t last = text.find_last_not_of('/');
    // A path of slashes alone becomes empty.
    return text.substr(0, last == std::string_view::npos ? 0 : last + 1);
}

// After the last '/', or all of it.
std::string_view path_last_component(std::string_view text) {
    const size_t slash = text.rfind('/');
    return slash == std::string_view::npos ? text : text.substr(slash + 1);
}

std::string_view path_view(const char* text, size_t size) {
    vexa_check(text);
    return std::string_view(text, size);
}

} // namespace

PathSpan path_span_cleanup(const char* text, size_t size) {
    const std::string_view whole = path_view(text, size);
    return path_span_of(whole, path_cleanup_view(whole));
}

PathSpan path_span_suffix(const char* text, size_t size) {
    const std::string_view whole = path_view(text, size);
    return path_span_of(whole, path_trim(path_trim(whole, PATH_WHITE_SPACE), "/"));
}

PathSpan path_span_dirname(const char* text, size_t size) {
    const std::string_view whole = path_view(text, size);
    const std::string_view cleaned = path_cleanup_view(whole);
    const size_t slash = cleaned.rfind('/');
    // "/ext/apps/" is cleaned to "/ext/apps" and cut at index 4, which leaves "/ext".
    return path_span_of(whole, slash == std::string_view::npos ? cleaned : cleaned.substr(0, slash));
}

PathSpan path_span_filename(const char* text, size_t size, bool trim_ext) {
    const std::string_view whole = path_view(text, size);
    std::string_view name = path_last_component(whole);
    if(trim_ext) {
        const size_t dot = name.rfind('.');
        // A dot in front is part of the name: ".cfg" stays whole here, while
        // path_span_filename_no_ext makes it empty.
        if(dot != std::string_view::npos && dot != 0) name = name.substr(0, dot);
    }
    return path_span_of(whole, name);
}

PathSpan path_span_filename_no_ext(const char* text, size_t size) {
    const std::string_view whole = path_view(text, size);
    std::string_view name = path_last_component(whole);
    const size_t dot = name.rfind('.');
    if(dot != std::string_view::npos) name = name.substr(0, dot);
    return path_span_of(whole, name);
}

bool path_span_extension(const char* text, size_t size, PathSpan* ext) {
    vexa_check(ext);
    const std::string_view whole = path_view(text, size);
    const std::string_view name = path_last_component(whole);
    const size_t dot = name.rfind('.');
    if(dot == std::string_view::npos) return false;
    *ext = path_span_of(whole, name.substr(dot));
    return true;
}

void path_extract_extension(const char* path, char* ext, size_t ext_len_max) {
    vexa_check(path);
    vexa_check(ext);
    vexa_check(ext_len_max > 0);

    PathSpan span;
    if(!path_span_extension(path, std::strlen(path), &span)) return;
    // One byte is kept for the terminator: ".json" with `ext_len_max` 4 becomes ".js", and with 1
    // nothing but the terminator is written.
    const size_t copied = span.size < ext_len_max - 1 ? span.size : ext_len_max - 1;
    std::memcpy(ext, path + span.offset, copied);
    ext[copied] = '\0';
}
