// The SNTP service's internals.
#pragma once

#include <core/event_loop.h>
#include <core/event_loop_timer.h>
#include <core/thread.h>
#include <stdint.h>

#include "sntp.h"

typedef enum : uint8_t {
    SntpStatusIdle = 0,
    SntpStatusSuccess = 1,
    SntpStatusError = 2,
    SntpStatusNotConnected = 3,
    SntpStatusTimeout = 4,
} SntpStatus;

typedef enum {
    SntpTimeUpdateStatusSuccess = 2,
    SntpTimeUpdateStatusError = 4,
    SntpTimeUpdateStatusDone = 8,
} SntpTimeUpdateStatus;

typedef struct {
    VexaEventLoop* event_loop;
    VexaEventLoopTimer* timer;
    SntpStatus status;
    /** The exchange thread while it exists (freed by the loop once it has stopped). */
    VexaThread* exchange;
} Sntp;

/** The real-time clock keeps UTC plus this many seconds. */
#define SNTP_RTC_OFFSET_S 14400
#define SNTP_PERIOD_UNTIL_SUCCESS_MS 300000
#define SNTP_PERIOD_AFTER_SUCCESS_MS 10800000
#define SNTP_POLL_MS 1000
#define SNTP_CUSTOM_EVENT_SUCCESS 1
#define SNTP_CUSTOM_EVENT_EXCHANGE_STOPPED 2
/** The time server: the web library's default one (its SNTP client's "udp://time.google.com:123"),
 *  looked up through the DNS servers the network gave. The simulated LAN's DNS server answers it
 *  with its own time server (tools/netns/k47-net). */
#define SNTP_SERVER "time.google.com"
#define SNTP_PORT 123

#ifdef __cplusplus
extern "C" {
#endif

Sntp* sntp_alloc(void);
void sntp_timer_callback(void* context);
void sntp_custom_event_callback(uint32_t events, void* context);
int32_t sntp_time_update_thread_callback(void* context);
/** Sets the clock from a server time and logs it; what the exchange does on an answer. */
void sntp_apply_time(uint64_t ms);

#ifdef __cplusplus
}
#endif
