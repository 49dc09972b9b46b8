// The DHCP server: its answers to crafted messages (pool order, options and
// their order, unanswered cases, renewals, a spent buffer pool, long
// datagrams), and a real client (busybox udhcpc) in the USB-host namespace.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "dhserver.h"
#include "dhserver_i.h"
#include "lwip_test_support.h"
#include "net_harness.h"
#include "vexa_test_boot.h"

namespace {

constexpr uint8_t kMagic[4] = {99, 130, 83, 99};
// 236 bytes of fixed BOOTP fields plus the 4 magic bytes.
constexpr size_t kOptions = 240;  // where the options start in the message

struct Pool {
    struct netif netif {};
    dhcp_entry_t entries[3]{};
    dhcp_config_t config{};
    Pool() {
        IP4_ADDR(&netif.ip_addr, 10, 0, 4, 20);
        IP4_ADDR(&netif.netmask, 255, 255, 255, 0);
        for(int i = 0; i < 3; i++) {
            IP4_ADDR(&entries[i].addr, 10, 0, 4, 21 + i);
            entries[i].lease = 86400;
        }
        // Router and DNS are zero, so the server leaves out options 3 and 6.
        config = {&netif, {0}, 67, {0}, "usb", 3, entries};
        dhserv_set_config(&config);
    }
};

bool buffer_yes() { return true; }
// Plays the spent buffer pool: the server has built its answer by then but may not send it.
bool buffer_no() { return false; }

// Builds a client message: fixed fields, the type option, `extra` options, then the end mark.
// Without extras it has 240 + 3 + 1 = 244 bytes; the server zeroes its buffer first, so the rest
// reads as zeros. `ciaddr` is in network order, as addr() returns it.
std::vector<uint8_t> message(uint8_t type, uint8_t client, const std::vector<uint8_t>& extra = {},
                             uint32_t ciaddr = 0) {
    std::vector<uint8_t> m(kOptions);
    m[0] = 1;
    m[1] = 1;
    m[2] = 6;
    // Seconds and flags are non-zero so that the offer test can see them cleared.
    m[4] = 0xDE;
    m[5] = 0xAD;
    m[6] = 0xBE;
    m[7] = client;
    m[8] = 0x12;  // secs
    m[10] = 0x80; // broadcast flag
    std::memcpy(&m[12], &ciaddr, 4);
    // The client number is the last byte of the hardware address, which the tests read back as
    // mac[5].
    const uint8_t mac[6] = {0x02, 0, 0, 0, 0, client};
    std::memcpy(&m[28], mac, 6);
    std::memcpy(&m[236], kMagic, 4);
    m.insert(m.end(), {53, 1, type});
    m.insert(m.end(), extra.begin(), extra.end());
    m.push_back(255);
    return m;
}

std::vector<uint8_t> requested(uint8_t d) { return {50, 4, 10, 0, 4, d}; }

uint32_t addr(uint8_t d) {
    ip4_addr_t a;
    IP4_ADDR(&a, 10, 0, 4, d);
    return a.addr;
}

// Offset 16 follows 4 header bytes, 4 of xid, 4 of seconds and flags, and 4 of ciaddr. The message
// buffer is shared, so this reads the latest message handled.
uint32_t yiaddr() {
    uint32_t v;
    std::memcpy(&v, dhserv_message() + 16, 4);
    return v;
}

// The answer's options as (code, bytes) in their order.
std::vector<std::pair<uint8_t, std::vector<uint8_t>>> options() {
    std::vector<std::pair<uint8_t, std::vector<uint8_t>>> out;
    const uint8_t* o = dhserv_message() + kOptions;
    size_t i = 0;
    while(i < DHSERV_MESSAGE_SIZE - kOptions) {
        // The end mark is kept as an entry, so a comparison also fails when it is missing or out
        // of place.
        if(o[i] == 255) {
            out.push_back({255, {}});
            break;
        }
        out.push_back({o[i], std::vector<uint8_t>(o + i + 2, o + i + 2 + o[i + 1])});
        i += 2u + o[i + 1];
    }
    return out;
}

// Sends a REQUEST, and on success the server records the client in the pool. The answer must come
// first in the condition, because yiaddr() reads what it left in the buffer.
bool lease(uint8_t client, uint8_t d) {
    const auto req = message(3, client, requested(d));
    return dhserv_answer(req.data(), req.size(), buffer_yes) && yiaddr() == addr(d);
}

}  // namespace

