// The device's network on the control interface: where the stack runs and
// how to reach it, and the iperf server started on request. The USB network
// runs its own on its link's address, so with the launcher's link this one
// listens on that link's address (K47_NET_DIRECT), elsewhere on any.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "control.h"
#include "core/log.h"
#include "lwip/apps/lwiperf.h"
#include "lwip_host.h"

namespace {

using Args = std::vector<std::string>;

// The TCP/IP thread answers within milliseconds; the bound only keeps a
// stuck stack from holding the control socket.
constexpr auto stack_wait = std::chrono::seconds(10);

void* iperf_session = nullptr;

void iperf_report(void* arg, enum lwiperf_report_type type, const ip_addr_t* local, u16_t local_port,
                  const ip_addr_t* remote, u16_t remote_port, u32_t bytes, u32_t ms, u32_t kbits) {
    (void)arg;
    (void)local;
    (void)local_port;
    char peer[IP4ADDR_STRLEN_MAX];
    ip4addr_ntoa_r(remote, peer, sizeof(peer));
    VEXA_LOG_I("Iperf", "%s from %s:%u: %lu bytes in %lu ms, %lu kbit/s",
               type == LWIPERF_TCP_DONE_SERVER ? "test done" : "test aborted", peer, remote_port,
               (unsigned long)bytes, (unsigned long)ms, (unsigned long)kbits);
}

using Done = std::shared_ptr<std::promise<bool>>;

void start_iperf(void* context) {
    Done* done = static_cast<Done*>(context);
    if(iperf_session == nullptr) {
        ip4_addr_t direct;
        const char* text = std::getenv("K47_NET_DIRECT");
        if(text != nullptr && ip4addr_aton(text, &direct)) {
            iperf_session = lwiperf_start_tcp_server(&direct, LWIPERF_TCP_PORT_DEFAULT, iperf_report, nullptr);
        } else {
            iperf_session = lwiperf_start_tcp_server_default(iperf_report, nullptr);
        }
    }
    (*done)->set_value(iperf_session != nullptr);
    delete done;
}

std::string network(const Args& args) {
    const std::string where = lwip_host_describe();
    if(where.empty()) throw std::runtime_error("the TCP/IP stack is not running");
    if(args.size() == 1) return where + "\n";
    if(args.size() == 2 && args[1] == "iperf") {
        // Shared with the call, which may run after a time-out here.
        Done done = std::make_shared<std::promise<bool>>();
        std::future<bool> result = done->get_future();
        lwip_host_call(start_iperf, new Done(done));
        if(result.wait_for(stack_wait) != std::future_status::ready)
            throw std::runtime_error("the TCP/IP thread did not answer");
        if(!result.get()) throw std::runtime_error("cannot listen on TCP port 5001");
        return "iperf server on TCP port 5001\n";
    }
    throw std::runtime_error("usage: network [iperf]");
}

[[maybe_unused]] const bool registered = [] {
    k47sim::control_register("network", "network [iperf]: where the device's network is; start the iperf server",
                             network);
    return true;
}();

}  // namespace
