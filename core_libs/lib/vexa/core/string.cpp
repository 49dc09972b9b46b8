/*
 * Implements a growable, NUL-terminated byte string that keeps up to six bytes inside the object
 * and moves to the heap beyond that. Setting, appending, replacing and cutting the front go
 * through the splice, which grows the storage, shifts the tail and copies the new bytes in.
 * Formatted text is built one character at a time in a temporary string, which is then taken over
 * or appended. The size is stored, so reading, comparing and searching work on size bytes and a
 * NUL inside the text is allowed; arguments passed as C strings end at their first NUL.
 */
#include "core/string.h"

#include "core/check.h"
#include "print.h"

#include <cstdlib>
#include <cstring>

// Every change goes through one splice, which also copes with a source that
// lies inside the string being changed (cat of itself, set_n from itself).

#define VEXA_STRING_LOCAL_SIZE 6

// data[size] is the NUL between calls, and size never exceeds capacity. While the text is short,
// data points into the object itself, so a plain struct copy would leave the copy pointing at the
// original's bytes; vexa_string_take moves contents correctly.
struct VexaString {
    char* data;      // local, or a heap buffer of capacity + 1 bytes
    size_t size;
    size_t capacity; // bytes of text data holds, without the NUL
    char local[VEXA_STRING_LOCAL_SIZE + 1];
};

