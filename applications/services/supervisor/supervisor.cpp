// The supervisor: battery, storage and link conditions become warnings; the
// topmost one covers both displays. Events from other threads come through
// the queue; the loop's own timers act inline, so the loop never waits on
// its own queue.
#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/record.h>
#include <vexa_hal_nvm.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "intercom.h"
#include "supervisor_i.h"

#define TAG "Supervisor"

namespace {

// The countdown counts ticks but is compared with a limit in seconds, so this has to stay at one
// second.
constexpr uint32_t kCriticalTickMs = 1000;
constexpr uint32_t kRebootDelayMs = 100;

// Waits without limit for room in the queue: no event is dropped, but the posting thread can be
// held up while the loop is busy.
void supervisor_post(Supervisor* supervisor, const SupervisorEvent& event) {
    vexa_check(vexa_message_queue_put(supervisor->message_queue, &event, VexaWaitForever) == VexaStatusOk);
}

void view_lock(Supervisor* s) { s->gui.view.api->lock(s->gui.view.view); }
void view_unlock(Supervisor* s) { s->gui.view.api->unlock(s->gui.view.view); }

// Sets or clears a warning and shows the topmost; under the view's lock.
void supervisor_update_warning(Supervisor* s, SupervisorWarningType type, bool add) {
    // The type becomes a shift count below; the cast to unsigned lets one comparison refuse
    // negative values too.
    vexa_check((unsigned)type < SupervisorWarningTypeMax);
    SupervisorGui& gui = s->gui;
    view_lock(s);
    if(add) {
        // One bit per warning, so setting it twice still needs only one clear. With types 1 and 3
        // up the mask is 0b1010; clearing type 3 leaves 0b0010, and the remaining warning is
        // shown.
        gui.current_warnings |= 1U << type;
    } else {
        gui.current_warnings &= ~(1U << type);
    }
    const int topmost = supervisor_get_topmost_warning(gui.current_warnings);
    if(topmost < 0) {
        gui.view.api->hide(gui.view.view);
        // supervisor_input reads these two fields without the view's lock, hence the atomic stores
        // here and the atomic loads there.
        __atomic_store_n(&gui.input_locked, false, __ATOMIC_RELEASE);
        __atomic_store_n(&gui.ok_callback, nullptr, __ATOMIC_RELEASE);
    } else {
        const SupervisorWarning& warning = supervisor_warnings[topmost];
        __atomic_store_n(&gui.input_locked, warning.input_locked, __ATOMIC_RELEASE);
        __atomic_store_n(&gui.ok_callback, warning.ok_callback, __ATOMIC_RELEASE);
        // Runs on each change, even if the topmost warning stayed the same, and passes the table's
        // stock texts. Variable parts such as the countdown are put in afterwards with set_texts.
        gui.view.api->show(gui.view.view, warning.front_text, warning.back_text);
    }
    view_unlock(s);
}

// Reads the mask without the view's lock: supervisor_update_warning, which changes it, is called
// from the event loop and from supervisor_run before the loop starts.
bool supervisor_is_topmost(Supervisor* s, SupervisorWarningType type) {
    return supervisor_get_topmost_warning(s->gui.current_warnings) == (int)type;
}

void supervisor_update_time_to_die(Supervisor* s) {
    // Guards the unsigned subtraction, which would wrap once the counter passes the limit. That
    // happens when power_off fails and the ticks go on.
    const size_t left = s->battery_critical_counter >= SUPERVISOR_CRITICAL_SECONDS
                            ? 0
                            : SUPERVISOR_CRITICAL_SECONDS - s->battery_critical_counter;
    char front[64];
    char back[96];
    snprintf(front, sizeof(front), "Connect charger\nPower off in %zu sec.", left);
    snprintf(back, sizeof(back), "Battery critical\nPlease connect charger\nPower off in %zu sec.", left);
    view_lock(s);
    // The check and the change share one lock, so the countdown cannot write into a view that was
    // hidden in between.
    if(s->gui.view.api->is_shown(s->gui.view.view)) s->gui.view.api->set_texts(s->gui.view.view, front, back);
    view_unlock(s);
}

void supervisor_tick_to_die(Supervisor* s) {
    // While another warning is on top the tick is ignored but the counter keeps its value, so the
    // countdown later resumes where it stopped.
    if(!supervisor_is_topmost(s, SupervisorWarningTypeBatteryCritical)) return;
    s->battery_critical_counter++;
    supervisor_update_time_to_die(s);
    // The tick that reaches the limit shows 0 seconds and then asks for power off. The counter is
    // not reset, so after a failure the next tick tries again.
    if(s->battery_critical_counter >= SUPERVISOR_CRITICAL_SECONDS) {
        VEXA_LOG_I(TAG, "Battery critical timeout reached");
        if(!power_off(s->peers.power)) VEXA_LOG_E(TAG, "Power off failed");
    }
}

// Handles queued events, timer calls and the battery state read at start alike. They run one after
// another on the supervisor's thread, so the countdown counter needs no lock.
void supervisor_process(Supervisor* s, const SupervisorEvent& event) {
    switch(event.type) {
    case SupervisorEventTypeBatteryCriticalStart:
        VEXA_LOG_I(TAG, "Battery critical warning received");
        supervisor_update_warning(s, SupervisorWarningTypeBatteryCritical, true);
        vexa_event_loop_timer_start(s->battery_critical_timer, vexa_ms_to_ticks(kCriticalTickMs));
        // Resetting after the timer start is fine because ticks are delivered by this same loop
        // and cannot come in between. A repeated start event begins the countdown anew.
        s->battery_critical_counter = 0;
        break;
    case SupervisorEventTypeBatteryCriticalStop:
        VEXA_LOG_I(TAG, "Clearing battery critical warning");
        vexa_event_loop_timer_stop(s->battery_critical_timer);
        supervisor_update_warning(s, SupervisorWarningTypeBatteryCritical, false);
        break;
    case SupervisorEventTypeBatteryLowStart:
        VEXA_LOG_I(TAG, "Battery low warning received");
        supervisor_update_warning(s, SupervisorWarningTypeBatteryLow, true);
        // The low warning takes itself down: when this one-shot timer fires, its callback runs the
        // stop case below, even if the battery is still low.
        vexa_event_loop_timer_start(s->battery_low_timer, vexa_ms_to_ticks(SUPERVISOR_LOW_WARNING_MS));
        break;
    case SupervisorEventTypeBatteryLowStop:
        VEXA_LOG_I(TAG, "Clearing battery low warning");
        // Also reached from the timer's own callback, where the one-shot timer has already fired.
        vexa_event_loop_timer_stop(s->battery_low_timer);
        supervisor_update_warning(s, SupervisorWarningTypeBatteryLow, false);
        break;
    case SupervisorEventTypeBatteryNotPresent:
        VEXA_LOG_I(TAG, "Battery not present warning received");
        // supervisor_read_battery_state can raise this same warning at start; the battery present
        // event clears it in both cases.
        supervisor_update_warning(s, SupervisorWarningTypeBatteryNotReady, true);
        break;
    case SupervisorEventTypeBatteryPresent:
        VEXA_LOG_I(TAG, "Battery present event received");
        supervisor_update_warning(s, SupervisorWarningTypeBatteryNotReady, false);
        break;
    case SupervisorEventTypeTickToDie:
        supervisor_tick_to_die(s);
        break;
    case SupervisorEventTypeIntercomError: {
        const char* message = event.message != nullptr ? event.message : "";
        VEXA_LOG_E(TAG, "Intercom error received: %s", message);
        // None of the events handled here clears this bit again.
        supervisor_update_warning(s, SupervisorWarningTypeIntercomError, true);
        // Another warning may rank higher, and set_texts would then overwrite its text with the
        // intercom message.
        if(supervisor_is_topmost(s, SupervisorWarningTypeIntercomError)) {
            char back[160];
            // snprintf cuts a long message to fit, at most 159 characters with the fixed text.
            snprintf(back, sizeof(back), "Intercom error\nPlease update firmware\n\"%s\"", message);
            view_lock(s);
            s->gui.view.api->set_texts(s->gui.view.view, nullptr, back);
            view_unlock(s);
        }
        // The event owns the copy made by supervisor_intercom_callback. It is freed last because
        // message may point into it.
        free(event.message);
        break;
    }
    case SupervisorEventTypeOKPressed: {
        VEXA_LOG_I(TAG, "OK pressed event received");
        // The key press went through the queue, so the warning may have changed since. The
        // callback belongs to the warning that is on top now, and is null when that one offers no
        // action or none is up.
        SupervisorOkCallback callback = __atomic_load_n(&s->gui.ok_callback, __ATOMIC_ACQUIRE);
        if(callback != nullptr) callback(s);
        break;
    }
    }
}

void supervisor_queue_callback(void* object, void* context) {
    (void)object;
    Supervisor* s = static_cast<Supervisor*>(context);
    SupervisorEvent event;
    // Zero timeout: the loop calls this when an item is waiting and nothing else here takes from
    // the queue, so an empty queue means a broken assumption and fails the check. One item is
    // taken per call.
    vexa_check(vexa_message_queue_get(s->message_queue, &event, 0) == VexaStatusOk);
    supervisor_process(s, event);
}

void supervisor_low_timer_callback(void* context) {
    supervisor_process(static_cast<Supervisor*>(context), {SupervisorEventTypeBatteryLowStop, nullptr});
}

void supervisor_critical_timer_callback(void* context) {
    supervisor_process(static_cast<Supervisor*>(context), {SupervisorEventTypeTickToDie, nullptr});
}

// Returns false for a power event that concerns no warning and leaves *type unset, so the caller
// must test the result before using it.
bool supervisor_power_event_type(uint8_t power_event, SupervisorEventType* type) {
    switch(power_event) {
    case PowerEventBatteryLowStart:
        *type = SupervisorEventTypeBatteryLowStart;
        return true;
    case PowerEventBatteryLowStop:
        *type = SupervisorEventTypeBatteryLowStop;
        return true;
    case PowerEventBatteryCriticalStart:
        *type = SupervisorEventTypeBatteryCriticalStart;
        return true;
    case PowerEventBatteryCriticalStop:
        *type = SupervisorEventTypeBatteryCriticalStop;
        return true;
    case PowerEventBatteryNotPresent:
        *type = SupervisorEventTypeBatteryNotPresent;
        return true;
    case PowerEventBatteryPresent:
        *type = SupervisorEventTypeBatteryPresent;
        return true;
    default:
        return false;
    }
}

void supervisor_power_callback(const void* message, void* context) {
    SupervisorEventType type;
    if(!supervisor_power_event_type(static_cast<const PowerEvent*>(message)->type, &type)) return;
    supervisor_post(static_cast<Supervisor*>(context), {type, nullptr});
}

// The published text is copied because the event is handled later, when the publisher's message
// may be gone. A null text is queued as an empty string.
void supervisor_intercom_callback(const void* message, void* context) {
    const IntercomEvent* event = static_cast<const IntercomEvent*>(message);
    if(event->type != IntercomEventTypeError) return;
    supervisor_post(static_cast<Supervisor*>(context),
                    {SupervisorEventTypeIntercomError, strdup(event->message != nullptr ? event->message : "")});
}

// An OK press is posted and claimed when the topmost warning has an action. Other input, including
// the release of OK, falls through to the lock flag, so one press posts one event and a locking
// warning claims the remaining keys.
bool supervisor_input(const InputEvent* event, void* context) {
    Supervisor* s = static_cast<Supervisor*>(context);
    if(__atomic_load_n(&s->gui.ok_callback, __ATOMIC_ACQUIRE) != nullptr && event->key == InputKeyOk &&
       event->type == InputTypePress) {
        supervisor_post(s, {SupervisorEventTypeOKPressed, nullptr});
        return true;
    }
    return __atomic_load_n(&s->gui.input_locked, __ATOMIC_ACQUIRE);
}

void supervisor_check_storage(Supervisor* s) {
    const bool backup_ok = storage_sd_status(s->peers.storage, "/bkp") == FSE_OK;
    const bool external_ok = storage_sd_status(s->peers.storage, "/ext") == FSE_OK;
    // Tested first: with both volumes missing the next branch would match too and report only the
    // backup. At most one storage warning is raised per check.
    if(!backup_ok && !external_ok) {
        VEXA_LOG_E(TAG, "No partitions found");
        supervisor_update_warning(s, SupervisorWarningTypeStorageNoPartitions, true);
    } else if(!backup_ok) {
        VEXA_LOG_E(TAG, "Backup partition not found");
        supervisor_update_warning(s, SupervisorWarningTypeStorageNoBackup, true);
    } else if(!external_ok) {
        VEXA_LOG_E(TAG, "External partition not found");
        supervisor_update_warning(s, SupervisorWarningTypeStorageNoExternal, true);
    } else {
        VEXA_LOG_I(TAG, "All partitions are OK");
    }
}

// A warning may be up before the subscription took: ask for the state once.
void supervisor_read_battery_state(Supervisor* s) {
    if(!power_is_battery_ready(s->peers.power)) supervisor_update_warning(s, SupervisorWarningTypeBatteryNotReady, true);
    switch(power_get_battery_state(s->peers.power)) {
    case PowerBatteryStateCritical:
        // Takes the same path as a live event, so the timer and the counter are set up too. If the
        // same event is also waiting in the queue, it only restarts them.
        supervisor_process(s, {SupervisorEventTypeBatteryCriticalStart, nullptr});
        break;
    case PowerBatteryStateLow:
        supervisor_process(s, {SupervisorEventTypeBatteryLowStart, nullptr});
        break;
    case PowerBatteryStateNormal:
        break;
    }
}

// The repairs: the "please wait" texts show before the storage work starts,
// which runs without the view's lock so the displays keep drawing.
struct StorageRepair {
    const char* front_text;
    const char* back_text;
    const char* start_log;
    // A printf format with one %s for the error text, unlike the other two logs, which are printed
    // as plain strings.
    const char* failure_log;
    const char* success_log;
    FS_Error (*operation)(Storage* storage, const char* path);
    const char* path;
};

// Does not restart the device itself: it resets the NVM, logs and waits 100 ms. The restart is the
// power_reboot call that follows in supervisor_repair.
void supervisor_reset() {
    vexa_hal_nvm_reset();
    VEXA_LOG_I(TAG, "Rebooting...");
    vexa_delay_ms(kRebootDelayMs);
}

// Runs to its end on the calling thread. As the OK action of a warning that is the event loop, so
// queued events and timers wait until the storage work is done.
void supervisor_repair(Supervisor* s, const StorageRepair& repair) {
    view_lock(s);
    s->gui.view.api->set_texts(s->gui.view.view, repair.front_text, repair.back_text);
    view_unlock(s);
    VEXA_LOG_I(TAG, "%s", repair.start_log);
    const FS_Error error = repair.operation(s->peers.storage, repair.path);
    // A failure is logged but does not stop the restart. If the volume is still missing,
    // supervisor_check_storage raises its warning again at the next start.
    if(error != FSE_OK) {
        VEXA_LOG_E(TAG, repair.failure_log, storage_error_get_desc(error));
    } else {
        VEXA_LOG_I(TAG, "%s", repair.success_log);
    }
    supervisor_reset();
    power_reboot(s->peers.power, PowerRebootNormal);
}

}  // namespace

