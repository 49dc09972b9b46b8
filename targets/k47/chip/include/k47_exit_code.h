/**
 * @file k47_exit_code.h
 * Process exit codes of the simulated device: how the firmware's run ended.
 *
 * The chip layer ends the process with these (reset request, jump to the ROM
 * boot loader, halt); the board's power switch ends it with the power-off code;
 * the launcher reads them to decide whether to start the firmware again.
 */
#pragma once

typedef enum {
    K47ExitCodeReset = 90,      /**< system reset requested (AIRCR SYSRESETREQ) */
    K47ExitCodeBootloader = 91, /**< jump to the chip's ROM boot loader */
    K47ExitCodePowerOff = 92,   /**< power removed by the charger's power switch */
    K47ExitCodeHalt = 93,       /**< halted for good: WFI with interrupts masked and no debugger */
} K47ExitCode;
