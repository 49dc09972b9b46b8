// The generator is on only while a user holds the mutex. It has no time-out:
// a word is read once neither a clock nor a seed error is current.
#include "vexa_hal_random.h"

#include <stdlib.h>
#include <string.h>

#include "core/check.h"
#include "core/mutex.h"
#include "k47_device.h"
#include "vexa_hal_bus.h"

namespace {

constexpr uint32_t kSeedErrorFlushReads = 12;

VexaMutex* vexa_hal_rng_mutex = NULL;

// Returns with the mutex held; each call must be paired with the disable below, which releases it.
void vexa_hal_random_enable(void) {
    vexa_check(vexa_mutex_acquire(vexa_hal_rng_mutex, VexaWaitForever) == VexaStatusOk);
    RNG->CR = RNG->CR | RNG_CR_RNGEN;
}

void vexa_hal_random_disable(void) {
    // Off before the release: the other way round, this could stop the generator just after the
    // next holder had started it.
    RNG->CR = RNG->CR & ~RNG_CR_RNGEN;
    vexa_check(vexa_mutex_release(vexa_hal_rng_mutex) == VexaStatusOk);
}

uint32_t vexa_hal_random_read_rng(void) {
    for(;;) {
        const uint32_t sr = RNG->SR;
        // These flags clear on a written 0 and ignore a written 1, so the inverted mask clears
        // just the one.
        if(sr & RNG_SR_CECS) RNG->SR = ~RNG_SR_CEIS;
        if(sr & RNG_SR_SECS) {
            RNG->SR = ~RNG_SR_SEIS;
            // Words produced around a seed error are read and thrown away so that none reaches a
            // caller.
            for(uint32_t i = 0; i < kSeedErrorFlushReads; i++) {
                const uint32_t flushed = RNG->DR;
                (void)flushed;
            }
        }
        // Judges the status read at the top of this pass, so after an error the loop goes round
        // again for a fresh status before it takes a word.
        if(!(sr & (RNG_SR_CECS | RNG_SR_SECS)) && (sr & RNG_SR_DRDY)) return RNG->DR;
    }
}

} // namespace

extern "C" void vexa_hal_random_init(void) {
    vexa_hal_bus_enable(VexaHalBusRNG);
    RCC->CCIPR2 = RCC->CCIPR2 & ~RCC_CCIPR2_RNGSEL_Msk;
    vexa_hal_rng_mutex = vexa_mutex_alloc(VexaMutexTypeNormal);
    // Comes last because the call needs the clock and the mutex set up above.
    srand(vexa_hal_random_get());
}

extern "C" uint32_t vexa_hal_random_get(void) {
    vexa_hal_random_enable();
    const uint32_t word = vexa_hal_random_read_rng();
    vexa_hal_random_disable();
    return word;
}

extern "C" void vexa_hal_random_fill_buf(uint8_t* buf, uint32_t len) {
    vexa_check(buf);
    vexa_check(len);
    vexa_hal_random_enable();
    // The mutex is held for the whole buffer. A length of 10 takes three words, copying 4, 4 and 2
    // bytes.
    for(uint32_t at = 0; at < len; at += 4) {
        const uint32_t word = vexa_hal_random_read_rng();
        memcpy(&buf[at], &word, len - at < 4 ? len - at : 4);
    }
    vexa_hal_random_disable();
}
