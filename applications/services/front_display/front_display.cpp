// The front display service: takes the GUI's frames, keeps the newest, and
// sends it whenever the panel is on and no transfer is in flight; brightness
// from the setting or the light level; the panel follows its power line.
#include "front_display_i.h"
#include "light_sensor.h"
#include "front_display_driver.h"

#include "core/check.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/record.h"

#include "toolbox/json_config.h"
#include "vexa_hal_gpio.h"
#include "vexa_hal_resources.h"

#include <k47_device.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t kPowerSettleMs = 50;
constexpr uint32_t kStartSettleMs = 5;
constexpr uint8_t kAutoMin = 25, kAutoMax = 100;

uint8_t effective_brightness(const FrontDisplaySrv* instance) {
    return front_display_get_brightness(instance->brightness_override, static_cast<uint8_t>(instance->sensor_level));
}

void front_display_draw_end(void* context) {
    auto* instance = static_cast<FrontDisplaySrv*>(context);
    vexa_event_loop_set_custom_event(instance->event_loop, FrontDisplayEventDrawEnd);
}

void front_display_start(FrontDisplaySrv* instance) {
    front_display_scan_init();
    front_display_driver_init(effective_brightness(instance));
    front_display_driver_set_update_callback(front_display_draw_end, instance);
    front_display_scan_start();
    front_display_driver_start();
    vexa_delay_ms(kStartSettleMs);
}

void front_display_stop() {
    front_display_scan_deinit();
    front_display_driver_deinit();
}

// Interrupt context: the line's level says which.
void front_display_power_line_callback(void* context) {
    auto* instance = static_cast<FrontDisplaySrv*>(context);
    const bool high = vexa_hal_gpio_read(&gpio_front_display_power_en);
    vexa_event_loop_set_custom_event(instance->event_loop, high ? FrontDisplayEventOn : FrontDisplayEventOff);
}

// Our own drive of the line is no power change: its edges must not reach the loop.
void front_display_power_line_forget_edges() {
    const uint32_t line = vexa_hal_gpio_get_pin_num(&gpio_front_display_power_en);
    EXTI->RPR1 = 1U << line;
    EXTI->FPR1 = 1U << line;
}

// The line is an output with an edge interrupt: whoever cuts the panel's
// power (the power service) is seen here.
void front_display_power_line_init(FrontDisplaySrv* instance) {
    vexa_hal_gpio_init(&gpio_front_display_power_en, GpioModeInterruptRiseFall, GpioPullNo, GpioSpeedMedium);
    vexa_hal_display_power_enable();
    GPIO_TypeDef* port = gpio_front_display_power_en.port;
    const uint32_t line = vexa_hal_gpio_get_pin_num(&gpio_front_display_power_en);
    port->MODER = (port->MODER & ~(3U << (2U * line))) | (1U << (2U * line));
    front_display_power_line_forget_edges();
    vexa_hal_gpio_add_int_callback(&gpio_front_display_power_en, front_display_power_line_callback, instance);
    vexa_delay_ms(kPowerSettleMs);
}

void front_display_power_reset() {
    vexa_hal_gpio_disable_int_callback(&gpio_front_display_power_en);
    vexa_hal_display_power_disable();
    vexa_delay_ms(kPowerSettleMs);
    vexa_hal_display_power_enable();
    vexa_delay_ms(kPowerSettleMs);
    front_display_power_line_forget_edges();
    vexa_hal_gpio_enable_int_callback(&gpio_front_display_power_en);
}

void front_display_send_if_due(FrontDisplaySrv* instance) {
    if(instance->enabled && !instance->send_in_progress && instance->need_update) {
        instance->need_update = false;
        instance->send_in_progress = true;
        front_display_driver_send_frame(instance->last_frame);
    }
}

void front_display_on(FrontDisplaySrv* instance) {
    if(instance->enabled) return;
    front_display_power_reset();
    front_display_start(instance);
    instance->enabled = true;
    instance->need_update = true;
}

// Only a started panel is stopped: a second Off, or one before any start,
// would stop hardware that never ran and free its DMA channels twice.
void front_display_off(FrontDisplaySrv* instance) {
    if(!instance->enabled) return;
    front_display_stop();
    instance->enabled = false;
    instance->send_in_progress = false;
}

