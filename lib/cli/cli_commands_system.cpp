// "device_info" and "sysctl": the device's properties and the debug mode.
#include <stdio.h>

#include "cli.h"
#include "cli_intercom.h"
#include "cli_main_commands.h"
#include "core/record.h"
#include "storage.h"
#include "toolbox/property.h"
#include "vexa_hal_info.h"
#include "vexa_hal_nvm.h"

namespace {

// Pads the key to 30 columns, as the status line of device_info does, so that the values line up.
void property_line(const char* key, const char* value, bool last, void* context) {
    (void)last;
    (void)context;
    printf("%-30s: %s\r\n", key, value);
}

void sysctl_usage(bool debug) {
    // puts adds the line feed itself, so the text ends in a carriage return to give the terminal
    // both.
    puts("Usage:\r");
    puts("sysctl <cmd>\r");
    puts("Cmd list:\r");
    puts("\tdebug - enables or disables debug mode\r");
    // Listed under the same condition under which cli_command_sysctl accepts it.
    if(debug) puts("\tstorage_bkp_unlock - locks or unlocks backup storage\r");
}

void sysctl_debug(VexaString* args) {
    if(vexa_string_equal_str(args, "1")) {
        vexa_hal_nvm_set_flag(VexaHalNvmFlagDebug);
        printf("Debug enabled.\r\n");
    } else if(vexa_string_equal_str(args, "0")) {
        vexa_hal_nvm_reset_flag(VexaHalNvmFlagDebug);
        printf("Debug disabled.\r\n");
    } else {
        cli_print_usage("sysctl debug", "<1|0>", vexa_string_get_cstr(args));
    }
    // Runs after either change, and also after a usage error, when the flag is as before. The
    // registry has to follow the flag because some commands are registered only in debug mode.
    CliRegistry* registry = static_cast<CliRegistry*>(vexa_record_open(RECORD_CLI));
    cli_main_commands_apply_debug_mode(registry);
    vexa_record_close(RECORD_CLI);
}

void sysctl_backup_lock(VexaString* args) {
    // The command is named after unlocking, so the value is inverted: 0 makes the backup storage
    // read-only and 1 makes it writable.
    const bool lock = vexa_string_equal_str(args, "0");
    if(!lock && !vexa_string_equal_str(args, "1")) {
        cli_print_usage("sysctl storage_bkp_unlock", "<1|0>", vexa_string_get_cstr(args));
        return;
    }
    Storage* storage = static_cast<Storage*>(vexa_record_open(RECORD_STORAGE));
    storage_backup_set_readonly(storage, lock);
    vexa_record_close(RECORD_STORAGE);
    printf(lock ? "Backup storage locked.\r\n" : "Backup storage unlocked.\r\n");
}

} // namespace

extern "C" void cli_command_device_info(PipeSide* pipe, VexaString* args, void* context) {
    (void)args;
    (void)context;
    vexa_hal_info_get(property_line, '_', nullptr);
    // The query below is given the pipe itself, so the buffered properties have to go out first to
    // keep the order.
    fflush(stdout);
    const bool reached = cli_command_sl_cli_send_command_get_response(pipe, "device_info");
    printf("%-30s: %s\r\n", "sl_intercom_status", reached ? "ok" : "error");
}

extern "C" void cli_command_sysctl(PipeSide* pipe, VexaString* args, void* context) {
    (void)pipe;
    (void)context;
    // Read once, so that the command check and the usage text agree. Without debug mode,
    // storage_bkp_unlock is treated like an unknown word.
    const bool debug = vexa_hal_nvm_is_flag_set(VexaHalNvmFlagDebug);
    VexaString* word = vexa_string_alloc();
    const bool have_word = args_read_string_and_trim(args, word);
    if(have_word && vexa_string_equal_str(word, "debug")) {
        sysctl_debug(args);
    } else if(have_word && debug && vexa_string_equal_str(word, "storage_bkp_unlock")) {
        sysctl_backup_lock(args);
    } else {
        sysctl_usage(debug);
    }
    vexa_string_free(word);
}
