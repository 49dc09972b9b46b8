/**
 * @file input_i.h
 * The input service's object and the key packet of intercom channel 0 (for the service and its
 * tests).
 */
#pragma once

#include "input.h"

#include "core/api_lock.h"
#include "core/event_flag.h"
#include "core/event_loop.h"
#include "core/message_queue.h"
#include "core/pubsub.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TAG_INPUT "Input"

/** Set by the service's loop once it applied the co-processor's whole absolute state; never
 *  cleared. */
#define INPUT_EVENT_FLAG_ABS_SENT (1U << 0)
#define INPUT_REQUEST_QUEUE_SIZE 4
/** The press timer's period: Long at the second tick, Repeat at every later one. */
#define INPUT_PRESS_TICK_MS 150
#define INPUT_ABS_STATE_TIMEOUT_MS 500
/** Key changes waiting for the service thread, in the order they came; one more is dropped. */
#define INPUT_KEY_QUEUE_SIZE 32

typedef enum : uint8_t {
    InputPacketTypeInput = 0,
    InputPacketTypeAbsSendDone = 1,
} InputPacketType;

typedef enum : uint8_t {
    InputDeviceButton = 0,
    InputDeviceSwitch = 1,
    InputDeviceEncoder = 2,
} InputDevice;

typedef enum : uint8_t {
    InputButtonOk = 0,
    InputButtonBack = 1,
    InputButtonStart = 2,
    InputButtonMAX = 3,
} InputButton;

typedef enum : uint8_t {
    InputActionPress = 0,
    InputActionRelease = 1,
} InputAction;

/** Channel 0's packet, 6 bytes, little-endian. */
typedef struct {
    InputPacketType packet_type;
    uint8_t padding0;
    InputDevice device;
    uint8_t padding1;
    union {
        struct {
            InputButton button;
            InputAction action;
        } button;
        struct {
            InputSwitchPosition switch_position;
            uint8_t unused;
        } switch_state;
        int16_t encoder_delta;
    } data;
} InputCommonEvent;

/** What `input_key_press`, `input_key_release` and `input_key_toggle` ask of the service thread. */
typedef enum : uint8_t {
    InputKeyChangePress = 0,
    InputKeyChangeRelease = 1,
    InputKeyChangeToggle = 2,
    InputKeyChangeAbsSent = 3, /**< the co-processor's "state sent" word, no key's change */
} InputKeyChangeType;

typedef struct {
    InputKey key;
    InputKeyChangeType type;
} InputKeyChange;

typedef struct InputPinState {
    VexaEventLoopTimer* press_timer;
    uint32_t sequence;
    InputKey key;
    uint8_t press_counter;
    Input* input;
} InputPinState;

typedef enum : uint8_t {
    InputRequestTypeGetAbsState = 0,
} InputRequestType;

typedef struct {
    InputRequestType type;
    VexaApiLock lock;
    union {
        InputAbsoluteState abs_state;
    } result;
} InputRequest;

struct Input {
    VexaEventLoop* event_loop;
    VexaPubSub* event_pubsub;
    VexaMessageQueue* request_queue;
    VexaMessageQueue* key_queue; /**< `InputKeyChange`s */
    VexaEventFlag* event_flag;
    InputPinState pin_states[InputKeyMAX];
    uint32_t sequence;
    InputAbsoluteState absolute_state;
};

/** Channel 0's receiver (runs on the intercom receive thread). */
void input_intercom_rx_callback(const void* data, size_t size, void* context);

#ifdef __cplusplus
static_assert(sizeof(InputCommonEvent) == 6, "the co-processor sends 6 bytes");
}
#endif
