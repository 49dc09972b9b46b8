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

#define CLI_SOCKET_PORT 23

/** An on-start hook: waits for the record "network" and starts the listener. */
void cli_socket_on_system_start(void);

#ifdef __cplusplus
}
#endif
