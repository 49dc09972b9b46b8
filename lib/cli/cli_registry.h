/**
 * @file cli_registry.h
 * The command registry: command names mapped to their entry points. The main
 * registry is published as the record "cli"; every shell also keeps one of its
 * own for its built-in commands. All access goes through the registry's
 * recursive mutex, so a command may use the registry while a walk holds it.
 */
#pragma once

#include <stddef.h>

#include "cli_command.h"
#include "core/string.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_CLI "cli"

typedef struct CliRegistry CliRegistry;

typedef struct {
    void* context;
    CliCommandExecuteCallback execute_callback;
    CliCommandFlag flags;
    size_t stack_depth; /**< bytes of the thread that runs the command */
} CliRegistryCommand;

CliRegistry* cli_registry_alloc(void);
void cli_registry_free(CliRegistry* registry);

/** As cli_registry_add_command_ex with a 4096-byte stack. */
void cli_registry_add_command(CliRegistry* registry, const char* name, CliCommandFlag flags,
                              CliCommandExecuteCallback callback, void* context);

/** Replaces an entry of the same name. A name with a space, or UseShellThread together
 *  with DontAttachStdio, is a contract violation. */
void cli_registry_add_command_ex(CliRegistry* registry, const char* name, CliCommandFlag flags,
                                 CliCommandExecuteCallback callback, void* context, size_t stack_depth);

/** The name is trimmed and its spaces become '_'; an absent name is no error. */
void cli_registry_delete_command(CliRegistry* registry, const char* name);

/** Copies the entry; false when absent. */
bool cli_registry_get_command(CliRegistry* registry, const VexaString* name, CliRegistryCommand* command);

void cli_registry_lock(CliRegistry* registry);
void cli_registry_unlock(CliRegistry* registry);

#ifdef __cplusplus
}

#include <string>
#include <string_view>

#include "core/containers.h"

using CliCommandName = std::basic_string<char, std::char_traits<char>, VexaAllocator<char>>;

struct CliCommandNameHash {
    size_t operator()(const CliCommandName& name) const noexcept {
        return std::hash<std::string_view>{}(std::string_view(name.data(), name.size()));
    }
};

/** The registry's dictionary; its iteration order is its own (not sorted). */
using CliCommandDict_t = VexaDict<CliCommandName, CliRegistryCommand, CliCommandNameHash>;

/** For walking under cli_registry_lock (help, completion). */
CliCommandDict_t* cli_registry_get_commands(CliRegistry* registry);
#endif
