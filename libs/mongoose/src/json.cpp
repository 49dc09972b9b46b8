// The JSON getters: the document is checked whole, then the path ("$",
// "$.name", "$.a.b", "$.a[2]") is followed to one value.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "mongoose_i.h"

namespace {

// Reads single values out of JSON text in place, with no tree and no allocation. mg_json_get first
// runs skip_value over the whole text, then walks the path from the root, find_member and
// find_element moving one offset deeper at each step. Those two don't look at the scanner's error
// results, so they may run only after that check has passed. The typed getters build on
// mg_json_get and convert the token it locates.
constexpr int max_depth = 30;
constexpr long invalid = MG_JSON_INVALID;

// A borrowed view: the text needs no terminator, since the scanners test their index against n
// before reading.
struct Doc {
    const char* s;
    size_t n;
};

size_t skip_ws(const Doc& d, size_t i) {
    while(i < d.n && (d.s[i] == ' ' || d.s[i] == '\t' || d.s[i] == '\r' || d.s[i] == '\n')) i++;
    return i;
}

// Past the value at i, or a negative error.
long skip_value(const Doc& d, size_t i, int depth);

long skip_string(const Doc& d, size_t i) {
    if(i >= d.n || d.s[i] != '"') return MG_JSON_INVALID;
    for(i++; i < d.n; i++) {
        // Unsigned, so that UTF-8 bytes from 0x80 up don't turn negative and fail the control
        // character test below.
        const unsigned char ch = (unsigned char)d.s[i];
        if(ch == '"') return (long)(i + 1);
        if(ch < 0x20) return MG_JSON_INVALID;
        if(ch == '\\') {
            if(++i >= d.n) return MG_JSON_INVALID;
            if(d.s[i] == 'u') {
                for(int k = 0; k < 4; k++) {
                    if(++i >= d.n || !isxdigit((unsigned char)d.s[i])) return MG_JSON_INVALID;
                }
            } else if(!strchr("\"\\/bfnrt", d.s[i])) {
                return MG_JSON_INVALID;
            }
        }
    }
    return MG_JSON_INVALID;
}

long skip_number(const Doc& d, size_t i) {
    const size_t start = i;
    if(i < d.n && d.s[i] == '-') i++;
    if(i >= d.n || !isdigit((unsigned char)d.s[i])) return MG_JSON_INVALID;
    // A leading zero stands alone: for "01" the scan ends after the 0, and the caller then refuses
    // the 1 as neither a comma, a close nor the end.
    if(d.s[i] == '0') {
        i++;
    } else {
        while(i < d.n && isdigit((unsigned char)d.s[i])) i++;
    }
    if(i < d.n && d.s[i] == '.') {
        if(++i >= d.n || !isdigit((unsigned char)d.s[i])) return MG_JSON_INVALID;
        while(i < d.n && isdigit((unsigned char)d.s[i])) i++;
    }
    if(i < d.n && (d.s[i] == 'e' || d.s[i] == 'E')) {
        i++;
        if(i < d.n && (d.s[i] == '+' || d.s[i] == '-')) i++;
        if(i >= d.n || !isdigit((unsigned char)d.s[i])) return MG_JSON_INVALID;
        while(i < d.n && isdigit((unsigned char)d.s[i])) i++;
    }
    return i > start ? (long)i : invalid;
}

long skip_container(const Doc& d, size_t i, int depth, char close) {
    // The outermost container has depth 0, so 30 nested levels pass and the 31st is refused, which
    // bounds the recursion.
    if(depth >= max_depth) return MG_JSON_TOO_DEEP;
    i = skip_ws(d, i + 1);
    if(i < d.n && d.s[i] == close) return (long)(i + 1);
    for(;;) {
        if(close == '}') {
            const long k = skip_string(d, i);
            if(k < 0) return k;
            i = skip_ws(d, (size_t)k);
            if(i >= d.n || d.s[i] != ':') return MG_JSON_INVALID;
            i = skip_ws(d, i + 1);
        }
        const long v = skip_value(d, i, depth + 1);
        if(v < 0) return v;
        i = skip_ws(d, (size_t)v);
        if(i < d.n && d.s[i] == ',') {
            // No close is accepted right after a comma: in "[1,]" the next round takes ']' for a
            // value and fails.
            i = skip_ws(d, i + 1);
            continue;
        }
        if(i < d.n && d.s[i] == close) return (long)(i + 1);
        return MG_JSON_INVALID;
    }
}

long skip_value(const Doc& d, size_t i, int depth) {
    if(i >= d.n) return MG_JSON_INVALID;
    switch(d.s[i]) {
    case '{': return skip_container(d, i, depth, '}');
    case '[': return skip_container(d, i, depth, ']');
    case '"': return skip_string(d, i);
    case 't': return d.n - i >= 4 && memcmp(d.s + i, "true", 4) == 0 ? (long)(i + 4) : invalid;
    case 'f': return d.n - i >= 5 && memcmp(d.s + i, "false", 5) == 0 ? (long)(i + 5) : invalid;
    case 'n': return d.n - i >= 4 && memcmp(d.s + i, "null", 4) == 0 ? (long)(i + 4) : invalid;
    default: return skip_number(d, i);
    }
}

// In the (checked) object at i, the value of member `name`; false when absent.
bool find_member(const Doc& d, size_t* i, const char* name, size_t name_len) {
    if(d.s[*i] != '{') return false;
    size_t p = skip_ws(d, *i + 1);
    while(p < d.n && d.s[p] == '"') {
        const size_t key = p + 1;
        // Index of the closing quote. In {"a":1} the key starts at 2, skip_string returns 4 and
        // key_end is 3, giving length 1.
        const size_t key_end = (size_t)skip_string(d, p) - 1;
        p = skip_ws(d, skip_ws(d, key_end + 1) + 1);
        // Names are compared as raw bytes, so a key written with escapes matches only a path that
        // spells the same escapes. With duplicate keys the first one wins.
        if(key_end - key == name_len && memcmp(d.s + key, name, name_len) == 0) {
            *i = p;
            return true;
        }
        // Depth can restart at 0, as the whole document has already passed the limit.
        p = skip_ws(d, (size_t)skip_value(d, p, 0));
        if(d.s[p] == ',') p = skip_ws(d, p + 1);
    }
    return false;
}

bool find_element(const Doc& d, size_t* i, unsigned long index) {
    if(d.s[*i] != '[') return false;
    size_t p = skip_ws(d, *i + 1);
    for(unsigned long k = 0; p < d.n && d.s[p] != ']'; k++) {
        if(k == index) {
            *i = p;
            return true;
        }
        p = skip_ws(d, (size_t)skip_value(d, p, 0));
        if(d.s[p] == ',') p = skip_ws(d, p + 1);
    }
    return false;
}

}  // namespace

