// The stored passphrase's protection: AES-256-GCM with the Wi-Fi passphrase's own key,
// derived from the device secret that the device draws at random the first time it needs
// one and keeps in the last 32 bytes of its OTP area, which neither the card, the API nor
// the command line reads (vexa_hal_device_key.h). Passphrases an older build stored under
// the secret itself are still read.
#include "wifi_i.h"

#include <stdio.h>
#include <string.h>

#include <mbedtls/gcm.h>

#include "core/check.h"
#include "vexa_hal_device_key.h"
#include "vexa_hal_random.h"

namespace {

constexpr size_t kKeySize = VEXA_HAL_DEVICE_KEY_SIZE, kNonceSize = 12, kTagSize = 16;
constexpr unsigned char kAad[] = "wifi psk";

// The passphrase's key; the device secret is made and programmed on first use.
bool wifi_secret_key(uint8_t key[kKeySize]) { return vexa_hal_device_key(VEXA_HAL_DEVICE_KEY_LABEL_WIFI, key, true); }

bool open_blob(const uint8_t key[kKeySize], const uint8_t* blob, uint8_t plain[WIFI_PASSPHRASE_SIZE]) {
    mbedtls_gcm_context gcm;
    mbedtls_gcm_init(&gcm);
    const bool ok = mbedtls_gcm_setkey(&gcm, MBEDTLS_CIPHER_ID_AES, key, kKeySize * 8) == 0 &&
                    mbedtls_gcm_auth_decrypt(&gcm, WIFI_PASSPHRASE_SIZE, blob, kNonceSize, kAad, sizeof(kAad) - 1,
                                             blob + kNonceSize + WIFI_PASSPHRASE_SIZE, kTagSize,
                                             blob + kNonceSize, plain) == 0;
    mbedtls_gcm_free(&gcm);
    return ok;
}

int hex_value(char c) {
    if(c >= '0' && c <= '9') return c - '0';
    if(c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

} // namespace

bool wifi_secret_protect(const char passphrase[WIFI_PASSPHRASE_SIZE], char* out, size_t out_size) {
    vexa_check(out_size >= WIFI_SECRET_TEXT_SIZE);
    uint8_t key[kKeySize];
    if(!wifi_secret_key(key)) return false;
    uint8_t blob[kNonceSize + WIFI_PASSPHRASE_SIZE + kTagSize];
    vexa_hal_random_fill_buf(blob, kNonceSize);
    mbedtls_gcm_context gcm;
    mbedtls_gcm_init(&gcm);
    bool ok = mbedtls_gcm_setkey(&gcm, MBEDTLS_CIPHER_ID_AES, key, kKeySize * 8) == 0 &&
              mbedtls_gcm_crypt_and_tag(&gcm, MBEDTLS_GCM_ENCRYPT, WIFI_PASSPHRASE_SIZE, blob, kNonceSize, kAad,
                                        sizeof(kAad) - 1, reinterpret_cast<const unsigned char*>(passphrase),
                                        blob + kNonceSize, kTagSize, blob + kNonceSize + WIFI_PASSPHRASE_SIZE) == 0;
    mbedtls_gcm_free(&gcm);
    memset(key, 0, sizeof(key));
    if(!ok) return false;
    for(size_t i = 0; i < sizeof(blob); i++) snprintf(out + 2 * i, 3, "%02x", blob[i]);
    return true;
}

bool wifi_secret_unprotect(const char* text, char passphrase[WIFI_PASSPHRASE_SIZE], bool* old_key) {
    *old_key = false;
    uint8_t blob[kNonceSize + WIFI_PASSPHRASE_SIZE + kTagSize];
    if(strlen(text) != 2 * sizeof(blob)) return false;
    for(size_t i = 0; i < sizeof(blob); i++) {
        const int hi = hex_value(text[2 * i]), lo = hex_value(text[2 * i + 1]);
        if(hi < 0 || lo < 0) return false;
        blob[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    uint8_t key[kKeySize];
    uint8_t plain[WIFI_PASSPHRASE_SIZE];
    bool ok = vexa_hal_device_key(VEXA_HAL_DEVICE_KEY_LABEL_WIFI, key, false) && open_blob(key, blob, plain);
    // Stored by an older build under the device secret itself: still read, and protected
    // with the passphrase's own key when the settings are saved again.
    if(!ok && vexa_hal_device_secret(key, false)) ok = *old_key = open_blob(key, blob, plain);
    mbedtls_platform_zeroize(key, sizeof(key));
    if(ok) memcpy(passphrase, plain, WIFI_PASSPHRASE_SIZE);
    memset(plain, 0, sizeof(plain));
    return ok;
}
