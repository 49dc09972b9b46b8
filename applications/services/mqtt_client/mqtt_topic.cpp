// Request topics to request lines: the routes of the HTTP API that the
// cloud may reach, each with its one method, walked in order.
#include "mqtt_topic.h"

#include <cstring>

namespace {

struct MethodPart {
    const char* part;  // the topic's method part
    const char* http;  // the request's method
};

constexpr MethodPart mqtt_api_methods[] = {
    {"/get/", "GET"},
    {"/post/", "POST"},
    {"/delete/", "DELETE"},
};

struct Route {
    const char* route;  // under "/api/"
    MqttApiMethod method;
};

// The access, Wi-Fi, BLE, update and screen routes are not here: the cloud cannot reach them.
constexpr Route mqtt_api_table[] = {
    {"version", MethodGet},
    {"status", MethodGet},
    {"status/system", MethodGet},
    {"status/power", MethodGet},
    {"display/draw", MethodPost},
    {"display/draw", MethodDelete},
    {"audio/play", MethodPost},
    {"audio/play", MethodDelete},
    {"display/brightness", MethodGet},
    {"display/brightness", MethodPost},
    {"audio/volume", MethodGet},
    {"audio/volume", MethodPost},
    {"input", MethodPost},
    {"assets/upload", MethodPost},
    {"assets/upload", MethodDelete},
    {"storage/write", MethodPost},
    {"storage/read", MethodGet},
    {"storage/list", MethodGet},
    {"storage/remove", MethodDelete},
    {"storage/mkdir", MethodPost},
};

constexpr const char api_prefix[] = "api/";
constexpr const char request_word[] = "request";
constexpr const char response_suffix[] = "/response";

bool starts_with(const char* p, size_t len, const char* prefix) {
    const size_t n = strlen(prefix);
    return len >= n && memcmp(p, prefix, n) == 0;
}

// The method part at p, or MethodUnknown.
MqttApiMethod method_at(const char* p, size_t len) {
    for(size_t i = 0; i < sizeof(mqtt_api_methods) / sizeof(mqtt_api_methods[0]); i++) {
        if(starts_with(p, len, mqtt_api_methods[i].part)) return (MqttApiMethod)i;
    }
    return MethodUnknown;
}

// A query goes into the request line as it stands, so nothing in it may end or
// split that line; bytes outside ASCII are escaped.
bool append_query(VexaString* out, const char* q, size_t len) {
    for(size_t i = 0; i < len; i++) {
        const unsigned char ch = (unsigned char)q[i];
        if(ch <= ' ' || ch == 0x7F) return false;
        if(ch >= 0x80) {
            vexa_string_cat_printf(out, "%%%02X", ch);
        } else {
            vexa_string_cat_printf(out, "%c", ch);
        }
    }
    return true;
}

}  // namespace

extern "C" bool mqtt_parse_topic(const struct mg_str* topic, VexaString* http_req, VexaString* response_topic) {
    const char* p = topic->ptr;
    size_t len = topic->len;
    const size_t suffix = sizeof(response_suffix) - 1;
    if(!starts_with(p, len, api_prefix)) return false;
    if(len >= suffix && memcmp(p + len - suffix, response_suffix, suffix) == 0) return false;
    p += sizeof(api_prefix) - 1;
    len -= sizeof(api_prefix) - 1;
    for(const Route& row : mqtt_api_table) {
        const size_t rlen = strlen(row.route);
        if(!starts_with(p, len, row.route)) continue;
        const MqttApiMethod method = method_at(p + rlen, len - rlen);
        if(method != row.method) continue;
        const MethodPart& part = mqtt_api_methods[method];
        const size_t after = rlen + strlen(part.part);
        // The first row that gets this far decides.
        if(!starts_with(p + after, len - after, request_word)) return false;
        const char* rest = p + after + sizeof(request_word) - 1;
        const size_t rest_len = len - after - (sizeof(request_word) - 1);
        vexa_string_printf(http_req, "%s /api/%s", part.http, row.route);
        if(rest_len > 1) {
            // One separator character, then the query.
            vexa_string_cat_printf(http_req, "?");
            if(!append_query(http_req, rest + 1, rest_len - 1)) {
                vexa_string_reset(http_req);
                return false;
            }
        }
        vexa_string_printf(response_topic, "%s%s%sresponse", api_prefix, row.route, part.part);
        return true;
    }
    return false;
}
