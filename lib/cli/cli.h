/**
 * @file cli.h
 * The argument helpers every command takes its arguments with, word by word,
 * the shared usage line and the Ctrl+C test of long-running commands. Every
 * helper leaves `args` trimmed of spaces, line feeds, carriage returns and tabs
 * at both ends after taking a word.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "cli_command.h"
#include "core/string.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Position of the first space, or the whole length. */
size_t args_get_first_word_length(VexaString* args);

/** The first word goes to `word` and is removed; false when `args` is empty. */
bool args_read_string_and_trim(VexaString* args, VexaString* word);

/** A double-quoted text (no escapes) when `args` starts with a quote, else the first
 *  word; false, with nothing taken, when the closing quote is missing. */
bool args_read_probably_quoted_string_and_trim(VexaString* args, VexaString* word);

/** The first word read as a base-10 int32 (digits up to the first non-digit); on
 *  failure `args` and `value` stay unchanged. */
bool args_read_int_and_trim(VexaString* args, int32_t* value);

/** "<cmd>: illegal option -- <arg>\r\nusage: <cmd> <usage>" */
void cli_print_usage(const char* cmd, const char* usage, const char* arg);

/** True when the pipe is broken; otherwise consumes one waiting byte of the thread's
 *  standard input and tells whether it is Ctrl+C. False when no byte waits. */
bool cli_is_pipe_broken_or_is_etx_next_char(PipeSide* pipe);

#ifdef __cplusplus
}
#endif
