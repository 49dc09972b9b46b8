/*
 * Takes a command's arguments apart from the front of one string. A successful read removes its
 * word and trims the rest, so the next read starts directly at the following word, while a failed
 * read leaves the string as it was for another attempt or an error message. The usage line and the
 * stop test for long-running commands are here too.
 */
#include "cli.h"

#include <stdio.h>

#include "containers/pipe.h"
#include "core/check.h"
#include "core/thread.h"
#include "toolbox/strint.h"

namespace {

constexpr const char* kTrimmed = " \n\r\t";
constexpr char kEtx = 0x03;

// Drops `length` characters from the front, then the white space around what remains.
void take_first(VexaString* args, size_t length) {
    vexa_string_right(args, length);
    vexa_string_trim(args, kTrimmed);
}

} // namespace

extern "C" size_t args_get_first_word_length(VexaString* args) {
    size_t space = vexa_string_search_char(args, ' ', 0);
    return space == VEXA_STRING_FAILURE ? vexa_string_size(args) : space;
}

extern "C" bool args_read_string_and_trim(VexaString* args, VexaString* word) {
    size_t length = args_get_first_word_length(args);
    if(length == 0) return false;
    vexa_string_set_n(word, args, 0, length);
    take_first(args, length);
    return true;
}

extern "C" bool args_read_probably_quoted_string_and_trim(VexaString* args, VexaString* word) {
    // A lone quote character is too short to be a quoted text and is read as an ordinary word.
    if(vexa_string_size(args) > 1 && vexa_string_get_char(args, 0) == '"') {
        size_t closing = vexa_string_search_char(args, '"', 1);
        if(closing == VEXA_STRING_FAILURE) return false;
        // For "a b" c the closing quote is at 4: three characters from position 1 are taken, then
        // five are dropped, which leaves c.
        vexa_string_set_n(word, args, 1, closing - 1);
        take_first(args, closing + 1);
        return true;
    }
    return args_read_string_and_trim(args, word);
}

extern "C" bool args_read_int_and_trim(VexaString* args, int32_t* value) {
    size_t length = args_get_first_word_length(args);
    if(length == 0) return false;
    // Parsed into a local first, so that a failure leaves the caller's value alone.
    int32_t parsed = 0;
    if(strint_to_int32(vexa_string_get_cstr(args), nullptr, &parsed, 10) != StrintParseNoError) return false;
    *value = parsed;
    // The whole word goes, not just its digits: 12abc gives 12 and nothing of it stays.
    take_first(args, length);
    return true;
}

extern "C" void cli_print_usage(const char* cmd, const char* usage, const char* arg) {
    vexa_check(cmd);
    vexa_check(usage);
    vexa_check(arg);
    printf("%s: illegal option -- %s\r\nusage: %s %s", cmd, arg, cmd, usage);
}

extern "C" bool cli_is_pipe_broken_or_is_etx_next_char(PipeSide* pipe) {
    if(pipe_state(pipe) == PipeStateBroken) return true;
    if(pipe_bytes_available(pipe) == 0) return false;
    char c = 0;
    vexa_thread_stdin_read(&c, 1, 0);
    return c == kEtx;
}
