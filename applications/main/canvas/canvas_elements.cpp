// The element records the drawing side hands to the canvas application.
#include "canvas_app.h"

#include "core/check.h"

#include <stdlib.h>
#include <string.h>

namespace {

// Element records are built with heap copies of the caller's strings, gathered in an array that
// doubles as it fills, measured for the canvas's memory limit and finally freed. Init must come
// before push or cost, because they trust the fields as they stand. A push moves string ownership
// into the array, so one clear of the array releases everything.
char* copy_text(const char* text) {
    const size_t size = strlen(text) + 1;
    char* copy = static_cast<char*>(malloc(size));
    memcpy(copy, text, size);
    return copy;
}

} // namespace

extern "C" void canvas_element_init(CanvasElement* element, const char* id, CanvasElementType type,
                                    const char* content) {
    vexa_check(element && id && content);
    vexa_check(type == CanvasElementTypeImage || type == CanvasElementTypeText);
    memset(element, 0, sizeof(*element));
    element->element_id = copy_text(id);
    element->type = type;
    if(type == CanvasElementTypeImage) element->image.file_path = vexa_string_alloc_set_str(content);
    else element->text.text_str = copy_text(content);
}

extern "C" void canvas_elements_init(CanvasElementsArray_t* elements) {
    vexa_check(elements);
    memset(elements, 0, sizeof(*elements));
}

extern "C" void canvas_elements_push(CanvasElementsArray_t* elements, const CanvasElement* element) {
    vexa_check(elements && element);
    if(elements->count == elements->capacity) {
        const size_t capacity = elements->capacity ? elements->capacity * 2 : 4;
        CanvasElement* items = static_cast<CanvasElement*>(malloc(capacity * sizeof(CanvasElement)));
        // The first growth has no old block, so the copy is skipped and the free below gets null.
        if(elements->count) memcpy(items, elements->items, elements->count * sizeof(CanvasElement));
        free(elements->items);
        elements->items = items;
        elements->capacity = capacity;
    }
    // A shallow copy: the caller's record still points at the same strings and must not be cleared
    // as well.
    elements->items[elements->count++] = *element;
}

extern "C" void canvas_element_clear(CanvasElement* element) {
    vexa_check(element);
    free(element->element_id);
    if(element->type == CanvasElementTypeImage) {
        // A cleared record reads as an image with a null path, so clearing it again frees nothing.
        if(element->image.file_path) vexa_string_free(element->image.file_path);
    } else {
        free(element->text.text_str);
    }
    memset(element, 0, sizeof(*element));
}

extern "C" size_t canvas_element_cost(const CanvasElement* element) {
    vexa_check(element && element->element_id);
    const char* content = element->type == CanvasElementTypeImage ? vexa_string_get_cstr(element->image.file_path) :
                                                                    element->text.text_str;
    // Id "m0" with 8000 characters of text costs 512 + 2 * 3 + 8001 = 8519 bytes.
    return CANVAS_ELEMENT_OVERHEAD + 2U * (strlen(element->element_id) + 1U) + strlen(content) + 1U;
}

extern "C" void canvas_elements_clear(CanvasElementsArray_t* elements) {
    vexa_check(elements);
    for(size_t i = 0; i < elements->count; i++) canvas_element_clear(&elements->items[i]);
    free(elements->items);
    memset(elements, 0, sizeof(*elements));
}
