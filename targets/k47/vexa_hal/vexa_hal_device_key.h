/**
 * @file vexa_hal_device_key.h
 * One key per purpose from one device secret. The secret is the last 32 bytes of the OTP
 * area (VEXA_HAL_OTP_SEALING_KEY_BASE): drawn from the hardware random generator and
 * programmed the first time a purpose asks for it with `make`, never logged, printed or
 * written anywhere else. A purpose's key is HKDF-SHA256 (RFC 5869, no salt) of the secret
 * with the purpose's label as its info, so no two purposes share a key and none of them is
 * the secret itself.
 *
 * Header-only: it needs mbedTLS, which its users link already, and the HAL does not.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>
#include <string.h>

#include <mbedtls/hkdf.h>
#include <mbedtls/md.h>
#include <mbedtls/platform_util.h>

#include "vexa_hal_flash.h"
#include "vexa_hal_random.h"

#define VEXA_HAL_DEVICE_KEY_SIZE 32u

/** The purposes' labels. */
#define VEXA_HAL_DEVICE_KEY_LABEL_BACKUP "k47 key-store backup seal"
#define VEXA_HAL_DEVICE_KEY_LABEL_WIFI "k47 wifi passphrase"

static inline bool vexa_hal_device_secret_blank(const uint8_t secret[VEXA_HAL_DEVICE_KEY_SIZE]) {
    for(uint32_t i = 0; i < VEXA_HAL_DEVICE_KEY_SIZE; i++) {
        if(secret[i] != 0xFF) return false;
    }
    return true;
}

/** The device secret into `secret`. Without one yet: false, unless `make`, which draws and
 *  programs it (false when programming fails). `secret` is cleared on false. */
static inline bool vexa_hal_device_secret(uint8_t secret[VEXA_HAL_DEVICE_KEY_SIZE], bool make) {
    vexa_hal_flash_read_otp(VEXA_HAL_OTP_SEALING_KEY_BASE, secret, VEXA_HAL_DEVICE_KEY_SIZE);
    if(!vexa_hal_device_secret_blank(secret)) return true;
    if(make) {
        do {
            vexa_hal_random_fill_buf(secret, VEXA_HAL_DEVICE_KEY_SIZE);
        } while(vexa_hal_device_secret_blank(secret));
        const bool programmed =
            vexa_hal_flash_program_otp(VEXA_HAL_OTP_SEALING_KEY_BASE, secret, VEXA_HAL_DEVICE_KEY_SIZE);
        mbedtls_platform_zeroize(secret, VEXA_HAL_DEVICE_KEY_SIZE);
        if(programmed) {
            vexa_hal_flash_read_otp(VEXA_HAL_OTP_SEALING_KEY_BASE, secret, VEXA_HAL_DEVICE_KEY_SIZE);
            if(!vexa_hal_device_secret_blank(secret)) return true;
        }
    }
    mbedtls_platform_zeroize(secret, VEXA_HAL_DEVICE_KEY_SIZE);
    return false;
}

/** The key of the purpose `label` into `key`; false (and `key` cleared) without a secret, as
 *  vexa_hal_device_secret with `make`. */
static inline bool vexa_hal_device_key(const char* label, uint8_t key[VEXA_HAL_DEVICE_KEY_SIZE], bool make) {
    uint8_t secret[VEXA_HAL_DEVICE_KEY_SIZE];
    bool ok = vexa_hal_device_secret(secret, make);
    if(ok) {
        ok = mbedtls_hkdf(mbedtls_md_info_from_type(MBEDTLS_MD_SHA256), NULL, 0, secret, sizeof(secret),
                          (const unsigned char*)label, strlen(label), key, VEXA_HAL_DEVICE_KEY_SIZE) == 0;
    }
    mbedtls_platform_zeroize(secret, sizeof(secret));
    if(!ok) mbedtls_platform_zeroize(key, VEXA_HAL_DEVICE_KEY_SIZE);
    return ok;
}
