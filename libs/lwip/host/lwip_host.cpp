// The host side of the stack: namespace, TAP devices, host sockets and the
// watcher that reports ready descriptors through an interrupt line.
#include "lwip_host.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sim/chip/core.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// The stack's own numbers for levels, options and flags (its sockets.h).
constexpr int stack_sol_socket = 0xfff;
constexpr int stack_ipproto_ip = 0;
constexpr int stack_ipproto_tcp = 6;
constexpr int stack_msg_peek = 0x01;
constexpr int stack_msg_waitall = 0x02;
constexpr int stack_msg_oob = 0x04;
constexpr int stack_msg_dontwait = 0x08;
constexpr int stack_msg_more = 0x10;

// A line of the interrupt controller that no peripheral of the chip uses.
constexpr uint32_t host_irq_exception = 16 + 300;
// Chip priority 10: the firmware's normal interrupt priority, inside the kernel's mask.
constexpr uint8_t host_irq_priority = 10 << 4;

// One instance serves the whole process. `lock` guards `ready`, `calls`, `port_map` and
// `device_addrs`, which several threads touch. The other fields are written while
// `lwip_host_start` runs and are read afterwards without the lock, so the start must come before
// the other calls.
struct Host {
    std::once_flag started;
    // Host mode is the default, so `in_device_ns` just calls through until the start has a
    // namespace to enter.
    LwipHostMode mode = LwipHostModeHost;
    std::string description;
    int device_ns = -1;
    int origin_ns = -1;
    int epoll_fd = -1;
    std::mutex lock;
    std::vector<LwipHostEvent> ready;
    std::vector<LwipHostCall> calls;
    // Host mode: device port -> loopback port, per socket type.
    std::map<std::pair<int, uint16_t>, uint16_t> port_map;
    std::vector<uint32_t> device_addrs;
};

// The instance is allocated once and never destroyed, because the detached watcher thread may
// still use it while the process runs its static destructors.
Host& host() {
    static Host* h = new Host();
    return *h;
}

// Runs `fn` with the calling thread in the device's namespace.
template <typename Fn>
auto in_device_ns(Fn fn) {
    // setns moves only the calling thread, and a socket keeps the namespace it was created in, so
    // only creating sockets and looking up interfaces need this wrapper. `fn` must return a value
    // and must not throw, or the thread would stay in the device's namespace. Calls must not nest:
    // the inner one returns the thread to the original namespace while the outer `fn` is still
    // running.
    Host& h = host();
    if(h.mode != LwipHostModeNamespace) return fn();
    // Going on after a failure would run `fn` against the network of the machine itself, so the
    // process stops instead.
    if(setns(h.device_ns, CLONE_NEWNET) != 0) {
        std::fprintf(stderr, "lwip host: cannot enter the device's namespace: %s\n", std::strerror(errno));
        std::abort();
    }
    auto result = fn();
    // The switch back may overwrite errno, and callers report the errno that `fn` left.
    const int saved = errno;
    if(setns(h.origin_ns, CLONE_NEWNET) != 0) std::abort();
    errno = saved;
    return result;
}

// unshare changes the namespace of the calling thread, so a short-lived thread does it and the
// caller stays where it is. The open descriptor keeps the new namespace alive after that thread
// ends. The result is -1 when unshare or open fails.
int make_private_namespace() {
    int fd = -1;
    std::thread maker([&] {
        if(unshare(CLONE_NEWNET) == 0) fd = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    });
    maker.join();
    return fd;
}

// A new network namespace starts with its loopback down. This must run after `mode` is set to the
// namespace mode, or `in_device_ns` would leave the thread on the machine's own network.
void bring_up_loopback() {
    in_device_ns([] {
        int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq ifr{};
        std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
        // The flags are read first so that setting IFF_UP keeps the others.
        if(ioctl(s, SIOCGIFFLAGS, &ifr) == 0) {
            ifr.ifr_flags = (short)(ifr.ifr_flags | IFF_UP);
            ioctl(s, SIOCSIFFLAGS, &ifr);
        }
        close(s);
        return 0;
    });
}

