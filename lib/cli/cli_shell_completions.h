/**
 * @file cli_shell_completions.h
 * Tab completion of command names: a list of the commands that begin with the
 * word being typed, in three columns of 30 characters under the prompt, with
 * the selection in reverse video. The first component of the shell's key
 * dispatch, so it sees every key before the line editor.
 */
#pragma once

#include "cli_shell_line.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CliShellCompletions CliShellCompletions;

typedef enum {
    CliShellCompletionsActionOpen = 0,
    CliShellCompletionsActionClose = 1,
    CliShellCompletionsActionUp = 2,
    CliShellCompletionsActionDown = 3,
    CliShellCompletionsActionLeft = 4,
    CliShellCompletionsActionRight = 5,
    CliShellCompletionsActionSelect = 6,
    CliShellCompletionsActionSelectNoClose = 7,
    CliShellCompletionsActionFullRerender = 8,
} CliShellCompletionsAction;

typedef enum {
    CliShellCompletionSegmentTypeCommand = 0,
    CliShellCompletionSegmentTypeArguments = 1,
} CliShellCompletionSegmentType;

typedef struct {
    CliShellCompletionSegmentType type;
    size_t start;
    size_t length;
} CliShellCompletionSegment;

extern const CliShellKeyComboSet cli_shell_completions_key_combo_set;

/** `registries` holds the main and the built-in registry. */
CliShellCompletions* cli_shell_completions_alloc(CliRegistry* registries[2], CliShell* shell, CliShellLine* line);
void cli_shell_completions_free(CliShellCompletions* completions);

/** Redraws the list when it is shown. */
void cli_shell_completions_full_rerender(CliShellCompletions* completions);

/** One render step; opening while shown or closing while hidden is a contract violation. */
void cli_shell_completions_render(CliShellCompletions* completions, CliShellCompletionsAction action);

/** The part of the editing line (cut at the cursor) being completed. */
CliShellCompletionSegment cli_shell_completions_segment(CliShellCompletions* completions);

#ifdef __cplusplus
}
#endif
