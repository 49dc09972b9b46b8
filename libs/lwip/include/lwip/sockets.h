/**
 * @file sockets.h
 * The BSD socket interface of the stack. Socket numbers are descriptors of
 * the host, so `fd_set` and `select` are the host's; every other type and
 * constant is the stack's own.
 */
#pragma once

#include <sys/select.h>
#include <sys/time.h>

#include "lwip/inet.h"
#include "lwip/opt.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef u8_t sa_family_t;
typedef u16_t in_port_t;
typedef u32_t socklen_t;

/* 1 + 1 + 2 + 4 + 8 = 16 bytes, the size of struct sockaddr, with length and family at the same
   offsets; that is what lets calls take a cast pointer. */
struct sockaddr_in {
    u8_t sin_len;
    sa_family_t sin_family;
    /* Network order, as is the address: store htons(5001), not 5001. */
    in_port_t sin_port;
    struct in_addr sin_addr;
#define SIN_ZERO_LEN 8
    char sin_zero[SIN_ZERO_LEN];
};

struct sockaddr {
    u8_t sa_len;
    sa_family_t sa_family;
    char sa_data[14];
};

/* Also 16 bytes, enough for an IPv4 address only; the u32_t members give it the alignment that
   sockaddr_in needs. */
struct sockaddr_storage {
    u8_t s2_len;
    sa_family_t ss_family;
    char s2_data1[2];
    u32_t s2_data2[3];
};

struct ip_mreq {
    struct in_addr imr_multiaddr;
    struct in_addr imr_interface;
};

struct linger {
    int l_onoff;
    int l_linger;
};

#define SOCK_STREAM 1
#define SOCK_DGRAM 2
#define SOCK_RAW 3

/* This value, SO_KEEPALIVE and SO_BROADCAST equal the SOF_ bits of ip.h (0x04, 0x08, 0x20); keep
   the two sets in step. */
#define SO_REUSEADDR 0x0004
#define SO_KEEPALIVE 0x0008
#define SO_BROADCAST 0x0020
#define SO_DEBUG 0x0001
#define SO_ACCEPTCONN 0x0002
#define SO_DONTROUTE 0x0010
#define SO_USELOOPBACK 0x0040
#define SO_LINGER 0x0080
#define SO_DONTLINGER ((int)(~SO_LINGER))
#define SO_OOBINLINE 0x0100
#define SO_REUSEPORT 0x0200
#define SO_SNDBUF 0x1001
#define SO_RCVBUF 0x1002
#define SO_SNDLOWAT 0x1003
#define SO_RCVLOWAT 0x1004
#define SO_SNDTIMEO 0x1005
#define SO_RCVTIMEO 0x1006
#define SO_ERROR 0x1007
#define SO_TYPE 0x1008
#define SO_CONTIMEO 0x1009
#define SO_NO_CHECK 0x100a
#define SO_BINDTODEVICE 0x100b

/* Passed in the same argument as the IPPROTO_ numbers, so it lies above the 8-bit protocol range. */
#define SOL_SOCKET 0xfff

#define AF_UNSPEC 0
#define AF_INET 2
#define PF_INET AF_INET
#define PF_UNSPEC AF_UNSPEC

#define IPPROTO_IP 0
#define IPPROTO_ICMP 1
#define IPPROTO_TCP 6
#define IPPROTO_UDP 17

#define MSG_PEEK 0x01
#define MSG_WAITALL 0x02
#define MSG_OOB 0x04
#define MSG_DONTWAIT 0x08
#define MSG_MORE 0x10
#define MSG_NOSIGNAL 0x20

/* Option numbers count only within their level: 1 is IP_TOS under IPPROTO_IP but TCP_NODELAY under
   IPPROTO_TCP. */
#define IP_TOS 1
#define IP_TTL 2
#define IP_PKTINFO 8
#define IP_ADD_MEMBERSHIP 3
#define IP_DROP_MEMBERSHIP 4
#define IP_MULTICAST_TTL 5
#define IP_MULTICAST_IF 6
#define IP_MULTICAST_LOOP 7

#define TCP_NODELAY 0x01
#define TCP_KEEPALIVE 0x02
#define TCP_KEEPIDLE 0x03
#define TCP_KEEPINTVL 0x04
#define TCP_KEEPCNT 0x05

#define SHUT_RD 0
#define SHUT_WR 1
#define SHUT_RDWR 2

#ifndef IOCPARM_MASK
/* A command packs the direction in the top bits, the argument's size (at most 127) from bit 16,
   the group from bit 8 and the number below. With a 4-byte unsigned long, FIONBIO is 0x80000000 +
   0x40000 + 0x6600 + 0x7E = 0x8004667E. */
#define IOCPARM_MASK 0x7fU
#define IOC_VOID 0x20000000UL
#define IOC_OUT 0x40000000UL
#define IOC_IN 0x80000000UL
#define IOC_INOUT (IOC_IN | IOC_OUT)
#define _IO(x, y) ((long)(IOC_VOID | ((x) << 8) | (y)))
#define _IOR(x, y, t) ((long)(IOC_OUT | ((sizeof(t) & IOCPARM_MASK) << 16) | ((x) << 8) | (y)))
#define _IOW(x, y, t) ((long)(IOC_IN | ((sizeof(t) & IOCPARM_MASK) << 16) | ((x) << 8) | (y)))
#endif
#ifndef FIONREAD
#define FIONREAD _IOR('f', 127, unsigned long)
#endif
#ifndef FIONBIO
#define FIONBIO _IOW('f', 126, unsigned long)
#endif
#ifndef F_GETFL
/* A definition already present, from a host header for instance, wins here and in the guards
   around it, so use the names and never the numbers. */
