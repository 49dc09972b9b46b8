/**
 * @file per_cli.h
 * The link of the radio packet-error-rate tests to the co-processor's own command line (the
 * bridge's record "cli_intercom"): it opens a session, starts the co-processor's test program
 * ("ble_per_test" or "wifi_rf_test"), sends parameter lines and reads back the counters the
 * program prints, as lines of a tag, a space, a key and a number ("x tx_dones: 25").
 *
 * One link per kind exists at a time. Its worker thread assembles and parses the lines and
 * hands every matching one's counters to the update callback (on the worker's thread).
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "core/string.h"

#ifdef __cplusplus
extern "C" {
#endif

/** The counters read back, summed over the lines since the link opened (or, BLE, the last start). */
typedef struct {
    uint64_t start_app;
    uint64_t tx_dones;
    uint64_t crc_fail_cnt;
    uint64_t crc_pass_cnt;
    int64_t rssi; /**< the last value, not a sum */
} PerCliCounters;

/** Called on the link's worker thread after each line that matched, with the counters now. */
typedef void (*PerCliUpdateCallback)(const PerCliCounters* counters, void* context);

/** Parameter block of the BLE test program, in the order sent. */
typedef struct {
    uint8_t mode_work;    /**< 0 Burst, 1 Continuous, 2 Carrier */
    uint8_t mode;         /**< 0 Tx, 1 Rx */
    uint8_t channel;      /**< 0..39: 2402 + 2 x channel MHz */
    uint8_t rate;         /**< 0 1Mbps, 1 2Mbps, 2 125Kbps, 3 500Kbps */
    uint8_t payload_len;  /**< 1..255 */
    uint8_t payload_type; /**< 0..7 */
    uint8_t hopping;      /**< 0..2 */
    uint8_t tx_power;     /**< 1..10 or 127 */
} BlePerCliSettings;

/** Parameter block of the Wi-Fi test program. */
typedef struct {
    const char* mode_work; /**< "burst", "continuous", "cw", "cw_low" or "cw_high" */
    uint8_t mode;          /**< 0 Tx, 1 Rx */
    uint8_t channel;       /**< 1..14 */
    const char* rate;      /**< "1" ... "802.11n" */
    uint8_t tx_power;      /**< 2..18 or 127 */
} WifiPerCliSettings;

/** The defaults: Burst, Tx, 2402 MHz, 2Mbps, 32 bytes of PRBS9, no hopping, Max Power. */
BlePerCliSettings ble_per_cli_settings_default(void);
/** The defaults: "burst", Tx, channel 1, rate "6", Max Power. */
WifiPerCliSettings wifi_per_cli_settings_default(void);

/**
 * One reply line: the word after the first `separator` (the whole line without one) is
 * compared with the keys "start_app:", "tx_dones:", "crc_fail_cnt:", "crc_pass_cnt:" and
 * "rssi:"; the word after it, read as a decimal int32 (0 when missing or not a number), is
 * added to the key's counter ("rssi:" replaces it). True when a key matched.
 */
bool per_cli_parse_line(PerCliCounters* counters, const char* line, const char* separator);

/** The BLE parameter block ("channel %d\r\n" ... then "tx\r\n" or "rx\r\n") into `out`; its length. */
size_t ble_per_cli_block(const BlePerCliSettings* settings, char* out, size_t size);
/** The Wi-Fi parameter block ("set_power %d\r\n" ... then "tx_start\r\n" or "rx 1000\r\n"). */
size_t wifi_per_cli_block(const WifiPerCliSettings* settings, char* out, size_t size);

/* BLE link: opened at the first start, kept until the application ends. */

/** Opens the link and starts the BLE test program; false when a link exists already or the
 *  program did not confirm its start within 5 s (the link then stays open). */
bool ble_per_cli_init(PerCliUpdateCallback update, void* context);
/** Zeroes the counters and sends the parameter block (nothing without a link). */
void ble_per_cli_start(BlePerCliSettings settings);
/** Sends "stop" and waits 500 ms (nothing without a link). */
void ble_per_cli_stop(void);
/** Sends "exit", waits 500 ms, ends the link's threads and frees it (nothing without a link). */
void ble_per_cli_deinit(void);
/** A link exists. */
bool ble_per_cli_is_running(void);
/** The counters now (zero without a link). */
PerCliCounters ble_per_cli_counters(void);
/** Sends `length` bytes of `data` to the co-processor's command line. */
void ble_per_cli_data_tx(const char* data, size_t length);
/** per_cli_parse_line on the link's counters (false without a link). */
bool ble_per_cli_parse_msg(VexaString* line, const char* separator);

/* Wi-Fi link: opened at every start, closed at every stop. */

/** Opens the link, starts the Wi-Fi test program and sends the parameter block; false when a
 *  link exists already or the program did not confirm its start (the link stays open until
 *  wifi_per_cli_stop). */
bool wifi_per_cli_start(PerCliUpdateCallback update, void* context, WifiPerCliSettings settings);
/** Sends "tx_stop" (1000 ms) and "exit" (500 ms), ends the link and frees it (nothing without one). */
void wifi_per_cli_stop(void);
bool wifi_per_cli_is_running(void);
PerCliCounters wifi_per_cli_counters(void);
void wifi_per_cli_data_tx(const char* data, size_t length);
bool wifi_per_cli_parse_msg(VexaString* line, const char* separator);

#ifdef __cplusplus
}
#endif
