// The Wi-Fi service against the co-processor's emulator on the manual clock:
// the settings file (its rules, round trip, protected passphrase, stored only
// on change), the start-up sequences, one request in flight among many
// callers, a request that is never answered, a rogue answer, a wrong answer
// that stops the system; and the interface "WL" against dnsmasq and ping in
// the harness's LAN namespace.
#include <gtest/gtest.h>
#include <mbedtls/gcm.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/critical.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/record.h"
#include "core/thread.h"
#include "fatfs_disk.h"
#include "fatfs_image.h"
#include "intercom_test_support.h"
#include "lwip/dhcp.h"
#include "lwip_test_support.h"
#include "net_harness.h"
#include "network.h"
#include "sdimage.h"
#include "sim/coprocessor/wifi.h"
#include "storage.h"
#include "storage_ext.h"
#include "storage_i.h"
#include "toolbox/json_config.h"
#include "vexa_hal_device_key.h"
#include "vexa_hal_random.h"
#include "vexa_test_child.h"
#include "wifi_adaptive_test.h"
#include "wifi_i.h"

using namespace intercom_test;
using sim::coprocessor::WifiFaults;
using sim::coprocessor::WifiNetwork;
using sim::coprocessor::WifiStation;
using sim::coprocessor::WifiStationState;

namespace {

constexpr const char* kSettingsFile = "/ext/apps_data/wifi/settings.json";

struct Card {
    std::string dir, path;
    FatfsImage* image = nullptr;
};
Card card;

bool card_init(void* context) {
    auto* c = static_cast<Card*>(context);
    c->image = fatfs_image_open(c->path.c_str(), false);
    if(!c->image) return false;
    const FatfsBlockDevice device = fatfs_image_device(c->image);
    fatfs_disk_attach(0, &device);
    return true;
}
void card_info(void*, StorageCardInfo* info) { *info = {}; }
uint32_t card_timestamp(void*) { return 1700000000; }
const StorageBoardApi card_api = {card_init, card_info, card_timestamp};

void card_create() {
    char pattern[] = "/tmp/wifi_test_XXXXXX";
    const char* dir = mkdtemp(pattern);
    ASSERT_NE(dir, nullptr);
    card.dir = dir;
    card.path = card.dir + "/card.img";
    sdimage::Layout layout;
    layout.card_bytes = uint64_t{1200000} * 512;
    layout.first_sectors = 524288;
    sdimage::Card c;
    std::string error;
    ASSERT_TRUE(c.create(card.path, layout, &error)) << error;
    c.close();
}

Storage* storage() { return static_cast<Storage*>(vexa_record_open(RECORD_STORAGE)); }

std::string read_file(const char* path) {
    File* file = storage_file_alloc(storage());
    std::string text;
    if(storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        char buffer[512];
        size_t n;
        while((n = storage_file_read(file, buffer, sizeof(buffer))) > 0) text.append(buffer, n);
    }
    storage_file_close(file);
    storage_file_free(file);
    return text;
}

void write_file(const char* path, const std::string& text) {
    Storage* s = storage();
    storage_simply_mkdir(s, "/ext/apps_data");
    storage_simply_mkdir(s, "/ext/apps_data/wifi");
    File* file = storage_file_alloc(s);
    ASSERT_TRUE(storage_file_open(file, path, FSAM_WRITE, FSOM_CREATE_ALWAYS));
    ASSERT_EQ(storage_file_write(file, text.data(), text.size()), text.size());
    storage_file_close(file);
    storage_file_free(file);
}

struct Env {
    Rig* link = nullptr;
    std::shared_ptr<WifiStation> station;
    Wifi* wifi = nullptr;
};

struct EnvOptions {
    std::string settings;  // the file before the start; none when empty
    std::vector<WifiNetwork> networks;
    std::string lan_namespace;  // empty: no LAN
    bool start = true;
};

// Runs `fn` on a firmware thread while the clock moves; false when it did not end within `limit_ms`.
bool call(Rig& rig, const std::function<void()>& fn, uint32_t limit_ms = 60000) {
    auto worker = std::make_unique<Worker>();
    worker->body = fn;
    worker_start(*worker, "WifiCaller");
    const bool done = advance_until(rig, [&] { return worker->done.load(); }, limit_ms);
    if(done) worker_join(*worker);
    else worker.release();  // still blocked in the service: it stays
    return done;
}

bool applied(Env& env) { return env.wifi != nullptr && env.wifi->settings_applied; }

void with_wifi(const EnvOptions& options, const std::function<void(Env&)>& body) {
    card_create();
    RigOptions link;
    with_link(link, [&](Rig& rig) {
        json_config_init();
        vexa_hal_random_init();
        const StorageBoard board = {&card_api, &card};
        storage_board_set(&board);
        VexaThread* st = vexa_thread_alloc_service("StorageSrv", 8192, storage_srv, nullptr);
        vexa_thread_set_appid(st, "storage");
        vexa_thread_start(st);
        ASSERT_TRUE(advance_until(rig, [] { return vexa_record_exists(RECORD_STORAGE); }, 1000));
        if(!options.settings.empty()) write_file(kSettingsFile, options.settings);
        lwip_test_start_stack();
        vexa_record_create(RECORD_NETWORK, nullptr);
        Env env;
        env.link = &rig;
        sim::coprocessor::WifiOptions wo;
        wo.lan = !options.lan_namespace.empty();
        wo.lan_namespace = options.lan_namespace;
        env.station = sim::coprocessor::wifi_services_add(*rig.coprocessor, wo);
        env.station->set_networks(options.networks);
        if(options.start) {
            VexaThread* t = vexa_thread_alloc_service("WifiSrv", 4096, wifi_srv, nullptr);
            vexa_thread_set_appid(t, "wifi");
            vexa_thread_start(t);
            ASSERT_TRUE(advance_until(rig, [] { return vexa_record_exists(RECORD_WIFI); }, 2000)) << log_text();
            env.wifi = static_cast<Wifi*>(vexa_record_open(RECORD_WIFI));
            ASSERT_TRUE(advance_until(rig, [&] { return applied(env); }, 60000)) << log_text();
        }
        body(env);
    });
    std::error_code ignored;
    std::filesystem::remove_all(card.dir, ignored);
}

WifiCredentials credentials(const char* ssid, const char* passphrase, WifiSecurityMode mode) {
    WifiCredentials c = {};
    std::strncpy(c.ssid, ssid, sizeof(c.ssid));
    std::strncpy(c.passphrase, passphrase, sizeof(c.passphrase));
    c.security_mode = mode;
    return c;
}

WifiIpConfig static_v4(uint8_t last) {
    WifiIpConfig c = {};
    c.mgmt = WifiIpManagementStatic;
    c.type = WifiIpTypeV4;
    c.ip4.address = {{192, 168, 47, last}};
    c.ip4.mask = {{255, 255, 255, 0}};
    c.ip4.gateway = {{192, 168, 47, 1}};
    return c;
}

const std::string static_lab_settings = R"({"version": 0, "enabled": true,
  "credentials": {"ssid": "lab", "psk": "correct horse", "security": "WPA2"},
  "ip": {"type": "v4", "mgmt": "static", "settings": {"address": "192.168.47.20", "netmask": "255.255.255.0", "gateway": "192.168.47.1"}}})";

