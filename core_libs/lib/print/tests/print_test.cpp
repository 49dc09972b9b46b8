// The engine against glibc's snprintf over generated tables of formats and
// values: same text, same return value, same truncation.
#include "print.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"

namespace {

// Collects mismatches so one test reports many cases at once.
class Oracle {
public:
    // Runs glibc twice, first with no buffer to learn the length and then to fill a string of
    // exactly that size plus the NUL. The engine gets the same size. The arguments go through C
    // varargs, so their types must match the format exactly. The format must be one glibc can
    // count: a length of -1 would make the expected string empty.
    template <typename... Args>
    void check(const std::string& format, Args... args) {
        const char* f = format.c_str();
        int expected_length = snprintf(nullptr, 0, f, args...);
        std::string expected(static_cast<size_t>(expected_length) + 1, '\0');
        snprintf(expected.data(), expected.size(), f, args...);
        // The filler differs from NUL, so a terminator or character the engine fails to store
        // shows up as a difference.
        std::string actual(expected.size(), '\x7f');
        int actual_length = print_snprintf(actual.data(), actual.size(), f, args...);
        ++cases_;
        // Both strings include their last NUL, and std::string compares by size, so embedded NULs
        // and the terminator are checked too.
        if(actual_length != expected_length || actual != expected) {
            ++failures_;
            // Only the first 25 mismatches keep their text, while failures_ goes on counting, so a
            // broad breakage stays readable.
            if(report_.size() < 25) {
                report_.push_back(
                    "\"" + format + "\": glibc [" + expected.c_str() + "] " + std::to_string(expected_length) +
                    ", engine [" + actual.c_str() + "] " + std::to_string(actual_length));
            }
        }
    }

    // The engine against a text made some other way.
    template <typename... Args>
    void check_text(const std::string& expected, const std::string& format, Args... args) {
        // Unlike check(), this compares the stored text only up to its first NUL; the returned
        // length is checked separately against the reference's size.
        std::string actual(expected.size() + 1, '\x7f');
        int actual_length = print_snprintf(actual.data(), actual.size(), format.c_str(), args...);
        ++cases_;
        if(actual_length != static_cast<int>(expected.size()) || actual.c_str() != expected) {
            ++failures_;
            if(report_.size() < 25) {
                report_.push_back("\"" + format + "\": reference [" + expected + "], engine [" + actual.c_str() +
                                  "] " + std::to_string(actual_length));
            }
        }
    }

