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
    // Backtracking to the last wildcard: each retry lets it take one more
    // character ('#' never takes a '/'). Captures are not filled.
    (void)caps;
    size_t i = 0, j = 0, ni = 0, nj = 0;
    while(i < p.len || j < s.len) {
        if(i < p.len && j < s.len && (p.ptr[i] == '?' || s.ptr[j] == p.ptr[i])) {
            i++, j++;
        } else if(i < p.len && (p.ptr[i] == '*' || p.ptr[i] == '#')) {
            ni = i++, nj = j + 1;
        } else if(nj > 0 && nj <= s.len && (p.ptr[ni] == '*' || s.ptr[nj - 1] != '/')) {
            i = ni, j = nj;
        } else {
            return false;
        }
    }
    return true;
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
    // drive prefix: the path cannot leave the folder it is joined to.
    for(const char* p = path; *p; p++) {
        if(*p == '\\' || *p == ':') return false;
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
