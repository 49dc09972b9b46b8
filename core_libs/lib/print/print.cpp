// The printf engine. Integers, text and pointers are laid out directly;
// floating point goes through an exact decimal expansion of the double
// (no floating-point arithmetic), so every digit and every rounding matches
// the C library's correctly rounded output.
#include "print.h"

#include <array>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace {

// ---- output ---------------------------------------------------------------

struct PrintSink {
    PrintOutputCallback callback; // characters go here when set ...
    void* context;
    char* buffer;                 // ... else into memory, up to limit characters
    // The space for the terminator is not included; print_vsnprintf passes the buffer's size less
    // one.
    size_t limit;
    size_t count;                 // characters produced so far, saturating

    // Compares against the headroom before adding, so the count sticks at SIZE_MAX instead of
    // wrapping to a small number that print_result would report as a valid length.
    void advance(size_t n) { count = n > SIZE_MAX - count ? SIZE_MAX : count + n; }

    // The count advances even when the character is not stored, so a truncated print still reports
    // its full length.
    void put(char c) {
        if(callback) {
            callback(c, context);
        } else if(count < limit) {
            buffer[count] = c;
        }
        advance(1);
    }

    // Beyond the memory limit only the count moves, so huge widths cost nothing.
    void repeat(char c, size_t n) {
        if(callback) {
            for(size_t i = 0; i < n; ++i) callback(c, context);
        } else {
            // count may already be past limit, where a plain subtraction would wrap to a huge
            // room.
            size_t room = count < limit ? limit - count : 0;
            size_t stored = n < room ? n : room;
            for(size_t i = 0; i < stored; ++i) buffer[count + i] = c;
        }
        advance(n);
    }

    void text(const char* s, size_t n) {
        if(callback) {
            for(size_t i = 0; i < n; ++i) callback(s[i], context);
        } else {
            size_t room = count < limit ? limit - count : 0;
            size_t stored = n < room ? n : room;
            // When nothing fits, the pointer is not even formed: buffer may be null for a size of
            // 0, and count may lie beyond its end.
            if(stored) std::memcpy(buffer + count, s, stored);
        }
        advance(n);
    }
};

// ---- conversion specification ----------------------------------------------

enum PrintFlag : unsigned {
    PrintFlagLeft = 1u << 0,  // '-'
    PrintFlagPlus = 1u << 1,  // '+'
    PrintFlagSpace = 1u << 2, // ' '
    PrintFlagAlt = 1u << 3,   // '#'
    PrintFlagZero = 1u << 4,  // '0'
};
// print_run turns a position here into a bit: '#' is at index 3 and sets 1 << 3, PrintFlagAlt.
// Changing either order alone would mix up the flags.
constexpr char kFlagChars[] = "-+ #0"; // in PrintFlag bit order

enum class PrintLength : uint8_t { Default, Char, Short, Long, LongLong, Max, Size, Ptrdiff, LongDouble };

struct PrintSpec {
    unsigned flags;
    size_t width;
    int precision; // -1 when not given
    PrintLength length;
};

bool print_is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Leaves the cursor on the first character that is not a digit. No digits at all give 0, so "%.f"
// has precision 0 and "%d" has width 0.
int print_parse_number(const char** cursor) {
    const char* p = *cursor;
    long value = 0;
    while(print_is_digit(*p)) {
        value = value * 10 + (*p - '0');
        if(value > INT_MAX) value = INT_MAX;
        ++p;
    }
    *cursor = p;
    return static_cast<int>(value);
}

// This and print_pad_after test opposite states of the '-' flag, so at most one of the pair prints
// blanks. Callers must pass the same length to both.
void print_pad_before(PrintSink& sink, const PrintSpec& spec, size_t length) {
    if(!(spec.flags & PrintFlagLeft) && spec.width > length) sink.repeat(' ', spec.width - length);
}

void print_pad_after(PrintSink& sink, const PrintSpec& spec, size_t length) {
    if((spec.flags & PrintFlagLeft) && spec.width > length) sink.repeat(' ', spec.width - length);
}

// '+' wins over a blank when both flags are given. The result 0 means no sign, and callers then
// neither print it nor count it in the length.
char print_sign_of(const PrintSpec& spec, bool negative) {
    if(negative) return '-';
    if(spec.flags & PrintFlagPlus) return '+';
    if(spec.flags & PrintFlagSpace) return ' ';
    return 0;
}

// ---- integers -------------------------------------------------------------------

using PrintSize = std::make_signed_t<size_t>;
using PrintUptrdiff = std::make_unsigned_t<ptrdiff_t>;

// The list comes by pointer so that the argument taken here is also consumed for the conversions
// that follow. The type passed to va_arg must match what the caller pushed, or later arguments are
// misread.
intmax_t print_fetch_signed(PrintLength length, va_list* args) {
    switch(length) {
    // Variadic calls promote char and short to int, so an int is read and then narrowed: 300 under
    // "%hhd" prints 44.
    case PrintLength::Char: return static_cast<signed char>(va_arg(*args, int));
    case PrintLength::Short: return static_cast<short>(va_arg(*args, int));
    case PrintLength::Long: return va_arg(*args, long);
    case PrintLength::LongLong: return va_arg(*args, long long);
    case PrintLength::Max: return va_arg(*args, intmax_t);
    case PrintLength::Size: return va_arg(*args, PrintSize);
    case PrintLength::Ptrdiff: return va_arg(*args, ptrdiff_t);
    case PrintLength::Default:
    case PrintLength::LongDouble: break;
    }
    return va_arg(*args, int);
}

