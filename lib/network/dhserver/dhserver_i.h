// The server's message handling apart from its socket (tests, fuzz target).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "dhserver.h"

constexpr size_t DHSERV_MESSAGE_SIZE = 516;

/** Handles one received datagram; true when the message buffer now holds an answer to send.
 *  `buffer` is asked for the answer's buffer once the answer is built (false: no answer). */
bool dhserv_answer(const void* datagram, size_t len, bool (*buffer)(void));
/** The message buffer (DHSERV_MESSAGE_SIZE bytes). */
const uint8_t* dhserv_message(void);
/** Serves `config` without a socket. */
void dhserv_set_config(const dhcp_config_t* config);
