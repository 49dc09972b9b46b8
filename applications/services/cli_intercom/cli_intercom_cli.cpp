// The co-processor's command line from this one: the interactive "sl_cli" and
// the query that runs one co-processor command for another command.
#include <string.h>

#include "cli_intercom.h"
#include "core/kernel.h"
#include "core/record.h"

namespace {

constexpr size_t kQueryPipeSize = 128;
/** How long a query waits for the co-processor's answer, from its open to the last prompt. */
constexpr uint32_t kQueryTimeoutMs = 5000;
/** How often a query whose answer has not come looks at its pipe again. */
constexpr uint32_t kQueryPollMs = 10;

bool before(uint32_t deadline) { return static_cast<int32_t>(deadline - vexa_get_tick()) > 0; }

// As pipe_copy_until, but only until `deadline` (a tick): a link that lost the answer (noise,
// a reset of the co-processor) never holds the query for good. False when the terminator did
// not come by then, the source broke or a forward fell short.
bool copy_until_by(PipeSide* source, PipeSide* destination, const char* terminator, uint32_t deadline) {
    const size_t terminator_length = strlen(terminator);
    auto forward = [destination](const void* data, size_t size) {
        return !destination || size == 0U || pipe_send(destination, data, size) == size;
    };
    size_t matched = 0;
    while(matched < terminator_length) {
        if(pipe_bytes_available(source) == 0) {
            if(pipe_state(source) == PipeStateBroken || !before(deadline)) return false;
            vexa_delay_ms(kQueryPollMs);
            continue;
        }
        char byte;
        if(pipe_receive(source, &byte, 1) != 1U) return false;
        if(byte == terminator[matched]) {
            matched++;
        } else if(byte == terminator[0]) {
            if(!forward(terminator, matched)) return false;
            matched = 1;
        } else {
            if(!forward(terminator, matched) || !forward(&byte, 1)) return false;
            matched = 0;
        }
    }
    return true;
}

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
    const uint32_t deadline = vexa_get_tick() + vexa_ms_to_ticks(kQueryTimeoutMs);
    // A session that was not opened (another one holds the channel, or the link did not take
    // the open) is not ours to wait for.
    const bool spawned = cli_intercom_spawn(bridge, pipes.bobs_side) == CliIntercomSpawnStatusOk;
    // Output before the first prompt is the session's greeting.
    bool ok = spawned && copy_until_by(pipes.alices_side, nullptr, CLI_INTERCOM_PROMPT, deadline);
    if(ok) {
        const size_t length = strlen(command);
        ok = pipe_send(pipes.alices_side, command, length) == length && pipe_send(pipes.alices_side, "\r", 1) == 1;
    }
    // The echo of the command line, then its output up to the next prompt.
    ok = ok && copy_until_by(pipes.alices_side, nullptr, command, deadline);
    ok = ok && copy_until_by(pipes.alices_side, nullptr, "\r\n", deadline);
    ok = ok && copy_until_by(pipes.alices_side, destination, CLI_INTERCOM_PROMPT, deadline);
    // The bridge sees its side broken, closes the session and lets the join return.
    pipe_free(pipes.alices_side);
    if(spawned) cli_intercom_join(bridge);
    pipe_free(pipes.bobs_side);
    vexa_record_close(RECORD_CLI_INTERCOM);
    return ok;
}
