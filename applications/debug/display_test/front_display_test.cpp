// FrontDisplayTest: the front matrix's test patterns in seven colours, the choice shown on the
// back display. Ok or Start: next pattern; Up and Down: the colour; Long Start switches the
// front display's power off; Short Back ends it.
#include "diag_app.h"
#include "diag_app_gui.h"
#include "display_test.h"

#include "flex_layout.h"
#include "gui.h"
#include "label.h"
#include "vexa_hal_resources.h"

#include <stdlib.h>

#define TAG "FrontDisplayTest"
// Redraws come from this timer as well as from keys, so the animated patterns run by themselves at
// about 62 frames a second.
#define FRONT_DISPLAY_TEST_PERIOD_MS 16

typedef enum : uint8_t {
    FrontDisplayTestAppEventNextPattern = 0,
    FrontDisplayTestAppEventPrevPattern = 1,
    FrontDisplayTestAppEventNextColor = 2,
    FrontDisplayTestAppEventPrevColor = 3,
    FrontDisplayTestAppEventDisplayPower = 4,
    FrontDisplayTestAppEventTick = 5,
    FrontDisplayTestAppEventExit = 6,
} FrontDisplayTestAppEvent;

// Zeroed when allocated, so the test opens with "Chess" in red. Apart from the two step counters,
// which the GUI thread adds to, pattern and colour belong to the application's thread.
struct FrontDisplayTestApp {
    DiagAppLoop loop;
    Gui* gui;
    FlexLayout* flex;
    Label* static_label;
    Label* pattern_label;
    Label* color_label;
    Canvas* canvas;
    FrontDisplayTestPattern pattern;
    FrontDisplayTestColor color;
    int32_t pattern_steps; /**< counted by the GUI thread, not yet applied */
    int32_t color_steps;
};

// `value` moved by `steps` around `count` choices.
static int32_t front_display_test_step(int32_t value, int32_t steps, int32_t count) {
    // Adding count before the second remainder brings a negative result back into range: one step
    // back from red is -1, then 6, white. One step on from pattern 13 of 14 gives 0.
    return ((value + steps) % count + count) % count;
}

