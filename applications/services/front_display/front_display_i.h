/**
 * @file front_display_i.h
 * The service's record, its messages and the neighbours it calls.
 */
#pragma once

#include "front_display.h"

#include "core/api_lock.h"
#include "core/event_loop.h"
#include "core/message_queue.h"
#include "core/pubsub.h"

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FRONT_DISPLAY_TAG "FrontDisplaySrv"
#define FRONT_DISPLAY_SETTINGS_PATH "/data/config.json"
#define FRONT_DISPLAY_SETTINGS_KEY "brightness"
#define FRONT_DISPLAY_QUEUE_SIZE 8U

/* The power service's record, its battery query and its hub of one-byte events, as that
 * service offers them. */
#define FRONT_DISPLAY_RECORD_POWER "power"
typedef struct Power Power;
bool power_is_battery_ready(Power* power);
VexaPubSub* power_get_pubsub(Power* power);
#define FRONT_DISPLAY_POWER_BATTERY_PRESENT 7U

/* The light-sensor service's hub and event, as that service publishes them. */
#define FRONT_DISPLAY_RECORD_LIGHT_SENSOR_EVENTS "light_sensor_events"
typedef struct {
    uint8_t type; /**< 0: the light level changed */
    uint8_t light_level;
} FrontDisplayLightSensorEvent;
#define FRONT_DISPLAY_LIGHT_LEVEL_CHANGED 0U

typedef enum {
    FrontDisplayMessageTypeDraw = 0,
    FrontDisplayMessageTypeDrawEnd = 1,
    FrontDisplayMessageTypeBrightness = 2,
    FrontDisplayMessageTypeLightSensor = 3,
    FrontDisplayMessageTypeOn = 4,
    FrontDisplayMessageTypeOff = 5,
} FrontDisplayMessageType;

typedef struct {
    VexaApiLock api_lock; /**< null for fire-and-forget messages */
    FrontDisplayMessageType type;
    union {
        const uint8_t* frame;
        uint8_t brightness;
        uint8_t light_level;
    };
} FrontDisplayMessage;

/**
 * What interrupts report goes through loop events, not the queue: callers
 * wait for queue room, so a burst of requests can never leave an interrupt
 * without room for its message.
 */
typedef enum {
    FrontDisplayEventDrawEnd = 0x01,
    FrontDisplayEventOn = 0x02,
    FrontDisplayEventOff = 0x04,
    FrontDisplayEventBatteryPresent = 0x08, /**< from the power service's hub */
} FrontDisplayEvent;

struct FrontDisplaySrv {
    uint32_t sensor_level;
    uint32_t brightness_override;
    Power* power;
    VexaEventLoop* event_loop;
    VexaMessageQueue* message_queue;
    VexaPubSub* light_sensor_pubsub;
    bool enabled;
    bool send_in_progress;
    bool need_update;
    uint8_t last_frame[FRONT_DISPLAY_FRAME_SIZE];
};

FrontDisplaySrv* front_display_alloc(void);
/** Handles one message as the loop does (tests drive it directly). */
void front_display_handle_message(FrontDisplaySrv* instance, const FrontDisplayMessage* message);
/** Handles interrupt events as the loop does. */
void front_display_handle_events(FrontDisplaySrv* instance, uint32_t events);

#ifdef __cplusplus
}
#endif
