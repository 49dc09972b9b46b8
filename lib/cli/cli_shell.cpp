/*
 * Runs an interactive shell on its own thread, driven by an event loop on a pipe. Each arriving
 * byte goes through the escape-sequence parser, and a finished key is offered to the completions
 * and then to the line editor. Commands either run directly on the shell thread or on a thread of
 * their own, to which the pipe is lent while the shell waits. The owner allocates, starts, joins
 * and frees the shell in that order; the loop, parser, line and completions are made and freed by
 * the shell thread itself.
 */
#include "cli_shell.h"

#include <stdio.h>

#include "cli_shell_completions.h"
#include "core/check.h"
#include "core/event_loop.h"
#include "core/log.h"
#include "core/thread.h"

#define TAG "CliShell"

#ifndef CLI_SHELL_DOCS_LINK
#define CLI_SHELL_DOCS_LINK "docs/command-line.md"
#endif

struct CliShell {
    CliShellMotd motd;
    void* motd_context;
    bool free_pipe_on_exit;
    // Slot 0 is the main registry, borrowed from the caller. Slot 1 holds the built-in commands
    // and is set only while the shell thread runs.
    CliRegistry* registries[2];
    VexaThread* thread;
    const char* prompt;
    VexaEventLoop* event_loop;
    CliAnsiParser* ansi_parser;
    VexaEventLoopTimer* escape_timer;
    CliShellCompletions* completions;
    CliShellLine* line;
    PipeSide* pipe;
};

// Lives on the stack of cli_shell_execute_command, whose join keeps it valid until the command
// thread has ended.
typedef struct {
    const CliRegistryCommand* command;
    PipeSide* pipe;
    VexaString* args;
} CliCommandThreadData;

