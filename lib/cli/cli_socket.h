/**
 * @file cli_socket.h
 * The command line on TCP port 23: a raw byte stream (no negotiation), one
 * client thread, pipe pair and shell per connection. Peers other than loopback
 * and the USB network are let in by the access mode of the web server's
 * settings; in "key" mode after typing the access key at a prompt.
 */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#include <stdint.h>

#define CLI_SOCKET_PORT 23
/** A key prompt not answered within this is closed ("Timed out"). */
#define CLI_SOCKET_KEY_PROMPT_TIMEOUT_MS 30000u
/** Connections at the key prompt at once: one more closes the one waiting longest. */
#define CLI_SOCKET_KEY_PROMPTS_MAX 12u

/** An on-start hook: waits for the record "network" and starts the listener. */
void cli_socket_on_system_start(void);

/** Tests: the key prompt's time-out for the prompts opened from now on. */
void cli_socket_set_key_prompt_timeout(uint32_t ms);

#ifdef __cplusplus
}
#endif
