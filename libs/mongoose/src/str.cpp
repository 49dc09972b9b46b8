// Strings: views, comparisons, the glob, URL decoding and path sanity.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mongoose_i.h"

extern "C" {

struct mg_str mg_str(const char* s) {
    return mg_str_n(s, s ? strlen(s) : 0);
}

struct mg_str mg_str_n(const char* s, size_t n) {
    struct mg_str str = {s, n};
    return str;
}

int mg_strcmp(const struct mg_str a, const struct mg_str b) {
    size_t i = 0;
    for(; i < a.len && i < b.len; i++) {
        const int c1 = (unsigned char)a.ptr[i], c2 = (unsigned char)b.ptr[i];
        if(c1 != c2) return c1 < c2 ? -1 : 1;
    }
    if(i < a.len) return 1;
    if(i < b.len) return -1;
    return 0;
}

int mg_vcmp(const struct mg_str* s1, const char* s2) {
    return mg_strcmp(*s1, mg_str(s2));
}

int mg_ncasecmp(const char* s1, const char* s2, size_t len) {
    for(size_t i = 0; i < len; i++) {
        const int a = tolower((unsigned char)s1[i]), b = tolower((unsigned char)s2[i]);
        if(a != b) return a - b;
        if(a == 0) break;
    }
    return 0;
}

bool mg_match(struct mg_str s, struct mg_str p, struct mg_str* caps) {
    // The pattern as a set of states (a position in it) walked once over the
    // string: time is bounded by string length times pattern length whatever
    // the pattern, with no backtracking. '?' takes any one character, '*' any
    // run without '/', '#' any run; every other pattern byte (a '*' in the
    // string included) stands for itself. Captures are not filled.
    (void)caps;
    if(s.len > 0 && s.ptr == nullptr) return false;
    if(p.len > 0 && p.ptr == nullptr) return false;
    // The common patterns of route tables answered without the walk: a plain text,
    // and a lone '*' or '#'.
    bool wild = false;
    for(size_t k = 0; k < p.len && !wild; k++) wild = p.ptr[k] == '?' || p.ptr[k] == '*' || p.ptr[k] == '#';
    if(!wild) return s.len == p.len && (s.len == 0 || memcmp(s.ptr, p.ptr, s.len) == 0);
    if(p.len == 1 && p.ptr[0] == '#') return true;
    if(p.len == 1 && p.ptr[0] == '*') return s.len == 0 || memchr(s.ptr, '/', s.len) == nullptr;
    const size_t states = p.len + 1;
    uint8_t small[2][128];
    uint8_t* big = nullptr;
    uint8_t* cur = small[0];
    uint8_t* next = small[1];
    if(states > sizeof(small[0])) {
        big = static_cast<uint8_t*>(calloc(2, states));
        if(big == nullptr) return false;
        cur = big;
        next = big + states;
    }
    // A wildcard may take nothing: the states past a run of them are live too.
    auto close_over = [&](uint8_t* set) {
        for(size_t k = 0; k < p.len; k++) {
            if(set[k] && (p.ptr[k] == '*' || p.ptr[k] == '#')) set[k + 1] = 1;
        }
    };
    memset(cur, 0, states);
    cur[0] = 1;
    close_over(cur);
    bool any = true;
    for(size_t j = 0; j < s.len && any; j++) {
        const char ch = s.ptr[j];
        memset(next, 0, states);
        any = false;
        for(size_t k = 0; k < p.len; k++) {
            if(!cur[k]) continue;
            const char pc = p.ptr[k];
            if(pc == '#' || (pc == '*' && ch != '/')) {
                next[k] = 1;
                any = true;
            } else if(pc == '?' || (pc != '*' && pc != '#' && pc == ch)) {
                next[k + 1] = 1;
                any = true;
            }
        }
        close_over(next);
        uint8_t* t = cur;
        cur = next;
        next = t;
    }
    const bool matched = any && cur[p.len];
    free(big);
    return matched;
}

int mg_url_decode(const char* src, size_t src_len, char* dst, size_t dst_len, int is_form_url_encoded) {
    size_t i = 0, j = 0;
    for(; i < src_len && j < dst_len; i++, j++) {
        if(src[i] == '%') {
            if(i + 2 < src_len && isxdigit((unsigned char)src[i + 1]) && isxdigit((unsigned char)src[i + 2])) {
                char hex[3] = {src[i + 1], src[i + 2], 0};
                dst[j] = (char)strtol(hex, nullptr, 16);
                i += 2;
            } else {
                return -1;
            }
        } else if(is_form_url_encoded && src[i] == '+') {
            dst[j] = ' ';
        } else {
            dst[j] = src[i];
        }
    }
    if(j < dst_len) dst[j] = '\0';
    return i >= src_len && j < dst_len ? (int)j : -1;
}

bool mg_path_is_sane(const char* path) {
    // No ".." component, no backslash (another separator on the card), no
    // drive prefix: the path cannot leave the folder it is joined to. No
    // control byte either: the card's names have none, and a CR or LF would
    // end a reply's header line.
    for(const char* p = path; *p; p++) {
        const unsigned char ch = (unsigned char)*p;
        if(*p == '\\' || *p == ':' || ch < 0x20 || ch == 0x7F) return false;
        const bool at_start = p == path || p[-1] == '/';
        if(at_start && p[0] == '.' && p[1] == '.' && (p[2] == '/' || p[2] == '\0')) return false;
    }
    return true;
}

size_t mg_vsnprintf(char* buf, size_t len, const char* fmt, va_list* ap) {
    const int n = vsnprintf(buf, len, fmt, *ap);
    return n < 0 ? 0 : (size_t)n;
}

size_t mg_snprintf(char* buf, size_t len, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const size_t n = mg_vsnprintf(buf, len, fmt, &ap);
    va_end(ap);
    return n;
}

}  // extern "C"
