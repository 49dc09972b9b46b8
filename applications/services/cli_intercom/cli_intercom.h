/**
 * @file cli_intercom.h
 * The bridge to the radio co-processor's own command line "CliIntercomSrv":
 * one local pipe at a time joined to it over intercom channel 4. Record
 * "cli_intercom" (`CliIntercom*`).
 *
 * Channel-4 message: a status byte (bits 7..6 the type, bits 5..0 the payload
 * length) and, for Data, 1 to 63 terminal bytes.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include <core/string.h>
#include <pipe.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_CLI_INTERCOM "cli_intercom"

/** The co-processor's prompt, which ends every command's output. */
#define CLI_INTERCOM_PROMPT "\r\n917>: "

typedef enum {
    CliIntercomMessageTypeSpawn = 0,
    CliIntercomMessageTypeDisconnect = 1,
    CliIntercomMessageTypeData = 2,
} CliIntercomMessageType;

#define CLI_INTERCOM_DATA_MAX 63U

typedef enum {
    CliIntercomSpawnStatusOk = 0,
    CliIntercomSpawnStatusChannelTaken = 1,
    CliIntercomSpawnStatusTimeout = 2,
} CliIntercomSpawnStatus;

typedef struct CliIntercom CliIntercom;

/** The service entry. */
int32_t cli_intercom_srv(void* context);

/** Attaches `pipe` (detached from any loop) and opens a session on the co-processor. */
CliIntercomSpawnStatus cli_intercom_spawn(CliIntercom* instance, PipeSide* pipe);

/** Waits until the session of the attached pipe is over; at once when none is attached. */
void cli_intercom_join(CliIntercom* instance);

/** Bytes from the co-processor dropped because the attached side did not read them. */
uint32_t cli_intercom_rx_dropped(CliIntercom* instance);

/** The command "sl_cli": the terminal talks to the co-processor's command line until it
 *  closes the session. */
void cli_command_sl_cli(PipeSide* pipe, VexaString* args, void* context);

/** Runs `command` on the co-processor and copies its output (without the prompt) into
 *  `destination`; false when the co-processor could not be reached. */
bool cli_command_sl_cli_send_command_get_response(PipeSide* destination, const char* command);

#ifdef __cplusplus
}
#endif
