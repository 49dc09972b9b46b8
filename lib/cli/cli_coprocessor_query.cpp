// The co-processor's command line is reached through its bridge service, which
// this build does not have yet: the query reports it unreachable.
#include "cli_main_commands.h"

extern "C" bool cli_main_coprocessor_query(PipeSide* destination, const char* command) {
    (void)destination;
    (void)command;
    return false;
}