uintmax_t print_fetch_unsigned(PrintLength length, va_list* args) {
    switch(length) {
    case PrintLength::Char: return static_cast<unsigned char>(va_arg(*args, unsigned));
    case PrintLength::Short: return static_cast<unsigned short>(va_arg(*args, unsigned));
    case PrintLength::Long: return va_arg(*args, unsigned long);
    case PrintLength::LongLong: return va_arg(*args, unsigned long long);
    case PrintLength::Max: return va_arg(*args, uintmax_t);
    case PrintLength::Size: return va_arg(*args, size_t);
    case PrintLength::Ptrdiff: return va_arg(*args, PrintUptrdiff);
    case PrintLength::Default:
    case PrintLength::LongDouble: break;
    }
    return va_arg(*args, unsigned);
}

// Digits come out least significant first; returns their count.
size_t print_integer_digits(char* out, uintmax_t value, unsigned base, bool upper) {
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    size_t n = 0;
    if(base == 10) {
        // 64-bit division is a library call on the 32-bit device: only the
        // digits above 32 bits pay for it.
        while(value > UINT32_MAX) {
            // 5000000000 takes one turn of this loop, giving 0 and leaving 500000000 for the
            // 32-bit loop.
            out[n++] = set[value % 10];
            value /= 10;
        }
        uint32_t low = static_cast<uint32_t>(value);
        // Runs at least once, so a value of 0 still yields the digit 0.
        do {
            out[n++] = set[low % 10];
            low /= 10;
        } while(low);
    } else {
        // Any base other than 10 is taken as a power of two: 4 bits a digit for 16, 3 bits for 8.
        // Another base would need its own branch.
        unsigned shift = base == 16 ? 4 : 3;
        do {
            out[n++] = set[value & (base - 1)];
            value >>= shift;
        } while(value);
    }
    return n;
}

void print_integer(
    PrintSink& sink,
    const PrintSpec& spec,
    uintmax_t magnitude,
    char sign,
    unsigned base,
    bool upper,
    bool hex_prefix) {
    // Octal needs the most room: 64 bits take 22 digits, which is 64 / 3 + 1.
    char digits[sizeof(uintmax_t) * CHAR_BIT / 3 + 1];
    size_t n = 0;
    // An explicit precision of 0 prints no digit for 0.
    if(magnitude != 0 || spec.precision != 0) n = print_integer_digits(digits, magnitude, base, upper);
    size_t precision = spec.precision < 0 ? 0 : static_cast<size_t>(spec.precision);
    // Precision is a minimum digit count: "%.5d" of 42 has two digits and gets three zeros.
    size_t zeros = precision > n ? precision - n : 0;
    // '#' with octal: the first digit is a 0.
    if((spec.flags & PrintFlagAlt) && base == 8 && zeros == 0 && (n == 0 || digits[n - 1] != '0')) zeros = 1;
    const char* prefix = upper ? "0X" : "0x";
    // Zero takes no prefix, so "%#x" of 0 prints a plain 0.
    size_t prefix_length = hex_prefix && magnitude != 0 ? 2 : 0;
    size_t length = (sign ? 1 : 0) + prefix_length + zeros + n;
    // Turns the '0' flag's padding into leading zeros, which places it after the sign and prefix:
    // "%08d" of -42 has length 3, gains five zeros and prints -0000042. A given precision or '-'
    // disables this, so "%08.3d" of 42 is padded with blanks.
    if((spec.flags & PrintFlagZero) && !(spec.flags & PrintFlagLeft) && spec.precision < 0 &&
       spec.width > length) {
        zeros += spec.width - length;
        length = spec.width;
    }
    print_pad_before(sink, spec, length);
    if(sign) sink.put(sign);
    sink.text(prefix, prefix_length);
    sink.repeat('0', zeros);
    while(n) sink.put(digits[--n]);
    print_pad_after(sink, spec, length);
}

// ---- floating point: exact decimal expansion --------------------------------

constexpr uint32_t kBillion = 1000000000u;
constexpr uint32_t kFiveToTheNinth = 1953125u;
constexpr int kDigitLimbs = 36; // 2^1024 needs 35 limbs of 10^9; a fraction of 2^-1074 times 5^9 needs 35 of 2^32

// Entry n is 10^n, up to 10^19, the largest power of ten a uint64_t holds. The product after the
// last entry wraps, but it is not stored.
constexpr std::array<uint64_t, 20> kPowersOfTen = [] {
    std::array<uint64_t, 20> table{};
    uint64_t v = 1;
    for(auto& p : table) {
        p = v;
        v *= 10;
    }
    return table;
}();

