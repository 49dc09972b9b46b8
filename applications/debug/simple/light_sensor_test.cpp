// LightSensorTest: both raw channels, the instant and mean lux and the light level on the back
// display, read every 16 ms; the level also follows the light-sensor service's events.
// Short Back ends it.
#include "diag_app.h"

#include "core/event_loop.h"
#include "core/pubsub.h"
#include "core/record.h"
#include "flex_layout.h"
#include "gui.h"
#include "label.h"
#include "light_sensor.h"

#include <stdlib.h>
#include <string.h>

#define TAG "LightSensorTest"
#define LIGHT_SENSOR_TEST_PERIOD_MS 16

typedef enum : uint8_t {
    LightSensorTestAppEventExit = 0,
    LightSensorTestAppEventLightLevelUpdate = 1,
} LightSensorTestAppEventType;

typedef struct {
    uint8_t type; /**< LightSensorTestAppEventType */
    uint8_t light_level;
} LightSensorTestAppEvent;

struct LightSensorTestApp {
    VexaEventLoop* event_loop;
    VexaMessageQueue* event_queue;
    VexaEventLoopTimer* timer;
    Gui* gui;
    VexaPubSub* light_sensor_events;
    VexaPubSubSubscription* light_sensor_subscription;
    FlexLayout* flex;
    Label* label_light_raw_600nm;
    Label* label_light_raw_840nm;
    Label* label_lux_instant;
    Label* label_lux_mean;
    Label* label_light_level;
    uint16_t raw_600nm;
    uint16_t raw_840nm;
    float lux_instant;
    float lux_mean;
    uint8_t light_level;
};

