// The graphics library's log lines go to the firmware log with the tag "Gui".
#include "gui_lvgl_port.h"

#include "core/log.h"

#include <cstdlib>
#include <cstring>

extern "C" void gui_lvgl_log_print(lv_log_level_t level, const char* buffer) {
    // The library ends its line with "\n"; the log adds its own line end.
    const size_t length = std::strlen(buffer);
    char* message = static_cast<char*>(std::malloc(length + 1));
    std::memcpy(message, buffer, length + 1);
    if(length > 0) message[length - 1] = '\0';
    VexaLogLevel vexa_level = VexaLogLevelDebug;
    switch(level) {
    case LV_LOG_LEVEL_INFO:
        vexa_level = VexaLogLevelInfo;
        break;
    case LV_LOG_LEVEL_WARN:
        vexa_level = VexaLogLevelWarn;
        break;
    case LV_LOG_LEVEL_ERROR:
        vexa_level = VexaLogLevelError;
        break;
    default:
        break;
    }
    vexa_log_print_format(vexa_level, "Gui", "%s", message);
    std::free(message);
}
