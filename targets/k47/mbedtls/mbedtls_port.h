/**
 * @file mbedtls_port.h
 * The cryptography library's random source on this board: the hardware
 * generator. The packaged library has no external-RNG hook compiled in, so
 * its random generator (CTR_DRBG) is seeded from here and from nothing else.
 */
#pragma once

#include <mbedtls/ctr_drbg.h>
#include <psa/crypto.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if !defined(MBEDTLS_PSA_CRYPTO_EXTERNAL_RNG)
typedef struct {
    uintptr_t opaque[2];
} mbedtls_psa_external_random_context_t;
#endif

/** Fills `output` from the hardware generator and reports the full size; returns 0. */
psa_status_t mbedtls_psa_external_get_random(mbedtls_psa_external_random_context_t* context, uint8_t* output,
                                             size_t output_size, size_t* output_length);

/** The DRBG's entropy callback (mbedtls_ctr_drbg_seed's f_entropy) over the same source. */
int vexa_mbedtls_entropy(void* context, unsigned char* output, size_t size);

/** Seeds `drbg` with the hardware generator as its only entropy source. */
int vexa_mbedtls_drbg_seed(mbedtls_ctr_drbg_context* drbg, const unsigned char* custom, size_t len);

#ifdef __cplusplus
}
#endif
