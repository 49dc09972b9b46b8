// The stack against real peers: frames through the firmware's driver both
// ways (ping from the LAN namespace), TCP echoes of 10 MiB over raw TCP and
// over sockets, UDP both ways, the bounded pool and mailbox, and host mode.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/kernel.h"
#include "core/semaphore.h"
#include "core/thread.h"
#include "lwip/init.h"
#include "lwip/mem.h"
#include "lwip/pbuf.h"
#include "lwip/stats.h"
#include "lwip/tcp.h"
#include "lwip/tcpip.h"
#include "lwip/timeouts.h"
#include "lwip/udp.h"
#include "lwip_test_support.h"
#include "net_harness.h"
#include "vexa_test_boot.h"

// The stack's socket calls, declared here because this file sees the host's
// socket headers (the stack's would clash with them).
extern "C" {
// These descriptors belong to the stack, not to the host: one from lwip_socket goes to lwip_close
// and the other calls here, never to the host's close or send. Addresses pass as untyped pointers,
// so the compiler cannot catch a host sockaddr_in given by mistake; callers pass a
// StackSockaddrIn.
int lwip_socket(int domain, int type, int protocol);
int lwip_bind(int s, const void* name, uint32_t namelen);
int lwip_listen(int s, int backlog);
int lwip_accept(int s, void* addr, uint32_t* addrlen);
int lwip_connect(int s, const void* name, uint32_t namelen);
ssize_t lwip_recv(int s, void* mem, size_t len, int flags);
ssize_t lwip_send(int s, const void* dataptr, size_t size, int flags);
ssize_t lwip_sendto(int s, const void* dataptr, size_t size, int flags, const void* to, uint32_t tolen);
int lwip_close(int s);
// The pair brackets a thread's socket work: socket_echo_srv makes the first before its accept and
// the second after its last close.
void lwip_socket_thread_init(void);
void lwip_socket_thread_cleanup(void);
}

namespace {

// 10,485,760 bytes, far more than a 16-bit length can count, so an echo has to take and return the
// data in many parts.
constexpr size_t echo_size = 10u << 20;
const char* const device_ip = "192.168.47.20";
const char* const lan_ip = "192.168.47.1";

// The stack's own sockaddr_in: length, family, port, address, zero.
struct StackSockaddrIn {
    // The host's layout starts with a two-byte family instead. Here 1 + 1 + 2 + 4 + 8 bytes make
    // the 16 asserted below, with no padding.
    uint8_t sin_len;
    uint8_t sin_family;
    uint16_t sin_port;
    uint32_t sin_addr;
    char sin_zero[8];
};
static_assert(sizeof(StackSockaddrIn) == 16);

// The address comes in already in network byte order, as parse gives it, but the port in host
// order and is swapped here. Family 2 is AF_INET.
StackSockaddrIn stack_addr(uint32_t addr_be, uint16_t port) {
    StackSockaddrIn a{};
    a.sin_len = sizeof(a);
    a.sin_family = 2;
    a.sin_port = htons(port);
    a.sin_addr = addr_be;
    return a;
}

// The result is in network byte order, ready for s_addr without htonl. The text has to be a valid
// dotted address, as the conversion's own result is not looked at.
uint32_t parse(const char* ip) {
    ip4_addr_t a;
    ip4addr_aton(ip, &a);
    return a.addr;
}

// The peers are host programs and sockets that live in real time, so the device's timeouts have to
// run at the same pace.
VexaTestBoot real_clock() {
    VexaTestBoot boot;
    boot.clock = sim::kernel::ClockMode::Real;
    return boot;
}

// The same seed gives the same bytes, so a failing run can be repeated. Each step writes four
// bytes and the last one what is left: for n = 10 the copies are 4, 4 and 2 bytes.
std::vector<uint8_t> random_bytes(size_t n, uint32_t seed) {
    std::vector<uint8_t> data(n);
    std::mt19937 gen(seed);
    for(size_t i = 0; i < n; i += 4) {
        const uint32_t v = gen();
        std::memcpy(&data[i], &v, std::min<size_t>(4, n - i));
    }
    return data;
}

// A peer that sends `data` to an echo and reads it all back; true when intact. A minute
// without a byte either way fails it, saying how far it got.
bool echo_peer(int fd, const sockaddr_in& to, const std::vector<uint8_t>& data) {
    const timeval quiet{60, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &quiet, sizeof(quiet));
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &quiet, sizeof(quiet));
    // The descriptor is this function's to close, on this failure path as on the normal one; the
    // caller must not use it again.
    if(connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) != 0) {
        ADD_FAILURE() << "connect: " << std::strerror(errno);
        close(fd);
        return false;
    }
    std::atomic<size_t> sent{0};
    // Sending needs its own thread. The echo stops taking data while it cannot send back, so a
    // peer that wrote all 10 MiB before reading would fill the buffers both ways and stall with
    // the echo.
    std::thread writer([&] {
        size_t off = 0;
        while(off < data.size()) {
            // MSG_NOSIGNAL turns a connection the echo has dropped into an error return; otherwise
            // SIGPIPE would end the whole test process.
            const ssize_t n = send(fd, data.data() + off, std::min<size_t>(65536, data.size() - off), MSG_NOSIGNAL);
            if(n <= 0) return;
            off += (size_t)n;
            sent = off;
        }
        // Closes the sending half alone. The echo sees the end of the data, returns what it still
        // holds and closes, which is what makes the reading loop below get its 0.
        shutdown(fd, SHUT_WR);
    });
    std::vector<uint8_t> back;
    back.reserve(data.size());
    uint8_t buf[65536];
    for(;;) {
        const ssize_t n = recv(fd, buf, sizeof(buf), 0);
        if(n < 0) ADD_FAILURE() << "recv: " << std::strerror(errno);
        // Both ways out meet here: 0 is the echo's orderly close, a negative result has just been
        // reported. What arrived so far is still compared below.
        if(n <= 0) break;
        back.insert(back.end(), buf, buf + n);
    }
    // The reader's end also ends a writer the echo stopped taking from.
    shutdown(fd, SHUT_RDWR);
    // The join comes before the close, so the writer cannot be left using a descriptor number that
    // has been given to something else.
    writer.join();
    close(fd);
    // A difference in length is explained here; bytes of the right number but the wrong content
    // show just as a false result.
    if(back.size() != data.size())
        ADD_FAILURE() << "sent " << sent.load() << " of " << data.size() << " bytes, " << back.size() << " came back";
    return back == data;
}

