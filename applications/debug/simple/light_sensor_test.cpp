// LightSensorTest: both raw channels, the instant and mean lux and the light level on the back
// display, read every 16 ms; the level also follows the light-sensor service's events.
// Short Back ends it.
#include "diag_app.h"
#include "diag_app_gui.h"

#include "core/pubsub.h"
#include "core/record.h"
#include "flex_layout.h"
#include "gui.h"
#include "label.h"
#include "light_sensor.h"

#include <stdlib.h>

#define TAG "LightSensorTest"
// The period of the sensor readings; each tick also rewrites all five labels under the GUI lock.
#define LIGHT_SENSOR_TEST_PERIOD_MS 16

typedef enum : uint8_t {
    LightSensorTestAppEventExit = 0,
    LightSensorTestAppEventLightLevelUpdate = 1,
} LightSensorTestAppEventType;

typedef struct {
    uint8_t type; /**< LightSensorTestAppEventType */
    // Filled in by the sender but not read by the queue callback, which takes the level from
    // latest_level instead.
    uint8_t light_level;
} LightSensorTestAppEvent;

struct LightSensorTestApp {
    // Holds the event loop, the queue and the timer that the callbacks below use.
    DiagAppLoop loop;
    Gui* gui;
    VexaPubSub* light_sensor_events;
    VexaPubSubSubscription* light_sensor_subscription;
    FlexLayout* flex;
    Label* label_light_raw_600nm;
    Label* label_light_raw_840nm;
    Label* label_lux_instant;
    Label* label_lux_mean;
    Label* label_light_level;
    // This and the four values after it are what the labels show. They are written by the
    // application's own calls and loop callbacks; the service's thread writes only latest_level.
    uint16_t raw_600nm;
    uint16_t raw_840nm;
    float lux_instant;
    float lux_mean;
    uint8_t light_level;
    int32_t latest_level; /**< the last level the service published, not yet shown */
};

namespace {

// Draws the stored values without reading the sensor, so both the timer and a level event can use
// it. It locks the GUI itself.
void light_sensor_test_update_labels(LightSensorTestApp* app) {
    gui_lock(app->gui);
    label_set_text_fmt(app->label_light_raw_600nm, "600nm: %d", app->raw_600nm);
    label_set_text_fmt(app->label_light_raw_840nm, "840nm: %d", app->raw_840nm);
    label_set_text_fmt(app->label_lux_instant, "Lux instant: %.2f", static_cast<double>(app->lux_instant));
    label_set_text_fmt(app->label_lux_mean, "Lux mean: %.2f", static_cast<double>(app->lux_mean));
    label_set_text_fmt(app->label_light_level, "Light level: %d", app->light_level);
    gui_unlock(app->gui);
}

// Refreshes the lux and raw values but not light_level, which is read once in
// light_sensor_test_alloc and then follows the service's events.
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
    // The level is kept beside the queue, so a full queue never loses the latest one.
    diag_app_value_set(&app->latest_level, event->light_level);
    // Posted after the level is stored, so the queue callback that this wakes can find it.
    diag_app_notify_from_gui(app->loop.event_queue, &update);
}

bool light_sensor_test_input_callback(const InputEvent* event, void* context) {
    vexa_check(event && context);
    LightSensorTestApp* app = static_cast<LightSensorTestApp*>(context);
    if(event->key == InputKeyBack && event->type == InputTypeShort) {
        const LightSensorTestAppEvent exit = {LightSensorTestAppEventExit, 0};
        diag_app_put_from_gui(app->loop.event_queue, &exit, TAG);
        return true;
    }
    return false;
}

void light_sensor_test_queue_callback(void* object, void* context) {
    vexa_check(context);
    LightSensorTestApp* app = static_cast<LightSensorTestApp*>(context);
    LightSensorTestAppEvent event;
    // Receives one message into `event`, whose size was given to diag_app_loop_alloc; the two must
    // stay the same type.
    diag_app_loop_take(&app->loop, object, &event);
    if(event.type == LightSensorTestAppEventExit) {
        vexa_event_loop_stop(app->loop.event_loop);
    } else {
        int32_t level;
        // If the service publishes 3 and then 4 before the first notice is handled, the first take
        // yields 4. When a later notice finds nothing to take, light_level keeps its value and the
        // labels are simply drawn again.
        if(diag_app_value_take(&app->latest_level, &level)) app->light_level = static_cast<uint8_t>(level);
        light_sensor_test_update_labels(app);
    }
}

Label* light_sensor_test_label(FlexLayout* flex) {
    return label_alloc(flex_layout_get_base(flex));
}

LightSensorTestApp* light_sensor_test_alloc() {
    LightSensorTestApp* app = diag_app_zalloc<LightSensorTestApp>();
    // Set explicitly because a zeroed field could pass for a published level of 0, and before the
    // subscription, after which the service's thread may write it.
    app->latest_level = DIAG_APP_VALUE_NONE;
    diag_app_loop_alloc(&app->loop, sizeof(LightSensorTestAppEvent), light_sensor_test_queue_callback,
                        light_sensor_test_timer, app);
    // `app->gui` is assigned only when this call returns, so the lambda must not use it. The order
    // of the label allocations is the order of the rows in the column.
    app->gui = diag_app_gui_open(light_sensor_test_input_callback, app, [app](Gui*, GuiLayer* layer) {
        app->flex = diag_app_column_alloc(gui_layer_get_root_widget(layer, GuiDisplayIdBack));
        app->label_light_raw_600nm = light_sensor_test_label(app->flex);
        app->label_light_raw_840nm = light_sensor_test_label(app->flex);
        app->label_lux_instant = light_sensor_test_label(app->flex);
        // The only row given a grow factor.
        flex_layout_set_child_widget_grow(app->flex, label_get_base(app->label_lux_instant), 2);
        app->label_lux_mean = light_sensor_test_label(app->flex);
        app->label_light_level = light_sensor_test_label(app->flex);
    });

    // Gives the level a starting value, since the timer does not read it and the first event may
    // be long in coming.
    app->light_level = light_sensor_get_light_level();
    app->light_sensor_events = static_cast<VexaPubSub*>(vexa_record_open(RECORD_LIGHT_SENSOR_EVENTS));
    // Made once the queue exists, because from here on the service's thread may post to it.
    app->light_sensor_subscription =
        vexa_pubsub_subscribe(app->light_sensor_events, light_sensor_test_event, app);
    // A first reading by direct call, so the labels have text before the timer's first tick.
    light_sensor_test_timer(app);
    vexa_event_loop_timer_start(app->loop.timer, LIGHT_SENSOR_TEST_PERIOD_MS);
    return app;
}

void light_sensor_test_free(LightSensorTestApp* app) {
    // The labels go while the subscription is still live, which works because
    // light_sensor_test_event touches only latest_level and the queue. The unsubscribe must then
    // come before diag_app_loop_free and free, which take both of those away.
    diag_app_gui_close(app->gui, light_sensor_test_input_callback, [app] { flex_layout_free(app->flex); });
    vexa_pubsub_unsubscribe(app->light_sensor_events, app->light_sensor_subscription);
    vexa_record_close(RECORD_LIGHT_SENSOR_EVENTS);
    diag_app_loop_free(&app->loop);
    free(app);
}

} // namespace

DIAG_APP_ENTRY(light_sensor_test_app) {
    (void)arg;
    LightSensorTestApp* app = light_sensor_test_alloc();
    vexa_event_loop_run(app->loop.event_loop);
    light_sensor_test_free(app);
    return 0;
}