const std::vector<WifiNetwork> lab = {{"lab", 2, "correct horse", -40}, {"cafe", 0, "", -70}};

}  // namespace

// The rules of the file, each case alone against the parser.
TEST(WifiService, SettingsFileRules) {
    with_wifi({.start = false}, [](Env&) {
        struct Case {
            const char* what;
            const char* text;
            bool valid;
        };
        const Case cases[] = {
            {"static IPv4", R"({"version":0,"enabled":true,"credentials":{"ssid":"a","psk":"p","security":"wpa2"},"ip":{"type":"v4","mgmt":"static","settings":{"address":"1.2.3.4","netmask":"255.0.0.0","gateway":"1.0.0.1"}}})", true},
            {"dhcp reads nothing more", R"({"version":0,"enabled":false,"credentials":{"ssid":"a","psk":"p","security":"wpa2"},"ip":{"type":"v4","mgmt":"DHCP"}})", true},
            {"version 1", R"({"version":1,"enabled":true,"credentials":{"ssid":"a","security":"open"},"ip":{"type":"v4","mgmt":"dhcp"}})", false},
            {"open ignores psk", R"({"version":0,"enabled":true,"credentials":{"ssid":"a","psk":"zz","security":"open"},"ip":{"type":"v4","mgmt":"dhcp"}})", true},
            {"missing gateway", R"({"version":0,"enabled":true,"credentials":{"ssid":"a","security":"open"},"ip":{"type":"v4","mgmt":"static","settings":{"address":"1.2.3.4","netmask":"255.0.0.0"}}})", false},
            {"number above 255", R"({"version":0,"enabled":true,"credentials":{"ssid":"a","security":"open"},"ip":{"type":"v4","mgmt":"static","settings":{"address":"1.2.3.256","netmask":"255.0.0.0","gateway":"1.0.0.1"}}})", false},
            {"34-character SSID", R"({"version":0,"enabled":true,"credentials":{"ssid":"0123456789012345678901234567890123","security":"open"},"ip":{"type":"v4","mgmt":"dhcp"}})", false},
            {"33-character SSID", R"({"version":0,"enabled":true,"credentials":{"ssid":"012345678901234567890123456789012","security":"open"},"ip":{"type":"v4","mgmt":"dhcp"}})", true},
            {"unknown security", R"({"version":0,"enabled":true,"credentials":{"ssid":"a","security":"wpa4"},"ip":{"type":"v4","mgmt":"dhcp"}})", false},
            {"secured without psk", R"({"version":0,"enabled":true,"credentials":{"ssid":"a","security":"wpa"},"ip":{"type":"v4","mgmt":"dhcp"}})", false},
            {"enabled not a boolean", R"({"version":0,"enabled":1,"credentials":{"ssid":"a","security":"open"},"ip":{"type":"v4","mgmt":"dhcp"}})", false},
            {"static IPv6 is read without its addresses", R"({"version":0,"enabled":true,"credentials":{"ssid":"a","security":"open"},"ip":{"type":"v6","mgmt":"static","settings":{"local":"fe80::1"}}})", true},
            {"not JSON", "{\"version\":0,", false},
            {"an array", "[]", false},
            {"nested past the guard", R"({"version":0,"enabled":true,"credentials":{"ssid":"a","security":"open"},"ip":{"type":"v4","mgmt":"dhcp"},"x":[[[[[[[[]]]]]]]]})", false},
            {"nested to the guard", R"({"version":0,"enabled":true,"credentials":{"ssid":"a","security":"open"},"ip":{"type":"v4","mgmt":"dhcp"},"x":[[[[[[[]]]]]]]})", true},
        };
        for(const Case& c : cases) {
            WifiSettings s;
            bool plain = false;
            EXPECT_EQ(wifi_settings_parse(&s, c.text, strlen(c.text), &plain), c.valid) << c.what;
        }
        WifiSettings s;
        bool plain = false;
        ASSERT_TRUE(wifi_settings_parse(&s, cases[0].text, strlen(cases[0].text), &plain));
        EXPECT_TRUE(plain);
        EXPECT_EQ(s.credentials.security_mode, WifiSecurityModeWpa2);
        EXPECT_EQ(s.ip_config.ip4.gateway.bytes[0], 1);
        EXPECT_EQ(s.ip_config.ip4.mask.bytes[0], 255);
        ASSERT_TRUE(wifi_settings_parse(&s, cases[3].text, strlen(cases[3].text), &plain));
        EXPECT_EQ(s.credentials.passphrase[0], '\0');
        EXPECT_FALSE(plain);
    });
}

