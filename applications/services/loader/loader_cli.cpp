// The command "loader": open an application through the desktop, or stop the running one.
#include <stdio.h>

#include "cli.h"
#include "core/record.h"
#include "desktop.h"
#include "loader.h"

namespace {

constexpr const char* kTrimmed = " \n\r\t";

void print_usage() {
    // puts adds the line feed itself, so the trailing "\r" gives the terminal a full "\r\n".
    puts("Usage:\r");
    puts("loader <cmd> <args>\r");
    puts("Cmd list:\r");
    puts("\topen <Application Name:string>\t - Open application by name\r");
    puts("\tkill\t - Kill the current application\r");
}

// The name is read first, in quotes if it has spaces, and the rest of the line becomes the
// argument: open "Loop App" two words gives the name Loop App and the argument two words.
void loader_open(Desktop* desktop, VexaString* args) {
    VexaString* name = vexa_string_alloc();
    if(!args_read_probably_quoted_string_and_trim(args, name)) {
        puts("No application provided\r");
    } else {
        vexa_string_trim(args, kTrimmed);
        // Points into `args`, so `args` must not change before the desktop call is done. An empty
        // rest is passed as no argument.
        const char* app_args = vexa_string_empty(args) ? nullptr : vexa_string_get_cstr(args);
        if(!loader_has_application(vexa_string_get_cstr(name))) {
            // Refused here: the running application is left alone for a name that starts nothing.
            printf("Application \"%s\" not found", vexa_string_get_cstr(name));
        } else if(!desktop_replace_current_app(desktop, vexa_string_get_cstr(name), app_args)) {
            printf("Failed to launch %s", vexa_string_get_cstr(name));
        }
    }
    vexa_string_free(name);
}

// Ok means that the exit signal was taken or is held for an application still setting up, so its
// thread may still be running when the message appears.
void loader_kill(Loader* loader) {
    switch(loader_stop(loader)) {
    case LoaderStatusOk: puts("App stopped successfully\r"); break;
    case LoaderStatusErrorAppNotRunning: puts("No app running\r"); break;
    case LoaderStatusErrorInternal: puts("Failed to stop: update app to support signals\r"); break;
    // Stopping yields only the three results above; this catches a status added later.
    default: printf("Failed to stop: unexpected loader status"); break;
    }
}

} // namespace

// Both records stay open for the whole command and are closed on the single way out, whichever
// branch ran. A missing or unknown subcommand prints the usage.
extern "C" void loader_cli_command(PipeSide* pipe, VexaString* args, void* context) {
    (void)pipe;
    (void)context;
    Loader* loader = static_cast<Loader*>(vexa_record_open(RECORD_LOADER));
    Desktop* desktop = static_cast<Desktop*>(vexa_record_open(RECORD_DESKTOP));
    VexaString* command = vexa_string_alloc();
    if(!args_read_string_and_trim(args, command)) {
        print_usage();
    } else if(vexa_string_equal_str(command, "open")) {
        loader_open(desktop, args);
    } else if(vexa_string_equal_str(command, "kill")) {
        loader_kill(loader);
    } else {
        print_usage();
    }
    vexa_string_free(command);
    vexa_record_close(RECORD_DESKTOP);
    vexa_record_close(RECORD_LOADER);
}
