/*
 * Checks the text-to-integer parsers for signed and unsigned 32-bit values in three ways. Tables
 * pin the error code, the stored value and the end pointer for chosen texts and bases. A seeded
 * random run compares the parsers with the C library's strtoll on plain numbers, and broken
 * arguments must stop the system. The tables preload the outputs with marker values, so a write on
 * an error path shows up as a mismatch.
 */
#include "toolbox/strint.h"

#include <gtest/gtest.h>

#include "expect_crash.h"

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <random>
#include <string>

namespace {

// One row of the signed table. On a sign or absent error `end` is 0, the start of the text even
// when white space came first. On overflow it lies past the whole number, so a caller can still
// step over it.
struct Int32Case {
    const char* text;
    uint8_t base;
    StrintParseError error;
    int32_t value;
    size_t end; // offset `end` must get
};

// The unsigned twin of the row above, with the same rules for `end`.
struct Uint32Case {
    const char* text;
    uint8_t base;
    StrintParseError error;
    uint32_t value;
    size_t end;
};

// Marker put in the output before each signed call. Rows that expect an error expect it back,
// which proves that a failed parse stores nothing.
constexpr int32_t UNTOUCHED = 0x5A5A5A5A;

} // namespace

TEST(StrintToInt32, Table) {
    // Offsets count from the start of the text: "  -2147483648" gives 13, for two blanks, the sign
    // and ten digits. "0x1F" in base 10 skips the prefix, reads 1 and stops at F, so the value is
    // 1 and the offset 3. In base 34 the x is itself a digit worth 33, so "0x1" is 33 * 34 + 1 =
    // 1123.
    const Int32Case cases[] = {
        // limits, signs and white space
        {"  -2147483648", 10, StrintParseNoError, INT32_MIN, 13},
        {"2147483647", 10, StrintParseNoError, INT32_MAX, 10},
        {"+2147483647", 0, StrintParseNoError, INT32_MAX, 11},
        {"2147483648", 10, StrintParseOverflowError, UNTOUCHED, 10},
        {"-2147483649", 10, StrintParseOverflowError, UNTOUCHED, 11},
        {"99999999999999999999999", 10, StrintParseOverflowError, UNTOUCHED, 23},
        {"\t\n\v\f\r 42", 10, StrintParseNoError, 42, 8},
        {"-0", 10, StrintParseNoError, 0, 2},
        {"+-1", 10, StrintParseSignError, UNTOUCHED, 0},
        {"-+1", 10, StrintParseSignError, UNTOUCHED, 0},
        {"--1", 10, StrintParseSignError, UNTOUCHED, 0},
        {"- 1", 10, StrintParseAbsentError, UNTOUCHED, 0},
        // nothing to read
        {"", 10, StrintParseAbsentError, UNTOUCHED, 0},
        {"   ", 10, StrintParseAbsentError, UNTOUCHED, 0},
        {"-", 10, StrintParseAbsentError, UNTOUCHED, 0},
        {"abc", 10, StrintParseAbsentError, UNTOUCHED, 0},
        {"0x", 0, StrintParseAbsentError, UNTOUCHED, 0},
        {"0x", 16, StrintParseAbsentError, UNTOUCHED, 0},
        {"0b2", 0, StrintParseAbsentError, UNTOUCHED, 0},
        // a lone 0 is a number
        {"0", 10, StrintParseNoError, 0, 1},
        {"0", 0, StrintParseNoError, 0, 1},
        {"-0", 0, StrintParseNoError, 0, 2},
        {"09", 0, StrintParseNoError, 0, 1},  // octal: 9 is not a digit
        // prefixes choose the base with base 0, and are skipped with a given base
        {"0x1F", 0, StrintParseNoError, 31, 4},
        {"0X1f", 0, StrintParseNoError, 31, 4},
        {"0x1F", 10, StrintParseNoError, 1, 3},
        {"0x1F", 16, StrintParseNoError, 31, 4},
        {"-0x80000000", 0, StrintParseNoError, INT32_MIN, 11},
        {"0x80000000", 0, StrintParseOverflowError, UNTOUCHED, 10},
        {"0b101", 0, StrintParseNoError, 5, 5},
        {"0B101", 2, StrintParseNoError, 5, 5},
        {"017", 0, StrintParseNoError, 15, 3},
        {"017", 10, StrintParseNoError, 17, 3},
        // in bases where the prefix letter is a digit, it is one
        {"0b1", 16, StrintParseNoError, 0xB1, 3},
        {"0bad", 16, StrintParseNoError, 0xBAD, 4},
        {"0x1", 34, StrintParseNoError, 33 * 34 + 1, 3},
        {"0b", 12, StrintParseNoError, 11, 2},
        // digits of other bases; the first non-digit ends the number
        {"zz", 36, StrintParseNoError, 35 * 36 + 35, 2},
        {"ZZ", 36, StrintParseNoError, 35 * 36 + 35, 2},
        {"777", 8, StrintParseNoError, 511, 3},
        {"778", 8, StrintParseNoError, 63, 2},
        {"12abc", 10, StrintParseNoError, 12, 2},
        {"42 ", 10, StrintParseNoError, 42, 2},
        {"1111111111111111111111111111111", 2, StrintParseNoError, INT32_MAX, 31},
        {"10000000000000000000000000000000", 2, StrintParseOverflowError, UNTOUCHED, 32},
    };
    for(const Int32Case& c : cases) {
        int32_t value = UNTOUCHED;
        // A pointer that matches no row's text, so a parser that forgets to set `end` fails even
        // where offset 0 is expected.
        const char* end = reinterpret_cast<const char*>(1);
        EXPECT_EQ(strint_to_int32(c.text, &end, &value, c.base), c.error) << "'" << c.text << "' base " << int(c.base);
        EXPECT_EQ(value, c.value) << "'" << c.text << "' base " << int(c.base);
        EXPECT_EQ(end, c.text + c.end) << "'" << c.text << "' base " << int(c.base);
    }
}

