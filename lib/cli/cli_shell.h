/**
 * @file cli_shell.h
 * A shell: one interactive command line on one pipe side. Its thread reads the
 * terminal's bytes, decodes keys, lets the completion list and the line editor
 * act on them and runs commands, each in a thread of its own with the pipe as
 * its standard input and output (or on the shell thread for UseShellThread).
 * Every shell has a registry of built-in commands ("help", "?", "exit") beside
 * the caller's main registry.
 */
#pragma once

#include "cli_registry.h"
#include "containers/pipe.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CliShell CliShell;

/** Printed once when the shell starts, on the shell thread. */
typedef void (*CliShellMotd)(void* context);

/** A shell over `pipe` (thread created, not started). */
CliShell* cli_shell_alloc(CliShellMotd motd, void* context, PipeSide* pipe, CliRegistry* main_registry);

/** Only before the shell starts: the shell frees its pipe side when it ends. */
void cli_shell_free_pipe_on_exit(CliShell* shell);

void cli_shell_start(CliShell* shell);
/** Waits for the shell thread to end. */
void cli_shell_join(CliShell* shell);
/** Only once joined. */
void cli_shell_free(CliShell* shell);

/** The prompt text, or null (none in this firmware, so the prompt is ">: "). */
const char* cli_shell_get_prompt(CliShell* shell);

/** Runs one trimmed command line: the name before the first space, the rest as arguments. */
void cli_shell_execute_command(CliShell* shell, VexaString* command);

#ifdef __cplusplus
}
#endif
