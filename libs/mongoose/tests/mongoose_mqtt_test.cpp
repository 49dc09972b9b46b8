// The MQTT client against a real broker: mosquitto runs in the harness's LAN
// namespace, mosquitto_pub and mosquitto_sub are the other clients. A scripted
// broker on a raw socket shows what a real one never does on request (a QoS 2
// message sent again, silence after CONNACK, a refusal, a hostile length).
// The test polls the manager itself on the kernel's manual clock.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "lwip_test_support.h"
#include "mongoose.h"
#include "net_harness.h"
#include "sim/kernel/time.h"
#include "vexa_hal_bus.h"
#include "vexa_hal_random.h"
#include "vexa_test_boot.h"

extern "C" void lwip_socket_thread_init(void);
extern "C" void lwip_socket_thread_cleanup(void);

namespace {

constexpr const char* broker_ip = "192.168.48.1";

struct Seen {
    std::vector<uint8_t> cmds;  // every MG_EV_MQTT_CMD in order
    std::vector<std::string> messages;  // "topic qos data"
    int open_code = -1;
    bool tls_done = false;
    bool closed = false;
    std::string error;
    size_t too_large = 0;  // messages delivered without their payload
};

// TLS for the client's connections when set (from MG_EV_CONNECT, as the firmware does).
const struct mg_tls_opts* tls_opts;

void client_fn(struct mg_connection* c, int ev, void* ev_data, void* fn_data) {
    auto* seen = static_cast<Seen*>(fn_data);
    if(ev == MG_EV_CONNECT && tls_opts) {
        mg_tls_init(c, tls_opts);
    } else if(ev == MG_EV_TLS_HS) {
        seen->tls_done = true;
    } else if(ev == MG_EV_MQTT_OPEN) {
        seen->open_code = *static_cast<uint8_t*>(ev_data);
        if(seen->open_code == 0) mg_mqtt_sub(c, mg_str("api/#"), 2);
    } else if(ev == MG_EV_MQTT_CMD) {
        seen->cmds.push_back(static_cast<struct mg_mqtt_message*>(ev_data)->cmd);
    } else if(ev == MG_EV_MQTT_MSG) {
        auto* mm = static_cast<struct mg_mqtt_message*>(ev_data);
        seen->too_large += mm->too_large;
        seen->messages.push_back(std::string(mm->topic.ptr, mm->topic.len) + " " + std::to_string(mm->qos) + " " +
                                 std::string(mm->data.ptr, mm->data.len));
    } else if(ev == MG_EV_ERROR) {
        seen->error = static_cast<const char*>(ev_data);
    } else if(ev == MG_EV_CLOSE) {
        seen->closed = true;
    }
}

size_t count(const std::vector<uint8_t>& v, uint8_t cmd) {
    size_t n = 0;
    for(uint8_t x : v) n += x == cmd;
    return n;
}

class MongooseMqtt : public ::testing::Test {
protected:
    void SetUp() override {
        if(getuid() != 0) GTEST_SKIP() << "network namespaces need root";
        if(std::system("command -v mosquitto >/dev/null") != 0) GTEST_SKIP() << "mosquitto is not installed";
        ASSERT_TRUE(harness_.ok());
        ASSERT_TRUE(test_veth_to_lan(harness_));
        char tmpl[] = "/tmp/k47-mqtt-test-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
    }
    void TearDown() override {
        tls_opts = nullptr;
        stop_broker();
        if(!dir_.empty()) std::filesystem::remove_all(dir_);
    }