TEST(StrintToUint32, Table) {
    constexpr uint32_t NOT_SET = 0xA5A5A5A5U;
    // A minus is refused here whatever follows it, so "-0" is a sign error although the signed
    // parser reads it as 0. Overflow starts at 4294967296, one past UINT32_MAX.
    const Uint32Case cases[] = {
        {"4294967295", 10, StrintParseNoError, UINT32_MAX, 10},
        {"4294967296", 10, StrintParseOverflowError, NOT_SET, 10},
        {"0xFFFFFFFF", 0, StrintParseNoError, UINT32_MAX, 10},
        {"0x100000000", 0, StrintParseOverflowError, NOT_SET, 11},
        {"+7", 10, StrintParseNoError, 7, 2},
        {"-7", 10, StrintParseSignError, NOT_SET, 0},
        {"-0", 10, StrintParseSignError, NOT_SET, 0},
        {" -1", 0, StrintParseSignError, NOT_SET, 0},
        {"++7", 10, StrintParseSignError, NOT_SET, 0},
        {"", 0, StrintParseAbsentError, NOT_SET, 0},
        {"1024 bytes", 10, StrintParseNoError, 1024, 4},
    };
    for(const Uint32Case& c : cases) {
        uint32_t value = NOT_SET;
        const char* end = nullptr;
        EXPECT_EQ(strint_to_uint32(c.text, &end, &value, c.base), c.error) << "'" << c.text << "'";
        EXPECT_EQ(value, c.value) << "'" << c.text << "'";
        EXPECT_EQ(end, c.text + c.end) << "'" << c.text << "'";
    }
    // The end pointer is optional: null is accepted and the value is still stored.
    uint32_t value = 0;
    EXPECT_EQ(strint_to_uint32("12", nullptr, &value, 10), StrintParseNoError);
    EXPECT_EQ(value, 12U);
}

// Plain decimal and hexadecimal texts agree with the C library wherever both are strict.
TEST(StrintParse, AgreesWithStrtollOnPlainNumbers) {
    std::mt19937_64 rng(6);
    for(int i = 0; i < 20000; i++) {
        // Values around both types' ranges, with more weight near the limits.
        int64_t v = static_cast<int64_t>(rng() % (1ULL << 34)) - (1LL << 33);
        // rng() % 5 - 2 runs from -2 to 2, so these values fall on both sides of a limit. The
        // three conditions pick different remainders of i and never overwrite one another; the
        // other rounds keep the wide value from above.
        if(i % 4 == 0) v = INT32_MIN + static_cast<int64_t>(rng() % 5) - 2;
        if(i % 4 == 1) v = INT32_MAX + static_cast<int64_t>(rng() % 5) - 2;
        if(i % 8 == 2) v = static_cast<int64_t>(UINT32_MAX) + static_cast<int64_t>(rng() % 5) - 2;
        // Three shares no factor with eight, so each of the limit groups appears in both
        // hexadecimal and decimal.
        const bool hex = i % 3 == 0;
        char text[64];
        if(hex) {
            // The sign is printed apart from the magnitude, since %x would show a negative number
            // as its two's complement. INT32_MIN becomes " -0x80000000".
            std::snprintf(text, sizeof(text), " %s0x%" PRIx64, v < 0 ? "-" : "", static_cast<uint64_t>(v < 0 ? -v : v));
        } else {
            std::snprintf(text, sizeof(text), " %" PRId64, v);
        }
        // The values stay within 34 bits, so the 64-bit strtoll cannot overflow and serves as the
        // reference for both parsers.
        const long long libc = std::strtoll(text, nullptr, hex ? 16 : 10);

        int32_t s = 0;
        const StrintParseError se = strint_to_int32(text, nullptr, &s, hex ? 16 : 10);
        if(libc >= INT32_MIN && libc <= INT32_MAX) {
            ASSERT_EQ(se, StrintParseNoError) << text;
            ASSERT_EQ(s, libc) << text;
        } else {
            ASSERT_EQ(se, StrintParseOverflowError) << text;
        }

        uint32_t u = 0;
        // Base 0 makes the parser find the base from the prefix, while the signed call above is
        // told it. The decimal texts have no leading zeros, so none is taken for octal.
        const StrintParseError ue = strint_to_uint32(text, nullptr, &u, 0);
        // The sign is judged before the size: a negative number is a sign error even when its
        // magnitude would also overflow.
        if(v < 0) {
            ASSERT_EQ(ue, StrintParseSignError) << text;
        } else if(libc <= UINT32_MAX) {
            ASSERT_EQ(ue, StrintParseNoError) << text;
            ASSERT_EQ(u, static_cast<uint64_t>(libc)) << text;
        } else {
            ASSERT_EQ(ue, StrintParseOverflowError) << text;
        }
    }
}

using StrintDeathTest = ::testing::Test;

TEST_F(StrintDeathTest, BrokenArgumentsStopTheSystem) {
    int32_t s = 0;
    uint32_t u = 0;
    EXPECT_CRASH(strint_to_int32(nullptr, nullptr, &s, 10), "vexa_check failed");
    EXPECT_CRASH(strint_to_int32("1", nullptr, nullptr, 10), "vexa_check failed");
    // Bases 1 and 37 lie just outside the range 2 to 36 that the table above covers; base 0 is
    // valid and means detection.
    EXPECT_CRASH(strint_to_uint32("1", nullptr, &u, 1), "vexa_check failed");
    EXPECT_CRASH(strint_to_uint32("1", nullptr, &u, 37), "vexa_check failed");
}
