// The console's optional pseudo-terminal: k47-sim opens it once, so its path
// stays the same across simulated resets, and hands the master side to every
// firmware run in K47_CONSOLE_FD; the USART6 model copies what it sends there
// and takes what is typed there as received bytes.
#pragma once

#include <string>

// Opens the pseudo-terminal in raw mode and names its master in
// K47_CONSOLE_FD for the firmware runs; its path (for a terminal program)
// in `path`. False, with the reason on stderr, when no pty can be had.
bool console_pty_open(std::string* path);
