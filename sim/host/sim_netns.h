// The device's set of namespaces, made without the harness script's processes.
#pragma once

#include <string>

namespace k47sim {

/** Makes "<prefix>-dev", "-usb" and "-lan" with the veth pair "<prefix>h" (10.47.N.1/24
 *  here) to "host0" (10.47.N.2/24 in -dev), the TAPs "usb0" and "lan0" (192.168.47.1/24),
 *  every loopback up and IPv6 off in all three: what "k47-net up --prefix P --host-link N"
 *  makes. Needs root; false when a step fails (what was made stays for "k47-net down"). */
bool netns_make_set(const std::string& prefix, int host_link);

}  // namespace k47sim
