/**
 * @file api_access.h
 * Who may use the device's remote interfaces (the HTTP API and the command
 * line): peers on the USB network link and on loopback always; others by the
 * access mode kept in the web server's settings file, "enabled" letting
 * everybody in and "key" those who present the access key.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** The web server's settings file ("/data/access.json" of the web server). */
#define API_ACCESS_SETTINGS_PATH "/ext/apps_data/web_server/access.json"
#define API_ACCESS_KEY_LENGTH_MIN 4
#define API_ACCESS_KEY_LENGTH_MAX 10

/* The stored key's protected form: "s1:" + salt + ":" + SHA-256 of salt and key, in hex. */
#define API_ACCESS_KEY_SALT_SIZE 16
#define API_ACCESS_KEY_DIGEST_SIZE 32
#define API_ACCESS_KEY_PROTECTED_LENGTH (3 + 2 * API_ACCESS_KEY_SALT_SIZE + 1 + 2 * API_ACCESS_KEY_DIGEST_SIZE)

typedef enum : uint8_t {
    ApiAccessModeDisabled = 0,    /**< only privileged peers */
    ApiAccessModeEnabled = 1,     /**< everybody */
    ApiAccessModeKeyRequired = 2, /**< everybody who presents the key */
} ApiAccessMode;

typedef struct {
    ApiAccessMode mode;
    char key[API_ACCESS_KEY_PROTECTED_LENGTH + 1]; /**< as stored: protected, or a plain key of an older file */
} ApiAccessSettings;

/** Tells whether a connection is the USB host's: to the link's own address (`local`, so it
 *  came in on the USB interface, the only one holding it) from one of its pool's (`remote`);
 *  both network order. */
typedef bool (*ApiAccessPeerCheck)(uint32_t local, uint32_t remote);

/** Installed by the USB network once its interface and pool exist; until then no peer counts
 *  as a USB one. */
void api_access_set_usb_peer_check(ApiAccessPeerCheck check);

/** A connection from 127.0.0.1, or the USB host's (the check above); network order. A pool
 *  address arriving on another interface gets no USB rights. */
bool api_access_is_privileged_peer(uint32_t local, uint32_t remote);

/** Reads the settings file: an unreadable file, a missing key, a key neither protected nor
 *  of 4 to 10 characters, or an unknown mode give Disabled. */
void api_access_settings_load(const char* path, ApiAccessSettings* settings);

/** Whether `length` bytes at `key` may be an access key: 4 to 10 of them, none a control
 *  byte (NUL, CR, LF, DEL...). Keys are set and tokens compared only when so. */
bool api_access_key_is_acceptable(const char* key, size_t length);

/** Whether `token` (of `token_length` bytes) is the stored key (protected or plain); the
 *  time does not depend on where they differ. A token that could not be a key (empty,
 *  too short or long, with a control byte) never matches. */
bool api_access_key_equal(const char* key, const char* token, size_t token_length);

/** The protected form of `key` with `salt` (API_ACCESS_KEY_SALT_SIZE random bytes) into
 *  `out` (API_ACCESS_KEY_PROTECTED_LENGTH + 1 bytes). */
void api_access_key_protect(const char* key, const uint8_t* salt, char* out);

/** True when `stored` is a protected form. */
bool api_access_key_is_protected(const char* stored);

#ifdef __cplusplus
}
#endif
