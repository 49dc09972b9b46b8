#include "console_pty.h"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

bool console_pty_open(std::string* path) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if(master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        std::fprintf(stderr, "k47-sim: no pseudo-terminal for the console: %s\n", std::strerror(errno));
        if(master >= 0) ::close(master);
        return false;
    }
    const char* name = ::ptsname(master);
    if(name == nullptr) {
        std::fprintf(stderr, "k47-sim: no pseudo-terminal for the console: %s\n", std::strerror(errno));
        ::close(master);
        return false;
    }
    *path = name;
    // Keep the terminal side open here: the console survives a terminal
    // program closing it, and bytes pass unchanged (raw mode).
    const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if(slave >= 0) {
        struct termios tio {};
        if(::tcgetattr(slave, &tio) == 0) {
            ::cfmakeraw(&tio);
            ::tcsetattr(slave, TCSANOW, &tio);
        }
    }
    // The firmware never waits for a reader: bytes nobody takes are dropped.
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    ::setenv("K47_CONSOLE_FD", std::to_string(master).c_str(), 1);
    return true;
}
