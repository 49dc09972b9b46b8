// Shared pieces of the stack's suites: booting the core with the stack
// started, running a call on the TCP/IP thread, and a test network driver
// whose wire is a TAP of the harness's LAN namespace.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

#include "lwip/netif.h"

namespace k47net {
class Harness;
}

/** Starts the stack (tcpip_init) and waits until its thread runs. */
void lwip_test_start_stack();

/** Runs `fn` on the TCP/IP thread and waits for it. */
void lwip_test_on_tcpip(const std::function<void()>& fn);

/** An Ethernet interface whose frames go to and come from a TAP fd (the other end's). */
struct TestWire {
    struct netif netif;
    int fd = -1;
    std::atomic<uint32_t> frames_out{0};  // stack -> wire (linkoutput)
    std::atomic<uint32_t> frames_in{0};   // wire -> stack (input)
    std::atomic<bool> stop{false};
    void* reader = nullptr;  // the receive thread (a core thread)
};

/** Adds the interface ("EX", 10.0.4.20-style address given) on the TCP/IP thread and starts its receiver. */
void test_wire_add(TestWire* wire, int fd, const char* address, const char* netmask, bool make_default);
void test_wire_stop(TestWire* wire);

/** A veth pair "vdev"/"vlan": the device's namespace 192.168.48.20/24, the LAN's 192.168.48.1/24. */
bool test_veth_to_lan(const k47net::Harness& harness);