// Counts decimal digits, with 1 for the value 0. A value of 10^19 or more has 20 digits, and the
// bound on n stops the lookup at the table's end.
int print_decimal_width(uint64_t v) {
    int n = 1;
    while(n < 20 && v >= kPowersOfTen[n]) ++n;
    return n;
}

// Walks the decimal digits of mantissa * 2^exponent from the first significant
// one. Integers (exponent >= 0) are held in base 10^9; otherwise the integer
// part is a uint64 and the fraction F / 2^bits yields nine digits at a time as
// F * 5^9 / 2^(bits - 9), which keeps the numbers short.
class PrintDigitCursor {
public:
    // Requires a nonzero mantissa, as start_integer searches for a nonzero limb; print_round
    // returns before this call for 0. A cursor may be started again, which is how the digits are
    // read once for rounding and once for printing.
    void start(uint64_t mantissa, int exponent) {
        divisor_ = 0;
        count_ = 0;
        // Dropping trailing zero bits shortens the fraction and turns whole numbers into the
        // integer case: 0.5 arrives as 2^52 * 2^-53 and becomes 1 * 2^-1.
        while(exponent < 0 && (mantissa & 1) == 0) {
            mantissa >>= 1;
            ++exponent;
        }
        if(exponent >= 0) {
            start_integer(mantissa, exponent);
            return;
        }
        bits_ = -exponent;
        // A shift by 64 or more is undefined, so small values are treated as pure fraction. For
        // 5.75, held as 23 * 2^-2, the integer part is 5 and the fraction is 3 of 4.
        uint64_t integer = bits_ < 64 ? mantissa >> bits_ : 0;
        uint64_t fraction = bits_ < 64 ? mantissa & ((uint64_t{1} << bits_) - 1) : mantissa;
        limbs_[0] = static_cast<uint32_t>(fraction);
        limbs_[1] = static_cast<uint32_t>(fraction >> 32);
        count_ = limbs_[1] ? 2 : limbs_[0] ? 1 : 0;
        if(integer) {
            mode_ = Mode::IntegerPart;
            chunk_ = integer;
            int width = print_decimal_width(integer);
            divisor_ = kPowersOfTen[width - 1];
            exponent10_ = width - 1;
            return;
        }
        mode_ = Mode::Fraction;
        exponent10_ = 0;
        // Skips chunks that are all zeros, each lowering the exponent by its width. The loop ends
        // because the fraction is not 0.
        for(;;) {
            int width = refill();
            if(chunk_ != 0) {
                int significant = print_decimal_width(chunk_);
                // Leading zeros inside the chunk count too. 2^-9 gives the nine-digit chunk
                // 001953125 with seven significant digits, so the exponent is -(9 - 7 + 1) = -3,
                // as in 1.953125e-3.
                exponent10_ -= width - significant + 1;
                divisor_ = kPowersOfTen[significant - 1];
                return;
            }
            exponent10_ -= width;
        }
    }

    // Decimal exponent of the first significant digit.
    int exponent10() const { return exponent10_; }

    // The next digit; 0 once the expansion has ended.
    unsigned next() {
        // A used-up chunk has divisor 0. Zeros inside a later chunk are kept, because refill
        // starts the divisor at the chunk's full width and not at its first nonzero digit.
        while(divisor_ == 0) {
            if(refill() == 0) return 0;
        }
        unsigned digit = static_cast<unsigned>(chunk_ / divisor_);
        chunk_ %= divisor_;
        divisor_ /= 10;
        return digit;
    }

    // True when every digit still to come is 0.
    bool exhausted() const {
        if(chunk_ != 0) return false;
        // Limbs below the lowest nonzero one hold only zeros, so the expansion counts as ended
        // before they are read.
        if(mode_ == Mode::Integer) return next_limb_ < lowest_limb_;
        return count_ == 0;
    }

private:
    enum class Mode : uint8_t { Integer, IntegerPart, Fraction };

    void start_integer(uint64_t mantissa, int exponent) {
        mode_ = Mode::Integer;
        do {
            // Limbs are stored lowest first, nine decimal digits in each.
            limbs_[count_++] = static_cast<uint32_t>(mantissa % kBillion);
            mantissa /= kBillion;
        } while(mantissa);
        while(exponent > 0) {
            // With at most 29 bits a step, a limb below 10^9 produces a carry below 2^29, which is
            // less than 10^9 and fits in one new limb. A shift of 30 could carry more than a limb
            // may hold.
            int shift = exponent < 29 ? exponent : 29;
            exponent -= shift;
            uint64_t carry = 0;
            for(int i = 0; i < count_; ++i) {
                uint64_t t = (uint64_t{limbs_[i]} << shift) + carry;
                limbs_[i] = static_cast<uint32_t>(t % kBillion);
                carry = t / kBillion;
            }
            if(carry) limbs_[count_++] = static_cast<uint32_t>(carry);
        }
        lowest_limb_ = 0;
        while(limbs_[lowest_limb_] == 0) ++lowest_limb_;
        next_limb_ = count_ - 1;
        chunk_ = limbs_[next_limb_--];
        int width = print_decimal_width(chunk_);
        divisor_ = kPowersOfTen[width - 1];
        // The limbs below the top one hold nine digits each. 2^70 has three limbs with 1180 on
        // top, so the exponent is 9 * 2 + 4 - 1 = 21.
        exponent10_ = 9 * (count_ - 1) + width - 1;
    }

