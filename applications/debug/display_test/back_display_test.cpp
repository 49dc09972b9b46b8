// BackDisplayTest: the back panel's test patterns in its sixteen grey levels, over everything
// else on that panel; the choice is shown on the front display. Ok or Start: next pattern; Down
// towards black, Up towards white; Short Back ends it.
#include "diag_app.h"
#include "diag_app_gui.h"
#include "display_test.h"

#include "gui.h"
#include "label.h"

#include <stdlib.h>

#define TAG "BackDisplayTest"
// About 62 redraws a second, which keeps the random and tearing patterns moving without any key.
#define BACK_DISPLAY_TEST_PERIOD_MS 16

typedef enum : uint8_t {
    BackDisplayTestAppEventNextPattern = 0,
    BackDisplayTestAppEventPrevPattern = 1,
    BackDisplayTestAppEventNextColor = 2,
    BackDisplayTestAppEventPrevColor = 3,
    BackDisplayTestAppEventTick = 4,
    BackDisplayTestAppEventExit = 5,
} BackDisplayTestAppEvent;

// Starts zeroed, so the first picture is pattern 0 in row 0, white. The GUI thread adds to the two
// step counters; the current pattern and colour are read and changed on the application's thread
// alone, so they need no lock.
struct BackDisplayTestApp {
    DiagAppLoop loop;
    Gui* gui;
    Widget* app_window;
    Label* pattern_label;
    Canvas* canvas;
    BackDisplayTestPattern current_pattern;
    BackDisplayTestColor current_color;
    int32_t pattern_steps; /**< counted by the GUI thread, not yet applied */
    int32_t color_steps;
};

// `value` moved by `steps` around `count` choices.
static int32_t back_display_test_step(int32_t value, int32_t steps, int32_t count) {
    // The remainder of a negative number is negative in C++, hence the second round: from row 0
    // one step back gives -1, then 15, and stays 15. Several steps at once wrap the same way.
    return ((value + steps) % count + count) % count;
}

namespace {

// Called on the application's thread from the set-up, the queue and the timer. It takes the GUI
// lock itself, so the canvas and the label change together.
void back_display_test_redraw(BackDisplayTestApp* app) {
    gui_lock(app->gui);
    back_display_test_canvas_update(app->canvas, app->current_pattern, app->current_color);
    // Fifteen levels spread over 100 percent: row 0 shows 100%, row 5 shows 67%, row 15 shows 0%.
    const float percent = static_cast<float>(15 - app->current_color) * 6.6666665f;
    label_set_text_fmt(app->pattern_label, "Color: %.0f%%\nPattern: %s", static_cast<double>(percent),
                       back_display_test_pattern_to_string(app->current_pattern));
    gui_unlock(app->gui);
}

// Runs on the GUI thread, so it just counts steps or queues an event and leaves drawing to the
// application's thread. Returns false for whatever it does not handle, including presses that are
// not short.
bool back_display_test_input_callback(const InputEvent* event, void* context) {
    vexa_check(event && context);
    BackDisplayTestApp* app = static_cast<BackDisplayTestApp*>(context);
    if(event->type != InputTypeShort) return false;
    BackDisplayTestAppEvent queued;
    switch(event->key) {
    case InputKeyUp: queued = BackDisplayTestAppEventPrevColor; break;
    case InputKeyDown: queued = BackDisplayTestAppEventNextColor; break;
    case InputKeyOk:
    case InputKeyStart: queued = BackDisplayTestAppEventNextPattern; break;
    case InputKeyBack:
        queued = BackDisplayTestAppEventExit;
        // Exit has no counter behind it, so a full queue would lose it; this call at least logs
        // that.
        diag_app_put_from_gui(app->loop.event_queue, &queued, TAG);
        return true;
    default: return false;
    }
    // The steps are counted here, so a full queue loses none of them.
    if(queued == BackDisplayTestAppEventNextPattern) diag_app_steps_add(&app->pattern_steps, 1);
    else diag_app_steps_add(&app->color_steps, queued == BackDisplayTestAppEventNextColor ? 1 : -1);
    diag_app_notify_from_gui(app->loop.event_queue, &queued);
    return true;
}

void back_display_test_queue_callback(void* object, void* context) {
    vexa_check(context);
    BackDisplayTestApp* app = static_cast<BackDisplayTestApp*>(context);
    BackDisplayTestAppEvent event;
    diag_app_loop_take(&app->loop, object, &event);
    // Stopping does not leave this callback: pending steps are still applied and drawn once more.
    if(event == BackDisplayTestAppEventExit) vexa_event_loop_stop(app->loop.event_loop);
    // Every step counted so far, whichever notice brought them.
    app->current_pattern = static_cast<BackDisplayTestPattern>(back_display_test_step(
        app->current_pattern, diag_app_steps_take(&app->pattern_steps), BACK_DISPLAY_TEST_PATTERN_COUNT));
    // Three quick Down presses on row 2 may be taken as one 3, giving row 5; the remaining notices
    // then take 0 and merely redraw.
    app->current_color = static_cast<BackDisplayTestColor>(back_display_test_step(
        app->current_color, diag_app_steps_take(&app->color_steps), BACK_DISPLAY_TEST_COLOR_COUNT));
    back_display_test_redraw(app);
}

void back_display_test_timer(void* context) {
    back_display_test_redraw(static_cast<BackDisplayTestApp*>(context));
}

BackDisplayTestApp* back_display_test_alloc() {
    BackDisplayTestApp* app = diag_app_zalloc<BackDisplayTestApp>();
    // The queue must exist before the GUI is opened, since a key may reach the input callback as
    // soon as it is registered.
    diag_app_loop_alloc(&app->loop, sizeof(BackDisplayTestAppEvent), back_display_test_queue_callback,
                        back_display_test_timer, app);
    app->gui = diag_app_gui_open(back_display_test_input_callback, app, [app](Gui* gui, GuiLayer* main_layer) {
        Widget* front_root = gui_layer_get_root_widget(main_layer, GuiDisplayIdFront);
        app->app_window = widget_alloc(front_root);
        widget_set_size(app->app_window, widget_get_width(front_root), widget_get_height(front_root));
        app->pattern_label = label_alloc(app->app_window);
        // The canvas goes on the System layer's back root, while the label sits on the Main
        // layer's front root, where the pattern does not cover it.
        Widget* system_back = gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdSystem), GuiDisplayIdBack);
        app->canvas = canvas_alloc(system_back, widget_get_width(system_back), widget_get_height(system_back));
    });
    // Drawn after the set-up has released the GUI lock, and before the timer starts, so the first
    // picture does not wait for a tick.
    back_display_test_redraw(app);
    vexa_event_loop_timer_start(app->loop.timer, BACK_DISPLAY_TEST_PERIOD_MS);
    return app;
}

void back_display_test_free(BackDisplayTestApp* app) {
    diag_app_gui_close(app->gui, back_display_test_input_callback, [app] {
        // The canvas hangs from the System root and not from app_window, so it needs its own free.
        canvas_free(app->canvas);
        widget_free(app->app_window);
    });
    // Comes after the input callback is removed, as a later key would otherwise use a freed queue.
    diag_app_loop_free(&app->loop);
    free(app);
}

} // namespace

DIAG_APP_ENTRY(back_display_test) {
    (void)arg;
    // Allocated on this thread because the loop belongs to the thread that creates it; the run
    // below returns once the exit event stops it.
    BackDisplayTestApp* app = back_display_test_alloc();
    vexa_event_loop_run(app->loop.event_loop);
    back_display_test_free(app);
    return 0;
}
