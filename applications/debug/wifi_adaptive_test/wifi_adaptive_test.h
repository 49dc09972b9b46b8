/**
 * @file wifi_adaptive_test.h
 * The Wi-Fi throughput test: while Wi-Fi is up, a worker sends 977-byte UDP datagrams back to
 * back to port 5000 of the device's own address with its last byte 50, until the application
 * ends (Short Back or the loader's stop) or a send fails.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "wifi.h"

#ifdef __cplusplus
extern "C" {
#endif

#define WIFI_ADAPTIVE_TEST_DATAGRAM_SIZE 977
#define WIFI_ADAPTIVE_TEST_PORT 5000
#define WIFI_ADAPTIVE_TEST_TARGET_LAST_BYTE 50

/** The application's entry (the loader's argument is ignored). */
int32_t wifi_adaptive_test_app(void* arg);

/** Byte i of every datagram is i mod 255. */
void wifi_adaptive_test_fill(uint8_t buffer[WIFI_ADAPTIVE_TEST_DATAGRAM_SIZE]);

/** The target of `local`: the same address with its last byte 50. */
WifiIpv4 wifi_adaptive_test_target(WifiIpv4 local);

/** What the worker sends with, and the flag that ends it before its next datagram. */
typedef struct {
    WifiIpv4 remote_addr;
    uint8_t send_buf[WIFI_ADAPTIVE_TEST_DATAGRAM_SIZE];
    volatile bool stop_worker;
    uint32_t sent; /**< datagrams the stack took */
} WifiAdaptiveTestStream;

/** The worker's body: sends until `stop_worker` is set or a send fails. */
int32_t wifi_adaptive_test_worker(void* context);

#ifdef __cplusplus
}
#endif
