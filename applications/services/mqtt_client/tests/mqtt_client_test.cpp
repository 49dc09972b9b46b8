// The cloud bridge against a real broker: mosquitto with TLS and client
// certificates in the harness's LAN namespace (the device's listener), with a
// plain listener on its loopback for mosquitto_pub and mosquitto_sub as the
// cloud. The device runs the storage service over a card image, the stack,
// the web server (the API the bridge calls on 127.0.0.1) and the bridge. Their
// threads wait in the stack's select, which the manual clock cannot settle, so
// the kernel runs on the host's clock and every wait is for a condition (a log
// line, a broker's log line, a response), bounded.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "core/log.h"
#include "core/memmgr.h"
#include "core/record.h"
#include "core/thread.h"
#include "lwip_test_support.h"
#include "mqtt_client.h"
#include "net_harness.h"
#include "network.h"
#include "sim/kernel/time.h"
#include "storage_test_support.h"
#include "toolbox/json_config.h"
#include "vexa_hal_bus.h"
#include "vexa_hal_random.h"
#include "vexa_test_boot.h"
#include "web_server_i.h"

// The web server's neighbours: no input or power service in this image, no USB network.
extern "C" {
void input_key_press(Input*, InputKey) {}
void input_key_release(Input*, InputKey) {}
void input_key_toggle(Input*, InputKey) {}
bool web_server_power_info(WebServerPowerInfo*) {
    return false;
}
// The services behind the other routes are not in this image either: each call says so.
bool web_server_ble_start(void) {
    return false;
}
bool web_server_ble_stop(void) {
    return false;
}
bool web_server_ble_status(WebServerBleStatus*) {
    return false;
}
bool web_server_running_app(VexaString*) {
    return false;
}
bool web_server_replace_app(const char*) {
    return false;
}
void web_server_stop_app(void) {}
bool web_server_canvas_show(void*, const char*, const CanvasElementsArray_t*) {
    return false;
}
bool web_server_brightness_get(uint8_t*, uint8_t*) {
    return false;
}
bool web_server_brightness_set(uint8_t, uint8_t) {
    return false;
}
bool web_server_audio_play(const char*) {
    return false;
}
bool web_server_audio_stop(void) {
    return false;
}
bool web_server_audio_volume_get(float*) {
    return false;
}
bool web_server_audio_volume_set(float) {
    return false;
}
bool web_server_screen_capture(uint8_t, uint8_t*) {
    return false;
}
void web_server_arm_update(void) {}
void web_server_reset_device(void) {}
}