namespace {

// Updates the front canvas and the back labels under one hold of the GUI lock, so the names shown
// match the picture.
void front_display_test_redraw(FrontDisplayTestApp* app) {
    gui_lock(app->gui);
    front_display_test_set(app->canvas, app->pattern, app->color);
    label_set_text_fmt(app->pattern_label, "Pattern: %s", front_display_get_pattern_str(app->pattern));
    label_set_text_fmt(app->color_label, "Color: %s", front_display_get_color_str(app->color));
    gui_unlock(app->gui);
}

// Called on the GUI thread, so it neither draws nor waits. Unhandled keys and press types return
// false before anything is counted or queued.
bool front_display_test_input_callback(const InputEvent* event, void* context) {
    vexa_check(event && context);
    FrontDisplayTestApp* app = static_cast<FrontDisplayTestApp*>(context);
    FrontDisplayTestAppEvent queued;
    if(event->type == InputTypeShort) {
        switch(event->key) {
        case InputKeyUp: queued = FrontDisplayTestAppEventPrevColor; break;
        case InputKeyDown: queued = FrontDisplayTestAppEventNextColor; break;
        case InputKeyOk:
        case InputKeyStart: queued = FrontDisplayTestAppEventNextPattern; break;
        case InputKeyBack: queued = FrontDisplayTestAppEventExit; break;
        default: return false;
        }
    } else if(event->type == InputTypeLong && event->key == InputKeyStart) {
        // The same key pressed briefly means next pattern; the press type alone tells the two
        // apart.
        queued = FrontDisplayTestAppEventDisplayPower;
    } else {
        return false;
    }
    // Splits steps from actions. A step is safe in its counter even if its notice is dropped,
    // while power off and exit exist solely as queue entries.
    if(queued == FrontDisplayTestAppEventNextPattern || queued == FrontDisplayTestAppEventPrevColor ||
       queued == FrontDisplayTestAppEventNextColor) {
        // The steps are counted here, so a full queue loses none of them.
        if(queued == FrontDisplayTestAppEventNextPattern) diag_app_steps_add(&app->pattern_steps, 1);
        else diag_app_steps_add(&app->color_steps, queued == FrontDisplayTestAppEventNextColor ? 1 : -1);
        diag_app_notify_from_gui(app->loop.event_queue, &queued);
        return true;
    }
    // Power off and exit come here; if the queue is full the event is lost and a warning logged.
    diag_app_put_from_gui(app->loop.event_queue, &queued, TAG);
    return true;
}

void front_display_test_queue_callback(void* object, void* context) {
    vexa_check(context);
    FrontDisplayTestApp* app = static_cast<FrontDisplayTestApp*>(context);
    FrontDisplayTestAppEvent event;
    diag_app_loop_take(&app->loop, object, &event);
    // The loop keeps running after this, and redraws go on until the exit event.
    if(event == FrontDisplayTestAppEventDisplayPower) vexa_hal_display_power_disable();
    // The callback still finishes after this, so the application must stay allocated until the
    // loop's run has returned.
    if(event == FrontDisplayTestAppEventExit) vexa_event_loop_stop(app->loop.event_loop);
    // Every step counted so far, whichever notice brought them.
    app->pattern = static_cast<FrontDisplayTestPattern>(front_display_test_step(
        app->pattern, diag_app_steps_take(&app->pattern_steps), FRONT_DISPLAY_TEST_PATTERN_COUNT));
    // Up and Down presses add up before they are applied: two Downs and one Up make a single step
    // forward.
    app->color = static_cast<FrontDisplayTestColor>(
        front_display_test_step(app->color, diag_app_steps_take(&app->color_steps), FRONT_DISPLAY_TEST_COLOR_COUNT));
    // Done for every event, even one whose steps an earlier callback already took.
    front_display_test_redraw(app);
}

// Repeats the current choice without changing it; only the random and counter-driven patterns look
// different.
void front_display_test_timer(void* context) {
    front_display_test_redraw(static_cast<FrontDisplayTestApp*>(context));
}

FrontDisplayTestApp* front_display_test_alloc() {
    FrontDisplayTestApp* app = diag_app_zalloc<FrontDisplayTestApp>();
    // Made before the GUI is opened because the input callback puts events on this queue from the
    // moment it is registered.
    diag_app_loop_alloc(&app->loop, sizeof(FrontDisplayTestAppEvent), front_display_test_queue_callback,
                        front_display_test_timer, app);
    app->gui = diag_app_gui_open(front_display_test_input_callback, app, [app](Gui*, GuiLayer* layer) {
        // The read-out goes on the back display and the canvas on the front, so the labels never
        // cover the pattern under test.
        app->flex = diag_app_column_alloc(gui_layer_get_root_widget(layer, GuiDisplayIdBack));
        app->static_label = label_alloc(flex_layout_get_base(app->flex));
        label_set_text(app->static_label, "Start/Ok - change pattern\nEncoder - change color");
        app->pattern_label = label_alloc(flex_layout_get_base(app->flex));
        app->color_label = label_alloc(flex_layout_get_base(app->flex));
        // The size must match W and H in front_display_patterns.cpp, which every pattern draws to.
        app->canvas = canvas_alloc(gui_layer_get_root_widget(layer, GuiDisplayIdFront), 72, 16);
    });
    // Needs the canvas and labels from the call above, and takes the GUI lock that call has
    // already released.
    front_display_test_redraw(app);
    // Started last, once everything the timer's redraw touches exists.
    vexa_event_loop_timer_start(app->loop.timer, FRONT_DISPLAY_TEST_PERIOD_MS);
    return app;
}

void front_display_test_free(FrontDisplayTestApp* app) {
    diag_app_gui_close(app->gui, front_display_test_input_callback, [app] {
        // The canvas is on the front display, outside the column layout, so it is freed
        // separately. The three labels were created inside the layout and have no free of their
        // own.
        canvas_free(app->canvas);
        flex_layout_free(app->flex);
    });
    // Follows the closing of the GUI: with the input callback gone, no key can reach the queue
    // while it is freed.
    diag_app_loop_free(&app->loop);
    free(app);
}

} // namespace

DIAG_APP_ENTRY(front_display_test_app) {
    (void)arg;
    // Set-up, loop and tear-down share this thread, so no timer or queue callback can run while
    // the application is being freed.
    FrontDisplayTestApp* app = front_display_test_alloc();
    vexa_event_loop_run(app->loop.event_loop);
    front_display_test_free(app);
    return 0;
}