namespace {

constexpr uint32_t kShellStack = 4096;
// An Escape byte may be the key itself or the start of a longer sequence. A pause of 10 ms with no
// further byte settles it.
constexpr uint32_t kEscapeTimeoutMs = 10;
constexpr size_t kHelpColumns = 3;

// The order is the priority: the completions see a key before the line editor does.
enum { ComponentCompletions = 0, ComponentLine = 1, ComponentCount = 2 };

const CliShellKeyComboSet* const kComponentKeyComboSets[ComponentCount] = {
    &cli_shell_completions_key_combo_set,
    &cli_shell_line_key_combo_set,
};

void* component_context(CliShell* shell, size_t index) {
    return index == ComponentCompletions ? static_cast<void*>(shell->completions) : static_cast<void*>(shell->line);
}

// Offers a key to the components in turn until one reports it as handled. Output is flushed on
// each way out once a key has been tried, since an action may have printed without a line end.
void process_key(CliShell* shell, CliAnsiParserResult parsed) {
    // An unfinished sequence yields nothing yet, and an unrecognised key is dropped here so that
    // no fallback receives it.
    if(!parsed.is_done || parsed.result.key == CliKeyUnrecognized) return;
    const CliKeyCombo combo = parsed.result;
    for(size_t i = 0; i < ComponentCount; i++) {
        const CliShellKeyComboSet* set = kComponentKeyComboSets[i];
        void* context = component_context(shell, i);
        for(size_t r = 0; r < set->count; r++) {
            const CliShellKeyComboRecord* record = &set->records[r];
            // A matching record whose action returns false does not end the search: later records,
            // the fallback and the next component still get their turn.
            if(record->combo.modifiers == combo.modifiers && record->combo.key == combo.key &&
               record->action(combo, context)) {
                fflush(stdout);
                return;
            }
        }
        if(set->fallback && set->fallback(combo, context)) {
            fflush(stdout);
            return;
        }
    }
    fflush(stdout);
}

void data_arrived(PipeSide* pipe, void* context) {
    (void)pipe;
    CliShell* shell = static_cast<CliShell*>(context);
    // Starting the one-shot timer again on each byte measures the pause from the latest byte, not
    // from the start of a sequence.
    vexa_event_loop_timer_start(shell->escape_timer, kEscapeTimeoutMs);
    char c = 0;
    // The callback means that a byte is waiting, so the read uses no timeout and its failure is a
    // broken contract. One byte is taken per call.
    vexa_check(vexa_thread_stdin_read(&c, 1, 0) == 1);
    process_key(shell, cli_ansi_parser_feed(shell->ansi_parser, c));
}

void escape_timeout(void* context) {
    CliShell* shell = static_cast<CliShell*>(context);
    // Bytes already waiting arrived in time: a late loop must not cut their sequence in two.
    if(pipe_bytes_available(shell->pipe) > 0) {
        vexa_event_loop_timer_start(shell->escape_timer, kEscapeTimeoutMs);
        return;
    }
    // Nothing followed in time, so the parser is told to settle what it holds; a lone Escape can
    // then act as a key.
    process_key(shell, cli_ansi_parser_feed_timeout(shell->ansi_parser));
}

void pipe_broken(PipeSide* pipe, void* context) {
    // Bytes still unread are handled first.
    if(pipe_bytes_available(pipe) == 0) vexa_event_loop_stop(static_cast<CliShell*>(context)->event_loop);
}

// Makes the pipe the thread's stdio and routes its events to the loop. It runs at start-up and
// again after each command that had its own thread, so it must stay the exact counterpart of
// uninstall_pipe.
void install_pipe(CliShell* shell) {
    pipe_install_as_stdio(shell->pipe);
    pipe_attach_to_event_loop(shell->pipe, shell->event_loop);
    pipe_set_callback_context(shell->pipe, shell);
    pipe_set_data_arrived_callback(shell->pipe, data_arrived, static_cast<VexaEventLoopEvent>(0));
    pipe_set_broken_callback(shell->pipe, pipe_broken, static_cast<VexaEventLoopEvent>(0));
}

// Takes the callbacks off before detaching the pipe, then clears the thread's stdio hooks. From
// here until the next install_pipe the shell thread must not print or read.
void uninstall_pipe(CliShell* shell) {
    pipe_set_data_arrived_callback(shell->pipe, nullptr, static_cast<VexaEventLoopEvent>(0));
    pipe_set_broken_callback(shell->pipe, nullptr, static_cast<VexaEventLoopEvent>(0));
    pipe_detach_from_event_loop(shell->pipe);
    vexa_thread_set_stdout_callback(nullptr, nullptr);
    vexa_thread_set_stdin_callback(nullptr, nullptr);
}

void command_help(PipeSide* pipe, VexaString* args, void* context) {
    (void)pipe;
    (void)args;
    CliShell* shell = static_cast<CliShell*>(context);
    printf("Available commands:\r\n\x1b[32m");
    size_t printed = 0;
    // Both registries are listed one after the other and share one counter, so the built-in
    // commands continue the row the main ones ended in. A name present in both is listed twice.
    for(CliRegistry* registry : shell->registries) {
        cli_registry_lock(registry);
        for(const auto& entry : *cli_registry_get_commands(registry)) {
            printf("%-30s", entry.first.c_str());
            // puts adds the "\n", which makes "\r\n" after entries 3, 6, 9 and so on.
            if(++printed % kHelpColumns == 0) puts("\r");
        }
        cli_registry_unlock(registry);
    }
    printf("\x1b[0m\r\nFind out more: %s", CLI_SHELL_DOCS_LINK);
}

void command_exit(PipeSide* pipe, VexaString* args, void* context) {
    (void)pipe;
    (void)args;
    CliShell* shell = static_cast<CliShell*>(context);
    cli_shell_line_set_about_to_exit(shell->line);
    // Stopping the loop is all that is done about teardown here; the freeing waits until
    // vexa_event_loop_run returns in shell_thread, because this code runs from within that loop.
    vexa_event_loop_stop(shell->event_loop);
}

int32_t command_thread(void* context) {
    CliCommandThreadData* data = static_cast<CliCommandThreadData*>(context);
    // Stdio is set up by the command's own thread, as the shell thread has its own. A command
    // flagged DontAttachStdio still receives the pipe as an argument.
    if(!(data->command->flags & CliCommandFlagDontAttachStdio)) pipe_install_as_stdio(data->pipe);
    data->command->execute_callback(data->pipe, data->args, data->command->context);
    // Buffered output must leave before the thread ends and the shell takes the pipe back.
    fflush(stdout);
    return 0;
}

int32_t shell_thread(void* context) {
    CliShell* shell = static_cast<CliShell*>(context);
    if(pipe_state(shell->pipe) == PipeStateBroken) {
        // The peer went before the shell began: its side of the pipe is still ours to free.
        if(shell->free_pipe_on_exit) pipe_free(shell->pipe);
        return 0;
    }

    CliRegistry* builtin = cli_registry_alloc();
    shell->registries[1] = builtin;
    // The built-in commands work on the shell's own line, loop and registries, so they run on the
    // shell thread and not beside it.
    const CliCommandFlag flags = static_cast<CliCommandFlag>(CliCommandFlagParallelSafe | CliCommandFlagUseShellThread);
    cli_registry_add_command(builtin, "help", flags, command_help, shell);
    cli_registry_add_command(builtin, "?", flags, command_help, shell);
    cli_registry_add_command(builtin, "exit", flags, command_exit, shell);
    // The order matters: the completions are given the line and the registry array, so the line
    // and slot 1 must exist first. The timer likewise needs the loop.
    shell->line = cli_shell_line_alloc(shell);
    shell->completions = cli_shell_completions_alloc(shell->registries, shell, shell->line);
    shell->ansi_parser = cli_ansi_parser_alloc();
    shell->event_loop = vexa_event_loop_alloc();
    shell->escape_timer = vexa_event_loop_timer_alloc(shell->event_loop, escape_timeout, VexaEventLoopTimerTypeOnce, shell);
    install_pipe(shell);

    VEXA_LOG_D(TAG, "Started");
    // The banner and the prompt print through stdio, so they come after install_pipe.
    shell->motd(shell->motd_context);
    cli_shell_line_prompt(shell->line);
    // Blocks here for the whole session, until "exit", cli_shell_stop or a broken pipe with no
    // unread bytes stops the loop.
    vexa_event_loop_run(shell->event_loop);
    VEXA_LOG_D(TAG, "Stopped");

    // Teardown goes from user to used: completions before the line they were given, pipe and timer
    // before the loop they are tied to, and the built-in registry after the completions that
    // search it.
    cli_shell_completions_free(shell->completions);
    cli_shell_line_free(shell->line);
    shell->completions = nullptr;
    shell->line = nullptr;
    uninstall_pipe(shell);
    vexa_event_loop_timer_free(shell->escape_timer);
    vexa_event_loop_free(shell->event_loop);
    cli_ansi_parser_free(shell->ansi_parser);
    cli_registry_free(builtin);
    shell->registries[1] = nullptr;
    if(shell->free_pipe_on_exit) pipe_free(shell->pipe);
    return 0;
}

} // namespace