sockaddr_in host_addr(const char* ip, uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = parse(ip);
    return sa;
}

// Raw TCP echo: writes what arrived as the send buffer allows, and opens the
// receive window only for what it has written.
struct RawEcho {
    // State of one connection, made in raw_echo_accept. `pending` holds a reference to the chain
    // still to be echoed, `offset` counts the bytes of its first buffer already written, and
    // `closing` notes that the peer has finished sending.
    struct pbuf* pending = nullptr;
    u16_t offset = 0;
    bool closing = false;
};

// Runs on each arrival and each acknowledgement and goes as far as the send buffer lets it. With
// 1460 bytes waiting and room for 1000, it writes 1000, leaves `offset` at 1000 and writes the
// other 460 on a later call. It may delete `echo`, so a caller must not touch it afterwards.
void raw_echo_flush(struct tcp_pcb* pcb, RawEcho* echo) {
    while(echo->pending != nullptr) {
        struct pbuf* p = echo->pending;
        const u16_t left = (u16_t)(p->len - echo->offset);
        u16_t n = std::min<u16_t>(left, tcp_sndbuf(pcb));
        // A full send buffer is no error: the data stays in `pending`, and raw_echo_sent comes
        // back here once the peer has acknowledged some.
        if(n == 0) break;
        // The stack must copy, because the buffer may be freed a few lines down, long before the
        // peer acknowledges the bytes. A refused write changes neither `pending` nor `offset`, so
        // the same bytes are tried again next time.
        if(tcp_write(pcb, static_cast<uint8_t*>(p->payload) + echo->offset, n, TCP_WRITE_FLAG_COPY) != ERR_OK) break;
        // The window opens by what was passed on, not by what arrived. A peer that sends without
        // reading is thus held back instead of filling the device's memory.
        tcp_recved(pcb, n);
        echo->offset = (u16_t)(echo->offset + n);
        if(echo->offset == p->len) {
            // The order matters. Freeing the head also drops the reference it holds on the next
            // buffer, so that one gets an extra reference first: its count goes from 1 to 2 and
            // back to 1, and the rest of the chain survives.
            echo->pending = p->next;
            if(p->next != nullptr) pbuf_ref(p->next);
            pbuf_free(p);
            echo->offset = 0;
        }
    }
    // tcp_write only queues; this sends what the loop has queued, without waiting for a timer.
    tcp_output(pcb);
    if(echo->pending == nullptr && echo->closing) {
        tcp_arg(pcb, nullptr);
        tcp_recv(pcb, nullptr);
        tcp_sent(pcb, nullptr);
        tcp_close(pcb);
        delete echo;
    }
}

err_t raw_echo_recv(void* arg, struct tcp_pcb* pcb, struct pbuf* p, err_t err) {
    (void)err;
    RawEcho* echo = static_cast<RawEcho*>(arg);
    // A null buffer is how the stack reports the peer's end of data. Bytes may still be pending
    // then, so the end is just noted and raw_echo_flush closes after the last of them.
    if(p == nullptr) {
        echo->closing = true;
    } else if(echo->pending == nullptr) {
        echo->pending = p;
    } else {
        // The chain takes over the reference to `p`, so it must not be freed here as well.
        pbuf_cat(echo->pending, p);
    }
    raw_echo_flush(pcb, echo);
    return ERR_OK;
}

// Acknowledged bytes have made room in the send buffer, so an echo that had stopped on a full one
// continues from here.
err_t raw_echo_sent(void* arg, struct tcp_pcb* pcb, u16_t len) {
    (void)len;
    raw_echo_flush(pcb, static_cast<RawEcho*>(arg));
    return ERR_OK;
}

// The stack has already freed the connection's block when it calls this. Only the echo's own
// memory is left to release, and no tcp_ call may be made.
void raw_echo_err(void* arg, err_t err) {
    (void)err;
    RawEcho* echo = static_cast<RawEcho*>(arg);
    if(echo->pending != nullptr) pbuf_free(echo->pending);
    delete echo;
}

err_t raw_echo_accept(void* arg, struct tcp_pcb* pcb, err_t err) {
    (void)arg;
    (void)err;
    RawEcho* echo = new RawEcho();
    tcp_arg(pcb, echo);
    tcp_recv(pcb, raw_echo_recv);
    tcp_sent(pcb, raw_echo_sent);
    tcp_err(pcb, raw_echo_err);
    return ERR_OK;
}

