// The TCP/IP stack's start-up hook and the per-thread set-up of its socket
// interface.
#include "network.h"

#include <core/check.h>
#include <core/log.h>
#include <core/record.h>
#include <core/semaphore.h>

#include "lwip/sockets.h"
#include "lwip/tcpip.h"

#define TAG "Network"

namespace {

// The stack is up within milliseconds; the bound only keeps a stuck start
// visible in the log instead of silent.
constexpr uint32_t network_start_wait_ms = 5000;

void network_tcpip_init_done_callback(void* context) {
    vexa_semaphore_release(static_cast<VexaSemaphore*>(context));
}

}  // namespace

extern "C" {

void network_on_system_start(void) {
    VexaSemaphore* done = vexa_semaphore_alloc(1, 0);
    tcpip_init(network_tcpip_init_done_callback, done);
    for(;;) {
        const VexaStatus status = vexa_semaphore_acquire(done, network_start_wait_ms);
        if(status == VexaStatusOk) break;
        vexa_check(status == VexaStatusErrorTimeout);
        VEXA_LOG_W(TAG, "TCP/IP stack not up after %lu ms, waiting again", (unsigned long)network_start_wait_ms);
    }
    vexa_semaphore_free(done);
    vexa_record_create(RECORD_NETWORK, nullptr);
}

void network_init_current_thread(Network* network) {
    (void)network;
    lwip_socket_thread_init();
}

void network_deinit_current_thread(Network* network) {
    (void)network;
    lwip_socket_thread_cleanup();
}

}  // extern "C"