namespace {

// A protected passphrase's text (hex of nonce, text and tag) under `key`, or its passphrase
// field when `open`; what the firmware does, done here with the library directly.
bool gcm_psk(const uint8_t* key, bool open, uint8_t* blob, char* passphrase) {
    static const unsigned char aad[] = "wifi psk";
    mbedtls_gcm_context gcm;
    mbedtls_gcm_init(&gcm);
    bool ok = mbedtls_gcm_setkey(&gcm, MBEDTLS_CIPHER_ID_AES, key, 256) == 0;
    unsigned char* text = blob + 12;
    unsigned char* tag = blob + 12 + WIFI_PASSPHRASE_SIZE;
    if(open) {
        ok = ok && mbedtls_gcm_auth_decrypt(&gcm, WIFI_PASSPHRASE_SIZE, blob, 12, aad, sizeof(aad) - 1, tag, 16, text,
                                            reinterpret_cast<unsigned char*>(passphrase)) == 0;
    } else {
        ok = ok && mbedtls_gcm_crypt_and_tag(&gcm, MBEDTLS_GCM_ENCRYPT, WIFI_PASSPHRASE_SIZE, blob, 12, aad,
                                             sizeof(aad) - 1, reinterpret_cast<const unsigned char*>(passphrase),
                                             text, 16, tag) == 0;
    }
    mbedtls_gcm_free(&gcm);
    return ok;
}

std::string hex_of(const uint8_t* bytes, size_t size) {
    std::string out;
    char pair[3];
    for(size_t i = 0; i < size; i++) {
        snprintf(pair, sizeof(pair), "%02x", bytes[i]);
        out += pair;
    }
    return out;
}

std::vector<uint8_t> bytes_of(const std::string& hex) {
    std::vector<uint8_t> out;
    for(size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

std::string settings_with(const std::string& protected_text) {
    return R"({"version":0,"enabled":true,"credentials":{"ssid":"lab","psk_protected":")" + protected_text +
           R"(","security":"wpa2"},"ip":{"type":"v4","mgmt":"dhcp"}})";
}

}  // namespace

// The passphrase has a key of its own, derived from the device secret: neither the secret
// itself nor the backup's key opens what the service protects. A passphrase an older build
// protected under the secret itself is still read, and the file is to be written back.
TEST(WifiService, ThePassphraseHasAKeyOfItsOwnAndOlderFilesAreReadAndRewritten) {
    with_wifi({.start = false}, [](Env&) {
        char text[WIFI_SECRET_TEXT_SIZE];
        char passphrase[WIFI_PASSPHRASE_SIZE] = "correct horse";
        ASSERT_TRUE(wifi_secret_protect(passphrase, text, sizeof(text)));
        std::vector<uint8_t> blob = bytes_of(text);
        ASSERT_EQ(blob.size(), 12u + WIFI_PASSPHRASE_SIZE + 16u);
        uint8_t secret[VEXA_HAL_DEVICE_KEY_SIZE], key[VEXA_HAL_DEVICE_KEY_SIZE];
        ASSERT_TRUE(vexa_hal_device_secret(secret, false));
        char opened[WIFI_PASSPHRASE_SIZE] = {};
        EXPECT_FALSE(gcm_psk(secret, true, blob.data(), opened));
        ASSERT_TRUE(vexa_hal_device_key(VEXA_HAL_DEVICE_KEY_LABEL_BACKUP, key, false));
        EXPECT_FALSE(gcm_psk(key, true, blob.data(), opened));
        ASSERT_TRUE(vexa_hal_device_key(VEXA_HAL_DEVICE_KEY_LABEL_WIFI, key, false));
        EXPECT_TRUE(gcm_psk(key, true, blob.data(), opened));
        EXPECT_STREQ(opened, "correct horse");

        WifiSettings s;
        bool rewrite = true;
        std::string file = settings_with(text);
        ASSERT_TRUE(wifi_settings_parse(&s, file.data(), file.size(), &rewrite));
        EXPECT_FALSE(rewrite);
        EXPECT_STREQ(s.credentials.passphrase, "correct horse");

        // Protected by an older build, under the secret itself.
        std::vector<uint8_t> older(12 + WIFI_PASSPHRASE_SIZE + 16, 0x33);
        char old_passphrase[WIFI_PASSPHRASE_SIZE] = "battery staple";
        ASSERT_TRUE(gcm_psk(secret, false, older.data(), old_passphrase));
        file = settings_with(hex_of(older.data(), older.size()));
        rewrite = false;
        ASSERT_TRUE(wifi_settings_parse(&s, file.data(), file.size(), &rewrite));
        EXPECT_TRUE(rewrite);
        EXPECT_STREQ(s.credentials.passphrase, "battery staple");
        // Changed, it is no passphrase of this device's under either key.
        older[20] ^= 1;
        file = settings_with(hex_of(older.data(), older.size()));
        EXPECT_FALSE(wifi_settings_parse(&s, file.data(), file.size(), &rewrite));
    });
}