// The raw interface belongs to the stack's own thread, so the whole setup runs there. A failed
// assertion leaves the lambda, not the calling test.
void raw_echo_listen(u16_t port) {
    lwip_test_on_tcpip([&] {
        struct tcp_pcb* pcb = tcp_new();
        ASSERT_NE(pcb, nullptr);
        ASSERT_EQ(tcp_bind(pcb, IP_ADDR_ANY, port), ERR_OK);
        // tcp_listen frees the block it is given and returns another, so the old pointer must be
        // replaced before the accept callback is set.
        pcb = tcp_listen(pcb);
        ASSERT_NE(pcb, nullptr);
        tcp_accept(pcb, raw_echo_accept);
    });
}

// A socket echo server on a core thread of the device: one connection.
struct SocketEcho {
    // Lives in the test's frame and is shared with the server thread: `listener` has to be set
    // before that thread starts, and the thread has to be joined before the frame ends.
    int listener = -1;
    std::atomic<size_t> echoed{0};
};

// Serves a single connection and then closes the listener too, so a test needs no other signal to
// stop it: once its client has closed or half-closed, the thread ends and can be joined.
int32_t socket_echo_srv(void* context) {
    SocketEcho* e = static_cast<SocketEcho*>(context);
    lwip_socket_thread_init();
    const int s = lwip_accept(e->listener, nullptr, nullptr);
    std::vector<uint8_t> buf(16384);
    for(;;) {
        const ssize_t n = lwip_recv(s, buf.data(), buf.size(), 0);
        if(n <= 0) break;
        ssize_t off = 0;
        // A send may take fewer bytes than it is offered, so the rest is offered again from `off`.
        while(off < n) {
            const ssize_t w = lwip_send(s, buf.data() + off, (size_t)(n - off), 0);
            if(w <= 0) break;
            off += w;
        }
        e->echoed += (size_t)n;
    }
    lwip_close(s);
    lwip_close(e->listener);
    lwip_socket_thread_cleanup();
    return 0;
}

// The numbers are the stack's AF_INET and SOCK_STREAM, and address 0 listens on every interface.
// Returns -1 when the port cannot be bound or listened on.
int socket_listen(uint16_t port) {
    const int s = lwip_socket(2, 1, 0);
    const StackSockaddrIn a = stack_addr(0, port);
    if(lwip_bind(s, &a, sizeof(a)) != 0) return -1;
    if(lwip_listen(s, 4) != 0) return -1;
    return s;
}

class LwipStack : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip here also keeps the test's body from running, so no test below meets a harness
        // without its namespaces.
        if(getuid() != 0) GTEST_SKIP() << "network namespaces need root";
        ASSERT_TRUE(harness_.ok());
    }
    k47net::Harness harness_;
};

TEST_F(LwipStack, PingFromTheLanCrossesTheDriverBothWays) {
    vexa_test_boot(real_clock(), [&] {
        lwip_test_start_stack();
        TestWire wire;
        const int tap = harness_.open_tap(k47net::Role::Lan);
        ASSERT_GE(tap, 0);
        test_wire_add(&wire, tap, device_ip, "255.255.255.0", true);
        // Counted from after the interface is up, so that frames it sent while starting do not
        // pass for replies.
        const uint32_t in_before = wire.frames_in, out_before = wire.frames_out;
        EXPECT_EQ(harness_.run_in(k47net::Role::Lan, std::string("ping -c 3 -i 0.2 -W 5 ") + device_ip + " >/dev/null"), 0);
        // Three requests in and three replies out, beside address resolution.
        EXPECT_GE(wire.frames_in - in_before, 3u);
        EXPECT_GE(wire.frames_out - out_before, 3u);
        test_wire_stop(&wire);
        close(tap);
    });
}

TEST_F(LwipStack, RawTcpEchoMovesTenMebibytesIntact) {
    vexa_test_boot(real_clock(), [&] {
        lwip_test_start_stack();
        TestWire wire;
        const int tap = harness_.open_tap(k47net::Role::Lan);
        test_wire_add(&wire, tap, device_ip, "255.255.255.0", true);
        raw_echo_listen(7);
        const std::vector<uint8_t> data = random_bytes(echo_size, 1);
        const int fd = harness_.socket_in(k47net::Role::Lan, SOCK_STREAM);
        EXPECT_TRUE(echo_peer(fd, host_addr(device_ip, 7), data));
        // A frame on the wire holds at most 1514 bytes, so 10 MiB cannot come in fewer than 6,925
        // of them. The count shows that the data really crossed the driver.
        EXPECT_GT(wire.frames_in, echo_size / 1514);
        test_wire_stop(&wire);
        close(tap);
    });
}

TEST_F(LwipStack, SocketEchoMovesTenMebibytesIntact) {
    vexa_test_boot(real_clock(), [&] {
        lwip_test_start_stack();
        TestWire wire;
        const int tap = harness_.open_tap(k47net::Role::Lan);
        test_wire_add(&wire, tap, device_ip, "255.255.255.0", true);
        SocketEcho echo;
        echo.listener = socket_listen(8);
        ASSERT_GE(echo.listener, 0);
        VexaThread* srv = vexa_thread_alloc_ex("EchoSrv", 4096, socket_echo_srv, &echo);
        vexa_thread_start(srv);
        const std::vector<uint8_t> data = random_bytes(echo_size, 2);
        const int fd = harness_.socket_in(k47net::Role::Lan, SOCK_STREAM);
        EXPECT_TRUE(echo_peer(fd, host_addr(device_ip, 8), data));
        // echo_peer has closed its side by now, so the server's loop ends. The join must come
        // before the count is read and before `echo` goes out of scope.
        vexa_thread_join(srv);
        vexa_thread_free(srv);
        EXPECT_EQ(echo.echoed.load(), echo_size);
        test_wire_stop(&wire);
        close(tap);
    });
}

