/*
 * Checks the VexaString functions against tables of expected results and against independent
 * references: strstr, strcmp, glibc's iconv and vsnprintf, and a std::string changed alongside. A
 * Text owns one string while a case runs, and str() reads the result back by its reported size.
 * Short and long texts both appear because short ones stay in local storage and longer ones move
 * to the heap. The death tests at the end break a precondition in a child process and match the
 * condition that failed.
 */
#include "core/string.h"

#include <gtest/gtest.h>

#include <iconv.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#pragma GCC diagnostic ignored "-Wformat-nonliteral"

namespace {

// Owns a VexaString for the length of a test.
struct Text {
    explicit Text(const char* value = "") : string(vexa_string_alloc_set_str(value)) {}
    ~Text() { vexa_string_free(string); }
    // A copy would share the pointer, and both destructors would free the same string.
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;
    // Takes as many bytes as the reported size instead of stopping at the terminator, so a wrong
    // size shows up as a wrong text.
    std::string str() const { return std::string(vexa_string_get_cstr(string), vexa_string_size(string)); }
    VexaString* string;
};

// Comparison functions promise only the sign of their result, so both sides are reduced to -1, 0
// or 1 before they are compared. For -37 this is 0 - 1 = -1.
int sign_of(int value) {
    return (value > 0) - (value < 0);
}

// ---- searching ----

struct SearchCase {
    const char* text;
    const char* needle;
    size_t start;
    // Counted from the beginning of the text, not from `start`, or VEXA_STRING_FAILURE when there
    // is no match.
    size_t first;
};

TEST(VexaString, SearchStrFindsTheFirstOccurrenceAtOrAfterStart) {
    // A start equal to the size is allowed and finds nothing, as in "abcb" from 4, while an empty
    // needle matches right at the start. In "aaab" the needle "aab" fails at 0 after two equal
    // bytes and must be tried again at 1, inside the failed attempt.
    const SearchCase cases[] = {
        {"abcb", "b", 0, 1},
        {"abcb", "b", 2, 3},
        {"abcb", "x", 0, VEXA_STRING_FAILURE},
        {"abcb", "b", 4, VEXA_STRING_FAILURE},
        {"abcb", "cb", 0, 2},
        {"abcb", "bcb", 1, 1},
        {"abcb", "bcb", 2, VEXA_STRING_FAILURE},
        {"abcb", "abcbx", 0, VEXA_STRING_FAILURE},
        {"aaab", "aab", 0, 1},
        {"abcb", "", 2, 2},
        {"", "", 0, 0},
        {"", "a", 0, VEXA_STRING_FAILURE},
        {"key=value=x", "=", 4, 9},
        {"a long text that has left the local storage", "storage", 0, 36},
    };
    for(const auto& c : cases) {
        Text text(c.text);
        EXPECT_EQ(vexa_string_search_str(text.string, c.needle, c.start), c.first)
            << c.text << " / " << c.needle << " from " << c.start;
        // Same answer as strstr for searches that start inside.
        if(c.start < strlen(c.text) || (c.start == 0 && !*c.text)) {
            // Checks the table itself against the C library. strstr returns a pointer, and
            // subtracting the beginning of the whole text turns it into the same kind of index as
            // `first`.
            const char* found = strstr(c.text + c.start, c.needle);
            EXPECT_EQ(c.first, found ? static_cast<size_t>(found - c.text) : VEXA_STRING_FAILURE);
        }
    }
}

// The start limits both searches from the left: the last match counts only if it lies at or after
// it. In "/data/dir/file.txt" from 1, the first slash is at 5 and the last at 9. An 'a' in "abcb"
// from 1 is not found either way. The row with \xa9 shows that bytes are searched, not code
// points.
TEST(VexaString, CharSearchesFindFirstAndLastFromStart) {
    struct CharCase {
        const char* text;
        char c;
        size_t start;
        size_t first;
        size_t last;
    };
    const CharCase cases[] = {
        {"abcb", 'b', 0, 1, 3},
        {"abcb", 'b', 2, 3, 3},
        {"abcb", 'b', 4, VEXA_STRING_FAILURE, VEXA_STRING_FAILURE},
        {"abcb", 'a', 1, VEXA_STRING_FAILURE, VEXA_STRING_FAILURE},
        {"abcb", 'a', 0, 0, 0},
        {"abcb", 'x', 0, VEXA_STRING_FAILURE, VEXA_STRING_FAILURE},
        {"/data/dir/file.txt", '/', 0, 0, 9},
        {"/data/dir/file.txt", '/', 1, 5, 9},
        {"\xc3\xa9t\xc3\xa9", '\xa9', 0, 1, 4},
        {"", 'a', 0, VEXA_STRING_FAILURE, VEXA_STRING_FAILURE},
    };
    for(const auto& c : cases) {
        Text text(c.text);
        EXPECT_EQ(vexa_string_search_char(text.string, c.c, c.start), c.first) << c.text << " " << c.start;
        EXPECT_EQ(vexa_string_search_rchar(text.string, c.c, c.start), c.last) << c.text << " " << c.start;
    }
}

// ---- trimming, cutting ----

TEST(VexaString, TrimRemovesTheSetFromBothEnds) {
    // The set is a collection of single characters in no order, so "ab" trims "abcba" down to "c".
    // Matches inside the text stay, as the space in "in side" does. A text made only of set
    // characters becomes empty, and an empty set changes nothing.
    const struct {
        const char* text;
        const char* set;
        const char* trimmed;
    } cases[] = {
        {" \r\n", " \r\n", ""},
        {"  value\r\n", " \r\n", "value"},
        {"\tin side \t", " \t", "in side"},
        {"value", " ", "value"},
        {"", " ", ""},
        {"xxaxx", "x", "a"},
        {"  padded text beyond the local storage   ", " ", "padded text beyond the local storage"},
        {"abc", "", "abc"},
        {"abcba", "ab", "c"},
    };
    for(const auto& c : cases) {
        Text text(c.text);
        vexa_string_trim(text.string, c.set);
        EXPECT_EQ(text.str(), c.trimmed) << "[" << c.text << "] by [" << c.set << "]";
    }
}

// Here right(n) drops the first n bytes and keeps the rest: "abc" with 1 gives "bc". Counts beyond
// the end are cut to what is there, so mid(4, 10) of "abcdef" gives "ef", and an index equal to
// the size gives an empty text.
TEST(VexaString, LeftRightAndMidCutAtTheirBounds) {
    const struct {
        const char* text;
        int which; // 0 left(n), 1 right(n), 2 mid(index, n)
        size_t index;
        size_t n;
        const char* result;
    } cases[] = {
        {"abc", 1, 0, 3, ""},       {"abc", 0, 0, 5, "abc"},  {"abc", 0, 0, 3, "abc"},
        {"abc", 0, 0, 0, ""},       {"abc", 0, 0, 2, "ab"},   {"abc", 1, 0, 1, "bc"},
        {"abc", 1, 0, 0, "abc"},    {"abc", 1, 0, 10, ""},    {"abcdef", 2, 2, 3, "cde"},
        {"abcdef", 2, 4, 10, "ef"}, {"abcdef", 2, 6, 1, ""},  {"abcdefghijkl", 2, 1, 9, "bcdefghij"},
    };
    for(const auto& c : cases) {
        Text text(c.text);
        if(c.which == 0) vexa_string_left(text.string, c.n);
        if(c.which == 1) vexa_string_right(text.string, c.n);
        if(c.which == 2) vexa_string_mid(text.string, c.index, c.n);
        EXPECT_EQ(text.str(), c.result) << c.text << " " << c.which << " " << c.index << " " << c.n;
        // Agrees only if the cut also wrote a new terminator at the new end.
        EXPECT_EQ(strlen(vexa_string_get_cstr(text.string)), vexa_string_size(text.string));
    }
}

// ---- comparing ----

TEST(VexaString, ComparisonsAgreeWithStrcmp) {
    // Each text is compared with each, itself included, which makes 121 pairs. "\xff" and "\x7f"
    // show that bytes compare as unsigned: as signed values the first would be the smaller one. "a
    // long" is a prefix of a text that is too long for local storage.
    const char* texts[] = {"", "a", "b", "ab", "abc", "abd", "B", "\xff", "\x7f", "a long text beyond six", "a long"};
    for(const char* a : texts) {
        for(const char* b : texts) {
            Text x(a);
            Text y(b);
            int expected = sign_of(strcmp(a, b));
            EXPECT_EQ(sign_of(vexa_string_cmp(x.string, y.string)), expected) << a << " vs " << b;
            EXPECT_EQ(sign_of(vexa_string_cmp_str(x.string, b)), expected) << a << " vs " << b;
            EXPECT_EQ(vexa_string_equal(x.string, y.string), expected == 0);
            EXPECT_EQ(vexa_string_equal_str(x.string, b), expected == 0);
            // An empty `b` compares zero bytes and so counts as a prefix of any text. The suffix
            // check below treats it the same way.
            bool starts = strncmp(a, b, strlen(b)) == 0;
            EXPECT_EQ(vexa_string_start_with(x.string, y.string), starts) << a << " starts with " << b;
            EXPECT_EQ(vexa_string_start_with_str(x.string, b), starts) << a << " starts with " << b;
            // The lengths are compared first; with a longer `b` the pointer would land before the
            // beginning of `a`.
            bool ends = strlen(b) <= strlen(a) && strcmp(a + strlen(a) - strlen(b), b) == 0;
            EXPECT_EQ(vexa_string_end_with_str(x.string, b), ends) << a << " ends with " << b;
            // Only equal texts have to hash alike. Different texts may collide, so nothing is
            // asked of them.
            if(expected == 0) EXPECT_EQ(vexa_string_hash(x.string), vexa_string_hash(y.string));
        }
    }
}

// ---- UTF-8 ----

// glibc's decoder as the peer: code points, or failure for anything invalid.
size_t iconv_code_points(const std::string& bytes) {
    // The byte order is named on purpose: plain "UTF-32" makes glibc write a byte order mark
    // first, which would count as one code point too many.
    iconv_t converter = iconv_open("UTF-32LE", "UTF-8");
    EXPECT_NE(converter, reinterpret_cast<iconv_t>(-1));
    std::string input = bytes;
    // A byte of input gives at most one code point of four bytes, so this always has room. The
    // extra four keep the buffer from being empty when the input is.
    std::string output(input.size() * 4 + 4, '\0');
    char* in = input.data();
    size_t in_left = input.size();
    char* out = output.data();
    size_t out_left = output.size();
    size_t result = iconv(converter, &in, &in_left, &out, &out_left);
    iconv_close(converter);
    // iconv returns -1 for an invalid sequence and also for one that is cut off at the end, so
    // both count as failure.
    if(result == static_cast<size_t>(-1) || in_left != 0) return VEXA_STRING_FAILURE;
    // The space used up, in units of four bytes. For "a\xc3\xa9z" the buffer has 20 bytes, 8 are
    // left, and 12 / 4 = 3.
    return (output.size() - out_left) / 4;
}

size_t utf8_length_of(const std::string& bytes) {
    VexaString* string = vexa_string_alloc();
    // Appends one byte at a time, so the length comes from the std::string and not from a search
    // for a terminator.
    for(char c : bytes) vexa_string_push_back(string, c);
    size_t length = vexa_string_utf8_length(string);
    vexa_string_free(string);
    return length;
}

// The rows sit on both sides of the limits of UTF-8: \xf4\x8f\xbf\xbf is U+10FFFF, the last valid
// code point, and \xf4\x90\x80\x80 would be the one after it. Each row is also put to iconv, so
// table, peer and library must all agree.
TEST(VexaString, Utf8LengthCountsCodePointsOfValidTextOnly) {
    const struct {
        const char* bytes;
        size_t length;
    } cases[] = {
        {"", 0},
        {"ascii", 5},
        {"\xe2\x82\xac", 1},              // one three-byte code point
        {"\x80", VEXA_STRING_FAILURE},    // lone continuation byte
        {"a\xc3\xa9z", 3},
        {"\xf0\x9f\x98\x80!", 2},
        {"\xc3", VEXA_STRING_FAILURE},    // cut short
        {"\xe2\x82", VEXA_STRING_FAILURE},
        {"\xc0\xaf", VEXA_STRING_FAILURE}, // overlong
        {"\xe0\x80\xaf", VEXA_STRING_FAILURE},
        {"\xed\xa0\x80", VEXA_STRING_FAILURE}, // surrogate
        {"\xf4\x90\x80\x80", VEXA_STRING_FAILURE}, // above U+10FFFF
        {"\xf4\x8f\xbf\xbf", 1},
        {"\xef\xbf\xbf", 1},
        {"\xff", VEXA_STRING_FAILURE},
        {"\xc3\xa9\xc3", VEXA_STRING_FAILURE},
    };
    for(const auto& c : cases) {
        EXPECT_EQ(utf8_length_of(c.bytes), c.length) << testing::PrintToString(std::string(c.bytes));
        EXPECT_EQ(iconv_code_points(c.bytes), c.length) << testing::PrintToString(std::string(c.bytes));
    }
}

TEST(VexaString, Utf8LengthAgreesWithGlibcOnRandomBytes) {
    // The fixed seed gives the same sequences on each run, so a failure can be repeated.
    std::mt19937 random(1104);
    // Bytes drawn mostly from the lead and continuation ranges, so that
    // sequences are often almost valid.
    const unsigned char pool[] = {'a', 0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xbf, 0xc0, 0xc1, 0xc2, 0xdf,
                                  0xe0, 0xe1, 0xec, 0xed, 0xee, 0xef, 0xf0, 0xf1, 0xf3, 0xf4, 0xf5, 0xff};
    size_t valid = 0;
    for(int i = 0; i < 20000; ++i) {
        std::string bytes;
        // Lengths run from 0 to 6, enough for an empty text and for a four-byte sequence with
        // bytes around it.
        size_t n = random() % 7;
        for(size_t k = 0; k < n; ++k) bytes += static_cast<char>(pool[random() % sizeof(pool)]);
        size_t expected = iconv_code_points(bytes);
        if(expected != VEXA_STRING_FAILURE) ++valid;
        ASSERT_EQ(utf8_length_of(bytes), expected) << testing::PrintToString(bytes);
    }
    // Guards against a test that proves little: if nearly all inputs were invalid, agreement would
    // mean only that both sides reject them.
    EXPECT_GT(valid, 1000u);
}

// ---- changing ----

TEST(VexaString, ReplaceStrReplacesTheFirstMatchAtOrAfterStart) {
    // The position returned is that of the match in the text before the change. Only one match is
    // replaced and the result is not searched again: "aaa" with "aa" to "b" gives "ba". Without a
    // match the text stays as it was, and a start equal to the size is allowed.
    const struct {
        const char* text;
        const char* needle;
        const char* replace;
        size_t start;
        size_t position;
        const char* result;
    } cases[] = {
        {"cac", "a", "bb", 0, 1, "cbbc"},
        {"cac", "x", "bb", 0, VEXA_STRING_FAILURE, "cac"},
        {"aXa", "a", "", 1, 2, "aX"},
        {"aaa", "aa", "b", 0, 0, "ba"},
        {"path/%s/name", "%s", "a longer replacement text", 0, 5, "path/a longer replacement text/name"},
        {"abc", "c", "d", 3, VEXA_STRING_FAILURE, "abc"},
    };
    for(const auto& c : cases) {
        Text text(c.text);
        EXPECT_EQ(vexa_string_replace_str(text.string, c.needle, c.replace, c.start), c.position) << c.text;
        EXPECT_EQ(text.str(), c.result);
    }
    Text text("0123456789");
    // Takes out the three bytes "234" and puts in two, so the size drops from 10 to 9.
    vexa_string_replace_at(text.string, 2, 3, "ab");
    EXPECT_EQ(text.str(), "01ab56789");
    // A length of zero removes nothing, and a position equal to the size is allowed, so this
    // appends.
    vexa_string_replace_at(text.string, 9, 0, "end");
    EXPECT_EQ(text.str(), "01ab56789end");
}

// The whole text is compared after each push, so a byte lost while the string moves to the heap or
// grows there is reported at the step that lost it.
TEST(VexaString, GrowsFromLocalToHeapKeepingEveryByte) {
    Text text;
    std::string model;
    for(int i = 0; i < 300; ++i) {
        char c = static_cast<char>('a' + i % 26);
        vexa_string_push_back(text.string, c);
        model += c;
        ASSERT_EQ(text.str(), model);
        ASSERT_EQ(vexa_string_get_char(text.string, static_cast<size_t>(i)), c);
    }
    vexa_string_set_char(text.string, 5, '#');
    model[5] = '#';
    EXPECT_EQ(text.str(), model);
    vexa_string_to_upper_in_place(text.string);
    // toupper takes values in the range of unsigned char; a negative char passed directly would be
    // undefined behaviour.
    for(char& c : model) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(text.str(), model);
    // A reset string stays usable: it has size zero, and its C string can still be read as "".
    vexa_string_reset(text.string);
    EXPECT_TRUE(vexa_string_empty(text.string));
    EXPECT_STREQ(vexa_string_get_cstr(text.string), "");
    // Reserving may change the capacity but not the size, so the appended text must begin at index
    // 0.
    vexa_string_reserve(text.string, 1000);
    vexa_string_cat_str(text.string, "kept");
    EXPECT_EQ(text.str(), "kept");
}

// The sources here point into the very buffer that the call is about to grow or overwrite. A
// function that released or changed the buffer before reading its source would fail one of these
// steps.
TEST(VexaString, SourcesInsideTheSameStringAreSafe) {
    Text text("abcdef");
    vexa_string_cat(text.string, text.string);
    EXPECT_EQ(text.str(), "abcdefabcdef");
    // Skips the first six bytes, so only the second "abcdef" is appended and the size goes from 12
    // to 18.
    vexa_string_cat_str(text.string, vexa_string_get_cstr(text.string) + 6);
    EXPECT_EQ(text.str(), "abcdefabcdefabcdef");
    // Five bytes from index 3 are moved to the front of the same buffer; source and destination
    // overlap.
    vexa_string_set_n(text.string, text.string, 3, 5);
    EXPECT_EQ(text.str(), "defab");
    // The source lies one byte into the buffer, so this shifts the text left over itself.
    vexa_string_set_str(text.string, vexa_string_get_cstr(text.string) + 1);
    EXPECT_EQ(text.str(), "efab");
    vexa_string_set(text.string, text.string);
    EXPECT_EQ(text.str(), "efab");
    // Both arguments read the old text, which has to last until formatting is finished although
    // the result replaces it.
    vexa_string_printf(text.string, "<%s|%s>", vexa_string_get_cstr(text.string), vexa_string_get_cstr(text.string));
    EXPECT_EQ(text.str(), "<efab|efab>");
    vexa_string_cat_printf(text.string, "%s", vexa_string_get_cstr(text.string));
    EXPECT_EQ(text.str(), "<efab|efab><efab|efab>");
}

// An offset equal to the size is allowed and gives an empty text, and a length past the end is
// cut, so {7, 10} gives "789". The target is kept from row to row, so a shorter result must not
// show remains of the longer one before it.
TEST(VexaString, SetNTakesAtMostLengthBytesFromOffset) {
    Text source("0123456789");
    Text target("old");
    const struct {
        size_t offset;
        size_t length;
        const char* result;
    } cases[] = {{0, 3, "012"}, {7, 10, "789"}, {10, 5, ""}, {0, 100, "0123456789"}, {4, 0, ""}};
    for(const auto& c : cases) {
        vexa_string_set_n(target.string, source.string, c.offset, c.length);
        EXPECT_EQ(target.str(), c.result) << c.offset << " " << c.length;
    }
}

TEST(VexaString, CopiesAndMovesCarryTheContents) {
    for(const char* value : {"", "short", "a text longer than the local storage"}) {
        Text original(value);
        // Held as a plain pointer and not in a Text, because the move below frees it and a Text
        // would free it again.
        VexaString* copy = vexa_string_alloc_set(original.string);
        EXPECT_TRUE(vexa_string_equal(copy, original.string));
        EXPECT_EQ(vexa_string_hash(copy), vexa_string_hash(original.string));
        // Starts on the heap, so the move has to replace a heap buffer with short contents as well
        // as with long ones.
        Text target("previous contents of the target, on the heap");
        vexa_string_move(target.string, copy); // frees copy
        EXPECT_EQ(target.str(), value);
        // Appending shows that the target owns storage it can still change after the source is
        // gone.
        vexa_string_cat_str(target.string, "+");
        EXPECT_EQ(target.str(), std::string(value) + "+");
        Text set("x");
        vexa_string_set(set.string, original.string);
        EXPECT_EQ(set.str(), value);
        Text cat("pre:");
        vexa_string_cat(cat.string, original.string);
        EXPECT_EQ(cat.str(), std::string("pre:") + value);
    }
}

// ---- formatting ----

std::string glibc_text(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // vsnprintf would cut anything longer than this. The widest text asked for here has 294
    // characters, from the width loop below.
    char text[1024];
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    return text;
}

TEST(VexaString, PrintfMatchesGlibcAndReturnsTheLength) {
    // Starts with other contents to show that printf replaces them and does not append.
    Text text("previous");
    const std::string expected =
        glibc_text("%lu %s[%s][%s] %-8s|%5.2f|%08lx|%zu|%c|%.3s", 123ul, "\x1b[0;31m", "E", "Tag", "left", 3.14159,
                   0xabcdul, size_t{42}, 'z', "truncated");
    int length = vexa_string_printf(text.string, "%lu %s[%s][%s] %-8s|%5.2f|%08lx|%zu|%c|%.3s", 123ul, "\x1b[0;31m",
                                    "E", "Tag", "left", 3.14159, 0xabcdul, size_t{42}, 'z', "truncated");
    EXPECT_EQ(text.str(), expected);
    EXPECT_EQ(length, static_cast<int>(expected.size()));

    // The widths go from 0 to 294 in steps of 7, so the result grows through many sizes from local
    // storage on to the heap. Width 0 prints "0", and width 7 prints -7 behind five spaces.
    for(int width = 0; width < 300; width += 7) {
        length = vexa_string_printf(text.string, "%*d", width, -width);
        EXPECT_EQ(text.str(), glibc_text("%*d", width, -width));
        EXPECT_EQ(length, static_cast<int>(vexa_string_size(text.string)));
    }

    VexaString* formatted = vexa_string_alloc_printf("%s=%u", "key", 7u);
    EXPECT_STREQ(vexa_string_get_cstr(formatted), "key=7");
    vexa_string_free(formatted);
}

TEST(VexaString, CatPrintfAppendsAndReturnsTheAppendedLength) {
    Text text("head:");
    std::string model = "head:";
    for(int i = 0; i < 40; ++i) {
        // The return value covers only the piece just appended. The first round adds "0,0.0e+00;"
        // and returns 10, although the string then holds 15 bytes.
        int length = vexa_string_cat_printf(text.string, "%d,%.1e;", i * 1000, i / 3.0);
        std::string piece = glibc_text("%d,%.1e;", i * 1000, i / 3.0);
        model += piece;
        EXPECT_EQ(length, static_cast<int>(piece.size()));
        ASSERT_EQ(text.str(), model);
    }
    // An empty piece is no failure: it returns 0 and leaves the text alone.
    EXPECT_EQ(vexa_string_cat_printf(text.string, "%s", ""), 0);
    EXPECT_EQ(text.str(), model);
}

// ---- contract violations ----

// The crash report may go to standard output or standard error; the death
// test reads standard error, so both go there.
#define EXPECT_STRING_CRASH(statement, message) \
    EXPECT_DEATH(                               \
        {                                       \
            dup2(STDERR_FILENO, STDOUT_FILENO); \
            statement;                          \
        },                                      \
        message)

// The expected message is the failed condition as written in the source. The death test takes it
// as a regular expression, in which these conditions match themselves.
TEST(VexaStringDeathTest, NullStringStops) {
    EXPECT_STRING_CRASH(vexa_string_size(nullptr), "string != NULL");
    EXPECT_STRING_CRASH(vexa_string_cat_str(nullptr, "x"), "string != NULL");
}

// Index 3 is where the terminator stands: inside the buffer, but not a character of the string.
// The crash happens in a child process, so `text` is unchanged for the second check.
TEST(VexaStringDeathTest, CharacterAccessAtTheSizeStops) {
    Text text("abc");
    EXPECT_STRING_CRASH(vexa_string_get_char(text.string, 3), "index < string->size");
    EXPECT_STRING_CRASH(vexa_string_set_char(text.string, 3, 'x'), "index < string->size");
}

// Five is the first start refused for a text of size 4; a start of 4 is still allowed, as the
// search tables show.
TEST(VexaStringDeathTest, SearchStartBeyondTheSizeStops) {
    Text text("abcb");
    EXPECT_STRING_CRASH(vexa_string_search_str(text.string, "b", 5), "start <= string->size");
    EXPECT_STRING_CRASH(vexa_string_search_char(text.string, 'b', 5), "start <= string->size");
    EXPECT_STRING_CRASH(vexa_string_search_rchar(text.string, 'b', 5), "start <= string->size");
}

TEST(VexaStringDeathTest, RangesBeyondTheEndStop) {
    Text text("abc");
    Text source("xyz");
    EXPECT_STRING_CRASH(vexa_string_set_n(text.string, source.string, 4, 1), "offset <= source->size");
    // From position 2 only 3 - 2 = 1 byte is left, so a length of 2 is refused although the
    // position itself is valid.
    EXPECT_STRING_CRASH(vexa_string_replace_at(text.string, 2, 2, "q"),
                        "position <= string->size && length <= string->size - position");
    // Position and length added together would wrap round to 1 and look valid. The position is
    // checked by itself first, so the sum is not needed.
    EXPECT_STRING_CRASH(vexa_string_replace_at(text.string, SIZE_MAX, 2, "q"), "position <= string->size");
}

// A move frees its source, so moving a string onto itself would free the very string that is to be
// kept.
TEST(VexaStringDeathTest, MovingAStringOntoItselfStops) {
    Text text("abc");
    EXPECT_STRING_CRASH(vexa_string_move(text.string, text.string), "string != source");
}

} // namespace
