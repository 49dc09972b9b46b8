/*
 * Drives a shell from a test through a pipe: typed bytes go in on one side, and whatever the shell
 * writes collects in one string that waits search and takes cut from. A mark in that string
 * divides text already matched from text still to be searched, so waits and takes build on each
 * other in call order. Settings files live in a map in memory, which the JsonConfig read and write
 * functions here use.
 */
#include "cli_test_support.h"

#include <algorithm>
#include <cstring>

#include "containers/pipe.h"
#include "core/kernel.h"

void CliTestTerminal::drain() {
    size_t waiting = pipe_bytes_available(side_);
    if(waiting == 0) return;
    std::string chunk(waiting, '\0');
    size_t got = pipe_receive(side_, chunk.data(), waiting);
    seen_.append(chunk.data(), got);
}

void CliTestTerminal::type(const std::string& bytes) {
    size_t sent = 0;
    // A pipe that closes midway ends the loop, and the bytes not yet sent are dropped.
    while(sent < bytes.size() && pipe_state(side_) == PipeStateOpen) {
        size_t room = pipe_spaces_available(side_);
        size_t now = std::min(room, bytes.size() - sent);
        if(now) sent += pipe_send(side_, bytes.data() + sent, now);
        drain();
        if(!now) vexa_delay_ms(1);
    }
}

void CliTestTerminal::discard() {
    drain();
    seen_.clear();
    mark_ = 0;
}

bool CliTestTerminal::wait_for(const std::string& text, int seconds) {
    const uint32_t start = vexa_get_tick();
    const uint32_t limit = static_cast<uint32_t>(seconds) * 1000U;
    for(;;) {
        // Searching from the mark means one prompt can't satisfy two waits.
        size_t found = seen_.find(text, mark_);
        if(found != std::string::npos) {
            mark_ = found + text.size();
            return true;
        }
        if(pipe_bytes_available(side_)) {
            drain();
            continue;
        }
        // Time is checked only once the pipe is empty, so text that has already arrived is
        // searched first.
        if(vexa_get_tick() - start > limit) return false;
        vexa_delay_ms(1);
    }
}

std::string CliTestTerminal::take() {
    std::string taken = seen_.substr(0, mark_);
    seen_.erase(0, mark_);
    mark_ = 0;
    return taken;
}

// JsonConfig's file opener, over the tests' files instead of the card.
#include "memory_stream.h"
#include "toolbox/json_config_i.h"

// The device's threads run until the process ends and may still save a setting while the static
// destructors run at exit: the files are made once and never destroyed.
std::map<std::string, std::vector<uint8_t>>& cli_test_files() {
    static auto* const files = new std::map<std::string, std::vector<uint8_t>>;
    return *files;
}

// JsonConfig frees the text with the firmware's free: it comes from the firmware heap.
extern "C" void* __wrap_calloc(size_t count, size_t size);

JsonConfigFileRead json_config_file_read(const char* path, size_t max_size, char** text, size_t* size) {
    *text = nullptr;
    *size = 0;
    const auto found = cli_test_files().find(path);
    // A path never written is missing, while an empty entry reads as Ok with size 0.
    if(found == cli_test_files().end()) return JsonConfigFileReadMissing;
    if(found->second.size() > max_size) return JsonConfigFileReadTooLarge;
    *size = found->second.size();
    *text = static_cast<char*>(__wrap_calloc(*size + 1, 1));
    if(*size) memcpy(*text, found->second.data(), *size);
    return JsonConfigFileReadOk;
}

bool json_config_file_write(const char* path, const char* text, size_t size) {
    cli_test_files()[path].assign(text, text + size);
    return true;
}

namespace {
void silent_motd(void*) {}
} // namespace

CliTestShell::CliTestShell(const char* name, CliCommandExecuteCallback command)
    : registry_(cli_registry_alloc()), pipe_(pipe_alloc(1024, 1)), shell_(nullptr), terminal_(pipe_.alices_side) {
    cli_registry_add_command_ex(registry_, name, CliCommandFlagDefault, command, nullptr, 2048);
    shell_ = cli_shell_alloc(silent_motd, nullptr, pipe_.bobs_side, registry_);
    cli_shell_free_pipe_on_exit(shell_);
    cli_shell_start(shell_);
    terminal_.wait_for(">: ");
    terminal_.take();
}

void CliTestShell::hang_up() {
    // The shell frees its own side on exit, so only this side is freed here, and only once.
    if(!hung_up_) pipe_free(pipe_.alices_side);
    hung_up_ = true;
}

CliTestShell::~CliTestShell() {
    // Hanging up comes first so that the shell ends and the join can return; the registry goes
    // last because the shell uses it.
    hang_up();
    cli_shell_join(shell_);
    cli_shell_free(shell_);
    cli_registry_free(registry_);
}

std::string CliTestShell::run(const std::string& line) {
    terminal_.type(line + "\r");
    if(!terminal_.wait_for("\r\n>: ")) return "(no prompt)";
    std::string out = terminal_.take();
    // Skips the echoed line and its CR LF, then drops the 5 characters of "\r\n>: ". For "ping"
    // answered by "pong", 15 characters arrive, head is 6 and 4 remain.
    const size_t head = line.size() + 2;
    return out.substr(head, out.size() - head - 5);
}
