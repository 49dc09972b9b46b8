/**
 * @file lwip_host.h
 * The host side of the stack: the network namespace the device runs in, the
 * TAP devices behind its interfaces, host sockets for its PCBs and sockets,
 * and a watcher thread that reports ready descriptors through an interrupt
 * line. Host code (C library heap), called by the stack's firmware part with
 * plain types only, so neither side sees the other's socket headers.
 *
 * Socket calls return -1 with errno set, as the host's own do. Option levels,
 * option names and message flags are the stack's numbers (sockets.h).
 */
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>
#include <sys/select.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    /** Interfaces are TAP devices of a network namespace of the device's own. */
    LwipHostModeNamespace = 0,
    /** No rights for namespaces: sockets on the host, device ports mapped to free local ports. */
    LwipHostModeHost = 1,
} LwipHostMode;

typedef enum {
    LwipHostSocketStream = 1,
    LwipHostSocketDgram = 2,
} LwipHostSocketType;

/** An IPv4 endpoint: the address in network order, the port in host order. */
typedef struct {
    uint32_t addr;
    uint16_t port;
} LwipHostEndpoint;

/** Readiness bits reported for a watched descriptor. */
typedef enum {
    LwipHostReadyIn = 1,
    LwipHostReadyOut = 2,
    LwipHostReadyError = 4,
    LwipHostReadyHangup = 8,
} LwipHostReady;

/** A report: the token the descriptor was watched with and its readiness bits. */
typedef struct {
    uint64_t token;
    uint32_t events;
} LwipHostEvent;

/** Chooses the mode (once), starts the watcher and installs `irq_handler` on its line.
 *  `K47_NETNS` names the namespace to use (made by the network harness); without it a
 *  private namespace is made when the rights allow; `K47_NET_HOST=1` forces host mode. */
void lwip_host_start(void (*irq_handler)(void));
LwipHostMode lwip_host_mode(void);
/** One line saying where the device's network is, for the start-up log. */
const char* lwip_host_describe(void);

/** Ready descriptors reported since the last call; at most `max`. */
size_t lwip_host_take_events(LwipHostEvent* events, size_t max);
/** Runs `fn(arg)` on the TCP/IP thread soon; callable from any host thread (the
 *  simulator's control commands), not only from the firmware's. */
void lwip_host_call(void (*fn)(void*), void* arg);
/** The calls asked for since the last take; at most `max`. */
typedef struct {
    void (*fn)(void*);
    void* arg;
} LwipHostCall;
size_t lwip_host_take_calls(LwipHostCall* calls, size_t max);

/** Watches `fd` for one report of the wanted directions (then call it again). */
void lwip_host_watch(int fd, uint64_t token, int want_in, int want_out);
void lwip_host_unwatch(int fd);

/** A TAP device named `name` in the device's namespace with the hardware address and
 *  MTU given, non-blocking; -1 in host mode or on failure. */
int lwip_host_tap_open(const char* name, const uint8_t* hwaddr, uint32_t mtu);
void lwip_host_tap_close(int fd);
ssize_t lwip_host_tap_read(int fd, void* frame, size_t size);
ssize_t lwip_host_tap_write(int fd, const void* frame, size_t size);
/** Interface address and mask (network order; 0 removes), up flag, carrier, default route. */
void lwip_host_if_set_addr(const char* name, uint32_t addr, uint32_t netmask);
void lwip_host_if_set_up(const char* name, int up);
/** The device's hardware address (a driver may learn its own only after netif_add). */
void lwip_host_if_set_hwaddr(const char* name, const uint8_t* hwaddr);
void lwip_host_tap_set_carrier(int fd, int on);
void lwip_host_set_default_route(const char* name, uint32_t gw);

int lwip_host_socket(LwipHostSocketType type);
/** In host mode a bind of a fixed port to any or the device's address takes a free
 *  loopback port; `mapped_port` then tells which (0 otherwise). */
int lwip_host_bind(int fd, const LwipHostEndpoint* local, uint16_t* mapped_port);
int lwip_host_listen(int fd, int backlog);
int lwip_host_accept(int fd, LwipHostEndpoint* peer);
int lwip_host_connect(int fd, const LwipHostEndpoint* remote);
/** Dissolves the association of a datagram socket. */
int lwip_host_disconnect(int fd);
/** Binds a socket to the host device of an interface (namespace mode). */
int lwip_host_bind_device(int fd, const char* name);
/** Joins the multicast `group` (network order) on the host device of an interface and
 *  sends the socket's multicast there, not looped back (namespace mode; 0 in host mode). */
int lwip_host_multicast_join(int fd, uint32_t group, const char* name);
/** Closes with a reset instead of an orderly release. */
int lwip_host_close_reset(int fd);
ssize_t lwip_host_send(int fd, const void* data, size_t size, int flags);
ssize_t lwip_host_sendto(int fd, const void* data, size_t size, int flags, const LwipHostEndpoint* to);
ssize_t lwip_host_recv(int fd, void* data, size_t size, int flags);
ssize_t lwip_host_recvfrom(int fd, void* data, size_t size, int flags, LwipHostEndpoint* from);
int lwip_host_getsockname(int fd, LwipHostEndpoint* local);
int lwip_host_getpeername(int fd, LwipHostEndpoint* peer);
int lwip_host_setsockopt(int fd, int level, int name, const void* value, uint32_t size);
int lwip_host_getsockopt(int fd, int level, int name, void* value, uint32_t* size);
int lwip_host_shutdown(int fd, int how);
int lwip_host_close(int fd);
int lwip_host_set_nonblocking(int fd, int on);
int lwip_host_get_nonblocking(int fd);
int lwip_host_bytes_readable(int fd);
int lwip_host_select(int nfds, fd_set* readset, fd_set* writeset, fd_set* exceptset, struct timeval* timeout);
/** The pending error of a socket (SO_ERROR), 0 when none. */
int lwip_host_socket_error(int fd);

#ifdef __cplusplus
}
#endif