void watcher_loop(int epoll_fd) {
    epoll_event events[64];
    for(;;) {
        const int n = epoll_wait(epoll_fd, events, 64, -1);
        // An interrupted wait returns -1 and carries no events, so the loop simply waits again.
        if(n <= 0) continue;
        {
            // The guard ends before the interrupt is raised below. The handler runs on this same
            // thread, and one that calls `lwip_host_take_events` would otherwise block on a lock
            // its own thread holds.
            std::lock_guard<std::mutex> guard(host().lock);
            for(int i = 0; i < n; i++) {
                uint32_t bits = 0;
                if(events[i].events & EPOLLIN) bits |= LwipHostReadyIn;
                if(events[i].events & EPOLLOUT) bits |= LwipHostReadyOut;
                if(events[i].events & EPOLLERR) bits |= LwipHostReadyError;
                // A peer that closes its sending side typically gives EPOLLIN and EPOLLRDHUP
                // together, which become 1 | 8 = 9. epoll reports EPOLLERR and EPOLLHUP even when
                // they were not asked for.
                if(events[i].events & (EPOLLHUP | EPOLLRDHUP)) bits |= LwipHostReadyHangup;
                host().ready.push_back({events[i].data.u64, bits});
            }
        }
        // The handler runs on this thread (it only posts to the TCP/IP thread's mailbox): one
        // hand-off to the dispatcher less between a frame and the stack.
        sim::chip::HandlersHere here;
        sim::chip::exception_pend(host_irq_exception);
    }
}

// The address is already in network order and is copied as it is; only the port is swapped. Port
// 8080 (0x1F90) is stored as the bytes 1F 90.
sockaddr_in to_sockaddr(const LwipHostEndpoint& ep) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = ep.addr;
    sa.sin_port = htons(ep.port);
    return sa;
}

LwipHostEndpoint from_sockaddr(const sockaddr_in& sa) {
    return {sa.sin_addr.s_addr, ntohs(sa.sin_port)};
}

// MSG_NOSIGNAL makes a send on a broken stream fail with EPIPE instead of raising SIGPIPE, which
// would by default end the process. Bits without a line here are dropped. For example, 0x09
// becomes MSG_PEEK | MSG_DONTWAIT | MSG_NOSIGNAL.
int host_flags(int flags) {
    int out = MSG_NOSIGNAL;
    if(flags & stack_msg_peek) out |= MSG_PEEK;
    if(flags & stack_msg_waitall) out |= MSG_WAITALL;
    if(flags & stack_msg_oob) out |= MSG_OOB;
    if(flags & stack_msg_dontwait) out |= MSG_DONTWAIT;
    if(flags & stack_msg_more) out |= MSG_MORE;
    return out;
}

// Stream and datagram ports are separate number spaces, so the type is half of the `port_map` key:
// port 53 can be mapped once for each. The result is 0 when the query fails.
int socket_type(int fd) {
    int type = 0;
    socklen_t len = sizeof(type);
    getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len);
    return type;
}

bool is_device_addr(uint32_t addr) {
    Host& h = host();
    if(addr == htonl(INADDR_ANY) || (ntohl(addr) >> 24) == 127) return true;
    std::lock_guard<std::mutex> guard(h.lock);
    for(uint32_t a : h.device_addrs)
        if(a == addr) return true;
    return false;
}

// Host mode: where a local peer reaches a device port.
LwipHostEndpoint map_remote(int fd, const LwipHostEndpoint& remote) {
    Host& h = host();
    // The address check comes before the guard because `is_device_addr` takes the same
    // non-recursive lock.
    if(h.mode != LwipHostModeHost || !is_device_addr(remote.addr)) return remote;
    std::lock_guard<std::mutex> guard(h.lock);
    auto it = h.port_map.find({socket_type(fd), remote.port});
    if(it == h.port_map.end()) return remote;
    return {htonl(INADDR_LOOPBACK), it->second};
}

