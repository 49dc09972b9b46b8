// The draw route's body reader on any bytes: whatever it takes keeps the rules the route
// relies on (an image path under the application's asset folder, a name the asset upload takes
// or within the storage routes' path rule; no more elements than the canvas takes; a known
// display; a time-out within what the canvas counts), and it leaves nothing behind when it
// refuses.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "web_server_i.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy exactly as long as the body, so a read past it is caught.
    const std::vector<char> body(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + size);
    VexaString* app_id = vexa_string_alloc();
    CanvasElementsArray_t elements;
    canvas_elements_init(&elements);
    const bool ok = http_display_parse_draw(mg_str_n(body.data(), body.size()), app_id, &elements);
    if(!ok && elements.count != 0) abort();
    if(ok && (elements.count == 0 || elements.count > CANVAS_ELEMENTS_MAX)) abort();
    for(size_t i = 0; i < elements.count; i++) {
        const CanvasElement& e = elements.items[i];
        if(!e.element_id || e.display > CANVAS_DISPLAY_BACK || e.timeout > CANVAS_TIMEOUT_MAX_S) abort();
        if(e.type == CanvasElementTypeImage) {
            const char* path = vexa_string_get_cstr(e.image.file_path);
            if(strncmp(path, "/ext/assets/", 12) != 0) abort();
            if(!http_asset_name_is_sane(vexa_string_get_cstr(app_id))) abort();
            // One name as the asset upload takes it, or a deeper path within the storage rule.
            const char* rest = path + 12 + strlen(vexa_string_get_cstr(app_id));
            if(*rest != '/' || (!http_asset_name_is_sane(rest + 1) && !http_storage_path_is_sane(path))) abort();
        } else if(e.type != CanvasElementTypeText || !e.text.text_str) {
            abort();
        }
    }
    canvas_elements_clear(&elements);
    vexa_string_free(app_id);
    return 0;
}
