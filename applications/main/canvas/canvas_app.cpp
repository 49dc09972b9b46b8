// The canvas application: elements drawn by other software (through the record "CANVAS"),
// each with an optional time-out counted by the application's own loop.
#include "canvas_app_i.h"

#include "core/check.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/record.h"

#include <stdlib.h>
#include <string.h>

#define TAG "Canvas"

namespace {

// How often the ending application looks again for the record's last holder.
constexpr uint32_t kRecordHolderPollMs = 10;

char* copy_text(const char* text) {
    const size_t size = strlen(text) + 1;
    char* copy = static_cast<char*>(malloc(size));
    memcpy(copy, text, size);
    return copy;
}

void mutex_lock(CanvasApp* app) {
    vexa_check(vexa_mutex_acquire(app->widget_list_mutex, VexaWaitForever) == VexaStatusOk);
}

void mutex_unlock(CanvasApp* app) {
    vexa_check(vexa_mutex_release(app->widget_list_mutex) == VexaStatusOk);
}

CanvasWidget* find_widget(CanvasApp* app, const char* id) {
    auto found = app->widgets->find(id);
    return found == app->widgets->end() ? nullptr : found->second;
}

// Under the GUI lock.
void widget_view_free(CanvasWidget* widget) {
    if(widget->type == CanvasElementTypeImage) {
        vexa_check(widget->image);
        image_free(widget->image);
        widget->image = nullptr;
    } else {
        vexa_check(widget->text);
        label_free(widget->text);
        widget->text = nullptr;
    }
}

void timeout_context_free(CanvasWidget* widget) {
    if(!widget->timeout_context) return;
    free(widget->timeout_context->id);
    free(widget->timeout_context);
    widget->timeout_context = nullptr;
}

// Application thread, under the mutex: the element, its view, timer and context are gone.
void widget_remove(CanvasApp* app, CanvasWidget* widget) {
    if(widget->timeout_timer) vexa_event_loop_timer_free(widget->timeout_timer);
    widget->timeout_timer = nullptr;
    gui_lock(app->gui);
    widget_view_free(widget);
    gui_unlock(app->gui);
    app->widgets->erase(widget->id);
    app->held -= widget->cost;
    timeout_context_free(widget);
    free(widget->id);
    free(widget);
}

void canvas_element_timeout(void* context) {
    auto* timeout_context = static_cast<CanvasWidgetTimeoutContext*>(context);
    vexa_check(timeout_context);
    CanvasApp* app = timeout_context->canvas;
    mutex_lock(app);
    CanvasWidget* widget = find_widget(app, timeout_context->id);
    vexa_check(widget, "timer of an element that is gone");
    VEXA_LOG_D(TAG, "Element %s timed out", widget->id);
    widget_remove(app, widget);
    const bool empty = app->widgets->empty();
    mutex_unlock(app);
    if(empty) vexa_event_loop_stop(app->event_loop);
}

void canvas_set_timeout(CanvasApp* app, const CanvasAppQueueEvent& event) {
    vexa_check(event.element_id);
    mutex_lock(app);
    CanvasWidget* widget = find_widget(app, event.element_id);
    // A time-out asked for while the element's timer removed it (the id gone, or drawn anew
    // since): nothing to do.
    if(widget && widget->serial != event.serial) widget = nullptr;
    if(widget && event.timeout_value > 0U) {
        vexa_check(widget->timeout_context);
        if(!widget->timeout_timer) {
            widget->timeout_timer = vexa_event_loop_timer_alloc(app->event_loop, canvas_element_timeout,
                                                                VexaEventLoopTimerTypeOnce, widget->timeout_context);
        }
        const uint32_t seconds = event.timeout_value < CANVAS_TIMEOUT_MAX_S ? event.timeout_value : CANVAS_TIMEOUT_MAX_S;
        vexa_event_loop_timer_start(widget->timeout_timer, vexa_ms_to_ticks(seconds * 1000U));
    } else if(widget && widget->timeout_timer) {
        vexa_event_loop_timer_free(widget->timeout_timer);
        widget->timeout_timer = nullptr;
    }
    mutex_unlock(app);
    free(event.element_id);
}

void canvas_queue_callback(void* object, void* context) {
    CanvasApp* app = static_cast<CanvasApp*>(context);
    vexa_check(object == app->event_queue);
    CanvasAppQueueEvent event;
    vexa_check(vexa_message_queue_get(app->event_queue, &event, 0) == VexaStatusOk);
    if(event.type == CanvasAppEventExit) {
        vexa_event_loop_stop(app->event_loop);
    } else {
        vexa_check(event.type == CanvasAppEventSetTimeout);
        canvas_set_timeout(app, event);
    }
}

// Layer Main, GUI thread with the GUI lock held: the put never waits; with the queue full
// the loop is stopped directly (any thread may), so Back is never lost.
bool canvas_input_callback(const InputEvent* event, void* context) {
    CanvasApp* app = static_cast<CanvasApp*>(context);
    if(event->key != InputKeyBack || event->type != InputTypeShort) return false;
    const CanvasAppQueueEvent exit_event = {CanvasAppEventExit, nullptr, 0, 0};
    if(vexa_message_queue_put(app->event_queue, &exit_event, 0) != VexaStatusOk) vexa_event_loop_stop(app->event_loop);
    return true;
}

Widget* display_root(CanvasApp* app, uint8_t display) {
    return gui_layer_get_root_widget(gui_get_layer(app->gui, GuiLayerIdMain), static_cast<GuiDisplayId>(display));
}

// Under the mutex and the GUI lock: the element's view made on its display (when new, or
// when it moves to the other display), its file or text set and its place taken.
void widget_view_update(CanvasApp* app, CanvasWidget* widget, const CanvasElement* element, bool is_new) {
    if(!is_new && widget->display != element->display) {
        widget_view_free(widget);
        is_new = true;
    }
    widget->display = element->display;
    Widget* base;
    if(element->type == CanvasElementTypeImage) {
        if(is_new) widget->image = image_alloc(display_root(app, element->display));
        if(!image_set_source(widget->image, vexa_string_get_cstr(element->image.file_path))) {
            VEXA_LOG_W(TAG, "Image %s of element %s not loaded", vexa_string_get_cstr(element->image.file_path),
                       element->element_id);
        }
        base = image_get_base(widget->image);
    } else {
        if(is_new) widget->text = label_alloc(display_root(app, element->display));
        label_set_text(widget->text, element->text.text_str);
        base = label_get_base(widget->text);
    }
    widget_set_pos(base, element->x, element->y);
}

// Under the mutex: applies one element; false when its id names an element of the other
// type. `timeout_post` gets the SetTimeout to send (element_id null: none).
bool canvas_element_update(CanvasApp* app, const CanvasElement* element, CanvasAppQueueEvent* timeout_post) {
    vexa_check(element->element_id);
    vexa_check(element->display < GuiDisplayIdMax);
    timeout_post->element_id = nullptr;
    CanvasWidget* widget = find_widget(app, element->element_id);
    if(widget && widget->type != element->type) return false;
    const bool is_new = widget == nullptr;
    if(is_new) {
        widget = static_cast<CanvasWidget*>(malloc(sizeof(CanvasWidget)));
        memset(widget, 0, sizeof(*widget));
        widget->id = copy_text(element->element_id);
        widget->type = element->type;
        widget->serial = app->next_serial++;
    }
    gui_lock(app->gui);
    widget_view_update(app, widget, element, is_new);
    gui_unlock(app->gui);
    const bool timed = element->timeout > 0U || widget->timeout_timer != nullptr;
    if(timed && !widget->timeout_context) {
        widget->timeout_context = static_cast<CanvasWidgetTimeoutContext*>(malloc(sizeof(CanvasWidgetTimeoutContext)));
        widget->timeout_context->canvas = app;
        widget->timeout_context->id = copy_text(widget->id);
    }
    if(is_new) app->widgets->emplace(widget->id, widget);
    app->held = app->held - widget->cost + canvas_element_cost(element);
    widget->cost = canvas_element_cost(element);
    // A redraw with timeout 0 of an element that has a timer posts the cancel; the timer is
    // the application thread's to look at, so a pending one is cancelled as well.
    if(timed || widget->timeout_context) {
        timeout_post->type = CanvasAppEventSetTimeout;
        timeout_post->element_id = copy_text(widget->id);
        timeout_post->timeout_value = element->timeout;
        timeout_post->serial = widget->serial;
    }
    return true;
}

// Under the mutex: whether the canvas stays within its limits once every element of the call
// is applied (an element that fails only leaves less). An id drawn again replaces what it held.
bool canvas_elements_fit(CanvasApp* app, const CanvasElementsArray_t* elements) {
    if(elements->count > CANVAS_ELEMENTS_MAX) {
        VEXA_LOG_W(TAG, "Drawing refused: %u elements in one call, at most %u", (unsigned)elements->count,
                   (unsigned)CANVAS_ELEMENTS_MAX);
        return false;
    }
    size_t count = app->widgets->size();
    size_t held = app->held;
    for(size_t i = 0; i < elements->count; i++) {
        const CanvasElement* element = &elements->items[i];
        // The last of one id in the call is what stays of it.
        bool later = false;
        for(size_t j = i + 1; j < elements->count && !later; j++)
            later = strcmp(elements->items[j].element_id, element->element_id) == 0;
        if(later) continue;
        const CanvasWidget* widget = find_widget(app, element->element_id);
        if(widget) held -= widget->cost;
        else count++;
        held += canvas_element_cost(element);
    }
    if(count > CANVAS_ELEMENTS_MAX || held > CANVAS_MEMORY_MAX) {
        VEXA_LOG_W(TAG, "Drawing refused: the canvas would hold %u elements of %u bytes, at most %u of %u",
                   (unsigned)count, (unsigned)held, (unsigned)CANVAS_ELEMENTS_MAX, (unsigned)CANVAS_MEMORY_MAX);
        return false;
    }
    return true;
}

} // namespace