// The reverse of `map_remote`, found by scanning the values: with 80 mapped to 40001, 40001 gives
// 80. A port with no entry comes back unchanged.
uint16_t unmap_port(int fd, uint16_t host_port) {
    Host& h = host();
    if(h.mode != LwipHostModeHost) return host_port;
    std::lock_guard<std::mutex> guard(h.lock);
    const int type = socket_type(fd);
    for(const auto& [key, value] : h.port_map)
        if(key.first == type && value == host_port) return key.second;
    return host_port;
}

// One row pairs the stack's level and name with the host's. Only these numbers are translated; the
// option's value passes through as it is, apart from the one-byte case in `lwip_host_setsockopt`.
struct OptionMap {
    int stack_level;
    int stack_name;
    int level;
    int name;
};

// An option without a row is refused with ENOPROTOOPT by both the set and the get call, so
// supporting another one starts with a row here.
constexpr OptionMap option_map[] = {
    {stack_sol_socket, 0x0004, SOL_SOCKET, SO_REUSEADDR},
    {stack_sol_socket, 0x0008, SOL_SOCKET, SO_KEEPALIVE},
    {stack_sol_socket, 0x0020, SOL_SOCKET, SO_BROADCAST},
    {stack_sol_socket, 0x0080, SOL_SOCKET, SO_LINGER},
    {stack_sol_socket, 0x0200, SOL_SOCKET, SO_REUSEPORT},
    {stack_sol_socket, 0x1001, SOL_SOCKET, SO_SNDBUF},
    {stack_sol_socket, 0x1002, SOL_SOCKET, SO_RCVBUF},
    {stack_sol_socket, 0x1005, SOL_SOCKET, SO_SNDTIMEO},
    {stack_sol_socket, 0x1006, SOL_SOCKET, SO_RCVTIMEO},
    {stack_sol_socket, 0x1007, SOL_SOCKET, SO_ERROR},
    {stack_sol_socket, 0x1008, SOL_SOCKET, SO_TYPE},
    {stack_ipproto_tcp, 0x01, IPPROTO_TCP, TCP_NODELAY},
    {stack_ipproto_tcp, 0x03, IPPROTO_TCP, TCP_KEEPIDLE},
    {stack_ipproto_tcp, 0x04, IPPROTO_TCP, TCP_KEEPINTVL},
    {stack_ipproto_tcp, 0x05, IPPROTO_TCP, TCP_KEEPCNT},
    {stack_ipproto_ip, 1, IPPROTO_IP, IP_TOS},
    {stack_ipproto_ip, 2, IPPROTO_IP, IP_TTL},
    {stack_ipproto_ip, 3, IPPROTO_IP, IP_ADD_MEMBERSHIP},
    {stack_ipproto_ip, 4, IPPROTO_IP, IP_DROP_MEMBERSHIP},
    {stack_ipproto_ip, 5, IPPROTO_IP, IP_MULTICAST_TTL},
    {stack_ipproto_ip, 6, IPPROTO_IP, IP_MULTICAST_IF},
    {stack_ipproto_ip, 7, IPPROTO_IP, IP_MULTICAST_LOOP},
};

const OptionMap* find_option(int level, int name) {
    for(const OptionMap& o : option_map)
        if(o.stack_level == level && o.stack_name == name) return &o;
    return nullptr;
}

// The stack passes multicast TTL and loop as one byte; the host takes an int either way.
bool option_is_byte(const OptionMap* o) {
    return o->level == IPPROTO_IP && (o->name == IP_MULTICAST_TTL || o->name == IP_MULTICAST_LOOP);
}

// Interface requests name a device, and the kernel looks that name up in the namespace of the
// socket used. A temporary socket is therefore created inside the device's namespace for each
// request. errno is kept across the close so that the caller sees the result of the ioctl.
int ifreq_call(unsigned long request, ifreq* ifr) {
    return in_device_ns([&] {
        int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int r = ioctl(s, request, ifr);
        const int saved = errno;
        close(s);
        errno = saved;
        return r;
    });
}

