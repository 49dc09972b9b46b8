/**
 * @file input.h
 * Key events of the input service: the keys of the device (the last five are the mode
 * switch's positions), the event types and the event that goes out on the hub
 * "input_events" (a VexaPubSub*). Subscribers copy the event or post it to their own loop.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_INPUT_EVENTS "input_events"

typedef enum : uint8_t {
    InputKeyUp = 0,       /**< next, further down, increase (encoder forwards) */
    InputKeyDown = 1,     /**< previous, back up, decrease */
    InputKeyRight = 2,
    InputKeyLeft = 3,
    InputKeyOk = 4,
    InputKeyBack = 5,
    InputKeyStart = 6,
    InputKeyZolt = 7,
    InputKeyStatus = 8,
    InputKeyOff = 9,
    InputKeyApps = 10,
    InputKeySettings = 11,
    InputKeyMAX = 12,
} InputKey;

typedef enum : uint8_t {
    InputTypePress = 0,
    InputTypeRelease = 1,
    InputTypeShort = 2,
    InputTypeLong = 3,
    InputTypeRepeat = 4,
    InputTypeMAX = 5,
} InputType;

typedef struct {
    InputKey key;
    InputType type;
    uint8_t sequence_source;
    uint32_t sequence_number; /**< the same for every event of one press */
} InputEvent;

#ifdef __cplusplus
static_assert(sizeof(InputEvent) == 8, "InputEvent keeps the device's layout");
}
#endif
