/**
 * @file supervisor_i.h
 * The supervisor's warnings, events and object, and the entry the tests use
 * with their own view and peers.
 */
#pragma once

#include <core/event_loop.h>
#include <core/message_queue.h>
#include <core/pubsub.h>

#include <stddef.h>
#include <stdint.h>

#include "power.h"
#include "storage.h"
#include "supervisor_view.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Index and priority: a lower index wins. */
typedef enum {
    SupervisorWarningTypeBatteryNotReady = 0,
    SupervisorWarningTypeBatteryCritical = 1,
    SupervisorWarningTypeStorageNoPartitions = 2,
    SupervisorWarningTypeStorageNoBackup = 3,
    SupervisorWarningTypeStorageNoExternal = 4,
    SupervisorWarningTypeBatteryLow = 5,
    SupervisorWarningTypeIntercomError = 6,
    SupervisorWarningTypeMax = 7,
} SupervisorWarningType;

typedef struct Supervisor Supervisor;
typedef void (*SupervisorOkCallback)(Supervisor* supervisor);

typedef struct {
    const char* front_text;
    const char* back_text;
    bool input_locked;
    SupervisorOkCallback ok_callback;
} SupervisorWarning;

extern const SupervisorWarning supervisor_warnings[SupervisorWarningTypeMax];

/** The lowest set bit 0..6 of `warnings`, -1 when none. */
int supervisor_get_topmost_warning(uint32_t warnings);

#define SUPERVISOR_CRITICAL_SECONDS 30U
#define SUPERVISOR_LOW_WARNING_MS 5000U
#define SUPERVISOR_QUEUE_SIZE 8U

typedef enum {
    SupervisorEventTypeBatteryCriticalStart = 0,
    SupervisorEventTypeBatteryCriticalStop = 1,
    SupervisorEventTypeBatteryLowStart = 2,
    SupervisorEventTypeBatteryLowStop = 3,
    SupervisorEventTypeBatteryNotPresent = 4,
    SupervisorEventTypeBatteryPresent = 5,
    SupervisorEventTypeTickToDie = 6,
    SupervisorEventTypeIntercomError = 7,
    SupervisorEventTypeOKPressed = 8,
} SupervisorEventType;

typedef struct {
    SupervisorEventType type;
    char* message; /**< heap copy, IntercomError only */
} SupervisorEvent;

typedef struct {
    SupervisorView view;
    bool shown;
    /* Read by the input callback on the view's thread. */
    bool input_locked;
    SupervisorOkCallback ok_callback;
    uint32_t current_warnings;
} SupervisorGui;

/** What the supervisor watches and acts on. */
typedef struct {
    Power* power;
    Storage* storage;
    VexaPubSub* link_pubsub; /**< IntercomEvent */
} SupervisorPeers;

struct Supervisor {
    VexaEventLoop* event_loop;
    VexaMessageQueue* message_queue;
    VexaEventLoopTimer* battery_low_timer;
    VexaEventLoopTimer* battery_critical_timer;
    size_t battery_critical_counter;
    SupervisorPeers peers;
    SupervisorGui gui;
};

/** Allocates the supervisor and subscribes to the power hub at once, so no battery event is missed. */
Supervisor* supervisor_alloc(Power* power);
/** Takes the view and the other peers, raises the warnings of the state found and runs the loop
 *  (never returns). */
void supervisor_run(Supervisor* supervisor, const SupervisorView* view, Storage* storage, VexaPubSub* link_pubsub);

#ifdef __cplusplus
}
#endif
