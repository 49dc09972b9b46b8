/**
 * @file mqtt_topic.h
 * The cloud bridge's topic mapping: a request topic under "api/" to the
 * request line of the device's own HTTP API and the topic of its response.
 */
#pragma once

#include <core/string.h>
#include <mongoose.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    MethodGet = 0,
    MethodPost = 1,
    MethodDelete = 2,
    MethodUnknown = 3,
} MqttApiMethod;

/**
 * Maps a request topic ("api/<route>/<method>/request", optionally followed by one
 * separator character and a query) to a request line ("GET /api/version",
 * "GET /api/storage/list?path=/ext") and its response topic ("api/<route>/<method>/response").
 * False for anything else: a route or method outside the table, a response topic, a query
 * with a space or a control character (never passed into the request line).
 */
bool mqtt_parse_topic(const struct mg_str* topic, VexaString* http_req, VexaString* response_topic);

#ifdef __cplusplus
}
#endif
