// The cloud bridge: one broker link over TLS with the device's certificate,
// re-made 2 s after every close; each QoS 2 request message becomes an HTTP
// request to the device's own API on 127.0.0.1 (a client connection on the
// same manager, answered by "WebSrv"), and the response body goes back on the
// request's response topic with QoS 2. Payloads and response bodies are never
// logged: the log names topics and sizes.
#include "mqtt_client.h"

#include <core/kernel.h>
#include <core/log.h>
#include <core/record.h>
#include <core/string.h>
#include <core/semaphore.h>
#include <lwip/dns.h>
#include <lwip/netif.h>
#include <lwip/tcpip.h>
#include <mongoose.h>
#include <network.h>
#include <storage.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mqtt_topic.h"

#define TAG "MqttClient"

namespace {

constexpr const char* mqtt_user = "device_test";
constexpr const char* local_api_url = "http://127.0.0.1";
constexpr const char* too_large_payload = "{\"error\":\"Response too large\"}";
constexpr const char* busy_payload = "{\"error\":\"Too many requests\"}";
constexpr const char* request_too_large_payload = "{\"error\":\"Request too large\"}";

struct MqttText {
    char* text;  // zero-terminated, as TLS takes it
    size_t len;
};

struct MqttClient {
    struct mg_mgr mgr;
    struct mg_timer* reconnect_delay_timer;  // armed, or none
    struct mg_connection* conn;              // the broker connection, or none
    bool conn_established;                   // the subscription is acknowledged
    MqttText ca_bundle;
    MqttText device_cert;  // the device's certificate followed by its signing authority's
    MqttText device_key;
    char url[96];
    char srvname[64];
    char dns_url[32];  // "udp://<the network's DNS server>:53"
    size_t requests;  // bridged requests in flight
    // The network as the last look saw it (the addresses of the interfaces that are up, and the
    // DNS server): a change remakes the resolver and the broker link.
    uint32_t network_view;
    bool network_seen;
    uint32_t view_scratch;  // filled on the TCP/IP thread
    VexaSemaphore* view_done;
    bool view_pending;  // a look the TCP/IP thread has not finished yet
    // What the last attempt ended with: the same again is logged at debug level only.
    char last_error[96];
    bool no_dns_said;
};

struct MqttHttpContext {
    MqttClient* mqtt;
    VexaString* response_topic;
    VexaString* http_request;
    char* request_data;  // a copy of the payload, or none
    size_t request_len;
    bool answered;
};

void text_free(MqttText* t) {
    if(t->text) {
        // The key must not linger in freed memory.
        memset(t->text, 0, t->len);
        free(t->text);
    }
    t->text = nullptr;
    t->len = 0;
}

// Appends the whole file at `path` to `out`; the error lines name `what` and are logged at `level`.
bool append_file(Storage* storage, const char* path, const char* what, MqttText* out, VexaLogLevel level) {
    File* file = storage_file_alloc(storage);
    bool ok = false;
    if(!storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        vexa_log_print_format(level, TAG, "%s file error: %s", what, storage_file_get_error_desc(file));
    } else {
        const uint64_t size = storage_file_size(file);
        if(size > MQTT_CLIENT_CERT_FILE_MAX || out->len + size > 2 * MQTT_CLIENT_CERT_FILE_MAX) {
            vexa_log_print_format(level, TAG, "%s file read error", what);
        } else {
            char* grown = static_cast<char*>(realloc(out->text, out->len + (size_t)size + 1));
            if(grown) {
                out->text = grown;
                ok = storage_file_read(file, out->text + out->len, (size_t)size) == size;
                if(ok) {
                    out->len += (size_t)size;
                } else {
                    vexa_log_print_format(level, TAG, "%s file read error", what);
                }
                out->text[out->len] = '\0';
            }
        }
        storage_file_close(file);
    }
    storage_file_free(file);
    return ok;
}

// `level`: error at the first look, debug at the looks that follow, so a card without the files
// is reported once and not every few seconds.
bool load_certificates(MqttClient* mqtt, VexaLogLevel level) {
    auto* storage = static_cast<Storage*>(vexa_record_open(RECORD_STORAGE));
    FileInfo info;
    bool ok = append_file(storage, "/assets/ca_bundle.crt", "CA bundle", &mqtt->ca_bundle, level);
    if(ok && storage_common_stat(storage, "/assets/signing-ca.crt", &info) != FSE_OK) {
        vexa_log_print_format(level, TAG, "Intermediate cert file error");
        ok = false;
    }
    ok = ok && append_file(storage, "/assets/device.crt", "Device cert", &mqtt->device_cert, level);
    ok = ok && append_file(storage, "/assets/signing-ca.crt", "Intermediate cert", &mqtt->device_cert, level);
    ok = ok && append_file(storage, "/assets/device.key", "Device key", &mqtt->device_key, level);
    vexa_record_close(RECORD_STORAGE);
    if(!ok) {
        text_free(&mqtt->ca_bundle);
        text_free(&mqtt->device_cert);
        text_free(&mqtt->device_key);
    }
    return ok;
}

bool no_certificate_files() {
    static const char* const files[] = {"/assets/ca_bundle.crt", "/assets/device.crt", "/assets/signing-ca.crt",
                                        "/assets/device.key"};
    auto* storage = static_cast<Storage*>(vexa_record_open(RECORD_STORAGE));
    bool none = true;
    for(const char* file : files) none = none && !storage_file_exists(storage, file);
    vexa_record_close(RECORD_STORAGE);
    return none;
}

void load_broker_setting(MqttClient* mqtt) {
    auto* storage = static_cast<Storage*>(vexa_record_open(RECORD_STORAGE));
    uint8_t* data = nullptr;
    size_t size = 0;
    const FS_Error error = storage_file_read_whole(storage, MQTT_CLIENT_BROKER_SETTING, 256, &data, &size);
    vexa_record_close(RECORD_STORAGE);
    const char* setting = MQTT_CLIENT_BROKER_DEFAULT;
    if(error == FSE_OK) setting = reinterpret_cast<const char*>(data);
    if(!mqtt_client_parse_broker(setting, mqtt->url, sizeof(mqtt->url), mqtt->srvname, sizeof(mqtt->srvname))) {
        VEXA_LOG_E(TAG, "Broker setting error, using %s", MQTT_CLIENT_BROKER_DEFAULT);
        mqtt_client_parse_broker(MQTT_CLIENT_BROKER_DEFAULT, mqtt->url, sizeof(mqtt->url), mqtt->srvname,
                                 sizeof(mqtt->srvname));
    }
    free(data);
}

void mqtt_connect_timer_cb(void* arg);

void arm_reconnect(MqttClient* mqtt, unsigned flags) {
    mqtt->reconnect_delay_timer = mg_timer_add(&mqtt->mgr, MQTT_CLIENT_RECONNECT_MS, flags, mqtt_connect_timer_cb, mqtt);
}

// An error of the broker link: at error level when it is new, at debug level when it repeats
// the last one (an offline device tries every 2 s).
void report(MqttClient* mqtt, const char* text) {
    if(strcmp(mqtt->last_error, text) == 0) {
        VEXA_LOG_D(TAG, "%s (again)", text);
        return;
    }
    snprintf(mqtt->last_error, sizeof(mqtt->last_error), "%s", text);
    VEXA_LOG_E(TAG, "%s", text);
}

// Whether the broker is given by a name (looked up through the network's DNS server).
bool broker_by_name(const MqttClient* mqtt) {
    const char* host = strstr(mqtt->url, "://");
    host = host ? host + 3 : mqtt->url;
    char name[64];
    const size_t n = strcspn(host, ":");
    if(n == 0 || n >= sizeof(name)) return true;
    memcpy(name, host, n);
    name[n] = '\0';
    ip4_addr_t addr;
    return strcmp(name, "localhost") != 0 && !ip4addr_aton(name, &addr);
}

void network_view_callback(void* context) {
    auto* mqtt = static_cast<MqttClient*>(context);
    uint32_t view = 2166136261u;
    struct netif* netif;
    NETIF_FOREACH(netif) {
        const uint32_t addr = netif_is_up(netif) && netif_is_link_up(netif) ? ip4_addr_get_u32(netif_ip4_addr(netif)) : 0;
        view = (view ^ addr) * 16777619u;
        view = (view ^ netif->num) * 16777619u;
    }
    mqtt->view_scratch = view;
    vexa_semaphore_release(mqtt->view_done);
}

// Looks at the network once a poll; on a change the resolver's socket and the broker link
// (both may belong to an address that is gone) are made again.
void watch_network(MqttClient* mqtt) {
    if(!mqtt->view_pending) {
        if(tcpip_callback(network_view_callback, mqtt) != ERR_OK) return;
        mqtt->view_pending = true;
    }
    if(vexa_semaphore_acquire(mqtt->view_done, MQTT_CLIENT_POLL_MS) != VexaStatusOk) return;
    mqtt->view_pending = false;
    const uint32_t view = (mqtt->view_scratch ^ ip4_addr_get_u32(dns_getserver(0))) * 16777619u;
    if(mqtt->network_seen && view == mqtt->network_view) return;
    const bool first = !mqtt->network_seen;
    mqtt->network_seen = true;
    mqtt->network_view = view;
    if(first) return;
    VEXA_LOG_I(TAG, "Network changed: resolver and broker link made again");
    mqtt->last_error[0] = '\0';
    mqtt->no_dns_said = false;
    if(mqtt->mgr.dns4.c) {
        mqtt->mgr.dns4.c->is_closing = 1;
        mqtt->mgr.dns4.c = nullptr;
    }
    if(mqtt->conn) {
        mqtt->conn->is_closing = 1;  // its close arms the next attempt
    } else if(mqtt->reconnect_delay_timer) {
        // Waiting for the next attempt: it comes now, with the new network.
        mg_timer_free(&mqtt->mgr.timers, mqtt->reconnect_delay_timer);
        arm_reconnect(mqtt, MG_TIMER_RUN_NOW);
    }
}

void publish(MqttClient* mqtt, VexaString* topic, struct mg_str body) {
    if(mqtt->conn_established && mqtt->conn) {
        VEXA_LOG_D(TAG, "Publish %s : %u bytes", vexa_string_get_cstr(topic), (unsigned)body.len);
        mg_mqtt_pub(mqtt->conn, mg_str(vexa_string_get_cstr(topic)), body, 2, false);
    } else {
        VEXA_LOG_W(TAG, "MQTT died before response is sent");
    }
}

void http_fn(struct mg_connection* c, int ev, void* ev_data, void* fn_data) {
    auto* ctx = static_cast<MqttHttpContext*>(fn_data);
    if(ev == MG_EV_CONNECT) {
        mg_printf(c, "%s HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: %ld\r\n\r\n",
                  vexa_string_get_cstr(ctx->http_request), (long)ctx->request_len);
        if(ctx->request_len > 0) mg_send(c, ctx->request_data, ctx->request_len);
    } else if(ev == MG_EV_HTTP_MSG) {
        auto* hm = static_cast<struct mg_http_message*>(ev_data);
        VEXA_LOG_T(TAG, "HTTP resp: %d, %u bytes", mg_http_status(hm), (unsigned)hm->body.len);
        if(!ctx->answered) publish(ctx->mqtt, ctx->response_topic, hm->body);
        ctx->answered = true;
        c->is_draining = 1;
    } else if(ev == MG_EV_ERROR) {
        // A response beyond the receive limit is refused whole, never buffered; the cloud
        // learns why. Any other failure of the loopback request publishes nothing.
        if(!ctx->answered && strcmp(static_cast<const char*>(ev_data), "HTTP response too large") == 0) {
            VEXA_LOG_W(TAG, "Response for %s too large", vexa_string_get_cstr(ctx->response_topic));
            publish(ctx->mqtt, ctx->response_topic, mg_str(too_large_payload));
            ctx->answered = true;
        }
    } else if(ev == MG_EV_CLOSE) {
        VEXA_LOG_T(TAG, "HTTP close");
        MqttClient* mqtt = ctx->mqtt;
        mqtt->requests--;
        vexa_string_free(ctx->response_topic);
        vexa_string_free(ctx->http_request);
        free(ctx->request_data);
        free(ctx);
        // Room for one more: the requests the broker has sent meanwhile come in.
        if(mqtt->conn && mqtt->requests < MQTT_CLIENT_REQUESTS_MAX) mg_mqtt_hold(mqtt->conn, false);
    }
}

void mqtt_on_message(MqttClient* mqtt, struct mg_mqtt_message* mm) {
    VexaString* http_req = vexa_string_alloc();
    VexaString* response_topic = vexa_string_alloc();
    if(!mqtt_parse_topic(&mm->topic, http_req, response_topic)) {
        VEXA_LOG_W(TAG, "Unknown topic %.*s", (int)mm->topic.len, mm->topic.ptr);
        vexa_string_free(http_req);
        vexa_string_free(response_topic);
        return;
    }
    if(mm->too_large) {
        // More than the web server takes in one request: the library dropped the payload, the link stays.
        VEXA_LOG_W(TAG, "Request for %s too large, refused", vexa_string_get_cstr(http_req));
        publish(mqtt, response_topic, mg_str(request_too_large_payload));
        vexa_string_free(http_req);
        vexa_string_free(response_topic);
        return;
    }
    if(mqtt->requests >= MQTT_CLIENT_REQUESTS_MAX) {
        VEXA_LOG_W(TAG, "Too many requests, %s refused", vexa_string_get_cstr(http_req));
        publish(mqtt, response_topic, mg_str(busy_payload));
        vexa_string_free(http_req);
        vexa_string_free(response_topic);
        return;
    }
    auto* ctx = static_cast<MqttHttpContext*>(calloc(1, sizeof(MqttHttpContext)));
    ctx->mqtt = mqtt;
    ctx->response_topic = response_topic;
    ctx->http_request = http_req;
    if(mm->data.len > 0) {
        ctx->request_data = static_cast<char*>(malloc(mm->data.len));
        memcpy(ctx->request_data, mm->data.ptr, mm->data.len);
        ctx->request_len = mm->data.len;
    }
    mqtt->requests++;
    if(mg_http_connect(&mqtt->mgr, local_api_url, http_fn, ctx)) {
        // The most in flight: the next requests wait at the broker until one is answered.
        if(mqtt->conn && mqtt->requests >= MQTT_CLIENT_REQUESTS_MAX) mg_mqtt_hold(mqtt->conn, true);
    } else {
        // Never connected: no close event follows.
        VEXA_LOG_E(TAG, "Cannot reach the local API");
        mqtt->requests--;
        vexa_string_free(ctx->response_topic);
        vexa_string_free(ctx->http_request);
        free(ctx->request_data);
        free(ctx);
    }
}

void mqtt_fn(struct mg_connection* c, int ev, void* ev_data, void* fn_data) {
    auto* mqtt = static_cast<MqttClient*>(fn_data);
    if(ev == MG_EV_CONNECT) {
        struct mg_tls_opts opts = {};
        opts.ca = mqtt->ca_bundle.text;
        opts.cert = mqtt->device_cert.text;
        opts.certkey = mqtt->device_key.text;
        opts.srvname = mg_str(mqtt->srvname);
        mg_tls_init(c, &opts);
    } else if(ev == MG_EV_TLS_HS) {
        VEXA_LOG_I(TAG, "TLS handshake done!");
    } else if(ev == MG_EV_ERROR) {
        report(mqtt, static_cast<const char*>(ev_data));
    } else if(ev == MG_EV_MQTT_OPEN) {
        const unsigned code = *static_cast<uint8_t*>(ev_data);
        if(code != 0) {
            VEXA_LOG_E(TAG, "MQTT Connect error, code 0x%02X", code);
        } else {
            VEXA_LOG_D(TAG, "MQTT Connected");
            mg_mqtt_sub(c, mg_str("api/#"), 2);
        }
    } else if(ev == MG_EV_MQTT_CMD) {
        auto* mm = static_cast<struct mg_mqtt_message*>(ev_data);
        if(mm->cmd == MQTT_CMD_SUBACK) {
            mqtt->conn_established = true;
            mqtt->last_error[0] = '\0';  // the next failure is news
        }
        VEXA_LOG_D(TAG, "MQTT CMD: %u", (unsigned)mm->cmd);
    } else if(ev == MG_EV_MQTT_MSG) {
        auto* mm = static_cast<struct mg_mqtt_message*>(ev_data);
        VEXA_LOG_D(TAG, "MQTT MSG QOS%u %.*s : %u bytes", (unsigned)mm->qos, (int)mm->topic.len, mm->topic.ptr,
                   (unsigned)mm->data.len);
        if(mm->qos == 2) mqtt_on_message(mqtt, mm);
    } else if(ev == MG_EV_CLOSE) {
        // A link that was up going down is news; an attempt that failed was reported already.
        if(mqtt->conn_established) VEXA_LOG_E(TAG, "MQTT Connection close");
        else VEXA_LOG_D(TAG, "MQTT Connection close");
        mqtt->conn_established = false;
        mqtt->conn = nullptr;
        arm_reconnect(mqtt, MG_TIMER_ONCE);
    }
}

void mqtt_connect_timer_cb(void* arg) {
    auto* mqtt = static_cast<MqttClient*>(arg);
    // A one-shot timer leaves the manager's list as it runs.
    mqtt->reconnect_delay_timer = nullptr;
    // The setting and the network's DNS server as they are now: a changed broker, or a
    // server a new lease offers, is used from the next attempt on.
    load_broker_setting(mqtt);
    const ip_addr_t* dns = dns_getserver(0);
    if(!ip_addr_isany(dns)) {
        char addr[IP4ADDR_STRLEN_MAX];
        ipaddr_ntoa_r(dns, addr, sizeof(addr));
        snprintf(mqtt->dns_url, sizeof(mqtt->dns_url), "udp://%s:53", addr);
        mqtt->mgr.dns4.url = mqtt->dns_url;
    } else {
        // No server of anybody else's: a name waits until the network gives one.
        mqtt->mgr.dns4.url = nullptr;
        if(broker_by_name(mqtt)) {
            if(!mqtt->no_dns_said) VEXA_LOG_W(TAG, "No DNS server yet: waiting for the network to give one");
            mqtt->no_dns_said = true;
            arm_reconnect(mqtt, MG_TIMER_ONCE);
            return;
        }
    }
    VEXA_LOG_D(TAG, "Connecting to %s ...", mqtt->url);
    struct mg_mqtt_opts opts = {};
    opts.user = mg_str(mqtt_user);
    opts.pass = mg_str("");
    opts.clean = true;
    opts.keepalive = MQTT_CLIENT_KEEPALIVE_S;
    mqtt->conn = mg_mqtt_connect(&mqtt->mgr, mqtt->url, &opts, mqtt_fn, mqtt);
    if(!mqtt->conn) {
        VEXA_LOG_E(TAG, "Cannot connect to %s", mqtt->url);
        arm_reconnect(mqtt, MG_TIMER_ONCE);
    }
}

}  // namespace