void front_display_message_queue_callback(void* object, void* context) {
    auto* instance = static_cast<FrontDisplaySrv*>(context);
    FrontDisplayMessage message;
    if(vexa_message_queue_get(static_cast<VexaMessageQueue*>(object), &message, 0) != VexaStatusOk) {
        vexa_crash("FrontDisplaySrv: Failed to get message from queue");
    }
    front_display_handle_message(instance, &message);
}

void front_display_event_callback(uint32_t events, void* context) {
    front_display_handle_events(static_cast<FrontDisplaySrv*>(context), events);
}

// On "PowerSrv" with its hub held: only the loop's event, which never waits.
void front_display_power_callback(const void* message, void* context) {
    auto* instance = static_cast<FrontDisplaySrv*>(context);
    if(*static_cast<const uint8_t*>(message) != FRONT_DISPLAY_POWER_BATTERY_PRESENT) return;
    vexa_event_loop_set_custom_event(instance->event_loop, FrontDisplayEventBatteryPresent);
}

void front_display_light_sensor_callback(const void* message, void* context) {
    const auto* event = static_cast<const FrontDisplayLightSensorEvent*>(message);
    auto* instance = static_cast<FrontDisplaySrv*>(context);
    if(event->type != FRONT_DISPLAY_LIGHT_LEVEL_CHANGED) return;
    FrontDisplayMessage m = {};
    m.type = FrontDisplayMessageTypeLightSensor;
    m.light_level = event->light_level;
    vexa_check(vexa_message_queue_put(instance->message_queue, &m, VexaWaitForever) == VexaStatusOk);
}

}  // namespace

