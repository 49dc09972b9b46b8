// Request topics to request lines and response topics, as a table.
#include <gtest/gtest.h>

#include <string>

#include "mqtt_topic.h"

namespace {

struct TopicCase {
    const char* topic;
    const char* request;   // nullptr: not a request
    const char* response;
};

TEST(MqttTopic, RequestTopicsMapToRequestLinesAndResponseTopics) {
    const TopicCase cases[] = {
        {"api/version/get/request", "GET /api/version", "api/version/get/response"},
        // "status" fails on its method part, so the walk goes on to "status/system".
        {"api/status/system/get/request", "GET /api/status/system", "api/status/system/get/response"},
        {"api/status/get/request", "GET /api/status", "api/status/get/response"},
        {"api/status/power/get/request", "GET /api/status/power", "api/status/power/get/response"},
        {"api/storage/list/get/request/path=/ext", "GET /api/storage/list?path=/ext",
         "api/storage/list/get/response"},
        {"api/storage/remove/delete/request/path=/ext/x", "DELETE /api/storage/remove?path=/ext/x",
         "api/storage/remove/delete/response"},
        {"api/display/draw/post/request", "POST /api/display/draw", "api/display/draw/post/response"},
        {"api/display/draw/delete/request", "DELETE /api/display/draw", "api/display/draw/delete/response"},
        {"api/input/post/request", "POST /api/input", "api/input/post/response"},
        {"api/storage/mkdir/post/request?path=/ext/new", "POST /api/storage/mkdir?path=/ext/new",
         "api/storage/mkdir/post/response"},
        // A query of one character; a lone separator leaves no query; any separator will do.
        {"api/version/get/request/a", "GET /api/version?a", "api/version/get/response"},
        {"api/version/get/request/", "GET /api/version", "api/version/get/response"},
        {"api/storage/read/get/request&path=/ext/a.txt", "GET /api/storage/read?path=/ext/a.txt",
         "api/storage/read/get/response"},
        // Bytes outside ASCII are escaped in the request line.
        {"api/storage/read/get/request/path=/ext/caf\xc3\xa9", "GET /api/storage/read?path=/ext/caf%C3%A9",
         "api/storage/read/get/response"},
        // Methods outside the table, responses, routes the cloud may not reach, other trees.
        {"api/display/draw/get/request", nullptr, nullptr},
        {"api/display/draw/post/response", nullptr, nullptr},
        {"api/version/get/response", nullptr, nullptr},
        {"api/access/post/request", nullptr, nullptr},
        {"api/wifi/get/request", nullptr, nullptr},
        {"api/update/post/request", nullptr, nullptr},
        {"api/status/ble/get/request", nullptr, nullptr},
        {"api/nothing/get/request", nullptr, nullptr},
        {"api/version/get/reply", nullptr, nullptr},
        {"api/version/put/request", nullptr, nullptr},
        {"api/version", nullptr, nullptr},
        {"apiversion/get/request", nullptr, nullptr},
        {"other/version/get/request", nullptr, nullptr},
        {"", nullptr, nullptr},
        // A space or a control character never reaches the request line.
        {"api/storage/read/get/request/path=/ext/a b", nullptr, nullptr},
        {"api/storage/read/get/request/path=/ext/a HTTP/1.1\r\nX-Api-Token: k", nullptr, nullptr},
        {"api/storage/read/get/request/path=/ext/\x7f", nullptr, nullptr},
        {"api/storage/read/get/request/path=\t", nullptr, nullptr},
    };
    for(const TopicCase& c : cases) {
        VexaString* req = vexa_string_alloc();
        VexaString* resp = vexa_string_alloc();
        const struct mg_str topic = mg_str(c.topic);
        const bool ok = mqtt_parse_topic(&topic, req, resp);
        EXPECT_EQ(ok, c.request != nullptr) << c.topic;
        if(ok && c.request) {
            EXPECT_EQ(std::string(vexa_string_get_cstr(req)), c.request) << c.topic;
            EXPECT_EQ(std::string(vexa_string_get_cstr(resp)), c.response) << c.topic;
        }
        vexa_string_free(req);
        vexa_string_free(resp);
    }
    // A topic is not a C string: its length bounds it.
    const struct mg_str cut = mg_str_n("api/version/get/request/extra", 23);
    VexaString* req = vexa_string_alloc();
    VexaString* resp = vexa_string_alloc();
    EXPECT_TRUE(mqtt_parse_topic(&cut, req, resp));
    EXPECT_STREQ(vexa_string_get_cstr(req), "GET /api/version");
    vexa_string_free(req);
    vexa_string_free(resp);
}

}  // namespace
