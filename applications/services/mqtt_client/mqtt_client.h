/**
 * @file mqtt_client.h
 * The cloud bridge: the service thread "MqttClientSrv" (application id "mqtt_client").
 * It connects to the broker over TLS with the device's certificate from the card,
 * subscribes to "api/#" and answers each QoS 2 request with the response of the
 * device's own HTTP API on 127.0.0.1.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MQTT_CLIENT_APP_ID "mqtt_client"

/** The broker when no setting says otherwise: "<address>[:<port>] [<TLS server name>]"; the
 *  address may be a host name, looked up with the network's DNS server. */
#ifndef MQTT_CLIENT_BROKER_DEFAULT
#define MQTT_CLIENT_BROKER_DEFAULT "broker.k47.test:8883"
#endif
/** The setting, a one-line text in the service's data folder, read at each attempt. */
#define MQTT_CLIENT_BROKER_SETTING "/data/broker.txt"

#define MQTT_CLIENT_RECONNECT_MS 2000
#define MQTT_CLIENT_POLL_MS 1000
/** How often missing or unreadable certificate files are looked for again. */
#define MQTT_CLIENT_CERT_RETRY_MS 5000
#define MQTT_CLIENT_KEEPALIVE_S 60
/** Largest certificate or key file taken. */
#define MQTT_CLIENT_CERT_FILE_MAX (16 * 1024)
/** Bridged requests in flight at once; one more is answered with an error payload. */
#define MQTT_CLIENT_REQUESTS_MAX 16

/** The service entry (never returns). */
int32_t mqtt_client_start(void* p);

/** Parses the broker setting ("<address>[:<port>] [<server name>]") into the URL
 *  "mqtts://<address>:<port>" and the TLS server name (the address when not given).
 *  False for an empty text, a bad port or more than three words. */
bool mqtt_client_parse_broker(const char* setting, char* url, size_t url_size, char* srvname, size_t srvname_size);

#ifdef __cplusplus
}
#endif
