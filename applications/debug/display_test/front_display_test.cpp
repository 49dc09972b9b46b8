// FrontDisplayTest: the front matrix's test patterns in seven colours, the choice shown on the
// back display. Ok or Start: next pattern; Up and Down: the colour; Long Start switches the
// front display's power off; Short Back ends it.
#include "diag_app.h"
#include "display_test.h"

#include "core/event_loop.h"
#include "core/record.h"
#include "flex_layout.h"
#include "gui.h"
#include "label.h"
#include "vexa_hal_resources.h"

#include <stdlib.h>
#include <string.h>

#define TAG "FrontDisplayTest"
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

struct FrontDisplayTestApp {
    VexaEventLoop* event_loop;
    VexaMessageQueue* event_queue;
    VexaEventLoopTimer* timer;
    Gui* gui;
    FlexLayout* flex;
    Label* static_label;
    Label* pattern_label;
    Label* color_label;
    Canvas* canvas;
    FrontDisplayTestPattern pattern;
    FrontDisplayTestColor color;
};

namespace {

void front_display_test_redraw(FrontDisplayTestApp* app) {
    gui_lock(app->gui);
    front_display_test_set(app->canvas, app->pattern, app->color);
    label_set_text_fmt(app->pattern_label, "Pattern: %s", front_display_get_pattern_str(app->pattern));
    label_set_text_fmt(app->color_label, "Color: %s", front_display_get_color_str(app->color));
    gui_unlock(app->gui);
}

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
        queued = FrontDisplayTestAppEventDisplayPower;
    } else {
        return false;
    }
    diag_app_put_from_gui(app->event_queue, &queued, TAG);
    return true;
}

void front_display_test_queue_callback(void* object, void* context) {
    vexa_check(object && context);
    FrontDisplayTestApp* app = static_cast<FrontDisplayTestApp*>(context);
    vexa_check(object == app->event_queue);
    FrontDisplayTestAppEvent event;
    vexa_check(vexa_message_queue_get(app->event_queue, &event, 0) == VexaStatusOk);
    switch(event) {
    case FrontDisplayTestAppEventNextPattern:
        app->pattern = static_cast<FrontDisplayTestPattern>((app->pattern + 1) % FRONT_DISPLAY_TEST_PATTERN_COUNT);
        break;
    case FrontDisplayTestAppEventPrevPattern:
        app->pattern = app->pattern == 0 ? FRONT_DISPLAY_TEST_PATTERN_COUNT - 1 : app->pattern - 1;
        break;
    case FrontDisplayTestAppEventNextColor:
        app->color = static_cast<FrontDisplayTestColor>((app->color + 1) % FRONT_DISPLAY_TEST_COLOR_COUNT);
        break;
    case FrontDisplayTestAppEventPrevColor:
        app->color = static_cast<FrontDisplayTestColor>(app->color == 0 ? FRONT_DISPLAY_TEST_COLOR_COUNT - 1
                                                                        : app->color - 1);
        break;
    case FrontDisplayTestAppEventDisplayPower: vexa_hal_display_power_disable(); break;
    case FrontDisplayTestAppEventExit: vexa_event_loop_stop(app->event_loop); break;
    default: break;
    }
    front_display_test_redraw(app);
}

void front_display_test_timer(void* context) {
    front_display_test_redraw(static_cast<FrontDisplayTestApp*>(context));
}

FrontDisplayTestApp* front_display_test_alloc() {
    FrontDisplayTestApp* app = static_cast<FrontDisplayTestApp*>(malloc(sizeof(FrontDisplayTestApp)));
    vexa_check(app);
    memset(app, 0, sizeof(*app));
    app->event_loop = vexa_event_loop_alloc();
    app->event_queue = vexa_message_queue_alloc(16, sizeof(FrontDisplayTestAppEvent));
    vexa_event_loop_subscribe_message_queue(app->event_loop, app->event_queue, VexaEventLoopEventIn,
                                            front_display_test_queue_callback, app);
    app->timer =
        vexa_event_loop_timer_alloc(app->event_loop, front_display_test_timer, VexaEventLoopTimerTypePeriodic, app);
    app->gui = static_cast<Gui*>(vexa_record_open(RECORD_GUI));
    gui_lock(app->gui);
    GuiLayer* layer = gui_get_layer(app->gui, GuiLayerIdMain);
    gui_layer_add_input_callback(layer, front_display_test_input_callback, app);
    Widget* back_root = gui_layer_get_root_widget(layer, GuiDisplayIdBack);
    app->flex = flex_layout_alloc(back_root, FlexLayoutTypeColumn);
    widget_set_size(flex_layout_get_base(app->flex), widget_get_width(back_root), widget_get_height(back_root));
    app->static_label = label_alloc(flex_layout_get_base(app->flex));
    label_set_text(app->static_label, "Start/Ok - change pattern\nEncoder - change color");
    app->pattern_label = label_alloc(flex_layout_get_base(app->flex));
    app->color_label = label_alloc(flex_layout_get_base(app->flex));
    app->canvas = canvas_alloc(gui_layer_get_root_widget(layer, GuiDisplayIdFront), 72, 16);
    gui_unlock(app->gui);
    front_display_test_redraw(app);
    vexa_event_loop_timer_start(app->timer, FRONT_DISPLAY_TEST_PERIOD_MS);
    return app;
}

void front_display_test_free(FrontDisplayTestApp* app) {
    gui_lock(app->gui);
    gui_layer_remove_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), front_display_test_input_callback);
    canvas_free(app->canvas);
    flex_layout_free(app->flex);
    gui_unlock(app->gui);
    vexa_record_close(RECORD_GUI);
    vexa_event_loop_timer_stop(app->timer);
    vexa_event_loop_timer_free(app->timer);
    vexa_event_loop_unsubscribe(app->event_loop, app->event_queue);
    vexa_message_queue_free(app->event_queue);
    vexa_event_loop_free(app->event_loop);
    free(app);
}

} // namespace

DIAG_APP_ENTRY(front_display_test_app) {
    (void)arg;
    FrontDisplayTestApp* app = front_display_test_alloc();
    vexa_event_loop_run(app->event_loop);
    front_display_test_free(app);
    return 0;
}
