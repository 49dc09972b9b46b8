/**
 * @file cli_shell_i.h
 * The shell's key dispatch: each component (completion list, line editor)
 * offers a table of key combinations with actions and a fallback.
 */
#pragma once

#include "cli_ansi.h"
#include "cli_shell.h"
#include "core/event_loop.h"

#ifdef __cplusplus
extern "C" {
#endif

/** True when the action consumed the key. */
typedef bool (*CliShellKeyComboAction)(CliKeyCombo combo, void* context);

typedef struct {
    CliKeyCombo combo;
    CliShellKeyComboAction action;
} CliShellKeyComboRecord;

typedef struct {
    CliShellKeyComboAction fallback;
    size_t count;
    const CliShellKeyComboRecord* records;
} CliShellKeyComboSet;

/** Ends the shell's loop (the "exit" command and Ctrl+D). */
void cli_shell_stop(CliShell* shell);

#ifdef __cplusplus
}
#endif