extern "C" {

uint8_t front_display_get_brightness(uint32_t brightness_override, uint8_t sensor_level) {
    if(brightness_override != FRONT_DISPLAY_BRIGHTNESS_AUTO) {
        return static_cast<uint8_t>(brightness_override < 100U ? brightness_override : 100U);
    }
    const uint32_t level = sensor_level < 10U ? sensor_level : 10U;
    const uint32_t b = 25U + 75U * level * level / 100U;
    return static_cast<uint8_t>(b < kAutoMin ? kAutoMin : (b > kAutoMax ? kAutoMax : b));
}

void front_display_handle_message(FrontDisplaySrv* instance, const FrontDisplayMessage* message) {
    switch(message->type) {
    case FrontDisplayMessageTypeDraw:
        vexa_check(message->frame != nullptr);
        std::memcpy(instance->last_frame, message->frame, FRONT_DISPLAY_FRAME_SIZE);
        if(instance->enabled && !instance->send_in_progress) {
            instance->need_update = false;
            instance->send_in_progress = true;
            front_display_driver_send_frame(instance->last_frame);
        } else {
            instance->need_update = true;
        }
        break;
    case FrontDisplayMessageTypeDrawEnd: instance->send_in_progress = false; break;
    case FrontDisplayMessageTypeBrightness:
        instance->brightness_override = message->brightness;
        json_config_write_single_int(FRONT_DISPLAY_SETTINGS_PATH, FRONT_DISPLAY_SETTINGS_KEY, message->brightness);
        if(instance->enabled) front_display_driver_set_brightness(effective_brightness(instance));
        instance->need_update = true;
        break;
    case FrontDisplayMessageTypeLightSensor:
        instance->sensor_level = message->light_level;
        if(instance->enabled) front_display_driver_set_brightness(effective_brightness(instance));
        instance->need_update = true;
        break;
    case FrontDisplayMessageTypeOn: front_display_on(instance); break;
    case FrontDisplayMessageTypeOff: front_display_off(instance); break;
    default: vexa_crash("FrontDisplaySrv: unknown message");
    }
    if(message->api_lock != nullptr) vexa_api_lock_unlock(message->api_lock);
    front_display_send_if_due(instance);
}

void front_display_handle_events(FrontDisplaySrv* instance, uint32_t events) {
    static constexpr struct {
        uint32_t event;
        FrontDisplayMessageType type;
    } kOrder[] = {{FrontDisplayEventDrawEnd, FrontDisplayMessageTypeDrawEnd},
                  {FrontDisplayEventOff, FrontDisplayMessageTypeOff},
                  {FrontDisplayEventOn, FrontDisplayMessageTypeOn},
                  {FrontDisplayEventBatteryPresent, FrontDisplayMessageTypeOn}};
    const bool line_high = vexa_hal_gpio_read(&gpio_front_display_power_en);
    for(const auto& e : kOrder) {
        if(!(events & e.event)) continue;
        // An Off and an On taken together: the line's level now decides whether it ends on.
        if(e.event == FrontDisplayEventOn && (events & FrontDisplayEventOff) && !line_high) continue;
        // A battery that came after a start without one starts the panel, unless its power is cut.
        if(e.event == FrontDisplayEventBatteryPresent && !line_high) continue;
        FrontDisplayMessage m = {};
        m.type = e.type;
        front_display_handle_message(instance, &m);
    }
}

void front_display_draw(FrontDisplaySrv* front_display, const uint8_t* frame_buffer) {
    vexa_check(front_display != nullptr);
    vexa_check(frame_buffer != nullptr);
    FrontDisplayMessage m = {};
    m.api_lock = vexa_api_lock_alloc_locked();
    m.type = FrontDisplayMessageTypeDraw;
    m.frame = frame_buffer;
    vexa_check(vexa_message_queue_put(front_display->message_queue, &m, VexaWaitForever) == VexaStatusOk);
    vexa_api_lock_wait_unlock_and_free(m.api_lock);
}

void front_display_set_brightness(FrontDisplaySrv* front_display, uint8_t brightness) {
    vexa_check(front_display != nullptr);
    FrontDisplayMessage m = {};
    m.type = FrontDisplayMessageTypeBrightness;
    m.brightness = brightness;
    vexa_check(vexa_message_queue_put(front_display->message_queue, &m, VexaWaitForever) == VexaStatusOk);
}

uint8_t front_display_get_brightness_setting(FrontDisplaySrv* front_display) {
    vexa_check(front_display != nullptr);
    return static_cast<uint8_t>(front_display->brightness_override);
}

FrontDisplaySrv* front_display_alloc(void) {
    auto* instance = static_cast<FrontDisplaySrv*>(calloc(1, sizeof(FrontDisplaySrv)));
    instance->sensor_level = 0;
    instance->event_loop = vexa_event_loop_alloc();
    instance->message_queue = vexa_message_queue_alloc(FRONT_DISPLAY_QUEUE_SIZE, sizeof(FrontDisplayMessage));
    vexa_event_loop_subscribe_message_queue(instance->event_loop, instance->message_queue, VexaEventLoopEventIn,
                                            front_display_message_queue_callback, instance);
    vexa_event_loop_set_custom_event_callback(instance->event_loop, front_display_event_callback, instance);
    // The panel's supply settles and the panel starts (its blanks) while the card comes up for
    // the settings file: at boot these waits overlap instead of adding up. The blanks are dark
    // at any brightness, and the brightness is set before the record lets any frame in.
    front_display_power_line_init(instance);
    instance->brightness_override = FRONT_DISPLAY_BRIGHTNESS_AUTO;
    instance->power = static_cast<Power*>(vexa_record_open(FRONT_DISPLAY_RECORD_POWER));
    // Subscribed before the question, so a battery that comes in between is not missed.
    vexa_pubsub_subscribe(power_get_pubsub(instance->power), front_display_power_callback, instance);
    if(power_is_battery_ready(instance->power)) {
        front_display_start(instance);
        instance->enabled = true;
    }
    int brightness = 0;
    const int brightness_default = FRONT_DISPLAY_BRIGHTNESS_AUTO;
    json_config_read_single_int(FRONT_DISPLAY_SETTINGS_PATH, FRONT_DISPLAY_SETTINGS_KEY, &brightness,
                                &brightness_default);
    instance->brightness_override = static_cast<uint32_t>(brightness) & 0xFFU;
    instance->light_sensor_pubsub =
        static_cast<VexaPubSub*>(vexa_record_open(FRONT_DISPLAY_RECORD_LIGHT_SENSOR_EVENTS));
    vexa_pubsub_subscribe(instance->light_sensor_pubsub, front_display_light_sensor_callback, instance);
    // The hub announces changes only: a level that settled before this subscription is read.
    if(light_sensor_is_running()) instance->sensor_level = light_sensor_get_light_level();
    if(instance->enabled) front_display_driver_set_brightness(effective_brightness(instance));
    vexa_record_create(RECORD_FRONT_DISPLAY, instance);
    return instance;
}

int32_t front_display_srv(void* context) {
    (void)context;
    FrontDisplaySrv* instance = front_display_alloc();
    VEXA_LOG_I(FRONT_DISPLAY_TAG, "Front Display Service started");
    vexa_event_loop_run(instance->event_loop);
    vexa_crash("Fatal Error");
}

}  // extern "C"
