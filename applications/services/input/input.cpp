// The input service: channel 0's key packets and injected keys become Press, Short, Long,
// Repeat and Release events on "input_events"; the absolute state of buttons and switch.
#include "input_i.h"

#include "intercom.h"

#include "core/check.h"
#include "core/log.h"
#include "core/record.h"

#include <array>
#include <cstdlib>
#include <cstring>

namespace {

// Turns key changes from the link and from other callers into key events, and keeps the current
// state of buttons and switch. Any thread may ask for a change, but it is only queued there; the
// event loop takes the changes one by one, updates the state, runs the press timers and publishes.
// Since the loop alone touches the pins and the state, they need no lock, and a reader sends a
// request through a second queue and waits for the answer. Packets give numbers per device, which
// fixed bases turn into keys.
constexpr std::array<const char*, InputKeyMAX> input_key_names = {
    "InputKeyUp",     "InputKeyDown", "InputKeyRight", "InputKeyLeft", "InputKeyOk",   "InputKeyBack",
    "InputKeyStart",  "InputKeyZolt", "InputKeyStatus", "InputKeyOff", "InputKeyApps", "InputKeySettings",
};

// Indexed by InputType, so the order here has to follow the enum, as it does for the key names
// above.
constexpr std::array<const char*, InputTypeMAX> input_type_names = {
    "InputTypePress", "InputTypeRelease", "InputTypeShort", "InputTypeLong", "InputTypeRepeat",
};

/** Keys of the buttons and of the mode switch's positions, as the packet numbers them. */
constexpr uint8_t input_button_key_base = InputKeyOk;
// Added to a position from a packet to get its key, and subtracted from the key to get the
// position back for the state.
constexpr uint8_t input_switch_key_base = InputKeyZolt;

void input_publish(InputPinState* pin, InputType type) {
    // The sequence is the one stored at the press, so all events of one press carry the same
    // number and a subscriber can tell them from those of the next.
    InputEvent event = {pin->key, type, 0, pin->sequence};
    vexa_pubsub_publish(pin->input->event_pubsub, &event);
}

void input_update_absolute_state(Input* input, InputKey key, InputType type) {
    vexa_check(type == InputTypePress || type == InputTypeRelease);
    InputAbsoluteState* state = &input->absolute_state;
    // Three groups of keys behave differently: buttons have a bit each, switch keys set a
    // position, and the others, such as Up and Down, leave no state.
    if(key >= InputKeyOk && key <= InputKeyStart) {
        // The first button key is bit 0 and the next one bit 1, so pressing InputKeyBack sets the
        // value 2.
        const uint8_t bit = static_cast<uint8_t>(1U << (key - input_button_key_base));
        if(type == InputTypePress) {
            state->buttons |= bit;
        } else {
            state->buttons &= static_cast<uint8_t>(~bit);
        }
    } else if(key >= InputKeyZolt && key <= InputKeySettings && type == InputTypePress) {
        state->switch_position = static_cast<InputSwitchPosition>(key - input_switch_key_base);
    }
}

void input_press_timer_callback(void* context) {
    InputPinState* pin = static_cast<InputPinState*>(context);
    // Counts the ticks of one press. The first does nothing, the second publishes Long and each
    // later one Repeat.
    pin->press_counter++;
    if(pin->press_counter == 2) {
        input_publish(pin, InputTypeLong);
    } else if(pin->press_counter > 2) {
        // Held at 2, so the next tick makes it 3 and repeats again. The counter cannot overflow
        // however long the key is down, and the release still sees that the press was long.
        pin->press_counter = 2;
        input_publish(pin, InputTypeRepeat);
    }
}

void input_handle_press(Input* input, InputPinState* pin) {
    // One counter serves all keys, so presses of different keys get different numbers too. It has
    // to move before the press is published.
    input->sequence++;
    pin->sequence = input->sequence;
    vexa_event_loop_timer_start(pin->press_timer, INPUT_PRESS_TICK_MS);
    // The state changes before the event goes out, so it already includes the key when Press is
    // published.
    input_update_absolute_state(input, pin->key, InputTypePress);
    input_publish(pin, InputTypePress);
}

void input_handle_release(Input* input, InputPinState* pin) {
    // Stopped first, so that no Long or Repeat can follow the release.
    vexa_event_loop_timer_stop(pin->press_timer);
    // Fewer than two ticks means that Long was not published, so a press ends in either Short or
    // Long, not both. Short comes before Release.
    if(pin->press_counter < 2) input_publish(pin, InputTypeShort);
    // Reset for the next press, which would otherwise start with the ticks of this one and become
    // long too early.
    pin->press_counter = 0;
    input_update_absolute_state(input, pin->key, InputTypeRelease);
    input_publish(pin, InputTypeRelease);
}

// One change per call, in the order they were asked for: two clicks or two encoder steps that
// come while the loop is busy stay two.
void input_key_queue_handler(void* object, void* context) {
    (void)object;
    Input* input = static_cast<Input*>(context);
    InputKeyChange change = {};
    // The loop calls this because the queue holds an item, so a get without waiting has to
    // succeed.
    vexa_check(vexa_message_queue_get(input->key_queue, &change, 0) == VexaStatusOk);
    // Raised here, after the packets that came before it were applied: a request for the state
    // that follows it is answered with them, even where the loop takes the request first.
    if(change.type == InputKeyChangeAbsSent) {
        vexa_event_flag_set(input->event_flag, INPUT_EVENT_FLAG_ABS_SENT);
        return;
    }
    InputPinState* pin = &input->pin_states[change.key];
    // The two conditions overlap for a toggle: it runs both the press and the release and gives
    // Press, Short, Release in one call, leaving the timer no time to tick.
    if(change.type != InputKeyChangeRelease) input_handle_press(input, pin);
    if(change.type != InputKeyChangePress) input_handle_release(input, pin);
}

void input_request_handler(void* object, void* context) {
    (void)object;
    Input* input = static_cast<Input*>(context);
    InputRequest* request = nullptr;
    vexa_check(vexa_message_queue_get(input->request_queue, &request, 0) == VexaStatusOk);
    // This is the only request type, and any other stops the system.
    vexa_check(request->type == InputRequestTypeGetAbsState);
    // The result has to be in place before the unlock. The request lives on the waiting caller's
    // stack and may be gone right after it, so it must not be touched from then on.
    request->result.abs_state = input->absolute_state;
    vexa_api_lock_unlock(request->lock);
}

// Never waits: the callers are the link's receive thread and request handlers. A change that
// finds the queue full (the loop held up for INPUT_KEY_QUEUE_SIZE changes) is dropped.
void input_queue_key_change(Input* input, InputKey key, InputKeyChangeType type) {
    vexa_check(input);
    // Checked on the caller's side, because the loop later uses the key as an index into
    // pin_states without a check of its own.
    vexa_check(key < InputKeyMAX);
    const InputKeyChange change = {key, type};
    if(vexa_message_queue_put(input->key_queue, &change, 0) != VexaStatusOk) {
        VEXA_LOG_W(TAG_INPUT, "Key change of %s dropped, the queue is full", input_key_names[key]);
    }
}

Input* input_alloc() {
    Input* input = static_cast<Input*>(std::malloc(sizeof(Input)));
    input->event_pubsub = vexa_pubsub_alloc();
    input->event_loop = vexa_event_loop_alloc();
    // The queue holds pointers, so the handler can write its answer straight into the caller's
    // request.
    input->request_queue = vexa_message_queue_alloc(INPUT_REQUEST_QUEUE_SIZE, sizeof(InputRequest*));
    vexa_event_loop_subscribe_message_queue(input->event_loop, input->request_queue, VexaEventLoopEventIn,
                                            input_request_handler, input);
    input->key_queue = vexa_message_queue_alloc(INPUT_KEY_QUEUE_SIZE, sizeof(InputKeyChange));
    vexa_event_loop_subscribe_message_queue(input->event_loop, input->key_queue, VexaEventLoopEventIn,
                                            input_key_queue_handler, input);
    input->event_flag = vexa_event_flag_alloc();
    vexa_record_create(RECORD_INPUT_EVENTS, input->event_pubsub);
    for(uint8_t k = 0; k < InputKeyMAX; k++) {
        InputPinState* pin = &input->pin_states[k];
        // Each key has a periodic timer of its own, so several keys can be held at once and reach
        // Long separately. Its callbacks run on this event loop, next to the queue handlers.
        pin->press_timer = vexa_event_loop_timer_alloc(input->event_loop, input_press_timer_callback,
                                                       VexaEventLoopTimerTypePeriodic, pin);
        pin->key = static_cast<InputKey>(k);
        pin->press_counter = 0;
        pin->input = input;
    }
    Intercom* intercom = static_cast<Intercom*>(vexa_record_open(RECORD_INTERCOM));
    // Registered after the queues, the flag and the pins are set up, as packets may arrive from
    // here on and the callback uses them at once.
    intercom_set_rx_callback(intercom, IntercomChannelInput, input_intercom_rx_callback, input);
    // Created last, so whoever opens the record finds a service that is completely set up.
    vexa_record_create(RECORD_INPUT, input);
    return input;
}

} // namespace

