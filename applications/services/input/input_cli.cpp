// The command "input": watch the input events, or inject one.
#include <stdio.h>

#include "cli.h"
#include "core/message_queue.h"
#include "core/pubsub.h"
#include "core/record.h"
#include "input.h"

namespace {

// One click gives three events (Press, Short, Release), so eight slots hold two whole clicks and
// two more events before the ninth is dropped.
constexpr uint32_t kDumpQueueLength = 8;
// This is also the longest pause between two looks at the pipe: with no keys moving, CTRL+C is
// noticed after about 100 ms.
constexpr uint32_t kDumpWaitMs = 100;

void print_usage() {
    printf("Usage: input <command>\r\n");
    printf("Commands:\r\n");
    printf("\tdump - Dumps incoming input events\r\n");
    printf("\tsend <key> <type> - Inject input\r\n");
}

// On the publisher's thread: a full queue drops the event rather than hold up input.
void dump_event(const void* message, void* context) {
    vexa_message_queue_put(static_cast<VexaMessageQueue*>(context), message, 0);
}

// Events cross threads here: dump_event copies each into the queue on the publisher's thread, and
// this loop prints them on the command's own thread, so a slow terminal costs dropped events and
// not input latency.
void input_dump(PipeSide* pipe) {
    VexaMessageQueue* queue = vexa_message_queue_alloc(kDumpQueueLength, sizeof(InputEvent));
    VexaPubSub* hub = static_cast<VexaPubSub*>(vexa_record_open(RECORD_INPUT_EVENTS));
    VexaPubSubSubscription* subscription = vexa_pubsub_subscribe(hub, dump_event, queue);
    printf("Press CTRL+C to stop\r\n");
    fflush(stdout);
    while(!cli_is_pipe_broken_or_is_etx_next_char(pipe)) {
        InputEvent event;
        if(vexa_message_queue_get(queue, &event, kDumpWaitMs) == VexaStatusOk) {
            printf("key: %s type: %s\r\n", input_get_key_name(event.key), input_get_type_name(event.type));
            fflush(stdout);
        }
    }
    // Unsubscribing comes first, because dump_event still writes into the queue for as long as the
    // subscription stands.
    vexa_pubsub_unsubscribe(hub, subscription);
    vexa_record_close(RECORD_INPUT_EVENTS);
    vexa_message_queue_free(queue);
}

// Compares with the full names, such as "InputKeyOk". The loop ends before InputKeyMAX, for which
// input_get_key_name would stop the system. When nothing matches, *key stays unset.
bool find_key(const VexaString* word, InputKey* key) {
    for(uint8_t k = 0; k < InputKeyMAX; k++) {
        if(vexa_string_equal_str(word, input_get_key_name(static_cast<InputKey>(k)))) {
            *key = static_cast<InputKey>(k);
            return true;
        }
    }
    return false;
}

bool find_type(const VexaString* word, InputType* type) {
    for(uint8_t t = 0; t < InputTypeMAX; t++) {
        if(vexa_string_equal_str(word, input_get_type_name(static_cast<InputType>(t)))) {
            *type = static_cast<InputType>(t);
            return true;
        }
    }
    return false;
}

void input_send(VexaString* args) {
    VexaString* key_word = vexa_string_alloc();
    VexaString* type_word = vexa_string_alloc();
    InputKey key;
    InputType type;
    // The && chain reads the key word before the type word and stops at the first failure, so key
    // and type are used only when both lookups have filled them. Anything after the type is not
    // looked at.
    if(args_read_string_and_trim(args, key_word) && args_read_string_and_trim(args, type_word) &&
       find_key(key_word, &key) && find_type(type_word, &type)) {
        // Straight onto the hub, without the service's timing: nothing follows it.
        InputEvent event = {key, type, 0, 0};
        VexaPubSub* hub = static_cast<VexaPubSub*>(vexa_record_open(RECORD_INPUT_EVENTS));
        vexa_pubsub_publish(hub, &event);
        vexa_record_close(RECORD_INPUT_EVENTS);
    } else {
        print_usage();
    }
    vexa_string_free(type_word);
    vexa_string_free(key_word);
}

} // namespace

extern "C" void input_cli_command(PipeSide* pipe, VexaString* args, void* context) {
    (void)context;
    VexaString* command = vexa_string_alloc();
    // Reading the first word takes it out of args, which leaves "<key> <type>" for input_send.
    if(!args_read_string_and_trim(args, command)) {
        print_usage();
    } else if(vexa_string_equal_str(command, "dump")) {
        input_dump(pipe);
    } else if(vexa_string_equal_str(command, "send")) {
        input_send(args);
    } else {
        print_usage();
    }
    vexa_string_free(command);
}
