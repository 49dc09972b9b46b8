/*
 * Drives a diagnostic application's thread from a test and reads back what it displays and logs. A
 * test starts the thread, inspects label texts or the log while it runs, then ends it with an exit
 * signal and frees it.
 */
#include "diag_gui_test_support.h"

#include "label_i.h"
#include "vexa_test_boot.h"

#include <sim/kernel/time.h>

#include <gtest/gtest.h>

namespace diag_test {

VexaThread* start_app(VexaThreadCallback entry, const char* name, const char* appid, void* arg, size_t stack) {
    VexaThread* app = vexa_thread_alloc_ex(name, stack, entry, arg);
    vexa_thread_set_appid(app, appid);
    vexa_thread_start(app);
    sim::kernel::time_settle();
    return app;
}

void end_app(VexaThread* app) {
    // An application that already ended by itself gets no signal; either way the state is checked
    // afterwards.
    if(vexa_thread_get_state(app) != VexaThreadStateStopped) {
        EXPECT_TRUE(vexa_thread_signal(app, VexaSignalExit, nullptr));
        sim::kernel::time_advance(50);
    }
    EXPECT_EQ(vexa_thread_get_state(app), VexaThreadStateStopped);
}

void stop_app(VexaThread* app) {
    end_app(app);
    vexa_thread_free(app);
}

namespace {

// Takes the object's own text before its children's, which gives the tree order callers compare
// against.
void collect_labels(lv_obj_t* obj, std::vector<std::string>* out) {
    if(lv_obj_check_type(obj, &lv_label_class)) out->push_back(lv_label_get_text(obj));
    for(uint32_t i = 0; i < lv_obj_get_child_count(obj); i++)
        collect_labels(lv_obj_get_child(obj, static_cast<int32_t>(i)), out);
}

} // namespace

std::vector<std::string> labels(const gui_test::Env& env, GuiDisplayId display) {
    std::vector<std::string> texts;
    env.locked([&] { collect_labels(reinterpret_cast<lv_obj_t*>(env.root(GuiLayerIdMain, display)), &texts); });
    return texts;
}

std::string plain_log() {
    const std::string log = vexa_test_log_text();
    std::string out;
    for(size_t i = 0; i < log.size(); i++) {
        // Skips from the escape character up to the closing m, so "\033[31mHi" gives "Hi".
        if(log[i] == '\033') {
            while(i < log.size() && log[i] != 'm') i++;
            continue;
        }
        if(log[i] != '\r') out += log[i];
    }
    return out;
}

} // namespace diag_test