    void multiply_fraction(uint32_t factor) {
        uint64_t carry = 0;
        for(int i = 0; i < count_; ++i) {
            // A 32-bit limb times a 32-bit factor plus a 32-bit carry cannot exceed 64 bits.
            uint64_t t = uint64_t{limbs_[i]} * factor + carry;
            limbs_[i] = static_cast<uint32_t>(t);
            carry = t >> 32;
        }
        if(carry) limbs_[count_++] = static_cast<uint32_t>(carry);
    }

    // Moves the fraction's bits at and above `bit` into the chunk.
    void take_fraction_above(int bit) {
        int limb = bit / 32;
        int shift = bit % 32;
        uint64_t value = 0;
        // The chunk is below 10^9 and the shift is at most 31, so the limbs gathered here fit in
        // 64 bits. When `limb` lies above the limbs in use, the value stays 0 and the fraction is
        // untouched.
        for(int i = count_ - 1; i >= limb; --i) value = (value << 32) | limbs_[i];
        chunk_ = value >> shift;
        if(limb < count_) {
            // With a shift of 0 the whole limb belongs to the chunk and is cleared.
            limbs_[limb] &= shift ? (uint32_t{1} << shift) - 1 : 0;
            count_ = limb + 1;
        }
        while(count_ > 0 && limbs_[count_ - 1] == 0) --count_;
    }

    // Loads the next chunk of digits; returns how many it holds (0: no more).
    int refill() {
        if(mode_ == Mode::Integer) {
            if(next_limb_ < 0) return 0;
            chunk_ = limbs_[next_limb_--];
            divisor_ = kPowersOfTen[8];
            return 9;
        }
        // Also ends the IntegerPart mode: once the integer's digits are used up, the next refill
        // goes on with the fraction.
        mode_ = Mode::Fraction;
        if(count_ == 0) return 0;
        int width = 9;
        // Multiplying by 10^9 is multiplying by 5^9 and moving the binary point nine places, so
        // bits_ shrinks by 9 a turn and the fraction runs out.
        if(bits_ >= 9) {
            multiply_fraction(kFiveToTheNinth);
            bits_ -= 9;
        } else {
            // The last bits digits: F * 5^bits, an integer below 10^bits.
            width = bits_;
            // 10^bits shifted right by bits is 5^bits. For 3/4, F is 3 and bits is 2: 100 >> 2 is
            // 25, 3 * 25 is 75, and the chunk holds two digits.
            multiply_fraction(static_cast<uint32_t>(kPowersOfTen[bits_] >> bits_));
            bits_ = 0;
        }
        take_fraction_above(bits_);
        divisor_ = kPowersOfTen[width - 1];
        return width;
    }

    uint32_t limbs_[kDigitLimbs];
    int count_;       // limbs in use (fraction: trimmed, 0 means the fraction is 0)
    int bits_;        // fraction: binary places left
    int next_limb_;   // integer: next limb to read, downwards
    int lowest_limb_; // integer: lowest nonzero limb
    Mode mode_;
    int exponent10_;
    uint64_t chunk_;   // digits of the current chunk not yet read
    uint64_t divisor_; // place value of the next digit in the chunk; 0 when used up
};

// The result of rounding the expansion to a number of significant digits,
// to nearest with ties to even.
struct PrintRounding {
    bool zero;           // the result is 0
    bool carry_all;      // every kept digit was 9 and rounded up: the result is 1 then zeros
    bool up;             // the digit at last_non9 takes a carry, the ones after it become 0
    int exponent10;      // of the first significant digit of the result
    int64_t kept;        // digits taken from the expansion
    int64_t last_non9;
    int64_t last_nonzero; // index of the last nonzero digit of the result, -1 for 0
};

