#include "status_lights.h"

#include <stdlib.h>
#include <string.h>

#include "core/check.h"
#include "core/event_loop.h"
#include "core/log.h"
#include "core/message_queue.h"
#include "core/record.h"
#include "intercom.h"

#define TAG "StatusLights"

#define STATUS_LIGHTS_QUEUE_SIZE 8U
/** How long one send may wait for the link before a newer command may take its place. */
#define STATUS_LIGHTS_TX_TIMEOUT_MS 500U

struct StatusLights {
    VexaEventLoop* event_loop;
    VexaMessageQueue* command_queue;
    Intercom* intercom;
};

namespace {

void status_lights_command_callback(void* object, void* context) {
    StatusLights* lights = static_cast<StatusLights*>(context);
    vexa_check(object == lights->command_queue);
    StatusLightsCommand command;
    vexa_check(vexa_message_queue_get(lights->command_queue, &command, 0) == VexaStatusOk);
    for(;;) {
        const size_t sent = intercom_tx(lights->intercom, IntercomChannelStatusLights, &command, sizeof(command),
                                        STATUS_LIGHTS_TX_TIMEOUT_MS);
        if(sent == sizeof(command)) return;
        vexa_check(sent == 0U);
        // The link is not taking frames (not synchronised yet, or stalled). A newer command
        // makes this one stale; without one, this one is still what the lights should show.
        StatusLightsCommand newer;
        if(vexa_message_queue_get(lights->command_queue, &newer, 0) == VexaStatusOk) {
            VEXA_LOG_W(TAG, "Link busy: a command gave way to a newer one");
            command = newer;
        }
    }
}

StatusLights* status_light_alloc(void) {
    StatusLights* lights = static_cast<StatusLights*>(malloc(sizeof(StatusLights)));
    vexa_check(lights);
    memset(lights, 0, sizeof(*lights));
    lights->event_loop = vexa_event_loop_alloc();
    lights->command_queue = vexa_message_queue_alloc(STATUS_LIGHTS_QUEUE_SIZE, sizeof(StatusLightsCommand));
    vexa_event_loop_subscribe_message_queue(lights->event_loop, lights->command_queue, VexaEventLoopEventIn,
                                            status_lights_command_callback, lights);
    lights->intercom = static_cast<Intercom*>(vexa_record_open(RECORD_INTERCOM));
    vexa_record_create(RECORD_STATUS_LIGHTS, lights);
    return lights;
}

} // namespace

extern "C" void status_lights_send_command(StatusLights* status_lights, const StatusLightsCommand* command) {
    vexa_check(status_lights);
    vexa_check(command);
    // Never waits: when the queue is full the oldest command gives way to this one.
    while(vexa_message_queue_put(status_lights->command_queue, command, 0) != VexaStatusOk) {
        StatusLightsCommand oldest;
        vexa_message_queue_get(status_lights->command_queue, &oldest, 0);
    }
}

extern "C" int32_t status_lights_srv(void* context) {
    (void)context;
    StatusLights* lights = status_light_alloc();
    vexa_event_loop_run(lights->event_loop);
    vexa_crash(NULL);
}
