// The network harness for tests over the k47-net script.
#include "net_harness.h"

#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <vector>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#ifndef K47_NET_SCRIPT
#error "K47_NET_SCRIPT names the harness script"
#endif

namespace k47net {

namespace {

// Runs fn inside the named network namespace and returns its result, or -1 when the namespace
// cannot be opened or entered. Descriptors made by fn belong to the whole process and stay usable
// after the thread ends.
template <typename Fn>
int in_namespace(const std::string& ns, Fn fn) {
    int result = -1;
    // A thread of its own, so no other thread's namespace changes.
    std::thread worker([&] {
        const std::string path = "/run/netns/" + ns;
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if(fd < 0) return;
        if(setns(fd, CLONE_NEWNET) == 0) result = fn();
        close(fd);
    });
    // The lambda writes result by reference, so the thread must end before it is read.
    worker.join();
    return result;
}

// Namespaces of test processes that ended without tearing down (a crash
// halts the process): removed when their process is gone.
void remove_stale_sets() {
    FILE* pipe = popen("ip netns list 2>/dev/null", "r");
    if(pipe == nullptr) return;
    std::array<char, 256> line{};
    std::vector<std::string> stale;
    while(fgets(line.data(), (int)line.size(), pipe) != nullptr) {
        int pid = 0;
        // Only the number is counted as a match, so names without this prefix and a process id are
        // skipped.
        if(std::sscanf(line.data(), "k47t%d-", &pid) != 1 || pid <= 0) continue;
        // Signal 0 sends nothing and only asks whether the process exists. Any error but ESRCH,
        // such as a lack of rights, leaves the set alone.
        if(kill(pid, 0) == 0 || errno != ESRCH) continue;
        const std::string prefix = "k47t" + std::to_string(pid);
        // One process has several namespaces under the same prefix, and a single "down" is run for
        // all of them.
        if(std::find(stale.begin(), stale.end(), prefix) == stale.end()) stale.push_back(prefix);
    }
    pclose(pipe);
    for(const std::string& prefix : stale) {
        const std::string down = Harness::script() + " down --prefix " + prefix + " >/dev/null 2>&1";
        (void)std::system(down.c_str());
    }
}

}  // namespace

std::string Harness::script() {
    return K47_NET_SCRIPT;
}

Harness::Harness() : prefix_("k47t" + std::to_string(getpid())) {
    remove_stale_sets();
    // A process id can come round again, so leftovers under this very prefix are removed before
    // "up".
    const std::string down = script() + " down --prefix " + prefix_ + " >/dev/null 2>&1";
    (void)std::system(down.c_str());
    const std::string up = script() + " up --prefix " + prefix_ + " >/dev/null";
    ok_ = std::system(up.c_str()) == 0;
    // Set only on success, so tests have to ask ok() before they rely on the variable.
    if(ok_) setenv("K47_NETNS", ns(Role::Device).c_str(), 1);
}

// Runs "down" even when "up" failed, which may have left part of the set.
Harness::~Harness() {
    const std::string down = script() + " down --prefix " + prefix_ + " >/dev/null 2>&1";
    (void)std::system(down.c_str());
    unsetenv("K47_NETNS");
}

std::string Harness::ns(Role role) const {
    switch(role) {
    case Role::Device:
        return prefix_ + "-dev";
    case Role::Usb:
        return prefix_ + "-usb";
    case Role::Lan:
        return prefix_ + "-lan";
    }
    return {};
}

int Harness::open_tap(Role role) const {
    // Roles other than Usb take the LAN's name.
    const char* name = role == Role::Usb ? "usb0" : "lan0";
    return in_namespace(ns(role), [&] {
        // The device belongs to the namespace of the thread that opens it, so both this open and
        // the ioctl run inside. The caller owns the returned fd.
        const int fd = open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if(fd < 0) return -1;
        ifreq ifr{};
        // Frames come and go bare, without the packet information header.
        ifr.ifr_flags = IFF_TAP | IFF_NO_PI;
        // The structure starts zeroed and one byte is held back, so the name stays terminated.
        std::strncpy(ifr.ifr_name, name, IFNAMSIZ - 1);
        if(ioctl(fd, TUNSETIFF, &ifr) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    });
}

int Harness::socket_in(Role role, int type) const {
    // A socket keeps the namespace it was made in, so the caller can use it from any thread; it is
    // the caller's to close.
    return in_namespace(ns(role), [&] { return ::socket(AF_INET, type | SOCK_CLOEXEC, 0); });
}

int Harness::run_in(Role role, const std::string& command) const {
    // The command goes between single quotes and so must contain none itself.
    const std::string line = "ip netns exec " + ns(role) + " sh -c '" + command + "'";
    const int status = std::system(line.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Harness::output_in(Role role, const std::string& command, int* status) const {
    const std::string line = "ip netns exec " + ns(role) + " sh -c '" + command + "'";
    FILE* pipe = popen(line.c_str(), "r");
    std::string out;
    // On this path status is left untouched and the output is empty.
    if(pipe == nullptr) return out;
    std::array<char, 512> buf{};
    size_t n;
    while((n = fread(buf.data(), 1, buf.size(), pipe)) > 0) out.append(buf.data(), n);
    // Reached after the output has ended; pclose waits for the command and gives its wait status.
    const int st = pclose(pipe);
    if(status != nullptr) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

}  // namespace k47net