// Moves at most `max` of the oldest entries of a queue of the host's out.
template <typename T>
size_t take_queued(std::vector<T>& queue, T* out, size_t max) {
    // `out` needs room for `max` entries. With five queued and `max` 2, the two oldest are moved
    // and three stay, so a result equal to `max` can mean more are waiting and the caller has to
    // ask again.
    std::lock_guard<std::mutex> guard(host().lock);
    const size_t n = std::min(max, queue.size());
    std::copy(queue.begin(), queue.begin() + (ptrdiff_t)n, out);
    queue.erase(queue.begin(), queue.begin() + (ptrdiff_t)n);
    return n;
}

}  // namespace

extern "C" {

void lwip_host_start(void (*irq_handler)(void)) {
    Host& h = host();
    // Later calls change nothing, and their `irq_handler` is ignored. A call made during the first
    // one waits until it is done.
    std::call_once(h.started, [&] {
        // Saved before the first setns, since `in_device_ns` uses it to return. The path goes
        // through thread-self because a namespace belongs to a thread.
        h.origin_ns = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        const char* forced = std::getenv("K47_NET_HOST");
        const char* name = std::getenv("K47_NETNS");
        // Only the exact value "1" forces host mode, and it wins over `K47_NETNS`. An empty
        // `K47_NETNS` counts as unset. A named namespace that cannot be entered leads to host
        // mode, not to a private namespace.
        if(forced != nullptr && std::strcmp(forced, "1") == 0) {
            h.description = "network: host mode (K47_NET_HOST=1): device ports are mapped to free local ports";
        } else if(name != nullptr && *name != '\0') {
            const std::string path = std::string("/run/netns/") + name;
            h.device_ns = open(path.c_str(), O_RDONLY | O_CLOEXEC);
            // Opening the file can succeed without the right to enter the namespace. Trying it
            // here lets the start fall back to host mode, where `in_device_ns` would later abort.
            if(h.device_ns >= 0 && setns(h.device_ns, CLONE_NEWNET) == 0) {
                setns(h.origin_ns, CLONE_NEWNET);
                h.mode = LwipHostModeNamespace;
                h.description = "network: namespace " + std::string(name) +
                                " (reach the device with: ip netns exec " + name + " ...)";
            } else {
                h.description = "network: cannot enter namespace " + std::string(name) +
                                ": host mode, device ports are mapped to free local ports";
            }
        } else {
            h.device_ns = make_private_namespace();
            if(h.device_ns >= 0) {
                h.mode = LwipHostModeNamespace;
                h.description = "network: a private namespace of this process";
            } else {
                h.description = "network: no rights for network namespaces: host mode, device ports are "
                                "mapped to free local ports";
            }
        }
        if(h.mode == LwipHostModeNamespace) bring_up_loopback();
        // The descriptor, the vector, the priority and the enable are all in place before the
        // thread starts, because the watcher uses both the epoll descriptor and the interrupt
        // line.
        h.epoll_fd = epoll_create1(EPOLL_CLOEXEC);
        sim::chip::vector_set(host_irq_exception, irq_handler);
        sim::chip::exception_set_priority(host_irq_exception, host_irq_priority);
        sim::chip::exception_enable(host_irq_exception, true);
        std::thread(watcher_loop, h.epoll_fd).detach();
    });
}

LwipHostMode lwip_host_mode(void) {
    return host().mode;
}

// The pointer stays valid for the life of the process, as the text is not changed after the start.
const char* lwip_host_describe(void) {
    return host().description.c_str();
}

size_t lwip_host_take_events(LwipHostEvent* events, size_t max) {
    return take_queued(host().ready, events, max);
}

// The entry is queued before the interrupt is raised, so the handler finds it. Only the pointers
// are stored, so whatever `arg` points to must stay valid until `fn` has run.
void lwip_host_call(void (*fn)(void*), void* arg) {
    {
        std::lock_guard<std::mutex> guard(host().lock);
        host().calls.push_back({fn, arg});
    }
    // Calls and ready descriptors share one line, so its handler has to look at both queues.
    sim::chip::exception_pend(host_irq_exception);
}

size_t lwip_host_take_calls(LwipHostCall* calls, size_t max) {
    return take_queued(host().calls, calls, max);
}

// EPOLLONESHOT silences the descriptor after one report, until the next call here arms it again.
// Data still unread at that moment is reported again at once. With both directions 0, errors and
// hang-ups are still reported.
void lwip_host_watch(int fd, uint64_t token, int want_in, int want_out) {
    epoll_event ev{};
    ev.events = EPOLLONESHOT | EPOLLRDHUP | (want_in ? EPOLLIN : 0u) | (want_out ? EPOLLOUT : 0u);
    ev.data.u64 = token;
    // Re-arming a known descriptor is a modification, which also replaces its token. ENOENT means
    // that it is not registered yet, so it is added.
    if(epoll_ctl(host().epoll_fd, EPOLL_CTL_MOD, fd, &ev) != 0 && errno == ENOENT) {
        epoll_ctl(host().epoll_fd, EPOLL_CTL_ADD, fd, &ev);
    }
}

// Reports already in `ready` are not removed, so a token can still be taken after this call. For a
// descriptor that was never watched, the kernel's error is ignored, which lets the close functions
// call this without checking.
void lwip_host_unwatch(int fd) {
    Host& h = host();
    epoll_ctl(h.epoll_fd, EPOLL_CTL_DEL, fd, nullptr);
}

int lwip_host_tap_open(const char* name, const uint8_t* hwaddr, uint32_t mtu) {
    if(host().mode != LwipHostModeNamespace) return -1;
    const int fd = in_device_ns([&] { return open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC); });
    if(fd < 0) return -1;
    ifreq ifr{};
    // IFF_NO_PI leaves out the four-byte packet header, so reads and writes carry bare Ethernet
    // frames.
    ifr.ifr_flags = IFF_TAP | IFF_NO_PI;
    // The structure is zeroed and at most 15 characters are copied, so the name stays terminated.
    // A longer name is cut the same way in the other interface requests.
    std::strncpy(ifr.ifr_name, name, IFNAMSIZ - 1);
    // This runs inside the namespace like the open above, so that the device is created there.
    if(in_device_ns([&] { return ioctl(fd, TUNSETIFF, &ifr); }) != 0) {
        close(fd);
        return -1;
    }
    ifreq hw{};
    std::strncpy(hw.ifr_name, name, IFNAMSIZ - 1);
    hw.ifr_hwaddr.sa_family = 1;  // ARPHRD_ETHER
    std::memcpy(hw.ifr_hwaddr.sa_data, hwaddr, 6);
    ifreq_call(SIOCSIFHWADDR, &hw);
    ifreq m{};
    std::strncpy(m.ifr_name, name, IFNAMSIZ - 1);
    m.ifr_mtu = (int)mtu;
    ifreq_call(SIOCSIFMTU, &m);
    return fd;
}

