/**
 * @file input.h
 * The input service ("InputSrv", record "input"): key, mode-switch and encoder reports of the
 * co-processor (intercom channel 0) and injected keys become timed key events on the hub
 * "input_events" (a VexaPubSub*). Subscribers copy the event or post it to their own loop;
 * they run on "InputSrv" with the hub held, so a subscriber that puts into a queue does not
 * wait for room (an event that finds the queue full is dropped).
 *
 * The keys of the device: the last five are the mode switch's positions.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_INPUT "input"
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

typedef enum : uint8_t {
    InputSwitchPositionZolt = 0,
    InputSwitchPositionStatus = 1,
    InputSwitchPositionOff = 2,
    InputSwitchPositionApps = 3,
    InputSwitchPositionSettings = 4,
    InputSwitchPositionMAX = 5,
} InputSwitchPosition;

/** Bit set of the buttons held. */
typedef enum : uint8_t {
    InputButtonMaskOk = 1,
    InputButtonMaskBack = 2,
    InputButtonMaskStart = 4,
} InputButtonMask;

typedef struct {
    uint8_t buttons;                     /**< InputButtonMask bits of the buttons now held */
    InputSwitchPosition switch_position; /**< the last reported position of the mode switch */
} InputAbsoluteState;

typedef struct Input Input;

/** Treat `key` as pressed now. Returns at once; callable from any thread. Changes are handled
 *  one by one in the order they were asked for; one that finds 32 waiting is dropped with the
 *  warning "Key change of %s dropped, the queue is full". */
void input_key_press(Input* input, InputKey key);

/** Treat `key` as released now. Returns at once; callable from any thread. */
void input_key_release(Input* input, InputKey key);

/** Press and release in one call: Press, Short and Release go out in one pass. */
void input_key_toggle(Input* input, InputKey key);

/** The held buttons and the switch position. Waits up to 500 ms for the co-processor to
 *  finish reporting its state (warning "Timed out waiting for absolute state" after that),
 *  then asks the service thread. Not on "InputSrv" itself. */
InputAbsoluteState input_get_absolute_state(Input* input);

/** "InputKeyUp" ... "InputKeySettings"; another value stops the system. */
const char* input_get_key_name(InputKey key);

/** "InputTypePress" ... "InputTypeRepeat"; another value stops the system. */
const char* input_get_type_name(InputType type);

/** The service thread's entry. */
int32_t input_srv(void* context);

#ifdef __cplusplus
static_assert(sizeof(InputEvent) == 8, "InputEvent keeps the device's layout");
}
#endif
