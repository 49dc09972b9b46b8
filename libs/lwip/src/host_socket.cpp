// What raw TCP and raw UDP share over the host's sockets: the stack's error
// for a failed host call, and binding a PCB's socket.
#include <cerrno>

#include "lwip/ip.h"
#include "lwip_i.h"

err_t lwip_err_from_errno(int e) {
    switch(e) {
    case EAGAIN:
    case ENOBUFS:
    case ENOMEM:
        return ERR_MEM;
    case EADDRINUSE:
        return ERR_USE;
    case ENETUNREACH:
    case EHOSTUNREACH:
        return ERR_RTE;
    case ECONNREFUSED:
    case ECONNRESET:
    case EPIPE:
        return ERR_RST;
    case ETIMEDOUT:
        return ERR_ABRT;
    case EINVAL:
        return ERR_VAL;
    case EISCONN:
        return ERR_ISCONN;
    case EALREADY:
        return ERR_ALREADY;
    default:
        return ERR_IF;
    }
}

err_t lwip_bind_host_socket(int fd, u8_t so_options, const ip_addr_t* ipaddr, u16_t port, const char* protocol) {
    if(so_options & SOF_REUSEADDR) {
        const int on = 1;
        lwip_host_setsockopt(fd, 0xfff, 0x0004, &on, sizeof(on));  // SO_REUSEADDR
    }
    const LwipHostEndpoint local{ipaddr == nullptr ? 0u : ip4_addr_get_u32(ipaddr), port};
    uint16_t mapped = 0;
    if(lwip_host_bind(fd, &local, &mapped) != 0) return lwip_err_from_errno(errno);
    if(mapped != 0) lwip_notice("%s port %u of the device is 127.0.0.1:%u", protocol, port, mapped);
    return ERR_OK;
}