// digits is a count of significant digits, or with in_fraction a count of
// places after the decimal point.
PrintRounding print_round(PrintDigitCursor& cursor, uint64_t mantissa, int exponent, int64_t digits, bool in_fraction) {
    PrintRounding r{};
    r.last_nonzero = -1;
    if(mantissa == 0) {
        r.zero = true;
        return r;
    }
    cursor.start(mantissa, exponent);
    r.exponent10 = cursor.exponent10();
    // Turns decimal places into significant digits: 12.345 to two places has exponent 1 and keeps
    // 2 + 1 + 1 = 4 digits. The sum is 0 or negative when the first digit lies beyond the last
    // place.
    if(in_fraction) digits += r.exponent10 + 1;
    if(digits <= 0) {
        // Only the first digit can still round up to one unit of the last place.
        bool up = false;
        if(digits == 0) {
            unsigned first = cursor.next();
            // An exact half goes to the even neighbour, which is 0: "%.0f" prints 0 for 0.5 and 1
            // for 0.6.
            up = first > 5 || (first == 5 && !cursor.exhausted());
        }
        if(up) {
            r.carry_all = true;
            r.exponent10 += 1;
            r.last_nonzero = 0;
        } else {
            r.zero = true;
            r.exponent10 = 0;
        }
        return r;
    }
    int64_t last_non9 = -1;
    int64_t last_nonzero = -1;
    unsigned digit = 0;
    int64_t i = 0;
    while(i < digits) {
        digit = cursor.next();
        if(digit != 9) last_non9 = i;
        if(digit != 0) last_nonzero = i;
        ++i;
        // Leaves as soon as only zeros remain, so a huge precision costs no digit extraction;
        // PrintRoundedDigits supplies the zeros past `kept`.
        if(cursor.exhausted()) break;
    }
    r.kept = i;
    r.last_nonzero = last_nonzero;
    if(i < digits) return r; // exact: only zeros follow
    unsigned next = cursor.next();
    bool sticky = !cursor.exhausted();
    // On an exact tie the last kept digit decides: with "%.0f", 2.5 stays 2 and 3.5 becomes 4. Any
    // nonzero digit after the 5 makes it more than a tie.
    if(next > 5 || (next == 5 && (sticky || (digit & 1)))) {
        // All digits kept were 9, so the result gains a place: 9.96 to one decimal keeps 9 and 9,
        // rounds up, and becomes 1 with exponent 1, printed as 10.0.
        if(last_non9 < 0) {
            r.carry_all = true;
            r.exponent10 += 1;
            r.last_nonzero = 0;
        } else {
            // The carry stops at the last digit that is not 9. 2.96875 to one decimal keeps 2 and
            // 9, so index 0 becomes 3 and the 9 becomes 0: 3.0.
            r.up = true;
            r.last_non9 = last_non9;
            r.last_nonzero = last_non9;
        }
    }
    return r;
}

// Replays the expansion with the rounding applied.
class PrintRoundedDigits {
public:
    PrintRoundedDigits(PrintDigitCursor& cursor, const PrintRounding& r, uint64_t mantissa, int exponent)
        : cursor_(cursor), r_(r) {
        // Rewinds the cursor that print_round has advanced. The two skipped cases do not read it,
        // and for a zero mantissa it must not be started.
        if(!r.zero && !r.carry_all) cursor.start(mantissa, exponent);
    }

    char next() {
        int64_t i = index_++;
        if(r_.zero) return '0';
        if(r_.carry_all) return i == 0 ? '1' : '0';
        if(i >= r_.kept) return '0';
        unsigned digit = cursor_.next();
        // The digit that takes the carry is not a 9, so adding one stays a single digit.
        if(r_.up && i >= r_.last_non9) digit = i == r_.last_non9 ? digit + 1 : 0;
        return static_cast<char>('0' + digit);
    }

private:
    // Both references must outlive this object; the print_style functions keep all three as locals
    // of one call.
    PrintDigitCursor& cursor_;
    const PrintRounding& r_;
    int64_t index_ = 0;
};

struct PrintDouble {
    char sign;
    uint64_t mantissa; // value = mantissa * 2^exponent
    int exponent;
    int precision;
    bool upper;
};

// Sign, then zeros or blanks up to the width.
void print_number_begin(PrintSink& sink, const PrintSpec& spec, char sign, size_t length) {
    if((spec.flags & PrintFlagZero) && !(spec.flags & PrintFlagLeft) && spec.width > length) {
        // Zeros go between the sign and the digits, while blanks go before the sign. This path
        // needs the '-' flag clear, so the caller's later print_pad_after adds nothing.
        if(sign) sink.put(sign);
        sink.repeat('0', spec.width - length);
        return;
    }
    print_pad_before(sink, spec, length);
    if(sign) sink.put(sign);
}

void print_fixed(
    PrintSink& sink,
    const PrintSpec& spec,
    char sign,
    const PrintRounding& r,
    PrintRoundedDigits& digits,
    size_t fraction_digits) {
    int x = r.exponent10;
    // Below 1 the integer part is a single 0 that does not come from the expansion, so no digit
    // may be taken from `digits` for it.
    bool integer_zero = r.zero || x < 0;
    size_t integer_digits = integer_zero ? 1 : static_cast<size_t>(x) + 1;
    bool point = fraction_digits > 0 || (spec.flags & PrintFlagAlt);
    size_t length = (sign ? 1 : 0) + integer_digits + (point ? 1 : 0) + fraction_digits;
    print_number_begin(sink, spec, sign, length);
    if(integer_zero) {
        sink.put('0');
    } else {
        for(size_t i = 0; i < integer_digits; ++i) sink.put(digits.next());
    }
    if(point) sink.put('.');
    size_t leading = fraction_digits;
    if(!r.zero) {
        // Zeros between the point and the first significant digit: exponent -3 gives two, as in
        // 0.00123. For a zero result all the places are filled this way.
        leading = x < 0 ? static_cast<size_t>(-(x + 1)) : 0;
        if(leading > fraction_digits) leading = fraction_digits;
    }
    sink.repeat('0', leading);
    for(size_t i = leading; i < fraction_digits; ++i) sink.put(digits.next());
    print_pad_after(sink, spec, length);
}