extern "C" {

bool mqtt_client_parse_broker(const char* setting, char* url, size_t url_size, char* srvname, size_t srvname_size) {
    char address[64] = "";
    char name[64] = "";
    char extra[2] = "";
    const int words = sscanf(setting, " %63s %63s %1s", address, name, extra);
    if(words < 1 || words > 2) return false;
    unsigned port = 8883;
    char* colon = strchr(address, ':');
    if(colon) {
        char* end = nullptr;
        const unsigned long p = strtoul(colon + 1, &end, 10);
        if(colon[1] < '0' || colon[1] > '9' || *end != '\0' || p == 0 || p > 65535) return false;
        port = (unsigned)p;
        *colon = '\0';
    }
    if(address[0] == '\0') return false;
    const int n = snprintf(url, url_size, "mqtts://%s:%u", address, port);
    const int m = snprintf(srvname, srvname_size, "%s", words == 2 ? name : address);
    return n > 0 && (size_t)n < url_size && m > 0 && (size_t)m < srvname_size;
}

int32_t mqtt_client_start(void* p) {
    (void)p;
    auto* mqtt = static_cast<MqttClient*>(calloc(1, sizeof(MqttClient)));
    // Until the files are on the card the service looks for them again every few seconds. A
    // card without any of them is a device not provisioned for the cloud: that is said once,
    // as information; a set with files missing is an error.
    VexaLogLevel level = VexaLogLevelError;
    if(no_certificate_files()) {
        VEXA_LOG_I(TAG, "cloud bridge off: no certificates in /ext/apps_assets/mqtt_client (looking again every %u s)",
                   (unsigned)(MQTT_CLIENT_CERT_RETRY_MS / 1000));
        level = VexaLogLevelDebug;
    }
    while(!load_certificates(mqtt, level)) {
        vexa_log_print_format(level, TAG, "Certificates load error");
        level = VexaLogLevelDebug;
        vexa_delay_ms(MQTT_CLIENT_CERT_RETRY_MS);
    }
    if(level != VexaLogLevelError) VEXA_LOG_I(TAG, "Certificates loaded");
    auto* network = static_cast<Network*>(vexa_record_open(RECORD_NETWORK));
    network_init_current_thread(network);
    mg_mgr_init(&mqtt->mgr);
    mqtt->view_done = vexa_semaphore_alloc(1, 0);
    arm_reconnect(mqtt, MG_TIMER_RUN_NOW);
    for(;;) {
        mg_mgr_poll(&mqtt->mgr, MQTT_CLIENT_POLL_MS);
        watch_network(mqtt);
    }
    return 0;
}

}  // extern "C"
