// The service start-up over a table of the tests' own: one Info line with the count, then for
// each row in table order a Debug line and a service thread with the row's name, application
// id and stack, started with a null context; nothing waits for the services.
#include "services_test_firmware.h"

#include "applications.h"
#include "vexa_test_boot.h"

#include "core/log.h"
#include "core/thread_list.h"

#include <sim/kernel/time.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

struct Row {
    const char* name;
    const char* appid;
    uint32_t stack;
};
// The table's rows (services_test_firmware.cpp), not in name order.
const Row kRows[] = {{"ZuluSrv", "zulu", 2048}, {"AlphaSrv", "alpha", 4096}, {"MikeSrv", "mike", 1024}};

} // namespace

TEST(ServiceStartup, EveryRowStartsInTableOrderWithItsLogLines) {
    VexaTestBoot boot;
    boot.clock = sim::kernel::ClockMode::Manual;
    vexa_test_boot(boot, [] {
        vexa_test_log_capture();
        vexa_log_set_level(VexaLogLevelDebug);
        orvanta_init_services();  // returns without waiting for any service
        sim::kernel::time_settle();
        ASSERT_EQ(__atomic_load_n(&services_test_seen_count, __ATOMIC_SEQ_CST), 3u);

        const std::string log = vexa_test_log_text();
        size_t at = log.find("[I][SvcStartup] \x1b[0mStarting 3 services\r\n");
        ASSERT_NE(at, std::string::npos) << log;
        for(const Row& row : kRows) {
            const size_t line = log.find(std::string("[D][SvcStartup] \x1b[0mStarting service ") + row.name + "\r\n", at);
            EXPECT_NE(line, std::string::npos) << row.name << " after the previous row\n" << log;
            if(line != std::string::npos) at = line;
        }

        VexaThreadList* list = vexa_thread_list_alloc();
        ASSERT_TRUE(vexa_thread_enumerate(list));
        for(size_t i = 0; i < 3; i++) {
            const Row& row = kRows[i];
            SCOPED_TRACE(row.name);
            EXPECT_STREQ(services_test_seen[i].name, row.name);
            EXPECT_STREQ(services_test_seen[i].appid, row.appid);
            EXPECT_TRUE(services_test_seen[i].null_context);
            const VexaThreadListItem* found = nullptr;
            for(size_t k = 0; k < vexa_thread_list_size(list); k++) {
                const VexaThreadListItem* item = vexa_thread_list_get_at(list, k);
                if(std::strcmp(item->name, row.name) == 0) found = item;
            }
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(found->stack_size, row.stack);
            EXPECT_STREQ(found->app_id, row.appid);
        }
        vexa_thread_list_free(list);
    });
}

// The table this build generated keeps the start order of the full table (rows of modules the
// build lacks are left out, never moved): the storage service before everything that reads
// files, the power service before the displays, the GUI before the desktop.
TEST(ServiceTable, TheGeneratedRowsKeepTheStartOrder) {
    const char* const order[] = {
        "CliIntercomSrv", "StorageSrv",      "USBSrv",     "IntercomSrv", "PowerSrv",      "Supervisor",
        "InputSrv",       "BackDisplaySrv",  "FrontDisplaySrv", "LightSensorSrv", "AudioSrv", "WifiSrv",
        "LoaderSrv",      "StatusLightsSrv", "BleSrv",     "SntpSrv",     "MqttClientSrv", "WebSrv",
        "Gui",            "LottieSrv",       "StatusBarSrv", "DesktopSrv"};
    std::ifstream file(K47_GENERATED_TABLES);
    ASSERT_TRUE(file.good()) << K47_GENERATED_TABLES;
    std::stringstream text;
    text << file.rdbuf();
    const std::string source = text.str();
    const size_t table = source.find("ORVANTA_SERVICES[] = {");
    const size_t end = source.find("};", table);
    ASSERT_NE(table, std::string::npos);
    const std::string rows = source.substr(table, end - table);
    size_t last = 0, present = 0;
    for(const char* name : order) {
        const size_t at = rows.find(std::string("\"") + name + "\"");
        if(at == std::string::npos) continue;
        EXPECT_GT(at, last) << name << " is out of order";
        last = at;
        present++;
    }
    // Every row in the generated table is one of the full table's.
    size_t generated = 0;
    for(size_t at = rows.find("\n    {"); at != std::string::npos; at = rows.find("\n    {", at + 1)) generated++;
    EXPECT_EQ(generated, present);
    EXPECT_GE(present, 1u);
}