extern "C" bool canvas_show_elements(CanvasApp* canvas, const char* app_id, const CanvasElementsArray_t* elements) {
    vexa_check(canvas && app_id && elements);
    mutex_lock(canvas);
    if(canvas->ending) {
        mutex_unlock(canvas);
        return false;
    }
    if(vexa_string_empty(canvas->app_id)) {
        vexa_string_set_str(canvas->app_id, app_id);
    } else if(strcmp(vexa_string_get_cstr(canvas->app_id), app_id) != 0) {
        mutex_unlock(canvas);
        return false;
    }
    // Bounded before any widget is made: a call that would pass a limit draws nothing.
    if(!canvas_elements_fit(canvas, elements)) {
        mutex_unlock(canvas);
        return false;
    }
    // The time-outs go to the queue once the mutex is free: the application thread takes the
    // mutex for each of them.
    CanvasAppQueueEvent* posts =
        static_cast<CanvasAppQueueEvent*>(malloc((elements->count ? elements->count : 1) * sizeof(CanvasAppQueueEvent)));
    size_t post_count = 0;
    bool ok = true;
    for(size_t i = 0; i < elements->count && ok; i++) {
        ok = canvas_element_update(canvas, &elements->items[i], &posts[post_count]);
        if(ok && posts[post_count].element_id) post_count++;
    }
    mutex_unlock(canvas);
    // The elements applied before one that failed keep their time-outs; once the queue has had
    // no room within the bound, the rest are not waited for.
    bool handed = true;
    for(size_t i = 0; i < post_count; i++) {
        if(handed && vexa_message_queue_put(canvas->event_queue, &posts[i],
                                            vexa_ms_to_ticks(CANVAS_APP_POST_TIMEOUT_MS)) == VexaStatusOk) {
            continue;
        }
        if(handed) VEXA_LOG_E(TAG, "Time-out of element %s not handed over: queue full", posts[i].element_id);
        handed = false;
        free(posts[i].element_id);
    }
    free(posts);
    return ok && handed;
}

