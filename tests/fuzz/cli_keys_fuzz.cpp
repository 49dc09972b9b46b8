// The command line's key decoder and line editor on any bytes a telnet peer
// sends: each byte goes through the ANSI/VT100 decoder (a zero byte stands
// for the escape time-out), each key to the completion list's and the line
// editor's key tables in the order the shell offers it. The shell around them
// is the small stand-in below: Enter hands it the line, which it only checks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "cli_ansi.h"
#include "cli_registry.h"
#include "cli_shell_completions.h"
#include "cli_shell_i.h"
#include "cli_shell_line.h"

struct CliShell {
    bool stopped;
};

extern "C" const char* cli_shell_get_prompt(CliShell*) {
    return "";
}

extern "C" void cli_shell_execute_command(CliShell*, VexaString* command) {
    if(strlen(vexa_string_get_cstr(command)) > vexa_string_size(command)) abort();
}

extern "C" void cli_shell_stop(CliShell* shell) {
    shell->stopped = true;
}

namespace {

void command(PipeSide*, VexaString*, void*) {}

CliRegistry* registries[2];

void dispatch(CliShellCompletions* completions, CliShellLine* line, CliAnsiParserResult parsed) {
    if(!parsed.is_done || parsed.result.key == CliKeyUnrecognized) return;
    const CliKeyCombo combo = parsed.result;
    const CliShellKeyComboSet* sets[2] = {&cli_shell_completions_key_combo_set, &cli_shell_line_key_combo_set};
    void* contexts[2] = {completions, line};
    for(size_t i = 0; i < 2; i++) {
        for(size_t r = 0; r < sets[i]->count; r++) {
            const CliShellKeyComboRecord* record = &sets[i]->records[r];
            if(record->combo.modifiers == combo.modifiers && record->combo.key == combo.key &&
               record->action(combo, contexts[i]))
                return;
        }
        if(sets[i]->fallback && sets[i]->fallback(combo, contexts[i])) return;
    }
}

} // namespace

void registries_make() {
    registries[0] = cli_registry_alloc();
    registries[1] = cli_registry_alloc();
    for(const char* name : {"help", "?", "exit", "device_info", "date", "storage", "storage_info", "log", "loader"}) {
        cli_registry_add_command(registries[name[0] == 'h' || name[0] == '?' || name[0] == 'e'], name,
                                 CliCommandFlagDefault, command, nullptr);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The registries take a mutex, which blocks only in a task: made on the first input.
    if(!registries[0]) registries_make();
    CliShell shell = {};
    CliShellLine* line = cli_shell_line_alloc(&shell);
    CliShellCompletions* completions = cli_shell_completions_alloc(registries, &shell, line);
    CliAnsiParser* parser = cli_ansi_parser_alloc();
    for(size_t i = 0; i < size && !shell.stopped; i++) {
        const CliAnsiParserResult r =
            data[i] == 0 ? cli_ansi_parser_feed_timeout(parser) : cli_ansi_parser_feed(parser, static_cast<char>(data[i]));
        dispatch(completions, line, r);
        const size_t pos = cli_shell_line_get_line_position(line);
        if(pos > vexa_string_size(cli_shell_line_get_selected(line))) abort();
    }
    cli_ansi_parser_free(parser);
    cli_shell_completions_free(completions);
    cli_shell_line_free(line);
    return 0;
}