// No file: defaults written, radio left off; enabling is stored once the start-up is done;
// a scan of 40 networks gives 28, or max_count.
TEST(WifiService, DefaultsWhenThereIsNoFileAndScanCut) {
    std::vector<WifiNetwork> many;
    for(int i = 0; i < 40; i++) many.push_back({"net" + std::to_string(i), 2, "x", static_cast<int8_t>(-30 - i)});
    with_wifi({.networks = many}, [](Env& env) {
        EXPECT_EQ(log_count("Failed to load settings, using defaults"), 1u);
        EXPECT_EQ(log_count("Disabled in settings"), 1u);
        EXPECT_EQ(env.station->state(), WifiStationState::Deinit);
        const std::string defaults = read_file(kSettingsFile);
        EXPECT_NE(defaults.find("\"enabled\":\tfalse"), std::string::npos) << defaults;
        EXPECT_NE(defaults.find("\"security\":\t\"open\""), std::string::npos) << defaults;

        WifiStatus status = WifiStatusMax;
        WifiScanResult results[WIFI_SCAN_RESULTS_MAX + 4];
        uint8_t count = 0;
        // Not initialised yet: the co-processor says so and nothing is filled in.
        ASSERT_TRUE(call(*env.link, [&] { status = wifi_scan(env.wifi, results, &count, 40); }));
        EXPECT_EQ(status, WifiStatusNotInitialized);
        EXPECT_EQ(count, 0);
        ASSERT_TRUE(call(*env.link, [&] { status = wifi_init(env.wifi); }));
        EXPECT_EQ(status, WifiStatusOk);
        EXPECT_EQ(env.station->state(), WifiStationState::Down);
        EXPECT_NE(read_file(kSettingsFile).find("\"enabled\":\ttrue"), std::string::npos);
        // The interface has the station's address from the Init answer.
        EXPECT_EQ(env.wifi->netif.hwaddr[1], 0x91);
        EXPECT_EQ(env.wifi->netif.hwaddr[5], 0x01);
        ASSERT_TRUE(call(*env.link, [&] { status = wifi_init(env.wifi); }));
        EXPECT_EQ(status, WifiStatusAlreadyInitialized);

        ASSERT_TRUE(call(*env.link, [&] { status = wifi_scan(env.wifi, results, &count, 40); }));
        EXPECT_EQ(status, WifiStatusOk);
        EXPECT_EQ(count, WIFI_SCAN_RESULTS_MAX);
        EXPECT_STREQ(results[27].ssid, "net27");
        EXPECT_EQ(results[27].rssi, static_cast<uint8_t>(-57));
        ASSERT_TRUE(call(*env.link, [&] { status = wifi_scan(env.wifi, results, &count, 5); }));
        EXPECT_EQ(count, 5);
        // No request but Connect carries anything past its type and number.
        const std::vector<uint8_t> sent = env.station->last_request();
        ASSERT_EQ(sent.size(), 168u);
        EXPECT_EQ(sent[0], 2);
        EXPECT_NE(sent[2] | sent[3], 0);
        for(size_t i = 1; i < sent.size(); i++) ASSERT_EQ(sent[i], i == 2 || i == 3 ? sent[i] : 0) << i;

        ASSERT_TRUE(call(*env.link, [&] { status = wifi_deinit(env.wifi); }));
        EXPECT_EQ(status, WifiStatusOk);
        EXPECT_NE(read_file(kSettingsFile).find("\"enabled\":\tfalse"), std::string::npos);
    });
}

// Enabled with a static address: the start-up connects and logs its steps; the file's
// plain-text passphrase is written back protected at once, and never in the clear.
TEST(WifiService, StartupConnectsWithTheStoredSettings) {
    with_wifi({.settings = static_lab_settings, .networks = lab}, [](Env& env) {
        EXPECT_EQ(log_count("Failed to load settings"), 0u);
        EXPECT_EQ(log_count("Connecting to \"lab\""), 1u) << log_text();
        EXPECT_EQ(log_count("Connected to \"lab\""), 1u);
        EXPECT_EQ(log_count("IP: 192.168.47.20"), 1u);
        EXPECT_EQ(env.station->state(), WifiStationState::Up);
        const std::string file = read_file(kSettingsFile);
        EXPECT_EQ(file.find("correct horse"), std::string::npos) << file;
        EXPECT_EQ(file.find("\"psk\""), std::string::npos) << file;
        EXPECT_NE(file.find("\"psk_protected\""), std::string::npos) << file;
        // Round trip: the protected text reads back as the passphrase.
        WifiSettings back;
        bool plain = true;
        ASSERT_TRUE(wifi_settings_parse(&back, file.data(), file.size(), &plain));
        EXPECT_FALSE(plain);
        EXPECT_STREQ(back.credentials.passphrase, "correct horse");
        EXPECT_EQ(memcmp(&back, &env.wifi->settings, sizeof(back)), 0);

        WifiInfo info = {};
        WifiStatus status = WifiStatusMax;
        ASSERT_TRUE(call(*env.link, [&] { status = wifi_get_info(env.wifi, &info); }));
        EXPECT_EQ(status, WifiStatusOk);
        EXPECT_EQ(info.state, WifiStateUp);
        EXPECT_STREQ(info.ssid, "lab");
        EXPECT_EQ(info.ip_config.ip4.address.bytes[3], 20);

        // The same connection again is not stored again; a new passphrase is.
        ASSERT_TRUE(call(*env.link, [&] { status = wifi_disconnect(env.wifi); }));
        EXPECT_EQ(status, WifiStatusOk);
        EXPECT_EQ(read_file(kSettingsFile), file);
        const WifiCredentials same = credentials("lab", "correct horse", WifiSecurityModeWpa2);
        const WifiIpConfig ip = static_v4(20);
        ASSERT_TRUE(call(*env.link, [&] { status = wifi_connect(env.wifi, &same, &ip); }));
        EXPECT_EQ(status, WifiStatusOk);
        EXPECT_EQ(read_file(kSettingsFile), file);
        ASSERT_TRUE(call(*env.link, [&] { status = wifi_connect(env.wifi, &same, &ip); }));
        EXPECT_EQ(status, WifiStatusAlreadyConnected);
        ASSERT_TRUE(call(*env.link, [&] { status = wifi_disconnect(env.wifi); }));
        env.station->add_network({"lab", 2, "battery staple", -40});
        const WifiCredentials fresh = credentials("lab", "battery staple", WifiSecurityModeWpa2);
        // The request carries the passphrase; the answer's effects store it.
        ASSERT_TRUE(call(*env.link, [&] { status = wifi_connect(env.wifi, &fresh, &ip); }));
        EXPECT_EQ(status, WifiStatusOk);
        const std::vector<uint8_t> sent = env.station->last_request();
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&sent[4 + 34])), "battery staple");
        const std::string changed = read_file(kSettingsFile);
        EXPECT_NE(changed, file);
        EXPECT_EQ(changed.find("battery staple"), std::string::npos);
        EXPECT_EQ(log_text().find("battery staple"), std::string::npos);
        EXPECT_EQ(log_text().find("correct horse"), std::string::npos);
        // The next request carries nothing of it.
        ASSERT_TRUE(call(*env.link, [&] { status = wifi_get_info(env.wifi, &info); }));
        const std::vector<uint8_t> after = env.station->last_request();
        for(size_t i = 4; i < after.size(); i++) ASSERT_EQ(after[i], 0) << i;
        EXPECT_EQ(after[1], 0);
    });
}

