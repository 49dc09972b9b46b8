// The co-processor's command line from this one: the interactive "sl_cli" and
// the query that runs one co-processor command for another command.
#include <string.h>

#include "cli_intercom.h"
#include "core/record.h"

namespace {

constexpr size_t kQueryPipeSize = 128;

} // namespace

extern "C" void cli_command_sl_cli(PipeSide* pipe, VexaString* args, void* context) {
    (void)args;
    (void)context;
    auto* bridge = static_cast<CliIntercom*>(vexa_record_open(RECORD_CLI_INTERCOM));
    if(cli_intercom_spawn(bridge, pipe) == CliIntercomSpawnStatusOk) cli_intercom_join(bridge);
    vexa_record_close(RECORD_CLI_INTERCOM);
}

extern "C" bool cli_command_sl_cli_send_command_get_response(PipeSide* destination, const char* command) {
    // A build without the bridge has no co-processor command line to ask.
    if(!vexa_record_exists(RECORD_CLI_INTERCOM)) return false;
    auto* bridge = static_cast<CliIntercom*>(vexa_record_open(RECORD_CLI_INTERCOM));
    PipeSideBundle pipes = pipe_alloc(kQueryPipeSize, 1);
    bool ok = cli_intercom_spawn(bridge, pipes.bobs_side) == CliIntercomSpawnStatusOk;
    // Output before the first prompt is the session's greeting.
    ok = ok && pipe_copy_until(pipes.alices_side, nullptr, CLI_INTERCOM_PROMPT);
    if(ok) {
        const size_t length = strlen(command);
        ok = pipe_send(pipes.alices_side, command, length) == length && pipe_send(pipes.alices_side, "\r", 1) == 1;
    }
    // The echo of the command line, then its output up to the next prompt.
    ok = ok && pipe_copy_until(pipes.alices_side, nullptr, command);
    ok = ok && pipe_copy_until(pipes.alices_side, nullptr, "\r\n");
    ok = ok && pipe_copy_until(pipes.alices_side, destination, CLI_INTERCOM_PROMPT);
    // The bridge sees its side broken, closes the session and lets the join return.
    pipe_free(pipes.alices_side);
    cli_intercom_join(bridge);
    pipe_free(pipes.bobs_side);
    vexa_record_close(RECORD_CLI_INTERCOM);
    return ok;
}