extern "C" {

// Works on the card as a whole, hence the path "/"; the two format repairs below each name a
// single volume.
void supervisor_make_filesystem(Supervisor* supervisor) {
    supervisor_repair(supervisor, {"Creating filesystem...\nPlease wait", "Creating filesystem...\nPlease wait",
                                   "Creating filesystem...", "Failed to make filesystem: %s",
                                   "Filesystem was successfully created", storage_sd_make_filesystem, "/"});
}

void supervisor_format_backup(Supervisor* supervisor) {
    supervisor_repair(supervisor,
                      {"Formatting backup...\nPlease wait", "Formatting backup partition...\nPlease wait",
                       "Formatting backup partition...", "Failed to format backup partition: %s",
                       "Backup partition formatted successfully", storage_sd_format, "/bkp"});
}

void supervisor_format_external(Supervisor* supervisor) {
    supervisor_repair(supervisor,
                      {"Formatting external...\nPlease wait", "Formatting external partition...\nPlease wait",
                       "Formatting external partition...", "Failed to format external partition: %s",
                       "External partition formatted successfully", storage_sd_format, "/ext"});
}

// The first of two start steps: battery events can queue up from here on, but are handled only
// once supervisor_run is called. calloc leaves the warning mask empty, the input unlocked and the
// OK callback null.
Supervisor* supervisor_alloc(Power* power) {
    Supervisor* s = static_cast<Supervisor*>(calloc(1, sizeof(Supervisor)));
    s->event_loop = vexa_event_loop_alloc();
    s->message_queue = vexa_message_queue_alloc(SUPERVISOR_QUEUE_SIZE, sizeof(SupervisorEvent));
    s->battery_low_timer =
        vexa_event_loop_timer_alloc(s->event_loop, supervisor_low_timer_callback, VexaEventLoopTimerTypeOnce, s);
    s->battery_critical_timer = vexa_event_loop_timer_alloc(s->event_loop, supervisor_critical_timer_callback,
                                                            VexaEventLoopTimerTypePeriodic, s);
    vexa_event_loop_subscribe_message_queue(s->event_loop, s->message_queue, VexaEventLoopEventIn,
                                            supervisor_queue_callback, s);
    s->peers.power = power;
    // Comes after the queue is made, because an event may arrive at once and its callback posts
    // there.
    vexa_pubsub_subscribe(power_get_pubsub(power), supervisor_power_callback, s);
    return s;
}

// Does not return. The view is copied, but the api and view objects it points to must live as long
// as the supervisor.
void supervisor_run(Supervisor* s, const SupervisorView* view, Storage* storage, VexaPubSub* link_pubsub) {
    vexa_check(view != nullptr && view->api != nullptr);
    s->gui.view = *view;
    s->peers.storage = storage;
    s->peers.link_pubsub = link_pubsub;
    // The view and the peers are filled in before this point, since callbacks and the first
    // warnings use them.
    vexa_pubsub_subscribe(link_pubsub, supervisor_intercom_callback, s);
    view->api->set_input_callback(view->view, supervisor_input, s);
    supervisor_read_battery_state(s);
    // Battery and storage warnings share one mask, so the order of these two checks does not
    // decide which one ends up on top.
    supervisor_check_storage(s);
    vexa_event_loop_run(s->event_loop);
    // There is no teardown: the subscriptions and the input callback still point at s, so leaving
    // the loop is treated as fatal.
    vexa_crash("Supervisor event loop returned");
}

}  // extern "C"