extern "C" {

// Returns the token's offset in json, or a negative error with toklen left at 0. For {"a":[5,67]}
// and "$.a[1]", i goes from 0 to 5 to 8, and toklen is 2. A string token keeps its quotes and
// escapes.
int mg_json_get(struct mg_str json, const char* path, int* toklen) {
    const Doc d = {json.ptr, json.len};
    if(toklen) *toklen = 0;
    if(!path || path[0] != '$' || !json.ptr) return MG_JSON_INVALID;
    size_t i = skip_ws(d, 0);
    const long end = skip_value(d, i, 0);
    if(end < 0) return (int)end;
    // Only whitespace may follow the root value, so "1 2" is refused.
    if(skip_ws(d, (size_t)end) != d.n) return MG_JSON_INVALID;
    for(const char* p = path + 1; *p;) {
        if(*p == '.') {
            const char* name = ++p;
            while(*p && *p != '.' && *p != '[') p++;
            if(!find_member(d, &i, name, (size_t)(p - name))) return MG_JSON_NOT_FOUND;
        } else if(*p == '[') {
            char* stop = nullptr;
            const unsigned long index = strtoul(p + 1, &stop, 10);
            if(stop == p + 1 || *stop != ']') return MG_JSON_INVALID;
            p = stop + 1;
            if(!find_element(d, &i, index)) return MG_JSON_NOT_FOUND;
        } else {
            return MG_JSON_INVALID;
        }
    }
    if(toklen) *toklen = (int)(skip_value(d, i, 0) - (long)i);
    return (int)i;
}

bool mg_json_get_num(struct mg_str json, const char* path, double* v) {
    int n = 0;
    const int off = mg_json_get(json, path, &n);
    // The sign test on off comes first, because json.ptr may be null after a failure. A quoted
    // number starts with '"' and is refused.
    if(off < 0 || (json.ptr[off] != '-' && !isdigit((unsigned char)json.ptr[off]))) return false;
    char text[64];
    // strtod needs a terminated copy, so a number of 64 characters or more counts as a failure and
    // leaves *v untouched.
    if(n <= 0 || (size_t)n >= sizeof(text)) return false;
    memcpy(text, json.ptr + off, (size_t)n);
    text[n] = '\0';
    if(v) *v = strtod(text, nullptr);
    return true;
}

bool mg_json_get_bool(struct mg_str json, const char* path, bool* v) {
    int n = 0;
    const int off = mg_json_get(json, path, &n);
    // One letter is enough: in a checked document a value starting with t or f can only be true or
    // false.
    if(off < 0 || (json.ptr[off] != 't' && json.ptr[off] != 'f')) return false;
    if(v) *v = json.ptr[off] == 't';
    return true;
}

// Fractions are cut toward zero, 2.9 giving 2. The value passes through a double, so integers
// beyond 2^53 may be rounded.
long mg_json_get_long(struct mg_str json, const char* path, long dflt) {
    double v = 0;
    if(!mg_json_get_num(json, path, &v)) return dflt;
    // A number no long can hold (1e300, or one that reads as infinite) is not a long:
    // converting it would be undefined.
    if(!(v >= -9223372036854775808.0 && v < 9223372036854775808.0)) return dflt;
    return (long)v;
}

}  // extern "C"
