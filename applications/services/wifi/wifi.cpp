// The Wi-Fi service: one request at a time on channel 1, the answer's effects
// on the interface and the settings, and the start-up thread that applies
// the saved settings.
#include "wifi_i.h"

#include <stdlib.h>
#include <string.h>

#include "core/check.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/record.h"
#include "core/thread.h"
#include "network.h"

namespace {

WifiStatus wifi_send_message(Wifi* wifi, WifiMessage* message) {
    vexa_check(wifi);
    message->lock = vexa_api_lock_alloc_locked();
    vexa_check(vexa_semaphore_acquire(wifi->access_semaphore, VexaWaitForever) == VexaStatusOk);
    wifi->current_message = message;
    vexa_event_loop_set_custom_event(wifi->event_loop, WIFI_EVENT_REQUEST);
    // The service answers every request within its time-out (and the DHCP wait's).
    vexa_api_lock_wait_unlock_and_free(message->lock);
    return message->status;
}

void wifi_publish_state(Wifi* wifi, WifiState state) {
    vexa_pubsub_publish(wifi->pubsub, &state);
}

// Stores the settings once the start-up thread is done, and only when they changed.
void wifi_store(Wifi* wifi, const WifiSettings* settings) {
    if(!wifi->settings_applied) return;
    if(memcmp(&wifi->settings, settings, sizeof(WifiSettings)) == 0) return;
    wifi->settings = *settings;
    if(!wifi_settings_save(&wifi->settings)) VEXA_LOG_E(WIFI_TAG, "Failed to save settings");
}

void wifi_finish(Wifi* wifi, WifiStatus status) {
    WifiMessage* message = wifi->current_message;
    message->status = status;
    wifi->current_message = NULL;
    vexa_api_lock_unlock(message->lock);
    vexa_check(vexa_semaphore_release(wifi->access_semaphore) == VexaStatusOk);
}

// Sends one request of `type` under a new number; `message` gives a Connect's settings.
void wifi_transmit(Wifi* wifi, WifiRequestType type, const WifiMessage* message) {
    // Only a Connect carries anything past the type and number: no earlier passphrase goes with another request.
    memset(&wifi->request, 0, sizeof(wifi->request));
    if(++wifi->sequence_last == 0) wifi->sequence_last = 1;
    wifi->request.sequence = wifi->sequence_last;
    wifi->request.type = type;
    wifi->sequence_in_flight = wifi->sequence_last;
    if(type == WifiRequestTypeConnect) {
        memcpy(&wifi->request.connect.credentials, message->connect_message.credentials, sizeof(WifiCredentials));
        memcpy(&wifi->request.connect.ip_config, message->connect_message.ip_config, sizeof(WifiIpConfig));
    }
    // The lease is given back while the station still carries frames: its release goes first.
    if(type == WifiRequestTypeDisconnect || type == WifiRequestTypeDeinit) wifi_net_down(wifi);
    vexa_event_loop_timer_start(wifi->request_timer, WIFI_REQUEST_TIMEOUT_MS);
    const size_t sent = intercom_tx(wifi->intercom, IntercomChannelWifi, &wifi->request, sizeof(wifi->request),
                                    VexaWaitForever);
    vexa_check(sent == sizeof(wifi->request));
    // The passphrase does not stay in the request buffer.
    memset(&wifi->request, 0, sizeof(wifi->request));
}

void wifi_process_request(Wifi* wifi) {
    WifiMessage* message = wifi->current_message;
    vexa_check(message);
    wifi->undo_connect = false;
    wifi_transmit(wifi, message->request_type, message);
}

void wifi_request_timeout_callback(void* context) {
    Wifi* wifi = static_cast<Wifi*>(context);
    if(wifi->current_message == NULL) return;
    wifi->sequence_in_flight = 0;
    if(wifi->undo_connect) {
        // The station may still hold the network, but the caller learns what failed first.
        VEXA_LOG_E(WIFI_TAG, "No response to the disconnect after a connection without an address");
        wifi->undo_connect = false;
        wifi_finish(wifi, WifiStatusNoAddress);
        return;
    }
    VEXA_LOG_E(WIFI_TAG, "No response to request of type %d within %u ms", wifi->current_message->request_type,
               WIFI_REQUEST_TIMEOUT_MS);
    wifi_finish(wifi, WifiStatusError);
}

void wifi_apply_response(Wifi* wifi, WifiMessage* message, WifiStatus* status) {
    const WifiWireResponse* response = &wifi->response;
    WifiSettings stored = wifi->settings;
    switch(message->request_type) {
    case WifiRequestTypeInit:
        wifi_net_set_hw_address(wifi, &response->hw_address);
        stored.enabled = true;
        wifi_store(wifi, &stored);
        break;
    case WifiRequestTypeDeinit:
        wifi_net_down(wifi);
        stored.enabled = false;
        wifi_store(wifi, &stored);
        break;
    case WifiRequestTypeScan: {
        const uint8_t reported = response->scan.count > WIFI_SCAN_RESULTS_MAX ? WIFI_SCAN_RESULTS_MAX
                                                                                : response->scan.count;
        const uint8_t n = reported < message->scan_message.max_count ? reported : message->scan_message.max_count;
        memcpy(message->scan_message.data, response->scan.results, n * sizeof(WifiScanResult));
        *message->scan_message.count = n;
        break;
    }
    case WifiRequestTypeConnect:
        stored.credentials = *message->connect_message.credentials;
        stored.ip_config = *message->connect_message.ip_config;
        if(!wifi_net_up(wifi, message->connect_message.ip_config)) {
            // Joined, but without an address the interface is of no use: nothing of the attempt stays.
            *status = WifiStatusNoAddress;
            return;
        }
        wifi_store(wifi, &stored);
        break;
    case WifiRequestTypeDisconnect:
        wifi_net_down(wifi);
        break;
    case WifiRequestTypeGetInfo:
        memcpy(message->get_info_message.info, &response->info, sizeof(WifiInfo));
        wifi_net_get_ip_config(wifi, &message->get_info_message.info->ip_config);
        break;
    }
}

void wifi_process_response(Wifi* wifi) {
    WifiMessage* message = wifi->current_message;
    const WifiRequestType type = wifi->response.type;
    const uint16_t sequence = wifi->response.sequence;
    if(message == NULL || wifi->sequence_in_flight == 0) {
        wifi->answers_dropped++;
        VEXA_LOG_W(WIFI_TAG, "BUG: Rogue response of type %d (request %u), nothing in flight", type, sequence);
        return;
    }
    if(sequence != wifi->sequence_in_flight) {
        // The answer to a request that already failed by its time-out, a repeat, or not ours.
        wifi->answers_dropped++;
        VEXA_LOG_W(WIFI_TAG, "Late response of type %d dropped (request %u, %u in flight)", type, sequence,
                   wifi->sequence_in_flight);
        return;
    }
    const WifiRequestType expected = wifi->undo_connect ? WifiRequestTypeDisconnect : message->request_type;
    // The right number with another type: the co-processor broke the link's contract.
    vexa_check(type == expected);
    vexa_event_loop_timer_stop(wifi->request_timer);
    wifi->sequence_in_flight = 0;
    if(wifi->undo_connect) {
        wifi->undo_connect = false;
        wifi_finish(wifi, WifiStatusNoAddress);
        return;
    }
    WifiStatus status = wifi->response.status;
    if(status == WifiStatusOk) wifi_apply_response(wifi, message, &status);
    if(status == WifiStatusNoAddress) {
        // The station leaves the network again; the caller hears once that is done (or timed out).
        wifi->undo_connect = true;
        wifi_transmit(wifi, WifiRequestTypeDisconnect, NULL);
        return;
    }
    wifi_finish(wifi, status);
}

// Applies the settings again when the co-processor restarted (a handshake may mean that).
void wifi_startup_begin(Wifi* wifi, bool recovering);

void wifi_custom_event_callback(uint32_t events, void* context) {
    Wifi* wifi = static_cast<Wifi*>(context);
    // Answers first: none of them can be the new request's, which is not sent yet.
    if(events & WIFI_EVENT_RESPONSE) {
        // Answers that came close together raised the event once: handle each of them.
        while(vexa_message_queue_get(wifi->response_queue, &wifi->response, 0) == VexaStatusOk) {
            wifi_process_response(wifi);
        }
    }
    if(events & WIFI_EVENT_REQUEST) wifi_process_request(wifi);
    if(events & WIFI_EVENT_STARTUP_DONE) {
        // The start-up thread has stopped: a thread cannot free itself.
        vexa_thread_join(wifi->startup_thread);
        vexa_thread_free(wifi->startup_thread);
        wifi->startup_thread = NULL;
        if(wifi->recheck_pending) {
            wifi->recheck_pending = false;
            wifi_startup_begin(wifi, true);
        }
    }
    if(events & WIFI_EVENT_LINK_SYNCED) {
        if(wifi->startup_thread != NULL) wifi->recheck_pending = true;
        else wifi_startup_begin(wifi, true);
    }
}

void wifi_intercom_event_callback(const void* message, void* context) {
    const IntercomEvent* event = static_cast<const IntercomEvent*>(message);
    if(event->type == IntercomEventTypeSynced) {
        vexa_event_loop_set_custom_event(static_cast<Wifi*>(context)->event_loop, WIFI_EVENT_LINK_SYNCED);
    }
}

void wifi_intercom_rx_callback(const void* data, size_t size, void* context) {
    Wifi* wifi = static_cast<Wifi*>(context);
    vexa_check(size == sizeof(WifiWireResponse));
    // Queued, not copied over the last one: a second answer before the service thread ran would
    // otherwise replace the first, and the two raise the event only once. The link's thread
    // never waits for the service.
    if(vexa_message_queue_put(wifi->response_queue, data, 0) != VexaStatusOk) {
        VEXA_LOG_E(WIFI_TAG, "Response of type %d dropped: %d still waiting",
                   static_cast<const WifiWireResponse*>(data)->type, WIFI_RESPONSE_QUEUE_DEPTH);
        return;
    }
    vexa_event_loop_set_custom_event(wifi->event_loop, WIFI_EVENT_RESPONSE);
}

int32_t wifi_startup_thread_callback(void* context) {
    Wifi* wifi = static_cast<Wifi*>(context);
    const bool recovering = wifi->recovering;
    WifiInfo info;
    do {
        if(!recovering) wifi_publish_state(wifi, WifiStateDeinit);
        if(wifi_get_info(wifi, &info) != WifiStatusOk) {
            VEXA_LOG_E(WIFI_TAG, "Failed to get info");
            break;
        }
        if(recovering) {
            // A handshake without a restart: the co-processor still knows what it was told.
            if(info.state != WifiStateDeinit || !wifi->settings.enabled) break;
            VEXA_LOG_W(WIFI_TAG, "Co-processor restarted, applying the settings again");
            // The station went with the restart: so does what the interface had of it.
            wifi_net_down(wifi);
            wifi_publish_state(wifi, WifiStateDeinit);
        } else if(info.state != WifiStateDeinit && wifi_deinit(wifi) != WifiStatusOk) {
            VEXA_LOG_E(WIFI_TAG, "Failed to deinit");
            break;
        }
        if(!wifi->settings.enabled) {
            VEXA_LOG_I(WIFI_TAG, "Disabled in settings");
            break;
        }
        if(wifi_init(wifi) != WifiStatusOk) {
            VEXA_LOG_E(WIFI_TAG, "Failed to init");
            break;
        }
        wifi_publish_state(wifi, WifiStateDown);
        if(wifi->settings.credentials.ssid[0] == '\0') {
            VEXA_LOG_W(WIFI_TAG, "No SSID specified");
            break;
        }
        VEXA_LOG_I(WIFI_TAG, "Connecting to \"%s\"", wifi->settings.credentials.ssid);
        // Copies: the call stores into wifi->settings, but reads these.
        const WifiCredentials credentials = wifi->settings.credentials;
        const WifiIpConfig ip_config = wifi->settings.ip_config;
        if(wifi_connect(wifi, &credentials, &ip_config) != WifiStatusOk) {
            VEXA_LOG_E(WIFI_TAG, "Failed to connect");
            break;
        }
        VEXA_LOG_I(WIFI_TAG, "Connected to \"%s\"", credentials.ssid);
        if(wifi_get_info(wifi, &info) != WifiStatusOk) {
            VEXA_LOG_E(WIFI_TAG, "Failed to get info");
            break;
        }
        if(info.ip_config.type == WifiIpTypeV6) {
            VEXA_LOG_W(WIFI_TAG, "IPv6 not implemented");
        } else {
            const uint8_t* a = info.ip_config.ip4.address.bytes;
            VEXA_LOG_I(WIFI_TAG, "IP: %hhu.%hhu.%hhu.%hhu", a[0], a[1], a[2], a[3]);
        }
        wifi_publish_state(wifi, info.state);
    } while(false);
    wifi->settings_applied = true;
    return 0;
}

void wifi_startup_thread_state_callback(VexaThread* thread, VexaThreadState state, void* context) {
    (void)thread;
    if(state == VexaThreadStateStopped) {
        vexa_event_loop_set_custom_event(static_cast<Wifi*>(context)->event_loop, WIFI_EVENT_STARTUP_DONE);
    }
}

Wifi* wifi_alloc(void) {
    Wifi* wifi = static_cast<Wifi*>(malloc(sizeof(Wifi)));
    vexa_check(wifi);
    memset(wifi, 0, sizeof(*wifi));
    wifi->event_loop = vexa_event_loop_alloc();
    wifi->access_semaphore = vexa_semaphore_alloc(1, 1);
    wifi->response_queue = vexa_message_queue_alloc(WIFI_RESPONSE_QUEUE_DEPTH, sizeof(WifiWireResponse));
    wifi->pubsub = vexa_pubsub_alloc();
    wifi->intercom = static_cast<Intercom*>(vexa_record_open(RECORD_INTERCOM));
    // The stack runs before an interface joins it; the record stays open.
    vexa_record_open(RECORD_NETWORK);
    vexa_event_loop_set_custom_event_callback(wifi->event_loop, wifi_custom_event_callback, wifi);
    wifi->request_timer = vexa_event_loop_timer_alloc(wifi->event_loop, wifi_request_timeout_callback,
                                                      VexaEventLoopTimerTypeOnce, wifi);
    intercom_set_rx_callback(wifi->intercom, IntercomChannelWifi, wifi_intercom_rx_callback, wifi);
    wifi_load_settings(wifi);
    wifi->net_config = wifi->settings.ip_config;
    wifi_net_init(wifi);
    vexa_record_create(RECORD_WIFI, wifi);
    wifi_startup_begin(wifi, false);
    // From now on a handshake (the co-processor's restart among its causes) makes the service look again.
    wifi->intercom_subscription =
        vexa_pubsub_subscribe(intercom_get_pubsub(wifi->intercom), wifi_intercom_event_callback, wifi);
    return wifi;
}

void wifi_startup_begin(Wifi* wifi, bool recovering) {
    wifi->recovering = recovering;
    wifi->startup_thread = vexa_thread_alloc_ex("WifiStartup", 1536, wifi_startup_thread_callback, wifi);
    vexa_thread_set_state_callback(wifi->startup_thread, wifi_startup_thread_state_callback);
    vexa_thread_set_state_context(wifi->startup_thread, wifi);
    vexa_thread_start(wifi->startup_thread);
}

} // namespace