// The callback owns `p`, and udp_sendto does not take it over, so it is freed here whether or not
// the send worked.
void udp_echo_recv(void* arg, struct udp_pcb* pcb, struct pbuf* p, const ip_addr_t* addr, u16_t port) {
    (void)arg;
    udp_sendto(pcb, p, addr, port);
    pbuf_free(p);
}

TEST_F(LwipStack, UdpGoesBothWaysOverRawAndSocketInterfaces) {
    vexa_test_boot(real_clock(), [&] {
        lwip_test_start_stack();
        TestWire wire;
        const int tap = harness_.open_tap(k47net::Role::Lan);
        test_wire_add(&wire, tap, device_ip, "255.255.255.0", true);
        lwip_test_on_tcpip([] {
            struct udp_pcb* pcb = udp_new();
            ASSERT_EQ(udp_bind(pcb, IP_ADDR_ANY, 9), ERR_OK);
            udp_recv(pcb, udp_echo_recv, nullptr);
        });
        // LAN -> device -> LAN through the raw echo.
        const int peer = harness_.socket_in(k47net::Role::Lan, SOCK_DGRAM);
        // Port 9999 is fixed because the second half of the test sends to it from the device,
        // without a request to answer.
        const sockaddr_in lan_side = host_addr("0.0.0.0", 9999);
        ASSERT_EQ(bind(peer, reinterpret_cast<const sockaddr*>(&lan_side), sizeof(lan_side)), 0);
        // A lost datagram is not sent again, so without this limit a failure would hang the test
        // in recv.
        timeval tv{10, 0};
        setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        const sockaddr_in dev = host_addr(device_ip, 9);
        // 1200 bytes and 28 of IP and UDP headers fit one Ethernet frame, so fragmentation plays
        // no part.
        const std::vector<uint8_t> datagram = random_bytes(1200, 3);
        ASSERT_EQ(sendto(peer, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&dev), sizeof(dev)),
                  (ssize_t)datagram.size());
        // Larger than the datagram, so a reply with bytes too many shows in the returned length
        // before the buffer is cut to size.
        std::vector<uint8_t> back(2000);
        EXPECT_EQ(recv(peer, back.data(), back.size(), 0), (ssize_t)datagram.size());
        back.resize(datagram.size());
        EXPECT_EQ(back, datagram);

        // Device socket -> LAN.
        const int s = lwip_socket(2, 2, 0);
        const StackSockaddrIn to = stack_addr(parse(lan_ip), 9999);
        const char hello[] = "from the device";
        // The size counts the terminating zero, 16 bytes in all, so what arrives can be compared
        // as a string.
        EXPECT_EQ(lwip_sendto(s, hello, sizeof(hello), 0, &to, sizeof(to)), (ssize_t)sizeof(hello));
        char got[64] = {};
        EXPECT_EQ(recv(peer, got, sizeof(got), 0), (ssize_t)sizeof(hello));
        EXPECT_STREQ(got, hello);
        lwip_close(s);
        close(peer);
        test_wire_stop(&wire);
        close(tap);
    });
}

TEST(LwipHostMode, DevicePortsAreMappedToFreeLoopbackPortsAndSaidSo) {
    // Set before the boot, so it is in place when the stack starts. Host mode needs no namespaces,
    // which is why this test does not use the fixture and runs without root.
    setenv("K47_NET_HOST", "1", 1);
    vexa_test_boot(real_clock(), [] {
        vexa_test_log_capture();
        lwip_test_start_stack();
        SocketEcho echo;
        echo.listener = socket_listen(80);
        ASSERT_GE(echo.listener, 0);
        VexaThread* srv = vexa_thread_alloc_ex("EchoSrv", 4096, socket_echo_srv, &echo);
        vexa_thread_start(srv);
        const std::string log = vexa_test_log_text();
        EXPECT_NE(log.find("network: host mode"), std::string::npos) << log;
        EXPECT_NE(log.find("TCP port 80 of the device is 127.0.0.1:"), std::string::npos) << log;
        // The device reaches its own port as it would on the device.
        const int c = lwip_socket(2, 1, 0);
        const StackSockaddrIn to = stack_addr(htonl(INADDR_LOOPBACK), 80);
        ASSERT_EQ(lwip_connect(c, &to, sizeof(to)), 0);
        const char msg[] = "mapped";
        EXPECT_EQ(lwip_send(c, msg, sizeof(msg), 0), (ssize_t)sizeof(msg));
        char got[16] = {};
        EXPECT_EQ(lwip_recv(c, got, sizeof(got), 0), (ssize_t)sizeof(msg));
        EXPECT_STREQ(got, msg);
        // Closing the client ends the server's receive loop; joining first would wait for a thread
        // that is itself waiting for data.
        lwip_close(c);
        vexa_thread_join(srv);
        vexa_thread_free(srv);
    });
    // The environment is shared by all tests of the process, and the fixture's tests need the real
    // driver. A failed assertion above leaves just the lambda, so this line is still reached.
    unsetenv("K47_NET_HOST");
}


