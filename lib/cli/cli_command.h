/**
 * @file cli_command.h
 * What a built-in command is to the firmware: the function the shell runs and
 * the flags it is registered with. The command registry builds on these.
 */
#pragma once

#include <stdint.h>

#include "core/string.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PipeSide PipeSide;

typedef enum {
    CliCommandFlagDefault = 0,
    CliCommandFlagParallelSafe = (1 << 0),
    CliCommandFlagInsomniaSafe = (1 << 1),
    CliCommandFlagDontAttachStdio = (1 << 2),
    CliCommandFlagUseShellThread = (1 << 3),
    CliCommandFlagExternal = (1 << 4),
} CliCommandFlag;

/** Runs a command: `pipe` is the shell connection's, `args` the text after the command's
 *  name (the command consumes it), `context` the value given at registration. */
typedef void (*CliCommandExecuteCallback)(PipeSide* pipe, VexaString* args, void* context);

#ifdef __cplusplus
}
#endif
