/*
 * Checks the streaming MD5 calculation by feeding it bytes through read callbacks and comparing
 * the hex digest with the output of the md5sum program. Source delivers the data unevenly and can
 * fail partway, while a second callback records the sizes asked for. Inputs come from a seeded
 * generator, so each run sees the same bytes.
 */
#include "toolbox/md5_calc_i.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Hands out the data in pieces of varying size, optionally failing at a given offset.
struct Source {
    // Borrowed, so the vector must outlive the Source.
    const std::vector<uint8_t>* data;
    size_t at = 0;
    // Tested at the start of a call: a piece that crosses this offset is still delivered, and the
    // call after it fails.
    size_t fail_at = SIZE_MAX;
    size_t calls = 0;
};

// False means failure, while true with 0 bytes read means the end of the data. Each third call
// offers size / 3 + 1 bytes, for example 171 of 512. The + 1 keeps that offer above 0, so a short
// read is not taken for the end.
bool source_read(void* context, uint8_t* buffer, size_t size, size_t* read) {
    auto* source = static_cast<Source*>(context);
    source->calls++;
    if(source->at >= source->fail_at) return false;
    // Short reads as well as full ones.
    const size_t want = (source->calls % 3 == 0) ? size / 3 + 1 : size;
    const size_t left = source->data->size() - source->at;
    const size_t n = std::min({want, size, left});
    std::copy_n(source->data->begin() + static_cast<ptrdiff_t>(source->at), n, buffer);
    source->at += n;
    *read = n;
    return true;
}

// coreutils' md5sum over the same bytes.
std::string md5sum_of(const std::vector<uint8_t>& data) {
    char path[] = "/tmp/md5_calc_testXXXXXX";
    // mkstemp writes the final name into `path`, so that has to be a writable array and not a
    // pointer to a literal.
    const int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    FILE* file = fdopen(fd, "wb");
    if(!data.empty()) EXPECT_EQ(std::fwrite(data.data(), 1, data.size(), file), data.size());
    // Must come before md5sum runs: closing flushes the buffered bytes, without which the program
    // would hash a shorter file.
    std::fclose(file);
    const std::string command = std::string("md5sum ") + path;
    FILE* pipe = popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    char line[128] = {};
    EXPECT_NE(std::fgets(line, sizeof(line), pipe), nullptr);
    pclose(pipe);
    unlink(path);
    // md5sum prints the 32 hex digits first, then the file name, which is cut off here.
    return std::string(line, 32);
}

std::vector<uint8_t> md5_input(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> bytes(size);
    for(auto& b : bytes) b = static_cast<uint8_t>(rng());
    return bytes;
}

} // namespace

TEST(Md5Calc, DigestMatchesMd5sum) {
    // MD5 pads with one byte and an 8-byte length to a multiple of 64. 55 bytes just fit (55 + 1 +
    // 8 = 64), while 56 need a second block. 0 is the digest of padding alone.
    for(size_t size : {0U, 1U, 55U, 56U, 64U, 511U, 512U, 513U, 4103U, 100000U}) {
        const auto data = md5_input(size, static_cast<uint32_t>(size));
        Source source{&data};
        uint8_t digest[MD5_CALC_DIGEST_SIZE];
        ASSERT_TRUE(md5_calc_read(source_read, &source, digest)) << size;
        char hex[MD5_CALC_HEX_SIZE];
        md5_calc_digest_to_hex(digest, hex);
        EXPECT_EQ(std::string(hex), md5sum_of(data)) << size;
    }
}

TEST(Md5Calc, HexIsLowerCaseTwoDigitsPerByte) {
    uint8_t digest[MD5_CALC_DIGEST_SIZE];
    // 17 is 0x11, so byte i has the digit i twice, from 00 to ff. This covers all sixteen digits
    // and the leading zero of 00.
    for(size_t i = 0; i < MD5_CALC_DIGEST_SIZE; i++) digest[i] = static_cast<uint8_t>(i * 17);
    char hex[MD5_CALC_HEX_SIZE];
    std::fill(std::begin(hex), std::end(hex), 'X');
    md5_calc_digest_to_hex(digest, hex);
    EXPECT_STREQ(hex, "00112233445566778899aabbccddeeff");
}

// Failing at 0 hits the first call, and 4999 hits once at least 4999 of the 5000 bytes have been
// taken. Even that late the digest must keep its 0xA5 filling.
TEST(Md5Calc, FailedReadGivesFalseAndLeavesOutputAlone) {
    const auto data = md5_input(5000, 9);
    for(size_t fail_at : {0U, 512U, 4999U}) {
        Source source{&data};
        source.fail_at = fail_at;
        uint8_t digest[MD5_CALC_DIGEST_SIZE];
        std::fill(std::begin(digest), std::end(digest), 0xA5);
        EXPECT_FALSE(md5_calc_read(source_read, &source, digest)) << fail_at;
        for(uint8_t b : digest) EXPECT_EQ(b, 0xA5);
    }
}

TEST(Md5Calc, AsksForReadSizePieces) {
    const auto data = md5_input(2000, 10);
    struct Sizes {
        const std::vector<uint8_t>* data;
        size_t at = 0;
        std::vector<size_t> asked;
    } sizes{&data};
    auto read = [](void* context, uint8_t* buffer, size_t size, size_t* n) {
        auto* s = static_cast<Sizes*>(context);
        s->asked.push_back(size);
        *n = std::min(size, s->data->size() - s->at);
        std::copy_n(s->data->begin() + static_cast<ptrdiff_t>(s->at), *n, buffer);
        s->at += *n;
        return true;
    };
    uint8_t digest[MD5_CALC_DIGEST_SIZE];
    ASSERT_TRUE(md5_calc_read(read, &sizes, digest));
    // Every request has the full size, including those near the end of the data: the calculation
    // does not know how much is left and relies on the count it gets back.
    EXPECT_EQ(sizes.asked, std::vector<size_t>(5, MD5_CALC_READ_SIZE));
}
