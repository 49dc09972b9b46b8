// The SNTP service: every 5 minutes until one exchange succeeds, then every
// 3 hours, a short-lived thread asks the time server and sets the real-time
// clock to its time plus 4 hours. The service loop is never blocked by an
// exchange; success comes back as a custom event.
#include "sntp_i.h"

#include <core/check.h>
#include <core/log.h>
#include <core/record.h>
#include <core/thread.h>
#include <datetime/datetime.h>
#include <vexa_hal_rtc.h>

#include <cstdlib>

#include "lwip/inet.h"
#include "network.h"
#include "sntp_client.h"

#define TAG "SntpSvc"
#define TAG_UPDATE "SntpTimeUpdate"

namespace {

// The exchange thread stores the status and the service loop reads and resets it, so both sides
// use atomics: this acquire load pairs with the release store below.
SntpStatus sntp_status_get(const Sntp* sntp) {
    return __atomic_load_n(&sntp->status, __ATOMIC_ACQUIRE);
}

void sntp_status_set(Sntp* sntp, SntpStatus status) {
    __atomic_store_n(&sntp->status, status, __ATOMIC_RELEASE);
}

// Runs on "Init" as the thread stops. The thread object cannot be freed
// inside its own state callback, so the service's loop frees it.
void sntp_time_update_state_callback(VexaThread* thread, VexaThreadState state, void* context) {
    (void)thread;
    if(state != VexaThreadStateStopped) return;
    VEXA_LOG_D(TAG_UPDATE, "Stop");
    Sntp* sntp = static_cast<Sntp*>(context);
    vexa_event_loop_set_custom_event(sntp->event_loop, SNTP_CUSTOM_EVENT_EXCHANGE_STOPPED);
}

// Called from inside sntp_client_poll on the exchange thread, so the flags behind `context` need
// no atomics. A time event sets Success and the close that follows sets Done; after a time-out
// Done comes alone, which is how the thread tells the two endings apart.
void sntp_time_update_callback(SntpClient* client, SntpClientEvent event, uint64_t ms, void* context) {
    (void)client;
    uint32_t* flags = static_cast<uint32_t*>(context);
    if(event == SntpClientEventTime) {
        sntp_apply_time(ms);
        *flags |= SntpTimeUpdateStatusSuccess;
    } else {
        *flags |= SntpTimeUpdateStatusDone;
    }
}

}  // namespace