namespace {

void light_sensor_test_update_labels(LightSensorTestApp* app) {
    gui_lock(app->gui);
    label_set_text_fmt(app->label_light_raw_600nm, "600nm: %d", app->raw_600nm);
    label_set_text_fmt(app->label_light_raw_840nm, "840nm: %d", app->raw_840nm);
    label_set_text_fmt(app->label_lux_instant, "Lux instant: %.2f", static_cast<double>(app->lux_instant));
    label_set_text_fmt(app->label_lux_mean, "Lux mean: %.2f", static_cast<double>(app->lux_mean));
    label_set_text_fmt(app->label_light_level, "Light level: %d", app->light_level);
    gui_unlock(app->gui);
}

void light_sensor_test_timer(void* context) {
    vexa_check(context);
    LightSensorTestApp* app = static_cast<LightSensorTestApp*>(context);
    app->lux_instant = light_sensor_get_lux_instant();
    app->lux_mean = light_sensor_get_lux();
    light_sensor_get_raw_data(LightSensorLightWavelength600nm, &app->raw_600nm);
    light_sensor_get_raw_data(LightSensorLightWavelength840nm, &app->raw_840nm);
    light_sensor_test_update_labels(app);
}

// On the light-sensor service's thread, with its hub's lock held: never waits.
void light_sensor_test_event(const void* message, void* context) {
    vexa_check(message && context);
    LightSensorTestApp* app = static_cast<LightSensorTestApp*>(context);
    const LightSensorEvent* event = static_cast<const LightSensorEvent*>(message);
    const LightSensorTestAppEvent update = {LightSensorTestAppEventLightLevelUpdate, event->light_level};
    diag_app_put_from_gui(app->event_queue, &update, TAG);
}

bool light_sensor_test_input_callback(const InputEvent* event, void* context) {
    vexa_check(event && context);
    LightSensorTestApp* app = static_cast<LightSensorTestApp*>(context);
    if(event->key == InputKeyBack && event->type == InputTypeShort) {
        const LightSensorTestAppEvent exit = {LightSensorTestAppEventExit, 0};
        diag_app_put_from_gui(app->event_queue, &exit, TAG);
        return true;
    }
    return false;
}

void light_sensor_test_queue_callback(void* object, void* context) {
    vexa_check(object && context);
    LightSensorTestApp* app = static_cast<LightSensorTestApp*>(context);
    vexa_check(object == app->event_queue);
    LightSensorTestAppEvent event;
    vexa_check(vexa_message_queue_get(app->event_queue, &event, 0) == VexaStatusOk);
    if(event.type == LightSensorTestAppEventExit) {
        vexa_event_loop_stop(app->event_loop);
    } else {
        app->light_level = event.light_level;
        light_sensor_test_update_labels(app);
    }
}

Label* light_sensor_test_label(FlexLayout* flex) {
    return label_alloc(flex_layout_get_base(flex));
}

LightSensorTestApp* light_sensor_test_alloc() {
    LightSensorTestApp* app = static_cast<LightSensorTestApp*>(malloc(sizeof(LightSensorTestApp)));
    vexa_check(app);
    memset(app, 0, sizeof(*app));
    app->event_loop = vexa_event_loop_alloc();
    app->event_queue = vexa_message_queue_alloc(16, sizeof(LightSensorTestAppEvent));
    vexa_event_loop_subscribe_message_queue(app->event_loop, app->event_queue, VexaEventLoopEventIn,
                                            light_sensor_test_queue_callback, app);
    app->timer = vexa_event_loop_timer_alloc(app->event_loop, light_sensor_test_timer, VexaEventLoopTimerTypePeriodic,
                                             app);
    app->gui = static_cast<Gui*>(vexa_record_open(RECORD_GUI));
    gui_lock(app->gui);
    GuiLayer* layer = gui_get_layer(app->gui, GuiLayerIdMain);
    gui_layer_add_input_callback(layer, light_sensor_test_input_callback, app);
    Widget* back_root = gui_layer_get_root_widget(layer, GuiDisplayIdBack);
    app->flex = flex_layout_alloc(back_root, FlexLayoutTypeColumn);
    widget_set_size(flex_layout_get_base(app->flex), widget_get_width(back_root), widget_get_height(back_root));
    app->label_light_raw_600nm = light_sensor_test_label(app->flex);
    app->label_light_raw_840nm = light_sensor_test_label(app->flex);
    app->label_lux_instant = light_sensor_test_label(app->flex);
    flex_layout_set_child_widget_grow(app->flex, label_get_base(app->label_lux_instant), 2);
    app->label_lux_mean = light_sensor_test_label(app->flex);
    app->label_light_level = light_sensor_test_label(app->flex);
    gui_unlock(app->gui);

    app->light_level = light_sensor_get_light_level();
    app->light_sensor_events = static_cast<VexaPubSub*>(vexa_record_open(RECORD_LIGHT_SENSOR_EVENTS));
    app->light_sensor_subscription =
        vexa_pubsub_subscribe(app->light_sensor_events, light_sensor_test_event, app);
    light_sensor_test_timer(app);
    vexa_event_loop_timer_start(app->timer, LIGHT_SENSOR_TEST_PERIOD_MS);
    return app;
}

void light_sensor_test_free(LightSensorTestApp* app) {
    gui_lock(app->gui);
    gui_layer_remove_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), light_sensor_test_input_callback);
    flex_layout_free(app->flex);
    gui_unlock(app->gui);
    vexa_record_close(RECORD_GUI);
    vexa_pubsub_unsubscribe(app->light_sensor_events, app->light_sensor_subscription);
    vexa_record_close(RECORD_LIGHT_SENSOR_EVENTS);
    vexa_event_loop_timer_stop(app->timer);
    vexa_event_loop_timer_free(app->timer);
    vexa_event_loop_unsubscribe(app->event_loop, app->event_queue);
    vexa_message_queue_free(app->event_queue);
    vexa_event_loop_free(app->event_loop);
    free(app);
}

} // namespace

DIAG_APP_ENTRY(light_sensor_test_app) {
    (void)arg;
    LightSensorTestApp* app = light_sensor_test_alloc();
    vexa_event_loop_run(app->event_loop);
    light_sensor_test_free(app);
    return 0;
}
