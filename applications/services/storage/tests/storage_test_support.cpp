/*
 * Builds card images, runs the storage service over them and reads the results back with outside
 * tools. service_start puts the image path into the one global test_card and registers the board
 * callbacks; test_card_init opens the image and attaches a block device that forwards to it while
 * counting sector writes. The card, the write counter, the cut position and the clock belong to
 * the process, so they carry over from one test to the next. with_service keeps the order: boot,
 * start, body, unmount, close.
 */
#include "storage_test_support.h"

#include "storage_i.h"
#include "storage_posix.h"

#include "core/record.h"
#include "core/thread.h"

#include "vexa_test_boot.h"

#include "fatfs_disk.h"
#include "fatfs_image.h"
#include "sdimage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>

namespace storage_test {

namespace {

// Does not advance by itself: timestamps stay the same until clock_set changes them.
std::atomic<uint32_t> clock_seconds{1700000000};

struct TestCard {
    std::string path;
    FatfsImage* image = nullptr;
    FatfsBlockDevice inner = {};
};

TestCard test_card;

// The card as the library sees it: the image, with a power cut that can be set up.
std::atomic<uint64_t> card_writes{0};
// An absolute position in card_writes, not a remaining count; -1 means no cut.
std::atomic<int64_t> card_cut_at{-1};

// Reads ignore the cut, so the card still returns what was stored before it.
bool cut_read(void* ctx, uint8_t* buf, uint32_t sector, uint32_t count) {
    const FatfsBlockDevice& d = static_cast<TestCard*>(ctx)->inner;
    return d.api->read(d.ctx, buf, sector, count);
}

bool cut_write(void* ctx, const uint8_t* buf, uint32_t sector, uint32_t count) {
    const FatfsBlockDevice& d = static_cast<TestCard*>(ctx)->inner;
    // One sector at a time: the cut falls between any two of them.
    for(uint32_t i = 0; i < count; i++) {
        // Read anew for each sector, so a cut set during a long write takes effect in the middle
        // of it.
        const int64_t cut = card_cut_at.load();
        const uint64_t n = card_writes++;
        // A dropped sector was counted above and does not fail the write: the caller goes on as if
        // the data had reached the card.
        if(cut >= 0 && n >= static_cast<uint64_t>(cut)) continue;
        if(!d.api->write(d.ctx, buf + static_cast<size_t>(i) * 512, sector + i, 1)) return false;
    }
    return true;
}

bool cut_sync(void* ctx) {
    const FatfsBlockDevice& d = static_cast<TestCard*>(ctx)->inner;
    return !d.api->sync || d.api->sync(d.ctx);
}

uint32_t cut_sector_count(void* ctx) {
    const FatfsBlockDevice& d = static_cast<TestCard*>(ctx)->inner;
    return d.api->sector_count(d.ctx);
}

uint32_t cut_block_size(void* ctx) {
    const FatfsBlockDevice& d = static_cast<TestCard*>(ctx)->inner;
    return d.api->block_size ? d.api->block_size(d.ctx) : 1;
}

bool cut_ready(void* ctx) {
    const FatfsBlockDevice& d = static_cast<TestCard*>(ctx)->inner;
    return !d.api->ready || d.api->ready(d.ctx);
}

const FatfsBlockDeviceApi cut_api = {cut_read, cut_write, cut_sync, cut_sector_count, cut_block_size, cut_ready};

bool test_card_init(void* context) {
    auto* card = static_cast<TestCard*>(context);
    if(card->path.empty()) return false;
    card->image = fatfs_image_open(card->path.c_str(), false);
    if(!card->image) return false;
    card->inner = fatfs_image_device(card->image);
    // The drive gets the wrapper, not the image's own device; otherwise writes would bypass the
    // counter and the cut.
    const FatfsBlockDevice device = {&cut_api, card};
    fatfs_disk_attach(0, &device);
    return true;
}

void test_card_info(void* context, StorageCardInfo* info) {
    (void)context;
    *info = {};
    info->manufacturer_id = 0x1b;
    // The lengths 3 and 6 include the terminating zero of each literal.
    std::memcpy(info->oem_id, "SM", 3);
    std::memcpy(info->product_name, "K47SD", 6);
    info->product_revision_major = 1;
    info->product_revision_minor = 2;
    info->product_serial_number = 0x12345678;
    info->manufacturing_month = 7;
    info->manufacturing_year = 2025;
}

uint32_t test_card_timestamp(void* context) {
    (void)context;
    return clock_seconds.load();
}

const StorageBoardApi test_board_api = {test_card_init, test_card_info, test_card_timestamp};

int32_t thread_body(void* context) {
    (*static_cast<const std::function<void()>*>(context))();
    return 0;
}

} // namespace

// dir_ is declared before path_, so it already exists when the file name is asked for. With create
// off the path stays empty, and test_card_init then fails.
CardImage::CardImage(const CardOptions& options) : path_(options.create ? dir_.file("card.img") : "") {
    if(!options.create) return;
    sdimage::Layout layout;
    // Widened before multiplying: from 8388608 sectors on, the byte count no longer fits 32 bits.
    layout.card_bytes = static_cast<uint64_t>(options.sectors) * 512;
    layout.first_sectors = options.first_sectors;
    layout.fmt = options.fmt;
    sdimage::Card card;
    std::string error;
    if(!card.create(path_, layout, &error)) ADD_FAILURE() << "image: " << error;
    card.close();
}

std::string CardImage::fsck(int number, bool exfat) const {
    return fattest::fsck_partition(path_, fattest::mbr_partition(path_, number), exfat, dir_.file("fsck.img"));
}

fattest::Tree CardImage::mtools_tree(int number) const {
    const fattest::Partition p = fattest::mbr_partition(path_, number);
    const std::string scratch = dir_.file("mtools" + std::to_string(number));
    // The folder name is fixed per partition, so files of an earlier call would still be there.
    fattest::run("rm -rf " + fattest::shq(scratch));
    const auto tree = fattest::mtools_tree(path_, static_cast<uint64_t>(p.start) * 512, scratch);
    EXPECT_TRUE(tree.has_value());
    return tree.value_or(fattest::Tree{});
}

std::optional<std::string> CardImage::mtools_read(int number, const std::string& path) const {
    const fattest::Partition p = fattest::mbr_partition(path_, number);
    const std::string out = dir_.file("mcopy.out");
    // mtools takes the volume's byte offset after "@@": a partition at sector 2048 gives 2048 *
    // 512 = 1048576. With -n an output file left by an earlier call is overwritten without a
    // question.
    const fattest::CmdResult r =
        fattest::run("mcopy -n -o -i " + fattest::shq(path_ + "@@" + std::to_string(uint64_t{p.start} * 512)) +
                     " " + fattest::shq("::" + path) + " " + fattest::shq(out));
    if(r.status != 0) return std::nullopt;
    FILE* file = std::fopen(out.c_str(), "rb");
    if(!file) return std::nullopt;
    std::string data;
    char buffer[4096];
    size_t n;
    while((n = std::fread(buffer, 1, sizeof(buffer), file)) > 0) data.append(buffer, n);
    std::fclose(file);
    return data;
}

void clock_set(uint32_t seconds) {
    clock_seconds = seconds;
}

// Turns the relative count into a position: with 100 writes counted and sectors = 5, writes 100 to
// 104 are stored and 105 onward dropped. Zero drops the very next write.
void card_cut_after(int64_t sectors) {
    card_cut_at = sectors < 0 ? -1 : static_cast<int64_t>(card_writes.load()) + sectors;
}

uint64_t card_sector_writes() {
    return card_writes.load();
}

// The path and the board are set before the thread starts, since it may need them at once. The
// record opened here is left for the caller to close.
Storage* service_start(const std::string& image_path) {
    test_card.path = image_path;
    const StorageBoard board = {&test_board_api, &test_card};
    storage_board_set(&board);
    VexaThread* thread = vexa_thread_alloc_ex("StorageSrv", 8192, storage_srv, nullptr);
    vexa_thread_set_appid(thread, "storage");
    vexa_thread_start(thread);
    return static_cast<Storage*>(vexa_record_open(RECORD_STORAGE));
}

void service_unmount(Storage* storage) {
    storage_sd_unmount(storage, "/ext");
    storage_backup_set_readonly(storage, false);
    storage_sd_unmount(storage, "/bkp");
}

// Waits for the thread to end, which is why it can be given a pointer to the caller's function
// without a copy. A null app_id sets no id.
void run_as(const char* app_id, const std::function<void()>& body) {
    VexaThread* thread = vexa_thread_alloc_ex("TestApp", 8192, thread_body, const_cast<std::function<void()>*>(&body));
    if(app_id) vexa_thread_set_appid(thread, app_id);
    vexa_thread_start(thread);
    vexa_thread_join(thread);
    vexa_thread_free(thread);
}

void with_service(const CardImage& card, const std::function<void(Storage*)>& body) {
    VexaTestBoot boot;
    // Joining a thread polls with kernel delays: the tick has to run.
    boot.clock = sim::kernel::ClockMode::Real;
    vexa_test_boot(boot, [&] {
        vexa_test_log_capture();
        Storage* storage = service_start(card.path());
        body(storage);
        service_unmount(storage);
        vexa_record_close(RECORD_STORAGE);
    });
}

bool write_file(Storage* storage, const char* path, const std::string& contents) {
    File* file = storage_file_alloc(storage);
    bool ok = storage_file_open(file, path, FSAM_WRITE, FSOM_CREATE_ALWAYS) &&
              storage_file_write(file, contents.data(), contents.size()) == contents.size();
    // The close stands left of && so that it runs even when the open or the write failed.
    ok = storage_file_close(file) && ok;
    storage_file_free(file);
    return ok;
}

// Gives nullopt when the open fails or fewer bytes arrive than the file's size.
std::optional<std::string> read_file(Storage* storage, const char* path) {
    File* file = storage_file_alloc(storage);
    std::optional<std::string> result;
    if(storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        std::string data(static_cast<size_t>(storage_file_size(file)), '\0');
        if(storage_file_read(file, data.data(), data.size()) == data.size()) result = data;
    }
    storage_file_free(file);
    return result;
}

// The C++ standard fixes the output of mt19937, so a size and seed give the same bytes everywhere,
// and a shorter pattern is a prefix of a longer one with the same seed.
std::string pattern(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    std::string data(size, '\0');
    for(char& c : data) c = static_cast<char>(random());
    return data;
}

} // namespace storage_test