// A raw TCP server that keeps everything it is given and opens no window (the command
// line's receive path while its reader stalls), until told to drain.
struct Hoard {
    // `pcb` turns null when the stack drops the connection. `held_bytes` is what the window still
    // has to be opened for, while `bytes` and `pbufs` are totals since the accept and do not fall
    // when the data is taken.
    struct tcp_pcb* pcb = nullptr;
    std::vector<struct pbuf*> held;
    size_t held_bytes = 0;
    size_t bytes = 0;
    size_t pbufs = 0;
};
// Both globals are used on the stack's thread alone, in its callbacks or through
// lwip_test_on_tcpip, and so need no lock.
std::vector<Hoard*> hoards;
bool hoards_drain = false;

// Frees the data and gives its room back to the window. tcp_recved takes a 16-bit count, so
// 150,000 bytes go as 65,535, 65,535 and 18,930. For a connection already gone there is no window
// to open, and the count is just cleared.
void hoard_take(Hoard* h) {
    for(struct pbuf* p : h->held) pbuf_free(p);
    h->held.clear();
    while(h->held_bytes > 0 && h->pcb != nullptr) {
        const u16_t part = (u16_t)std::min<size_t>(h->held_bytes, 0xFFFF);
        tcp_recved(h->pcb, part);
        h->held_bytes -= part;
    }
    h->held_bytes = 0;
}

err_t hoard_recv(void* arg, struct tcp_pcb* pcb, struct pbuf* p, err_t err) {
    (void)pcb;
    (void)err;
    Hoard* h = static_cast<Hoard*>(arg);
    // The peer's end of data is ignored on purpose of the count: the connection stays in the list
    // until hoard_close_all.
    if(p == nullptr) return ERR_OK;
    h->bytes += p->tot_len;
    h->pbufs += pbuf_clen(p);
    h->held_bytes += p->tot_len;
    h->held.push_back(p);
    if(hoards_drain) hoard_take(h);
    return ERR_OK;
}

void hoard_err(void* arg, err_t err) {
    (void)err;
    // The stack has freed the block, so nothing may use the pointer again. The Hoard itself stays
    // in the list, so a dropped connection still counts in hoard_view.
    static_cast<Hoard*>(arg)->pcb = nullptr;
}

// The priority each accepted connection takes.
u8_t hoard_prio = TCP_PRIO_NORMAL;

err_t hoard_accept(void* arg, struct tcp_pcb* pcb, err_t err) {
    (void)arg;
    (void)err;
    Hoard* h = new Hoard();
    h->pcb = pcb;
    // A new connection would otherwise keep the listener's priority; the tests need connections
    // that rank below it.
    tcp_setprio(pcb, hoard_prio);
    hoards.push_back(h);
    tcp_arg(pcb, h);
    tcp_recv(pcb, hoard_recv);
    tcp_err(pcb, hoard_err);
    return ERR_OK;
}

// Listens on a free port of the host (host mode); the port.
u16_t hoard_listen(struct tcp_pcb** listener) {
    u16_t port = 0;
    lwip_test_on_tcpip([&] {
        hoards_drain = false;
        struct tcp_pcb* pcb = tcp_new();
        ASSERT_NE(pcb, nullptr);
        ASSERT_EQ(tcp_bind(pcb, IP_ADDR_ANY, 0), ERR_OK);
        // Port 0 let the stack choose, and the choice is read here, before tcp_listen frees this
        // block.
        port = pcb->local_port;
        pcb = tcp_listen(pcb);
        ASSERT_NE(pcb, nullptr);
        tcp_accept(pcb, hoard_accept);
        *listener = pcb;
    });
    return port;
}

struct HoardView {
    size_t connections = 0;
    size_t bytes = 0;
    size_t pbufs = 0;
    size_t heap_used = 0;
};

// Everything is read in one callback on the stack's thread, so the figures belong to the same
// moment and no data arrives between them.
HoardView hoard_view() {
    HoardView v;
    lwip_test_on_tcpip([&] {
        v.connections = hoards.size();
        for(const Hoard* h : hoards) {
            v.bytes += h->bytes;
            v.pbufs += h->pbufs;
        }
        v.heap_used = lwip_stats.mem.used;
    });
    return v;
}

// Polls `done` until it holds; false after `limit_ms` of waiting (a stalled stack).
bool wait_for(const std::function<bool()>& done, int limit_ms) {
    for(int waited = 0; waited < limit_ms; waited += 10) {
        if(done()) return true;
        vexa_delay_ms(10);
    }
    return done();
}

void hoard_close_all(struct tcp_pcb* listener) {
    lwip_test_on_tcpip([&] {
        for(Hoard* h : hoards) {
            hoard_take(h);
            if(h->pcb != nullptr) {
                // The callbacks go before the Hoard is deleted: a block can outlive tcp_close for
                // a while, and a late event would otherwise reach freed memory.
                tcp_arg(h->pcb, nullptr);
                tcp_recv(h->pcb, nullptr);
                tcp_err(h->pcb, nullptr);
                tcp_close(h->pcb);
            }
            delete h;
        }
        hoards.clear();
        tcp_close(listener);
    });
}

