// The socket interface over host sockets in the device's namespace: the
// stack's address structures and constants are translated here, errors are
// the host's errno values (which the stack's own errno list equals).
#include "lwip/sockets.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "lwip/sys.h"
#include "lwip_i.h"

namespace {

// Passes socket calls on to the host layer, turning sockaddr_in structures into plain address and
// port pairs on the way in and back again on the way out. A call first checks its arguments,
// setting errno and returning -1 if they do not hold, then hands over the descriptor unchanged and
// returns the host's result. No state about sockets is kept here, so blocking mode and the like
// are asked of the host each time. The address stays in network byte order throughout, while the
// port is in host order inside an LwipHostEndpoint.
bool to_endpoint(const struct sockaddr* name, socklen_t namelen, LwipHostEndpoint* ep) {
    if(name == nullptr || namelen < sizeof(struct sockaddr_in)) return false;
    const struct sockaddr_in* sin = reinterpret_cast<const struct sockaddr_in*>(name);
    if(sin->sin_family != AF_INET && sin->sin_family != AF_UNSPEC) return false;
    ep->addr = sin->sin_addr.s_addr;
    ep->port = lwip_ntohs(sin->sin_port);
    return true;
}

// Does nothing if either pointer is null, as when a caller of lwip_accept does not want the peer.
void from_endpoint(const LwipHostEndpoint& ep, struct sockaddr* name, socklen_t* namelen) {
    if(name == nullptr || namelen == nullptr) return;
    struct sockaddr_in sin;
    std::memset(&sin, 0, sizeof(sin));
    sin.sin_len = sizeof(sin);
    sin.sin_family = AF_INET;
    sin.sin_port = lwip_htons(ep.port);
    sin.sin_addr.s_addr = ep.addr;
    // A short buffer gets the first bytes only, but namelen is then set to the full size, so the
    // caller can see that the address was cut.
    const socklen_t n = *namelen < sizeof(sin) ? *namelen : (socklen_t)sizeof(sin);
    std::memcpy(name, &sin, n);
    *namelen = sizeof(sin);
}

}  // namespace