extern "C" void input_intercom_rx_callback(const void* data, size_t size, void* context) {
    Input* input = static_cast<Input*>(context);
    vexa_assert(size == sizeof(InputCommonEvent));
    InputCommonEvent packet;
    // Copied out because the received bytes need not be aligned for the packet type.
    std::memcpy(&packet, data, sizeof(packet));
    if(packet.packet_type == InputPacketTypeAbsSendDone) {
        // Behind the key changes the co-processor sent before it, in the same queue.
        const InputKeyChange sent = {InputKeyOk, InputKeyChangeAbsSent};
        if(vexa_message_queue_put(input->key_queue, &sent, 0) != VexaStatusOk) {
            VEXA_LOG_W(TAG_INPUT, "State sent word dropped, the queue is full");
        }
        return;
    }
    // An unknown packet type stops the system, and so does an unknown device at the end. A button
    // or position out of range is only logged and dropped.
    if(packet.packet_type != InputPacketTypeInput) vexa_crash(NULL);
    switch(packet.device) {
    case InputDeviceButton: {
        // A number out of range would land on a mode-switch key: not a button of this device.
        const uint8_t button = packet.data.button.button;
        if(button >= InputButtonMAX) {
            VEXA_LOG_W(TAG_INPUT, "Key packet for button %u dropped", static_cast<unsigned>(button));
            return;
        }
        const InputKey key = static_cast<InputKey>(button + input_button_key_base);
        if(packet.data.button.action == InputActionPress) {
            input_key_press(input, key);
        } else {
            input_key_release(input, key);
        }
        return;
    }
    case InputDeviceSwitch: {
        // Beyond the last position the key number is no key of this device.
        const uint8_t position = packet.data.switch_state.switch_position;
        if(position >= InputSwitchPositionMAX) {
            VEXA_LOG_W(TAG_INPUT, "Key packet for switch position %u dropped", static_cast<unsigned>(position));
            return;
        }
        // The switch reports where it now stands and sends no release, so a toggle makes a
        // complete click of it.
        input_key_toggle(input, static_cast<InputKey>(position + input_switch_key_base));
        return;
    }
    case InputDeviceEncoder:
        // The sign alone picks the key, and each packet makes one click whatever the size of the
        // delta.
        input_key_toggle(input, packet.data.encoder_delta > 0 ? InputKeyUp : InputKeyDown);
        return;
    }
    vexa_crash(NULL);
}

