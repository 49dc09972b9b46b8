// The iperf server over raw TCP: a listener and, per client, a count of what
// arrived since it connected.
#include "lwip/apps/lwiperf.h"

#include <cstdint>

#include "lwip/mem.h"
#include "lwip/sys.h"
#include "lwip/tcp.h"
#include "lwip_i.h"

namespace {

// Counts the bytes TCP clients send to a listening port and reports each connection's total,
// duration and rate when it ends. server_accept links a Test for each client into its Server's
// list and test_recv adds up what arrives. Whether the peer closes, the connection fails or
// lwiperf_abort runs, the end goes through finish, which unlinks, reports and frees the Test. The
// list has no lock of its own; starting and aborting assert that the core lock is held.
struct Server;

// Addresses and ports are copied at accept, because the report may be made when the PCB is already
// gone.
struct Test {
    Server* server;
    struct tcp_pcb* pcb;
    Test* next;
    u32_t started_ms;
    u32_t bytes;
    ip_addr_t local_ip;
    ip_addr_t remote_ip;
    u16_t local_port;
    u16_t remote_port;
};

struct Server {
    struct tcp_pcb* listener;
    lwiperf_report_fn report_fn;
    void* report_arg;
    Test* tests;
};

void unlink_test(Test* t) {
    for(Test** at = &t->server->tests; *at != nullptr; at = &(*at)->next) {
        if(*at == t) {
            *at = t->next;
            break;
        }
    }
}

// Reports and frees the test; its PCB is already closed or gone.
void finish(Test* t, enum lwiperf_report_type type) {
    unlink_test(t);
    // Unsigned subtraction survives a wrap of the clock: from 0xFFFFFF00 to 0x100 is 512 ms.
    const u32_t ms = sys_now() - t->started_ms;
    // As upstream: whole kilobits per second from the byte count and the duration.
    const u32_t kbits = ms == 0 ? 0 : (u32_t)(((uint64_t)t->bytes * 8u) / ms);
    if(t->server->report_fn != nullptr) {
        // The address pointers lead into the test, which is freed right after this call.
        t->server->report_fn(t->server->report_arg, type, &t->local_ip, t->local_port, &t->remote_ip,
                             t->remote_port, t->bytes, ms, kbits);
    }
    mem_free(t);
}

// Without this, a later tcp_abort would call test_err and finish the same test twice.
void detach(struct tcp_pcb* pcb) {
    tcp_arg(pcb, nullptr);
    tcp_recv(pcb, nullptr);
    tcp_err(pcb, nullptr);
}

err_t test_recv(void* arg, struct tcp_pcb* pcb, struct pbuf* p, err_t err) {
    Test* t = static_cast<Test*>(arg);
    // A null pbuf means the peer closed its side.
    if(p == nullptr || err != ERR_OK) {
        if(p != nullptr) pbuf_free(p);
        detach(pcb);
        finish(t, LWIPERF_TCP_DONE_SERVER);
        if(tcp_close(pcb) != ERR_OK) {
            tcp_abort(pcb);
            // ERR_ABRT tells the stack that the PCB no longer exists.
            return ERR_ABRT;
        }
        return ERR_OK;
    }
    t->bytes += p->tot_len;
    // The data is only counted, so the window opens again at once.
    tcp_recved(pcb, p->tot_len);
    pbuf_free(p);
    return ERR_OK;
}

void test_err(void* arg, err_t err) {
    (void)err;
    // The stack has already freed the PCB when it reports an error, so it is not touched here.
    finish(static_cast<Test*>(arg), LWIPERF_TCP_ABORTED_REMOTE);
}

err_t server_accept(void* arg, struct tcp_pcb* pcb, err_t err) {
    Server* s = static_cast<Server*>(arg);
    if(err != ERR_OK || pcb == nullptr) return ERR_VAL;
    Test* t = static_cast<Test*>(mem_calloc(1, sizeof(Test)));
    if(t == nullptr) {
        tcp_abort(pcb);
        return ERR_ABRT;
    }
    t->server = s;
    t->pcb = pcb;
    t->started_ms = sys_now();
    ip_addr_copy(t->local_ip, pcb->local_ip);
    ip_addr_copy(t->remote_ip, pcb->remote_ip);
    t->local_port = pcb->local_port;
    t->remote_port = pcb->remote_port;
    t->next = s->tests;
    s->tests = t;
    tcp_arg(pcb, t);
    tcp_recv(pcb, test_recv);
    tcp_err(pcb, test_err);
    return ERR_OK;
}

}  // namespace

extern "C" {

void* lwiperf_start_tcp_server(const ip_addr_t* local_addr, u16_t local_port, lwiperf_report_fn report_fn,
                               void* report_arg) {
    LWIP_ASSERT_CORE_LOCKED();
    if(local_addr == nullptr) return nullptr;
    Server* s = static_cast<Server*>(mem_calloc(1, sizeof(Server)));
    if(s == nullptr) return nullptr;
    struct tcp_pcb* pcb = tcp_new();
    if(pcb == nullptr || tcp_bind(pcb, local_addr, local_port) != ERR_OK) {
        if(pcb != nullptr) tcp_close(pcb);
        mem_free(s);
        return nullptr;
    }
    struct tcp_pcb* listener = tcp_listen(pcb);
    if(listener == nullptr) {
        // A failed tcp_listen leaves the original PCB to be closed here.
        tcp_close(pcb);
        mem_free(s);
        return nullptr;
    }
    s->listener = listener;
    s->report_fn = report_fn;
    s->report_arg = report_arg;
    tcp_arg(listener, s);
    tcp_accept(listener, server_accept);
    return s;
}

void* lwiperf_start_tcp_server_default(lwiperf_report_fn report_fn, void* report_arg) {
    return lwiperf_start_tcp_server(IP_ADDR_ANY, LWIPERF_TCP_PORT_DEFAULT, report_fn, report_arg);
}

void lwiperf_abort(void* lwiperf_session) {
    LWIP_ASSERT_CORE_LOCKED();
    Server* s = static_cast<Server*>(lwiperf_session);
    if(s == nullptr) return;
    // finish unlinks the head, so each pass shortens the list.
    while(s->tests != nullptr) {
        Test* t = s->tests;
        detach(t->pcb);
        tcp_abort(t->pcb);
        finish(t, LWIPERF_TCP_ABORTED_LOCAL);
    }
    tcp_arg(s->listener, nullptr);
    tcp_accept(s->listener, nullptr);
    tcp_close(s->listener);
    mem_free(s);
}

}  // extern "C"