#define F_GETFL 3
#endif
#ifndef F_SETFL
#define F_SETFL 4
#endif
#ifndef O_NONBLOCK
#define O_NONBLOCK 1
#endif
#ifndef O_NDELAY
#define O_NDELAY O_NONBLOCK
#endif

/** The per-thread set-up of the socket interface (its netconn semaphore). */
void lwip_socket_thread_init(void);
/* Undoes the set-up for the calling thread, so call it on the thread that did the set-up. */
void lwip_socket_thread_cleanup(void);

/* On entry *addrlen holds the room at addr, on return the address's length, so set it again before
   each call. */
int lwip_accept(int s, struct sockaddr* addr, socklen_t* addrlen);
int lwip_bind(int s, const struct sockaddr* name, socklen_t namelen);
int lwip_shutdown(int s, int how);
int lwip_getpeername(int s, struct sockaddr* name, socklen_t* namelen);
int lwip_getsockname(int s, struct sockaddr* name, socklen_t* namelen);
int lwip_getsockopt(int s, int level, int optname, void* optval, socklen_t* optlen);
int lwip_setsockopt(int s, int level, int optname, const void* optval, socklen_t optlen);
int lwip_close(int s);
int lwip_connect(int s, const struct sockaddr* name, socklen_t namelen);
int lwip_listen(int s, int backlog);
/* On a stream, 0 means the peer has closed its side; -1 is an error, with the reason in errno. */
ssize_t lwip_recv(int s, void* mem, size_t len, int flags);
ssize_t lwip_read(int s, void* mem, size_t len);
ssize_t lwip_recvfrom(int s, void* mem, size_t len, int flags, struct sockaddr* from, socklen_t* fromlen);
/* May take fewer bytes than asked, so a sender of a whole message loops on the result. */
ssize_t lwip_send(int s, const void* dataptr, size_t size, int flags);
ssize_t lwip_sendto(int s, const void* dataptr, size_t size, int flags, const struct sockaddr* to, socklen_t tolen);
ssize_t lwip_write(int s, const void* dataptr, size_t size);
int lwip_socket(int domain, int type, int protocol);
/* The sets are overwritten with the ready descriptors, so fill them anew before each call. maxfdp1
   is the highest descriptor plus one; a NULL timeout waits without limit, a zero one only polls. */
int lwip_select(int maxfdp1, fd_set* readset, fd_set* writeset, fd_set* exceptset, struct timeval* timeout);
int lwip_ioctl(int s, long cmd, void* argp);
int lwip_fcntl(int s, int cmd, int val);
const char* lwip_inet_ntop(int af, const void* src, char* dst, socklen_t size);
int lwip_inet_pton(int af, const char* src, void* dst);

#if LWIP_COMPAT_SOCKETS
/* These macros rewrite any such name followed by a parenthesis, C++ methods included: obj.bind(a,
   b, c) becomes obj.lwip_bind(a, b, c), and another argument count does not compile. Set
   LWIP_COMPAT_SOCKETS to 0 where that clashes. */
#define accept(s, addr, addrlen) lwip_accept(s, addr, addrlen)
#define bind(s, name, namelen) lwip_bind(s, name, namelen)
#define shutdown(s, how) lwip_shutdown(s, how)
#define getpeername(s, name, namelen) lwip_getpeername(s, name, namelen)
#define getsockname(s, name, namelen) lwip_getsockname(s, name, namelen)
#define setsockopt(s, level, optname, opval, optlen) lwip_setsockopt(s, level, optname, opval, optlen)
#define getsockopt(s, level, optname, opval, optlen) lwip_getsockopt(s, level, optname, opval, optlen)
#define closesocket(s) lwip_close(s)
#define connect(s, name, namelen) lwip_connect(s, name, namelen)
#define listen(s, backlog) lwip_listen(s, backlog)
#define recv(s, mem, len, flags) lwip_recv(s, mem, len, flags)
#define recvfrom(s, mem, len, flags, from, fromlen) lwip_recvfrom(s, mem, len, flags, from, fromlen)
#define send(s, dataptr, size, flags) lwip_send(s, dataptr, size, flags)
#define sendto(s, dataptr, size, flags, to, tolen) lwip_sendto(s, dataptr, size, flags, to, tolen)
#define socket(domain, type, protocol) lwip_socket(domain, type, protocol)
/* The host's sys/select.h is included above, before this macro exists; otherwise its own
   declaration of select would be rewritten. */
#define select(maxfdp1, readset, writeset, exceptset, timeout) lwip_select(maxfdp1, readset, writeset, exceptset, timeout)
#define ioctlsocket(s, cmd, argp) lwip_ioctl(s, cmd, argp)
#define inet_ntop(af, src, dst, size) lwip_inet_ntop(af, src, dst, size)
#define inet_pton(af, src, dst) lwip_inet_pton(af, src, dst)
#if LWIP_POSIX_SOCKETS_IO_NAMES
/* From here on read, write and close in the including source go to the stack, even for a plain
   file's descriptor. LWIP_POSIX_SOCKETS_IO_NAMES 0 leaves these names alone and keeps closesocket. */
#define read(s, mem, len) lwip_read(s, mem, len)
#define write(s, dataptr, len) lwip_write(s, dataptr, len)
#define close(s) lwip_close(s)
/* Takes exactly three arguments, so reading the flags is written fcntl(s, F_GETFL, 0). */
#define fcntl(s, cmd, val) lwip_fcntl(s, cmd, val)
#define ioctl(s, cmd, argp) lwip_ioctl(s, cmd, argp)
#endif
#endif

#ifdef __cplusplus
}
#endif