TEST(Dhserver, ThreeClientsGetThePoolInOrderAndAFourthNothing) {
    Pool pool;
    for(uint8_t c = 1; c <= 3; c++) {
        const auto discover = message(1, c);
        ASSERT_TRUE(dhserv_answer(discover.data(), discover.size(), buffer_yes)) << int(c);
        EXPECT_EQ(yiaddr(), addr(20 + c));
        // Without this request the entry would stay free and the next client would be offered the
        // same address.
        ASSERT_TRUE(lease(c, 20 + c));
    }
    const auto fourth = message(1, 4);
    EXPECT_FALSE(dhserv_answer(fourth.data(), fourth.size(), buffer_yes));
    // A client that has its entry is offered it again.
    const auto again = message(1, 2);
    ASSERT_TRUE(dhserv_answer(again.data(), again.size(), buffer_yes));
    EXPECT_EQ(yiaddr(), addr(22));
}

TEST(Dhserver, AnOfferCarriesTheLinksOptionsInOrder) {
    Pool pool;
    const auto discover = message(1, 1);
    ASSERT_TRUE(dhserv_answer(discover.data(), discover.size(), buffer_yes));
    const uint8_t* m = dhserv_message();
    EXPECT_EQ(m[0], 2);
    EXPECT_EQ(m[7], 1);                  // xid kept
    EXPECT_EQ(m[8] | m[9] | m[10] | m[11], 0);  // secs and flags cleared
    EXPECT_EQ(std::memcmp(m + 236, kMagic, 4), 0);
    const auto o = options();
    // Type 2 is an OFFER. The lease is big-endian: 0x00015180 = 65536 + 20736 + 128 = 86400
    // seconds.
    const std::vector<std::pair<uint8_t, std::vector<uint8_t>>> want = {
        {53, {2}},
        {54, {10, 0, 4, 20}},
        {51, {0x00, 0x01, 0x51, 0x80}},
        {1, {255, 255, 255, 0}},
        {15, {'u', 's', 'b'}},
        {255, {}},
    };
    EXPECT_EQ(o, want);
    // An offer reserves nothing: another client is offered the same address.
    const auto other = message(1, 2);
    ASSERT_TRUE(dhserv_answer(other.data(), other.size(), buffer_yes));
    EXPECT_EQ(yiaddr(), addr(21));
}

TEST(Dhserver, RequestsThatGetNoAnswer) {
    Pool pool;
    // Client 1 holds .21 before the cases run, so that some of them can ask for a taken address.
    ASSERT_TRUE(lease(1, 21));
    struct Case {
        const char* what;
        std::vector<uint8_t> msg;
    };
    // The wrong-length option 50 is passed over and ciaddr, being 0, is refused. Client 1's
    // renewal for .22 is turned down before the server clears its entry, so it keeps .21, as the
    // last check confirms. Types 7, 4 and 8 reach the server's default case.
    const Case cases[] = {
        {"outside the pool", message(3, 2, requested(99))},
        {"held by another client", message(3, 2, requested(21))},
        {"no option 50 and no ciaddr", message(3, 2)},
        {"option 50 of the wrong length", message(3, 2, {50, 3, 10, 0, 4})},
        {"renewal of an address it does not hold", message(3, 2, {}, addr(21))},
        {"renewal of another address than its own", message(3, 1, {}, addr(22))},
        {"release", message(7, 1)},
        {"decline", message(4, 1)},
        {"inform", message(8, 1)},
    };
    for(const Case& c : cases) {
        EXPECT_FALSE(dhserv_answer(c.msg.data(), c.msg.size(), buffer_yes)) << c.what;
    }
    // No type option, or one that runs past the area: dropped.
    std::vector<uint8_t> bare(kOptions + 1, 0);
    bare[kOptions] = 255;
    EXPECT_FALSE(dhserv_answer(bare.data(), bare.size(), buffer_yes));
    std::vector<uint8_t> runaway = message(1, 3);
    runaway.resize(DHSERV_MESSAGE_SIZE);
    // Code 12 takes the place of the type option, and its length of 250 carries the search to
    // offset 252 of the 275-byte area. Only zeros follow, so no type is found.
    runaway[kOptions] = 12;
    runaway[kOptions + 1] = 250;
    EXPECT_FALSE(dhserv_answer(runaway.data(), runaway.size(), buffer_yes));
    // Client 1 still holds its entry.
    EXPECT_EQ(pool.entries[0].mac[5], 1);
}

TEST(Dhserver, ARenewalByCiaddrIsAcknowledged) {
    Pool pool;
    ASSERT_TRUE(lease(1, 21));
    const auto renew = message(3, 1, {}, addr(21));
    ASSERT_TRUE(dhserv_answer(renew.data(), renew.size(), buffer_yes));
    EXPECT_EQ(options().front(), (std::pair<uint8_t, std::vector<uint8_t>>{53, {5}}));
    EXPECT_EQ(yiaddr(), addr(21));
    // The server clears the client's entry while handling the request, so this shows it was
    // recorded again.
    EXPECT_EQ(pool.entries[0].mac[5], 1);
}