extern "C" {

// Gives the calling thread its own semaphore; lwip_socket_thread_cleanup is the counterpart, to be
// called on that same thread.
void lwip_socket_thread_init(void) {
    sys_arch_netconn_sem_alloc();
}

void lwip_socket_thread_cleanup(void) {
    sys_arch_netconn_sem_free();
}

int lwip_socket(int domain, int type, int protocol) {
    (void)protocol;
    if(domain != AF_INET) {
        errno = EAFNOSUPPORT;
        return -1;
    }
    if(type != SOCK_STREAM && type != SOCK_DGRAM) {
        errno = EPROTONOSUPPORT;
        return -1;
    }
    // The protocol argument is ignored: the type alone chooses between stream and datagram.
    return lwip_host_socket(type == SOCK_STREAM ? LwipHostSocketStream : LwipHostSocketDgram);
}

int lwip_bind(int s, const struct sockaddr* name, socklen_t namelen) {
    LwipHostEndpoint ep;
    if(!to_endpoint(name, namelen, &ep)) {
        errno = EINVAL;
        return -1;
    }
    // Stays 0 unless the host layer reports a port of its own for this one, and then no notice is
    // printed.
    uint16_t mapped = 0;
    const int r = lwip_host_bind(s, &ep, &mapped);
    if(r == 0 && mapped != 0) {
        // Said as the stack's own pcbs say it, so every listening port reads alike.
        int type = 0;
        uint32_t size = sizeof(type);
        // Asks the socket for its type, used for the wording alone: if the query fails the notice
        // says TCP and the bind still counts as done.
        const bool datagram = lwip_host_getsockopt(s, 0xfff, 0x1008, &type, &size) == 0 && type == SOCK_DGRAM;
        lwip_notice("%s port %u of the device is 127.0.0.1:%u", datagram ? "UDP" : "TCP", ep.port, mapped);
    }
    return r;
}

int lwip_listen(int s, int backlog) {
    return lwip_host_listen(s, backlog);
}

int lwip_accept(int s, struct sockaddr* addr, socklen_t* addrlen) {
    LwipHostEndpoint peer{};
    const int n = lwip_host_accept(s, &peer);
    // The peer is written on success alone, so a failed accept leaves the caller's address and
    // length as they were.
    if(n >= 0) from_endpoint(peer, addr, addrlen);
    return n;
}

int lwip_connect(int s, const struct sockaddr* name, socklen_t namelen) {
    // Must come before to_endpoint, which also accepts AF_UNSPEC and would turn the request to
    // drop the peer into a connect. Two bytes are enough to reach the family field.
    if(name != nullptr && namelen >= 2 && name->sa_family == AF_UNSPEC) return lwip_host_disconnect(s);
    LwipHostEndpoint ep;
    if(!to_endpoint(name, namelen, &ep)) {
        errno = EINVAL;
        return -1;
    }
    return lwip_host_connect(s, &ep);
}

int lwip_shutdown(int s, int how) {
    return lwip_host_shutdown(s, how);
}

int lwip_getpeername(int s, struct sockaddr* name, socklen_t* namelen) {
    LwipHostEndpoint ep{};
    if(lwip_host_getpeername(s, &ep) != 0) return -1;
    from_endpoint(ep, name, namelen);
    return 0;
}

int lwip_getsockname(int s, struct sockaddr* name, socklen_t* namelen) {
    LwipHostEndpoint ep{};
    if(lwip_host_getsockname(s, &ep) != 0) return -1;
    from_endpoint(ep, name, namelen);
    return 0;
}

// The size goes through a local of the host layer's type and is written back even if the call
// fails.
int lwip_getsockopt(int s, int level, int optname, void* optval, socklen_t* optlen) {
    if(optval == nullptr || optlen == nullptr) {
        errno = EFAULT;
        return -1;
    }
    uint32_t size = *optlen;
    const int r = lwip_host_getsockopt(s, level, optname, optval, &size);
    *optlen = size;
    return r;
}

int lwip_setsockopt(int s, int level, int optname, const void* optval, socklen_t optlen) {
    if(optval == nullptr) {
        errno = EFAULT;
        return -1;
    }
    return lwip_host_setsockopt(s, level, optname, optval, optlen);
}

int lwip_close(int s) {
    return lwip_host_close(s);
}

// Returns what the host returns: the byte count, 0 at the end of a stream, or -1 with errno set.
ssize_t lwip_recv(int s, void* mem, size_t len, int flags) {
    return lwip_host_recv(s, mem, len, flags);
}

ssize_t lwip_read(int s, void* mem, size_t len) {
    return lwip_host_recv(s, mem, len, 0);
}

ssize_t lwip_recvfrom(int s, void* mem, size_t len, int flags, struct sockaddr* from, socklen_t* fromlen) {
    LwipHostEndpoint ep{};
    const ssize_t n = lwip_host_recvfrom(s, mem, len, flags, &ep);
    // Zero is included because an empty datagram has a sender too.
    if(n >= 0) from_endpoint(ep, from, fromlen);
    return n;
}

ssize_t lwip_send(int s, const void* dataptr, size_t size, int flags) {
    return lwip_host_send(s, dataptr, size, flags);
}

ssize_t lwip_write(int s, const void* dataptr, size_t size) {
    return lwip_host_send(s, dataptr, size, 0);
}

ssize_t lwip_sendto(int s, const void* dataptr, size_t size, int flags, const struct sockaddr* to, socklen_t tolen) {
    // Without a destination this is a plain send to the connected peer, and tolen is not looked
    // at.
    if(to == nullptr) return lwip_host_send(s, dataptr, size, flags);
    LwipHostEndpoint ep;
    if(!to_endpoint(to, tolen, &ep)) {
        errno = EINVAL;
        return -1;
    }
    return lwip_host_sendto(s, dataptr, size, flags, &ep);
}

// The sets hold the same descriptor numbers that lwip_socket and lwip_accept returned, so they go
// through without being rewritten.
int lwip_select(int maxfdp1, fd_set* readset, fd_set* writeset, fd_set* exceptset, struct timeval* timeout) {
    return lwip_host_select(maxfdp1, readset, writeset, exceptset, timeout);
}

// Knows two commands, both of which need argp; a null pointer is therefore refused before the
// command is looked at.
int lwip_ioctl(int s, long cmd, void* argp) {
    if(argp == nullptr) {
        errno = EINVAL;
        return -1;
    }
    if(cmd == (long)FIONBIO) {
        // Any value other than 0 turns blocking off, and 0 turns it back on.
        return lwip_host_set_nonblocking(s, *static_cast<const int*>(argp) != 0);
    }
    if(cmd == (long)FIONREAD) {
        const int n = lwip_host_bytes_readable(s);
        // On failure the caller's value is not written.
        if(n < 0) return -1;
        *static_cast<int*>(argp) = n;
        return 0;
    }
    errno = ENOSYS;
    return -1;
}

int lwip_fcntl(int s, int cmd, int val) {
    if(cmd == F_GETFL) {
        const int nb = lwip_host_get_nonblocking(s);
        // The negative case is tested first, since -1 would otherwise count as true and be
        // reported as O_NONBLOCK.
        return nb < 0 ? -1 : (nb ? O_NONBLOCK : 0);
    }
    if(cmd == F_SETFL) {
        // Another flag makes the whole call fail before anything changes. A val of 0 passes and
        // makes the socket blocking again.
        if((val & ~O_NONBLOCK) != 0) {
            errno = ENOSYS;
            return -1;
        }
        return lwip_host_set_nonblocking(s, (val & O_NONBLOCK) != 0);
    }
    errno = ENOSYS;
    return -1;
}

const char* lwip_inet_ntop(int af, const void* src, char* dst, socklen_t size) {
    if(af != AF_INET) {
        errno = EAFNOSUPPORT;
        return nullptr;
    }
    // Null here means that the text and its closing zero did not fit in size bytes.
    if(ip4addr_ntoa_r(static_cast<const ip4_addr_t*>(src), dst, (int)size) == nullptr) {
        errno = ENOSPC;
        return nullptr;
    }
    return dst;
}

int lwip_inet_pton(int af, const char* src, void* dst) {
    if(af != AF_INET) {
        errno = EAFNOSUPPORT;
        return -1;
    }
    // Returns 1 when src was a valid address and 0 when not; 0 leaves errno alone, unlike the -1
    // for an unknown family.
    return ip4addr_aton(src, static_cast<ip4_addr_t*>(dst));
}

}  // extern "C"