// What the co-processor refuses comes back unchanged, and nothing is stored.
TEST(WifiService, RefusedConnectionsAreReportedAndNotStored) {
    const std::vector<WifiNetwork> other = {{"lab", 2, "another", -40}};
    with_wifi({.settings = static_lab_settings, .networks = other}, [](Env& env) {
        EXPECT_EQ(log_count("Failed to connect"), 1u) << log_text();
        EXPECT_EQ(env.station->state(), WifiStationState::Down);
        const std::string file = read_file(kSettingsFile);
        WifiStatus status = WifiStatusMax;
        const WifiCredentials nowhere = credentials("nowhere", "x", WifiSecurityModeWpa2);
        const WifiIpConfig ip = static_v4(21);
        ASSERT_TRUE(call(*env.link, [&] { status = wifi_connect(env.wifi, &nowhere, &ip); }));
        EXPECT_EQ(status, WifiStatusAccessPointNotFound);
        ASSERT_TRUE(call(*env.link, [&] { status = wifi_disconnect(env.wifi); }));
        EXPECT_EQ(status, WifiStatusNotValidForThisCommand);
        EXPECT_EQ(read_file(kSettingsFile), file);
    });
}

// A request the co-processor never answers fails with the generic error after the bound,
// and frees the next one; its answer coming later is dropped, not taken for another's.
TEST(WifiService, ARequestNeverAnsweredFailsWithinItsBound) {
    with_wifi({}, [](Env& env) {
        WifiStatus status = WifiStatusMax;
        WifiInfo info = {};
        env.station->set_faults({.never = true});
        const uint32_t start = vexa_get_tick();
        uint32_t took = 0;
        ASSERT_TRUE(call(*env.link, [&] {
            status = wifi_get_info(env.wifi, &info);
            took = vexa_get_tick() - start;
        }, 20000));
        EXPECT_EQ(status, WifiStatusError);
        EXPECT_GE(took, WIFI_REQUEST_TIMEOUT_MS);
        EXPECT_LE(took, WIFI_REQUEST_TIMEOUT_MS + 100);
        ASSERT_TRUE(call(*env.link, [&] { status = wifi_get_info(env.wifi, &info); }));
        EXPECT_EQ(status, WifiStatusOk);
        // Late by more than the bound: the answer comes while the next request waits.
        env.station->set_faults({.late_ms = WIFI_REQUEST_TIMEOUT_MS + 500});
        ASSERT_TRUE(call(*env.link, [&] { status = wifi_get_info(env.wifi, &info); }, 20000));
        EXPECT_EQ(status, WifiStatusError);
        env.station->set_faults({});
        WifiScanResult results[4];
        uint8_t count = 0;
        ASSERT_TRUE(call(*env.link, [&] { status = wifi_scan(env.wifi, results, &count, 4); }, 20000));
        EXPECT_EQ(status, WifiStatusNotInitialized);
        const uint32_t dropped = env.wifi->answers_dropped;
        advance(*env.link, 1000);
        // It came with nothing in flight: counted and dropped.
        EXPECT_EQ(log_count("BUG: Rogue response of type 5"), 1u) << log_text();
        EXPECT_EQ(env.wifi->answers_dropped, dropped + 1);
    });
}

// Answers later than the bound, to requests of several types one after another: each request
// fails within its bound, and every late answer, whatever request meets it, is counted and dropped.
TEST(WifiService, LateAnswersOfManyTypesAreDropped) {
    with_wifi({.networks = lab}, [](Env& env) {
        env.station->set_faults({.late_ms = 25000});
        const uint32_t dropped = env.wifi->answers_dropped;
        WifiStatus status = WifiStatusMax;
        WifiInfo info = {};
        WifiScanResult results[4];
        uint8_t count = 0;
        struct Step {
            const char* what;
            std::function<WifiStatus()> fn;
        };
        const Step steps[] = {
            {"get info", [&] { return wifi_get_info(env.wifi, &info); }},
            {"scan", [&] { return wifi_scan(env.wifi, results, &count, 4); }},
            {"deinit", [&] { return wifi_deinit(env.wifi); }},
            {"init", [&] { return wifi_init(env.wifi); }},
            {"get info again", [&] { return wifi_get_info(env.wifi, &info); }},
        };
        for(const Step& step : steps) {
            SCOPED_TRACE(step.what);
            const uint32_t start = vexa_get_tick();
            uint32_t took = 0;
            ASSERT_TRUE(call(*env.link, [&] {
                status = step.fn();
                took = vexa_get_tick() - start;
            }, 20000)) << log_text();
            EXPECT_EQ(status, WifiStatusError);
            EXPECT_LE(took, WIFI_REQUEST_TIMEOUT_MS + 100);
        }
        // Every answer comes, each after its request gave up.
        advance(*env.link, 26000);
        EXPECT_EQ(env.wifi->answers_dropped, dropped + 5) << log_text();
        // The station did all of it (the late Init last of its changes): duplicates of answers
        // that are on time: the first answers, the repeat is dropped.
        env.station->set_faults({.twice = true});
        ASSERT_TRUE(call(*env.link, [&] { status = wifi_get_info(env.wifi, &info); }));
        EXPECT_EQ(status, WifiStatusOk);
        EXPECT_EQ(info.state, WifiStateDown);
        env.station->set_faults({});
        ASSERT_TRUE(call(*env.link, [&] { status = wifi_scan(env.wifi, results, &count, 4); }));
        EXPECT_EQ(status, WifiStatusOk);
        EXPECT_EQ(count, 2);
        advance(*env.link, 100);
        EXPECT_EQ(env.wifi->answers_dropped, dropped + 6);
        const size_t late = log_count("Late response of type 5 dropped");
        // A foreign answer (a number never given out) while a request waits: dropped, and the request
        // still gets its own.
        Intercom* intercom = env.link->intercom;
        const IntercomChannelData channel = intercom->channels[IntercomChannelWifi];
        WifiWireResponse foreign = {};
        foreign.type = WifiRequestTypeGetInfo;
        foreign.sequence = static_cast<uint16_t>(env.wifi->sequence_last + 100);
        env.station->set_faults({.late_ms = 50});
        Worker caller;
        caller.body = [&] { status = wifi_get_info(env.wifi, &info); };
        worker_start(caller, "WifiCaller");
        ASSERT_TRUE(advance_until(*env.link, [&] {
            return __atomic_load_n(&env.wifi->sequence_in_flight, __ATOMIC_ACQUIRE) != 0;
        }, 100));
        channel.rx_callback(&foreign, sizeof(foreign), channel.callback_context);
        ASSERT_TRUE(advance_until(*env.link, [&] { return caller.done.load(); }, 1000));
        worker_join(caller);
        EXPECT_EQ(status, WifiStatusOk);
        EXPECT_EQ(info.state, WifiStateDown);
        EXPECT_EQ(env.wifi->answers_dropped, dropped + 7);
        EXPECT_EQ(log_count("Late response of type 5 dropped"), late + 1) << log_text();
    });
}

