/**
 * @file k47_exit_code.h
 * Process exit codes of the simulated device: how the firmware's run ended.
 *
 * The chip layer ends the process with these (reset request, jump to the ROM
 * boot loader, halt); the board's power switch ends it with the power-off code;
 * the launcher reads them to decide whether to start the firmware again. The
 * power switch (k47-sim's SIGTERM) ends it with the power-off code once the
 * card is idle; power taken away at once ends it with the power-cut code.
 */
#pragma once

typedef enum {
    K47ExitCodeReset = 90,      /**< system reset requested (AIRCR SYSRESETREQ) */
    K47ExitCodeBootloader = 91, /**< jump to the chip's ROM boot loader */
    K47ExitCodePowerOff = 92,   /**< power removed by the charger's power switch */
    K47ExitCodeHalt = 93,       /**< halted for good: WFI with interrupts masked and no debugger */
    K47ExitCodePowerCut = 94,   /**< power taken away without the device's leave (a cut) */
} K47ExitCode;
