// The draw route's body through to what the canvas makes of it, on any bytes: the body read
// into elements (within the route's bounds), their cost against the canvas's limits, and each
// element shown as the canvas shows it on the back panel's format, a label for a text and, for an
// image, the input's picture decoded and drawn by the graphics library (PNG and the library's
// binary format; the decoders' limit checked before they allocate). Input: two bytes, the
// picture's length (little-endian), the picture, then the body.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lv_test_env.h"
#include "lv_test_fs.h"
#include "web_server_i.h"

namespace {

struct Panel {
    std::string dir;
    lvtest::TestDisplay* display;
    Panel() {
        char pattern[] = "/tmp/k47-fuzz-canvas-XXXXXX";
        if(!mkdtemp(pattern)) abort();
        dir = pattern;
        lvtest::lib_init();
        lv_test_fs_register('T', dir);
        display = new lvtest::TestDisplay(160, 80, LV_COLOR_FORMAT_L8);
    }
};

Panel& panel() {
    static Panel p;
    return p;
}

void picture_write(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if(!f) abort();
    if(size && std::fwrite(data, 1, size, f) != size) abort();
    std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if(size < 2) return 0;
    Panel& p = panel();
    size_t picture = (size_t)data[0] | (size_t)data[1] << 8;
    if(picture > size - 2) picture = size - 2;
    picture_write(p.dir + "/pic", data + 2, picture);
    const std::vector<char> body(reinterpret_cast<const char*>(data) + 2 + picture,
                                 reinterpret_cast<const char*>(data) + size);

    VexaString* app_id = vexa_string_alloc();
    CanvasElementsArray_t elements;
    canvas_elements_init(&elements);
    const bool ok = http_display_parse_draw(mg_str_n(body.data(), body.size()), app_id, &elements);
    if(!ok && elements.count != 0) abort();
    if(ok && (elements.count == 0 || elements.count > CANVAS_ELEMENTS_MAX)) abort();
    size_t held = 0;
    lv_obj_t* screen = p.display->screen();
    for(size_t i = 0; i < elements.count; i++) {
        const CanvasElement& e = elements.items[i];
        held += canvas_element_cost(&e);
        if(e.type == CanvasElementTypeImage) {
            // The path the canvas would open stays in the application's asset folder.
            const std::string path = vexa_string_get_cstr(e.image.file_path);
            const std::string folder = std::string(HTTP_ASSETS_ROOT "/") + vexa_string_get_cstr(app_id) + "/";
            if(path.compare(0, folder.size(), folder) != 0) abort();
            lv_obj_t* image = lv_image_create(screen);
            lv_image_set_src(image, "T:/pic");
            lv_obj_set_pos(image, e.x % 200, e.y % 100);
        } else {
            lv_obj_t* label = lv_label_create(screen);
            lv_label_set_text(label, e.text.text_str);
            lv_obj_set_pos(label, e.x % 200, e.y % 100);
        }
    }
    // A single call within the element limit holds what its elements cost, each within the body.
    if(held > (size_t)elements.count * (CANVAS_ELEMENT_OVERHEAD + 3 * body.size() + 8)) abort();
    p.display->refresh();
    lv_obj_clean(screen);
    canvas_elements_clear(&elements);
    vexa_string_free(app_id);
    return 0;
}
