// The draw request's body: {"app_id": text, "elements": [element, ...]} read into the
// canvas application's element records. Strings are decoded from JSON (escapes, \u
// sequences, surrogate pairs); a string that would hold a NUL is refused, so no text is cut
// short after it was checked.
#include "web_server_i.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

int hex_digit(char ch) {
    if(ch >= '0' && ch <= '9') return ch - '0';
    if(ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if(ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

bool read_hex4(const char* p, const char* end, uint32_t* out) {
    if(end - p < 4) return false;
    uint32_t v = 0;
    for(int i = 0; i < 4; i++) {
        const int d = hex_digit(p[i]);
        if(d < 0) return false;
        v = (v << 4) | (uint32_t)d;
    }
    *out = v;
    return true;
}

void push_utf8(VexaString* out, uint32_t cp) {
    if(cp < 0x80) {
        vexa_string_push_back(out, (char)cp);
    } else if(cp < 0x800) {
        vexa_string_push_back(out, (char)(0xC0 | (cp >> 6)));
        vexa_string_push_back(out, (char)(0x80 | (cp & 0x3F)));
    } else if(cp < 0x10000) {
        vexa_string_push_back(out, (char)(0xE0 | (cp >> 12)));
        vexa_string_push_back(out, (char)(0x80 | ((cp >> 6) & 0x3F)));
        vexa_string_push_back(out, (char)(0x80 | (cp & 0x3F)));
    } else {
        vexa_string_push_back(out, (char)(0xF0 | (cp >> 18)));
        vexa_string_push_back(out, (char)(0x80 | ((cp >> 12) & 0x3F)));
        vexa_string_push_back(out, (char)(0x80 | ((cp >> 6) & 0x3F)));
        vexa_string_push_back(out, (char)(0x80 | (cp & 0x3F)));
    }
}

// The string at `path`, decoded; false when absent, not a string or not a valid one.
bool json_string(struct mg_str json, const char* path, VexaString* out) {
    vexa_string_reset(out);
    int len = 0;
    const int off = mg_json_get(json, path, &len);
    if(off < 0 || len < 2 || json.ptr[off] != '"' || json.ptr[off + len - 1] != '"') return false;
    const char* p = json.ptr + off + 1;
    const char* end = json.ptr + off + len - 1;
    while(p < end) {
        const unsigned char ch = (unsigned char)*p++;
        if(ch < 0x20) return false;
        if(ch != '\\') {
            vexa_string_push_back(out, (char)ch);
            continue;
        }
        if(p >= end) return false;
        const char e = *p++;
        switch(e) {
        case '"': vexa_string_push_back(out, '"'); break;
        case '\\': vexa_string_push_back(out, '\\'); break;
        case '/': vexa_string_push_back(out, '/'); break;
        case 'b': vexa_string_push_back(out, '\b'); break;
        case 'f': vexa_string_push_back(out, '\f'); break;
        case 'n': vexa_string_push_back(out, '\n'); break;
        case 'r': vexa_string_push_back(out, '\r'); break;
        case 't': vexa_string_push_back(out, '\t'); break;
        case 'u': {
            uint32_t cp = 0;
            if(!read_hex4(p, end, &cp)) return false;
            p += 4;
            if(cp >= 0xDC00 && cp <= 0xDFFF) return false;  // a low half alone
            if(cp >= 0xD800 && cp <= 0xDBFF) {
                uint32_t low = 0;
                if(end - p < 6 || p[0] != '\\' || p[1] != 'u' || !read_hex4(p + 2, end, &low)) return false;
                if(low < 0xDC00 || low > 0xDFFF) return false;
                p += 6;
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            }
            if(cp == 0) return false;  // a NUL would cut the text short
            push_utf8(out, cp);
            break;
        }
        default: return false;
        }
    }
    return true;
}

// A number at `path`: false when absent or not a number.
bool json_number(struct mg_str json, const char* path, double* out) {
    return mg_json_get_num(json, path, out) && !std::isnan(*out);
}

uint16_t coordinate(double v) {
    return v >= 65535.0 ? (uint16_t)65535 : (uint16_t)v;
}

uint32_t timeout_seconds(struct mg_str json) {
    double v = 0;
    if(!json_number(json, "$.timeout", &v) || v < 1.0) return 0;
    return v >= (double)CANVAS_TIMEOUT_MAX_S ? CANVAS_TIMEOUT_MAX_S : (uint32_t)v;
}

// One element object; false on the first fault (nothing appended).
bool parse_element(struct mg_str json, const char* app_id, CanvasElementsArray_t* elements) {
    if(json.len == 0 || json.ptr[0] != '{') return false;
    VexaString* id = vexa_string_alloc();
    VexaString* text = vexa_string_alloc();
    bool ok = json_string(json, "$.id", id);
    double x = -1, y = -1;
    ok = ok && json_number(json, "$.x", &x) && json_number(json, "$.y", &y) && x >= 0 && y >= 0;
    uint8_t display = CANVAS_DISPLAY_FRONT;
    int len = 0;
    if(ok && mg_json_get(json, "$.display", &len) >= 0) {
        ok = json_string(json, "$.display", text);
        if(ok && vexa_string_equal_str(text, "back")) display = CANVAS_DISPLAY_BACK;
        else if(!ok || !vexa_string_equal_str(text, "front")) ok = false;
    }
    CanvasElementType type = CanvasElementTypeText;
    ok = ok && json_string(json, "$.type", text);
    if(ok && vexa_string_equal_str(text, "image")) type = CanvasElementTypeImage;
    else if(!ok || !vexa_string_equal_str(text, "text")) ok = false;
    VexaString* content = vexa_string_alloc();
    if(ok && type == CanvasElementTypeImage) {
        // The path stays inside the application's asset folder: a name the asset upload takes
        // (an id and a file name of up to 31 characters each), or a deeper path within the
        // storage routes' rule, which wrote it.
        ok = http_asset_name_is_sane(app_id) && json_string(json, "$.path", text) && !vexa_string_empty(text) &&
             http_asset_path_is_sane(vexa_string_get_cstr(text));
        if(ok) {
            VexaString* full = vexa_string_alloc_printf("%s/%s/%s", HTTP_ASSETS_ROOT, app_id, vexa_string_get_cstr(text));
            vexa_string_set(content, full);
            vexa_string_free(full);
            ok = http_asset_name_is_sane(vexa_string_get_cstr(text)) ||
                 http_storage_path_is_sane(vexa_string_get_cstr(content));
        }
    } else if(ok) {
        ok = json_string(json, "$.text", content);
    }
    if(ok) {
        CanvasElement element;
        canvas_element_init(&element, vexa_string_get_cstr(id), type, vexa_string_get_cstr(content));
        element.timeout = timeout_seconds(json);
        element.x = coordinate(x);
        element.y = coordinate(y);
        element.display = display;
        canvas_elements_push(elements, &element);
    }
    vexa_string_free(content);
    vexa_string_free(text);
    vexa_string_free(id);
    return ok;
}

}  // namespace

extern "C" bool http_display_parse_draw(struct mg_str body, VexaString* app_id, CanvasElementsArray_t* elements) {
    canvas_elements_clear(elements);
    if(!json_string(body, "$.app_id", app_id)) return false;
    int len = 0;
    const int off = mg_json_get(body, "$.elements", &len);
    if(off < 0 || len <= 1 || body.ptr[off] != '[') return false;
    const struct mg_str array = mg_str_n(body.ptr + off, (size_t)len);
    bool ok = true;
    for(size_t i = 0; ok; i++) {
        char path[24];
        snprintf(path, sizeof(path), "$[%u]", (unsigned)i);
        int element_len = 0;
        const int at = mg_json_get(array, path, &element_len);
        if(at == MG_JSON_NOT_FOUND && i > 0) break;
        // No more elements than the canvas takes in one call: refused before they are built.
        if(i == CANVAS_ELEMENTS_MAX) {
            ok = false;
            break;
        }
        ok = at >= 0 && parse_element(mg_str_n(array.ptr + at, (size_t)element_len), vexa_string_get_cstr(app_id), elements);
    }
    if(!ok) canvas_elements_clear(elements);
    return ok;
}
