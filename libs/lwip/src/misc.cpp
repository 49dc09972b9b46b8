// Byte order, error texts and the text form of addresses.
#include <cerrno>
#include <cstdio>

#include "lwip/def.h"
#include "lwip/err.h"
#include "lwip/ip_addr.h"
#include "lwip/stats.h"

// Holds the stack's shared statistics and address constants, and converts byte order, error codes
// and IPv4 addresses. The two error functions look up one table by the negated code, and
// ipaddr_addr and ip4addr_ntoa build on the stricter functions beside them.
struct stats_ lwip_stats;

const ip_addr_t ip_addr_any = IPADDR4_INIT(IPADDR_ANY);
const ip_addr_t ip_addr_broadcast = IPADDR4_INIT(IPADDR_BROADCAST);

namespace {

struct ErrInfo {
    const char* text;
    int errno_value;
};

// The order is fixed by the error codes: -1 reads entry 1, and the last entry belongs to -16.
constexpr ErrInfo err_table[] = {
    {"Ok.", 0},
    {"Out of memory error.", ENOMEM},
    {"Buffer error.", ENOBUFS},
    {"Timeout.", EWOULDBLOCK},
    {"Routing problem.", EHOSTUNREACH},
    {"Operation in progress.", EINPROGRESS},
    {"Illegal value.", EINVAL},
    {"Operation would block.", EWOULDBLOCK},
    {"Address in use.", EADDRINUSE},
    {"Already connecting.", EALREADY},
    {"Already connected.", EISCONN},
    {"Not connected.", ENOTCONN},
    {"Low-level netif error.", EIO},
    {"Connection aborted.", ECONNABORTED},
    {"Connection reset.", ECONNRESET},
    {"Connection closed.", ENOTCONN},
    {"Illegal argument.", EIO},
};

}  // namespace

extern "C" {

u16_t lwip_htons(u16_t x) {
    return PP_HTONS(x);
}

u32_t lwip_htonl(u32_t x) {
    return PP_HTONL(x);
}

const char* lwip_strerr(err_t err) {
    // Positive codes and those below -16 have no entry.
    if(err > 0 || -err >= (int)LWIP_ARRAYSIZE(err_table)) return "Unknown error.";
    return err_table[-err].text;
}

int err_to_errno(err_t err) {
    if(err > 0 || -err >= (int)LWIP_ARRAYSIZE(err_table)) return EIO;
    return err_table[-err].errno_value;
}

int ip4addr_aton(const char* cp, ip4_addr_t* addr) {
    u32_t parts[4] = {0, 0, 0, 0};
    int n = 0;
    const char* c = cp;
    if(c == nullptr) return 0;
    for(;;) {
        if(*c < '0' || *c > '9') return 0;
        u32_t value = 0;
        int digits = 0;
        while(*c >= '0' && *c <= '9') {
            value = value * 10 + (u32_t)(*c - '0');
            // Checked per digit, so `value` cannot overflow. Leading zeros stay decimal: "010" is
            // 10, while "0010" is refused.
            if(++digits > 3 || value > 255) return 0;
            c++;
        }
        parts[n++] = value;
        if(*c == '\0') break;
        // A fifth part would be written past the array.
        if(*c != '.' || n == 4) return 0;
        c++;
    }
    if(n != 4) return 0;
    if(addr != nullptr) IP4_ADDR(addr, parts[0], parts[1], parts[2], parts[3]);
    return 1;
}

u32_t ipaddr_addr(const char* cp) {
    ip4_addr_t val;
    if(ip4addr_aton(cp, &val)) return ip4_addr_get_u32(&val);
    return IPADDR_NONE;
}

char* ip4addr_ntoa_r(const ip4_addr_t* addr, char* buf, int buflen) {
    const int n = snprintf(buf, (size_t)buflen, "%u.%u.%u.%u", ip4_addr1(addr), ip4_addr2(addr), ip4_addr3(addr),
                           ip4_addr4(addr));
    if(n < 0 || n >= buflen) return nullptr;
    return buf;
}

char* ip4addr_ntoa(const ip4_addr_t* addr) {
    // Each call overwrites the text returned by the one before.
    static char str[IP4ADDR_STRLEN_MAX];
    return ip4addr_ntoa_r(addr, str, IP4ADDR_STRLEN_MAX);
}

}  // extern "C"
