// The storage benchmark on the real storage service over card images made here: a new card
// with a few files, no card at all, and a card whose "/ext" is too small for the large sizes.
#include "core/thread.h"
#include "diag_gui_test_support.h"
#include "gui_test_support.h"
#include "vexa_test_boot.h"

#include <sim/kernel/time.h>
#include "sdimage.h"
#include "storage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

// Each case prepares a card image, runs the benchmark's entry on its own thread until it stops,
// and then judges it by the log text. The log is read only after the thread has ended, so lines
// can be looked for in any order. The first case also checks the file left on the card.
extern "C" int32_t storage_benchmark(void* arg);

namespace {

using diag_test::plain_log;
using gui_test::Env;

void run_benchmark() {
    VexaThread* app = vexa_thread_alloc_ex("StorageBenchmark", 4096, storage_benchmark, nullptr);
    vexa_thread_set_appid(app, "storage_benchmark");
    vexa_thread_start(app);
    // The card works in device time: move it on until the benchmark has ended (bounded).
    for(int step = 0; step < 60000 && vexa_thread_get_state(app) != VexaThreadStateStopped; step++)
        sim::kernel::time_advance(10);
    // The wait gives up after 60000 steps of 10, so a benchmark that hangs fails here. The thread
    // is freed only once it has stopped; a failed assertion leaves this helper alone, and the
    // calling test goes on.
    ASSERT_EQ(vexa_thread_get_state(app), VexaThreadStateStopped);
    EXPECT_EQ(vexa_thread_get_return_code(app), 0);
    vexa_thread_free(app);
}

bool has(const std::string& log, const std::string& line) {
    return log.find(line) != std::string::npos;
}

// The benchmark's block counts times 512: 1 gives 512, 5 gives 2560, 256 gives 131072. A change to
// its table needs the same change here.
const size_t kSizes[] = {512, 1024, 2560, 5120, 25600, 32768, 65536, 131072};

TEST(StorageBenchmark, NewCardCountsTheTreeAndTimesEverySize) {
    gui_test::Card card;
    gui_test::run({card.path()}, [](Env& env) {
        // Files and folders lie at different depths, so the totals of 2 and 2 show that the walk
        // goes down into folders and leaves "/ext" itself out. The benchmark's own file is not
        // counted, as the tree is read before the first write.
        ASSERT_TRUE(gui_test::write_file(env.storage, "/ext/a.txt", "a"));
        ASSERT_TRUE(storage_simply_mkdir(env.storage, "/ext/d1"));
        ASSERT_TRUE(storage_simply_mkdir(env.storage, "/ext/d1/d2"));
        ASSERT_TRUE(gui_test::write_file(env.storage, "/ext/d1/d2/b.bin", "bb"));
        run_benchmark();
        const std::string log = plain_log();
        EXPECT_TRUE(has(log, "[StorageBenchmark] SD card is alive"));
        EXPECT_TRUE(has(log, "[StorageBenchmark] Listing /ext directory"));
        // The line end after the number keeps a total such as 20 from matching.
        EXPECT_TRUE(has(log, "[StorageBenchmark] Total files: 2\n") || has(log, "[StorageBenchmark] Total files: 2\r"));
        EXPECT_TRUE(has(log, "[StorageBenchmark] Total directories: 2"));
        for(size_t size : kSizes) {
            EXPECT_TRUE(has(log, "[StorageBenchmark] Write " + std::to_string(size) + " bytes took ")) << size;
            EXPECT_TRUE(has(log, "[StorageBenchmark] Read " + std::to_string(size) + " bytes took ")) << size;
        }
        EXPECT_TRUE(has(log, "KiB/s ("));
        EXPECT_FALSE(has(log, "[E][StorageBenchmark]")) << log;
        FileInfo info;
        ASSERT_EQ(storage_common_stat(env.storage, "/ext/benchmark.bin", &info), FSE_OK);
        // Ten rounds of the largest size, 1310720 bytes; anything more would mean that the file
        // was not emptied between sizes.
        EXPECT_EQ(info.size, 10u * 131072u);
    });
}

TEST(StorageBenchmark, WithoutACardOnlyTheDeadLine) {
    char dir[] = "/tmp/diag_bench_XXXXXX";
    // mkdtemp writes the name it picks into the array, so the template can't be a string literal.
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string missing = std::string(dir) + "/none.img";
    gui_test::run({missing}, [](Env&) {
        run_benchmark();
        const std::string log = plain_log();
        EXPECT_TRUE(has(log, "[StorageBenchmark] SD card is dead"));
        EXPECT_FALSE(has(log, "SD card is alive"));
        EXPECT_FALSE(has(log, "Total files"));
        EXPECT_FALSE(has(log, "Write "));
    });
    std::filesystem::remove_all(dir);
}

TEST(StorageBenchmark, ASmallCardShortensTheLargeWritesAndTheirReads) {
    char dir[] = "/tmp/diag_bench_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/small.img";
    {
        sdimage::Layout layout;
        layout.first_sectors = 8192;
        // 2600 sectors are 1331200 bytes. Ten writes of 131072 need 1310720, which leaves only 40
        // sectors for the tables, so the last size runs out of room, while ten of 65536 need just
        // half as much.
        layout.card_bytes = uint64_t{8192 + 2600} * 512; // "/ext" of about 1.3 MB before its tables
        layout.fmt = FM_FAT;
        sdimage::Card card;
        std::string error;
        ASSERT_TRUE(card.create(path, layout, &error)) << error;
        card.close();
    }
    gui_test::run({path}, [](Env&) {
        run_benchmark();
        const std::string log = plain_log();
        EXPECT_TRUE(has(log, "SD card is alive"));
        EXPECT_TRUE(has(log, "Write 512 bytes took"));
        EXPECT_TRUE(has(log, "[StorageBenchmark] Tried to write 131072 bytes, wrote "));
        EXPECT_TRUE(has(log, "[StorageBenchmark] Failed to write 256 blocks"));
        // The cut-off write leaves fewer than ten whole rounds in the file, so the read comes up
        // short as well.
        EXPECT_TRUE(has(log, "[StorageBenchmark] Tried to read 131072 bytes, read "));
        EXPECT_TRUE(has(log, "[StorageBenchmark] Failed to read 256 blocks"));
        EXPECT_FALSE(has(log, "Data mismatch"));
    });
    std::filesystem::remove_all(dir);
}

} // namespace
