// Shared pieces of the stack's suites.
#include "lwip_test_support.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "net_harness.h"

#include <poll.h>
#include <unistd.h>

#include <cstring>

#include "core/check.h"
#include "core/kernel.h"
#include "core/semaphore.h"
#include "core/thread.h"
#include "lwip/etharp.h"
#include "lwip/tcpip.h"

namespace {

// Made empty in lwip_test_start_stack and released by the callback that tcpip_init runs on the new
// thread. It is a global because the callback is registered with a null argument.
VexaSemaphore* started = nullptr;

void stack_started(void* arg) {
    (void)arg;
    vexa_semaphore_release(started);
}

// Lives in the frame of lwip_test_on_tcpip and holds only a pointer to the caller's function. Both
// stay valid because that caller blocks until `done` is released.
struct Call {
    const std::function<void()>* fn;
    VexaSemaphore* done;
};

// Every wait on the stack's thread is bounded far beyond a loaded host's need, so a stack
// that stops answering fails the case at once, saying where, instead of at its time-out.
constexpr uint32_t kStackWaitMs = 60000;

// Aborting instead of returning matters: a caller that went on would free the semaphore and drop
// its Call while the stack's thread could still use them.
void wait_for_stack(VexaSemaphore* semaphore, const char* what) {
    if(vexa_semaphore_acquire(semaphore, vexa_ms_to_ticks(kStackWaitMs)) != VexaStatusOk) {
        std::fprintf(stderr, "lwip test: %s within %u ms\n", what, static_cast<unsigned>(kStackWaitMs));
        std::abort();
    }
}

void run_call(void* ctx) {
    Call* call = static_cast<Call*>(ctx);
    (*call->fn)();
    // The release comes last, because the waiting caller may then return and take the Call with
    // it.
    vexa_semaphore_release(call->done);
}

err_t wire_linkoutput(struct netif* netif, struct pbuf* p) {
    TestWire* wire = static_cast<TestWire*>(netif->state);
    uint8_t frame[1600];
    // Hides the padding in front of the Ethernet header so the copy starts at the first wire byte.
    // It is put back after the copy, since the pbuf still belongs to the stack.
    pbuf_remove_header(p, ETH_PAD_SIZE);
    const u16_t n = pbuf_copy_partial(p, frame, sizeof(frame), 0);
    pbuf_add_header(p, ETH_PAD_SIZE);
    // A failed or short write loses the frame as a wire would: the stack still gets ERR_OK, and
    // only the count shows the difference.
    if(write(wire->fd, frame, n) == (ssize_t)n) wire->frames_out++;
    return ERR_OK;
}

err_t wire_init(struct netif* netif) {
    netif->name[0] = 'E';
    netif->name[1] = 'X';
    netif->mtu = 1500;
    netif->hwaddr_len = 6;
    const uint8_t mac[6] = {0x02, 0x47, 0x00, 0x00, 0x00, 0x14};
    std::memcpy(netif->hwaddr, mac, 6);
    // UP and LINK_UP are set here, so no later call has to raise the interface. ETHARP makes
    // tcpip_input treat incoming frames as Ethernet rather than bare IP.
    netif->flags = NETIF_FLAG_UP | NETIF_FLAG_BROADCAST | NETIF_FLAG_LINK_UP | NETIF_FLAG_ETHARP | NETIF_FLAG_IGMP;
    netif->output = etharp_output;
    netif->linkoutput = wire_linkoutput;
    return ERR_OK;
}

// The driver's receive side: a core thread, as the link's receive thread is.
int32_t wire_reader(void* context) {
    TestWire* wire = static_cast<TestWire*>(context);
    uint8_t frame[1600];
    while(!wire->stop) {
        // The 50 ms limit lets the loop see `stop` on a silent wire, which bounds the join in
        // test_wire_stop.
        pollfd pfd{wire->fd, POLLIN, 0};
        if(poll(&pfd, 1, 50) <= 0) continue;
        const ssize_t n = read(wire->fd, frame, sizeof(frame));
        if(n <= 0) continue;
        // A pool pbuf may be a chain; pbuf_take spreads the frame over it, after the padding that
        // is hidden meanwhile.
        struct pbuf* p = pbuf_alloc(PBUF_RAW, (u16_t)(n + ETH_PAD_SIZE), PBUF_POOL);
        if(p == nullptr) continue;
        pbuf_remove_header(p, ETH_PAD_SIZE);
        pbuf_take(p, frame, (u16_t)n);
        pbuf_add_header(p, ETH_PAD_SIZE);
        // On ERR_OK the stack owns the pbuf; on any other result it is still ours to free, and the
        // frame is not counted.
        if(wire->netif.input(p, &wire->netif) != ERR_OK) {
            pbuf_free(p);
            continue;
        }
        wire->frames_in++;
    }
    return 0;
}

}  // namespace

void lwip_test_start_stack() {
    started = vexa_semaphore_alloc(1, 0);
    tcpip_init(stack_started, nullptr);
    wait_for_stack(started, "the stack's thread did not start");
    vexa_semaphore_free(started);
}

void lwip_test_on_tcpip(const std::function<void()>& fn) {
    Call call{&fn, vexa_semaphore_alloc(1, 0)};
    tcpip_callback(run_call, &call);
    wait_for_stack(call.done, "a call on the stack's thread did not run");
    vexa_semaphore_free(call.done);
}

void test_wire_add(TestWire* wire, int fd, const char* address, const char* netmask, bool make_default) {
    wire->fd = fd;
    // Capturing by reference works because the call returns only after the lambda has run. The
    // gateway stays zero, so the interface has no router.
    lwip_test_on_tcpip([&] {
        ip4_addr_t ip, mask, gw;
        ip4addr_aton(address, &ip);
        ip4addr_aton(netmask, &mask);
        ip4_addr_set_zero(&gw);
        netif_add(&wire->netif, &ip, &mask, &gw, wire, wire_init, tcpip_input);
        if(make_default) netif_set_default(&wire->netif);
    });
    // Started only after netif_add, which fills in the `input` pointer the reader calls.
    VexaThread* t = vexa_thread_alloc_ex("WireRx", 2048, wire_reader, wire);
    vexa_thread_start(t);
    wire->reader = t;
}

void test_wire_stop(TestWire* wire) {
    // The reader is joined before the interface is removed, because it passes wire->netif to the
    // stack. The fd is left open for its owner.
    wire->stop = true;
    VexaThread* t = static_cast<VexaThread*>(wire->reader);
    vexa_thread_join(t);
    vexa_thread_free(t);
    // The interface lives in the caller's frame: take it out of the stack before it goes,
    // or a late frame on its host device reaches a netif that is no longer there.
    lwip_test_on_tcpip([&] { netif_remove(&wire->netif); });
}

// Stops at the first command that fails and returns false, leaving in place whatever the earlier
// ones made.
bool test_veth_to_lan(const k47net::Harness& harness) {
    const std::string dev = harness.ns(k47net::Role::Device), lan = harness.ns(k47net::Role::Lan);
    return std::system(("ip link add vdev netns " + dev + " type veth peer name vlan netns " + lan).c_str()) == 0 &&
           harness.run_in(k47net::Role::Lan, "ip addr add 192.168.48.1/24 dev vlan && ip link set vlan up") == 0 &&
           harness.run_in(k47net::Role::Device, "ip addr add 192.168.48.20/24 dev vdev && ip link set vdev up") == 0;
}
