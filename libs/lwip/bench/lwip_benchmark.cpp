// TCP throughput and round-trip time through the device's netif driver (a
// peer in the LAN namespace, the stack's socket echo on the device) against
// a direct loopback socket pair on the same machine. The ratios are the
// counters "vs_loopback".
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "core/thread.h"
#include "lwip/ip4_addr.h"
#include "lwip_test_support.h"
#include "net_harness.h"
#include "vexa_hal_bus.h"
#include "vexa_hal_random.h"
#include "vexa_test_boot.h"

extern "C" {
// Times the same echo traffic over two connections, one into the device's stack and one that stays
// on the host. main starts both echo servers, connects to each and registers four benchmarks
// around throughput and round_trip. Their order matters: the loopback runs divide by totals that
// the device runs have left in shared variables. The connections stay open throughout, so a
// measurement must read back all it sent before the next begins.
int lwip_socket(int domain, int type, int protocol);
int lwip_bind(int s, const void* name, uint32_t namelen);
int lwip_listen(int s, int backlog);
int lwip_accept(int s, void* addr, uint32_t* addrlen);
ssize_t lwip_recv(int s, void* mem, size_t len, int flags);
ssize_t lwip_send(int s, const void* dataptr, size_t size, int flags);
int lwip_close(int s);
int lwip_setsockopt(int s, int level, int optname, const void* optval, uint32_t optlen);
void lwip_socket_thread_init(void);
}

namespace {

constexpr size_t chunk = 64 * 1024;
// The first pair holds bytes echoed and the second the number of round trips; main divides by the
// elapsed time.
double device_rate = 0, loopback_rate = 0, device_rtt = 0, loopback_rtt = 0;

// The stack's own address layout, with a length byte in front of a one-byte family. The host's
// sockaddr_in differs, so the two must not be swapped between the lwip_ calls and the host's.
struct StackSockaddrIn {
    uint8_t sin_len;
    uint8_t sin_family;
    uint16_t sin_port;
    uint32_t sin_addr;
    char sin_zero[8];
};

// The device's echo: every byte back, one connection per thread.
int32_t device_echo(void* context) {
    const int listener = *static_cast<int*>(context);
    lwip_socket_thread_init();
    for(;;) {
        const int s = lwip_accept(listener, nullptr, nullptr);
        if(s < 0) break;
        const int on = 1;
        lwip_setsockopt(s, 6, 0x01, &on, sizeof(on));
        std::vector<uint8_t> buf(chunk);
        for(;;) {
            const ssize_t n = lwip_recv(s, buf.data(), buf.size(), 0);
            if(n <= 0) break;
            ssize_t off = 0;
            // One send may take only part of the data, so the loop goes on from where it stopped.
            // A byte left out here would leave the measuring side waiting for the rest of its
            // chunk.
            while(off < n) {
                const ssize_t w = lwip_send(s, buf.data() + off, (size_t)(n - off), 0);
                if(w <= 0) break;
                off += w;
            }
        }
        lwip_close(s);
    }
    return 0;
}

// Serves one connection at a time and returns to accept when the peer closes.
void host_echo(int listener) {
    for(;;) {
        const int s = accept(listener, nullptr, nullptr);
        if(s < 0) return;
        const int on = 1;
        // Lets a last, partly filled segment go out without waiting for earlier data to be
        // acknowledged, which would distort the timing.
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
        std::vector<uint8_t> buf(chunk);
        for(;;) {
            const ssize_t n = recv(s, buf.data(), buf.size(), 0);
            if(n <= 0) break;
            send(s, buf.data(), (size_t)n, MSG_NOSIGNAL);
        }
        close(s);
    }
}

// Takes a socket the caller has already made, because the caller decides which namespace it
// belongs to. The port is in host order. Returns the same descriptor, or -1 if connecting fails.
int connect_to(int fd, const char* ip, uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    ip4_addr_t a;
    ip4addr_aton(ip, &a);
    // ip4addr_aton already yields network byte order, so unlike the port the address is copied as
    // it is.
    sa.sin_addr.s_addr = a.addr;
    if(connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) return -1;
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    return fd;
}

// Sends `chunk` bytes and reads them back, per iteration.
void throughput(benchmark::State& state, int fd, double* rate) {
    std::vector<uint8_t> out(chunk, 0x5A), in(chunk);
    for(auto _ : state) {
        // Sends from a second thread because the echo starts coming back before the whole chunk is
        // out. If nobody read meanwhile, the buffers in both directions could fill and each side
        // would wait for the other.
        std::thread writer([&] { send(fd, out.data(), out.size(), MSG_NOSIGNAL); });
        size_t got = 0;
        // The echo arrives in pieces of varying size, so they are added up to a full chunk. Each
        // read overwrites the start of the buffer: only the amount counts, the content is not
        // compared.
        while(got < chunk) {
            const ssize_t n = recv(fd, in.data(), in.size(), 0);
            if(n <= 0) break;
            got += (size_t)n;
        }
        writer.join();
    }
    // Counts each byte once, although it travels there and back.
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)chunk);
    *rate = (double)state.iterations() * chunk;
}

