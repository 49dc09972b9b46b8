// The warnings' table: texts, whether they hold every key, and the repair
// that OK starts.
#include "supervisor_i.h"

extern "C" {

void supervisor_make_filesystem(Supervisor* supervisor);
void supervisor_format_backup(Supervisor* supervisor);
void supervisor_format_external(Supervisor* supervisor);

const SupervisorWarning supervisor_warnings[SupervisorWarningTypeMax] = {
    {"Battery not present\nConnect battery", "Battery not present\nPlease connect battery\n>_<", true, nullptr},
    {"Connect charger\nPower off in 30 sec.", "Battery critical\nPlease connect charger\nPower off in 30 sec.", false,
     nullptr},
    {"No partitions\nPress OK to format", "Incorrect partitions\nPress OK to format\nDevice will reboot", true,
     supervisor_make_filesystem},
    {"Backup corrupted\nPress OK to format", "Backup partition corrupted\nPress OK to format\nDevice will reboot",
     true, supervisor_format_backup},
    {"Partition corrupted\nPress OK to format", "Main partition corrupted\nPress OK to format\nDevice will reboot",
     true, supervisor_format_external},
    {"Battery low", "Battery low", false, nullptr},
    // The link goes on after an error (a corrupt frame is dropped, a handshake brings back
    // what a fault stopped): the warning stays, the keys stay with the applications.
    {"Intercom error\nUpdate firmware", "Intercom error\nPlease update firmware", false, nullptr},
};

int supervisor_get_topmost_warning(uint32_t warnings) {
    for(int i = 0; i < SupervisorWarningTypeMax; i++) {
        if(warnings & (1U << i)) return i;
    }
    return -1;
}

}  // extern "C"