extern "C" WifiStatus wifi_init(Wifi* wifi) {
    WifiMessage message = {};
    message.request_type = WifiRequestTypeInit;
    return wifi_send_message(wifi, &message);
}

extern "C" WifiStatus wifi_deinit(Wifi* wifi) {
    WifiMessage message = {};
    message.request_type = WifiRequestTypeDeinit;
    return wifi_send_message(wifi, &message);
}

extern "C" WifiStatus wifi_scan(Wifi* wifi, WifiScanResult* results, uint8_t* count, uint8_t max_count) {
    vexa_check(results);
    vexa_check(count);
    vexa_check(max_count >= 1);
    WifiMessage message = {};
    message.request_type = WifiRequestTypeScan;
    message.scan_message.data = results;
    message.scan_message.count = count;
    message.scan_message.max_count = max_count;
    return wifi_send_message(wifi, &message);
}

extern "C" WifiStatus wifi_connect(Wifi* wifi, const WifiCredentials* credentials, const WifiIpConfig* ip_config) {
    vexa_check(credentials);
    vexa_check(ip_config);
    WifiMessage message = {};
    message.request_type = WifiRequestTypeConnect;
    message.connect_message.credentials = credentials;
    message.connect_message.ip_config = ip_config;
    return wifi_send_message(wifi, &message);
}

extern "C" WifiStatus wifi_disconnect(Wifi* wifi) {
    WifiMessage message = {};
    message.request_type = WifiRequestTypeDisconnect;
    return wifi_send_message(wifi, &message);
}

extern "C" WifiStatus wifi_get_info(Wifi* wifi, WifiInfo* info) {
    vexa_check(info);
    WifiMessage message = {};
    message.request_type = WifiRequestTypeGetInfo;
    message.get_info_message.info = info;
    return wifi_send_message(wifi, &message);
}

extern "C" VexaPubSub* wifi_get_pubsub(Wifi* wifi) {
    vexa_check(wifi);
    return wifi->pubsub;
}

extern "C" int32_t wifi_srv(void* context) {
    (void)context;
    Wifi* wifi = wifi_alloc();
    vexa_event_loop_run(wifi->event_loop);
    vexa_crash(NULL);
}