// Keeps one byte in flight: the next leaves only after the last has returned, so an iteration is
// one full trip.
void round_trip(benchmark::State& state, int fd, double* count) {
    uint8_t b = 1;
    for(auto _ : state) {
        send(fd, &b, 1, MSG_NOSIGNAL);
        recv(fd, &b, 1, 0);
    }
    *count = (double)state.iterations();
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    k47net::Harness harness;
    if(!harness.ok()) return 1;
    VexaTestBoot boot;
    // The durations are taken with steady_clock, so the kernel's clock has to run in real time as
    // well.
    boot.clock = sim::kernel::ClockMode::Real;
    vexa_test_boot(boot, [&] {
        vexa_hal_bus_init_early();
        vexa_hal_random_init();
        lwip_test_start_stack();
        static TestWire wire;
        test_wire_add(&wire, harness.open_tap(k47net::Role::Lan), "192.168.47.20", "255.255.255.0", true);
        // Static because the echo thread is given its address and reads it after it has started.
        static int listener = lwip_socket(2, 1, 0);
        StackSockaddrIn a{sizeof(StackSockaddrIn), 2, htons(7), 0, {}};
        lwip_bind(listener, &a, sizeof(a));
        lwip_listen(listener, 4);
        vexa_thread_start(vexa_thread_alloc_ex("EchoSrv", 4096, device_echo, &listener));

        const int host_listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in lo{};
        lo.sin_family = AF_INET;
        lo.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port in lo is still 0, so the system picks a free one; getsockname writes it back
        // into lo for the connection below.
        bind(host_listener, reinterpret_cast<sockaddr*>(&lo), sizeof(lo));
        socklen_t len = sizeof(lo);
        getsockname(host_listener, reinterpret_cast<sockaddr*>(&lo), &len);
        listen(host_listener, 4);
        std::thread(host_echo, host_listener).detach();

        const int dev_fd = connect_to(harness.socket_in(k47net::Role::Lan, SOCK_STREAM), "192.168.47.20", 7);
        const int lo_fd = connect_to(socket(AF_INET, SOCK_STREAM, 0), "127.0.0.1", ntohs(lo.sin_port));
        // The benchmarks capture these by reference, which holds because they run before this
        // function returns.
        double dev_time = 0, lo_time = 0, dev_rt_time = 0, lo_rt_time = 0;
        // 160 iterations of 64 KiB make 10 MiB. With a fixed count there are no trial runs, so
        // bytes and time belong to the same run.
        benchmark::RegisterBenchmark("TcpEcho/DeviceDriver", [&](benchmark::State& s) {
            const auto t0 = std::chrono::steady_clock::now();
            throughput(s, dev_fd, &device_rate);
            dev_time = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        })->Iterations(160);
        benchmark::RegisterBenchmark("TcpEcho/Loopback", [&](benchmark::State& s) {
            const auto t0 = std::chrono::steady_clock::now();
            throughput(s, lo_fd, &loopback_rate);
            lo_time = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            // Higher is better: 10 MiB in 2 s against 10 MiB in 0.5 s gives 0.25.
            s.counters["vs_loopback"] = (device_rate / dev_time) / (loopback_rate / lo_time);
        })->Iterations(160);
        benchmark::RegisterBenchmark("RoundTrip/DeviceDriver", [&](benchmark::State& s) {
            const auto t0 = std::chrono::steady_clock::now();
            round_trip(s, dev_fd, &device_rtt);
            dev_rt_time = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        })->Iterations(2000);
        benchmark::RegisterBenchmark("RoundTrip/Loopback", [&](benchmark::State& s) {
            const auto t0 = std::chrono::steady_clock::now();
            round_trip(s, lo_fd, &loopback_rtt);
            lo_rt_time = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            // Here the ratio compares time per trip, so lower is better: 200 against 50
            // microseconds gives 4.
            s.counters["vs_loopback"] = (dev_rt_time / device_rtt) / (lo_rt_time / loopback_rtt);
        })->Iterations(2000);
        benchmark::RunSpecifiedBenchmarks();
        close(dev_fd);
        close(lo_fd);
    });
    benchmark::Shutdown();
    return 0;
}