extern "C" bool canvas_app_post_set_timeout(CanvasApp* app, const char* id, uint32_t serial, uint32_t timeout) {
    vexa_check(app && id);
    const CanvasAppQueueEvent event = {CanvasAppEventSetTimeout, copy_text(id), timeout, serial};
    if(vexa_message_queue_put(app->event_queue, &event, vexa_ms_to_ticks(CANVAS_APP_POST_TIMEOUT_MS)) == VexaStatusOk)
        return true;
    free(event.element_id);
    return false;
}

extern "C" CanvasApp* canvas_app_alloc(void) {
    CanvasApp* app = static_cast<CanvasApp*>(malloc(sizeof(CanvasApp)));
    memset(app, 0, sizeof(*app));
    app->event_loop = vexa_event_loop_alloc();
    app->event_queue = vexa_message_queue_alloc(CANVAS_APP_QUEUE_SIZE, sizeof(CanvasAppQueueEvent));
    vexa_event_loop_subscribe_message_queue(app->event_loop, app->event_queue, VexaEventLoopEventIn,
                                            canvas_queue_callback, app);
    app->widget_list_mutex = vexa_mutex_alloc(VexaMutexTypeNormal);
    app->gui = static_cast<Gui*>(vexa_record_open(RECORD_GUI));
    void* memory = malloc(sizeof(CanvasWidgets));
    app->widgets = new(memory) CanvasWidgets();
    app->app_id = vexa_string_alloc();
    gui_lock(app->gui);
    gui_layer_add_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), canvas_input_callback, app);
    gui_unlock(app->gui);
    return app;
}

