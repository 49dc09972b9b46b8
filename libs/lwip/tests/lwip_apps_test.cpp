// The stack's applications against real peers in the LAN namespace: the DHCP
// client against dnsmasq, the mDNS responder against dig, the iperf server
// against iperf 2. Frames cross the test driver both ways.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "lwip/dhcp.h"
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

    // dnsmasq as the LAN's DHCP server only (no DNS), its leases in the test's folder.
    void start_dnsmasq() {
        const std::string cmd = "dnsmasq --keep-in-foreground --user=root --port=0 --no-resolv --no-hosts "
                                "--interface=lan0 --bind-interfaces --dhcp-authoritative "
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

}  // namespace