void lwip_host_tap_close(int fd) {
    // The watch is removed while the number still names this device; once closed, the number may
    // be given to another descriptor.
    lwip_host_unwatch(fd);
    close(fd);
}

// One call returns one frame. The descriptor is non-blocking, so with no frame waiting the result
// is -1 with EAGAIN.
ssize_t lwip_host_tap_read(int fd, void* frame, size_t size) {
    return read(fd, frame, size);
}

ssize_t lwip_host_tap_write(int fd, const void* frame, size_t size) {
    return write(fd, frame, size);
}

void lwip_host_if_set_addr(const char* name, uint32_t addr, uint32_t netmask) {
    Host& h = host();
    {
        std::lock_guard<std::mutex> guard(h.lock);
        // Recorded in both modes, before the early return, because host mode has no interface to
        // set and relies on this list in `is_device_addr`.
        if(addr != 0) h.device_addrs.push_back(addr);
    }
    if(h.mode != LwipHostModeNamespace) return;
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, name, IFNAMSIZ - 1);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = addr;
    std::memcpy(&ifr.ifr_addr, &sa, sizeof(sa));
    ifreq_call(SIOCSIFADDR, &ifr);
    // Address 0 has just removed the interface's address, so there is no mask left to set.
    if(addr == 0) return;
    sa.sin_addr.s_addr = netmask;
    std::memcpy(&ifr.ifr_netmask, &sa, sizeof(sa));
    // The mask follows the address because setting an address makes Linux choose a mask from the
    // address class, which would replace one set earlier.
    ifreq_call(SIOCSIFNETMASK, &ifr);
}

