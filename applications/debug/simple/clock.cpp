// Clock: the real-time clock's date and time on both displays, rewritten every 500 ms.
// Short Back ends it.
#include "diag_app.h"

#include "core/event_loop.h"
#include "core/record.h"
#include "core/string.h"
#include "datetime/datetime.h"
#include "gui.h"
#include "label.h"
#include "vexa_hal_rtc.h"

#include <stdlib.h>
#include <string.h>

#define CLOCK_EVENT_EXIT (1U << 0)
// Twice a second, so the seconds shown trail the real-time clock by about half a second at most
// while the loop keeps up.
#define CLOCK_UPDATE_MS 500

struct Clock {
    VexaEventLoop* event_loop;
    VexaEventLoopTimer* timer;
    Gui* gui;
    // Indexed by GuiDisplayId; both labels show the same string.
    Label* labels[GuiDisplayIdMax];
    // Allocated once and rewritten by each clock_update, so a tick does not need a new string
    // object.
    VexaString* time_string;
};

namespace {

bool clock_input_callback(const InputEvent* event, void* context) {
    vexa_check(event && context);
    Clock* app = static_cast<Clock*>(context);
    if(event->key == InputKeyBack && event->type == InputTypeShort) {
        vexa_event_loop_set_custom_event(app->event_loop, CLOCK_EVENT_EXIT);
        return true;
    }
    return false;
}

void clock_custom_event(uint32_t events, void* context) {
    vexa_check(context);
    Clock* app = static_cast<Clock*>(context);
    if(events & CLOCK_EVENT_EXIT) vexa_event_loop_stop(app->event_loop);
}

// Serves both as the timer's callback and as a direct call from clock_alloc. It takes the GUI lock
// itself, so the caller must not be holding it.
void clock_update(void* context) {
    vexa_check(context);
    Clock* app = static_cast<Clock*>(context);
    DateTime now;
    vexa_hal_rtc_get_datetime(&now);
    // The spaces shift the eight-character time towards the middle of the ten-character date below
    // it. For 9:05:07 on 3 February 2025 the lines are "   09:05:07" and "03-02-2025": day first,
    // then month.
    vexa_string_printf(app->time_string, "   %02d:%02d:%02d\n%02d-%02d-%04d", now.hour, now.minute, now.second,
                       now.day, now.month, now.year);
    // The time is read and formatted before the lock is taken, which keeps the GUI locked only
    // while the labels are written.
    gui_lock(app->gui);
    for(Label* label : app->labels) label_set_text(label, vexa_string_get_cstr(app->time_string));
    gui_unlock(app->gui);
}

Clock* clock_alloc() {
    Clock* app = static_cast<Clock*>(malloc(sizeof(Clock)));
    vexa_check(app);
    memset(app, 0, sizeof(*app));
    app->event_loop = vexa_event_loop_alloc();
    vexa_event_loop_set_custom_event_callback(app->event_loop, clock_custom_event, app);
    app->timer = vexa_event_loop_timer_alloc(app->event_loop, clock_update, VexaEventLoopTimerTypePeriodic, app);
    app->time_string = vexa_string_alloc();
    app->gui = static_cast<Gui*>(vexa_record_open(RECORD_GUI));
    gui_lock(app->gui);
    GuiLayer* layer = gui_get_layer(app->gui, GuiLayerIdMain);
    gui_layer_add_input_callback(layer, clock_input_callback, app);
    for(uint8_t d = 0; d < GuiDisplayIdMax; d++) {
        Label* label = label_alloc(gui_layer_get_root_widget(layer, static_cast<GuiDisplayId>(d)));
        widget_set_align(label_get_base(label), AlignCenter);
        label_set_text_align(label, TextAlignCenter);
        app->labels[d] = label;
    }
    gui_unlock(app->gui);
    // Draws the first time at once, since the periodic timer would leave the labels without text
    // for the first 500 ms. It has to follow gui_unlock, because clock_update locks the GUI again.
    clock_update(app);
    vexa_event_loop_timer_start(app->timer, CLOCK_UPDATE_MS);
    return app;
}

// Called after the loop has returned, so the labels can go while the timer still exists. The timer
// is then freed before the string its callback writes and before the loop it was allocated from.
void clock_free(Clock* app) {
    gui_lock(app->gui);
    gui_layer_remove_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), clock_input_callback);
    for(Label* label : app->labels) label_free(label);
    gui_unlock(app->gui);
    vexa_record_close(RECORD_GUI);
    vexa_event_loop_timer_stop(app->timer);
    vexa_event_loop_timer_free(app->timer);
    vexa_string_free(app->time_string);
    vexa_event_loop_free(app->event_loop);
    free(app);
}

} // namespace

DIAG_APP_ENTRY(clock_app) {
    (void)arg;
    Clock* app = clock_alloc();
    vexa_event_loop_run(app->event_loop);
    clock_free(app);
    return 0;
}
