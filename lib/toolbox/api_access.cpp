/*
 * Loads the API access mode and key from a JSON file, checks presented tokens against that key,
 * and tells by address whether a peer is privileged. A key is stored either as plain text or in a
 * protected form: the prefix "s1:", a salt in hex, a colon, and the SHA-256 digest of salt and key
 * in hex. api_access_key_protect writes that form and split_protected takes it apart for loading
 * and comparing, so the two must agree on the layout. The only shared state is the peer check, an
 * atomic function pointer.
 */
#include "api_access.h"

#include <atomic>
#include <string.h>

#include "core/check.h"
#include "core/string.h"
#include "json_config.h"

#include <mbedtls/sha256.h>

namespace {

bool is_loopback(uint32_t address) {
    uint8_t bytes[4];
    memcpy(bytes, &address, sizeof(bytes));  // network order: the first byte is the first number
    return bytes[0] == 127 && bytes[1] == 0 && bytes[2] == 0 && bytes[3] == 1;
}

// Null until one is set; then only loopback peers are privileged.
std::atomic<ApiAccessPeerCheck> usb_peer_check{nullptr};

constexpr char key_prefix[] = "s1:";
constexpr size_t key_prefix_length = sizeof(key_prefix) - 1;

// Writes 2n digits and a terminator, so `out` needs 2n + 1 bytes.
void hex(const uint8_t* bytes, size_t n, char* out) {
    static const char digits[] = "0123456789abcdef";
    for(size_t i = 0; i < n; i++) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 15];
    }
    out[2 * n] = '\0';
}

// Takes lower-case digits only, as hex() writes them. On failure `out` may be partly written.
bool unhex(const char* text, uint8_t* out, size_t n) {
    for(size_t i = 0; i < 2 * n; i++) {
        const char ch = text[i];
        int v;
        if(ch >= '0' && ch <= '9') {
            v = ch - '0';
        } else if(ch >= 'a' && ch <= 'f') {
            v = ch - 'a' + 10;
        } else {
            return false;
        }
        if(i % 2 == 0) {
            // The high digit is assigned, not ORed, so `out` may start uninitialised: "3f" gives
            // 0x30, then 0x3F.
            out[i / 2] = static_cast<uint8_t>(v << 4);
        } else {
            out[i / 2] |= static_cast<uint8_t>(v);
        }
    }
    return true;
}

// The salt goes in before the key, and the key without its terminator. Changing either would make
// every protected key already stored stop matching.
void digest_of(const uint8_t* salt, const char* key, size_t length, uint8_t* digest) {
    mbedtls_sha256_context sha;
    mbedtls_sha256_init(&sha);
    mbedtls_sha256_starts_ret(&sha, 0);
    mbedtls_sha256_update_ret(&sha, salt, API_ACCESS_KEY_SALT_SIZE);
    mbedtls_sha256_update_ret(&sha, reinterpret_cast<const uint8_t*>(key), length);
    mbedtls_sha256_finish_ret(&sha, digest);
    mbedtls_sha256_free(&sha);
}

bool split_protected(const char* stored, uint8_t* salt, uint8_t* digest) {
    // Looking one character past the expected length detects a longer string without reading all
    // of it. The exact length is what makes the fixed offsets below valid.
    if(strnlen(stored, API_ACCESS_KEY_PROTECTED_LENGTH + 1) != API_ACCESS_KEY_PROTECTED_LENGTH ||
       strncmp(stored, key_prefix, key_prefix_length) != 0)
        return false;
    const char* s = stored + key_prefix_length;
    if(s[2 * API_ACCESS_KEY_SALT_SIZE] != ':') return false;
    return unhex(s, salt, API_ACCESS_KEY_SALT_SIZE) &&
           unhex(s + 2 * API_ACCESS_KEY_SALT_SIZE + 1, digest, API_ACCESS_KEY_DIGEST_SIZE);
}

bool plain_key_valid(size_t length) {
    return length >= API_ACCESS_KEY_LENGTH_MIN && length <= API_ACCESS_KEY_LENGTH_MAX;
}

} // namespace

extern "C" void api_access_set_usb_peer_check(ApiAccessPeerCheck check) {
    usb_peer_check.store(check);
}

extern "C" bool api_access_is_privileged_peer(uint32_t local, uint32_t remote) {
    // Loaded once, so a concurrent change cannot make the pointer null between the test and the
    // call.
    ApiAccessPeerCheck check = usb_peer_check.load();
    if(check && check(local, remote)) return true;
    return is_loopback(remote);
}