void print_exponent(
    PrintSink& sink,
    const PrintSpec& spec,
    char sign,
    const PrintRounding& r,
    PrintRoundedDigits& digits,
    size_t fraction_digits,
    bool upper) {
    int x = r.zero ? 0 : r.exponent10;
    unsigned magnitude = static_cast<unsigned>(x < 0 ? -x : x);
    // A double's decimal exponent lies between -324 and 308, so three digits are the most needed.
    char exponent_digits[4];
    size_t exponent_count = print_integer_digits(exponent_digits, magnitude, 10, false);
    // The digits are stored in reverse, so the 0 appended here is printed first: exponent 5
    // becomes 05.
    if(exponent_count < 2) exponent_digits[exponent_count++] = '0';
    bool point = fraction_digits > 0 || (spec.flags & PrintFlagAlt);
    // The 1 is the digit before the point and the 2 covers the exponent's letter and sign.
    size_t length = (sign ? 1 : 0) + 1 + (point ? 1 : 0) + fraction_digits + 2 + exponent_count;
    print_number_begin(sink, spec, sign, length);
    sink.put(digits.next());
    if(point) sink.put('.');
    for(size_t i = 0; i < fraction_digits; ++i) sink.put(digits.next());
    sink.put(upper ? 'E' : 'e');
    sink.put(x < 0 ? '-' : '+');
    while(exponent_count) sink.put(exponent_digits[--exponent_count]);
    print_pad_after(sink, spec, length);
}

void print_style_fixed(PrintSink& sink, const PrintSpec& spec, const PrintDouble& d) {
    PrintDigitCursor cursor;
    PrintRounding r = print_round(cursor, d.mantissa, d.exponent, d.precision, true);
    PrintRoundedDigits digits(cursor, r, d.mantissa, d.exponent);
    print_fixed(sink, spec, d.sign, r, digits, static_cast<size_t>(d.precision));
}

void print_style_exponent(PrintSink& sink, const PrintSpec& spec, const PrintDouble& d) {
    PrintDigitCursor cursor;
    // One digit precedes the point, hence the extra one. The sum is made in 64 bits because a
    // precision of INT_MAX would overflow an int.
    PrintRounding r = print_round(cursor, d.mantissa, d.exponent, int64_t{d.precision} + 1, false);
    PrintRoundedDigits digits(cursor, r, d.mantissa, d.exponent);
    print_exponent(sink, spec, d.sign, r, digits, static_cast<size_t>(d.precision), d.upper);
}

// Fixed when the exponent X after rounding to P digits satisfies P > X >= -4,
// else exponent form; trailing zeros go unless '#'.
void print_style_general(PrintSink& sink, const PrintSpec& spec, const PrintDouble& d) {
    int64_t p = d.precision == 0 ? 1 : d.precision;
    PrintDigitCursor cursor;
    // Rounding comes before the choice of form because it can raise the exponent: 999999.5 to six
    // digits becomes 1 with exponent 6, which no longer satisfies 6 > X, and prints as 1e+06.
    PrintRounding r = print_round(cursor, d.mantissa, d.exponent, p, false);
    PrintRoundedDigits digits(cursor, r, d.mantissa, d.exponent);
    int64_t x = r.zero ? 0 : r.exponent10;
    bool alt = spec.flags & PrintFlagAlt;
    if(p > x && x >= -4) {
        int64_t fraction = p - 1 - x;
        if(!alt) {
            // Places needed to reach the last nonzero digit. For 0.0001 that is 0 - (-4) = 4; for
            // 100000 it is 0 - 5, which is negative and means no fraction at all.
            int64_t needed = r.last_nonzero - x;
            if(needed < fraction) fraction = needed > 0 ? needed : 0;
        }
        print_fixed(sink, spec, d.sign, r, digits, static_cast<size_t>(fraction));
    } else {
        int64_t fraction = p - 1;
        if(!alt && r.last_nonzero < fraction) fraction = r.last_nonzero > 0 ? r.last_nonzero : 0;
        print_exponent(sink, spec, d.sign, r, digits, static_cast<size_t>(fraction), d.upper);
    }
}

using PrintFloatStyle = void (*)(PrintSink&, const PrintSpec&, const PrintDouble&);
// Indexed by the variant in kConversions: 0 for f, 1 for e and 2 for g. The two tables must change
// together.
constexpr PrintFloatStyle kFloatStyles[] = {print_style_fixed, print_style_exponent, print_style_general};

// ---- conversions ------------------------------------------------------------------

struct PrintConversion;
using PrintConvert = void (*)(PrintSink&, const PrintSpec&, const PrintConversion&, va_list*);

struct PrintConversion {
    PrintConvert convert; // null: not a conversion character
    uint8_t variant;      // integer base or floating-point style
    bool upper;
};

void print_convert_signed(PrintSink& sink, const PrintSpec& spec, const PrintConversion&, va_list* args) {
    intmax_t value = print_fetch_signed(spec.length, args);
    // Negating in unsigned arithmetic also works for the most negative value, whose magnitude does
    // not fit in intmax_t.
    uintmax_t magnitude = value < 0 ? uintmax_t{0} - static_cast<uintmax_t>(value) : static_cast<uintmax_t>(value);
    print_integer(sink, spec, magnitude, print_sign_of(spec, value < 0), 10, false, false);
}