// An answer with nothing in flight is warned about and dropped.
TEST(WifiService, ARogueAnswerIsDropped) {
    with_wifi({}, [](Env& env) {
        WifiStatus status = WifiStatusMax;
        WifiInfo info = {};
        env.station->set_faults({.twice = true});
        ASSERT_TRUE(call(*env.link, [&] { status = wifi_get_info(env.wifi, &info); }));
        EXPECT_EQ(status, WifiStatusOk);
        advance(*env.link, 100);
        EXPECT_EQ(log_count("BUG: Rogue response of type 5"), 1u) << log_text();
        ASSERT_TRUE(call(*env.link, [&] { status = wifi_get_info(env.wifi, &info); }));
        EXPECT_EQ(status, WifiStatusOk);
    });
}

// Two answers that reach the service before its thread runs again: the first answers the
// request, the second is a rogue one, never lost under the first. One more than the queue holds
// is dropped with an error; the link's receive thread never waits for the service.
TEST(WifiService, AnswersThatComeTogetherAreHandledOneByOne) {
    with_wifi({}, [](Env& env) {
        Intercom* intercom = env.link->intercom;
        const IntercomChannelData channel = intercom->channels[IntercomChannelWifi];
        ASSERT_NE(channel.rx_callback, nullptr);
        WifiWireResponse answer = {};
        answer.type = WifiRequestTypeGetInfo;
        answer.status = WifiStatusOk;
        answer.info.state = WifiStateUp;
        for(const int copies : {2, WIFI_RESPONSE_QUEUE_DEPTH + 1}) {
            SCOPED_TRACE(copies);
            const size_t rogue = log_count("BUG: Rogue response of type 5");
            env.station->set_faults({.never = true});
            // The link's transmit gate held: the service's thread stops in sending the request,
            // as when a loaded host holds it back, and the answers arrive meanwhile.
            settle(*env.link);
            ASSERT_EQ(vexa_semaphore_acquire(intercom->tx_semaphore, 0), VexaStatusOk);
            WifiStatus status = WifiStatusMax;
            WifiInfo info = {};
            Worker caller;
            caller.body = [&] { status = wifi_get_info(env.wifi, &info); };
            worker_start(caller, "WifiCaller");
            // The service has taken the request's event and fills the request for the link, whose
            // gate it waits for (an answer's event beside the request's would stop the system).
            auto filled = [&] {
                return __atomic_load_n(reinterpret_cast<const uint8_t*>(&env.wifi->request.type), __ATOMIC_ACQUIRE) ==
                           WifiRequestTypeGetInfo &&
                       __atomic_load_n(&env.wifi->request.sequence, __ATOMIC_ACQUIRE) != 0;
            };
            ASSERT_TRUE(advance_until(*env.link, filled, 100));
            // The answer carries the number of the request in flight.
            answer.sequence = __atomic_load_n(&env.wifi->request.sequence, __ATOMIC_ACQUIRE);
            Worker link;
            link.body = [&] {
                for(int i = 0; i < copies; i++) channel.rx_callback(&answer, sizeof(answer), channel.callback_context);
            };
            worker_start(link, "LinkRx");
            ASSERT_TRUE(advance_until(*env.link, [&] { return link.done.load(); }, 100));
            worker_join(link);
            ASSERT_EQ(vexa_semaphore_release(intercom->tx_semaphore), VexaStatusOk);
            ASSERT_TRUE(advance_until(*env.link, [&] { return caller.done.load(); }, 100));
            worker_join(caller);
            EXPECT_EQ(status, WifiStatusOk);
            EXPECT_EQ(info.state, WifiStateUp);
            advance(*env.link, 10);
            // The queue holds WIFI_RESPONSE_QUEUE_DEPTH: the first answers, the rest of them are rogues.
            const int queued = copies < WIFI_RESPONSE_QUEUE_DEPTH ? copies : WIFI_RESPONSE_QUEUE_DEPTH;
            EXPECT_EQ(log_count("BUG: Rogue response of type 5"), rogue + size_t(queued - 1)) << log_text();
            EXPECT_EQ(log_count("Response of type 5 dropped: 4 still waiting"), size_t(copies - queued)) << log_text();
        }
        // The service answers as before.
        env.station->set_faults({});
        WifiStatus status = WifiStatusMax;
        WifiInfo info = {};
        ASSERT_TRUE(call(*env.link, [&] { status = wifi_get_info(env.wifi, &info); }));
        EXPECT_EQ(status, WifiStatusOk);
    });
}

// Eight threads calling at once: one request at a time reaches the co-processor.
TEST(WifiService, EightCallersNeverHaveTwoRequestsOutstanding) {
    with_wifi({}, [](Env& env) {
        env.station->set_faults({.late_ms = 20});
        const uint64_t before = env.station->stats().requests;
        std::vector<std::unique_ptr<Worker>> workers;
        std::atomic<int> ok{0};
        for(int i = 0; i < 8; i++) {
            workers.push_back(std::make_unique<Worker>());
            workers.back()->body = [&] {
                for(int n = 0; n < 4; n++) {
                    WifiInfo info;
                    if(wifi_get_info(env.wifi, &info) == WifiStatusOk) ok++;
                }
            };
            worker_start(*workers.back(), "WifiCaller");
        }
        ASSERT_TRUE(advance_until(*env.link, [&] { return ok.load() == 32; }, 5000)) << ok.load();
        for(auto& w : workers) worker_join(*w);
        EXPECT_EQ(env.station->stats().requests - before, 32u);
        EXPECT_EQ(env.station->stats().overlapped, 0u);
    });
}