void lwip_host_if_set_hwaddr(const char* name, const uint8_t* hwaddr) {
    if(host().mode != LwipHostModeNamespace) return;
    ifreq hw{};
    std::strncpy(hw.ifr_name, name, IFNAMSIZ - 1);
    hw.ifr_hwaddr.sa_family = 1;  // ARPHRD_ETHER
    std::memcpy(hw.ifr_hwaddr.sa_data, hwaddr, 6);
    ifreq_call(SIOCSIFHWADDR, &hw);
}

void lwip_host_if_set_up(const char* name, int up) {
    if(host().mode != LwipHostModeNamespace) return;
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, name, IFNAMSIZ - 1);
    if(ifreq_call(SIOCGIFFLAGS, &ifr) != 0) return;
    ifr.ifr_flags = (short)(up ? (ifr.ifr_flags | IFF_UP) : (ifr.ifr_flags & ~IFF_UP));
    ifreq_call(SIOCSIFFLAGS, &ifr);
}

// The request goes to the TAP descriptor and not to a name, so no namespace switch is needed. A
// negative descriptor is accepted, since `lwip_host_tap_open` gives -1 in host mode.
void lwip_host_tap_set_carrier(int fd, int on) {
    if(fd < 0) return;
    int value = on ? 1 : 0;
    ioctl(fd, TUNSETCARRIER, &value);
}

void lwip_host_set_default_route(const char* name, uint32_t gw) {
    if(host().mode != LwipHostModeNamespace) return;
    in_device_ns([&] {
        int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        rtentry rt{};
        sockaddr_in any{};
        any.sin_family = AF_INET;
        std::memcpy(&rt.rt_dst, &any, sizeof(any));
        std::memcpy(&rt.rt_genmask, &any, sizeof(any));
        // The old route is removed first so that the new gateway replaces it; having none to
        // remove is no problem. No device is named here, so a default route through another
        // interface matches too. With `gw` 0 the removal is all that happens.
        ioctl(s, SIOCDELRT, &rt);
        if(gw != 0) {
            sockaddr_in via{};
            via.sin_family = AF_INET;
            via.sin_addr.s_addr = gw;
            std::memcpy(&rt.rt_gateway, &via, sizeof(via));
            rt.rt_flags = RTF_UP | RTF_GATEWAY;
            char dev[IFNAMSIZ] = {};
            std::strncpy(dev, name, IFNAMSIZ - 1);
            rt.rt_dev = dev;
            ioctl(s, SIOCADDRT, &rt);
        }
        close(s);
        return 0;
    });
}

// The namespace is fixed here for the socket's life, so binding, connecting and transferring later
// need no switch.
int lwip_host_socket(LwipHostSocketType type) {
    const int t = type == LwipHostSocketStream ? SOCK_STREAM : SOCK_DGRAM;
    return in_device_ns([&] { return socket(AF_INET, t | SOCK_CLOEXEC, 0); });
}

int lwip_host_bind(int fd, const LwipHostEndpoint* local, uint16_t* mapped_port) {
    Host& h = host();
    if(mapped_port != nullptr) *mapped_port = 0;
    // Port 0 takes the plain bind below: the kernel chooses the port, no entry is made, and
    // `lwip_host_getsockname` reports the chosen number as it is.
    if(h.mode == LwipHostModeHost && local->port != 0 && is_device_addr(local->addr)) {
        const int type = socket_type(fd);
        {
            std::lock_guard<std::mutex> guard(h.lock);
            // The kernel would give two sockets different loopback ports and accept both, so a
            // second bind of the same device port and type has to be refused here.
            if(h.port_map.count({type, local->port}) != 0) {
                errno = EADDRINUSE;
                return -1;
            }
        }
        sockaddr_in sa = to_sockaddr({htonl(INADDR_LOOPBACK), 0});
        if(bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) return -1;
        socklen_t len = sizeof(sa);
        // The bind asked for port 0, so the port that the kernel picked has to be read back.
        // Binding device port 80 might give 40001, which is then stored for 80 and returned in
        // `mapped_port`.
        getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
        const uint16_t port = ntohs(sa.sin_port);
        std::lock_guard<std::mutex> guard(h.lock);
        h.port_map[{type, local->port}] = port;
        if(mapped_port != nullptr) *mapped_port = port;
        return 0;
    }
    sockaddr_in sa = to_sockaddr(*local);
    return bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
}

