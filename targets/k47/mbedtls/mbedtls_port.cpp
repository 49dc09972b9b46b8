// The cryptography library's random source: the hardware generator, which
// the HAL serialises for every caller.
#include "mbedtls_port.h"

#include <vexa_hal_random.h>

extern "C" {

psa_status_t mbedtls_psa_external_get_random(mbedtls_psa_external_random_context_t* context, uint8_t* output,
                                             size_t output_size, size_t* output_length) {
    (void)context;
    // The HAL fills at most 4 GiB per call; no request comes near that.
    vexa_hal_random_fill_buf(output, (uint32_t)output_size);
    *output_length = output_size;
    return 0;
}

int vexa_mbedtls_entropy(void* context, unsigned char* output, size_t size) {
    size_t got = 0;
    mbedtls_psa_external_get_random(static_cast<mbedtls_psa_external_random_context_t*>(context), output, size, &got);
    return got == size ? 0 : MBEDTLS_ERR_CTR_DRBG_ENTROPY_SOURCE_FAILED;
}

int vexa_mbedtls_drbg_seed(mbedtls_ctr_drbg_context* drbg, const unsigned char* custom, size_t len) {
    static mbedtls_psa_external_random_context_t context;
    return mbedtls_ctr_drbg_seed(drbg, vexa_mbedtls_entropy, &context, custom, len);
}

}  // extern "C"
