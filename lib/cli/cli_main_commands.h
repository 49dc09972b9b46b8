/**
 * @file cli_main_commands.h
 * The main command registry (record "cli") and the firmware's system commands:
 * the start-up hook that fills and publishes it, the banner that opens every
 * shell, and "device_info", "sysctl", "log", "top", "free", "free_blocks",
 * "uptime" and "echo".
 */
#pragma once

#include "cli_registry.h"

#ifdef __cplusplus
extern "C" {
#endif

/** The first on-start hook: creates the registry, registers the commands, publishes
 *  it as "cli" and applies the debug mode. */
void cli_on_system_start(void);

/** Registers the debug commands while the debug flag is set, removes them otherwise. */
void cli_main_commands_apply_debug_mode(CliRegistry* registry);

/** The banner: the shell's motd callback. */
void cli_main_motd(void* context);

void cli_command_device_info(PipeSide* pipe, VexaString* args, void* context);
void cli_command_sysctl(PipeSide* pipe, VexaString* args, void* context);
void cli_command_log(PipeSide* pipe, VexaString* args, void* context);
void cli_command_top(PipeSide* pipe, VexaString* args, void* context);
void cli_command_free(PipeSide* pipe, VexaString* args, void* context);
void cli_command_free_blocks(PipeSide* pipe, VexaString* args, void* context);
void cli_command_uptime(PipeSide* pipe, VexaString* args, void* context);
void cli_command_echo(PipeSide* pipe, VexaString* args, void* context);

#ifdef __cplusplus
}
#endif