extern "C" void input_key_press(Input* input, InputKey key) {
    input_queue_key_change(input, key, InputKeyChangePress);
}

extern "C" void input_key_release(Input* input, InputKey key) {
    input_queue_key_change(input, key, InputKeyChangeRelease);
}

extern "C" void input_key_toggle(Input* input, InputKey key) {
    input_queue_key_change(input, key, InputKeyChangeToggle);
}

extern "C" InputAbsoluteState input_get_absolute_state(Input* input) {
    vexa_check(input);
    // Waits until the co-processor has reported its state, so that an early caller does not get an
    // incomplete one. The flag is left set, so later calls pass straight through.
    const uint32_t flags = vexa_event_flag_wait(input->event_flag, INPUT_EVENT_FLAG_ABS_SENT,
                                                VexaFlagWaitAny | VexaFlagNoClear, INPUT_ABS_STATE_TIMEOUT_MS);
    // A timeout is not fatal: the caller gets the state as the loop knows it so far.
    if(flags == VexaFlagErrorTimeout) {
        VEXA_LOG_W(TAG_INPUT, "Timed out waiting for absolute state");
    } else {
        vexa_check(!(flags & VexaFlagError));
    }
    InputRequest request = {};
    request.type = InputRequestTypeGetAbsState;
    request.lock = vexa_api_lock_alloc_locked();
    InputRequest* pointer = &request;
    // Reading through the loop gives a state that is not halfway through a change. The loop's own
    // thread must not call this, as it would wait for an answer that only it can give.
    vexa_check(vexa_message_queue_put(input->request_queue, &pointer, VexaWaitForever) == VexaStatusOk);
    vexa_api_lock_wait_unlock_and_free(request.lock);
    return request.result.abs_state;
}

extern "C" const char* input_get_key_name(InputKey key) {
    vexa_check(key < InputKeyMAX);
    return input_key_names[key];
}

extern "C" const char* input_get_type_name(InputType type) {
    vexa_check(type < InputTypeMAX);
    return input_type_names[type];
}

extern "C" int32_t input_srv(void* context) {
    (void)context;
    Input* input = input_alloc();
    // The loop runs on the thread of the service, so the handlers and timer callbacks above run
    // here too.
    vexa_event_loop_run(input->event_loop);
    return 0;
}
