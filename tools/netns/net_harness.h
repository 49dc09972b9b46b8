// The network harness for tests: its own set of namespaces (the script
// k47-net with a prefix unique to the process), the LAN and USB-host TAPs,
// and sockets or commands inside a namespace. Host code.
#pragma once

#include <cstdint>
#include <string>

namespace k47net {

enum class Role { Device, Usb, Lan };

class Harness {
public:
    /** Makes the namespaces (prefix "k47t<pid>") and names the device's in K47_NETNS. */
    Harness();
    ~Harness();
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    /** True when the namespaces exist (the machine gave the rights). */
    bool ok() const { return ok_; }
    const std::string& prefix() const { return prefix_; }
    std::string ns(Role role) const;

    /** Attaches to the TAP of the LAN or USB-host side ("lan0", "usb0"): a non-blocking fd. */
    int open_tap(Role role) const;
    /** A socket (AF_INET) made inside the namespace. */
    int socket_in(Role role, int type) const;
    /** Runs a shell command inside the namespace; its exit status. */
    int run_in(Role role, const std::string& command) const;
    /** The same, with its standard output. */
    std::string output_in(Role role, const std::string& command, int* status = nullptr) const;

    /** The script (tools/netns/k47-net). */
    static std::string script();

private:
    std::string prefix_;
    bool ok_ = false;
};

}  // namespace k47net