// Contract violations stop with the failed condition's text.
#define vexa_string_contract(condition)            \
    do {                                           \
        if(!(condition)) vexa_crash(#condition);   \
    } while(0)

namespace {

// Overwrites data without freeing it, so it is for new strings or ones whose heap buffer was
// released or handed over.
void vexa_string_init(VexaString* string) {
    string->data = string->local;
    string->size = 0;
    string->capacity = VEXA_STRING_LOCAL_SIZE;
    string->local[0] = '\0';
}

bool vexa_string_is_local(const VexaString* string) {
    return string->data == string->local;
}

// Leaves a valid empty string, so it serves both reset and the end of a temporary on the stack.
void vexa_string_release(VexaString* string) {
    if(!vexa_string_is_local(string)) free(string->data);
    vexa_string_init(string);
}

// Ensures room for `needed` bytes of text plus the NUL, and never shrinks. Growth is by half, or
// straight to `needed` when that is larger: from 6, a need of 7 gives 9 and a need of 20 gives 20.
// Pointers into the old storage may be stale afterwards.
void vexa_string_grow(VexaString* string, size_t needed) {
    if(needed <= string->capacity) return;
    size_t capacity = string->capacity + string->capacity / 2;
    if(capacity < needed) capacity = needed;
    char* data;
    if(vexa_string_is_local(string)) {
        data = static_cast<char*>(malloc(capacity + 1));
        vexa_check(data);
        // The local bytes are not a heap block, so realloc cannot be used here; the extra byte
        // carries the NUL.
        memcpy(data, string->local, string->size + 1);
    } else {
        data = static_cast<char*>(realloc(string->data, capacity + 1));
        vexa_check(data);
    }
    string->data = data;
    string->capacity = capacity;
}

// Compares addresses as integers, because ordering pointers to unrelated objects is not defined.
// The upper end includes the NUL's position.
bool vexa_string_holds(const VexaString* string, const char* bytes) {
    uintptr_t begin = reinterpret_cast<uintptr_t>(string->data);
    uintptr_t p = reinterpret_cast<uintptr_t>(bytes);
    return p >= begin && p <= begin + string->capacity;
}

// Replaces [position, position + length) with `count` bytes from `bytes`.
void vexa_string_splice(VexaString* string, size_t position, size_t length, const char* bytes, size_t count) {
    // A source inside this string could be moved by the realloc or overwritten by the memmove, so
    // it is first copied to a temporary. The copy lies outside both strings' storage, so the
    // recursion goes one level deep.
    if(count && vexa_string_holds(string, bytes)) {
        VexaString copy;
        vexa_string_init(&copy);
        vexa_string_splice(&copy, 0, 0, bytes, count);
        vexa_string_splice(string, position, length, copy.data, count);
        vexa_string_release(&copy);
        return;
    }
    // Requires position + length to be at most size, or this wraps. Replacing 3 bytes at position
    // 1 of "hello" with "i" gives a tail of 1 and a size of 3: "o" moves to index 2 and the result
    // is "hio".
    size_t tail = string->size - position - length;
    size_t size = string->size - length + count;
    vexa_string_grow(string, size);
    // Grow first, then shift, then copy: the tail must leave its place before the new bytes land
    // there. The extra byte moves the NUL along, and memmove allows the ranges to overlap.
    memmove(string->data + position + count, string->data + position + length, tail + 1);
    if(count) memcpy(string->data + position, bytes, count);
    string->size = size;
}

// `string` gives up its storage and takes that of `source`, which becomes empty.
void vexa_string_take(VexaString* string, VexaString* source) {
    // The two strings must differ, since this empties the target before the source is read. It
    // also resets the capacity, which is then right for a local source.
    vexa_string_release(string);
    if(vexa_string_is_local(source)) {
        memcpy(string->local, source->local, source->size + 1);
    } else {
        string->data = source->data;
        string->capacity = source->capacity;
    }
    string->size = source->size;
    // The source forgets the buffer it handed over, so releasing it later does not free that
    // buffer twice.
    vexa_string_init(source);
}

// Character sink for print_vformat, also used by push_back. It writes the NUL after each
// character, so the string is valid at every step.
void vexa_string_format_output(char character, void* context) {
    VexaString* string = static_cast<VexaString*>(context);
    // Growing by half each time the buffer is full keeps long output from reallocating for each
    // character.
    if(string->size == string->capacity) vexa_string_grow(string, string->size + 1);
    string->data[string->size++] = character;
    string->data[string->size] = '\0';
}

// Formats into a string of its own, so arguments may point into the target.
__attribute__((format(printf, 2, 0))) int vexa_string_format(VexaString* into, const char format[], va_list args) {
    vexa_string_contract(format != NULL);
    // Initialises `into` without releasing it, so the callers pass a raw stack variable and must
    // take or release it afterwards.
    vexa_string_init(into);
    return print_vformat(vexa_string_format_output, into, format, args);
}

bool vexa_string_in_set(const char chars[], char c) {
    // strchr also finds the terminator of `chars`, so a NUL has to be excluded first.
    return c != '\0' && strchr(chars, c) != nullptr;
}

} // namespace

// ---- creation and lifetime ----

VexaString* vexa_string_alloc(void) {
    VexaString* string = static_cast<VexaString*>(malloc(sizeof(VexaString)));
    vexa_check(string);
    vexa_string_init(string);
    return string;
}

VexaString* vexa_string_alloc_set(const VexaString* source) {
    VexaString* string = vexa_string_alloc();
    vexa_string_set(string, source);
    return string;
}

VexaString* vexa_string_alloc_set_str(const char cstr[]) {
    VexaString* string = vexa_string_alloc();
    vexa_string_set_str(string, cstr);
    return string;
}

VexaString* vexa_string_alloc_printf(const char format[], ...) {
    va_list args;
    va_start(args, format);
    // The v-variant consumes `args` here, and va_end stays in the function that called va_start.
    VexaString* string = vexa_string_alloc_vprintf(format, args);
    va_end(args);
    return string;
}

VexaString* vexa_string_alloc_vprintf(const char format[], va_list args) {
    VexaString* string = vexa_string_alloc();
    vexa_string_vprintf(string, format, args);
    return string;
}

void vexa_string_free(VexaString* string) {
    vexa_string_contract(string != NULL);
    vexa_string_release(string);
    free(string);
}

// Frees the heap buffer too, so a reserved capacity is lost; vexa_string_left with 0 empties the
// text and keeps it.
void vexa_string_reset(VexaString* string) {
    vexa_string_contract(string != NULL);
    vexa_string_release(string);
}

// Only makes room; the text and size stay as they are, and a smaller request does nothing.
void vexa_string_reserve(VexaString* string, size_t size) {
    vexa_string_contract(string != NULL);
    vexa_string_grow(string, size);
}

void vexa_string_move(VexaString* string, VexaString* source) {
    vexa_string_contract(string != NULL);
    vexa_string_contract(source != NULL);
    vexa_string_contract(string != source);
    vexa_string_take(string, source);
    // Only the empty shell is left to free, as its storage now belongs to `string`. The caller's
    // `source` pointer is dead after this.
    free(source);
}

// ---- reading ----

const char* vexa_string_get_cstr(const VexaString* string) {
    vexa_string_contract(string != NULL);
    // Points into the string's own storage, so a later change or free can make it stale.
    return string->data;
}

size_t vexa_string_size(const VexaString* string) {
    vexa_string_contract(string != NULL);
    return string->size;
}

bool vexa_string_empty(const VexaString* string) {
    vexa_string_contract(string != NULL);
    return string->size == 0;
}

char vexa_string_get_char(const VexaString* string, size_t index) {
    vexa_string_contract(string != NULL);
    // The terminating NUL is not a character of the text: an index equal to the size is refused.
    vexa_string_contract(index < string->size);
    return string->data[index];
}

uint32_t vexa_string_hash(const VexaString* string) {
    vexa_string_contract(string != NULL);
    // FNV-1a
    uint32_t hash = 2166136261u;
    for(size_t i = 0; i < string->size; ++i) {
        // The cast keeps bytes from 0x80 up from being sign-extended where char is signed.
        hash ^= static_cast<unsigned char>(string->data[i]);
        hash *= 16777619u;
    }
    return hash;
}

// Counts code points, not bytes, and answers VEXA_STRING_FAILURE for text that is not valid UTF-8.
// The bytes E2 82 AC count as one: the lead expects two more, and both fall in the range.
size_t vexa_string_utf8_length(const VexaString* string) {
    vexa_string_contract(string != NULL);
    // State: continuation bytes still expected, and the range the next one
    // must fall in (narrower after some lead bytes, which rules out overlong
    // forms, surrogates and values above U+10FFFF).
    unsigned expected = 0;
    unsigned char lower = 0x80;
    unsigned char upper = 0xBF;
    size_t length = 0;
    for(size_t i = 0; i < string->size; ++i) {
        unsigned char byte = static_cast<unsigned char>(string->data[i]);
        if(expected) {
            if(byte < lower || byte > upper) return VEXA_STRING_FAILURE;
            // A narrowed range applies to the first continuation byte only, so the full range
            // returns for the rest.
            lower = 0x80;
            upper = 0xBF;
            --expected;
            continue;
        }
        // Each lead byte counts as one character; the continuation bytes are handled above and
        // never reach this line.
        ++length;
        if(byte < 0x80) continue;
        if(byte < 0xC2) return VEXA_STRING_FAILURE; // continuation or overlong lead
        if(byte < 0xE0) {
            expected = 1;
        } else if(byte < 0xF0) {
            expected = 2;
            // E0 80 80 is refused here because 80 lies below A0, and ED A0 80 on the next line
            // because A0 lies above 9F.
            if(byte == 0xE0) lower = 0xA0;
            if(byte == 0xED) upper = 0x9F;
        } else if(byte < 0xF5) {
            expected = 3;
            if(byte == 0xF0) lower = 0x90;
            if(byte == 0xF4) upper = 0x8F;
        } else {
            return VEXA_STRING_FAILURE;
        }
    }
    // Text that ends in the middle of a sequence is invalid as well.
    return expected ? VEXA_STRING_FAILURE : length;
}

// ---- comparing ----

static int vexa_string_compare_bytes(const VexaString* string, const char* bytes, size_t size) {
    // Only the common prefix is compared, then the shorter string sorts first: "ab" against "abc"
    // gives -1. Only the sign of the result has a meaning.
    size_t common = string->size < size ? string->size : size;
    int result = memcmp(string->data, bytes, common);
    if(result) return result;
    return string->size < size ? -1 : string->size > size ? 1 : 0;
}

int vexa_string_cmp(const VexaString* string1, const VexaString* string2) {
    vexa_string_contract(string1 != NULL);
    vexa_string_contract(string2 != NULL);
    return vexa_string_compare_bytes(string1, string2->data, string2->size);
}

int vexa_string_cmp_str(const VexaString* string1, const char string2[]) {
    vexa_string_contract(string1 != NULL);
    vexa_string_contract(string2 != NULL);
    return vexa_string_compare_bytes(string1, string2, strlen(string2));
}

bool vexa_string_equal(const VexaString* string1, const VexaString* string2) {
    return vexa_string_cmp(string1, string2) == 0;
}

bool vexa_string_equal_str(const VexaString* string1, const char string2[]) {
    return vexa_string_cmp_str(string1, string2) == 0;
}

bool vexa_string_start_with(const VexaString* string, const VexaString* start) {
    vexa_string_contract(string != NULL);
    vexa_string_contract(start != NULL);
    // The size test comes first and keeps memcmp inside the text; an empty start matches any
    // string.
    return start->size <= string->size && memcmp(string->data, start->data, start->size) == 0;
}

bool vexa_string_start_with_str(const VexaString* string, const char start[]) {
    vexa_string_contract(string != NULL);
    vexa_string_contract(start != NULL);
    size_t size = strlen(start);
    return size <= string->size && memcmp(string->data, start, size) == 0;
}

bool vexa_string_end_with_str(const VexaString* string, const char end[]) {
    vexa_string_contract(string != NULL);
    vexa_string_contract(end != NULL);
    size_t size = strlen(end);
    // The size test also protects the subtraction, which would wrap for an end longer than the
    // text.
    return size <= string->size && memcmp(string->data + string->size - size, end, size) == 0;
}

// ---- searching ----

size_t vexa_string_search_str(const VexaString* string, const char needle[], size_t start) {
    vexa_string_contract(string != NULL);
    vexa_string_contract(needle != NULL);
    vexa_string_contract(start <= string->size);
    size_t size = strlen(needle);
    // An empty needle matches where the search starts, even at the very end of the text.
    if(size == 0) return start;
    for(size_t i = start; i + size <= string->size; ++i) {
        // Jumps to the next place where the first byte matches and compares the whole needle only
        // there. Searching "ana" in "banana" from 0 jumps to index 1 and matches.
        const char* first = static_cast<const char*>(memchr(string->data + i, needle[0], string->size - i));
        if(!first) break;
        i = static_cast<size_t>(first - string->data);
        // The jump may land too close to the end for the needle to fit, and comparing there would
        // read past the text.
        if(i + size > string->size) break;
        if(memcmp(first, needle, size) == 0) return i;
    }
    return VEXA_STRING_FAILURE;
}

size_t vexa_string_search_char(const VexaString* string, char c, size_t start) {
    vexa_string_contract(string != NULL);
    vexa_string_contract(start <= string->size);
    // Looks at the text bytes only, so searching for a NUL does not find the terminator.
    const char* found = static_cast<const char*>(memchr(string->data + start, c, string->size - start));
    return found ? static_cast<size_t>(found - string->data) : VEXA_STRING_FAILURE;
}

size_t vexa_string_search_rchar(const VexaString* string, char c, size_t start) {
    vexa_string_contract(string != NULL);
    vexa_string_contract(start <= string->size);
    // Scans from the end down to `start`, which is the lowest index that may match. In "a/b/c", a
    // slash is found at 3 from start 0 and not at all from start 4. Counting one above the index
    // keeps the unsigned counter from wrapping at 0.
    for(size_t i = string->size; i > start; --i) {
        if(string->data[i - 1] == c) return i - 1;
    }
    return VEXA_STRING_FAILURE;
}

// ---- changing ----

void vexa_string_set(VexaString* string, const VexaString* source) {
    vexa_string_contract(string != NULL);
    vexa_string_contract(source != NULL);
    // Setting a string to itself changes nothing, so the temporary copy is skipped.
    if(string != source) vexa_string_splice(string, 0, string->size, source->data, source->size);
}

void vexa_string_set_str(VexaString* string, const char cstr[]) {
    vexa_string_contract(string != NULL);
    vexa_string_contract(cstr != NULL);
    vexa_string_splice(string, 0, string->size, cstr, strlen(cstr));
}

void vexa_string_set_char(VexaString* string, size_t index, char c) {
    vexa_string_contract(string != NULL);
    vexa_string_contract(index < string->size);
    // Writing a NUL does not shorten the string, as the size is kept.
    string->data[index] = c;
}

void vexa_string_set_n(VexaString* string, const VexaString* source, size_t offset, size_t length) {
    vexa_string_contract(string != NULL);
    vexa_string_contract(source != NULL);
    vexa_string_contract(offset <= source->size);
    size_t available = source->size - offset;
    // The length is cut to what is left after the offset: offset 3 and length 10 of a 5-byte
    // source take 2 bytes. The source may be the target itself.
    vexa_string_splice(string, 0, string->size, source->data + offset, length < available ? length : available);
}

void vexa_string_cat(VexaString* string, const VexaString* string2) {
    vexa_string_contract(string != NULL);
    vexa_string_contract(string2 != NULL);
    // Position at the end and length 0 make the splice a pure insert; a string appended to itself
    // takes the copying path.
    vexa_string_splice(string, string->size, 0, string2->data, string2->size);
}

void vexa_string_cat_str(VexaString* string, const char cstr[]) {
    vexa_string_contract(string != NULL);
    vexa_string_contract(cstr != NULL);
    vexa_string_splice(string, string->size, 0, cstr, strlen(cstr));
}

void vexa_string_push_back(VexaString* string, char c) {
    vexa_string_contract(string != NULL);
    vexa_string_format_output(c, string);
}

int vexa_string_printf(VexaString* string, const char format[], ...) {
    va_list args;
    va_start(args, format);
    int length = vexa_string_vprintf(string, format, args);
    va_end(args);
    return length;
}

int vexa_string_vprintf(VexaString* string, const char format[], va_list args) {
    vexa_string_contract(string != NULL);
    VexaString formatted;
    int length = vexa_string_format(&formatted, format, args);
    // The old text is dropped only after formatting has finished, so arguments may point into it.
    vexa_string_take(string, &formatted);
    return length;
}

int vexa_string_cat_printf(VexaString* string, const char format[], ...) {
    va_list args;
    va_start(args, format);
    int length = vexa_string_cat_vprintf(string, format, args);
    va_end(args);
    return length;
}

int vexa_string_cat_vprintf(VexaString* string, const char format[], va_list args) {
    vexa_string_contract(string != NULL);
    VexaString formatted;
    int length = vexa_string_format(&formatted, format, args);
    // Appended after formatting is complete, so an argument that points into `string` is read
    // before the text can move.
    vexa_string_splice(string, string->size, 0, formatted.data, formatted.size);
    vexa_string_release(&formatted);
    return length;
}

// Keeps the first n bytes without moving or freeing anything; an n at or past the size changes
// nothing.
void vexa_string_left(VexaString* string, size_t n) {
    vexa_string_contract(string != NULL);
    if(n < string->size) {
        string->size = n;
        string->data[n] = '\0';
    }
}

// Drops the first n bytes and keeps the rest, so n is a start index and not a count to keep. An n
// past the end empties the string.
void vexa_string_right(VexaString* string, size_t n) {
    vexa_string_contract(string != NULL);
    vexa_string_splice(string, 0, n < string->size ? n : string->size, nullptr, 0);
}

void vexa_string_mid(VexaString* string, size_t index, size_t n) {
    // The front goes first, so n counts from the new start: index 2 and n 3 turn "abcdef" into
    // "cdef" and then "cde".
    vexa_string_right(string, index);
    vexa_string_left(string, n);
}

void vexa_string_trim(VexaString* string, const char chars[]) {
    vexa_string_contract(string != NULL);
    vexa_string_contract(chars != NULL);
    size_t end = string->size;
    while(end > 0 && vexa_string_in_set(chars, string->data[end - 1])) --end;
    // The end is cut first, so removing the front moves fewer bytes. When every character is in
    // the set, end reaches 0 and the second loop does not run.
    vexa_string_left(string, end);
    size_t begin = 0;
    while(begin < end && vexa_string_in_set(chars, string->data[begin])) ++begin;
    vexa_string_right(string, begin);
}

void vexa_string_replace_at(VexaString* string, size_t position, size_t length, const char replace[]) {
    vexa_string_contract(string != NULL);
    vexa_string_contract(replace != NULL);
    // Written as a subtraction because position + length could overflow; the first half makes sure
    // it does not wrap.
    vexa_string_contract(position <= string->size && length <= string->size - position);
    vexa_string_splice(string, position, length, replace, strlen(replace));
}

// Replaces only the first match at or after `start` and returns its position, or
// VEXA_STRING_FAILURE with the string unchanged. An empty needle matches at `start`, so the
// replacement is inserted there.
size_t vexa_string_replace_str(VexaString* string, const char needle[], const char replace[], size_t start) {
    size_t position = vexa_string_search_str(string, needle, start);
    if(position != VEXA_STRING_FAILURE) vexa_string_replace_at(string, position, strlen(needle), replace);
    return position;
}

void vexa_string_to_upper_in_place(VexaString* string) {
    vexa_string_contract(string != NULL);
    for(size_t i = 0; i < string->size; ++i) {
        char c = string->data[i];
        // Changes ASCII letters only, so the bytes of multi-byte UTF-8 characters stay intact.
        if(c >= 'a' && c <= 'z') string->data[i] = static_cast<char>(c - 'a' + 'A');
    }
}
