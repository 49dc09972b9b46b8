// A terminal for the shell's tests: the far side of a shell's pipe, typed into
// and read back from a core thread, with waits bounded in seconds.
#pragma once

#include <string>

typedef struct PipeSide PipeSide;

class CliTestTerminal {
public:
    explicit CliTestTerminal(PipeSide* side) : side_(side) {}

    /** Sends the bytes, reading what the shell writes meanwhile so neither side stalls. */
    void type(const std::string& bytes);
    /** Reads what waits now and forgets everything read. */
    void discard();
    /** Reads until `text` shows up after what earlier waits consumed; false after `seconds`. */
    bool wait_for(const std::string& text, int seconds = 10);
    /** What arrived up to and including the last wait's text, then forgets it. */
    std::string take();
    /** Everything read so far and not taken. */
    const std::string& seen() const { return seen_; }

private:
    void drain();

    PipeSide* side_;
    std::string seen_;
    size_t mark_ = 0;
};

#include <map>
#include <vector>

/** The settings files the tests' JsonConfig reads and writes, by path. */
std::map<std::string, std::vector<uint8_t>>& cli_test_files();

#include "cli_shell.h"

/** A shell over a fresh pipe with one command in its main registry, for a command's tests. */
class CliTestShell {
public:
    CliTestShell(const char* name, CliCommandExecuteCallback command);
    ~CliTestShell();
    /** Types `line` and Enter; what the command printed (between the line's echo and the prompt). */
    std::string run(const std::string& line);
    CliTestTerminal& terminal() { return terminal_; }
    /** Closes the terminal's side, as a peer that went away does. */
    void hang_up();

private:
    CliRegistry* registry_;
    PipeSideBundle pipe_;
    bool hung_up_ = false;
    CliShell* shell_;
    CliTestTerminal terminal_;
};
