// The updater's reading of the ROM boot loader's text: prompts, the probe's version
// line, the Kermit replies. No line, no timer, no kernel: the updater's state machine
// acts on what this finds.
#include "sl_updater_dialogue.h"

#include <kermit.h>

namespace {

// The prompt anywhere in the text: found, the whole text is consumed.
bool sl_updater_check_rx_for(VexaString* text, const char* expected) {
    // On a miss the text is left as it was, so a prompt that arrives in pieces can still match on
    // a later call once the rest has been appended.
    if(vexa_string_search_str(text, expected, 0) == VEXA_STRING_FAILURE) return false;
    // This also drops whatever followed the prompt in the same burst. Text meant for the next
    // state is lost with it, and that state has to wait for a fresh copy.
    vexa_string_reset(text);
    return true;
}

// The probe's answer: the line that starts "BootLoader Version".
bool sl_update_get_version(VexaString* text, VexaString* version) {
    const size_t at = vexa_string_search_str(text, "BootLoader Version", 0);
    if(at == VEXA_STRING_FAILURE) return false;
    // Cutting first puts the line at index 0, so the search below cannot stop at the carriage
    // return of an earlier line.
    vexa_string_right(text, at);
    const size_t cr = vexa_string_search_char(text, '\r', 0);
    if(cr == VEXA_STRING_FAILURE) return false;
    // For "BootLoader Version 1.0.4\r\n" the carriage return is at 24, so 24 characters are copied
    // without the line ending.
    vexa_string_set_n(version, text, 0, cr);
    return true;
}

SlUpdaterPrompt sl_updater_found(VexaString* text, const char* expected, SlUpdaterPrompt prompt) {
    return sl_updater_check_rx_for(text, expected) ? prompt : SlUpdaterPromptNone;
}

} // namespace

extern "C" SlUpdaterPrompt sl_updater_read(VexaString* text, Si917BootloaderState state, Si917BootloaderMode mode,
                                           bool is_stack_image, VexaString* version) {
    const bool nwp = is_stack_image;
    switch(state) {
    case Si917BootloaderStateInit:
        return sl_updater_found(text, "Enter 'U'", SlUpdaterPromptEnterU);
    case Si917BootloaderStateBoot:
        if(mode == Si917BootloaderModeProbe)
            return sl_update_get_version(text, version) ? SlUpdaterPromptVersion : SlUpdaterPromptNone;
        return sl_updater_found(text, "Change UART Baud Rate\r\n", SlUpdaterPromptMenu);
    case Si917BootloaderStateChangeBaudRate:
        return sl_updater_found(text, "5 115200\r\n", SlUpdaterPromptBaudList);
    case Si917BootloaderStateChangeBaudRateNewLeader:
    case Si917BootloaderStateChangeBaudRateSuccess:
        return sl_updater_found(text, "Baud Rate was updated successfully!", SlUpdaterPromptBaudUpdated);
    case Si917BootloaderStateSetImageType:
        return sl_updater_found(text, "Enter Next Command", SlUpdaterPromptNextCommand);
    case Si917BootloaderStateSetImageSlot:
        // A wrong image kind matches neither prompt, and the text just stays unread.
        return sl_updater_found(text, nwp ? "Enter Wireless Image No(0-f)" : "Enter M4 Image No(1-f)",
                                SlUpdaterPromptImageNumber);
    case Si917BootloaderStateKermitInit:
        return sl_updater_found(text, nwp ? "Send NWP firmware(*.rps) " : "Send MCU firmware(*.rps)",
                                SlUpdaterPromptSendFirmware);
    case Si917BootloaderStateWaitInstall:
        // Success is looked for first; a miss consumes nothing, so the failure check still sees
        // the whole text.
        if(sl_updater_check_rx_for(text, "Upgradation Successful")) return SlUpdaterPromptInstallSuccess;
        return sl_updater_found(text, "Upgradation Failed", SlUpdaterPromptInstallFail);
    default:
        return SlUpdaterPromptNone;
    }
}

extern "C" bool sl_updater_kermit_feed(kermit_t* kermit, VexaString* text) {
    const size_t size = vexa_string_size(text);
    const char* bytes = vexa_string_get_cstr(text);
    size_t used = 0;
    // The loop stops when the sender goes inactive: if the transfer ends with byte 12 of 40, the
    // other 28 stay for the install verdict.
    while(used < size && kermit_is_active(kermit)) {
        if(!kermit_feed_byte(kermit, static_cast<uint8_t>(bytes[used]))) return false;
        used++;
    }
    vexa_string_right(text, used);
    return true;
}