    // The minimum catches a table that shrinks by accident: a loop that generates no cases would
    // otherwise pass with zero failures.
    void expect_all_equal(size_t minimum_cases) const {
        EXPECT_GE(cases_, minimum_cases);
        std::string text;
        for(const auto& line : report_) text += line + "\n";
        EXPECT_EQ(failures_, 0u) << "of " << cases_ << " cases:\n" << text;
    }

private:
    size_t cases_ = 0;
    size_t failures_ = 0;
    std::vector<std::string> report_;
};

// The position of a character here is its bit in the mask of flag_sets(): mask 17 (bits 0 and 4)
// gives "-0", mask 5 gives "- ".
const char* const kFlags = "-+ #0";

// Every subset of the flags.
std::vector<std::string> flag_sets() {
    std::vector<std::string> sets;
    // 32 is 2 to the power of the five flags; a longer kFlags needs both loop bounds changed. Mask
    // 0 yields the empty set, so formats without flags are covered as well.
    for(unsigned mask = 0; mask < 32; ++mask) {
        std::string set;
        for(unsigned i = 0; i < 5; ++i) {
            if(mask & (1u << i)) set += kFlags[i];
        }
        sets.push_back(set);
    }
    return sets;
}

// Runs the check with '*' arguments supplied where the format asks for them.
template <typename T>
void check_starred(Oracle& oracle, const std::string& format, bool star_width, bool star_precision, T value) {
    // The negative entries are the special cases of '*': width -11 means left-justified in 11
    // columns, and precision -1 counts as no precision at all. Arguments are passed as width,
    // precision, value, the order in which printf consumes them.
    const int widths[] = {0, 9, -11};
    const int precisions[] = {0, 3, -1};
    if(star_width && star_precision) {
        for(int w : widths) {
            for(int p : precisions) oracle.check(format, w, p, value);
        }
    } else if(star_width) {
        for(int w : widths) oracle.check(format, w, value);
    } else if(star_precision) {
        for(int p : precisions) oracle.check(format, p, value);
    } else {
        oracle.check(format, value);
    }
}

// Builds the cross product of flags, widths, precisions and values. Flags "-+", width "6",
// precision ".4", length "ll" and conversion 'd' give "[%-+6.4lld]"; the brackets make padding at
// either end visible in a report. T must be the type that length and conversion read from the
// varargs. A star is recognised only when spelled exactly "*" or ".*", and then multiplies the
// calls by three.
template <typename T>
void check_table(
    Oracle& oracle,
    const std::string& length,
    char conversion,
    const std::vector<std::string>& widths,
    const std::vector<std::string>& precisions,
    const std::vector<T>& values) {
    for(const std::string& flags : flag_sets()) {
        // glibc drops the zeros '#' keeps when %g rounds up to a new power of
        // ten (1.E+06 for 1.00000E+06); those formats have their own oracle.
        if((conversion == 'g' || conversion == 'G') && flags.find('#') != std::string::npos) continue;
        for(const std::string& width : widths) {
            for(const std::string& precision : precisions) {
                std::string format = "[%" + flags + width + precision + length + conversion + "]";
                for(T value : values) check_starred(oracle, format, width == "*", precision == ".*", value);
            }
        }
    }
}

template <typename T>
std::vector<T> integer_values(std::mt19937_64& random) {
    using Limits = std::numeric_limits<T>;
    // The small numbers sit where a digit is added in base 8, 10 or 16 (7 and 8, 9 and 10, 15 and
    // 16), and 127 and 255 sit at the limits of a char. The type's own limits test negating the
    // minimum, which has no positive counterpart.
    std::vector<T> values = {0, 1, 7, 8, 9, 10, 15, 16, 100, 127, 255, Limits::max(), Limits::min(),
                             static_cast<T>(Limits::max() - 1), static_cast<T>(Limits::min() + 1)};
    if(Limits::is_signed) {
        for(T v : {-1, -8, -10, -16, -255}) values.push_back(v);
    }
    // The generator is passed by reference, so successive calls continue its sequence and each
    // length modifier gets different random values.
    for(int i = 0; i < 6; ++i) values.push_back(static_cast<T>(random()));
    return values;
}

// Width 23 is wider than the 22 octal digits of the largest 64-bit value.
const std::vector<std::string> kIntegerWidths = {"", "1", "6", "23", "*"};
// "." and ".0" both mean precision zero, under which %d prints nothing for the value 0. Precision
// 21 exceeds the 20 decimal digits of the largest 64-bit value, so leading zeros are needed even
// there.
const std::vector<std::string> kIntegerPrecisions = {"", ".", ".0", ".1", ".4", ".21", ".*"};

// Only d and i read a signed argument; the other conversions get the unsigned type of the same
// size, so the varargs type matches what is read.
template <typename Signed, typename Unsigned>
void check_integers(Oracle& oracle, const std::string& length, char conversion, std::mt19937_64& random) {
    if(conversion == 'd' || conversion == 'i') {
        check_table(oracle, length, conversion, kIntegerWidths, kIntegerPrecisions, integer_values<Signed>(random));
    } else {
        check_table(oracle, length, conversion, kIntegerWidths, kIntegerPrecisions, integer_values<Unsigned>(random));
    }
}

class PrintIntegerConversion : public testing::TestWithParam<char> {};

TEST_P(PrintIntegerConversion, MatchesGlibcForEveryLengthFlagWidthAndPrecision) {
    Oracle oracle;
    // Seeding with the conversion letter makes a failing run repeatable while giving each
    // conversion its own values.
    std::mt19937_64 random(static_cast<uint64_t>(GetParam()));
    char c = GetParam();
    // hh and h read an int and narrow it: give them values that need narrowing.
    check_integers<int, unsigned>(oracle, "hh", c, random);
    check_integers<int, unsigned>(oracle, "h", c, random);
    check_integers<int, unsigned>(oracle, "", c, random);
    check_integers<long, unsigned long>(oracle, "l", c, random);
    check_integers<long long, unsigned long long>(oracle, "ll", c, random);
    check_integers<intmax_t, uintmax_t>(oracle, "j", c, random);
    check_integers<ssize_t, size_t>(oracle, "z", c, random);
    check_integers<ptrdiff_t, std::make_unsigned_t<ptrdiff_t>>(oracle, "t", c, random);
    // One length modifier makes 32 flag sets times 63 width and precision calls, times 26 signed
    // or 21 unsigned values. The eight modifiers give at least 338688 cases.
    oracle.expect_all_equal(100000);
}

INSTANTIATE_TEST_SUITE_P(Print, PrintIntegerConversion, testing::Values('d', 'i', 'u', 'o', 'x', 'X'),
                         [](const testing::TestParamInfo<char>& info) { return std::string(1, info.param); });

TEST(Print, FixedWidthFormatMacrosMatchGlibc) {
    Oracle oracle;
    for(uint32_t v : {0u, 1u, 0x7fffffffu, 0x80000000u, 0xffffffffu, 123456789u}) {
        oracle.check("%" PRIu32 " %" PRIx32 " %08" PRIX32 " %" PRId32, v, v, v, static_cast<int32_t>(v));
        // The narrow arguments are promoted to int on the way in: 0xffffffff becomes 255 for PRIu8
        // and -1 for PRId8.
        oracle.check("%" PRIu16 "|%" PRIu8 "|%" PRId8, static_cast<uint16_t>(v), static_cast<uint8_t>(v),
                     static_cast<int8_t>(v));
    }
    for(uint64_t v : {uint64_t{0}, uint64_t{1} << 63, ~uint64_t{0}, uint64_t{1234567890123456789u}}) {
        oracle.check("%" PRIu64 " %" PRIx64 " %020" PRIX64 " %" PRId64, v, v, v, static_cast<int64_t>(v));
        oracle.check("%llu %llx %lld %zu", static_cast<unsigned long long>(v), static_cast<unsigned long long>(v),
                     static_cast<long long>(v), static_cast<size_t>(v));
    }
    oracle.expect_all_equal(20);
}

// ---- floating point -------------------------------------------------------------

std::vector<double> special_doubles() {
    // Exact ties check rounding to even: with "%.0f", 0.5 gives 0 while 1.5 and 2.5 both give 2.
    // Others only look like ties: 2.675 is stored slightly below its spelling, so "%.2f" gives
    // 2.67. Values such as 999999.5 gain a digit when rounded, which moves %g to exponent form.
    std::vector<double> values = {
        0.0, -0.0, 1.0, -1.0, 0.5, 1.5, 2.5, -2.5, 0.125, 0.375, 0.1, 0.2, 0.3, 1.0 / 3, 2.0 / 3, 9.5, 99.5,
        999.9999, 9.9999996, 0.9999999, 999999.5, 1e-5, 1.5e-5, 0.0001, 0.00001, 0.000123456, 123456789.0,
        1e15, 1e16, 1e17, 1e21, 1e22, 1e23, 2.675, 1.005, 0.045, 9.995, 99.995, 3.14159265358979, 2.718281828,
        123.456, -123.456, 65536.0, 4294967296.0, 18446744073709551616.0, 9007199254740993.0, 1e100,
        1e-100, 1e300, 1e-300, 1.7976931348623157e308, -1.7976931348623157e308, DBL_MIN, DBL_MIN / 3,
        DBL_TRUE_MIN, 3 * DBL_TRUE_MIN, 5e-324, 0.05, 0.95, 0.0095, 1e-4 - 1e-20, 99999.95, 999995.0,
        INFINITY, -INFINITY, NAN, -NAN};
    // The closest doubles on either side of a power of ten test the choice of decimal exponent,
    // where an estimate is easily off by one.
    for(int e = -20; e <= 20; e += 5) {
        double p = std::pow(10.0, e);
        values.push_back(std::nextafter(p, 0.0));
        values.push_back(std::nextafter(p, INFINITY));
    }
    return values;
}

const std::vector<std::string> kFloatWidths = {"", "1", "14", "*"};
const std::vector<std::string> kFloatPrecisions = {"", ".", ".0", ".1", ".3", ".6", ".17", ".40", ".*"};

class PrintFloatConversion : public testing::TestWithParam<char> {};

TEST_P(PrintFloatConversion, MatchesGlibcForEveryFlagWidthAndPrecision) {
    Oracle oracle;
    check_table(oracle, "", GetParam(), kFloatWidths, kFloatPrecisions, special_doubles());
    // With 85 values and 66 width and precision calls, f and e reach 179520 cases. For g and G,
    // check_table() skips the 16 flag sets with '#', leaving 89760, so the minimum lies just below
    // that.
    oracle.expect_all_equal(80000);
}

template <typename... Args>
std::string glibc_format(const std::string& format, Args... args) {
    // Longer text would be cut silently. The fixed form is asked for only when the exponent is
    // below the precision, at most 40 here, so huge values never arrive as hundreds of digits.
    char text[2048];
    snprintf(text, sizeof(text), format.c_str(), args...);
    return text;
}

// %#g as C defines it, from glibc's %e and %f: with P significant digits and
// X the exponent %e gives, fixed with P - 1 - X places when P > X >= -4,
// else exponent form with P - 1, both keeping their zeros and point.
std::string alternate_general_reference(const std::string& flags, int width, int precision, bool upper, double value) {
    // For 999999.5 without a precision, P is 6 and "%.5e" gives 1.00000e+06, so X is 6 and the
    // exponent form is used. For 0.0001, X is -4 and the fixed form gets 6 - 1 + 4 = 9 places:
    // 0.000100000.
    int p = precision < 0 ? 6 : precision == 0 ? 1 : precision;
    std::string head = "%" + flags + (width < 0 ? "-" : "") + std::to_string(width < 0 ? -width : width);
    // Infinities and NaNs must leave here, since their text holds no exponent for the search
    // below.
    if(!std::isfinite(value)) return glibc_format(head + (upper ? "G" : "g"), value);
    std::string exponent = glibc_format("%.*e", p - 1, value);
    // X is read from text already rounded to P digits, because C picks the form by the exponent
    // after rounding, not by that of the raw value.
    int x = std::atoi(exponent.c_str() + exponent.find('e') + 1);
    if(p > x && x >= -4) return glibc_format(head + "." + std::to_string(p - 1 - x) + (upper ? "F" : "f"), value);
    return glibc_format(head + "." + std::to_string(p - 1) + (upper ? "E" : "e"), value);
}

class PrintGeneralConversion : public testing::TestWithParam<char> {};

TEST_P(PrintGeneralConversion, AlternateFormKeepsZerosAfterRoundingUp) {
    Oracle oracle;
    bool upper = GetParam() == 'G';
    std::string conversion(1, GetParam());
    for(const std::string& flags : flag_sets()) {
        // Takes exactly the flag sets that check_table() leaves out for g and G.
        if(flags.find('#') == std::string::npos) continue;
        for(int width : {0, 1, 14, -11}) {
            for(int precision : {-1, 0, 1, 3, 6, 17, 40}) {
                // Width 0 spelled out is read as another '0' flag with no width; it pads nothing,
                // so it still agrees with a '*' width of 0.
                std::string spelled = "%" + flags + (width < 0 ? "-" : "") + std::to_string(std::abs(width)) +
                                      (precision < 0 ? "" : "." + std::to_string(precision)) + conversion;
                for(double value : special_doubles()) {
                    std::string expected = alternate_general_reference(flags, width, precision, upper, value);
                    oracle.check_text(expected, spelled, value);
                    // The same reference serves the starred form, as a negative width argument
                    // stands for '-' and a negative precision for an omitted one.
                    oracle.check_text(expected, "%" + flags + "*.*" + conversion, width, precision, value);
                }
            }
        }
    }
    oracle.expect_all_equal(50000);
}

INSTANTIATE_TEST_SUITE_P(Print, PrintFloatConversion, testing::Values('f', 'F', 'e', 'E', 'g', 'G'),
                         [](const testing::TestParamInfo<char>& info) { return std::string(1, info.param); });
INSTANTIATE_TEST_SUITE_P(Print, PrintGeneralConversion, testing::Values('g', 'G'),
                         [](const testing::TestParamInfo<char>& info) { return std::string(1, info.param); });

// Random bit patterns cover every exponent; random short decimals land on and
// near the ties where rounding goes wrong.
TEST(Print, RandomDoublesMatchGlibc) {
    Oracle oracle;
    std::mt19937_64 random(47);
    const char* formats[] = {"%.17e", "%.0e", "%.3e", "%g", "%.17g", "%.25g", "%#.3g", "%f", "%.1f", "%.2f",
                             "%.12f", "%+.5G", "%.0f", "%E"};
    for(int i = 0; i < 4000; ++i) {
        uint64_t bits = random();
        double value;
        // Copying raw bits spreads the cases evenly over the exponents, including subnormals,
        // infinities and NaNs; a numeric conversion would yield only large integers.
        std::memcpy(&value, &bits, sizeof(value));
        for(const char* format : formats) oracle.check(format, value);
    }
    std::uniform_int_distribution<int> digits(1, 9);
    for(int i = 0; i < 4000; ++i) {
        int places = digits(random);
        // Adds half a unit of the last place to a short decimal. With one place and a random 2
        // this is 0.2 + 0.05 = 0.25, an exact tie that "%.1f" must round to 0.2. Most other sums
        // fall just beside a tie, where only the exact binary value decides.
        double value = static_cast<double>(random() % 2000000) / std::pow(10.0, places) + 0.5 * std::pow(10.0, -places);
        for(const char* format : formats) oracle.check(format, value);
        oracle.check("%." + std::to_string(places - 1) + "f", value);
        oracle.check("%." + std::to_string(places) + "f", value);
    }
    oracle.expect_all_equal(100000);
}

TEST(Print, LongPrecisionsGiveTheExactExpansion) {
    Oracle oracle;
    for(double value : {0.1, 1.0 / 3, DBL_TRUE_MIN, DBL_MIN, 1e-300, 1.7976931348623157e308, 1e22, 2.5, -0.0}) {
        // The smallest double, 2 to the power -1074, has exactly 1074 decimal places.
        // "%1200.1074f" ends on its last digit, and "%.1100f" continues into the zeros after it.
        for(const char* format : {"%.1100f", "%.800e", "%.800g", "%#.800g", "%.330f", "%1200.1074f"}) {
            oracle.check(format, value);
        }
    }
    oracle.expect_all_equal(54);
}

TEST(Print, LongDoubleIsReadAsDouble) {
    Oracle oracle;
    for(long double value : {0.0L, 1.5L, -2.25L, 1e300L, 0.1L}) {
        // Going through double first removes bits that only a wider long double holds. Otherwise
        // glibc would print 0.1L more precisely than an engine that reads it as a double. The
        // values of the next loop are exact in both types.
        oracle.check("%Lf", static_cast<long double>(static_cast<double>(value)));
    }
    for(long double value : {1.5L, -2.25L, 65536.0L}) {
        oracle.check("%Le %Lg %.3Lf", value, value, value);
    }
    oracle.expect_all_equal(8);
}

// ---- text, characters, pointers ---------------------------------------------------

TEST(Print, StringsMatchGlibcWithWidthAndPrecision) {
    Oracle oracle;
    // Precision counts bytes, so ".2" cuts the three-byte first character of the fifth string. The
    // null pointer is printed as "(null)", six characters long, which is why the precisions
    // include both ".5" and ".6".
    const std::vector<const char*> values = {"", "a", "hello", "hello world, a longer text", "\xe2\x82\xac uro",
                                             nullptr};
    check_table(oracle, "", 's', {"", "1", "5", "30", "*"}, {"", ".", ".0", ".2", ".5", ".6", ".40", ".*"}, values);
    oracle.expect_all_equal(10000);
}

TEST(Print, CharactersMatchGlibc) {
    Oracle oracle;
    std::vector<int> values;
    // Values above 127 check the conversion to unsigned char. Zero has its own test below.
    for(int c = 1; c < 256; ++c) values.push_back(c);
    check_table(oracle, "", 'c', {"", "1", "4", "*"}, {""}, values);
    oracle.expect_all_equal(30000);
}

TEST(Print, NulCharacterIsCountedAndStored) {
    char buffer[8];
    std::memset(buffer, 'x', sizeof(buffer));
    EXPECT_EQ(print_snprintf(buffer, sizeof(buffer), "a%cb", 0), 3);
    // memcmp is needed because a string comparison would stop at the stored NUL. The fourth byte
    // is the terminator, which comes on top of the returned 3.
    EXPECT_EQ(std::memcmp(buffer, "a\0b\0", 4), 0);
}

TEST(Print, PointersMatchGlibc) {
    Oracle oracle;
    // Null takes the "(nil)" path, UINTPTR_MAX gives the most hex digits, and the address of
    // oracle is a real one that changes between runs.
    std::vector<void*> values = {nullptr, reinterpret_cast<void*>(1), reinterpret_cast<void*>(0x1234),
                                 reinterpret_cast<void*>(uintptr_t{0xdeadbeef}),
                                 reinterpret_cast<void*>(UINTPTR_MAX), &oracle};
    check_table(oracle, "", 'p', {"", "1", "8", "24", "*"}, {"", ".0", ".8", ".*"}, values);
    oracle.expect_all_equal(4000);
}

// ---- whole formats -----------------------------------------------------------------

TEST(Print, MixedFormatsMatchGlibc) {
    Oracle oracle;
    oracle.check("%lu %s[%s][%s] \x1b[0m", 123456ul, "\x1b[0;32m", "I", "Tag");
    oracle.check("%-30s%5s|%.*s|", "name", "val", 3, "abcdef");
    oracle.check("100%% done, %d%% left, %c%c", 7, 'o', 'k');
    oracle.check("%08lx:%02X %.2f%% %zu bytes %p", 0xabcdeful, 0x7u, 99.555, size_t{4096}, static_cast<void*>(nullptr));
    oracle.check("%5.1f/%0.3f/%.0f/% i/%+d/% s", 3.14159, 2.0, 0.5, 5, 0, "x");
    oracle.check("plain text without conversions");
    oracle.check("");
    // Unknown conversions take no argument and are copied as written, width included.
    oracle.check("%y %5k %5%");
    // The narrowing is visible in the text: 300 as hhu is 44, and 70000 as hu is 4464. Precision
    // pads digits after the sign, so -5 becomes -0005.
    oracle.check("%hhu %hu %.2d %.4d %04X", 300, 70000, 5, -5, 0xbeefu);
    oracle.expect_all_equal(9);
}

TEST(Print, TruncatesLikeGlibcAtEverySize) {
    const char* format = "%s=%08.3f|%-6d|%#x";
    char expected[64];
    char actual[64];
    int full = snprintf(nullptr, 0, format, "key", -3.14159, 42, 255u);
    // The complete text has 24 characters, so size 24 still loses the last one and 25 is the first
    // that fits. The loop runs to 26 to include a buffer with room to spare.
    for(size_t size = 0; size <= static_cast<size_t>(full) + 2; ++size) {
        std::memset(expected, '#', sizeof(expected));
        std::memset(actual, '#', sizeof(actual));
        int e = snprintf(size ? expected : nullptr, size, format, "key", -3.14159, 42, 255u);
        int a = print_snprintf(size ? actual : nullptr, size, format, "key", -3.14159, 42, 255u);
        EXPECT_EQ(a, e) << size;
        // Comparing the whole 64 bytes, including the '#' filler, also catches a write past the
        // given size.
        EXPECT_EQ(std::memcmp(actual, expected, sizeof(actual)), 0) << "size " << size;
    }
}

// glibc also answers -1 here, but takes seconds to pad the discarded text.
TEST(Print, CountBeyondIntMaxIsAnError) {
    // A count of exactly INT_MAX is still valid; the next line goes beyond it and must return -1.
    EXPECT_EQ(print_snprintf(nullptr, 0, "%*d", INT_MAX, 1), INT_MAX);
    EXPECT_EQ(print_snprintf(nullptr, 0, "%*d%*d", INT_MAX, 1, INT_MAX, 1), -1);
    char buffer[4];
    EXPECT_EQ(print_snprintf(buffer, sizeof(buffer), "%s%*d", "ab", INT_MAX, 1), -1);
    // The error does not undo what was stored: the buffer holds "ab", the first padding space and
    // the NUL.
    EXPECT_STREQ(buffer, "ab ");
}

struct Collected {
    std::string text;
};

// The context must point to a Collected, as the cast is unchecked.
void collect(char c, void* context) {
    static_cast<Collected*>(context)->text += c;
}

// Turns its arguments into a va_list so that print_vformat is called directly; the test below
// reaches print_format as well.
int collect_v(Collected* collected, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = print_vformat(collect, collected, format, args);
    va_end(args);
    return n;
}

TEST(Print, CallbackReceivesEveryCharacterInOrder) {
    Collected collected;
    int n = print_format(collect, &collected, "%s|%5d|%-4c|%.3e|%%", "text", -42, 'z', 1234.5678);
    char expected[64];
    int e = snprintf(expected, sizeof(expected), "%s|%5d|%-4c|%.3e|%%", "text", -42, 'z', 1234.5678);
    EXPECT_EQ(n, e);
    EXPECT_EQ(collected.text, expected);

    // Widths are streamed too, not limited by any buffer.
    Collected wide;
    // The number takes 4002 characters ("1." and 4000 zeros), so 5000 - 4002 = 998 spaces come
    // first and the digits start at index 998.
    EXPECT_EQ(collect_v(&wide, "%5000.4000f", 1.0), 5000);
    EXPECT_EQ(wide.text.size(), 5000u);
    EXPECT_EQ(wide.text.substr(0, 998), std::string(998, ' '));
    EXPECT_EQ(wide.text.substr(998, 3), "1.0");
}

} // namespace