extern "C" CliShell* cli_shell_alloc(CliShellMotd motd, void* context, PipeSide* pipe, CliRegistry* main_registry) {
    vexa_check(motd);
    vexa_check(pipe);
    vexa_check(main_registry);
    // The parentheses zero the structure, so free_pipe_on_exit starts false and the members made
    // later by the thread start as null.
    CliShell* shell = new CliShell();
    shell->motd = motd;
    shell->motd_context = context;
    shell->pipe = pipe;
    shell->registries[0] = main_registry;
    shell->thread = vexa_thread_alloc_ex("CliShell", kShellStack, shell_thread, shell);
    return shell;
}

// Hands the pipe over to the shell thread, which frees it as its last step. It must be called
// before cli_shell_start, because the thread reads the flag without a lock.
extern "C" void cli_shell_free_pipe_on_exit(CliShell* shell) {
    vexa_check(shell);
    vexa_check(vexa_thread_get_state(shell->thread) == VexaThreadStateStopped);
    shell->free_pipe_on_exit = true;
}

extern "C" void cli_shell_start(CliShell* shell) {
    vexa_check(shell);
    vexa_thread_start(shell->thread);
}

extern "C" void cli_shell_join(CliShell* shell) {
    vexa_check(shell);
    vexa_thread_join(shell->thread);
}

// The thread must have been joined. It is freed before the structure because the shell is its
// context.
extern "C" void cli_shell_free(CliShell* shell) {
    vexa_check(shell);
    vexa_thread_free(shell->thread);
    delete shell;
}

extern "C" const char* cli_shell_get_prompt(CliShell* shell) {
    return shell->prompt;
}

// Usable only while shell_thread has its event loop, which it creates after the registries and
// frees during teardown.
extern "C" void cli_shell_stop(CliShell* shell) {
    vexa_event_loop_stop(shell->event_loop);
}

extern "C" void cli_shell_execute_command(CliShell* shell, VexaString* command) {
    VexaString* name = vexa_string_alloc_set(command);
    VexaString* args = vexa_string_alloc();
    size_t space = vexa_string_search_char(command, ' ', 0);
    // Splits at the first space: for "echo a b" space is 4, name becomes "echo" and args "a b".
    // Without a space the whole text is the name and args stays empty.
    if(space != VEXA_STRING_FAILURE) {
        vexa_string_left(name, space);
        vexa_string_set_n(args, command, space + 1, vexa_string_size(command));
    }

    CliRegistryCommand found;
    // The built-in registry is searched only when the main one has no such name, so a main command
    // called "help" would hide the built-in one.
    if(!cli_registry_get_command(shell->registries[0], name, &found) &&
       !cli_registry_get_command(shell->registries[1], name, &found)) {
        printf("\x1b[31mcould not find command `%s`, try `help`\x1b[0m", vexa_string_get_cstr(name));
    } else if(found.flags & CliCommandFlagUseShellThread) {
        // Runs inside the current loop callback with the shell's stdio still attached, so keys are
        // not processed until it returns.
        found.execute_callback(shell->pipe, args, found.context);
    } else {
        // While the command runs the shell reads nothing: the command owns the input.
        fflush(stdout);
        uninstall_pipe(shell);
        CliCommandThreadData data = {&found, shell->pipe, args};
        VexaThread* thread =
            vexa_thread_alloc_ex(vexa_string_get_cstr(name), static_cast<uint32_t>(found.stack_depth), command_thread, &data);
        vexa_thread_start(thread);
        // The wait is what allows the thread to borrow found, args and data from this stack frame;
        // they must not go away before it has ended.
        vexa_thread_join(thread);
        vexa_thread_free(thread);
        // Input is taken up again only after the command thread is gone, so the two never compete
        // for the same bytes.
        install_pipe(shell);
    }
    vexa_string_free(args);
    vexa_string_free(name);
}