void print_convert_unsigned(PrintSink& sink, const PrintSpec& spec, const PrintConversion& c, va_list* args) {
    uintmax_t value = print_fetch_unsigned(spec.length, args);
    bool prefix = c.variant == 16 && (spec.flags & PrintFlagAlt);
    // The sign is fixed at 0, so '+' and blank have no effect on unsigned conversions.
    print_integer(sink, spec, value, 0, c.variant, c.upper, prefix);
}

void print_padded_text(PrintSink& sink, const PrintSpec& spec, const char* text, size_t length) {
    print_pad_before(sink, spec, length);
    sink.text(text, length);
    print_pad_after(sink, spec, length);
}

void print_convert_pointer(PrintSink& sink, const PrintSpec& spec, const PrintConversion&, va_list* args) {
    uintptr_t value = reinterpret_cast<uintptr_t>(va_arg(*args, void*));
    if(value == 0) {
        print_padded_text(sink, spec, "(nil)", 5);
        return;
    }
    print_integer(sink, spec, value, print_sign_of(spec, false), 16, false, true);
}

void print_convert_char(PrintSink& sink, const PrintSpec& spec, const PrintConversion&, va_list* args) {
    char c = static_cast<char>(va_arg(*args, int));
    // The length is given as 1, so a null character is output and counted like any other.
    print_padded_text(sink, spec, &c, 1);
}

void print_convert_string(PrintSink& sink, const PrintSpec& spec, const PrintConversion&, va_list* args) {
    const char* s = va_arg(*args, const char*);
    // "(null)" is six characters long; with a smaller precision nothing is printed rather than a
    // cut-off piece of it.
    if(!s) s = spec.precision >= 0 && spec.precision < 6 ? "" : "(null)";
    // A precision bounds the read: the text need not be terminated within it.
    const size_t n = spec.precision < 0 ? std::strlen(s) : strnlen(s, static_cast<size_t>(spec.precision));
    print_padded_text(sink, spec, s, n);
}

void print_convert_float(PrintSink& sink, const PrintSpec& spec, const PrintConversion& c, va_list* args) {
    // The device's long double is a double; wider host values are narrowed.
    double value = spec.length == PrintLength::LongDouble ? static_cast<double>(va_arg(*args, long double))
                                                          : va_arg(*args, double);
    uint64_t bits = std::bit_cast<uint64_t>(value);
    // Reads the sign bit instead of comparing with 0, so -0.0 keeps its minus sign.
    char sign = print_sign_of(spec, bits >> 63);
    int biased = static_cast<int>((bits >> 52) & 0x7ff);
    uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
    if(biased == 0x7ff) {
        const char* text = fraction ? (c.upper ? "NAN" : "nan") : (c.upper ? "INF" : "inf");
        size_t length = (sign ? 1 : 0) + 3;
        // Infinities and NaNs are padded with blanks even under the '0' flag, which is why
        // print_number_begin is not used here.
        print_pad_before(sink, spec, length);
        if(sign) sink.put(sign);
        sink.text(text, 3);
        print_pad_after(sink, spec, length);
        return;
    }
    PrintDouble d;
    d.sign = sign;
    // Normal numbers have an implied top bit that is not stored; a biased exponent of 0 marks zero
    // and the subnormals, which lack it.
    d.mantissa = biased ? fraction | (uint64_t{1} << 52) : fraction;
    // 1075 is the exponent bias 1023 plus the 52 fraction bits. 1.0 has biased exponent 1023,
    // giving 2^52 * 2^-52. Subnormals share the exponent of biased value 1.
    d.exponent = (biased ? biased : 1) - 1075;
    d.precision = spec.precision < 0 ? 6 : spec.precision;
    d.upper = c.upper;
    kFloatStyles[c.variant](sink, spec, d);
}

void print_convert_percent(PrintSink& sink, const PrintSpec&, const PrintConversion&, va_list*) {
    // Takes no argument and ignores width and flags, so "%5%" prints a single character.
    sink.put('%');
}

constexpr std::array<PrintConversion, 128> kConversions = [] {
    // Characters not assigned below keep a null `convert`, which print_run takes to mean that the
    // text is not a conversion.
    std::array<PrintConversion, 128> t{};
    t['d'] = {print_convert_signed, 10, false};
    t['i'] = {print_convert_signed, 10, false};
    t['u'] = {print_convert_unsigned, 10, false};
    t['o'] = {print_convert_unsigned, 8, false};
    t['x'] = {print_convert_unsigned, 16, false};
    t['X'] = {print_convert_unsigned, 16, true};
    t['p'] = {print_convert_pointer, 16, false};
    t['c'] = {print_convert_char, 0, false};
    t['s'] = {print_convert_string, 0, false};
    t['f'] = {print_convert_float, 0, false};
    t['F'] = {print_convert_float, 0, true};
    t['e'] = {print_convert_float, 1, false};
    t['E'] = {print_convert_float, 1, true};
    t['g'] = {print_convert_float, 2, false};
    t['G'] = {print_convert_float, 2, true};
    t['%'] = {print_convert_percent, 0, false};
    return t;
}();