// An answer of another type than the request's, or of another size, stops the system.
TEST(WifiService, AWrongAnswerStopsTheSystem) {
    for(const bool wrong_type : {true, false}) {
        const VexaTestChild child = vexa_test_child_run([&] {
            with_wifi({}, [&](Env& env) {
                WifiFaults f;
                f.wrong_type = wrong_type;
                f.wrong_size = !wrong_type;
                env.station->set_faults(f);
                WifiInfo info;
                call(*env.link, [&] { wifi_get_info(env.wifi, &info); }, 2000);
                std::printf("still running\n");
            });
        });
        EXPECT_EQ(child.exit_code, vexa_test_halt_code()) << child.output;
        EXPECT_EQ(child.output.find("still running"), std::string::npos) << child.output;
    }
}

// A connection whose DHCP answer never comes: the caller hears what failed after the DHCP bound,
// and nothing of it stays: the station left the network, the client stopped, the interface is
// down, nothing stored; the next connect starts afresh.
TEST(WifiService, AConnectWithoutAnAddressLeavesNothingBehind) {
    with_wifi({.networks = lab}, [](Env& env) {
        WifiStatus status = WifiStatusMax;
        ASSERT_TRUE(call(*env.link, [&] { status = wifi_init(env.wifi); }));
        ASSERT_EQ(status, WifiStatusOk);
        const std::string file = read_file(kSettingsFile);
        const WifiCredentials lab_credentials = credentials("lab", "correct horse", WifiSecurityModeWpa2);
        WifiIpConfig dhcp = {};
        dhcp.mgmt = WifiIpManagementDynamic;
        for(int attempt = 0; attempt < 2; attempt++) {
            SCOPED_TRACE(attempt);
            const uint32_t start = vexa_get_tick();
            uint32_t took = 0;
            ASSERT_TRUE(call(*env.link, [&] {
                status = wifi_connect(env.wifi, &lab_credentials, &dhcp);
                took = vexa_get_tick() - start;
            }, 60000));
            EXPECT_EQ(status, WifiStatusNoAddress);
            EXPECT_GE(took, WIFI_DHCP_TIMEOUT_MS);
            EXPECT_LE(took, WIFI_DHCP_TIMEOUT_MS + WIFI_REQUEST_TIMEOUT_MS);
            EXPECT_EQ(env.station->state(), WifiStationState::Down);
            bool up = true, dhcp_on = true;
            lwip_test_on_tcpip([&] {
                up = netif_is_up(&env.wifi->netif) || netif_is_link_up(&env.wifi->netif);
                const struct dhcp* client = netif_dhcp_data(&env.wifi->netif);
                dhcp_on = client != nullptr && client->state != DHCP_STATE_OFF;
            });
            EXPECT_FALSE(up);
            EXPECT_FALSE(dhcp_on);
            EXPECT_EQ(read_file(kSettingsFile), file);
        }
        // Frames the client would send now stay away: nothing reaches the station any more.
        const uint64_t before = env.station->stats().dropped_not_up;
        advance(*env.link, 20000);
        EXPECT_EQ(env.station->stats().dropped_not_up, before);
        const WifiIpConfig ip = static_v4(30);
        ASSERT_TRUE(call(*env.link, [&] { status = wifi_connect(env.wifi, &lab_credentials, &ip); }));
        EXPECT_EQ(status, WifiStatusOk);
    });
}

// A co-processor that restarts forgets its station: once it asks for the handshake the service
// applies the settings again, and the station is back on the stored network. A handshake without
// a restart changes nothing.
TEST(WifiService, ARestartedCoprocessorGetsTheSettingsAgain) {
    with_wifi({.settings = static_lab_settings, .networks = lab}, [](Env& env) {
        ASSERT_EQ(env.station->state(), WifiStationState::Up) << log_text();
        const uint64_t requests = env.station->stats().requests;
        env.link->coprocessor->request_sync();
        advance(*env.link, 3000);
        EXPECT_EQ(env.station->state(), WifiStationState::Up);
        EXPECT_EQ(log_count("Co-processor restarted"), 0u) << log_text();
        EXPECT_EQ(env.station->stats().requests, requests + 1);  // the look: one GetInfo
        for(int restart = 1; restart <= 2; restart++) {
            SCOPED_TRACE(restart);
            env.link->coprocessor->reset();
            ASSERT_TRUE(advance_until(*env.link, [&] { return env.station->state() == WifiStationState::Deinit; }, 3000));
            ASSERT_TRUE(advance_until(*env.link, [&] {
                return env.station->state() == WifiStationState::Up && log_count("Connected to \"lab\"") == size_t(restart + 1);
            }, 30000)) << log_text() << env.station->describe();
            EXPECT_EQ(log_count("Co-processor restarted, applying the settings again"), size_t(restart));
            EXPECT_EQ(env.station->connected_ssid(), "lab");
            WifiInfo info = {};
            WifiStatus status = WifiStatusMax;
            ASSERT_TRUE(call(*env.link, [&] { status = wifi_get_info(env.wifi, &info); }));
            EXPECT_EQ(status, WifiStatusOk);
            EXPECT_EQ(info.state, WifiStateUp);
            EXPECT_EQ(info.ip_config.ip4.address.bytes[3], 20);
        }
        EXPECT_EQ(log_count("Failed to save settings"), 0u);
    });
}

