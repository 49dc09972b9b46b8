#include "vexa_hal_console_early.h"

#include <cerrno>
#include <unistd.h>

// The simulated device has no console UART model yet: its console is the
// process's standard output, written unbuffered so a halt loses nothing.
extern "C" void vexa_hal_console_early_tx(const uint8_t* data, size_t size, void* context) {
    (void)context;
    while(size > 0U) {
        const ssize_t written = write(STDOUT_FILENO, data, size);
        if(written < 0) {
            if(errno == EINTR) continue;
            return;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
}
