/**
 * @file cli_shell_line.h
 * The line editor of a shell: edits the command line on an ANSI/VT100 terminal
 * (insert, cursor and word moves, deletes, clear screen), recalls earlier
 * commands and hands the line to the shell on Enter. Keeps the editing line and
 * the nine most recent commands. Output goes to the shell thread's standard
 * output and is flushed after each key.
 */
#pragma once

#include "cli_shell_i.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CLI_SHELL_LINE_HISTORY_SIZE 10

typedef struct CliShellLine CliShellLine;

/** The line editor's key table. */
extern const CliShellKeyComboSet cli_shell_line_key_combo_set;

CliShellLine* cli_shell_line_alloc(CliShell* shell);
void cli_shell_line_free(CliShellLine* line);

/** The shown line (the editing line or a recalled command). */
VexaString* cli_shell_line_get_selected(CliShellLine* line);
/** The editing line. */
VexaString* cli_shell_line_get_editing(CliShellLine* line);
/** Makes the shown line the editing line (a recalled command is copied into it). */
void cli_shell_line_ensure_not_overwriting_history(CliShellLine* line);

size_t cli_shell_line_get_line_position(CliShellLine* line);
void cli_shell_line_set_line_position(CliShellLine* line, size_t position);
void cli_shell_line_set_about_to_exit(CliShellLine* line);

/** Prints "\r\n" and the prompt. */
void cli_shell_line_prompt(CliShellLine* line);
/** The prompt text ("%s>: " with the shell's prompt or nothing). */
void cli_shell_line_format_prompt(CliShellLine* line, char* buffer, size_t size);
size_t cli_shell_line_prompt_length(CliShellLine* line);
/** Reprints prompt and line and puts the cursor back. */
void cli_shell_line_full_rerender(CliShellLine* line);

/** Entries in the history, the editing line included (1 to 10); for tests. */
size_t cli_shell_line_history_entries(CliShellLine* line);
/** Entry `index` (0 the editing line, 1 the most recent command). */
VexaString* cli_shell_line_history_at(CliShellLine* line, size_t index);

#ifdef __cplusplus
}
#endif
