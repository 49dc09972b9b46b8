/**
 * @file ip.h
 * Socket options shared by the PCBs.
 */
#pragma once

#include "lwip/ip_addr.h"

#define SOF_REUSEADDR 0x04U
#define SOF_KEEPALIVE 0x08U
#define SOF_BROADCAST 0x20U

#define ip_set_option(pcb, opt) ((pcb)->so_options = (u8_t)((pcb)->so_options | (opt)))
#define ip_reset_option(pcb, opt) ((pcb)->so_options = (u8_t)((pcb)->so_options & ~(opt)))
#define ip_get_option(pcb, opt) ((pcb)->so_options & (opt))
