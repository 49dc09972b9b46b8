// The command "update": the co-processor's images through its ROM boot loader
// ("917", "917_ta"), arming a whole update from a manifest ("install") and, in debug
// mode, reading the loader's version ("917_probe").
#include "sl_updater.h"

#include <stdio.h>

#include <toolbox/update_config.h>

#include "cli.h"
#include "core/kernel.h"
#include "core/record.h"
#include "storage.h"
#include "vexa_hal_nvm.h"
#include "vexa_hal_power_reset.h"

namespace {

// The attempt index is also the row of the baud table, so the three tries run at 921600, 460800
// and 230400.
constexpr int kAttempts = 3;
// Silence is allowed for this long beyond the fixed 3 s: 33 s in all for the network-processor
// image, 18 s for the application image.
constexpr uint8_t kStackInstallSeconds = 30;
constexpr uint8_t kAppInstallSeconds = 15;
// Time for the last lines to leave over the session before the reset.
constexpr uint32_t kResetDelayMs = 100;

void updater_cli_command_print_usage() {
    // puts adds the line feed itself, so these strings end in a bare carriage return to give CRLF.
    puts("Usage:\r");
    printf("update <917|917_ta%s|install> path\r\n", vexa_hal_nvm_is_flag_set(VexaHalNvmFlagDebug) ? "|917_probe" : "");
}

void updater_cli_progress_callback(SlUpdaterProgressPhase phase, uint8_t percentage, void* context) {
    (void)context;
    if(phase == SL_UPDATER_PROGRESS_PHASE_UPLOADING) {
        // A lone carriage return makes the next percentage overwrite this one; the line feed that
        // opens the message below leaves that line.
        printf("Uploading: %d%%\r", percentage);
    } else {
        puts("\nUpload complete. Awaiting installation...\r");
    }
    fflush(stdout);
}

// A file that is not there fails every attempt the same way: say so once instead.
bool updater_cli_firmware_file_exists(const char* path) {
    Storage* storage = static_cast<Storage*>(vexa_record_open(RECORD_STORAGE));
    const bool exists = storage_file_exists(storage, path);
    vexa_record_close(RECORD_STORAGE);
    if(!exists) printf("Firmware file not found: %s\r\n", path);
    return exists;
}

void updater_cli_execute_917(const char* path, bool is_stack_image) {
    if(!updater_cli_firmware_file_exists(path)) return;
    const uint8_t install_seconds = is_stack_image ? kStackInstallSeconds : kAppInstallSeconds;
    // Each attempt gets a new updater, freed before the result is looked at, so no path leaks it
    // and no state carries over. The first two failures print (1/3) and (2/3), the third the final
    // message.
    for(int attempt = 0; attempt < kAttempts; attempt++) {
        puts("Update in progress\r");
        fflush(stdout);
        SlUpdater* updater = sl_updater_alloc();
        sl_updater_set_progress_callback(updater, updater_cli_progress_callback, nullptr);
        const bool ok = sl_updater_run(updater, path, is_stack_image, install_seconds, static_cast<uint8_t>(attempt));
        sl_updater_free(updater);
        if(ok) {
            puts("Update succeeded\r");
            return;
        }
        if(attempt == kAttempts - 1) {
            puts("Update failed\r");
        } else {
            printf("Update failed, retrying (%d/%d)\r\n", attempt + 1, kAttempts);
        }
        fflush(stdout);
    }
}

void updater_cli_execute_917probe() {
    // Unlike the update, all probe attempts share one updater and one version string. Success
    // leaves the loop with break, so both are still freed below.
    SlUpdater* updater = sl_updater_alloc();
    VexaString* version = vexa_string_alloc();
    for(int attempt = 0; attempt < kAttempts; attempt++) {
        puts("Probing...\r");
        fflush(stdout);
        if(sl_update_probe(updater, static_cast<uint8_t>(attempt), version)) {
            printf("Success\r\n%s", vexa_string_get_cstr(version));
            break;
        }
        if(attempt == kAttempts - 1) {
            puts("Probe failed\r");
        } else {
            printf("Probing failed, retrying (%d/%d)\r\n", attempt + 1, kAttempts);
        }
    }
    vexa_string_free(version);
    sl_updater_free(updater);
}

// Arms the update in a fixed order: validate the manifest, write its path to the pointer file, set
// the boot mode, reset. A failure in either of the first two steps returns with the boot mode
// unchanged.
void updater_cli_execute_install(const char* manifest_path) {
    printf("Installing update bundle from: %s\r\n", manifest_path);
    UpdateConfig* config = update_config_alloc();
    const UpdateConfigValidation result = update_config_load(config, manifest_path);
    // Only the validation result is needed from here on, so the configuration is freed before the
    // check and both outcomes release it.
    update_config_free(config);
    if(result != UpdateConfigValidationOK) {
        printf("Failed to load updater configuration: %s\r\n", update_config_validation_get_error_str(result));
        return;
    }
    puts("Updater configuration valid\r");
    Storage* storage = static_cast<Storage*>(vexa_record_open(RECORD_STORAGE));
    const bool written = update_config_write_pointer_file(storage, manifest_path);
    vexa_record_close(RECORD_STORAGE);
    if(!written) {
        puts("Failed to write manifest path to pointer file.\r");
        return;
    }
    printf("Manifest path written to %s\r\n", UPDATE_CONFIG_POINTER_FILE_PATH);
    vexa_hal_nvm_set_boot_mode(VexaHalNvmBootModeUpdate);
    puts("Boot mode set to Update. Rebooting...\r");
    // The reset ends the session, so the text is flushed and given 100 ms to leave first.
    fflush(stdout);
    vexa_delay_ms(kResetDelayMs);
    vexa_hal_power_reset();
}

} // namespace

extern "C" void update_cli_command(PipeSide* pipe, VexaString* args, void* context) {
    (void)pipe;
    (void)context;
    VexaString* word = vexa_string_alloc();
    VexaString* path = vexa_string_alloc();
    if(!args_read_string_and_trim(args, word)) {
        // The probe takes no path and must be recognised before one is read. Outside debug mode a
        // bare "917_probe" goes on to the path read, finds none and gets the usage.
        updater_cli_command_print_usage();
    } else if(vexa_hal_nvm_is_flag_set(VexaHalNvmFlagDebug) && vexa_string_equal_str(word, "917_probe")) {
        updater_cli_execute_917probe();
    } else if(!args_read_probably_quoted_string_and_trim(args, path)) {
        updater_cli_command_print_usage();
    } else if(vexa_string_equal_str(word, "install")) {
        updater_cli_execute_install(vexa_string_get_cstr(path));
    } else if(vexa_string_equal_str(word, "917_ta")) {
        updater_cli_execute_917(vexa_string_get_cstr(path), true);
    } else if(vexa_string_equal_str(word, "917")) {
        updater_cli_execute_917(vexa_string_get_cstr(path), false);
    } else {
        updater_cli_command_print_usage();
    }
    // The handlers above are given a pointer into this string, so it is freed only after they
    // return.
    vexa_string_free(path);
    vexa_string_free(word);
    fflush(stdout);
}