TEST(Dhserver, ANewRequestMovesTheClientAndASpentPoolRecordsNothing) {
    Pool pool;
    ASSERT_TRUE(lease(1, 21));
    // Asking for .23 frees .21 first: a client holds one entry at a time.
    ASSERT_TRUE(lease(1, 23));
    EXPECT_EQ(pool.entries[0].mac[5], 0);
    EXPECT_EQ(pool.entries[2].mac[5], 1);
    const auto req = message(3, 2, requested(22));
    // The request itself is good; the refused buffer alone makes it fail, before the hardware
    // address is written.
    EXPECT_FALSE(dhserv_answer(req.data(), req.size(), buffer_no));
    EXPECT_EQ(pool.entries[1].mac[5], 0);
}

TEST(Dhserver, ALongDatagramIsReadOnItsFirst516Bytes) {
    Pool pool;
    std::vector<uint8_t> m = message(1, 1);
    // The 0xEE filler starts after the end mark at byte 244. The type option comes first in the
    // area, so the search finds it before reaching the filler.
    m.resize(700, 0xEE);
    ASSERT_TRUE(dhserv_answer(m.data(), m.size(), buffer_yes));
    EXPECT_EQ(yiaddr(), addr(21));
}

namespace {

// Runs one udhcpc exchange under the given hardware address and returns what its script printed,
// with the exit status in `status`.
std::string udhcpc(const k47net::Harness& h, const std::string& mac, int* status) {
    const std::string script = "/tmp/k47-udhcpc-" + std::to_string(getpid()) + ".sh";
    {
        std::ofstream f(script);
        // udhcpc passes the event as the first argument and the lease in environment variables.
        // Only `bound` prints, and options not sent come out empty.
        f << "#!/bin/sh\n[ \"$1\" = bound ] && echo \"ip=$ip subnet=$subnet domain=$domain lease=$lease "
             "router=$router dns=$dns\"\nexit 0\n";
    }
    chmod(script.c_str(), 0755);
    // The link goes down for the change because many drivers refuse a new address while it is up.
    h.run_in(k47net::Role::Usb, "ip link set usb0 down; ip link set usb0 address " + mac + "; ip link set usb0 up");
    const std::string out =
        h.output_in(k47net::Role::Usb, "udhcpc -i usb0 -n -q -f -t 3 -T 1 -s " + script + " 2>/dev/null", status);
    unlink(script.c_str());
    return out;
}

}  // namespace

TEST(DhserverClient, UdhcpcGetsThePoolThenAFourthClientNothing) {
    if(system("command -v udhcpc >/dev/null 2>&1") != 0) GTEST_SKIP() << "udhcpc is not installed";
    k47net::Harness harness;
    if(!harness.ok()) GTEST_SKIP() << "no rights for network namespaces";
    // The stack's wire and timers run on the real clock, as in the stack's own suites with real peers.
    VexaTestBoot boot;
    boot.clock = sim::kernel::ClockMode::Real;
    vexa_test_boot(boot, [&] {
        lwip_test_start_stack();
        TestWire wire;
        test_wire_add(&wire, harness.open_tap(k47net::Role::Usb), "10.0.4.20", "255.255.255.0", false);
        // Static, because the server keeps a pointer to its configuration.
        static Pool pool;
        err_t started = -1;
        lwip_test_on_tcpip([&] {
            // Set before the server starts, which binds to this interface and reads its address
            // and netmask for the options.
            pool.config.netif = &wire.netif;
            started = dhserv_init(&pool.config);
        });
        ASSERT_EQ(started, ERR_OK);
        for(int c = 1; c <= 3; c++) {
            int status = -1;
            const std::string out = udhcpc(harness, "02:00:00:00:00:0" + std::to_string(c), &status);
            EXPECT_EQ(status, 0) << out;
            EXPECT_NE(out.find("ip=10.0.4.2" + std::to_string(c) + " subnet=255.255.255.0 domain=usb lease=86400 "
                               "router= dns="),
                      std::string::npos)
                << out;
        }
        int status = -1;
        const std::string out = udhcpc(harness, "02:00:00:00:00:04", &status);
        EXPECT_NE(status, 0) << out;
        EXPECT_EQ(out.find("ip="), std::string::npos) << out;
        // The socket is bound to the wire's interface, so it goes before the wire stops.
        lwip_test_on_tcpip([] { dhserv_free(); });
        test_wire_stop(&wire);
    });
}
