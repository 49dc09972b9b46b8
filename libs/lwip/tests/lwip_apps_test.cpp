// The stack's applications against real peers in the LAN namespace: the DHCP
// client against dnsmasq, the mDNS responder against dig, the iperf server
// against iperf 2. Frames cross the test driver both ways.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "lwip/apps/lwiperf.h"
#include "lwip/apps/mdns.h"
#include "lwip/dhcp.h"
#include "lwip/dns.h"
#include "lwip/init.h"
#include "lwip/tcpip.h"
#include "lwip_test_support.h"
#include "net_harness.h"
#include "vexa_hal_bus.h"
#include "vexa_hal_random.h"
#include "vexa_test_boot.h"

namespace {

const char* const lan_ip = "192.168.47.1";

VexaTestBoot real_clock() {
    VexaTestBoot boot;
    boot.clock = sim::kernel::ClockMode::Real;
    return boot;
}

// Polls `done` every 50 ms for at most `seconds`; whether it came true.
bool within(double seconds, const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while(std::chrono::steady_clock::now() < end) {
        if(done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for(size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

class LwipApps : public ::testing::Test {
protected:
    void SetUp() override {
        if(getuid() != 0) GTEST_SKIP() << "network namespaces need root";
        ASSERT_TRUE(harness_.ok());
        char tmpl[] = "/tmp/k47-lwip-apps-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        if(!dir_.empty()) std::system(("rm -rf " + dir_).c_str());
    }

    // Starts the stack with the test driver on the LAN's TAP, `address` on the interface.
    void start(const char* address) {
        // Transaction ids and the responder's probes take the HAL's random numbers.
        vexa_hal_bus_init_early();
        vexa_hal_random_init();
        lwip_test_start_stack();
        tap_ = harness_.open_tap(k47net::Role::Lan);
        ASSERT_GE(tap_, 0);
        test_wire_add(&wire_, tap_, address, address[0] == '0' ? "0.0.0.0" : "255.255.255.0", true);
        lwip_test_on_tcpip([&] { netif_set_hostname(&wire_.netif, "k47"); });
    }
    void stop() {
        test_wire_stop(&wire_);
        close(tap_);
    }

    // dnsmasq as the LAN's DHCP server only (no DNS of its own, two DNS servers offered), its
    // leases in the test's folder.
    void start_dnsmasq() {
        const std::string cmd = "dnsmasq --keep-in-foreground --user=root --port=0 --no-resolv --no-hosts "
                                "--interface=lan0 --bind-interfaces --dhcp-authoritative "
                                "--dhcp-option=6,192.168.47.1,192.168.47.2 "
                                "--dhcp-range=192.168.47.100,192.168.47.109,255.255.255.0,2m "
                                "--dhcp-leasefile=" + dir_ + "/leases --pid-file=" + dir_ + "/dnsmasq.pid " +
                                "--log-dhcp --log-facility=" + dir_ + "/dnsmasq.log >/dev/null 2>&1 &";
        ASSERT_EQ(harness_.run_in(k47net::Role::Lan, cmd), 0);
        // Ready once it listens on port 67 (0x43).
        ASSERT_TRUE(within(20, [&] { return harness_.run_in(k47net::Role::Lan, "grep -q \":0043 \" /proc/net/udp") == 0; }))
            << "dnsmasq did not start";
    }

    std::string leases() const { return read_file(dir_ + "/leases"); }

    k47net::Harness harness_;
    std::string dir_;
    TestWire wire_;
    int tap_ = -1;
};

using LwipDhcp = LwipApps;

TEST_F(LwipDhcp, TakesAnAddressFromDnsmasqRenewsItAndGivesItBack) {
    start_dnsmasq();
    vexa_test_boot(real_clock(), [&] {
        start("0.0.0.0");
        err_t started = ERR_VAL;
        lwip_test_on_tcpip([&] { started = dhcp_start(&wire_.netif); });
        ASSERT_EQ(started, ERR_OK);
        auto supplied = [&] {
            u8_t yes = 0;
            lwip_test_on_tcpip([&] { yes = dhcp_supplied_address(&wire_.netif); });
            return yes != 0;
        };
        ASSERT_TRUE(within(60, supplied)) << read_file(dir_ + "/dnsmasq.log");
        char addr[16], mask[16], gw[16];
        lwip_test_on_tcpip([&] {
            ip4addr_ntoa_r(netif_ip4_addr(&wire_.netif), addr, sizeof(addr));
            ip4addr_ntoa_r(netif_ip4_netmask(&wire_.netif), mask, sizeof(mask));
            ip4addr_ntoa_r(netif_ip4_gw(&wire_.netif), gw, sizeof(gw));
        });
        EXPECT_EQ(std::string(addr).rfind("192.168.47.10", 0), 0u) << addr;
        EXPECT_STREQ(mask, "255.255.255.0");
        EXPECT_STREQ(gw, lan_ip);
        // The DNS servers offered are the stack's now, read from this thread.
        EXPECT_STREQ(ipaddr_ntoa(dns_getserver(0)), "192.168.47.1");
        EXPECT_STREQ(ipaddr_ntoa(dns_getserver(1)), "192.168.47.2");
        // The server holds the lease under the driver's address and the host name sent.
        const std::string held = leases();
        EXPECT_NE(held.find("02:47:00:00:00:14 " + std::string(addr) + " k47"), std::string::npos) << held;
        // The address works: the LAN reaches the device through the driver.
        int ping_status = -1;
        const std::string ping = harness_.output_in(k47net::Role::Lan, std::string("ping -c 1 -W 10 ") + addr + " 2>&1; s=$?; ip neigh; exit $s", &ping_status);
        EXPECT_EQ(ping_status, 0) << ping;

        err_t renewed = ERR_VAL;
        lwip_test_on_tcpip([&] { renewed = dhcp_renew(&wire_.netif); });
        EXPECT_EQ(renewed, ERR_OK);
        // A second acknowledgement of the same address, and the address kept.
        const std::string ack = "DHCPACK(lan0) " + std::string(addr);
        EXPECT_TRUE(within(30, [&] { return count(read_file(dir_ + "/dnsmasq.log"), ack) >= 2; }))
            << read_file(dir_ + "/dnsmasq.log");
        EXPECT_TRUE(supplied());

        lwip_test_on_tcpip([&] { dhcp_release_and_stop(&wire_.netif); });
        lwip_test_on_tcpip([&] { EXPECT_TRUE(ip4_addr_isany(netif_ip4_addr(&wire_.netif))); });
        EXPECT_FALSE(supplied());
        // The DNS servers went with the lease.
        EXPECT_TRUE(ip_addr_isany(dns_getserver(0)));
        EXPECT_TRUE(ip_addr_isany(dns_getserver(1)));
        // The release reached the server: it forgets the lease.
        EXPECT_TRUE(within(30, [&] { return leases().find(addr) == std::string::npos; })) << leases();
        lwip_test_on_tcpip([&] { dhcp_cleanup(&wire_.netif); });
        stop();
    });
}

TEST_F(LwipDhcp, WithoutAServerItKeepsAskingAndSuppliesNothing) {
    vexa_test_boot(real_clock(), [&] {
        start("0.0.0.0");
        lwip_test_on_tcpip([&] { ASSERT_EQ(dhcp_start(&wire_.netif), ERR_OK); });
        // Discovers go out through the driver again and again (1 s, 2 s, ... apart).
        EXPECT_TRUE(within(30, [&] { return wire_.frames_out >= 3; }));
        lwip_test_on_tcpip([&] {
            EXPECT_EQ(dhcp_supplied_address(&wire_.netif), 0);
            EXPECT_EQ(netif_dhcp_data(&wire_.netif)->state, DHCP_STATE_SELECTING);
            EXPECT_TRUE(ip4_addr_isany(netif_ip4_addr(&wire_.netif)));
            dhcp_stop(&wire_.netif);
            EXPECT_EQ(netif_dhcp_data(&wire_.netif)->state, DHCP_STATE_OFF);
            dhcp_cleanup(&wire_.netif);
        });
        stop();
    });
}

TEST_F(LwipDhcp, StartRefusesNoInterfaceAndTooSmallAnMtu) {
    vexa_test_boot(real_clock(), [&] {
        start("0.0.0.0");
        lwip_test_on_tcpip([&] {
            EXPECT_EQ(dhcp_start(nullptr), ERR_ARG);
            const u16_t mtu = wire_.netif.mtu;
            wire_.netif.mtu = 575;
            EXPECT_EQ(dhcp_start(&wire_.netif), ERR_MEM);
            wire_.netif.mtu = mtu;
            EXPECT_EQ(dhcp_renew(&wire_.netif), ERR_VAL);  // nothing to renew
            EXPECT_EQ(dhcp_supplied_address(nullptr), 0);
        });
        stop();
    });
}

using LwipMdns = LwipApps;

const char* const device_ip = "192.168.47.20";

void http_txt(struct mdns_service* service, void* userdata) {
    (void)userdata;
    EXPECT_EQ(mdns_resp_add_service_txtitem(service, "path=/", 6), ERR_OK);
}

// The responder as the USB network sets it up: host name, the web service, announced.
void start_responder(struct netif* netif) {
    lwip_test_on_tcpip([&] {
        mdns_resp_init();
        ASSERT_EQ(mdns_resp_add_netif(netif, "k47"), ERR_OK);
        ASSERT_EQ(mdns_resp_add_service(netif, "httpd", "_http", DNSSD_PROTO_TCP, 80, http_txt, nullptr), 0);
        mdns_resp_announce(netif);
    });
}

// dig asks as a one-shot querier (RFC 6762, 5.1): sent to the device, answered by unicast.
// (dig takes no answer from another address than the one it asked, so not the group.)
TEST_F(LwipMdns, DigResolvesTheHostAndFindsTheWebService) {
    vexa_test_boot(real_clock(), [&] {
        start(device_ip);
        start_responder(&wire_.netif);
        struct Case {
            const char* query;
            const char* expect;
        };
        const Case cases[] = {
            {"k47.local A", "192.168.47.20"},
            {"K47.LOCAL A", "192.168.47.20"},
            {"-x 192.168.47.20", "k47.local."},
            {"_services._dns-sd._udp.local PTR", "_http._tcp.local."},
            {"_http._tcp.local PTR", "httpd._http._tcp.local."},
            {"httpd._http._tcp.local SRV", "0 0 80 k47.local."},
            {"httpd._http._tcp.local TXT", "\"path=/\""},
        };
        for(const Case& c : cases) {
            int status = -1;
            const std::string out = harness_.output_in(
                k47net::Role::Lan, std::string("dig +short +tries=3 +timeout=5 -p 5353 @") + device_ip + " " + c.query,
                &status);
            EXPECT_EQ(status, 0) << c.query;
            EXPECT_NE(out.find(c.expect), std::string::npos) << c.query << ": " << out;
        }
        // Names it does not hold get no answer.
        const std::string none = harness_.output_in(
            k47net::Role::Lan, "dig +short +tries=1 +timeout=2 -p 5353 @192.168.47.20 other.local A");
        EXPECT_EQ(none.find("192.168.47.20\n"), std::string::npos) << none;
        lwip_test_on_tcpip([&] { EXPECT_EQ(mdns_resp_remove_netif(&wire_.netif), ERR_OK); });
        stop();
    });
}

TEST_F(LwipMdns, AnnouncesItsRecordsToTheGroupAndSaysGoodbye) {
    vexa_test_boot(real_clock(), [&] {
        start(device_ip);
        // A listener on the LAN in the group, as every mDNS cache is.
        const int fd = harness_.socket_in(k47net::Role::Lan, SOCK_DGRAM);
        const int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_port = htons(5353);
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof(any)), 0);
        ip_mreq mreq{};
        mreq.imr_multiaddr.s_addr = htonl(0xe00000fb);
        mreq.imr_interface.s_addr = htonl(0xc0a82f01);
        ASSERT_EQ(setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof(mreq)), 0);
        timeval tv{20, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        start_responder(&wire_.netif);
        const std::string host("\x03k47\x05local", 11);  // with the root's empty label
        const std::string srv_target = std::string("\x00\x00\x00\x00\x00\x50", 6) + host;
        // Two announcements, each with the address, the service and its target.
        for(int i = 0; i < 2; i++) {
            char buf[1500];
            const ssize_t n = recv(fd, buf, sizeof(buf), 0);
            ASSERT_GT(n, 12) << "announcement " << i;
            const std::string msg(buf, (size_t)n);
            EXPECT_EQ(msg[2] & 0x80, 0x80);  // a response
            EXPECT_NE(msg.find(host + std::string("\x00\x01\x80\x01", 4)), std::string::npos);  // A, flush
            EXPECT_NE(msg.find(std::string("\x05httpd\x05_http\x04_tcp", 17)), std::string::npos);
            EXPECT_NE(msg.find(srv_target), std::string::npos);
            EXPECT_NE(msg.find(std::string("\x06path=/", 7)), std::string::npos);
        }
        // A querier of the group (from port 5353) gets its answer through the group.
        in_addr lan{};
        lan.s_addr = htonl(0xc0a82f01);
        setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &lan, sizeof(lan));
        const std::string query = std::string("\x00\x00\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00", 12) + host +
                                  std::string("\x00\x01\x00\x01", 4);
        sockaddr_in group{};
        group.sin_family = AF_INET;
        group.sin_port = htons(5353);
        group.sin_addr.s_addr = htonl(0xe00000fb);
        ASSERT_EQ(sendto(fd, query.data(), query.size(), 0, reinterpret_cast<sockaddr*>(&group), sizeof(group)),
                  (ssize_t)query.size());
        std::string answer;
        for(int i = 0; i < 4 && answer.empty(); i++) {  // its own query comes back first
            char buf[1500];
            const ssize_t n = recv(fd, buf, sizeof(buf), 0);
            ASSERT_GT(n, 12);
            if(buf[2] & 0x80) answer.assign(buf, (size_t)n);
        }
        EXPECT_NE(answer.find(host + std::string("\x00\x01\x80\x01", 4)), std::string::npos);
        EXPECT_NE(answer.find(std::string("\xc0\xa8\x2f\x14", 4)), std::string::npos);  // 192.168.47.20

        lwip_test_on_tcpip([&] { EXPECT_EQ(mdns_resp_remove_netif(&wire_.netif), ERR_OK); });
        char buf[1500];
        const ssize_t n = recv(fd, buf, sizeof(buf), 0);
        ASSERT_GT(n, 12);
        // The goodbye: the address record with TTL 0.
        EXPECT_NE(std::string(buf, (size_t)n).find(host + std::string("\x00\x01\x80\x01\x00\x00\x00\x00", 8)),
                  std::string::npos);
        close(fd);
        stop();
    });
}

TEST_F(LwipMdns, RefusesBadNamesAndRepeatedInterfaces) {
    vexa_test_boot(real_clock(), [&] {
        start(device_ip);
        lwip_test_on_tcpip([&] {
            mdns_resp_init();
            const std::string long_label(64, 'a');
            EXPECT_EQ(mdns_resp_add_netif(&wire_.netif, ""), ERR_VAL);
            EXPECT_EQ(mdns_resp_add_netif(&wire_.netif, long_label.c_str()), ERR_VAL);
            EXPECT_EQ(mdns_resp_add_service(&wire_.netif, "x", "_http", DNSSD_PROTO_TCP, 80, nullptr, nullptr), ERR_VAL);
            ASSERT_EQ(mdns_resp_add_netif(&wire_.netif, "k47"), ERR_OK);
            EXPECT_EQ(mdns_resp_add_netif(&wire_.netif, "k47"), ERR_USE);
            EXPECT_EQ(mdns_resp_add_service(&wire_.netif, "httpd", "_http", DNSSD_PROTO_TCP, 80, nullptr, nullptr), 0);
            // One service slot on this board.
            EXPECT_EQ(mdns_resp_add_service(&wire_.netif, "other", "_http", DNSSD_PROTO_TCP, 81, nullptr, nullptr), ERR_MEM);
            EXPECT_EQ(mdns_resp_del_service(&wire_.netif, 0), ERR_OK);
            EXPECT_EQ(mdns_resp_del_service(&wire_.netif, 0), ERR_VAL);
            EXPECT_EQ(mdns_resp_remove_netif(&wire_.netif), ERR_OK);
            EXPECT_EQ(mdns_resp_remove_netif(&wire_.netif), ERR_VAL);
        });
        stop();
    });
}

struct IperfReport {
    enum lwiperf_report_type type;
    std::string local, remote;
    u16_t local_port, remote_port;
    u32_t bytes, ms, kbits;
};

struct IperfReports {
    std::mutex lock;
    std::vector<IperfReport> list;
    size_t size() {
        std::lock_guard<std::mutex> g(lock);
        return list.size();
    }
    IperfReport at(size_t i) {
        std::lock_guard<std::mutex> g(lock);
        return list.at(i);
    }
};

void iperf_report(void* arg, enum lwiperf_report_type type, const ip_addr_t* local, u16_t local_port,
                  const ip_addr_t* remote, u16_t remote_port, u32_t bytes, u32_t ms, u32_t kbits) {
    IperfReports* r = static_cast<IperfReports*>(arg);
    char l[16], m[16];
    ip4addr_ntoa_r(local, l, sizeof(l));
    ip4addr_ntoa_r(remote, m, sizeof(m));
    std::lock_guard<std::mutex> g(r->lock);
    r->list.push_back({type, l, m, local_port, remote_port, bytes, ms, kbits});
}

class LwipIperf : public LwipApps {
protected:
    // The stack with the test driver on the LAN and the iperf server on port 5001.
    void* start_iperf(IperfReports* reports) {
        start(device_ip);
        void* session = nullptr;
        lwip_test_on_tcpip([&] { session = lwiperf_start_tcp_server_default(iperf_report, reports); });
        return session;
    }
};

TEST_F(LwipIperf, Iperf2ClientsTestIsCountedAndReported) {
    vexa_test_boot(real_clock(), [&] {
        IperfReports reports;
        void* session = start_iperf(&reports);
        ASSERT_NE(session, nullptr);
        int status = -1;
        const std::string out =
            harness_.output_in(k47net::Role::Lan, std::string("iperf -c ") + device_ip + " -n 20M 2>&1", &status);
        EXPECT_EQ(status, 0) << out;
        ASSERT_TRUE(within(60, [&] { return reports.size() == 1; })) << out;
        const IperfReport r = reports.at(0);
        EXPECT_EQ(r.type, LWIPERF_TCP_DONE_SERVER);
        EXPECT_EQ(r.local, device_ip);
        EXPECT_EQ(r.local_port, LWIPERF_TCP_PORT_DEFAULT);
        EXPECT_EQ(r.remote, lan_ip);
        // All the client sent: 20 MiB (and at most its settings header more).
        EXPECT_GE(r.bytes, 20u << 20);
        EXPECT_LE(r.bytes, (20u << 20) + 4096) << out;
        EXPECT_GT(r.ms, 0u);
        EXPECT_EQ(r.kbits, (u32_t)(((uint64_t)r.bytes * 8) / r.ms));
        std::printf("iperf: %u bytes in %u ms, %u kbit/s; the client says:\n%s", r.bytes, r.ms, r.kbits, out.c_str());
        lwip_test_on_tcpip([&] { lwiperf_abort(session); });
        stop();
    });
}

TEST_F(LwipIperf, AResetByTheClientAndAnAbortHereAreReportedAsSuch) {
    vexa_test_boot(real_clock(), [&] {
        IperfReports reports;
        void* session = start_iperf(&reports);
        ASSERT_NE(session, nullptr);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(LWIPERF_TCP_PORT_DEFAULT);
        ip4_addr_t a;
        ip4addr_aton(device_ip, &a);
        to.sin_addr.s_addr = a.addr;
        const char data[1000] = {};
        auto client = [&] {
            const int fd = harness_.socket_in(k47net::Role::Lan, SOCK_STREAM);
            EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)), 0);
            EXPECT_EQ(send(fd, data, sizeof(data), 0), (ssize_t)sizeof(data));
            return fd;
        };
        // One test keeps running; a second one, connected after it, is reset by its client
        // (and so, once that is reported, the first was accepted before it).
        const int running = client();
        const int reset = client();
        linger l{1, 0};
        setsockopt(reset, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
        close(reset);
        ASSERT_TRUE(within(30, [&] { return reports.size() == 1; }));
        EXPECT_EQ(reports.at(0).type, LWIPERF_TCP_ABORTED_REMOTE);
        EXPECT_EQ(reports.at(0).remote, lan_ip);
        // The server stops while the first runs.
        lwip_test_on_tcpip([&] { lwiperf_abort(session); });
        ASSERT_EQ(reports.size(), 2u);
        EXPECT_EQ(reports.at(1).type, LWIPERF_TCP_ABORTED_LOCAL);
        EXPECT_LE(reports.at(1).bytes, sizeof(data));
        close(running);
        // Nobody listens any more.
        const int late = harness_.socket_in(k47net::Role::Lan, SOCK_STREAM);
        EXPECT_NE(connect(late, reinterpret_cast<sockaddr*>(&to), sizeof(to)), 0);
        close(late);
        stop();
    });
}

}  // namespace
