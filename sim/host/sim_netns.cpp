// The device's namespaces made the quick way: what "k47-net up --host-link N" makes
// (tools/netns/k47-net; keep the two in step): each namespace with its own /etc/netns/NAME/
// (resolv.conf), then one `ip -batch` for the namespaces
// and the host's link and everything inside them done from threads of this process
// that entered them, side by side. Each process costs tens of milliseconds on a loaded host; the
// script's way takes about ten of them one after another.
#include "sim_netns.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace k47sim {

namespace {

// Runs `ip -batch -` with `commands` on its standard input, its output dropped.
bool ip_batch(const std::string& commands) {
    int in[2];
    if(::pipe2(in, O_CLOEXEC) != 0) return false;
    const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const char* ip = ::access("/usr/sbin/ip", X_OK) == 0 ? "/usr/sbin/ip" : "/sbin/ip";
    const pid_t pid = ::fork();
    if(pid == 0) {
        ::dup2(in[0], 0);
        if(quiet >= 0) {
            ::dup2(quiet, 1);
            ::dup2(quiet, 2);
        }
        ::execl(ip, ip, "-batch", "-", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(in[0]);
    if(quiet >= 0) ::close(quiet);
    bool written = pid > 0;
    for(size_t at = 0; written && at < commands.size();) {
        const ssize_t n = ::write(in[1], commands.data() + at, commands.size() - at);
        if(n < 0 && errno == EINTR) continue;
        if(n <= 0) written = false;
        else at += static_cast<size_t>(n);
    }
    ::close(in[1]);
    if(pid < 0) return false;
    int status = 0;
    while(::waitpid(pid, &status, 0) < 0) {
        if(errno != EINTR) return false;
    }
    return written && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs each work on a thread of its own inside its namespace, side by side (no other thread
// changes namespace); false when one cannot enter its namespace or its work fails.
struct NamespaceWork {
    std::string ns;
    std::function<bool()> work;
};
bool in_namespaces(const std::vector<NamespaceWork>& works) {
    std::vector<char> ok(works.size(), 0);
    std::vector<std::thread> workers;
    for(size_t i = 0; i < works.size(); i++)
        workers.emplace_back([&works, &ok, i] {
            const int fd = ::open(("/run/netns/" + works[i].ns).c_str(), O_RDONLY | O_CLOEXEC);
            if(fd < 0) return;
            const bool entered = ::setns(fd, CLONE_NEWNET) == 0;
            ::close(fd);
            if(entered) ok[i] = works[i].work() ? 1 : 0;
        });
    for(std::thread& w : workers) w.join();
    return std::all_of(ok.begin(), ok.end(), [](char o) { return o != 0; });
}

// Writes `value` to a file under /proc/sys (of the calling thread's namespace).
bool sysctl_write(const char* path, const char* value) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if(fd < 0) return false;
    const ssize_t n = ::write(fd, value, std::strlen(value));
    ::close(fd);
    return n == static_cast<ssize_t>(std::strlen(value));
}

// No IPv6 chatter: every frame on these links is one a test or a person made.
bool ipv6_off() {
    return sysctl_write("/proc/sys/net/ipv6/conf/all/disable_ipv6", "1") &&
           sysctl_write("/proc/sys/net/ipv6/conf/default/disable_ipv6", "1");
}

// A persistent TAP device `name` (as "ip tuntap add dev NAME mode tap").
bool tap_add(const char* name) {
    const int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if(fd < 0) return false;
    ifreq ifr{};
    ifr.ifr_flags = IFF_TAP | IFF_NO_PI;
    std::strncpy(ifr.ifr_name, name, IFNAMSIZ - 1);
    const bool ok = ::ioctl(fd, TUNSETIFF, &ifr) == 0 && ::ioctl(fd, TUNSETPERSIST, 1) == 0;
    ::close(fd);
    return ok;
}

// The interface `name` up, with the address `addr`/`prefix` first when one is given.
bool link_up(const char* name, const char* addr = nullptr, int prefix = 0) {
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if(s < 0) return false;
    bool ok = true;
    if(addr != nullptr) {
        ifreq ifr{};
        std::strncpy(ifr.ifr_name, name, IFNAMSIZ - 1);
        auto* sin = reinterpret_cast<sockaddr_in*>(&ifr.ifr_addr);
        sin->sin_family = AF_INET;
        ok = ::inet_pton(AF_INET, addr, &sin->sin_addr) == 1 && ::ioctl(s, SIOCSIFADDR, &ifr) == 0;
        sin->sin_addr.s_addr = htonl(prefix == 0 ? 0 : ~0u << (32 - prefix));
        ok = ok && ::ioctl(s, SIOCSIFNETMASK, &ifr) == 0;
    }
    ifreq flags{};
    std::strncpy(flags.ifr_name, name, IFNAMSIZ - 1);
    ok = ok && ::ioctl(s, SIOCGIFFLAGS, &flags) == 0;
    flags.ifr_flags = static_cast<short>(flags.ifr_flags | IFF_UP);
    ok = ok && ::ioctl(s, SIOCSIFFLAGS, &flags) == 0;
    ::close(s);
    return ok;
}

// The namespace's own /etc/netns/NAME/resolv.conf, which `ip netns exec` mounts over
// /etc/resolv.conf: without it a DHCP client run there (udhcpc's or dhclient's script) rewrites
// the host's own. Replaced whole; removed with the namespace (k47-net down).
bool etc_of_namespace(const std::string& ns) {
    if(::mkdir("/etc/netns", 0755) != 0 && errno != EEXIST) return false;
    const std::string dir = "/etc/netns/" + ns;
    if(::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return false;
    const std::string path = dir + "/resolv.conf", temp = path + ".new";
    std::FILE* f = std::fopen(temp.c_str(), "w");
    if(f == nullptr) return false;
    std::fprintf(f, "# %s: this namespace's own; a DHCP client run here writes it, not the host's\n", ns.c_str());
    return std::fclose(f) == 0 && std::rename(temp.c_str(), path.c_str()) == 0;
}

}  // namespace

bool netns_make_set(const std::string& prefix, int host_link) {
    const std::string dev = prefix + "-dev", usb = prefix + "-usb", lan = prefix + "-lan";
    for(const std::string& ns : {dev, usb, lan})
        if(!etc_of_namespace(ns)) return false;
    const std::string net = "10.47." + std::to_string(host_link) + ".";
    const std::string batch = "netns add " + dev + "\nnetns add " + usb + "\nnetns add " + lan + "\n" +
                              "link add " + prefix + "h type veth peer name host0 netns " + dev + "\n" +
                              "addr add " + net + "1/24 dev " + prefix + "h\n" + "link set " + prefix + "h up\n";
    if(!ip_batch(batch)) return false;
    const std::string device_addr = net + "2";
    return in_namespaces({
        {dev, [&] { return ipv6_off() && link_up("lo") && link_up("host0", device_addr.c_str(), 24); }},
        {usb, [] { return ipv6_off() && link_up("lo") && tap_add("usb0") && link_up("usb0"); }},
        {lan, [] { return ipv6_off() && link_up("lo") && tap_add("lan0") && link_up("lan0", "192.168.47.1", 24); }},
    });
}

}  // namespace k47sim
