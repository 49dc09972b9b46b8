/**
 * @file canvas_app.h
 * The canvas application ("Canvas", application id "canvas"): images and texts that other
 * software places on either display (the HTTP API's draw route). While it runs it is the
 * record "CANVAS"; the drawing thread opens the record for one call of canvas_show_elements.
 * The first application id that draws claims the canvas until the application ends; it ends
 * on Back, on the loader's exit signal, or when its last element has timed out.
 *
 * The element records (CanvasElement, CanvasElementsArray_t) need no GUI: they are the
 * library `canvas_elements`, which the drawing side links alone.
 */
#pragma once

#include "core/string.h"

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_CANVAS "CANVAS"
#define CANVAS_APP_NAME "Canvas"
#define CANVAS_APP_ID "canvas"

/** The longest time-out the application's timers count, in seconds (about 24.8 days); a
 *  longer one is counted as this. */
#define CANVAS_TIMEOUT_MAX_S 2147483U

/** The most elements the canvas holds at once, and the most one drawing call may carry. */
#define CANVAS_ELEMENTS_MAX 64U
/** What the canvas's elements may hold together, as canvas_element_cost counts them. */
#define CANVAS_MEMORY_MAX (64U * 1024U)
/** What an element's widget and records take besides its id and its text or path: the
 *  library object and its styles, the widget, the dictionary's node and the time-out's records,
 *  rounded up from the 410 bytes a short text element takes on the device. */
#define CANVAS_ELEMENT_OVERHEAD 512U

/** The displays as CanvasElement names them (GuiDisplayId's numbers). */
#define CANVAS_DISPLAY_FRONT 0U
#define CANVAS_DISPLAY_BACK 1U

typedef enum : uint8_t {
    CanvasElementTypeImage = 0,
    CanvasElementTypeText = 1,
} CanvasElementType;

/** One element as the drawing side builds it. The strings are the record's own. */
typedef struct {
    char* element_id;
    uint32_t timeout; /**< seconds; 0: none (and a running one is cancelled) */
    uint16_t x;
    uint16_t y;
    uint8_t display; /**< GuiDisplayId: 0 front, 1 back */
    CanvasElementType type;
    union {
        struct {
            VexaString* file_path; /**< the full path of an image file */
        } image;
        struct {
            char* text_str;
        } text;
    };
} CanvasElement;

/** A growable array of elements; it owns what it holds. */
typedef struct {
    CanvasElement* items;
    size_t count;
    size_t capacity;
} CanvasElementsArray_t;

/** A new element of `type` with copies of `id` and of `content` (the image file's full path,
 *  or the text); no time-out, at 0, 0 on the front display. */
void canvas_element_init(CanvasElement* element, const char* id, CanvasElementType type, const char* content);

void canvas_elements_init(CanvasElementsArray_t* elements);
/** Appends `element`, taking over its strings. */
void canvas_elements_push(CanvasElementsArray_t* elements, const CanvasElement* element);
/** Frees every element (canvas_element_clear) and the array's memory; the array is empty after. */
void canvas_elements_clear(CanvasElementsArray_t* elements);
/** Frees the element's id, and its path or text. */
void canvas_element_clear(CanvasElement* element);
/** The memory `element` holds once drawn: CANVAS_ELEMENT_OVERHEAD, and its id and its text
 *  or path, each with its terminator, twice for the id (the element's key and its
 *  time-out's copy). */
size_t canvas_element_cost(const CanvasElement* element);

typedef struct CanvasApp CanvasApp;

/** From the thread that holds the record "CANVAS" (the canvas and the id not null). False, and
 *  nothing drawn, when another application id has claimed the canvas or the application is
 *  ending, or when the array carries more than CANVAS_ELEMENTS_MAX elements or, once drawn,
 *  the canvas would hold more than CANVAS_ELEMENTS_MAX elements or more than
 *  CANVAS_MEMORY_MAX bytes (canvas_element_cost); false at the first element whose id names an element of the other type (the ones
 *  before it stay), or whose time-out could not be handed to the application within
 *  CANVAS_APP_POST_TIMEOUT_MS. The time-outs of the elements applied before a failing one are
 *  handed over all the same. An empty array claims the canvas and is true. The array stays
 *  the caller's. */
bool canvas_show_elements(CanvasApp* canvas, const char* app_id, const CanvasElementsArray_t* elements);

/** The application's entry (main application table). */
int32_t canvas_app(void* arg);

#ifdef __cplusplus
}
#endif
