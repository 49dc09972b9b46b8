// "log", "top", "free", "free_blocks", "uptime" and "echo".
#include <stdio.h>

#include "cli.h"
#include "cli_main_commands.h"
#include "containers/pipe.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/memmgr.h"
#include "core/memmgr_heap.h"
#include "core/thread_list.h"

namespace {

// Also about the longest time that Ctrl+C waits to be noticed while logging.
constexpr uint32_t kLogPollMs = 100;
constexpr int32_t kTopIntervalDefault = 1000;

// Printed for an argument that is not a level name, which is how <log ?> works.
constexpr const char* kLogHelp[] = {
    "<log> — start logging using the current level from the system settings",
    "<log error> — only critical errors and other important messages",
    "<log warn> — non-critical errors and warnings including <log error>",
    "<log info> — non-critical information including <log warn>",
    "<log default> — the default system log level (equivalent to <log info>)",
    "<log debug> — debug information including <log info> (may impact system performance)",
    "<log trace> — system traces including <log debug> (may impact system performance)",
};

// Runs on whichever thread logs, with the log lock held: a log text that does not fit
// the pipe now is dropped, so a slow terminal never holds up the threads that log
// (the TCP/IP thread among them, which the terminal itself waits for).
void log_to_pipe(const uint8_t* data, size_t size, void* context) {
    PipeSide* pipe = static_cast<PipeSide*>(context);
    if(pipe_spaces_available(pipe) >= size) pipe_send(pipe, data, size);
}

// `hours` is the hour within the day, 0 to 23, while `total_hours` covers the whole uptime for
// output without days.
struct Clock {
    uint32_t days, hours, minutes, seconds, total_hours;
};

Clock uptime_now() {
    const uint32_t uptime = vexa_get_tick() / vexa_kernel_get_tick_frequency();
    // 100000 seconds give 1 day, 3 hours, 46 minutes and 40 seconds, with 27 total hours.
    return {uptime / 86400, (uptime / 3600) % 24, (uptime / 60) % 60, uptime % 60, uptime / 3600};
}

} // namespace

// Copies the system log to the terminal until Ctrl+C or a broken pipe. A level given as argument
// applies to the whole system, not just to this terminal, and only while the command runs.
extern "C" void cli_command_log(PipeSide* pipe, VexaString* args, void* context) {
    (void)context;
    // Read before any change, as this is the level to go back to at the end.
    const VexaLogLevel previous = vexa_log_get_level();
    bool changed = false;
    if(!vexa_string_empty(args)) {
        VexaLogLevel level;
        // An unknown level returns before the level or the handlers have been touched, so there is
        // nothing to undo.
        if(!vexa_log_level_from_string(vexa_string_get_cstr(args), &level)) {
            for(const char* line : kLogHelp) printf("%s\r\n", line);
            return;
        }
        vexa_log_set_level(level);
        changed = true;
    }
    const char* name = "unknown";
    vexa_log_level_to_string(vexa_log_get_level(), &name);
    printf("Current log level: %s\r\n", name);
    // The handler writes to the pipe directly while printf is buffered; flushing first keeps this
    // line ahead of the log text.
    fflush(stdout);
    // The handler holds the pipe, so it has to be removed before the command returns.
    const VexaLogHandler handler = {log_to_pipe, pipe};
    vexa_log_add_handler(handler);
    printf("Use <log ?> to list available log levels\r\n");
    printf("Press CTRL+C to stop...\r\n");
    fflush(stdout);
    while(!cli_is_pipe_broken_or_is_etx_next_char(pipe)) vexa_delay_ms(kLogPollMs);
    vexa_log_remove_handler(handler);
    // Without an argument the level is left alone, so a change made elsewhere in the meantime
    // survives.
    if(changed) vexa_log_set_level(previous);
}

