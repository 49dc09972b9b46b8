/**
 * @file diag_app.h
 * What the diagnostic applications share: the table's entry signature and the one rule for
 * events the GUI thread hands to an application's queue.
 */
#pragma once

#include "core/check.h"
#include "core/log.h"
#include "core/message_queue.h"

#include <stdint.h>

/** An application's entry: the loader hands over its argument (a text or NULL). */
#define DIAG_APP_ENTRY(entry) extern "C" int32_t entry(void* arg)

/**
 * Puts `event` on `queue` from the GUI thread without waiting: a full queue (an application
 * busy with a long burst of keys) drops the event with a warning, since the GUI thread must
 * never wait for an application that may itself be waiting for the GUI lock.
 */
static inline void diag_app_put_from_gui(VexaMessageQueue* queue, const void* event, const char* tag) {
    vexa_check(queue);
    if(vexa_message_queue_put(queue, event, 0) != VexaStatusOk) {
        VEXA_LOG_W(tag, "Queue full, event dropped");
    }
}
