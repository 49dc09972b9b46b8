/*
 * Builds the command registry at system start from two sources, the device table here and the
 * application table ORVANTA_CLI_COMMANDS, then publishes it. The debug commands are handled apart,
 * because their presence follows a stored flag. That step may be repeated on the same registry:
 * adding replaces an equal name and deleting an absent one does nothing, so repeated calls give
 * the same set.
 */
#include "cli_main_commands.h"

#include "applications.h"
#include "cli_device_commands.h"
#include "cli_intercom.h"
#include "core/check.h"
#include "core/record.h"
#include "vexa_hal_nvm.h"

namespace {

// Stack in bytes for commands from the two tables below; rows of ORVANTA_CLI_COMMANDS bring their
// own size.
constexpr size_t kDeviceCommandStack = 4096;

struct DeviceCommand {
    const char* name;
    CliCommandExecuteCallback callback;
};

// The device and system commands this build has; the device commands of the other
// subsystems join this table as they are built.
constexpr DeviceCommand kDeviceCommands[] = {
    {"device_info", cli_command_device_info},
    {"sysctl", cli_command_sysctl},
    {"sl_cli", cli_command_sl_cli},
    {"audio", cli_command_audio},
    {"display", cli_command_display},
    {"status_lights", cli_command_status_lights},
    {"light_sensor", cli_command_light_sensor},
    {"date", cli_command_date},
};

// Registered only while the debug flag is set.
constexpr DeviceCommand kDebugCommands[] = {
    {"gpio", cli_command_gpio},
    {"factory_reset", cli_command_factory_reset},
    {"otp", cli_command_otp},
};

} // namespace

extern "C" void cli_main_commands_apply_debug_mode(CliRegistry* registry) {
    // Read once before the loop, so the whole debug table follows one state of the flag.
    const bool debug = vexa_hal_nvm_is_flag_set(VexaHalNvmFlagDebug);
    for(const DeviceCommand& command : kDebugCommands) {
        if(!command.name) continue;
        if(debug) {
            cli_registry_add_command_ex(registry, command.name, CliCommandFlagParallelSafe, command.callback, nullptr,
                                        kDeviceCommandStack);
        } else {
            cli_registry_delete_command(registry, command.name);
        }
    }
}

extern "C" void cli_on_system_start(void) {
    CliRegistry* registry = cli_registry_alloc();
    for(const DeviceCommand& command : kDeviceCommands) {
        cli_registry_add_command_ex(registry, command.name, CliCommandFlagParallelSafe, command.callback, nullptr,
                                    kDeviceCommandStack);
    }
    // These rows come second, so a row that shares a name with a device command replaces it.
    for(size_t i = 0; i < ORVANTA_CLI_COMMANDS_COUNT; i++) {
        const OrvantaInternalCommandApplication* row = &ORVANTA_CLI_COMMANDS[i];
        cli_registry_add_command_ex(registry, row->name, row->flags, row->callback, nullptr, row->stack_size);
    }
    // Published after both tables are in, so whoever opens the record finds those commands. The
    // debug commands follow under the registry's own lock.
    vexa_record_create(RECORD_CLI, registry);
    cli_main_commands_apply_debug_mode(registry);
}