// Redraws the thread table every `interval` milliseconds until Ctrl+C or a broken pipe; an
// interval of 0 or less prints it once.
extern "C" void cli_command_top(PipeSide* pipe, VexaString* args, void* context) {
    (void)context;
    int32_t interval = kTopIntervalDefault;
    // The result can be ignored: without a readable number the default of 1000 stays.
    args_read_int_and_trim(args, &interval);
    // One list serves all rounds, because the CPU load is worked out over the interval since the
    // previous snapshot.
    VexaThreadList* list = vexa_thread_list_alloc();
    while(!cli_is_pipe_broken_or_is_etx_next_char(pipe)) {
        vexa_thread_enumerate(list);
        // Moves the cursor to the top left and draws over the old table instead of clearing the
        // screen. A single printout stays in the normal flow of the terminal.
        if(interval > 0) printf("\x1b[1;1H");
        const Clock up = uptime_now();
        // The ESC [ 0 K at the end of a line erases what a longer line of the previous round left
        // there.
        printf("Threads: %zu, ISR Time: %0.2f%%, Uptime: %luh%lum%lus\x1b[0K\r\n", vexa_thread_list_size(list),
               static_cast<double>(vexa_thread_list_get_isr_time(list)), static_cast<unsigned long>(up.total_hours),
               static_cast<unsigned long>(up.minutes), static_cast<unsigned long>(up.seconds));
        printf("Heap: total %zu, free %zu, minimum %zu, max block %zu\x1b[0K\r\n\x1b[0K\r\n", memmgr_get_total_heap(),
               memmgr_get_free_heap(), memmgr_get_minimum_free_heap(), memmgr_heap_get_max_free_block());
        printf("%-17s %-20s %-10s %5s %12s %6s %10s %7s %5s\x1b[0K\r\n", "AppID", "Name", "State", "Prio",
               "Stack start", "Stack", "Stack Min", "Heap", "%CPU");
        for(size_t i = 0; i < vexa_thread_list_size(list); i++) {
            // The item's strings belong to the thread itself, so they are printed right after the
            // snapshot and not kept.
            const VexaThreadListItem* item = vexa_thread_list_get_at(list, i);
            printf("%-17s %-20s %-10s %5d   0x%08lx %6lu %10lu %7zu %5.1f\x1b[0K\r\n", item->app_id, item->name,
                   item->state, static_cast<int>(item->priority), static_cast<unsigned long>(item->stack_address),
                   static_cast<unsigned long>(item->stack_size), static_cast<unsigned long>(item->stack_min_free),
                   item->heap, static_cast<double>(item->cpu));
        }
        // Erases everything below the table, such as the rows of threads that have ended since the
        // last round.
        printf("\x1b[0J");
        fflush(stdout);
        if(interval <= 0) break;
        // The pipe is not looked at during this wait, so Ctrl+C takes effect when the interval is
        // over.
        vexa_delay_ms(static_cast<uint32_t>(interval));
    }
    vexa_thread_list_free(list);
}

// The figures are read one after another while other threads run, so they need not belong to the
// same moment.
extern "C" void cli_command_free(PipeSide* pipe, VexaString* args, void* context) {
    (void)pipe;
    (void)args;
    (void)context;
    printf("Free heap size: %zu\r\n", memmgr_get_free_heap());
    printf("Total heap size: %zu\r\n", memmgr_get_total_heap());
    printf("Minimum heap size: %zu\r\n", memmgr_get_minimum_free_heap());
    printf("Maximum heap block: %zu\r\n", memmgr_heap_get_max_free_block());
    printf("Pool free: %zu\r\n", memmgr_pool_get_free());
    printf("Maximum pool block: %zu\r\n", memmgr_pool_get_max_block());
}

extern "C" void cli_command_free_blocks(PipeSide* pipe, VexaString* args, void* context) {
    (void)pipe;
    (void)args;
    (void)context;
    memmgr_heap_printf_free_blocks();
}

extern "C" void cli_command_uptime(PipeSide* pipe, VexaString* args, void* context) {
    (void)pipe;
    (void)args;
    (void)context;
    // Shows days and the hour within the day, where "top" shows total hours: 27 hours appear here
    // as 01d 03h.
    const Clock up = uptime_now();
    printf("Uptime: %02lud %02luh %02lum %02lus", static_cast<unsigned long>(up.days),
           static_cast<unsigned long>(up.hours), static_cast<unsigned long>(up.minutes),
           static_cast<unsigned long>(up.seconds));
}

extern "C" void cli_command_echo(PipeSide* pipe, VexaString* args, void* context) {
    (void)pipe;
    (void)context;
    printf("%s\r\n", vexa_string_get_cstr(args));
}
