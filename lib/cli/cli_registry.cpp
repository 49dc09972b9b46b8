/*
 * Keeps a dictionary from command name to entry behind one recursive mutex. Adding, deleting and
 * looking up each take the lock for themselves and release it before returning. Walking the
 * dictionary is the exception: the caller takes the lock, fetches the pointer and holds the lock
 * until the walk ends. Broken preconditions and failed lock calls go to vexa_check instead of an
 * error result.
 */
#include "cli_registry.h"

#include <cstring>
#include <new>

#include "core/check.h"
#include "core/mutex.h"

struct CliRegistry {
    CliCommandDict_t commands;
    VexaMutex* mutex;
};

namespace {

constexpr size_t kDefaultStackDepth = 4096;
constexpr const char* kTrimmed = " \n\r\t";

} // namespace

extern "C" CliRegistry* cli_registry_alloc(void) {
    CliRegistry* registry = new CliRegistry();
    registry->mutex = vexa_mutex_alloc(VexaMutexTypeRecursive);
    return registry;
}

// The caller must make sure that nobody uses the registry afterwards. Taking the lock first lets
// an operation in progress on another thread finish.
extern "C" void cli_registry_free(CliRegistry* registry) {
    vexa_check(registry);
    vexa_check(vexa_mutex_acquire(registry->mutex, VexaWaitForever) == VexaStatusOk);
    // The mutex pointer is copied out because the registry that holds it is deleted while the
    // mutex is still held; release and free then work on the copy.
    VexaMutex* mutex = registry->mutex;
    delete registry;
    vexa_mutex_release(mutex);
    vexa_mutex_free(mutex);
}

extern "C" void cli_registry_add_command(CliRegistry* registry, const char* name, CliCommandFlag flags,
                                         CliCommandExecuteCallback callback, void* context) {
    cli_registry_add_command_ex(registry, name, flags, callback, context, kDefaultStackDepth);
}

extern "C" void cli_registry_add_command_ex(CliRegistry* registry, const char* name, CliCommandFlag flags,
                                            CliCommandExecuteCallback callback, void* context,
                                            size_t stack_depth) {
    vexa_check(registry);
    vexa_check(name);
    vexa_check(callback);
    // A command on the shell thread cannot run without the shell's stdio.
    vexa_check(!((flags & CliCommandFlagUseShellThread) && (flags & CliCommandFlagDontAttachStdio)));
    // The shell cuts a command line at its first space, so a name containing one could never be
    // found.
    vexa_check(strchr(name, ' ') == nullptr);

    cli_registry_lock(registry);
    // The name is copied into the key, so the caller's text need not outlive the call. The context
    // pointer is stored as given and must stay valid while the command can run.
    registry->commands.insert_or_assign(CliCommandName(name),
                                        CliRegistryCommand{context, callback, flags, stack_depth});
    cli_registry_unlock(registry);
}

extern "C" void cli_registry_delete_command(CliRegistry* registry, const char* name) {
    vexa_check(registry);
    vexa_check(name);
    VexaString* key = vexa_string_alloc_set_str(name);
    vexa_string_trim(key, kTrimmed);
    // The key is brought to the form of a registered name: " my cmd " is trimmed to "my cmd" and
    // becomes "my_cmd". This works on a private copy, before the lock is taken.
    for(size_t i = 0; i < vexa_string_size(key); i++) {
        if(vexa_string_get_char(key, i) == ' ') vexa_string_set_char(key, i, '_');
    }
    cli_registry_lock(registry);
    registry->commands.erase(CliCommandName(vexa_string_get_cstr(key), vexa_string_size(key)));
    cli_registry_unlock(registry);
    vexa_string_free(key);
}

extern "C" bool cli_registry_get_command(CliRegistry* registry, const VexaString* name,
                                         CliRegistryCommand* command) {
    vexa_check(registry);
    vexa_check(name);
    vexa_check(command);
    cli_registry_lock(registry);
    auto found = registry->commands.find(CliCommandName(vexa_string_get_cstr(name), vexa_string_size(name)));
    bool present = found != registry->commands.end();
    // The entry is copied while the lock is held, so the caller can go on using it after another
    // thread replaces or deletes the command. When the name is absent, the caller's structure is
    // left untouched.
    if(present) *command = found->second;
    cli_registry_unlock(registry);
    return present;
}

extern "C" void cli_registry_lock(CliRegistry* registry) {
    vexa_check(registry);
    vexa_check(vexa_mutex_acquire(registry->mutex, VexaWaitForever) == VexaStatusOk);
}

extern "C" void cli_registry_unlock(CliRegistry* registry) {
    vexa_check(registry);
    vexa_check(vexa_mutex_release(registry->mutex) == VexaStatusOk);
}

CliCommandDict_t* cli_registry_get_commands(CliRegistry* registry) {
    vexa_check(registry);
    // Returns the dictionary itself without locking. The pointer and its iterators may be used
    // only between cli_registry_lock and cli_registry_unlock.
    return &registry->commands;
}