namespace {

constexpr const char* broker_ip = "192.168.48.1";
constexpr const char* assets = "/ext/apps_assets/mqtt_client";
const std::string subscribed = "MQTT CMD: 9";

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for(size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

TEST(MqttClientBroker, SettingGivesUrlAndServerName) {
    struct Case {
        const char* setting;
        bool ok;
        const char* url;
        const char* srvname;
    } cases[] = {
        {"192.168.48.1", true, "mqtts://192.168.48.1:8883", "192.168.48.1"},
        {"192.168.48.1:1884 broker.k47.test\n", true, "mqtts://192.168.48.1:1884", "broker.k47.test"},
        {"  localhost:8883  ", true, "mqtts://localhost:8883", "localhost"},
        {"", false, "", ""},
        {"host:0", false, "", ""},
        {"host:65536", false, "", ""},
        {"host:88x", false, "", ""},
        {"host: 88", false, "", ""},
        {"a b c", false, "", ""},
    };
    for(const Case& c : cases) {
        char url[64] = "";
        char name[64] = "";
        EXPECT_EQ(mqtt_client_parse_broker(c.setting, url, sizeof(url), name, sizeof(name)), c.ok) << c.setting;
        if(c.ok) {
            EXPECT_STREQ(url, c.url) << c.setting;
            EXPECT_STREQ(name, c.srvname) << c.setting;
        }
    }
}

class MqttClientService : public ::testing::Test {
protected:
    void SetUp() override {
        if(getuid() != 0) GTEST_SKIP() << "network namespaces need root";
        if(std::system("command -v mosquitto >/dev/null") != 0) GTEST_SKIP() << "mosquitto is not installed";
        ASSERT_TRUE(harness_.ok());
        ASSERT_TRUE(test_veth_to_lan(harness_));
        dir_ = card_.dir().path();
        make_certificates();
    }
    void TearDown() override { stop_broker(); }

    std::string read_file(const std::string& name) {
        std::ifstream in(dir_ + "/" + name);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // A root authority, the signing authority under it that issues device certificates,
    // the broker's certificate, the device's, and one from a stranger's authority.
    void make_certificates() {
        const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
        const std::string script =
            "set -e; cd " + dir_ + "; exec 2>openssl.log >&2\n"
            "printf 'basicConstraints=critical,CA:true\\nkeyUsage=keyCertSign,cRLSign\\n' > ca.ext\n"
            "openssl req -x509 " + ec + " -keyout ca.key -out ca.crt -days 30 -subj /CN=k47-root-ca\n"
            "openssl req " + ec + " -keyout signing-ca.key -out signing-ca.csr -subj /CN=k47-signing-ca\n"
            "openssl x509 -req -in signing-ca.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 30"
            " -extfile ca.ext -out signing-ca.crt\n"
            "openssl req " + ec + " -keyout broker.key -out broker.csr -subj /CN=broker.k47.test"
            " -addext subjectAltName=DNS:broker.k47.test\n"
            "openssl x509 -req -in broker.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 30 -copy_extensions copy"
            " -out broker.crt\n"
            "openssl req " + ec + " -keyout device.key -out device.csr -subj /CN=k47-device\n"
            "openssl x509 -req -in device.csr -CA signing-ca.crt -CAkey signing-ca.key -CAcreateserial -days 30"
            " -out device.crt\n"
            "openssl req -x509 " + ec + " -keyout other-ca.key -out other-ca.crt -days 30 -subj /CN=k47-other-ca\n"
            "openssl x509 -req -in device.csr -CA other-ca.crt -CAkey other-ca.key -CAcreateserial -days 30"
            " -out stranger.crt\n"
            "cat signing-ca.crt ca.crt > chain.crt\n";
        std::ofstream(dir_ + "/make.sh") << script;
        ASSERT_EQ(std::system(("sh " + dir_ + "/make.sh").c_str()), 0) << read_file("openssl.log");
    }

    // mosquitto in the LAN namespace: TLS with required client certificates for the
    // device, plain on the namespace's loopback for the cloud's tools.
    void start_broker() {
        std::ofstream(dir_ + "/mosquitto.conf")
            << "user root\npersistence false\npid_file " << dir_ << "/pid\nlog_dest file " << dir_
            << "/broker.log\nlog_type all\nallow_anonymous true\n"
            << "listener 8883 " << broker_ip << "\ncafile " << dir_ << "/chain.crt\ncertfile " << dir_
            << "/broker.crt\nkeyfile " << dir_ << "/broker.key\nrequire_certificate true\n"
            << "listener 1883 127.0.0.1\n";
        ASSERT_EQ(harness_.run_in(k47net::Role::Lan, "mosquitto -d -c " + dir_ + "/mosquitto.conf"), 0);
        bool up = false;
        for(int i = 0; i < 500 && !up; i++) {
            up = harness_.run_in(k47net::Role::Lan, "grep -q \":22B3 00000000:0000 0A\" /proc/net/tcp") == 0;
            if(!up) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(up) << read_file("broker.log");
        std::ifstream(dir_ + "/pid") >> broker_pid_;
        ASSERT_GT(broker_pid_, 0);
    }
    void stop_broker() {
        if(broker_pid_ <= 0) return;
        kill(broker_pid_, SIGTERM);
        for(int i = 0; i < 500 && kill(broker_pid_, 0) == 0; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        broker_pid_ = 0;
    }

    // Boots storage with the certificate files (those named in `files`, each from the
    // test folder), the stack, the web server and the bridge, then runs `body`.
    void with_device(const std::vector<std::pair<std::string, std::string>>& files, const std::string& setting,
                     const std::function<void(Storage*)>& body) {
        VexaTestBoot boot;
        boot.clock = sim::kernel::ClockMode::Real;
        vexa_test_boot(boot, [&] {
            vexa_log_set_level(VexaLogLevelTrace);
            vexa_test_log_capture();
            json_config_init();
            vexa_hal_bus_init_early();
            vexa_hal_random_init();
            Storage* storage = storage_test::service_start(card_.path());
            for(const char* d : {"/ext/apps_assets", assets, "/ext/apps_data", "/ext/apps_data/mqtt_client"}) {
                storage_simply_mkdir(storage, d);
            }
            for(const auto& f : files) {
                ASSERT_TRUE(storage_test::write_file(storage, (std::string(assets) + "/" + f.first).c_str(),
                                                     read_file(f.second)));
            }
            ASSERT_TRUE(storage_test::write_file(storage, "/ext/apps_data/mqtt_client/broker.txt", setting));
            lwip_test_start_stack();
            vexa_record_create(RECORD_NETWORK, nullptr);
            VexaThread* web = vexa_thread_alloc_ex("WebSrv", 8192, web_srv_start, nullptr);
            vexa_thread_set_appid(web, WEB_SERVER_APP_ID);
            vexa_thread_start(web);
            // The bridge's first request goes to the web server at once: it must be listening
            // by then (on a loaded host its thread may start after the bridge's handshake).
            ASSERT_TRUE(run_until([&] {
                return harness_.run_in(k47net::Role::Device, "grep -q \":0050 00000000:0000 0A\" /proc/net/tcp") == 0;
            }, 10000));
            VexaThread* srv = vexa_thread_alloc_ex("MqttClientSrv", 8192, mqtt_client_start, nullptr);
            vexa_thread_set_appid(srv, MQTT_CLIENT_APP_ID);
            vexa_thread_start(srv);
            body(storage);
        });
    }

    // The broker is a real program on the host's clock: on two loaded cores one TLS handshake
    // of it and the sanitized device took up to 10 s. A bound only ends a hang, so each is
    // this many times what a quiet machine needs.
    static constexpr uint32_t peer_slack = 6;

    // Until done(), for at most `ms` milliseconds of a quiet machine (times peer_slack).
    static bool run_until(const std::function<bool()>& done, uint32_t ms) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms) * peer_slack;
        while(!done()) {
            if(std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    static bool run_until_log(const std::string& what, size_t n, uint32_t ms) {
        return run_until([&] { return count_of(vexa_test_log_text(), what) >= n; }, ms);
    }

    // The cloud's subscriber to every response topic, in the background, one line a message.
    void subscribe_responses() {
        std::remove((dir_ + "/responses").c_str());
        const size_t before = count_of(read_file("broker.log"), "Sending SUBACK to");
        ASSERT_EQ(harness_.run_in(k47net::Role::Lan, "mosquitto_sub -h 127.0.0.1 -q 2 -v -t 'api/#' -W 600 > " + dir_ +
                                                         "/responses 2>&1 &"),
                  0);
        // It is there once the broker has its subscription.
        ASSERT_TRUE(run_until([&] { return count_of(read_file("broker.log"), "Sending SUBACK to") > before; }, 20000))
            << read_file("broker.log");
    }
    void publish(const std::string& topic, const std::string& payload, int qos = 2) {
        const std::string data = payload.empty() ? "-n" : "-m '" + payload + "'";
        ASSERT_EQ(harness_.run_in(k47net::Role::Lan, "mosquitto_pub -h 127.0.0.1 -q " + std::to_string(qos) + " -t '" +
                                                         topic + "' " + data),
                  0);
    }
    // Waits for the response line of `topic` and gives its payload.
    std::string response(const std::string& topic, uint32_t ticks = 20000) {
        const std::string key = topic + " ";
        std::string payload = "<none>";
        run_until(
            [&] {
                const std::string all = read_file("responses");
                const size_t at = all.find(key);
                if(at == std::string::npos) return false;
                const size_t end = all.find('\n', at);
                if(end == std::string::npos) return false;
                payload = all.substr(at + key.size(), end - at - key.size());
                return true;
            },
            ticks);
        return payload;
    }

    void expect_refused(const std::vector<std::pair<std::string, std::string>>& files, const std::string& broker,
                        const std::string& log_line);

    const std::vector<std::pair<std::string, std::string>> all_files = {
        {"ca_bundle.crt", "ca.crt"}, {"device.crt", "device.crt"}, {"signing-ca.crt", "signing-ca.crt"},
        {"device.key", "device.key"}};
    const std::string setting = std::string(broker_ip) + ":8883 broker.k47.test";

    storage_test::CardImage card_;
    k47net::Harness harness_;
    std::string dir_;
    int broker_pid_ = 0;
};

TEST_F(MqttClientService, RequestsAreBridgedToTheLocalApiAndAnswered) {
    start_broker();
    with_device(all_files, setting, [&](Storage* storage) {
        ASSERT_TRUE(run_until_log(subscribed, 1, 20000)) << vexa_test_log_text() << read_file("broker.log");
        EXPECT_EQ(count_of(vexa_test_log_text(), "TLS handshake done!"), 1u);
        subscribe_responses();

        publish("api/version/get/request", "");
        EXPECT_EQ(response("api/version/get/response"), "{\"api_semver\":\"" K47_PROJECT_VERSION "\"}");

        // Storage write, then read, with the path in the topic's query.
        publish("api/storage/write/post/request/path=/ext/note.txt", "hello-cloud");
        EXPECT_EQ(response("api/storage/write/post/response"), "{\"result\":\"OK\"}");
        EXPECT_EQ(storage_test::read_file(storage, "/ext/note.txt").value_or("none"), "hello-cloud");
        publish("api/storage/read/get/request/path=/ext/note.txt", "");
        EXPECT_EQ(response("api/storage/read/get/response"), "hello-cloud");

        // The key stays where it is, unread.
        publish("api/storage/remove/delete/request/path=/ext/apps_assets/mqtt_client/device.key", "");
        EXPECT_EQ(response("api/storage/remove/delete/response"), "{\"error\":\"Forbidden\"}");
        EXPECT_EQ(storage_test::read_file(storage, "/ext/apps_assets/mqtt_client/device.key").value_or("none"),
                  read_file("device.key"));

        // QoS 1, a route outside the table, a method outside it: none answered.
        publish("api/status/get/request", "", 1);
        publish("api/access/get/request", "");
        publish("api/display/draw/get/request", "");
        ASSERT_TRUE(run_until_log("Unknown topic api/display/draw/get/request", 1, 20000))
            << vexa_test_log_text();
        EXPECT_EQ(count_of(vexa_test_log_text(), "Unknown topic api/access/get/request"), 1u);
        EXPECT_EQ(count_of(vexa_test_log_text(), "MQTT MSG QOS1 api/status/get/request"), 1u);
        const std::string log = vexa_test_log_text();
        EXPECT_EQ(read_file("responses").find("api/status/get/response"), std::string::npos);
        EXPECT_EQ(read_file("responses").find("api/access/get/response"), std::string::npos);
        // The device's own publications come back through "api/#" and are not requests.
        EXPECT_GE(count_of(log, "Unknown topic api/version/get/response"), 1u);
        // Payloads and responses are not logged.
        EXPECT_EQ(log.find("hello-cloud"), std::string::npos);
        EXPECT_EQ(log.find("api_semver"), std::string::npos);
    });
}

// A request over what the web server takes in one request (16 KiB) between two small ones:
// it is answered with an error on its response topic, the link stays, and the answers around
// it all arrive.
TEST_F(MqttClientService, ARequestOverTheLimitIsRefusedAndTheLinkStays) {
    start_broker();
    with_device(all_files, setting, [&](Storage*) {
        ASSERT_TRUE(run_until_log(subscribed, 1, 20000)) << vexa_test_log_text() << read_file("broker.log");
        subscribe_responses();
        publish("api/version/get/request", "");
        ASSERT_EQ(harness_.run_in(k47net::Role::Lan, "head -c 20000 /dev/zero | mosquitto_pub -h 127.0.0.1 -q 2 "
                                                     "-t api/display/draw/post/request -s"),
                  0);
        publish("api/status/system/get/request", "");
        EXPECT_EQ(response("api/display/draw/post/response"), "{\"error\":\"Request too large\"}")
            << read_file("responses") << vexa_test_log_text();
        EXPECT_EQ(response("api/version/get/response"), "{\"api_semver\":\"" K47_PROJECT_VERSION "\"}");
        EXPECT_NE(response("api/status/system/get/response"), "<none>");
        EXPECT_EQ(count_of(vexa_test_log_text(), "MQTT Connection close"), 0u) << vexa_test_log_text();
        EXPECT_EQ(count_of(vexa_test_log_text(), "TLS handshake done!"), 1u);
        EXPECT_EQ(count_of(vexa_test_log_text(), "Request for POST /api/display/draw too large, refused"), 1u);
        // The link still carries requests.
        publish("api/version/get/request", "");
        EXPECT_TRUE(run_until([&] { return count_of(read_file("responses"), "api/version/get/response ") == 2; }, 20000));
    });
}

// A burst of requests at once, more than the bridge has in flight and than the broker
// takes unreleased QoS 2 messages from one client: the rest wait at the broker, each
// request gets exactly one answer, the version, and the heap the burst took is given back.
TEST_F(MqttClientService, BurstOfRequestsIsAnsweredOnceEach) {
    constexpr int burst = 100;
    start_broker();
    with_device(all_files, setting, [&](Storage*) {
        ASSERT_TRUE(run_until_log(subscribed, 1, 20000)) << vexa_test_log_text() << read_file("broker.log");
        subscribe_responses();
        const std::string topic = "api/version/get/response";
        const std::string published = "Publish " + topic;
        // One request first: the loopback connection's first use takes its share of heap.
        publish("api/version/get/request", "");
        ASSERT_EQ(response(topic), "{\"api_semver\":\"" K47_PROJECT_VERSION "\"}");
        ASSERT_TRUE(run_until_log("HTTP close", 1, 20000)) << vexa_test_log_text();
        const size_t heap_before = memmgr_get_free_heap();

        ASSERT_EQ(harness_.run_in(k47net::Role::Lan, "yes '{}' | head -n " + std::to_string(burst) +
                                                         " | mosquitto_pub -h 127.0.0.1 -q 2 -t api/version/get/request -l"),
                  0);
        const std::string version = topic + " {\"api_semver\":\"" K47_PROJECT_VERSION "\"}\n";
        const std::string refused = topic + " {\"error\":\"Too many requests\"}\n";
        const auto answers = [&] { return count_of(read_file("responses"), topic + " "); };
        EXPECT_TRUE(run_until([&] { return answers() >= burst + 1; }, 60000))
            << answers() << " answers\n" << read_file("broker.log");
        // Every answer the device sent is through the broker and no more than one a request.
        ASSERT_TRUE(run_until([&] { return count_of(vexa_test_log_text(), "HTTP close") >=
                                           count_of(vexa_test_log_text(), "HTTP resp: "); }, 20000));
        const std::string all = read_file("responses");
        EXPECT_EQ(count_of(vexa_test_log_text(), published), size_t(burst + 1));
        EXPECT_EQ(answers(), size_t(burst + 1));
        EXPECT_EQ(count_of(all, version) + count_of(all, refused), size_t(burst + 1)) << all;
        EXPECT_EQ(count_of(all, version), size_t(burst + 1));
        // Nothing of the burst stays on the heap once its exchanges are complete.
        EXPECT_TRUE(run_until([&] { return memmgr_get_free_heap() >= heap_before; }, 20000))
            << heap_before << " free before, " << memmgr_get_free_heap() << " after";
    });
}

// The broker goes away and comes back: the bridge keeps trying every 2 s, gets the
// link and its subscription again, and bridges requests as before.
TEST_F(MqttClientService, BrokerStoppedAndStartedIsReconnectedAndSubscribedAgain) {
    start_broker();
    with_device(all_files, setting, [&](Storage*) {
        ASSERT_TRUE(run_until_log(subscribed, 1, 20000)) << vexa_test_log_text() << read_file("broker.log");
        const std::string connecting = "Connecting to mqtts://192.168.48.1:8883 ...";
        stop_broker();
        ASSERT_TRUE(run_until_log("MQTT Connection close", 1, 20000)) << vexa_test_log_text();
        // Attempts while the broker is away fail and are made again.
        const size_t attempts = count_of(vexa_test_log_text(), connecting);
        ASSERT_TRUE(run_until_log(connecting, attempts + 2, 20000)) << vexa_test_log_text();
        EXPECT_EQ(count_of(vexa_test_log_text(), subscribed), 1u);
        start_broker();
        ASSERT_TRUE(run_until_log(subscribed, 2, 40000)) << vexa_test_log_text() << read_file("broker.log");
        EXPECT_EQ(count_of(vexa_test_log_text(), "TLS handshake done!"), 2u);
        subscribe_responses();
        publish("api/version/get/request", "");
        EXPECT_EQ(response("api/version/get/response"), "{\"api_semver\":\"" K47_PROJECT_VERSION "\"}");
    });
}

// Each attempt is refused and logged; attempts go on every 2 s and none gets through.
void MqttClientService::expect_refused(const std::vector<std::pair<std::string, std::string>>& files,
                                       const std::string& broker, const std::string& log_line) {
    start_broker();
    with_device(files, broker, [&](Storage*) {
        ASSERT_TRUE(run_until_log(log_line, 1, 20000)) << vexa_test_log_text();
        EXPECT_TRUE(run_until_log("Connecting to mqtts://192.168.48.1:8883 ...", 3, 10000)) << vexa_test_log_text();
        EXPECT_EQ(count_of(vexa_test_log_text(), subscribed), 0u);
        EXPECT_EQ(count_of(vexa_test_log_text(), "MQTT Connected"), 0u);
    });
}

TEST_F(MqttClientService, WrongBrokerHostNameIsRefused) {
    expect_refused(all_files, std::string(broker_ip) + ":8883 other.k47.test", "TLS handshake: host name mismatch");
}

TEST_F(MqttClientService, DeviceCertificateOfAnotherAuthorityIsRefusedByTheBroker) {
    expect_refused({{"ca_bundle.crt", "ca.crt"}, {"device.crt", "stranger.crt"}, {"signing-ca.crt", "other-ca.crt"},
                    {"device.key", "device.key"}},
                   setting, "MQTT Connection close");
}

TEST_F(MqttClientService, MissingKeyIsLoggedOnceAndLookedForAgain) {
    start_broker();
    with_device({{"ca_bundle.crt", "ca.crt"}, {"device.crt", "device.crt"}, {"signing-ca.crt", "signing-ca.crt"}},
                setting, [&](Storage* storage) {
                    ASSERT_TRUE(run_until_log("Certificates load error", 1, 1000)) << vexa_test_log_text();
                    EXPECT_EQ(count_of(vexa_test_log_text(), "Device key file error: "), 1u);
                    EXPECT_EQ(count_of(vexa_test_log_text(), "Connecting to"), 0u);
                    // The next look, a few seconds on: the same failure, not reported again as an error.
                    ASSERT_TRUE(run_until_log("Certificates load error", 2, 4 * MQTT_CLIENT_CERT_RETRY_MS))
                        << vexa_test_log_text();
                    const std::string log = vexa_test_log_text();
                    EXPECT_EQ(count_of(log, "[E][MqttClient] \x1b[0mCertificates load error"), 1u) << log;
                    EXPECT_EQ(count_of(log, "[D][MqttClient] \x1b[0mCertificates load error"), 1u) << log;
                    EXPECT_EQ(count_of(log, "[D][MqttClient] \x1b[0mDevice key file error: "), 1u) << log;
                    EXPECT_EQ(count_of(log, "Connecting to"), 0u);
                    // The key put on the card: the next look finds it and the bridge connects.
                    ASSERT_TRUE(storage_test::write_file(storage, "/ext/apps_assets/mqtt_client/device.key",
                                                         read_file("device.key")));
                    ASSERT_TRUE(run_until_log(subscribed, 1, 4 * MQTT_CLIENT_CERT_RETRY_MS + 20000))
                        << vexa_test_log_text();
                    // At most one more look: the key was there for the next.
                    EXPECT_LE(count_of(vexa_test_log_text(), "Certificates load error"), 3u);
                    EXPECT_EQ(count_of(vexa_test_log_text(), "Certificates loaded"), 1u);
                });
}

// A card without any of the files: one line of information, no error, and the bridge comes up
// once the set is put there.
TEST_F(MqttClientService, NoCertificateSetIsOneInfoLine) {
    start_broker();
    with_device({}, setting, [&](Storage* storage) {
        ASSERT_TRUE(run_until_log("Certificates load error", 2, 4 * MQTT_CLIENT_CERT_RETRY_MS)) << vexa_test_log_text();
        const std::string log = vexa_test_log_text();
        EXPECT_EQ(count_of(log, "[I][MqttClient] \x1b[0mcloud bridge off: no certificates in /ext/apps_assets/mqtt_client"),
                  1u) << log;
        EXPECT_EQ(count_of(log, "[E][MqttClient]"), 0u) << log;
        for(const char* name : {"ca.crt", "device.crt", "signing-ca.crt", "device.key"}) {
            const std::string target = std::string(name) == "ca.crt" ? "ca_bundle.crt" : name;
            ASSERT_TRUE(storage_test::write_file(storage, ("/ext/apps_assets/mqtt_client/" + target).c_str(),
                                                 read_file(name)));
        }
        ASSERT_TRUE(run_until_log(subscribed, 1, 4 * MQTT_CLIENT_CERT_RETRY_MS + 20000)) << vexa_test_log_text();
        EXPECT_EQ(count_of(vexa_test_log_text(), "Certificates loaded"), 1u);
    });
}

}  // namespace
