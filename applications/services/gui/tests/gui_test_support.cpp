/*
 * Boots the simulated core for one test body and gives it a running GUI, with either a real
 * storage service over a card image or a bare record in its place. The set-up order is fixed: log
 * capture, storage, the peers, the GUI thread, then the GUI record and a settle before the body
 * runs. The file helpers go through the storage service, so they need a run with a card image.
 */
#include "gui_test_support.h"

#include "storage_ext.h"

#include "core/record.h"
#include "core/thread.h"

#include "vexa_test_boot.h"

#include "fatfs_disk.h"
#include "fatfs_image.h"
#include "sdimage.h"

#include <sim/kernel/time.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstdio>
#include <filesystem>

namespace gui_test {

namespace {

struct TestCard {
    std::string path;
    FatfsImage* image = nullptr;
};

// At namespace scope so that the context pointer given to the board stays valid after
// storage_start returns.
TestCard test_card;

bool test_card_init(void* context) {
    auto* card = static_cast<TestCard*>(context);
    card->image = fatfs_image_open(card->path.c_str(), false);
    if(!card->image) return false;
    const FatfsBlockDevice device = fatfs_image_device(card->image);
    fatfs_disk_attach(0, &device);
    return true;
}

void test_card_info(void* context, StorageCardInfo* info) {
    (void)context;
    *info = {};
}

uint32_t test_card_timestamp(void* context) {
    (void)context;
    // A constant, so that timestamps do not depend on when the test runs.
    return 1700000000;
}

const StorageBoardApi test_board_api = {test_card_init, test_card_info, test_card_timestamp};

// What no test reads: the file-system driver keeps it and calls nothing until a file is opened.
struct StandInStorage {
    uint32_t unused;
} stand_in_storage;

// An empty path publishes only the placeholder and returns null, so Env::storage is null in such a
// run and must not be given to the file helpers.
Storage* storage_start(const std::string& image_path) {
    if(image_path.empty()) {
        vexa_record_create(RECORD_STORAGE, &stand_in_storage);
        return nullptr;
    }
    // Path and board are set before the thread starts, because test_card_init reads the path from
    // this object.
    test_card.path = image_path;
    const StorageBoard board = {&test_board_api, &test_card};
    storage_board_set(&board);
    VexaThread* thread = vexa_thread_alloc_service("StorageSrv", 8192, storage_srv, nullptr);
    vexa_thread_set_appid(thread, "storage");
    vexa_thread_start(thread);
    return static_cast<Storage*>(vexa_record_open(RECORD_STORAGE));
}

} // namespace

void Env::send(InputKey key, InputType type) const {
    InputEvent event = {key, type, 0, 1};
    vexa_pubsub_publish(peers.input_events, &event);
    sim::kernel::time_settle();
}

// A fatal gtest assertion inside `body` returns only from `body`, so the unlock still follows.
void Env::locked(const std::function<void()>& body) const {
    gui_lock(gui);
    body();
    gui_unlock(gui);
}

void run(const Options& options, const std::function<void(Env&)>& body) {
    VexaTestBoot boot;
    boot.clock = sim::kernel::ClockMode::Manual;
    vexa_test_boot(boot, [&] {
        vexa_test_log_capture();
        Env env;
        env.storage = storage_start(options.card_image);
        gui_test_peers_create(&env.peers);
        gui_test_service_start();
        env.gui = static_cast<Gui*>(vexa_record_open(RECORD_GUI));
        sim::kernel::time_settle();
        body(env);
    });
}

void run(const std::function<void(Env&)>& body) {
    run(Options{}, body);
}

Card::Card() {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/gui_test_XXXXXX";
    const char* dir = mkdtemp(pattern);
    if(!dir) {
        ADD_FAILURE() << "no temporary folder";
        return;
    }
    dir_ = dir;
    path_ = dir_ + "/card.img";
    sdimage::Layout layout;
    layout.card_bytes = uint64_t{1200000} * 512;
    layout.first_sectors = 524288;
    sdimage::Card card;
    std::string error;
    if(!card.create(path_, layout, &error)) ADD_FAILURE() << "image: " << error;
    card.close();
}

Card::~Card() {
    // With the error_code overload a failed removal is not thrown out of the destructor.
    std::error_code ignored;
    if(!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
}

bool write_file(Storage* storage, const char* path, const std::string& contents) {
    File* file = storage_file_alloc(storage);
    bool ok = storage_file_open(file, path, FSAM_WRITE, FSOM_CREATE_ALWAYS) &&
              storage_file_write(file, contents.data(), contents.size()) == contents.size();
    // The close stands on the left of && so that it runs even when the open or the write failed;
    // the other order would skip it.
    ok = storage_file_close(file) && ok;
    storage_file_free(file);
    return ok;
}

std::string grey_image_file(uint32_t w, uint32_t h, const uint8_t* pixels) {
    lv_image_header_t header = {};
    header.magic = LV_IMAGE_HEADER_MAGIC;
    header.cf = LV_COLOR_FORMAT_L8;
    header.w = w;
    header.h = h;
    // L8 takes one byte per pixel and the rows are not padded, so the stride equals the width: a 4
    // x 3 image is the header plus 12 bytes.
    header.stride = w;
    std::string file(reinterpret_cast<const char*>(&header), sizeof(header));
    file.append(reinterpret_cast<const char*>(pixels), w * h);
    return file;
}

} // namespace gui_test

namespace gui_test {

int copy_to_card(Storage* storage, const std::string& from, const std::string& to) {
    // The search starts at 1 to pass over the leading slash. For "/a/b/c" the loop makes "/a" and
    // "/a/b", and the call after it makes "/a/b/c". The results are not checked, so a folder that
    // already exists does not stop the copy.
    for(size_t at = to.find('/', 1); at != std::string::npos; at = to.find('/', at + 1))
        storage_common_mkdir(storage, to.substr(0, at).c_str());
    storage_common_mkdir(storage, to.c_str());
    int count = 0;
    for(const auto& entry : std::filesystem::directory_iterator(from)) {
        std::FILE* in = std::fopen(entry.path().c_str(), "rb");
        if(!in) return -1;
        std::string bytes;
        char buffer[4096];
        size_t n = 0;
        while((n = std::fread(buffer, 1, sizeof(buffer), in)) > 0) bytes.append(buffer, n);
        std::fclose(in);
        File* file = storage_file_alloc(storage);
        const std::string path = to + "/" + entry.path().filename().string();
        bool ok = storage_file_open(file, path.c_str(), FSAM_WRITE, FSOM_CREATE_ALWAYS) &&
                  storage_file_write(file, bytes.data(), bytes.size()) == bytes.size();
        ok = storage_file_close(file) && ok;
        storage_file_free(file);
        // The first failure ends the copy; files written before it stay on the card.
        if(!ok) return -1;
        count++;
    }
    return count;
}

} // namespace gui_test
