// The loader's and the desktop's calls the command "loader" makes, answering as the
// test sets, for the command's tests without the services' threads.
#include "desktop.h"
#include "loader.h"

extern "C" {
LoaderStatus loader_test_stop_status = LoaderStatusOk;
bool loader_test_replace_result = true;
char loader_test_replaced[64];
char loader_test_replaced_args[64];
int loader_test_replace_calls = 0;
}

#include <string.h>

#include <initializer_list>

// The applications the tests name.
bool loader_has_application(const char* name) {
    for(const char* known : {"Software Power Off", "zolt", "Canvas"})
        if(strcmp(name, known) == 0) return true;
    return false;
}

LoaderStatus loader_stop(Loader* loader) {
    (void)loader;
    return loader_test_stop_status;
}

bool desktop_replace_current_app(Desktop* desktop, const char* name, const char* args) {
    (void)desktop;
    loader_test_replace_calls++;
    strncpy(loader_test_replaced, name, sizeof(loader_test_replaced) - 1);
    strncpy(loader_test_replaced_args, args ? args : "(none)", sizeof(loader_test_replaced_args) - 1);
    return loader_test_replace_result;
}