    // mosquitto in the LAN namespace (its own, so the port is free), until TearDown.
    void start_broker(const std::string& extra = "allow_anonymous true\n") {
        std::ofstream(dir_ + "/mosquitto.conf") << "listener 1883 " << broker_ip << "\n"
                                                << "user root\npersistence false\npid_file " << dir_ << "/pid\n"
                                                << "log_dest file " << dir_ << "/broker.log\n" << extra;
        ASSERT_EQ(harness_.run_in(k47net::Role::Lan, "mosquitto -d -c " + dir_ + "/mosquitto.conf"), 0);
        // Ready once it takes a connection (bounded).
        bool up = false;
        for(int i = 0; i < 500 && !up; i++) {
            const int fd = harness_.socket_in(k47net::Role::Lan, SOCK_STREAM);
            sockaddr_in a = lan_addr(1883);
            up = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
            close(fd);
            if(!up) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(up);
        std::ifstream(dir_ + "/pid") >> broker_pid_;
        ASSERT_GT(broker_pid_, 0);
    }
    void stop_broker() {
        if(broker_pid_ <= 0) return;
        kill(broker_pid_, SIGTERM);
        for(int i = 0; i < 500 && kill(broker_pid_, 0) == 0; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        broker_pid_ = 0;
    }

    static sockaddr_in lan_addr(int port) {
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons((uint16_t)port);
        inet_pton(AF_INET, broker_ip, &a.sin_addr);
        return a;
    }

    // Boots the core and the stack and gives `body` a manager the test polls itself.
    void with_manager(const std::function<void(mg_mgr&)>& body) {
        vexa_test_boot(VexaTestBoot{}, [&] {
            vexa_hal_bus_init_early();
            vexa_hal_random_init();
            lwip_test_start_stack();
            lwip_socket_thread_init();
            struct mg_mgr mgr;
            mg_mgr_init(&mgr);
            body(mgr);
            mg_mgr_free(&mgr);
            lwip_socket_thread_cleanup();
        });
    }

    // Polls until done() (bounded in host time: it waits for the host's sockets, not for device time).
    static bool pump(mg_mgr& mgr, const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for(;;) {
            if(done()) return true;
            if(std::chrono::steady_clock::now() >= deadline) return false;
            mg_mgr_poll(&mgr, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // A scripted broker: a listening socket in the LAN namespace on `port`.
    int listen_lan(int port) {
        const int fd = harness_.socket_in(k47net::Role::Lan, SOCK_STREAM);
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        sockaddr_in a = lan_addr(port);
        if(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || listen(fd, 4) != 0) {
            close(fd);
            return -1;
        }
        fcntl(fd, F_SETFL, O_NONBLOCK);
        return fd;
    }
    // Accepts the device while polling its manager; the peer's socket.
    static int accept_device(mg_mgr& mgr, int lsn) {
        int fd = -1;
        pump(mgr, [&] {
            if(fd < 0) fd = accept4(lsn, nullptr, nullptr, SOCK_NONBLOCK);
            return fd >= 0;
        });
        return fd;
    }
    // Reads from a scripted peer's socket (non-blocking) what has come; "<closed>" at the end.
    static std::string take(int fd) {
        std::string got;
        char buf[4096];
        for(;;) {
            const ssize_t n = recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
            if(n > 0) {
                got.append(buf, (size_t)n);
                continue;
            }
            if(n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) got += "<closed>";
            return got;
        }
    }

    std::string read_file(const std::string& name) {
        std::ifstream in(dir_ + "/" + name);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // A test CA, another CA, the broker's certificate (DNS broker.k47.test and the LAN
    // address), an expired one, the device's certificate from each CA, made with openssl.
    void make_certificates() {
        const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
        const std::string script =
            "set -e; cd " + dir_ + "; exec 2>openssl.log >&2\n"
            "openssl req -x509 " + ec + " -keyout ca.key -out ca.crt -days 30 -subj /CN=k47-test-ca\n"
            "openssl req -x509 " + ec + " -keyout other-ca.key -out other-ca.crt -days 30 -subj /CN=k47-other-ca\n"
            "openssl req " + ec + " -keyout broker.key -out broker.csr -subj /CN=broker.k47.test"
            " -addext subjectAltName=DNS:broker.k47.test,IP:192.168.48.1\n"
            "openssl x509 -req -in broker.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 30 -copy_extensions copy"
            " -out broker.crt\n"
            "openssl req " + ec + " -keyout device.key -out device.csr -subj /CN=k47-device\n"
            "openssl x509 -req -in device.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 30 -out device.crt\n"
            "openssl x509 -req -in device.csr -CA other-ca.crt -CAkey other-ca.key -CAcreateserial -days 30"
            " -out stranger.crt\n"
            "printf \"[ca]\\ndefault_ca=d\\n[d]\\ndatabase=index.txt\\nnew_certs_dir=.\\nserial=ca.srl\\n"
            "default_md=sha256\\npolicy=p\\ncopy_extensions=copy\\n[p]\\ncommonName=supplied\\n\" > ca.cnf\n"
            ": > index.txt\n"
            "openssl ca -batch -config ca.cnf -cert ca.crt -keyfile ca.key -in broker.csr -out expired.crt -notext"
            " -startdate 20200101000000Z -enddate 20200201000000Z\n";
        std::ofstream(dir_ + "/make.sh") << script;
        ASSERT_EQ(std::system(("sh " + dir_ + "/make.sh").c_str()), 0) << read_file("openssl.log");
    }

    std::string lan(const std::string& command, int* status = nullptr) {
        return harness_.output_in(k47net::Role::Lan, command, status);
    }

    k47net::Harness harness_;
    Seen seen;  // outlives the manager, whose connections point at it
    std::string dir_;
    int broker_pid_ = 0;
};

TEST_F(MongooseMqtt, ParserTakesPacketsAndRefusesBrokenOnes) {
    struct Case {
        std::string bytes;
        int rc;
        uint8_t cmd;
        uint16_t id;
        const char* topic;
        const char* data;
    };
    const Case cases[] = {
        {std::string("\x20\x02\x00\x00", 4), MQTT_OK, MQTT_CMD_CONNACK, 0, "", ""},
        {std::string("\x20\x02\x00", 3), MQTT_INCOMPLETE, 0, 0, "", ""},
        {std::string("\x20\x01\x00", 3), MQTT_MALFORMED, 0, 0, "", ""},
        {std::string("\x34\x07\x00\x01t\x12\x34hi", 9), MQTT_OK, MQTT_CMD_PUBLISH, 0x1234, "t", "hi"},
        {std::string("\x30\x03\x00\x01t", 5), MQTT_OK, MQTT_CMD_PUBLISH, 0, "t", ""},
        {std::string("\x36\x03\x00\x01t", 5), MQTT_MALFORMED, 0, 0, "", ""},  // QoS 3
        {std::string("\x32\x03\x00\x05t", 5), MQTT_MALFORMED, 0, 0, "", ""},  // topic past the end
        {std::string("\x32\x03\x00\x01t", 5), MQTT_MALFORMED, 0, 0, "", ""},  // QoS 1 without an id
        {std::string("\x34\x05\x00\x01t\x00\x00", 7), MQTT_MALFORMED, 0, 0, "", ""},  // QoS 2 with packet id 0
        {std::string("\x32\x07\x00\x01t\x00\x00hi", 9), MQTT_MALFORMED, 0, 0, "", ""},  // QoS 1 with packet id 0
        {std::string("\x90\x03\x00\x09\x02", 5), MQTT_OK, MQTT_CMD_SUBACK, 9, "", ""},
        {std::string("\x62\x02\xff\xfe", 4), MQTT_OK, MQTT_CMD_PUBREL, 0xfffe, "", ""},
        {std::string("\xd0\x00", 2), MQTT_OK, MQTT_CMD_PINGRESP, 0, "", ""},
        {std::string("\x30\xff\xff\xff\xff\x01", 6), MQTT_MALFORMED, 0, 0, "", ""},  // a fifth length byte
        {std::string("\x30\xff\xff", 3), MQTT_INCOMPLETE, 0, 0, "", ""},
        {std::string("\x00\x00", 2), MQTT_MALFORMED, 0, 0, "", ""},
        {std::string(""), MQTT_INCOMPLETE, 0, 0, "", ""},
    };
    for(const Case& c : cases) {
        struct mg_mqtt_message m;
        const int rc = mg_mqtt_parse(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), &m);
        EXPECT_EQ(rc, c.rc) << testing::PrintToString(c.bytes);
        if(rc != MQTT_OK) continue;
        EXPECT_EQ(m.cmd, c.cmd);
        EXPECT_EQ(m.id, c.id);
        EXPECT_EQ(std::string(m.topic.ptr ? m.topic.ptr : "", m.topic.len), c.topic);
        EXPECT_EQ(std::string(m.data.ptr ? m.data.ptr : "", m.data.len), c.data);
        EXPECT_EQ(m.dgram.len, c.bytes.size());
    }
}

TEST_F(MongooseMqtt, QosFlowsBothWaysThroughMosquitto) {
    start_broker();
    if(HasFatalFailure()) return;
    with_manager([&](mg_mgr& mgr) {
        struct mg_mqtt_opts opts = {};
        opts.user = mg_str("device_test");
        opts.client_id = mg_str("k47-test");
        opts.clean = true;
        opts.keepalive = 60;
        ASSERT_NE(mg_mqtt_connect(&mgr, "mqtt://192.168.48.1:1883", &opts, client_fn, &seen), nullptr);
        ASSERT_TRUE(pump(mgr, [&] { return count(seen.cmds, MQTT_CMD_SUBACK) == 1; }));
        EXPECT_EQ(seen.open_code, 0);
        // From the other side at each QoS: each delivered once, at its own QoS.
        for(int q = 0; q <= 2; q++) {
            const std::string qs = std::to_string(q);
            EXPECT_EQ(harness_.run_in(k47net::Role::Lan,
                                      "mosquitto_pub -h 192.168.48.1 -q " + qs + " -t api/q" + qs + " -m m" + qs),
                      0);
        }
        ASSERT_TRUE(pump(mgr, [&] { return seen.messages.size() == 3 && count(seen.cmds, MQTT_CMD_PUBREL) == 1; }));
        EXPECT_EQ(seen.messages, (std::vector<std::string>{"api/q0 0 m0", "api/q1 1 m1", "api/q2 2 m2"}));
        // To the other side, retained so that a later subscriber reads them: the broker's
        // acknowledgements come back (PUBACK; PUBREC then, after our PUBREL, PUBCOMP).
        mg_connection* c = mgr.conns;
        while(c && c->fn != client_fn) c = c->next;
        ASSERT_NE(c, nullptr);
        mg_mqtt_pub(c, mg_str("out/q0"), mg_str("zero"), 0, true);
        mg_mqtt_pub(c, mg_str("out/q1"), mg_str("one"), 1, true);
        mg_mqtt_pub(c, mg_str("out/q2"), mg_str("two"), 2, true);
        ASSERT_TRUE(pump(mgr, [&] { return count(seen.cmds, MQTT_CMD_PUBCOMP) == 1; }));
        EXPECT_EQ(count(seen.cmds, MQTT_CMD_PUBACK), 1u);
        EXPECT_EQ(count(seen.cmds, MQTT_CMD_PUBREC), 1u);
        int status = -1;
        const std::string got = lan("mosquitto_sub -h 192.168.48.1 -q 2 -t \"out/#\" -v -C 3 -W 10 | sort", &status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(got, "out/q0 zero\nout/q1 one\nout/q2 two\n");
        // The device's own publications under its subscription come back to it.
        mg_mqtt_pub(c, mg_str("api/self"), mg_str("me"), 2, false);
        ASSERT_TRUE(pump(mgr, [&] { return seen.messages.size() == 4; }));
        EXPECT_EQ(seen.messages.back(), "api/self 2 me");
        mg_mqtt_disconnect(c);
        ASSERT_TRUE(pump(mgr, [&] { return seen.closed; }));
        EXPECT_EQ(seen.error, "");
    });
}

// A message over the packet limit, at QoS 1 and 2: delivered with its topic and without its
// payload, acknowledged as its QoS asks, and the link stays for the next one; past the bound of
// what is skipped the link closes as before.
TEST_F(MongooseMqtt, AMessageOverTheLimitIsTakenWithoutItsPayload) {
    start_broker("allow_anonymous true\nmax_packet_size 4000000\n");
    if(HasFatalFailure()) return;
    with_manager([&](mg_mgr& mgr) {
        struct mg_mqtt_opts opts = {};
        opts.clean = true;
        ASSERT_NE(mg_mqtt_connect(&mgr, "mqtt://192.168.48.1:1883", &opts, client_fn, &seen), nullptr);
        ASSERT_TRUE(pump(mgr, [&] { return count(seen.cmds, MQTT_CMD_SUBACK) == 1; }));
        const std::string big = "head -c 20000 /dev/zero | mosquitto_pub -h 192.168.48.1 -s ";
        ASSERT_EQ(harness_.run_in(k47net::Role::Lan, big + "-q 2 -t api/big2"), 0);
        ASSERT_EQ(harness_.run_in(k47net::Role::Lan, big + "-q 1 -t api/big1"), 0);
        ASSERT_EQ(harness_.run_in(k47net::Role::Lan, "mosquitto_pub -h 192.168.48.1 -q 2 -t api/small -m after"), 0);
        ASSERT_TRUE(pump(mgr, [&] { return seen.messages.size() == 3 && count(seen.cmds, MQTT_CMD_PUBREL) == 2; }))
            << seen.messages.size() << " " << seen.error;
        EXPECT_EQ(seen.messages, (std::vector<std::string>{"api/big2 2 ", "api/big1 1 ", "api/small 2 after"}));
        EXPECT_EQ(seen.too_large, 2u);
        EXPECT_FALSE(seen.closed);
        EXPECT_EQ(seen.error, "");
        // Past the bound of what is skipped: closed.
        const std::string huge = "head -c " + std::to_string(MG_MQTT_SKIP_MAX + 1) +
                                 " /dev/zero | mosquitto_pub -h 192.168.48.1 -s -q 0 -t api/huge";
        ASSERT_EQ(harness_.run_in(k47net::Role::Lan, huge), 0);
        ASSERT_TRUE(pump(mgr, [&] { return seen.closed; }));
        EXPECT_NE(seen.error.find("too large"), std::string::npos) << seen.error;
    });
}

// Far more QoS 2 PUBLISHes at once than the broker takes unreleased from one client (it
// acknowledges those over its quota and drops them): a window of them goes out, the rest
// wait for PUBCOMP; the broker's own PUBLISHes (the echoes under the subscription) wait
// while the queue is long, and every one arrives, once, in order.
TEST_F(MongooseMqtt, BurstOfQos2PublishesStaysWithinTheBrokersQuota) {
    start_broker();
    if(HasFatalFailure()) return;
    with_manager([&](mg_mgr& mgr) {
        struct mg_mqtt_opts opts = {};
        opts.client_id = mg_str("k47-burst");
        opts.clean = true;
        ASSERT_NE(mg_mqtt_connect(&mgr, "mqtt://192.168.48.1:1883", &opts, client_fn, &seen), nullptr);
        ASSERT_TRUE(pump(mgr, [&] { return count(seen.cmds, MQTT_CMD_SUBACK) == 1; }));
        mg_connection* c = mgr.conns;
        while(c && c->fn != client_fn) c = c->next;
        ASSERT_NE(c, nullptr);
        constexpr int burst = 60;
        std::vector<std::string> sent;
        for(int i = 0; i < burst; i++) {
            const std::string data = std::to_string(i) + std::string(100, 'x');
            mg_mqtt_pub(c, mg_str("api/burst"), mg_str_n(data.data(), data.size()), 2, false);
            sent.push_back("api/burst 2 " + data);
        }
        ASSERT_TRUE(pump(mgr, [&] { return count(seen.cmds, MQTT_CMD_PUBCOMP) == burst && seen.messages.size() == burst; }))
            << count(seen.cmds, MQTT_CMD_PUBCOMP) << " PUBCOMP, " << seen.messages.size() << " messages";
        EXPECT_EQ(seen.messages, sent);
        EXPECT_EQ(count(seen.cmds, MQTT_CMD_PUBREC), size_t(burst));
        EXPECT_EQ(seen.error, "");
    });
}

TEST_F(MongooseMqtt, BrokerRefusalIsReportedAndCloses) {
    start_broker("allow_anonymous false\n");
    if(HasFatalFailure()) return;
    with_manager([&](mg_mgr& mgr) {
        struct mg_mqtt_opts opts = {};
        opts.clean = true;
        ASSERT_NE(mg_mqtt_connect(&mgr, "mqtt://192.168.48.1:1883", &opts, client_fn, &seen), nullptr);
        ASSERT_TRUE(pump(mgr, [&] { return seen.closed; }));
        EXPECT_EQ(seen.open_code, 5);  // not authorised
        EXPECT_TRUE(seen.messages.empty());
    });
}

TEST_F(MongooseMqtt, NobodyListeningIsAnError) {
    with_manager([&](mg_mgr& mgr) {
        ASSERT_NE(mg_mqtt_connect(&mgr, "mqtt://192.168.48.1:1884", nullptr, client_fn, &seen), nullptr);
        ASSERT_TRUE(pump(mgr, [&] { return seen.closed; }));
        EXPECT_NE(seen.error.find("connect failed"), std::string::npos) << seen.error;
        EXPECT_EQ(seen.open_code, -1);
        for(const char* bad : {"mqtt://1.2.3.4:99999", "mqtt://:1883"}) {
            EXPECT_EQ(mg_mqtt_connect(&mgr, bad, nullptr, client_fn, &seen), nullptr) << bad;
        }
    });
}

// DNS responses: the first A record of class IN, failures as not resolved, and
// anything that runs outside the datagram refused.
TEST_F(MongooseMqtt, DnsParserTakesAnswersAndRefusesBrokenOnes) {
    const std::string head_ok("\x12\x34\x81\x80\x00\x01\x00\x01\x00\x00\x00\x00", 12);
    const std::string question("\x01" "b\x03k47\x04test\x00\x00\x01\x00\x01", 16);
    const std::string a_record("\xc0\x0c\x00\x01\x00\x01\x00\x00\x00\x3c\x00\x04\xc0\xa8\x30\x01", 16);
    const std::string cname("\xc0\x0c\x00\x05\x00\x01\x00\x00\x00\x3c\x00\x02\xc0\x0c", 14);
    struct Case {
        std::string bytes;
        bool ok;
        bool resolved;
        const char* name;
    };
    const Case cases[] = {
        {head_ok + question + a_record, true, true, "b.k47.test"},
        // A CNAME before the address.
        {std::string("\x12\x34\x81\x80\x00\x01\x00\x02\x00\x00\x00\x00", 12) + question + cname + a_record, true, true,
         "b.k47.test"},
        // NXDOMAIN, and an answer without any A record.
        {std::string("\x12\x34\x81\x83\x00\x01\x00\x00\x00\x00\x00\x00", 12) + question, true, false, "b.k47.test"},
        {head_ok + question + cname, true, false, "b.k47.test"},
        // A query, not a response; short; a record past the end; a pointer loop; a pointer outside.
        {std::string("\x12\x34\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00", 12) + question, false, false, ""},
        {head_ok.substr(0, 11), false, false, ""},
        {head_ok + question + a_record.substr(0, 15), false, false, ""},
        {std::string("\x12\x34\x81\x80\x00\x01\x00\x00\x00\x00\x00\x00\xc0\x0c\x00\x01\x00\x01", 18), false, false, ""},
        {std::string("\x12\x34\x81\x80\x00\x01\x00\x00\x00\x00\x00\x00\xc0\xff\x00\x01\x00\x01", 18), false, false, ""},
        // A label that claims more than is there; an extended label type.
        {std::string("\x12\x34\x81\x80\x00\x01\x00\x00\x00\x00\x00\x00\x3f" "ab", 15), false, false, ""},
        {std::string("\x12\x34\x81\x80\x00\x01\x00\x00\x00\x00\x00\x00\x41" "ab\x00\x00\x01\x00\x01", 20), false, false,
         ""},
    };
    for(const Case& c : cases) {
        struct mg_dns_message dm;
        EXPECT_EQ(mg_dns_parse(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), &dm), c.ok)
            << testing::PrintToString(c.bytes);
        if(!c.ok) continue;
        EXPECT_EQ(dm.txnid, 0x1234);
        EXPECT_EQ(dm.resolved, c.resolved) << testing::PrintToString(c.bytes);
        EXPECT_STREQ(dm.name, c.name);
        if(c.resolved) EXPECT_EQ(dm.addr.ip, inet_addr("192.168.48.1"));
    }
}

// mg_connect to a name: an A query to the manager's DNS server (a scripted one in the
// LAN), the connect once it answers; an unknown name and a server that keeps silent
// (its bound on the manual clock) end the connection with their error, never connected.
TEST_F(MongooseMqtt, NamesAreLookedUpWithTheManagersDnsServer) {
    start_broker();
    if(HasFatalFailure()) return;
    const int dns = harness_.socket_in(k47net::Role::Lan, SOCK_DGRAM);
    sockaddr_in a = lan_addr(53);
    ASSERT_EQ(bind(dns, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    fcntl(dns, F_SETFL, O_NONBLOCK);
    std::vector<std::string> asked;
    // Answers a query that has come: broker.k47.test is the LAN's broker, other names do not
    // exist, silent.k47.test gets nothing.
    auto serve = [&] {
        uint8_t q[512];
        sockaddr_in from = {};
        socklen_t len = sizeof(from);
        const ssize_t n = recvfrom(dns, q, sizeof(q), 0, reinterpret_cast<sockaddr*>(&from), &len);
        if(n < 17) return;
        std::string name;
        for(size_t i = 12; i < (size_t)n && q[i] != 0; i += 1 + q[i]) {
            if(!name.empty()) name += ".";
            name.append(reinterpret_cast<const char*>(q + i + 1), q[i]);
        }
        asked.push_back(name);
        if(name == "silent.k47.test") return;
        std::string r(reinterpret_cast<const char*>(q), (size_t)n);
        r[2] = '\x81';
        r[3] = name == "broker.k47.test" ? '\x80' : '\x83';
        if(name == "broker.k47.test") {
            r[7] = 1;
            r += std::string("\xc0\x0c\x00\x01\x00\x01\x00\x00\x00\x3c\x00\x04\xc0\xa8\x30\x01", 16);
        }
        sendto(dns, r.data(), r.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    };
    with_manager([&](mg_mgr& mgr) {
        mgr.dns4.url = "udp://192.168.48.1:53";
        struct mg_mqtt_opts opts = {};
        opts.clean = true;
        ASSERT_NE(mg_mqtt_connect(&mgr, "mqtt://broker.k47.test:1883", &opts, client_fn, &seen), nullptr);
        ASSERT_TRUE(pump(mgr, [&] {
            serve();
            return seen.open_code == 0 || seen.closed;
        })) << seen.error;
        EXPECT_EQ(seen.open_code, 0) << seen.error;
        EXPECT_EQ(asked, std::vector<std::string>{"broker.k47.test"});

        Seen unknown;
        ASSERT_NE(mg_mqtt_connect(&mgr, "mqtt://nobroker.k47.test:1883", &opts, client_fn, &unknown), nullptr);
        ASSERT_TRUE(pump(mgr, [&] {
            serve();
            return unknown.closed;
        }));
        EXPECT_EQ(unknown.error, "nobroker.k47.test DNS lookup failed");
        EXPECT_EQ(unknown.open_code, -1);

        Seen silent;
        ASSERT_NE(mg_mqtt_connect(&mgr, "mqtt://silent.k47.test:1883", &opts, client_fn, &silent), nullptr);
        ASSERT_TRUE(pump(mgr, [&] {
            serve();
            return asked.size() == 3;
        }));
        for(int i = 0; i < 30; i++) mg_mgr_poll(&mgr, 0);
        EXPECT_FALSE(silent.closed);
        sim::kernel::time_advance(3000);
        ASSERT_TRUE(pump(mgr, [&] { return silent.closed; }));
        EXPECT_EQ(silent.error, "DNS timeout");
        EXPECT_EQ(silent.open_code, -1);
        // A name DNS cannot carry is refused at once.
        EXPECT_EQ(mg_mqtt_connect(&mgr, "mqtt://a..b:1883", &opts, client_fn, &silent), nullptr);
    });
    close(dns);
}

// A QoS 2 message the broker sends again (DUP) before releasing it reaches the
// handler once; it is acknowledged each time and completed on its release.
TEST_F(MongooseMqtt, RedeliveredQos2MessageIsDeliveredOnce) {
    const int lsn = listen_lan(1883);
    ASSERT_GE(lsn, 0);
    with_manager([&](mg_mgr& mgr) {
        struct mg_mqtt_opts opts = {};
        opts.client_id = mg_str("x");
        ASSERT_NE(mg_mqtt_connect(&mgr, "mqtt://192.168.48.1", &opts, client_fn, &seen), nullptr);
        const int peer = accept_device(mgr, lsn);
        ASSERT_GE(peer, 0);
        std::string in;
        // CONNECT: protocol 4, the clean flag off, keep-alive 0, client id "x".
        const std::string connect_packet("\x10\x0d\x00\x04MQTT\x04\x00\x00\x00\x00\x01x", 15);
        ASSERT_TRUE(pump(mgr, [&] { return (in += take(peer)).size() >= connect_packet.size(); }));
        EXPECT_EQ(in, connect_packet);
        in.clear();
        const std::string script = std::string("\x20\x02\x00\x00", 4) +                // CONNACK
                                   std::string("\x34\x08\x00\x02q1\x00\x07hi", 10) +   // PUBLISH QoS 2 id 7
                                   std::string("\x3c\x08\x00\x02q1\x00\x07hi", 10);    // the same, DUP
        ASSERT_EQ(send(peer, script.data(), script.size(), MSG_NOSIGNAL), (ssize_t)script.size());
        // SUBSCRIBE api/# from the handler, then PUBREC 7 twice.
        const std::string sub("\x82\x0a\x00\x01\x00\x05" "api/#\x02", 12);
        const std::string pubrec("\x50\x02\x00\x07", 4);
        ASSERT_TRUE(pump(mgr, [&] { return (in += take(peer)).size() >= sub.size() + 2 * pubrec.size(); }));
        EXPECT_EQ(in, sub + pubrec + pubrec);
        in.clear();
        const std::string pubrel("\x62\x02\x00\x07", 4);
        send(peer, pubrel.data(), pubrel.size(), MSG_NOSIGNAL);
        ASSERT_TRUE(pump(mgr, [&] { return (in += take(peer)).size() >= 4; }));
        EXPECT_EQ(in, std::string("\x70\x02\x00\x07", 4));  // PUBCOMP 7
        EXPECT_EQ(seen.messages, std::vector<std::string>{"q1 2 hi"});
        // Released: the same id is a new message now.
        send(peer, script.data() + 4, 10, MSG_NOSIGNAL);
        ASSERT_TRUE(pump(mgr, [&] { return seen.messages.size() == 2; }));
        close(peer);
        ASSERT_TRUE(pump(mgr, [&] { return seen.closed; }));
    });
    close(lsn);
}

// Keep-alive in device time: PINGREQ after the period without sending; a broker
// that stays silent for one and a half periods ends the connection.
TEST_F(MongooseMqtt, KeepAlivePingsAndNoticesASilentBroker) {
    const int lsn = listen_lan(1883);
    ASSERT_GE(lsn, 0);
    with_manager([&](mg_mgr& mgr) {
        struct mg_mqtt_opts opts = {};
        opts.keepalive = 60;
        ASSERT_NE(mg_mqtt_connect(&mgr, "mqtt://192.168.48.1", &opts, client_fn, &seen), nullptr);
        const int peer = accept_device(mgr, lsn);
        ASSERT_GE(peer, 0);
        std::string in;
        ASSERT_TRUE(pump(mgr, [&] { return !(in += take(peer)).empty(); }));
        send(peer, "\x20\x02\x00\x00", 4, MSG_NOSIGNAL);
        ASSERT_TRUE(pump(mgr, [&] { return seen.open_code == 0 && !(in = take(peer)).empty(); }));  // SUBSCRIBE
        auto settle = [&] {
            for(int i = 0; i < 30; i++) {
                mg_mgr_poll(&mgr, 0);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        };
        sim::kernel::time_advance(59990);
        settle();
        EXPECT_EQ(take(peer), "");
        sim::kernel::time_advance(10);
        in.clear();
        ASSERT_TRUE(pump(mgr, [&] { return (in += take(peer)).size() >= 2; }));
        EXPECT_EQ(in, std::string("\xc0\x00", 2));  // PINGREQ
        // An answer keeps it going for another period and a half...
        send(peer, "\xd0\x00", 2, MSG_NOSIGNAL);
        ASSERT_TRUE(pump(mgr, [&] { return count(seen.cmds, MQTT_CMD_PINGRESP) == 1; }));
        sim::kernel::time_advance(60000);
        in.clear();
        ASSERT_TRUE(pump(mgr, [&] { return (in += take(peer)).size() >= 2; }));
        EXPECT_EQ(in, std::string("\xc0\x00", 2));
        sim::kernel::time_advance(29990);
        settle();
        EXPECT_FALSE(seen.closed);
        // ... silence after that ends it.
        sim::kernel::time_advance(10);
        ASSERT_TRUE(pump(mgr, [&] { return seen.closed; }));
        EXPECT_NE(seen.error.find("keep-alive"), std::string::npos) << seen.error;
        close(peer);
    });
    close(lsn);
}

// Broken or hostile packets from the broker end the connection before they are held.
TEST_F(MongooseMqtt, HostileBrokerPacketsCloseTheConnection) {
    const int lsn = listen_lan(1883);
    ASSERT_GE(lsn, 0);
    const std::pair<std::string, const char*> cases[] = {
        {std::string("\x30\xff\xff\xff\x7f", 5), "too large"},   // 256 MiB claimed
        {std::string("\x30\xff\xff\xff\xff\x01", 6), "malformed"},
        {std::string("\x20\x02\x00\x00\x36\x03\x00\x01t", 9), "malformed"},
        {std::string("\xf0\x00", 2), "malformed"},
        // Packet ids are never 0: a QoS 2 PUBLISH with one is a protocol error, not acknowledged.
        {std::string("\x20\x02\x00\x00\x34\x05\x00\x01t\x00\x00", 11), "malformed"},
    };
    with_manager([&](mg_mgr& mgr) {
        for(const auto& [bytes, why] : cases) {
            seen = Seen{};
            ASSERT_NE(mg_mqtt_connect(&mgr, "mqtt://192.168.48.1", nullptr, client_fn, &seen), nullptr);
            const int peer = accept_device(mgr, lsn);
            ASSERT_GE(peer, 0);
            send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            ASSERT_TRUE(pump(mgr, [&] { return seen.closed; }));
            EXPECT_NE(seen.error.find(why), std::string::npos) << seen.error;
            EXPECT_TRUE(seen.messages.empty());
            // No acknowledgement of the broken packet came back (the client closed after it).
            uint8_t back[512];
            const ssize_t n = recv(peer, back, sizeof(back), MSG_DONTWAIT);
            for(ssize_t at = 0; at + 1 < n; at += 2 + back[at + 1]) {
                ASSERT_LT(back[at + 1], 0x80);
                EXPECT_NE(back[at] >> 4, MQTT_CMD_PUBREC);
            }
            close(peer);
        }
    });
    close(lsn);
}

// TLS with client certificates against mosquitto's "require_certificate": the
// handshake, then MQTT over it both ways; every refusal with its reason and no
// MQTT session.
TEST_F(MongooseMqtt, TlsWithClientCertificatesThroughMosquitto) {
    make_certificates();
    if(HasFatalFailure()) return;
    start_broker("allow_anonymous true\nlistener 8883 192.168.48.1\nrequire_certificate true\ncafile " + dir_ +
                 "/ca.crt\ncertfile " + dir_ + "/broker.crt\nkeyfile " + dir_ + "/broker.key\n");
    if(HasFatalFailure()) return;
    const std::string ca = read_file("ca.crt"), cert = read_file("device.crt"), key = read_file("device.key");
    struct mg_tls_opts opts = {};
    opts.ca = ca.c_str();
    opts.cert = cert.c_str();
    opts.certkey = key.c_str();
    opts.srvname = mg_str("broker.k47.test");
    tls_opts = &opts;
    with_manager([&](mg_mgr& mgr) {
        struct mg_mqtt_opts mo = {};
        mo.clean = true;
        mg_connection* c = mg_mqtt_connect(&mgr, "mqtts://192.168.48.1", &mo, client_fn, &seen);
        ASSERT_NE(c, nullptr);
        ASSERT_TRUE(pump(mgr, [&] { return count(seen.cmds, MQTT_CMD_SUBACK) == 1 || seen.closed; })) << seen.error;
        EXPECT_TRUE(seen.tls_done);
        EXPECT_EQ(seen.open_code, 0);
        const std::string tls_args = " -p 8883 --cafile " + dir_ + "/ca.crt --cert " + dir_ + "/device.crt --key " +
                                     dir_ + "/device.key";
        EXPECT_EQ(harness_.run_in(k47net::Role::Lan,
                                  "mosquitto_pub -h 192.168.48.1" + tls_args + " -q 2 -t api/tls -m secure"),
                  0);
        ASSERT_TRUE(pump(mgr, [&] { return seen.messages.size() == 1; }));
        EXPECT_EQ(seen.messages[0], "api/tls 2 secure");
        // A reply larger than one read, QoS 2, read back from the plain listener.
        const std::string big(6000, 'z');
        mg_mqtt_pub(c, mg_str("out/big"), mg_str(big.c_str()), 2, true);
        ASSERT_TRUE(pump(mgr, [&] { return count(seen.cmds, MQTT_CMD_PUBCOMP) == 1; }));
        EXPECT_EQ(lan("mosquitto_sub -h 192.168.48.1 -t out/big -C 1 -W 10"), big + "\n");
        mg_mqtt_disconnect(c);
        ASSERT_TRUE(pump(mgr, [&] { return seen.closed; }));
    });
}

TEST_F(MongooseMqtt, TlsRefusesBadPeersAndMissingPieces) {
    make_certificates();
    if(HasFatalFailure()) return;
    const std::string tls = "require_certificate true\ncafile " + dir_ + "/ca.crt\nkeyfile " + dir_ + "/broker.key\n";
    start_broker("allow_anonymous true\nlistener 8883 192.168.48.1\ncertfile " + dir_ + "/broker.crt\n" + tls +
                 "listener 8884 192.168.48.1\ncertfile " + dir_ + "/expired.crt\n" + tls);
    if(HasFatalFailure()) return;
    const std::string ca = read_file("ca.crt"), other = read_file("other-ca.crt"), cert = read_file("device.crt"),
                      stranger = read_file("stranger.crt"), key = read_file("device.key");
    struct Case {
        const char* what;
        const char* url;
        const char* ca;
        const char* cert;
        const char* key;
        const char* srvname;
        const char* error;
    } cases[] = {
        {"a CA that did not sign the broker", "mqtts://192.168.48.1", other.c_str(), cert.c_str(), key.c_str(),
         "broker.k47.test", "TLS handshake: certificate not trusted"},
        {"another host name", "mqtts://192.168.48.1", ca.c_str(), cert.c_str(), key.c_str(), "cloud.k47.test",
         "TLS handshake: host name mismatch"},
        {"an expired broker certificate", "mqtts://192.168.48.1:8884", ca.c_str(), cert.c_str(), key.c_str(),
         "broker.k47.test", "TLS handshake: certificate expired"},
        {"a device certificate from another CA", "mqtts://192.168.48.1", ca.c_str(), stranger.c_str(), key.c_str(),
         "broker.k47.test", "TLS handshake: error"},
        {"no device certificate", "mqtts://192.168.48.1", ca.c_str(), nullptr, nullptr, "broker.k47.test",
         "TLS handshake: error"},
        {"the key missing", "mqtts://192.168.48.1", ca.c_str(), cert.c_str(), nullptr, "broker.k47.test",
         "TLS: certificate or key missing"},
        {"a broken key", "mqtts://192.168.48.1", ca.c_str(), cert.c_str(), "-----BEGIN PRIVATE KEY-----\nAAAA\n",
         "broker.k47.test", "TLS: key: error"},
        {"no CA", "mqtts://192.168.48.1", nullptr, cert.c_str(), key.c_str(), "broker.k47.test",
         "TLS: no CA certificate"},
    };
    with_manager([&](mg_mgr& mgr) {
        for(const Case& k : cases) {
            seen = Seen{};
            struct mg_tls_opts opts = {};
            opts.ca = k.ca;
            opts.cert = k.cert;
            opts.certkey = k.key;
            opts.srvname = mg_str(k.srvname);
            tls_opts = &opts;
            ASSERT_NE(mg_mqtt_connect(&mgr, k.url, nullptr, client_fn, &seen), nullptr);
            ASSERT_TRUE(pump(mgr, [&] { return seen.closed; })) << k.what;
            EXPECT_EQ(seen.error.rfind(k.error, 0), 0u) << k.what << ": " << seen.error;
            EXPECT_EQ(seen.open_code, -1) << k.what;
            EXPECT_TRUE(seen.cmds.empty()) << k.what;
            // The key's text never reaches an error.
            EXPECT_EQ(seen.error.find("PRIVATE"), std::string::npos);
        }
    });
}

// ---- the HTTP client ----

using MongooseHttpClient = MongooseMqtt;

struct Response {
    int status = 0;
    std::string body;
    std::string error;
    bool closed = false;
};

void http_client_fn(struct mg_connection* c, int ev, void* ev_data, void* fn_data) {
    auto* r = static_cast<Response*>(fn_data);
    if(ev == MG_EV_HTTP_MSG) {
        auto* hm = static_cast<struct mg_http_message*>(ev_data);
        r->status = mg_http_status(hm);
        r->body.assign(hm->body.ptr, hm->body.len);
        c->is_draining = 1;
    } else if(ev == MG_EV_ERROR) {
        r->error = static_cast<const char*>(ev_data);
    } else if(ev == MG_EV_CLOSE) {
        r->closed = true;
    }
}

// The device's own server on the same manager, reached over 127.0.0.1 as the
// cloud bridge reaches the API.
void own_server_fn(struct mg_connection* c, int ev, void* ev_data, void*) {
    if(ev != MG_EV_HTTP_MSG) return;
    auto* hm = static_cast<struct mg_http_message*>(ev_data);
    if(mg_match(hm->uri, mg_str("/api/echo"), nullptr)) {
        mg_http_reply(c, 200, "Content-Type: application/json\r\n", "{\"got\":\"%.*s\",\"q\":\"%.*s\"}",
                      (int)hm->body.len, hm->body.ptr, (int)hm->query.len, hm->query.ptr);
    } else if(mg_match(hm->uri, mg_str("/api/big"), nullptr)) {
        const std::string big(MG_MAX_RECV_SIZE + 1, 'b');
        mg_http_reply(c, 200, "", "%s", big.c_str());
    } else {
        mg_http_reply(c, 404, "", "nothing here");
    }
}

TEST_F(MongooseHttpClient, RequestsToTheOwnServerOverLoopback) {
    with_manager([&](mg_mgr& mgr) {
        ASSERT_NE(mg_http_listen(&mgr, "http://127.0.0.1:8081", own_server_fn, nullptr), nullptr);
        struct Case {
            std::string request;
            int status;
            std::string body;
            const char* error;
        } cases[] = {
            {"POST /api/echo?path=/ext HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\nhi", 200,
             "{\"got\":\"hi\",\"q\":\"path=/ext\"}", ""},
            {"GET /api/none HTTP/1.1\r\n\r\n", 404, "nothing here", ""},
            {"GET /api/big HTTP/1.1\r\n\r\n", 0, "", "HTTP response too large"},
        };
        for(const Case& k : cases) {
            Response r;
            mg_connection* c = mg_http_connect(&mgr, "http://127.0.0.1:8081", http_client_fn, &r);
            ASSERT_NE(c, nullptr);
            mg_send(c, k.request.data(), k.request.size());  // waits for the connect
            ASSERT_TRUE(pump(mgr, [&] { return r.closed; })) << k.request;
            EXPECT_EQ(r.status, k.status) << k.request;
            EXPECT_EQ(r.body, k.body) << k.request;
            EXPECT_EQ(r.error, k.error) << k.request;
        }
    });
}

// Scripted servers in the LAN: a body that runs to the close, a broken status line.
TEST_F(MongooseHttpClient, ResponsesWithoutLengthAndBrokenOnes) {
    const int lsn = listen_lan(8080);
    ASSERT_GE(lsn, 0);
    struct Case {
        std::string reply;
        int status;
        std::string body;
        const char* error;
    } cases[] = {
        {"HTTP/1.0 200 OK\r\nServer: x\r\n\r\nto the end", 200, "to the end", ""},
        {"HTTP/1.1 204 No Content\r\n\r\n", 204, "", ""},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nabcdeEXTRA", 200, "abcde", ""},
        {"HTTP/1.1 2x0 OK\r\n\r\n", 0, "", "HTTP response malformed"},
        {"SMTP ready\r\n\r\n", 0, "", "HTTP response malformed"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 99999999\r\n\r\n", 0, "", "HTTP response too large"},
    };
    with_manager([&](mg_mgr& mgr) {
        for(const Case& k : cases) {
            Response r;
            mg_connection* c = mg_http_connect(&mgr, "http://192.168.48.1:8080", http_client_fn, &r);
            ASSERT_NE(c, nullptr);
            mg_printf(c, "GET / HTTP/1.1\r\nHost: 192.168.48.1\r\n\r\n");
            const int peer = accept_device(mgr, lsn);
            ASSERT_GE(peer, 0);
            std::string in;
            ASSERT_TRUE(pump(mgr, [&] { return (in += take(peer)).find("\r\n\r\n") != std::string::npos; }));
            EXPECT_EQ(in, "GET / HTTP/1.1\r\nHost: 192.168.48.1\r\n\r\n");
            send(peer, k.reply.data(), k.reply.size(), MSG_NOSIGNAL);
            shutdown(peer, SHUT_WR);
            ASSERT_TRUE(pump(mgr, [&] { return r.closed; })) << k.reply;
            EXPECT_EQ(r.status, k.status) << k.reply;
            EXPECT_EQ(r.body, k.body) << k.reply;
            EXPECT_EQ(r.error, k.error) << k.reply;
            close(peer);
        }
    });
    close(lsn);
}

}  // namespace