extern "C" {

void sntp_apply_time(uint64_t ms) {
    const uint32_t t = (uint32_t)(ms / 1000);
    // Read before the clock is set below, or the logged adjustment would always come out near
    // zero.
    const uint32_t old_timestamp = vexa_hal_rtc_get_timestamp();
    DateTime local;
    datetime_timestamp_to_datetime(t + SNTP_RTC_OFFSET_S, &local);
    vexa_hal_rtc_set_datetime(&local);
    DateTime utc;
    datetime_timestamp_to_datetime(t, &utc);
    VEXA_LOG_I(TAG_UPDATE, "Exact UTC time: %04u-%02u-%02u %02u:%02u:%02u.%03d", utc.year, utc.month, utc.day, utc.hour,
               utc.minute, utc.second, (int)(ms % 1000));
    // The old clock reading is taken back to UTC first. With t = 1700000000 and an RTC at
    // 1700014390, the old UTC is 1699999990 and the result +10. A clock that was ahead wraps the
    // unsigned difference, and the cast turns it into a negative number.
    const int32_t adjustment = (int32_t)(t - (old_timestamp - SNTP_RTC_OFFSET_S));
    VEXA_LOG_I(TAG_UPDATE, "Time adjustment from RTC: %+d seconds", (int)adjustment);
}

int32_t sntp_time_update_thread_callback(void* context) {
    Sntp* sntp = static_cast<Sntp*>(context);
    uint32_t flags = 0;
    VEXA_LOG_D(TAG_UPDATE, "Start");
    Network* network = static_cast<Network*>(vexa_record_open(RECORD_NETWORK));
    // Paired with the deinit after the lookup and exchange. Every failure branch falls through to
    // that point instead of returning early, so the pairing and the record's close hold on all
    // paths.
    network_init_current_thread(network);
    // The server's name through the DNS servers the network gave, each bounded.
    uint32_t address = 0;
    const SntpResolve resolved = sntp_client_resolve(SNTP_SERVER, &address);
    if(resolved == SntpResolveNoServer) {
        VEXA_LOG_W(TAG_UPDATE, "No DNS server: %s is not looked up", SNTP_SERVER);
    } else if(resolved == SntpResolveNotFound) {
        VEXA_LOG_W(TAG_UPDATE, "Time server %s not found", SNTP_SERVER);
    } else {
        char dotted[IP4ADDR_STRLEN_MAX];
        struct in_addr in = {address};
        inet_ntoa_r(in, dotted, sizeof(dotted));
        VEXA_LOG_D(TAG_UPDATE, "%s is %s", SNTP_SERVER, dotted);
        SntpClient* client = sntp_client_alloc(dotted, SNTP_PORT, sntp_time_update_callback, &flags);
        if(client != nullptr) {
            // Bounded: the client closes after its time-out without an answer.
            while(!(flags & SntpTimeUpdateStatusDone)) sntp_client_poll(client, SNTP_POLL_MS);
            // Done is set by the close event, so the socket is already closed here and just the
            // memory is released. `flags` lives on this stack, so the client must be gone before
            // the function returns.
            sntp_client_free(client);
        } else {
            VEXA_LOG_E(TAG_UPDATE, "Cannot open an SNTP connection");
        }
    }
    network_deinit_current_thread(network);
    vexa_record_close(RECORD_NETWORK);
    if(flags & SntpTimeUpdateStatusSuccess) {
        // The status goes first, then the event. The other way round, the loop could reset the
        // status to Idle before Success was stored, and the next tick, three hours later, would
        // merely clear it instead of starting an exchange.
        sntp_status_set(sntp, SntpStatusSuccess);
        vexa_event_loop_set_custom_event(sntp->event_loop, SNTP_CUSTOM_EVENT_SUCCESS);
    }
    VEXA_LOG_D(TAG_UPDATE, "Stopping thread");
    return 0;
}

void sntp_timer_callback(void* context) {
    Sntp* sntp = static_cast<Sntp*>(context);
    const SntpStatus status = sntp_status_get(sntp);
    // A tick that finds a leftover status spends itself on resetting it; the exchange then waits
    // for the following tick.
    if(status != SntpStatusIdle) {
        if(status != SntpStatusSuccess) VEXA_LOG_E(TAG, "SNTP time update failed with status: %d", (int)status);
        sntp_status_set(sntp, SntpStatusIdle);
        return;
    }
    if(!sntp_check_wifi_connected()) return;
    // One exchange at a time: one ends within seconds, ticks are minutes apart.
    if(sntp->exchange != nullptr) return;
    VexaThread* thread = vexa_thread_alloc_ex("SntpTimeUpdate", 2048, sntp_time_update_thread_callback, sntp);
    // Attached before the start, since a thread that stopped unseen would never be freed, and a
    // non-null `exchange` blocks every later one.
    vexa_thread_set_state_callback(thread, sntp_time_update_state_callback);
    vexa_thread_set_state_context(thread, sntp);
    sntp->exchange = thread;
    vexa_thread_start(thread);
    VEXA_LOG_D(TAG, "Starting thread");
}

void sntp_custom_event_callback(uint32_t events, void* context) {
    Sntp* sntp = static_cast<Sntp*>(context);
    // The events are bits and may come together as 3 or one by one. Success is posted while the
    // thread still runs, so it can arrive first; the thread is then freed on a later call.
    if((events & SNTP_CUSTOM_EVENT_EXCHANGE_STOPPED) && sntp->exchange != nullptr) {
        vexa_thread_join(sntp->exchange);
        vexa_thread_free(sntp->exchange);
        sntp->exchange = nullptr;
    }
    // A failed exchange ends here with the timer untouched, so its current period goes on.
    if(!(events & SNTP_CUSTOM_EVENT_SUCCESS)) return;
    VEXA_LOG_I(TAG, "SNTP time update successful");
    sntp_status_set(sntp, SntpStatusIdle);
    // Restarts the periodic timer at three hours, counted from this success. A later failure does
    // not bring the five minutes back, as they are set once, at service start.
    vexa_event_loop_timer_start(sntp->timer, SNTP_PERIOD_AFTER_SUCCESS_MS);
}

Sntp* sntp_alloc(void) {
    // malloc leaves the memory unset, so each field must be given a value here; a field added to
    // Sntp needs its own line.
    Sntp* sntp = static_cast<Sntp*>(malloc(sizeof(Sntp)));
    sntp->status = SntpStatusIdle;
    sntp->exchange = nullptr;
    sntp->event_loop = vexa_event_loop_alloc();
    sntp->timer = vexa_event_loop_timer_alloc(sntp->event_loop, sntp_timer_callback, VexaEventLoopTimerTypePeriodic, sntp);
    vexa_event_loop_set_custom_event_callback(sntp->event_loop, sntp_custom_event_callback, sntp);
    return sntp;
}

int32_t sntp_srv(void* context) {
    (void)context;
    Sntp* sntp = sntp_alloc();
    // The first tick comes a full period after the start, so there is no exchange in the first
    // five minutes.
    vexa_event_loop_timer_start(sntp->timer, SNTP_PERIOD_UNTIL_SUCCESS_MS);
    VEXA_LOG_I(TAG, "Service started");
    vexa_event_loop_run(sntp->event_loop);
    vexa_crash("Fatal Error");
}

}  // extern "C"
