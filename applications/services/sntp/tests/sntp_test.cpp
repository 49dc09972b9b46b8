// The SNTP service: the clock set from a server time with the logged texts,
// the answers the client takes, an exchange against chronyd in the LAN
// namespace with the time server's name from dnsmasq there (the network's DNS
// server), a silent server (retried by the service's own loop, no hang), no
// DNS server or no answer for the name, and no exchange without Wi-Fi.
#include <gtest/gtest.h>
#include <sim/kernel/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "core/kernel.h"
#include "core/log.h"
#include "core/record.h"
#include "core/thread.h"
#include "lwip/dns.h"
#include "lwip/ip4_addr.h"
#include "lwip_test_support.h"
#include "net_harness.h"
#include "network.h"
#include "sntp_client.h"
#include "sntp_i.h"
#include "vexa_hal_bus.h"
#include "vexa_hal_random.h"
#include "vexa_hal_rtc.h"
#include "vexa_test_boot.h"

namespace {

std::atomic<bool> wifi_connected{false};

}  // namespace

extern "C" bool sntp_check_wifi_connected(void) {
    return wifi_connected;
}

namespace {

class StateFolder {
public:
    StateFolder() {
        char tmpl[] = "/tmp/k47-sntp-test-XXXXXX";
        path_ = ::mkdtemp(tmpl);
        ::setenv("K47_STATE_DIR", path_.c_str(), 1);
    }
    ~StateFolder() {
        ::unsetenv("K47_STATE_DIR");
        std::filesystem::remove_all(path_);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for(size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

void boot_rtc() {
    vexa_hal_rtc_init_early();
    vexa_hal_rtc_init();
}

TEST(Sntp, ServerTimeSetsTheClockFourHoursAheadAndLogsUtcAndTheAdjustment) {
    StateFolder state;
    vexa_test_boot([] {
        boot_rtc();
        vexa_test_log_capture();
        // 10 s slow against the server: 2023-11-15 02:13:10 local.
        DateTime slow = {2, 13, 10, 15, 11, 2023, 3};
        vexa_hal_rtc_set_datetime(&slow);
        sntp_apply_time(1700000000123ULL);
        DateTime now = {};
        vexa_hal_rtc_get_datetime(&now);
        EXPECT_EQ(now.year, 2023);
        EXPECT_EQ(now.month, 11);
        EXPECT_EQ(now.day, 15);
        EXPECT_EQ(now.hour, 2);
        EXPECT_EQ(now.minute, 13);
        EXPECT_EQ(now.second, 20);
        const std::string log = vexa_test_log_text();
        EXPECT_NE(log.find("[SntpTimeUpdate] \x1b[0mExact UTC time: 2023-11-14 22:13:20.123"), std::string::npos) << log;
        EXPECT_NE(log.find("Time adjustment from RTC: +10 seconds"), std::string::npos) << log;
    });
}

struct ParseCase {
    const char* what;
    uint8_t first;
    uint8_t stratum;
    uint64_t origin;
    uint32_t seconds;
    uint32_t size;
    bool ok;
    uint64_t ms;
};

void put64(uint8_t* p, uint64_t v) {
    for(int i = 7; i >= 0; i--) {
        p[i] = (uint8_t)v;
        v >>= 8;
    }
}

TEST(SntpClient, TakesOnlyAnAnswerToItsOwnRequestFromASynchronisedServer) {
    constexpr uint64_t origin = 0x1122334455667788ULL;
    // 2023-11-14 22:13:20 UTC as NTP seconds.
    constexpr uint32_t t2023 = 1700000000u + 2208988800u;
    const ParseCase cases[] = {
        {"server v4", 0x24, 2, origin, t2023, 48, true, 1700000000500ULL},
        {"server v3", 0x1c, 2, origin, t2023, 48, true, 1700000000500ULL},
        {"client mode", 0x23, 2, origin, t2023, 48, false, 0},
        {"kiss of death", 0x24, 0, origin, t2023, 48, false, 0},
        {"unsynchronised", 0xe4, 2, origin, t2023, 48, false, 0},
        {"someone else's", 0x24, 2, origin + 1, t2023, 48, false, 0},
        {"short", 0x24, 2, origin, t2023, 47, false, 0},
        {"no time", 0x24, 2, origin, 0, 48, false, 0},
        {"era 1", 0x24, 2, origin, 0x00000100u, 48, true, (0x100000100ULL - 2208988800ULL) * 1000ULL + 500ULL},
    };
    for(const ParseCase& c : cases) {
        SCOPED_TRACE(c.what);
        uint8_t packet[48] = {};
        packet[0] = c.first;
        packet[1] = c.stratum;
        put64(packet + 24, c.origin);
        put64(packet + 40, ((uint64_t)c.seconds << 32) | 0x80000000u);
        uint64_t ms = 0;
        EXPECT_EQ(sntp_client_parse(packet, c.size, origin, &ms), c.ok);
        if(c.ok) EXPECT_EQ(ms, c.ms);
    }
}

// The service in manual time: periods are skipped over, and near an
// exchange time moves one tick per host millisecond so that the server's
// answer can arrive. The device's namespace reaches the LAN's over a veth
// pair here (frames through the firmware's driver are the stack's suite's
// business), so no thread of the test waits outside the kernel.
class SntpService : public ::testing::Test {
protected:
    void SetUp() override {
        if(getuid() != 0) GTEST_SKIP() << "network namespaces need root";
        ASSERT_TRUE(harness_.ok());
        const std::string dev = harness_.ns(k47net::Role::Device), lan = harness_.ns(k47net::Role::Lan);
        ASSERT_EQ(std::system(("ip link add vdev netns " + dev + " type veth peer name vlan netns " + lan).c_str()), 0);
        ASSERT_EQ(harness_.run_in(k47net::Role::Lan, "ip addr add 192.168.48.1/24 dev vlan && ip link set vlan up"), 0);
        ASSERT_EQ(harness_.run_in(k47net::Role::Device, "ip addr add 192.168.48.20/24 dev vdev && ip link set vdev up && "
                                                        "ip route add 192.168.47.0/24 via 192.168.48.1"),
                  0);
    }

    void start_chronyd() {
        const std::string conf = state_.path() + "/chrony.conf";
        std::ofstream(conf) << "local stratum 8\nallow all\nport 123\ncmdport 0\nbindcmdaddress /\n"
                            << "pidfile " << state_.path() << "/chronyd.pid\n";
        // chronyd -x leaves the host's clock alone and serves it; -d stays in front.
        ASSERT_EQ(harness_.run_in(k47net::Role::Lan, "chronyd -x -d -u root -f " + conf + " >" + state_.path() +
                                                         "/chronyd.log 2>&1 &"),
                  0);
        // Ready once it listens on its port (0x7B).
        for(int i = 0; i < 400; i++) {
            if(harness_.run_in(k47net::Role::Lan, "grep -q \":007B \" /proc/net/udp") == 0) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        FAIL() << "chronyd did not start";
    }

    // dnsmasq as the network's DNS server on the LAN's side of the veth pair (192.168.48.1);
    // it answers the time server's name with chronyd's address when `knows_name`, and logs
    // the queries it gets.
    void start_dnsmasq(bool knows_name) {
        const std::string known = knows_name ? std::string("--address=/") + SNTP_SERVER + "/192.168.47.1 " : "";
        ASSERT_EQ(harness_.run_in(k47net::Role::Lan,
                                  "dnsmasq --keep-in-foreground --user=root --port=53 --no-resolv --no-hosts "
                                  "--listen-address=192.168.48.1 --bind-interfaces " + known +
                                      "--log-queries --log-facility=" + state_.path() + "/dnsmasq.log --pid-file=" +
                                      state_.path() + "/dnsmasq.pid >/dev/null 2>&1 &"),
                  0);
        for(int i = 0; i < 400; i++) {
            if(harness_.run_in(k47net::Role::Lan, "grep -q \":0035 \" /proc/net/udp") == 0) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        FAIL() << "dnsmasq did not start";
    }

    std::string dnsmasq_log() {
        std::ifstream in(state_.path() + "/dnsmasq.log");
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // The DNS server as a lease or the static settings would give it.
    static void set_dns_server() {
        ip_addr_t server;
        IP4_ADDR(ip_2_ip4(&server), 192, 168, 48, 1);
        dns_setserver(0, &server);
    }

    void start_service() {
        vexa_hal_bus_init_early();
        vexa_hal_random_init();
        lwip_test_start_stack();
        vexa_record_create(RECORD_NETWORK, nullptr);
        boot_rtc();
        vexa_test_log_capture();
        srv_ = vexa_thread_alloc_ex("SntpSrv", 1024, sntp_srv, nullptr);
        vexa_thread_start(srv_);
        sim::kernel::time_settle();
    }

    // Moves time on one tick per host millisecond until the log holds `what`
    // `n` times or `ticks` have passed.
    bool run_until_log(const std::string& what, size_t n, uint32_t ticks) {
        for(uint32_t i = 0; i < ticks; i++) {
            if(count(vexa_test_log_text(), what) >= n) return true;
            sim::kernel::time_advance(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return count(vexa_test_log_text(), what) >= n;
    }

    StateFolder state_;
    k47net::Harness harness_;
    VexaThread* srv_ = nullptr;
};

constexpr uint32_t exchange_ticks = 2 * SNTP_CLIENT_TIMEOUT_MS;

TEST_F(SntpService, TimeFromChronydSetsTheClockAndThePeriodBecomesThreeHours) {
    start_chronyd();
    start_dnsmasq(true);
    wifi_connected = true;
    vexa_test_boot([&] {
        vexa_log_set_level(VexaLogLevelDebug);
        start_service();
        set_dns_server();
        sim::kernel::time_advance(SNTP_PERIOD_UNTIL_SUCCESS_MS - 1);
        EXPECT_EQ(count(vexa_test_log_text(), "Starting thread"), 0u);
        // A lost answer is retried at the next period; allow a few.
        bool ok = false;
        for(int period = 0; period < 4 && !ok; period++) {
            ok = run_until_log("SNTP time update successful", 1, exchange_ticks);
            if(!ok) sim::kernel::time_advance(SNTP_PERIOD_UNTIL_SUCCESS_MS - exchange_ticks);
        }
        ASSERT_TRUE(ok) << vexa_test_log_text();
        const long host_now = (long)time(nullptr);
        const long rtc = (long)vexa_hal_rtc_get_timestamp();
        EXPECT_LE(std::labs(rtc - (host_now + SNTP_RTC_OFFSET_S)), 2) << rtc << " vs " << host_now;
        const std::string log = vexa_test_log_text();
        EXPECT_NE(log.find("Exact UTC time: "), std::string::npos);
        EXPECT_NE(log.find("Time adjustment from RTC: "), std::string::npos);
        // The library's default time server, by name, through the network's DNS server.
        EXPECT_NE(log.find(std::string("[SntpTimeUpdate] \x1b[0m") + SNTP_SERVER + " is 192.168.47.1"), std::string::npos)
            << log;
        EXPECT_NE(dnsmasq_log().find(std::string("query[A] ") + SNTP_SERVER + " from 192.168.48.20"), std::string::npos)
            << dnsmasq_log();
        EXPECT_TRUE(run_until_log("[SntpTimeUpdate] \x1b[0mStop\r\n", 1, 1000));
        const size_t exchanges = count(vexa_test_log_text(), "Starting thread");
        // Nothing for (almost) three hours, then the next exchange.
        sim::kernel::time_advance(SNTP_PERIOD_AFTER_SUCCESS_MS - 2000);
        EXPECT_EQ(count(vexa_test_log_text(), "Starting thread"), exchanges);
        EXPECT_TRUE(run_until_log("Starting thread", exchanges + 1, 4000));
    });
}

TEST_F(SntpService, SilentServerEndsEachExchangeAndTheLoopTriesAgain) {
    start_dnsmasq(true);
    wifi_connected = true;
    vexa_test_boot([&] {
        vexa_log_set_level(VexaLogLevelDebug);
        start_service();
        set_dns_server();
        const std::string resolved = std::string(SNTP_SERVER) + " is 192.168.47.1";
        sim::kernel::time_advance(SNTP_PERIOD_UNTIL_SUCCESS_MS);
        EXPECT_EQ(count(vexa_test_log_text(), "[SntpSvc] \x1b[0mStarting thread"), 1u);
        // The name is looked up (time moving with the host's so that the answer can come) ...
        ASSERT_TRUE(run_until_log(resolved, 1, SNTP_CLIENT_DNS_TIMEOUT_MS)) << vexa_test_log_text();
        // ... and the client's time-out ends the exchange: 3 s without an answer.
        sim::kernel::time_advance(SNTP_CLIENT_TIMEOUT_MS - 20);
        EXPECT_EQ(count(vexa_test_log_text(), "Stopping thread"), 0u);
        sim::kernel::time_advance(100);
        EXPECT_EQ(count(vexa_test_log_text(), "[SntpTimeUpdate] \x1b[0mStopping thread"), 1u);
        // The loop was never blocked and tries again a period later.
        sim::kernel::time_advance(SNTP_PERIOD_UNTIL_SUCCESS_MS);
        ASSERT_TRUE(run_until_log(resolved, 2, SNTP_CLIENT_DNS_TIMEOUT_MS)) << vexa_test_log_text();
        sim::kernel::time_advance(SNTP_CLIENT_TIMEOUT_MS + 100);
        const std::string log = vexa_test_log_text();
        EXPECT_EQ(count(log, "[SntpSvc] \x1b[0mStarting thread"), 2u) << log;
        EXPECT_EQ(count(log, "[SntpTimeUpdate] \x1b[0mStop\r\n"), 2u) << log;
        EXPECT_EQ(log.find("SNTP time update successful"), std::string::npos);
        EXPECT_EQ(log.find("Exact UTC time"), std::string::npos);
    });
}

// Without a DNS server from the network the name is not looked up at all (no built-in
// resolver); with one that does not know the name the exchange ends after its answer. Neither
// sends a request anywhere, and the next period tries again.
TEST_F(SntpService, WithoutADnsServerOrAnAnswerForTheNameNoRequestIsSent) {
    start_dnsmasq(false);
    wifi_connected = true;
    vexa_test_boot([&] {
        vexa_log_set_level(VexaLogLevelDebug);
        start_service();
        sim::kernel::time_advance(SNTP_PERIOD_UNTIL_SUCCESS_MS);
        ASSERT_TRUE(run_until_log("[SntpTimeUpdate] \x1b[0mStop\r\n", 1, 1000)) << vexa_test_log_text();
        EXPECT_EQ(count(vexa_test_log_text(), std::string("No DNS server: ") + SNTP_SERVER + " is not looked up"), 1u)
            << vexa_test_log_text();
        set_dns_server();
        sim::kernel::time_advance(SNTP_PERIOD_UNTIL_SUCCESS_MS);
        ASSERT_TRUE(run_until_log("[SntpTimeUpdate] \x1b[0mStop\r\n", 2, SNTP_CLIENT_DNS_TIMEOUT_MS + 1000))
            << vexa_test_log_text();
        const std::string log = vexa_test_log_text();
        EXPECT_EQ(count(log, std::string("Time server ") + SNTP_SERVER + " not found"), 1u) << log;
        EXPECT_EQ(log.find(" is 192.168.47.1"), std::string::npos) << log;
        EXPECT_NE(dnsmasq_log().find(std::string("query[A] ") + SNTP_SERVER), std::string::npos) << dnsmasq_log();
    });
}

TEST_F(SntpService, WithoutWifiNoExchangeStarts) {
    wifi_connected = false;
    vexa_test_boot([&] {
        vexa_log_set_level(VexaLogLevelDebug);
        start_service();
        for(int i = 0; i < 3; i++) sim::kernel::time_advance(SNTP_PERIOD_UNTIL_SUCCESS_MS);
        const std::string log = vexa_test_log_text();
        EXPECT_NE(log.find("[SntpSvc] \x1b[0mService started"), std::string::npos) << log;
        EXPECT_EQ(log.find("Starting thread"), std::string::npos) << log;
    });
}

}  // namespace