int lwip_host_listen(int fd, int backlog) {
    return listen(fd, backlog);
}

// The peer's port is the host's number and is not translated. On Linux the new socket does not
// inherit O_NONBLOCK from the listener, so a caller that needs it must set it.
int lwip_host_accept(int fd, LwipHostEndpoint* peer) {
    sockaddr_in sa{};
    socklen_t len = sizeof(sa);
    const int s = accept4(fd, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_CLOEXEC);
    if(s >= 0 && peer != nullptr) *peer = from_sockaddr(sa);
    return s;
}

// On a non-blocking stream socket, -1 with EINPROGRESS means that the attempt is under way. Its
// end shows as writability, and `lwip_host_socket_error` then tells whether it succeeded.
int lwip_host_connect(int fd, const LwipHostEndpoint* remote) {
    sockaddr_in sa = to_sockaddr(map_remote(fd, *remote));
    return connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
}

int lwip_host_disconnect(int fd) {
    sockaddr sa{};
    sa.sa_family = AF_UNSPEC;
    return connect(fd, &sa, sizeof(sa));
}

int lwip_host_bind_device(int fd, const char* name) {
    // Host mode has no interface to bind to and reports success, so callers need no case of their
    // own.
    if(host().mode != LwipHostModeNamespace) return 0;
    return setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, name, (socklen_t)std::strlen(name));
}

int lwip_host_multicast_join(int fd, uint32_t group, const char* name) {
    if(host().mode != LwipHostModeNamespace) return 0;
    // The lookup uses the calling thread's namespace and so needs the switch, while the options
    // below act in the socket's own. Index 0 means that no such interface exists.
    const int index = (int)in_device_ns([&] { return if_nametoindex(name); });
    if(index == 0) return -1;
    ip_mreqn mreq{};
    mreq.imr_multiaddr.s_addr = group;
    mreq.imr_ifindex = index;
    if(setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof(mreq)) != 0) return -1;
    if(setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &mreq, sizeof(mreq)) != 0) return -1;
    const int off = 0;
    return setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &off, sizeof(off));
}