extern "C" void canvas_app_free(CanvasApp* app) {
    vexa_check(app);
    gui_lock(app->gui);
    gui_layer_remove_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), canvas_input_callback);
    for(auto& entry : *app->widgets) {
        CanvasWidget* widget = entry.second;
        if(widget->timeout_timer) vexa_event_loop_timer_free(widget->timeout_timer);
        timeout_context_free(widget);
        widget_view_free(widget);
    }
    gui_unlock(app->gui);
    vexa_record_close(RECORD_GUI);
    for(auto& entry : *app->widgets) {
        free(entry.second->id);
        free(entry.second);
    }
    app->widgets->~CanvasWidgets();
    free(app->widgets);
    vexa_string_free(app->app_id);
    // Events nobody handled carry ids of their own.
    CanvasAppQueueEvent event;
    while(vexa_message_queue_get(app->event_queue, &event, 0) == VexaStatusOk) free(event.element_id);
    vexa_event_loop_unsubscribe(app->event_loop, app->event_queue);
    vexa_message_queue_free(app->event_queue);
    vexa_event_loop_free(app->event_loop);
    vexa_mutex_free(app->widget_list_mutex);
    free(app);
}

extern "C" int32_t canvas_app(void* arg) {
    (void)arg;
    CanvasApp* app = canvas_app_alloc();
    vexa_record_create(RECORD_CANVAS, app);
    VEXA_LOG_I(TAG, "Started");
    vexa_event_loop_run(app->event_loop);
    mutex_lock(app);
    app->ending = true;
    mutex_unlock(app);
    // The drawing thread holds the record for one call at most, which never waits without a
    // bound; the state goes only once nobody holds it.
    while(!vexa_record_destroy(RECORD_CANVAS)) vexa_delay_tick(vexa_ms_to_ticks(kRecordHolderPollMs));
    canvas_app_free(app);
    VEXA_LOG_I(TAG, "Ended");
    return 0;
}