// A plain host socket, or -1 when it cannot connect. The send limit lets a stalled sender give up
// with a short count instead of hanging, and TCP_NODELAY keeps small pieces from being gathered
// into larger ones.
int loopback_client(u16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const timeval limit{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, 1 /* TCP_NODELAY */, &one, sizeof(one));
    const sockaddr_in to = host_addr("127.0.0.1", port);
    if(connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Runs on the stack's thread as a timer, so it just signals the waiting test and does not block.
void fire(void* arg) {
    vexa_semaphore_release(static_cast<VexaSemaphore*>(arg));
}

TEST(LwipTimers, TimersRunWhileTheStacksHeapIsSpent) {
    setenv("K47_NET_HOST", "1", 1);
    vexa_test_boot(real_clock(), [] {
        lwip_test_start_stack();
        VexaSemaphore* fired = vexa_semaphore_alloc(1, 0);
        std::vector<void*> taken;
        lwip_test_on_tcpip([&] {
            // Halving from 4096 down to 1 fills the large gaps first and then the scraps between
            // them, until not even one byte can be had.
            for(mem_size_t size = 4096; size > 0; size /= 2) {
                while(void* m = mem_malloc(size)) taken.push_back(m);
            }
            EXPECT_EQ(mem_malloc(1), nullptr);
            // Started with the heap already empty, so both adding the timer and running it have to
            // manage without that heap.
            sys_timeout(5, fire, fired);
        });
        EXPECT_EQ(vexa_semaphore_acquire(fired, vexa_ms_to_ticks(10000)), VexaStatusOk);
        lwip_test_on_tcpip([&] {
            for(void* m : taken) mem_free(m);
        });
        vexa_semaphore_free(fired);
    });
    unsetenv("K47_NET_HOST");
}

// Connections whose data nobody takes hold at most their window each, and together never
// more than the heap beyond its reserve: the rest of the stack keeps working, and once the
// data is taken every byte still arrives.
TEST(LwipFlood, UnreadConnectionsLeaveTheHeapsReserve) {
    setenv("K47_NET_HOST", "1", 1);
    vexa_test_boot(real_clock(), [] {
        lwip_test_start_stack();
        struct tcp_pcb* listener = nullptr;
        const u16_t port = hoard_listen(&listener);
        // Twelve clients of 256 KiB offer 3 MiB between them.
        constexpr size_t clients = 12;
        constexpr size_t each = 256 * 1024;
        std::vector<std::thread> senders;
        std::atomic<size_t> sent{0};
        for(size_t i = 0; i < clients; i++) {
            // `i` is captured by value because the loop changes it while the threads run; it gives
            // each sender its own data.
            senders.emplace_back([&, i] {
                const int fd = loopback_client(port);
                if(fd < 0) return;
                const std::vector<uint8_t> data = random_bytes(each, 100 + (uint32_t)i);
                size_t off = 0;
                while(off < data.size()) {
                    const ssize_t n = send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
                    if(n <= 0) break;
                    off += (size_t)n;
                }
                // A sender that gave up adds what it managed, so the total checked after the joins
                // falls short.
                sent += off;
                close(fd);
            });
        }
        const size_t reserve = MEM_SIZE / 8;
        const size_t slack = 256;  // one buffer's header and the block's
        // Reading stops when each has its window or the heap is down to its reserve.
        EXPECT_TRUE(wait_for(
            [&] {
                const HoardView v = hoard_view();
                // Either end is valid, depending on the configured sizes. With a MEM_SIZE of
                // 65,536, for example, the reserve is 8,192 and the second condition holds from
                // 57,088 bytes used.
                return v.connections == clients &&
                       (v.bytes == clients * (size_t)TCP_WND || v.heap_used + reserve + slack >= MEM_SIZE);
            },
            30000));
        // Half the reserve is the margin allowed: in the same example at most 61,440 bytes may be
        // in use.
        const HoardView full = hoard_view();
        // The reserve is for the rest of the stack (the connections' own PCBs came out of it).
        EXPECT_LE(full.heap_used, MEM_SIZE - reserve / 2) << full.bytes << " bytes held";
        // Messages and timers still find room.
        VexaSemaphore* fired = vexa_semaphore_alloc(1, 0);
        lwip_test_on_tcpip([&] { sys_timeout(5, fire, fired); });
        EXPECT_EQ(vexa_semaphore_acquire(fired, vexa_ms_to_ticks(10000)), VexaStatusOk);
        vexa_semaphore_free(fired);
        // Taking the data opens the windows again: reading resumes and every byte arrives.
        lwip_test_on_tcpip([&] {
            // Set in the same callback that empties the lists, so data arriving later is taken by
            // hoard_recv at once and none is left behind.
            hoards_drain = true;
            for(Hoard* h : hoards) hoard_take(h);
        });
        // The senders can finish only after the windows have opened, so this join has to follow
        // the draining.
        for(std::thread& t : senders) t.join();
        EXPECT_EQ(sent.load(), clients * each);
        EXPECT_TRUE(wait_for([&] { return hoard_view().bytes == clients * each; }, 30000));
        hoard_close_all(listener);
    });
    unsetenv("K47_NET_HOST");
}

// Every block taken: a newcomer (of the listener's priority) takes the block of the oldest
// connection of a lower one, which is reset and told ERR_ABRT; once none is lower, the
// newcomer is refused instead.
TEST(LwipFlood, FullBlocksMakeWayForANewcomerOverALowerPriority) {
    setenv("K47_NET_HOST", "1", 1);
    vexa_test_boot(real_clock(), [] {
        lwip_test_start_stack();
        struct tcp_pcb* listener = nullptr;
        const u16_t port = hoard_listen(&listener);
        // hoard_accept reads the priority for each connection, so it has to be lowered before the
        // first client connects.
        lwip_test_on_tcpip([] { hoard_prio = TCP_PRIO_MIN; });
        std::vector<int> fds;
        u32_t in_use = 0;
        lwip_test_on_tcpip([&] { in_use = lwip_stats.memp[MEMP_TCP_PCB].used; });
        // Blocks already in use are left out: with 2 of 16 taken, 14 clients would fill the rest.
        const size_t room = MEMP_NUM_TCP_PCB - in_use;
        for(size_t i = 0; i < room; i++) {
            fds.push_back(loopback_client(port));
            // One at a time, so the order they came in is the order they were accepted.
            ASSERT_TRUE(wait_for([&] { return hoard_view().connections == i + 1; }, 10000)) << i;
        }
        // The newcomer: every block is taken, the oldest of the lowest priority goes.
        lwip_test_on_tcpip([] { hoard_prio = TCP_PRIO_NORMAL; });
        fds.push_back(loopback_client(port));
        // The count includes the connection that was reset, since its Hoard stays in the list;
        // hence one more than there are blocks.
        ASSERT_TRUE(wait_for([&] { return hoard_view().connections == room + 1; }, 10000));
        bool first_gone = false, others_kept = true;
        lwip_test_on_tcpip([&] {
            first_gone = hoards[0]->pcb == nullptr;
            for(size_t i = 1; i < hoards.size(); i++) others_kept = others_kept && hoards[i]->pcb != nullptr;
        });
        EXPECT_TRUE(first_gone);
        EXPECT_TRUE(others_kept);
        char byte;
        const timeval limit{10, 0};
        setsockopt(fds[0], SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
        EXPECT_LE(recv(fds[0], &byte, 1, 0), 0);
        // None lower than the listener's now: one more is refused, the others are kept.
        lwip_test_on_tcpip([] {
            for(Hoard* h : hoards) {
                if(h->pcb != nullptr) tcp_setprio(h->pcb, TCP_PRIO_NORMAL);
            }
        });
        const int refused = loopback_client(port);
        setsockopt(refused, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
        EXPECT_LE(recv(refused, &byte, 1, 0), 0);
        close(refused);
        // The count is unchanged because a refused connection does not reach hoard_accept.
        EXPECT_EQ(hoard_view().connections, room + 1);
        lwip_test_on_tcpip([&] {
            for(size_t i = 1; i < hoards.size(); i++) others_kept = others_kept && hoards[i]->pcb != nullptr;
        });
        EXPECT_TRUE(others_kept);
        for(int fd : fds) close(fd);
        hoard_close_all(listener);
    });
    unsetenv("K47_NET_HOST");
}

// A peer that sends a little at a time costs the heap what it sent, not a read buffer each.
TEST(LwipFlood, ShortReadsTakeOnlyWhatTheyHold) {
    setenv("K47_NET_HOST", "1", 1);
    vexa_test_boot(real_clock(), [] {
        lwip_test_start_stack();
        struct tcp_pcb* listener = nullptr;
        const u16_t port = hoard_listen(&listener);
        // Taken with the listener in place but no client yet, so the growth measured later
        // includes the connection's own block.
        const size_t before = hoard_view().heap_used;
        const int fd = loopback_client(port);
        ASSERT_GE(fd, 0);
        constexpr size_t pieces = 60;
        constexpr size_t piece = 100;
        const std::vector<uint8_t> data(piece, 'x');
        for(size_t i = 0; i < pieces; i++) {
            ASSERT_EQ(send(fd, data.data(), piece, MSG_NOSIGNAL), (ssize_t)piece);
            // Waiting for each piece makes the stack read it alone; sent in one go, the pieces
            // could merge into a few large reads and prove nothing. Nobody takes the data, so all
            // 6,000 bytes have to fit the window.
            ASSERT_TRUE(wait_for([&] { return hoard_view().bytes == (i + 1) * piece; }, 10000)) << "piece " << i;
        }
        const HoardView v = hoard_view();
        // The bound allows 64 bytes of overhead per buffer and 1,024 for the connection. With 60
        // buffers that is 6,000 + 3,840 + 1,024 = 10,864 bytes.
        EXPECT_LE(v.heap_used - before, v.bytes + v.pbufs * 64 + 1024) << v.pbufs << " buffers";
        close(fd);
        hoard_close_all(listener);
    });
    unsetenv("K47_NET_HOST");
}

struct Blocker {
    VexaSemaphore* entered;
    VexaSemaphore* release;
};

// Holds up the stack's own thread, so nothing empties its mailbox. Until `release` is given, the
// test must not wait for anything to run on that thread.
void block_thread(void* ctx) {
    Blocker* b = static_cast<Blocker*>(ctx);
    vexa_semaphore_release(b->entered);
    vexa_semaphore_acquire(b->release, VexaWaitForever);
}

void nothing(void*) {}

TEST(LwipMailbox, FullMailboxGivesTheStacksMemoryError) {
    setenv("K47_NET_HOST", "1", 1);
    vexa_test_boot(real_clock(), [] {
        lwip_test_start_stack();
        Blocker b{vexa_semaphore_alloc(1, 0), vexa_semaphore_alloc(1, 0)};
        ASSERT_EQ(tcpip_callback(block_thread, &b), ERR_OK);
        // Once the thread is inside the callback, its message has left the mailbox and every slot
        // is free; counting earlier could come out one short.
        vexa_semaphore_acquire(b.entered, VexaWaitForever);
        int posted = 0;
        while(tcpip_try_callback(nothing, nullptr) == ERR_OK) posted++;
        EXPECT_EQ(posted, TCPIP_MBOX_SIZE);
        struct pbuf* p = pbuf_alloc(PBUF_RAW, 60, PBUF_POOL);
        struct netif dummy{};
        EXPECT_EQ(tcpip_input(p, &dummy), ERR_MEM);
        // A refused input leaves the buffer with the caller.
        pbuf_free(p);
        vexa_semaphore_release(b.release);
        // An empty call that waits its turn behind the queued messages. When it returns,
        // block_thread is done with `b` and the semaphores can be freed.
        lwip_test_on_tcpip([] {});
        vexa_semaphore_free(b.entered);
        vexa_semaphore_free(b.release);
    });
    unsetenv("K47_NET_HOST");
}

TEST(LwipPbuf, PoolIsBoundedAndChainsLargeBuffers) {
    vexa_test_boot([] {
        // Without the stack's thread running, the pool can be used directly from the test.
        lwip_init();
        std::vector<struct pbuf*> taken;
        // A request for 100 bytes still takes a whole pool buffer, so this many requests empty the
        // pool.
        for(int i = 0; i < PBUF_POOL_SIZE; i++) {
            struct pbuf* p = pbuf_alloc(PBUF_RAW, 100, PBUF_POOL);
            ASSERT_NE(p, nullptr);
            taken.push_back(p);
        }
        const STAT_COUNTER errors = lwip_stats.memp[MEMP_PBUF_POOL].err;
        EXPECT_EQ(pbuf_alloc(PBUF_RAW, 100, PBUF_POOL), nullptr);
        EXPECT_EQ(lwip_stats.memp[MEMP_PBUF_POOL].err, errors + 1);
        pbuf_free(taken.back());
        taken.pop_back();
        struct pbuf* again = pbuf_alloc(PBUF_RAW, 100, PBUF_POOL);
        EXPECT_NE(again, nullptr);
        pbuf_free(again);
        for(struct pbuf* p : taken) pbuf_free(p);

        struct pbuf* big = pbuf_alloc(PBUF_RAW, 4000, PBUF_POOL);
        ASSERT_NE(big, nullptr);
        // Three buffers are needed when each holds 1,334 to 1,999 bytes; with 1,514, for example,
        // they carry 1,514, 1,514 and 972.
        EXPECT_EQ(pbuf_clen(big), 3u);
        EXPECT_EQ(big->tot_len, 4000u);
        const std::vector<uint8_t> data = random_bytes(4000, 9);
        EXPECT_EQ(pbuf_take(big, data.data(), 4000), ERR_OK);
        std::vector<uint8_t> out(1000);
        EXPECT_EQ(pbuf_copy_partial(big, out.data(), 1000, 1500), 1000u);
        EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin() + 1500));
        // 3999 is the last valid index. One past it the `try` form answers -1, which no byte value
        // can be mistaken for.
        EXPECT_EQ(pbuf_get_at(big, 3999), data[3999]);
        EXPECT_EQ(pbuf_try_get_at(big, 4000), -1);
        pbuf_free(big);
        // A single free of the head released the whole chain, and nothing taken earlier is still
        // out.
        EXPECT_EQ(lwip_stats.memp[MEMP_PBUF_POOL].used, 0u);
    });
}

TEST(LwipPbuf, HeadersMoveWithinTheBufferOnly) {
    vexa_test_boot([] {
        lwip_init();
        // The layer's value is the number of bytes kept free in front of the data, which is why
        // the same constant serves as the header size below.
        struct pbuf* p = pbuf_alloc(PBUF_TRANSPORT, 10, PBUF_RAM);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(pbuf_add_header(p, PBUF_TRANSPORT), 0);
        EXPECT_EQ(p->len, 10u + PBUF_TRANSPORT);
        EXPECT_NE(pbuf_add_header(p, 1), 0);  // nothing in front any more
        EXPECT_EQ(pbuf_remove_header(p, PBUF_TRANSPORT), 0);
        // The buffer is back to 10 bytes, so removing 11 is refused and changes nothing; the next
        // line then cuts 4 and leaves 6.
        EXPECT_NE(pbuf_remove_header(p, 11), 0);
        EXPECT_EQ(pbuf_header(p, -4), 0);
        EXPECT_EQ(p->tot_len, 6u);
        struct pbuf* ref = pbuf_alloc(PBUF_RAW, 5, PBUF_REF);
        // A reference buffer points at memory the stack did not allocate, so it cannot assume any
        // room in front of it.
        EXPECT_NE(pbuf_add_header(ref, 1), 0);
        // The chain takes over `ref`: 6 + 5 gives 11 bytes, index 6 is the first byte of the
        // second buffer, and freeing `p` releases both.
        pbuf_cat(p, ref);
        EXPECT_EQ(p->tot_len, 11u);
        ref->payload = const_cast<char*>("abcde");
        EXPECT_EQ(pbuf_get_at(p, 6), 'a');
        pbuf_free(p);
    });
}

}  // namespace