extern "C" void api_access_settings_load(const char* path, ApiAccessSettings* settings) {
    vexa_check(path);
    vexa_check(settings);
    // From here on a missing file, unreadable key or unknown mode leaves access disabled.
    memset(settings, 0, sizeof(*settings));
    settings->mode = ApiAccessModeDisabled;

    JsonConfig* config = json_config_alloc();
    if(json_config_open(config, path) != JsonConfigStatusError) {
        const int mode_default = 0;
        int mode = 0;
        json_config_read_int(config, "access_mode", &mode, &mode_default);
        VexaString* key = vexa_string_alloc();
        JsonConfigStatus key_status = json_config_read_str(config, "access_key", key, nullptr);
        size_t length = vexa_string_size(key);
        if(key_status == JsonConfigStatusOk &&
           (plain_key_valid(length) || api_access_key_is_protected(vexa_string_get_cstr(key)))) {
            // The copy brings no terminator and relies on the record having been zeroed.
            memcpy(settings->key, vexa_string_get_cstr(key), length);
            // Reached only with a usable key, so even ApiAccessModeEnabled has no effect without
            // one.
            if(mode == ApiAccessModeEnabled || mode == ApiAccessModeKeyRequired) {
                settings->mode = static_cast<ApiAccessMode>(mode);
            }
        }
        vexa_string_free(key);
    }
    json_config_free(config);
}

extern "C" bool api_access_key_is_acceptable(const char* key, size_t length) {
    if(key == nullptr || !plain_key_valid(length)) return false;
    for(size_t i = 0; i < length; i++) {
        // The unsigned cast lets bytes from 0x80 up, such as UTF-8, pass; as signed chars they
        // would count as below 0x20.
        const uint8_t ch = static_cast<uint8_t>(key[i]);
        if(ch < 0x20 || ch == 0x7F) return false;
    }
    return true;
}

extern "C" bool api_access_key_equal(const char* key, const char* token, size_t token_length) {
    vexa_check(key);
    vexa_check(token || token_length == 0);
    // An empty token (or one a key could never be) matches nothing, whatever
    // the stored form holds: not even the digest of an empty key.
    if(!api_access_key_is_acceptable(token, token_length)) return false;
    uint8_t salt[API_ACCESS_KEY_SALT_SIZE], digest[API_ACCESS_KEY_DIGEST_SIZE];
    // A stored key that does not parse as protected is compared as plain text below.
    if(split_protected(key, salt, digest)) {
        uint8_t given[API_ACCESS_KEY_DIGEST_SIZE];
        digest_of(salt, token, token_length, given);
        uint8_t difference = 0;
        // Differences are gathered over the whole digest, with no early exit at the first wrong
        // byte.
        for(size_t i = 0; i < sizeof(digest); i++) difference |= static_cast<uint8_t>(digest[i] ^ given[i]);
        return difference == 0;
    }
    // An overlong key counts as one more than the maximum, which no accepted token can equal.
    const size_t key_length = strnlen(key, API_ACCESS_KEY_LENGTH_MAX + 1);
    // Walk the whole token whatever the key, so the time tells nothing about the key.
    uint8_t difference = key_length == token_length ? 0 : 1;
    for(size_t i = 0; i < token_length; i++) {
        // Past the key's end zero is used, so a longer token never reads beyond it.
        const uint8_t k = i < key_length ? static_cast<uint8_t>(key[i]) : 0;
        difference |= static_cast<uint8_t>(k ^ static_cast<uint8_t>(token[i]));
    }
    return difference == 0 && plain_key_valid(key_length);
}

// `out` must hold API_ACCESS_KEY_PROTECTED_LENGTH characters and a terminator.
extern "C" void api_access_key_protect(const char* key, const uint8_t* salt, char* out) {
    vexa_check(key);
    vexa_check(salt);
    vexa_check(out);
    uint8_t digest[API_ACCESS_KEY_DIGEST_SIZE];
    digest_of(salt, key, strlen(key), digest);
    memcpy(out, key_prefix, key_prefix_length);
    hex(salt, API_ACCESS_KEY_SALT_SIZE, out + key_prefix_length);
    // Overwrites the terminator hex() left after the salt, so it must follow that call.
    out[key_prefix_length + 2 * API_ACCESS_KEY_SALT_SIZE] = ':';
    hex(digest, API_ACCESS_KEY_DIGEST_SIZE, out + key_prefix_length + 2 * API_ACCESS_KEY_SALT_SIZE + 1);
}

extern "C" bool api_access_key_is_protected(const char* stored) {
    uint8_t salt[API_ACCESS_KEY_SALT_SIZE], digest[API_ACCESS_KEY_DIGEST_SIZE];
    return stored && split_protected(stored, salt, digest);
}
