/*
 * Hashes whatever a reader callback delivers, without knowing where the bytes come from, and turns
 * a digest into text. md5_calc_read starts the hash, feeds it one buffer after another until the
 * reader reports 0 bytes, and hands out the digest last. The two functions share no state.
 */
#include "toolbox/md5_calc_i.h"

#include "core/check.h"

#include <mbedtls/md5.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// mbedtls_md5_free on every way out.
struct Md5Context {
    mbedtls_md5_context ctx;
    Md5Context() {
        mbedtls_md5_init(&ctx);
    }
    ~Md5Context() {
        mbedtls_md5_free(&ctx);
    }
    Md5Context(const Md5Context&) = delete;
    Md5Context& operator=(const Md5Context&) = delete;
};

} // namespace

bool md5_calc_read(Md5CalcReadCb read_cb, void* context, uint8_t output[MD5_CALC_DIGEST_SIZE]) {
    vexa_check(read_cb);
    vexa_check(output);

    Md5Context md5;
    if(mbedtls_md5_starts_ret(&md5.ctx) != 0) return false;

    // From the heap: the storage command that hashes runs on a 2 KiB stack.
    const std::unique_ptr<uint8_t, decltype(&std::free)> buffer(
        static_cast<uint8_t*>(std::malloc(MD5_CALC_READ_SIZE)), &std::free);
    vexa_check(buffer);
    while(true) {
        size_t read = 0;
        if(!read_cb(context, buffer.get(), MD5_CALC_READ_SIZE, &read)) return false;
        // The reader must not claim more than it was offered, or the hash would run past the
        // buffer.
        vexa_check(read <= MD5_CALC_READ_SIZE);
        if(read == 0) break;
        if(mbedtls_md5_update_ret(&md5.ctx, buffer.get(), read) != 0) return false;
    }

    // Finished into a local array, so a failing last step leaves `output` as it was.
    std::array<uint8_t, MD5_CALC_DIGEST_SIZE> digest;
    if(mbedtls_md5_finish_ret(&md5.ctx, digest.data()) != 0) return false;
    std::memcpy(output, digest.data(), digest.size());
    return true;
}

void md5_calc_digest_to_hex(const uint8_t digest[MD5_CALC_DIGEST_SIZE], char hex[MD5_CALC_HEX_SIZE]) {
    vexa_check(digest);
    vexa_check(hex);

    static constexpr char DIGITS[] = "0123456789abcdef";
    for(size_t i = 0; i < MD5_CALC_DIGEST_SIZE; i++) {
        // The high half comes first: 0xA5 gives 'a', then '5'.
        hex[2 * i] = DIGITS[digest[i] >> 4];
        hex[2 * i + 1] = DIGITS[digest[i] & 0x0F];
    }
    hex[MD5_CALC_HEX_SIZE - 1] = '\0';
}
