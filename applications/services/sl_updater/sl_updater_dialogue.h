/**
 * @file sl_updater_dialogue.h
 * The updater's reading of the ROM boot loader's text, apart from the line and the
 * timers: which prompt the text holds for the dialogue's state, the probe's version
 * line, and the Kermit replies fed to the sender up to the end of the transfer.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "core/string.h"
#include "sl_updater.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kermit_t kermit_t;

/** What the loader's text asks of the dialogue in its current state. */
typedef enum : uint8_t {
    SlUpdaterPromptNone = 0,       /**< nothing yet for this state */
    SlUpdaterPromptEnterU,         /**< "Enter 'U'" */
    SlUpdaterPromptVersion,        /**< the probe's "BootLoader Version" line */
    SlUpdaterPromptMenu,           /**< "Change UART Baud Rate\r\n" */
    SlUpdaterPromptBaudList,       /**< "5 115200\r\n", the end of the baud list */
    SlUpdaterPromptBaudUpdated,    /**< "Baud Rate was updated successfully!" */
    SlUpdaterPromptNextCommand,    /**< "Enter Next Command" */
    SlUpdaterPromptImageNumber,    /**< the image-number prompt of the image's kind */
    SlUpdaterPromptSendFirmware,   /**< "Send MCU firmware(*.rps)" / "Send NWP firmware(*.rps) " */
    SlUpdaterPromptInstallSuccess, /**< "Upgradation Successful" */
    SlUpdaterPromptInstallFail,    /**< "Upgradation Failed" */
} SlUpdaterPrompt;

/**
 * Looks in `text` for what `state` waits for (a prompt anywhere in it: found, the whole
 * text is consumed). In the probe's boot state the version line goes to `version`
 * (the text up to "BootLoader Version" is consumed even before its carriage return
 * arrives). States that read no prompt (the Kermit transfer, the end states) give
 * SlUpdaterPromptNone and leave the text.
 */
SlUpdaterPrompt sl_updater_read(VexaString* text, Si917BootloaderState state, Si917BootloaderMode mode,
                                bool is_stack_image, VexaString* version);

/**
 * Feeds the sender the text up to the end of the transfer and removes what it took:
 * what follows (the verdict in the same burst) stays. False on a Kermit failure.
 */
bool sl_updater_kermit_feed(kermit_t* kermit, VexaString* text);

#ifdef __cplusplus
}
#endif
