/**
 * @file cli_device_commands.h
 * The commands that reach the board's devices: "audio", "display", "status_lights",
 * "light_sensor" and "date" for everyone; "gpio", "factory_reset" and "otp" only while
 * the debug flag is set.
 */
#pragma once

#include "cli_registry.h"

#ifdef __cplusplus
extern "C" {
#endif

void cli_command_audio(PipeSide* pipe, VexaString* args, void* context);
void cli_command_display(PipeSide* pipe, VexaString* args, void* context);
void cli_command_status_lights(PipeSide* pipe, VexaString* args, void* context);
void cli_command_light_sensor(PipeSide* pipe, VexaString* args, void* context);
void cli_command_date(PipeSide* pipe, VexaString* args, void* context);

void cli_command_gpio(PipeSide* pipe, VexaString* args, void* context);
void cli_command_factory_reset(PipeSide* pipe, VexaString* args, void* context);
void cli_command_otp(PipeSide* pipe, VexaString* args, void* context);

/** Waits for a y/Y or n/N on the command's standard input, ignoring other bytes.
 *  True on y; false on n (after printing "\r\nCancelled.") or a broken pipe. */
bool cli_device_commands_confirm(PipeSide* pipe);

#ifdef __cplusplus
}
#endif
