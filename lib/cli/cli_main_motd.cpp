/*
 * Prints the greeting of a new shell to standard output: the framed art, a welcome text and one
 * line of build data. It keeps no state, and the caller must have standard output attached first.
 */
#include <stdio.h>

#include "cli_main_commands.h"
#include "version/version.h"

namespace {

// Escape sequence for a 24-bit foreground colour, here red 255, green 130, blue 0. The codes 91
// and 92 below are bright red and bright green.
#define FRAME "\x1b[38;2;255;130;0m"
#define NAME "\x1b[91m"
#define TAG_COLOUR "\x1b[92m"

// The product's name in block letters inside a frame; the third line carries the tag.
constexpr const char* kArt[] = {
    FRAME "+-----------------------------------+\r\n",
    FRAME "|  " NAME " _____  ____  _   _____ " FRAME "         |\r\n",
    FRAME "|  " NAME "|__  / / __ \\| | |_   _|" FRAME "  " TAG_COLOUR "> CLI" FRAME "  |\r\n",
    FRAME "|  " NAME "  / / | |  | | |   | |  " FRAME "         |\r\n",
    FRAME "|  " NAME " / /__| |__| | |___| |  " FRAME "         |\r\n",
    FRAME "|  " NAME "/_____|\\____/|_____|_|  " FRAME "         |\r\n",
    FRAME "+-----------------------------------+\r\n",
};

} // namespace

extern "C" void cli_main_motd(void* context) {
    (void)context;
    for(const char* line : kArt) printf("%s", line);
    printf("\r\n");
    // The closing \x1b[0m resets the colours, so the version line and later output appear in the
    // terminal's default.
    printf("\x1b[97mWelcome to ZOLT Bar \x1b[93mU5\x1b[97m Command Line Interface!\r\n"
           "Read the manual: docs/command-line.md\r\n"
           "Run `help` or `?` to list available commands\r\n\r\n\x1b[0m");
    const Version* version = version_get();
    printf("Firmware version: %s %s (%s%s built on %s)\r\n", version_get_gitbranch(version),
           version_get_version(version), version_get_githash(version),
           version_get_dirty_flag(version) ? "-dirty" : "", version_get_builddate(version));
    // Pushes out buffered text so that the banner appears at once.
    fflush(stdout);
}
