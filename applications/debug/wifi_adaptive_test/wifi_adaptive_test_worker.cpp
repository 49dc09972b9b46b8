// The throughput test's stream: the datagram, its target and the worker that sends it.
#include "wifi_adaptive_test.h"

#include <errno.h>
#include <string.h>

#include "core/check.h"
#include "core/log.h"
#include "core/record.h"
#include "lwip/sockets.h"
#include "network.h"

// The application prepares the pattern and the target with the two helpers, then the worker sends
// that same datagram over one socket. Every way out of the worker, a failed socket included,
// passes through the same network teardown.
#define TAG "WifiAdaptiveTest"

extern "C" void wifi_adaptive_test_fill(uint8_t buffer[WIFI_ADAPTIVE_TEST_DATAGRAM_SIZE]) {
    // Byte 254 holds 254 and byte 255 starts again at 0; the last one, byte 976, holds 211.
    for(size_t i = 0; i < WIFI_ADAPTIVE_TEST_DATAGRAM_SIZE; i++) buffer[i] = static_cast<uint8_t>(i % 255);
}

extern "C" WifiIpv4 wifi_adaptive_test_target(WifiIpv4 local) {
    WifiIpv4 remote = local;
    remote.bytes[3] = WIFI_ADAPTIVE_TEST_TARGET_LAST_BYTE;
    return remote;
}

extern "C" int32_t wifi_adaptive_test_worker(void* context) {
    vexa_check(context);
    auto* stream = static_cast<WifiAdaptiveTestStream*>(context);
    VEXA_LOG_I(TAG, "Worker started");
    auto* network = static_cast<Network*>(vexa_record_open(RECORD_NETWORK));
    network_init_current_thread(network);
    const int s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if(s < 0) {
        VEXA_LOG_E(TAG, "Failed to create socket: %s", strerror(errno));
    } else {
        struct sockaddr_in to;
        memset(&to, 0, sizeof(to));
        to.sin_family = AF_INET;
        to.sin_port = htons(WIFI_ADAPTIVE_TEST_PORT);
        // The address bytes are already in network order and are copied as they stand, while the
        // port number needs htons.
        memcpy(&to.sin_addr.s_addr, stream->remote_addr.bytes, 4);
        while(!stream->stop_worker) {
            const ssize_t n = sendto(s, stream->send_buf, sizeof(stream->send_buf), 0,
                                     reinterpret_cast<const struct sockaddr*>(&to), sizeof(to));
            // A failed send ends only the worker; the application's loop runs on until it is
            // stopped.
            if(n < 0) {
                VEXA_LOG_E(TAG, "UDP tx error: %s", strerror(errno));
                break;
            }
            stream->sent++;
        }
        lwip_close(s);
    }
    network_deinit_current_thread(network);
    vexa_record_close(RECORD_NETWORK);
    VEXA_LOG_I(TAG, "Worker stopped");
    return 0;
}
