// The Lottie service on the simulated kernel in manual time, reading its animations from
// the card through the storage service.
#include "lottie_i.h"

#include "storage_test_support.h"
#include "vexa_test_boot.h"

#include <core/record.h>
#include <core/thread.h>
#include <sim/kernel/time.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>

using namespace storage_test;

namespace {

// A file that cannot be opened gives an empty string instead of an error; for fade.json the search
// for its frame rate in with_lottie then fails.
std::string test_file(const std::string& name) {
    std::ifstream in(std::string(K47_LOTTIE_TESTDATA) + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// What the owner's callback saw.
struct Frames {
    // Atomic because the callback writes on the service thread while the test reads on its own.
    std::atomic<int> count{0};
    std::atomic<uint32_t> pixel{0};  // at (1, 1)
    // Must be set before the task starts: on_frame uses it to find the second row.
    int32_t width = 0;
};

void on_frame(const void* canvas_buf, void* context) {
    auto* frames = static_cast<Frames*>(context);
    // Skips one full row and one pixel: index 9 for a width of 8. This relies on rows without
    // padding.
    frames->pixel = static_cast<const uint32_t*>(canvas_buf)[frames->width + 1];
    // Raised after the pixel is stored, so a test that sees the new count also sees that frame's
    // colour.
    frames->count++;
}

// Boots with manual time, starts storage and the Lottie service, and puts the test
// animations on the card.
void with_lottie(const std::function<void(LottieService*)>& body) {
    // An ASSERT that fails inside the boot lambda leaves only that lambda, so the body does not
    // run on a half-prepared card.
    CardImage card;
    VexaTestBoot boot;
    vexa_test_boot(boot, [&] {
        // Capture starts before the services do, so the log text includes the refusals that the
        // tests look for.
        vexa_test_log_capture();
        Storage* storage = service_start(card.path());
        ASSERT_TRUE(write_file(storage, "/ext/fade.json", test_file("fade.json")));
        ASSERT_TRUE(write_file(storage, "/ext/slot_box.json", test_file("slot_box.json")));
        std::string text = test_file("fade.json");
        // The broken files are made from fade.json by replacing one piece of text, so each differs
        // from a good file in one property. The ASSERT_NE guards against a changed fade.json in
        // which the text is no longer found.
        const std::string rate = "\"fr\":30";
        const size_t at = text.find(rate);
        ASSERT_NE(at, std::string::npos);
        ASSERT_TRUE(write_file(storage, "/ext/no_rate.json", std::string(text).replace(at, rate.size(), "\"fr\":0")));
        ASSERT_TRUE(
            write_file(storage, "/ext/backwards.json", std::string(text).replace(at, rate.size(), "\"fr\":-30")));
        const std::string size = "\"w\":8,\"h\":4";
        const size_t size_at = text.find(size);
        ASSERT_NE(size_at, std::string::npos);
        ASSERT_TRUE(write_file(storage, "/ext/huge.json",
                               std::string(text).replace(size_at, size.size(), "\"w\":20000,\"h\":20000")));
        VexaThread* thread = vexa_thread_alloc_ex("LottieSrv", 32768, lottie_srv, nullptr);
        vexa_thread_set_appid(thread, "lottie");
        vexa_thread_start(thread);
        auto* service = static_cast<LottieService*>(vexa_record_open(RECORD_LOTTIE));
        body(service);
        vexa_record_close(RECORD_LOTTIE);
        service_unmount(storage);
    });
}

// These split a pixel of the form 0xAARRGGBB: 0xFFFF0000 gives red 255, green 0 and blue 0.
uint32_t red(uint32_t p) { return (p >> 16) & 0xFF; }
uint32_t green(uint32_t p) { return (p >> 8) & 0xFF; }
uint32_t blue(uint32_t p) { return p & 0xFF; }

}  // namespace

// 60 frames over 2 s: 30 fps, a 33 ms period, and the frame follows the tick: past the
// last frame it wraps by taking off 59.
TEST(LottieService, PlaysInRealTimeAndWraps) {
    with_lottie([](LottieService* service) {
        Frames frames;
        frames.width = 8;
        LottieServiceTask* task = lottie_service_task_alloc(service, on_frame, &frames);
        ASSERT_NE(task, nullptr);
        LottieServiceTaskInfo info = {};
        // No source has been set, so there is no frame buffer yet and both calls answer false.
        EXPECT_FALSE(lottie_service_task_get_info(task, &info));
        EXPECT_FALSE(lottie_service_task_start(task));

        ASSERT_TRUE(lottie_service_task_set_source(task, "/ext/fade.json"));
        ASSERT_TRUE(lottie_service_task_get_info(task, &info));
        EXPECT_EQ(info.canvas_width, 8);
        EXPECT_EQ(info.canvas_height, 4);
        EXPECT_EQ(info.canvas_buf_size, 8u * 4u * 4u);
        // Reads the task's private fields directly, which lottie_i.h makes possible.
        EXPECT_FLOAT_EQ(task->fps, 30.0f);
        EXPECT_FLOAT_EQ(task->max_frame, 59.0f);

        ASSERT_TRUE(lottie_service_task_start(task));
        // Lets the pended first frame run without moving the clock on to the first timer period.
        sim::kernel::time_settle();
        EXPECT_EQ(frames.count.load(), 1);  // at once, before any period
        EXPECT_EQ(frames.pixel.load(), 0xFFFF0000u);
        EXPECT_EQ(vexa_event_loop_timer_get_interval(task->timer), 33u);

        sim::kernel::time_advance(990);  // 30 periods: frame 29.7, shown as 30
        // 30 timer frames and the one drawn at the start.
        EXPECT_EQ(frames.count.load(), 31);
        EXPECT_NEAR(task->current_frame, 29.7f, 1e-3f);
        // Frame 30 lies about halfway through the fade from red to blue, so blue is near half of
        // 255.
        EXPECT_NEAR(static_cast<int>(blue(frames.pixel.load())), 128, 4);

        sim::kernel::time_advance(1023);  // 61 periods in all: 2013 ms is frame 60.39
        // The wrap happens one period earlier, at 1980 ms: 59.4 becomes 0.4, and the last period
        // adds 0.99 to reach 1.39. That is shown as frame 1, still almost pure red.
        EXPECT_NEAR(task->current_frame, 60.39f - 59.0f, 1e-3f);
        EXPECT_GT(red(frames.pixel.load()), 0xF0u);
        lottie_service_task_free(task);
    });
}

// Covers both sides of a refusal: a task that never had a source stays without one, and a task
// that is playing falls silent.
TEST(LottieService, BadSourcesAreRefusedAndStopPlayback) {
    with_lottie([](LottieService* service) {
        Frames frames;
        frames.width = 8;
        LottieServiceTask* task = lottie_service_task_alloc(service, on_frame, &frames);
        const char* refused[] = {"/ext/absent.json", "/ext/no_rate.json", "/ext/backwards.json", "/ext/huge.json"};
        for(const char* path : refused) {
            SCOPED_TRACE(path);
            EXPECT_FALSE(lottie_service_task_set_source(task, path));
        }
        LottieServiceTaskInfo info = {};
        // None of the four refusals may leave a frame buffer behind.
        EXPECT_FALSE(lottie_service_task_get_info(task, &info));
        const std::string log = vexa_test_log_text();
        EXPECT_NE(log.find("Failed to load /ext/absent.json"), std::string::npos) << log;
        // 20000 x 20000 pixels at 4 bytes each.
        EXPECT_NE(log.find("/ext/huge.json needs a 1600000000-byte frame buffer, more than the heap can spare"),
                  std::string::npos) << log;

        // Playing, then a source that fails: the timer stops with it.
        ASSERT_TRUE(lottie_service_task_set_source(task, "/ext/fade.json"));
        ASSERT_TRUE(lottie_service_task_start(task));
        sim::kernel::time_advance(100);
        const int before = frames.count.load();
        // One frame at the start, then one each at 33, 66 and 99 ms.
        EXPECT_GE(before, 4);
        EXPECT_FALSE(lottie_service_task_set_source(task, "/ext/absent.json"));
        // Long enough for about 30 more periods, so a timer still running would show in the count.
        sim::kernel::time_advance(1000);
        EXPECT_EQ(frames.count.load(), before);
        lottie_service_task_free(task);
    });
}

TEST(LottieService, SlotOverrideRecoloursTheNextFrame) {
    with_lottie([](LottieService* service) {
        Frames frames;
        // The sampled pixel is then index 5, again at (1, 1).
        frames.width = 4;
        LottieServiceTask* task = lottie_service_task_alloc(service, on_frame, &frames);
        ASSERT_TRUE(lottie_service_task_set_source(task, "/ext/slot_box.json"));
        ASSERT_TRUE(lottie_service_task_start(task));
        sim::kernel::time_settle();
        EXPECT_GT(red(frames.pixel.load()), 0u);
        // Replaces the slot's colour with green, given as red, green, blue and alpha from 0 to 1.
        EXPECT_TRUE(lottie_service_task_override_slot(task, R"({"box_color":{"p":{"a":0,"k":[0,1,0,1]}}})"));
        // A slot name that the animation does not have is refused, and the green set before must
        // survive it.
        EXPECT_FALSE(lottie_service_task_override_slot(task, R"({"other":{"p":{"a":0,"k":[0,0,1,1]}}})"));
        // The override draws nothing by itself; the clock has to move so that the timer renders
        // the new colour.
        sim::kernel::time_advance(33);
        EXPECT_EQ(red(frames.pixel.load()), 0u);
        EXPECT_GT(green(frames.pixel.load()), 0u);
        lottie_service_task_free(task);
    });
}

// Freed right after its start: the frame pended by the start is dropped, nothing more
// reaches the owner, and the task's memory goes on the service thread.
TEST(LottieService, FreedTaskNeverCallsItsOwnerAgain) {
    with_lottie([](LottieService* service) {
        // Several rounds let a later task meet whatever an earlier one left in the loop or on the
        // heap.
        for(int round = 0; round < 3; round++) {
            Frames frames;
            frames.width = 8;
            LottieServiceTask* task = lottie_service_task_alloc(service, on_frame, &frames);
            ASSERT_TRUE(lottie_service_task_set_source(task, "/ext/fade.json"));
            ASSERT_TRUE(lottie_service_task_start(task));
            lottie_service_task_free(task);
            // Frames is still in scope here, so a late callback would be counted rather than write
            // to a dead object.
            sim::kernel::time_advance(200);
            // The loop may render the pended frame before it takes the free request, so 0 and 1
            // are both right.
            EXPECT_LE(frames.count.load(), 1);
        }
    });
}
