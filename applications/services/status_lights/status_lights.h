/**
 * @file status_lights.h
 * The status lights: RGB LEDs driven by the radio co-processor. Commands go to it on intercom
 * channel 3 as four bytes (preset, blue, green, red).
 */
#pragma once

#include <stdint.h>

#include "toolbox/color.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_STATUS_LIGHTS "status_lights"

typedef enum : uint8_t {
    StatusLightsPresetOff = 0,
    StatusLightsPresetStaticColor = 1,
    StatusLightsPresetFade = 2,
    StatusLightsPresetRainbowGradient = 3,
    StatusLightsPresetMax = 4,
} StatusLightsPreset;

/** Also the payload of intercom channel 3. */
typedef struct {
    StatusLightsPreset preset;
    Color color;
} StatusLightsCommand;

#ifdef __cplusplus
static_assert(sizeof(StatusLightsCommand) == 4, "the channel's payload is four bytes");
#endif

typedef struct StatusLights StatusLights;

/**
 * Queues a copy of the command and returns at once. Commands reach the co-processor in the
 * order queued; while the link cannot take them and the queue is full, the oldest queued one
 * gives way, so the newest state always gets through.
 */
void status_lights_send_command(StatusLights* status_lights, const StatusLightsCommand* command);

/** The service entry ("StatusLightsSrv"). */
int32_t status_lights_srv(void* context);

#ifdef __cplusplus
}
#endif