int lwip_host_close_reset(int fd) {
    // Lingering switched on with a time of zero makes close drop unsent data and reset a stream
    // connection.
    linger l{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
    return lwip_host_close(fd);
}

ssize_t lwip_host_send(int fd, const void* data, size_t size, int flags) {
    return send(fd, data, size, host_flags(flags));
}

ssize_t lwip_host_sendto(int fd, const void* data, size_t size, int flags, const LwipHostEndpoint* to) {
    // Without a destination the data goes to the connected peer, whose port `lwip_host_connect`
    // has already mapped.
    if(to == nullptr) return send(fd, data, size, host_flags(flags));
    sockaddr_in sa = to_sockaddr(map_remote(fd, *to));
    return sendto(fd, data, size, host_flags(flags), reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
}

ssize_t lwip_host_recv(int fd, void* data, size_t size, int flags) {
    // MSG_NOSIGNAL, which `host_flags` adds in every case, concerns sending only and is taken out
    // again.
    return recv(fd, data, size, host_flags(flags) & ~MSG_NOSIGNAL);
}

ssize_t lwip_host_recvfrom(int fd, void* data, size_t size, int flags, LwipHostEndpoint* from) {
    sockaddr_in sa{};
    socklen_t len = sizeof(sa);
    const ssize_t n = recvfrom(fd, data, size, host_flags(flags) & ~MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&sa), &len);
    // The sender's port is left as the host sees it. A stream socket fills in no address, so
    // `from` then becomes all zeros.
    if(n >= 0 && from != nullptr) *from = from_sockaddr(sa);
    return n;
}

int lwip_host_getsockname(int fd, LwipHostEndpoint* local) {
    sockaddr_in sa{};
    socklen_t len = sizeof(sa);
    if(getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return -1;
    *local = from_sockaddr(sa);
    // The caller sees the device port it bound, such as 80 and not 40001. The address is not
    // translated and stays loopback for a mapped socket.
    local->port = unmap_port(fd, local->port);
    return 0;
}

int lwip_host_getpeername(int fd, LwipHostEndpoint* peer) {
    sockaddr_in sa{};
    socklen_t len = sizeof(sa);
    if(getpeername(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return -1;
    *peer = from_sockaddr(sa);
    return 0;
}

int lwip_host_setsockopt(int fd, int level, int name, const void* value, uint32_t size) {
    const OptionMap* o = find_option(level, name);
    if(o == nullptr) {
        errno = ENOPROTOOPT;
        return -1;
    }
    // A one-byte TTL of 32 is widened to an int of 32. Other sizes are passed on unchanged.
    if(option_is_byte(o) && size == 1) {
        const int v = *static_cast<const uint8_t*>(value);
        return setsockopt(fd, o->level, o->name, &v, sizeof(v));
    }
    return setsockopt(fd, o->level, o->name, value, size);
}

int lwip_host_getsockopt(int fd, int level, int name, void* value, uint32_t* size) {
    const OptionMap* o = find_option(level, name);
    if(o == nullptr) {
        errno = ENOPROTOOPT;
        return -1;
    }
    // `size` holds the buffer's capacity on entry and the length reported by the host on return.
    socklen_t len = *size;
    const int r = getsockopt(fd, o->level, o->name, value, &len);
    *size = len;
    return r;
}

int lwip_host_shutdown(int fd, int how) {
    // 0 ends receiving and 1 ends sending; any other value ends both.
    return shutdown(fd, how == 0 ? SHUT_RD : how == 1 ? SHUT_WR : SHUT_RDWR);
}

int lwip_host_close(int fd) {
    lwip_host_unwatch(fd);
    Host& h = host();
    if(h.mode == LwipHostModeHost) {
        sockaddr_in sa{};
        socklen_t len = sizeof(sa);
        if(getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0) {
            const int type = socket_type(fd);
            const uint16_t port = ntohs(sa.sin_port);
            std::lock_guard<std::mutex> guard(h.lock);
            for(auto it = h.port_map.begin(); it != h.port_map.end(); ++it) {
                if(it->first.first == type && it->second == port) {
                    h.port_map.erase(it);
                    break;
                }
            }
        }
    }
    return close(fd);
}

int lwip_host_set_nonblocking(int fd, int on) {
    // The current flags are read first so that only O_NONBLOCK changes.
    const int flags = fcntl(fd, F_GETFL, 0);
    return fcntl(fd, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK));
}

int lwip_host_get_nonblocking(int fd) {
    const int flags = fcntl(fd, F_GETFL, 0);
    if(flags < 0) return -1;
    return (flags & O_NONBLOCK) ? 1 : 0;
}

// For a stream this counts the bytes queued; for a datagram socket it is the size of the next
// datagram, so 0 can also mean that an empty one is waiting.
int lwip_host_bytes_readable(int fd) {
    int n = 0;
    if(ioctl(fd, FIONREAD, &n) != 0) return -1;
    return n;
}

// The sets hold the host's descriptor numbers. Linux updates `timeout` with the time left, so a
// caller that loops must set it again.
int lwip_host_select(int nfds, fd_set* readset, fd_set* writeset, fd_set* exceptset, struct timeval* timeout) {
    return select(nfds, readset, writeset, exceptset, timeout);
}

// Reading SO_ERROR also clears it, so a second call gives 0 unless a new error has come up. The
// caller has to keep the value.
int lwip_host_socket_error(int fd) {
    int err = 0;
    socklen_t len = sizeof(err);
    getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    return err;
}

}  // extern "C"