namespace {

bool file_has(const std::string& path, const std::string& what) {
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text.find(what) != std::string::npos;
}

// Runs a command in the LAN's namespace on a host thread while the device's clock moves.
int lan_run(Env& env, const k47net::Harness& harness, const std::string& command, std::string* output) {
    std::atomic<bool> done{false};
    int status = -1;
    std::string out;
    std::thread peer([&] {
        out = harness.output_in(k47net::Role::Lan, command + " 2>&1", &status);
        done = true;
    });
    advance_until(*env.link, [&] { return done.load(); }, 120000);
    peer.join();
    if(output) *output = out;
    return status;
}

// dnsmasq in the LAN's namespace, its files in a new folder (returned); back once it listens.
std::string start_dnsmasq(const k47net::Harness& harness) {
    char pattern[] = "/tmp/wifi_net_XXXXXX";
    const std::string dir = mkdtemp(pattern);
    const std::string dnsmasq = "dnsmasq --keep-in-foreground --user=root --port=0 --no-resolv --no-hosts "
                                "--interface=lan0 --bind-interfaces --dhcp-authoritative --no-ping "
                                "--dhcp-range=192.168.47.100,192.168.47.109,255.255.255.0,2m "
                                "--dhcp-leasefile=" + dir + "/leases --pid-file=" + dir + "/dnsmasq.pid " +
                                "--log-dhcp --log-facility=" + dir + "/dnsmasq.log >/dev/null 2>&1 &";
    EXPECT_EQ(harness.run_in(k47net::Role::Lan, dnsmasq), 0);
    for(int i = 0; i < 200 && harness.run_in(k47net::Role::Lan, "grep -q \":0043 \" /proc/net/udp") != 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return dir;
}

}  // namespace

// Joined with DHCP from dnsmasq on the LAN: the LAN reaches the device through the station,
// a 3000-byte ping goes in pieces no bigger than a channel-2 frame, and a disconnect gives
// the address back.
TEST(WifiNet, DhcpFromDnsmasqPingAndDisconnect) {
    if(getuid() != 0) GTEST_SKIP() << "network namespaces need root";
    k47net::Harness harness;
    ASSERT_TRUE(harness.ok());
    const std::string dir = start_dnsmasq(harness);
    const std::string settings = R"({"version": 0, "enabled": true,
      "credentials": {"ssid": "lab", "psk": "correct horse", "security": "wpa2"}, "ip": {"type": "v4", "mgmt": "dhcp"}})";
    EnvOptions options;
    options.settings = settings;
    options.networks = lab;
    options.lan_namespace = harness.ns(k47net::Role::Lan);
    with_wifi(options, [&](Env& env) {
        ASSERT_TRUE(env.station->lan_attached()) << env.station->lan_status();
        ASSERT_EQ(log_count("Connected to \"lab\""), 1u)
            << log_text() << env.station->describe() << harness.output_in(k47net::Role::Lan, "cat " + dir + "/dnsmasq.log")
            << harness.output_in(k47net::Role::Device, "ip addr; ip route");
        EXPECT_TRUE(file_has(dir + "/leases", "02:91:7a:00:00:01 192.168.47.10")) << dir;
        WifiInfo info = {};
        WifiStatus status = WifiStatusMax;
        ASSERT_TRUE(call(*env.link, [&] { status = wifi_get_info(env.wifi, &info); }));
        ASSERT_EQ(status, WifiStatusOk);
        EXPECT_EQ(info.ip_config.mgmt, WifiIpManagementDynamic);
        const uint8_t* a = info.ip_config.ip4.address.bytes;
        const std::string address = std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) +
                                    "." + std::to_string(a[3]);
        EXPECT_EQ(address.rfind("192.168.47.10", 0), 0u) << address;
        EXPECT_EQ(info.ip_config.ip4.gateway.bytes[3], 1);

        std::string out;
        EXPECT_EQ(lan_run(env, harness, "ping -c 2 -W 20 " + address, &out), 0) << out << env.station->describe();
        EXPECT_EQ(lan_run(env, harness, "ping -c 1 -W 20 -s 3000 " + address, &out), 0) << out << env.station->describe();
        EXPECT_NE(out.find("3008 bytes from"), std::string::npos) << out;
        const auto stats = env.station->stats();
        EXPECT_LE(stats.longest_from_device, 1019u);
        EXPECT_GE(stats.longest_from_device, 1000u);  // the reply's fragments fill the frame
        EXPECT_EQ(stats.dropped_too_long, 0u);

        ASSERT_TRUE(call(*env.link, [&] { status = wifi_disconnect(env.wifi); }));
        EXPECT_EQ(status, WifiStatusOk);
        ASSERT_TRUE(call(*env.link, [&] { status = wifi_get_info(env.wifi, &info); }));
        EXPECT_EQ(info.state, WifiStateDown);
        EXPECT_EQ(info.ip_config.ip4.address.bytes[0], 0);
        EXPECT_NE(lan_run(env, harness, "ping -c 1 -W 1 " + address, &out), 0) << out;
        // The lease was given back: the server has forgotten it.
        EXPECT_EQ(lan_run(env, harness, "for i in $(seq 100); do grep -qwF " + address + " " + dir +
                                            "/leases || exit 0; sleep 0.1; done; exit 1", &out), 0)
            << harness.output_in(k47net::Role::Lan, "cat " + dir + "/leases " + dir + "/dnsmasq.log");
        EXPECT_TRUE(file_has(dir + "/dnsmasq.log", "DHCPRELEASE(lan0) " + address));
    });
    harness.run_in(k47net::Role::Lan, "kill $(cat " + dir + "/dnsmasq.pid)");
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}


// The throughput test's datagram and target: byte i is i mod 255, the target the device's own
// address with its last byte 50 (itself when that is its own).
TEST(WifiService, ThroughputTestDatagramAndTarget) {
    uint8_t datagram[WIFI_ADAPTIVE_TEST_DATAGRAM_SIZE];
    wifi_adaptive_test_fill(datagram);
    EXPECT_EQ(datagram[254], 254);
    EXPECT_EQ(datagram[255], 0);
    EXPECT_EQ(datagram[976], 211);
    EXPECT_EQ(wifi_adaptive_test_target({{192, 168, 1, 23}}).bytes[3], 50);
    EXPECT_EQ(wifi_adaptive_test_target({{192, 168, 1, 23}}).bytes[2], 1);
    EXPECT_EQ(wifi_adaptive_test_target({{10, 0, 0, 50}}).bytes[3], 50);  // its own address
}