PrintLength print_parse_length(const char** cursor) {
    const char* p = *cursor;
    PrintLength length = PrintLength::Default;
    switch(*p) {
    case 'h':
        // Looking one character ahead stays within the string, since the current one is not the
        // terminator.
        length = p[1] == 'h' ? PrintLength::Char : PrintLength::Short;
        p += p[1] == 'h' ? 2 : 1;
        break;
    case 'l':
        length = p[1] == 'l' ? PrintLength::LongLong : PrintLength::Long;
        p += p[1] == 'l' ? 2 : 1;
        break;
    case 'j': length = PrintLength::Max; ++p; break;
    case 'z': length = PrintLength::Size; ++p; break;
    case 't': length = PrintLength::Ptrdiff; ++p; break;
    case 'L': length = PrintLength::LongDouble; ++p; break;
    default: break;
    }
    *cursor = p;
    return length;
}

void print_run(PrintSink& sink, const char* format, va_list* args) {
    const char* p = format;
    while(*p) {
        if(*p != '%') {
            const char* start = p;
            while(*p && *p != '%') ++p;
            sink.text(start, static_cast<size_t>(p - start));
            continue;
        }
        // Remembers the '%' so that an unknown specification can be printed back whole.
        const char* start = p++;
        PrintSpec spec{0, 0, -1, PrintLength::Default};
        for(;;) {
            const char* flag = kFlagChars;
            while(*flag && *flag != *p) ++flag;
            // Flags may come in any order and repeat; the first character not in the list ends
            // them, as does the end of the string.
            if(!*flag || !*p) break;
            spec.flags |= 1u << (flag - kFlagChars);
            ++p;
        }
        if(*p == '*') {
            int width = va_arg(*args, int);
            if(width < 0) {
                // A negative width from the argument means '-' plus its absolute value. The
                // negation is done in size_t because -INT_MIN overflows an int.
                spec.flags |= PrintFlagLeft;
                spec.width = static_cast<size_t>(0) - static_cast<size_t>(static_cast<long>(width));
            } else {
                spec.width = static_cast<size_t>(width);
            }
            ++p;
        } else {
            spec.width = static_cast<size_t>(print_parse_number(&p));
        }
        if(*p == '.') {
            ++p;
            if(*p == '*') {
                int precision = va_arg(*args, int);
                // A negative precision argument counts as none given, so "%.*f" with -1 uses the
                // default of six places.
                spec.precision = precision < 0 ? -1 : precision;
                ++p;
            } else {
                spec.precision = print_parse_number(&p);
            }
        }
        spec.length = print_parse_length(&p);
        // Through unsigned char, a byte of 0x80 or above becomes an index past the table and is
        // rejected; as a signed char it would be negative.
        unsigned char c = static_cast<unsigned char>(*p);
        const PrintConversion* conversion = c < kConversions.size() ? &kConversions[c] : nullptr;
        if(!conversion || !conversion->convert) {
            // Not a conversion: the text stands as written.
            if(*p) ++p;
            sink.text(start, static_cast<size_t>(p - start));
            continue;
        }
        ++p;
        conversion->convert(sink, spec, *conversion, args);
    }
}

int print_result(const PrintSink& sink) {
    // A count that does not fit in an int is reported as -1, including one that has saturated.
    return sink.count > static_cast<size_t>(INT_MAX) ? -1 : static_cast<int>(sink.count);
}

} // namespace

extern "C" int print_vformat(PrintOutputCallback callback, void* context, const char* format, va_list args) {
    PrintSink sink{callback, context, nullptr, 0, 0};
    va_list copy;
    // Where va_list is an array type, a parameter of that type is really a pointer and its address
    // is not a va_list*. The local copy gives print_run a proper object and leaves the caller's
    // list where it was.
    va_copy(copy, args);
    print_run(sink, format, &copy);
    va_end(copy);
    return print_result(sink);
}

extern "C" int print_format(PrintOutputCallback callback, void* context, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int result = print_vformat(callback, context, format, args);
    va_end(args);
    return result;
}

extern "C" int print_vsnprintf(char* buffer, size_t size, const char* format, va_list args) {
    // One place is held back for the terminator. A size of 0 gives limit 0, so the buffer is not
    // touched and the call only measures the text.
    PrintSink sink{nullptr, nullptr, buffer, size ? size - 1 : 0, 0};
    va_list copy;
    va_copy(copy, args);
    print_run(sink, format, &copy);
    va_end(copy);
    // Ends the text after its last stored character: 12345 printed with "%d" into 4 bytes leaves
    // 123 and the terminator, while the result is still 5.
    if(size) buffer[sink.count < size - 1 ? sink.count : size - 1] = '\0';
    return print_result(sink);
}

extern "C" int print_snprintf(char* buffer, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int result = print_vsnprintf(buffer, size, format, args);
    va_end(args);
    return result;
}
