// The command "storage" over a pipe, the way the shell runs it (its own thread, the
// pipe as standard input and output), against the service on a real card image;
// what it wrote is read back with mtools.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "containers/pipe.h"
#include "core/kernel.h"
#include "core/thread.h"
#include "core/record.h"
#include "power.h"
#include "storage_test_support.h"
#include "vexa_hal_nvm.h"

// Runs the command on a thread of its own with one side of a pipe as its standard streams, while
// the test thread types into the other side and gathers the output in one string. The helper
// storage() makes that round trip and returns once the command has ended, so a test can look at
// the card straight afterwards. It needs the service running, which is why the calls sit inside
// with_service. Commands of one test share a card, so later ones see what earlier ones left.
// Results are checked by exact text, through the client API and, after with_service returns, by
// host tools.
extern "C" void storage_command(PipeSide* pipe, VexaString* args, void* context);
// Holds -1 until power_reboot stores a mode in it. The store comes from the command's thread, so
// the tests read it with an atomic load.
extern "C" int storage_cli_test_reboot_mode;

namespace {

using namespace storage_test;

// Lives on the stack of storage() and is read by the command's thread through a pointer; that
// holds because storage() joins the thread before it returns.
struct Run {
    PipeSide* pipe;
    std::string args;
};

// Thread body: the argument string is allocated and freed here, around the command, so the command
// only borrows it.
int32_t command_thread(void* context) {
    Run* run = static_cast<Run*>(context);
    // Must come before the command runs, or what it prints would not go into the pipe the test
    // reads.
    pipe_install_as_stdio(run->pipe);
    VexaString* args = vexa_string_alloc_set_str(run->args.c_str());
    storage_command(run->pipe, args, nullptr);
    vexa_string_free(args);
    // Pushes out text still buffered for this thread. The last drain in storage() happens after
    // the thread has stopped, so anything left in the buffer would be absent from the transcript.
    vexa_thread_stdout_flush();
    return 0;
}

// Takes only the bytes already waiting and returns at once when there are none, so the polling
// loops that call it keep going. Only the count pipe_receive reports is appended, not the whole
// chunk.
void drain(PipeSide* side, std::string* out) {
    size_t waiting = pipe_bytes_available(side);
    if(!waiting) return;
    std::string chunk(waiting, '\0');
    out->append(chunk.data(), pipe_receive(side, chunk.data(), waiting));
}

// Runs "storage <args>", typing `typed` once `after` has appeared (or at once);
// `close` breaks the pipe after typing. What the command printed.
std::string storage(const std::string& args, const std::string& typed = "", const std::string& after = "",
                    bool close = false) {
    PipeSideBundle bundle = pipe_alloc(1024, 1);
    // Bob's side goes to the command and Alice's stays with the test. The argument text is copied
    // into the struct, so it lasts as long as the thread needs it.
    Run run{bundle.bobs_side, args};
    VexaThread* thread = vexa_thread_alloc_ex("storage", 2048, command_thread, &run);
    vexa_thread_start(thread);
    std::string out;
    const uint32_t start = vexa_get_tick();
    // Draining while waiting lets the prompt arrive. The unsigned difference stays right when the
    // tick counter wraps. After 10000 ticks the typing starts anyway, and the comparison in the
    // test then shows what was printed.
    while(!after.empty() && out.find(after) == std::string::npos && vexa_get_tick() - start < 10000) {
        drain(bundle.alices_side, &out);
        vexa_delay_ms(1);
    }
    // Sends no more than the pipe has room for and drains on each pass. Otherwise a command
    // blocked on a full output pipe would stop reading while this loop waited for space, and
    // neither side would move. The 2048 bytes typed for write_chunk may thus go out in several
    // pieces.
    for(size_t sent = 0; sent < typed.size();) {
        size_t now = std::min(pipe_spaces_available(bundle.alices_side), typed.size() - sent);
        if(now) sent += pipe_send(bundle.alices_side, typed.data() + sent, now);
        drain(bundle.alices_side, &out);
        if(!now) vexa_delay_ms(1);
    }
    // Here the side is freed before the join, because the broken pipe is what ends a command that
    // still waits for input. Output printed after the last drain is not returned in this case.
    if(close) {
        pipe_free(bundle.alices_side);
        vexa_thread_join(thread);
    } else {
        // Polls the state instead of joining at once: a long answer such as the usage text could
        // fill the pipe, and the command would then wait for a reader that is itself waiting in
        // the join.
        while(vexa_thread_get_state(thread) != VexaThreadStateStopped) {
            drain(bundle.alices_side, &out);
            vexa_delay_ms(1);
        }
        vexa_thread_join(thread);
        // Picks up what the command printed between the last pass of the loop and its end.
        drain(bundle.alices_side, &out);
        pipe_free(bundle.alices_side);
    }
    vexa_thread_free(thread);
    // The command uses this side until it returns, so it is freed only after the join.
    pipe_free(bundle.bobs_side);
    return out;
}

// Expected in full when the command, the path or a needed argument is absent or cannot be parsed.
// Tabs and CR LF are part of the comparison, so a new subcommand or a changed help line has to be
// entered here too.
const std::string kUsage =
    "Usage:\r\n"
    "storage <cmd> <path> <args>\r\n"
    "The path must start with /bkp or /ext\r\n"
    "Cmd list:\r\n"
    "\twrite_chunk\t - read data from cli and append it to file, <args> should contain how many bytes you want to write\r\n"
    "\tread_chunks\t - read data from file and print file size and content to cli, <args> should contain how many bytes you want to read in block\r\n"
    "\tlist\t\t - list files and dirs\r\n"
    "\tmd5\t\t - md5 hash of the file\r\n"
    "\tstat\t\t - info about file or dir\r\n"
    "\tinfo\t\t - get FS info\r\n"
    "\ttree\t\t - list files and dirs, recursive\r\n"
    "\tread\t\t - read text from file and print file size and content to cli\r\n"
    "\twrite\t\t - read text from cli and append it to file, stops by ctrl+c\r\n"
    "\tcopy\t\t - copy file to new file, <args> must contain new path\r\n"
    "\tremove\t\t - delete the file or directory\r\n"
    "\trename\t\t - move file to new file, <args> must contain new path\r\n"
    "\tmkdir\t\t - creates a new directory\r\n"
    "\ttimestamp\t - last modification timestamp\r\n"
    "\textract\t\t - extract tar archive to destination\r\n"
    "\tformat\t\t - format filesystem on specified partition\r\n"
    "\tmkfs\t\t - create filesystem, path must be \"/\"\r\n";

TEST(StorageCli, GoldenTranscripts) {
    CardImage card;
    with_service(card, [&](Storage* storage_record) {
        ASSERT_TRUE(write_file(storage_record, "/ext/hello.txt", "Hello, card!"));
        // 4 + 5 + 6 = 15 bytes with mixed line endings. The "read" row expects this stored size,
        // although the printed text is longer after the conversion.
        ASSERT_TRUE(write_file(storage_record, "/ext/lines.txt", "one\ntwo\r\nthree\n"));
        struct Case {
            std::string args;
            std::string typed;
            std::string after;
            std::string answer;
        };
        // The rows run in order on one card and build on each other: /ext/empty is created,
        // listed, removed, and then reported as not existing. /ext/w.txt is written twice before
        // its rename. In the read_chunks row, 12 bytes in blocks of 5 come out as 5, 5 and 2, so
        // there are three prompts and each takes one key of "xyz".
        const std::vector<Case> cases = {
            {"", "", "", kUsage},
            {"list", "", "", kUsage},
            {"nope /ext", "", "", kUsage},
            {"list /", "", "", "\t[D] bkp\r\n\t[D] ext\r\n"},
            {"mkdir /ext/empty", "", "", ""},
            {"list /ext/empty", "", "", "\tEmpty\r\n"},
            {"stat /", "", "", "Storage\r\n"},
            {"stat /ext/hello.txt", "", "", "File, size: 12b\r\n"},
            {"stat /ext/empty", "", "", "Directory\r\n"},
            {"stat /ext/missing", "", "", "Storage error: file/dir not exist\r\n"},
            {"read /ext/hello.txt", "", "", "Size: 12\r\nHello, card!\r\n"},
            // Bare line feeds go out as CR LF; a CR LF stays as it is.
            {"read /ext/lines.txt", "", "", "Size: 15\r\none\r\ntwo\r\nthree\r\n\r\n"},
            {"md5 /ext/hello.txt", "", "", "b20a99418552e159672d58f7b5a171f5\r\n"},
            {"read_chunks /ext/hello.txt 0", "", "", "Size: 12\r\n\r\n"},
            {"read_chunks /ext/hello.txt 5", "xyz", "", "Size: 12\r\n\r\nReady?\r\nHello\r\nReady?\r\n, car\r\nReady?\r\nd!\r\n"},
            {"read_chunks /ext/hello.txt many", "", "", kUsage},
            {"write /ext/w.txt", "\x03", "", "Just write your text data. New line by Ctrl+Enter, exit by Ctrl+C.\r\n\r\n"},
            {"write /ext/w.txt", "ab\x03", "", "Just write your text data. New line by Ctrl+Enter, exit by Ctrl+C.\r\nab\r\n"},
            {"write_chunk /ext/chunk.bin 2048", std::string(1024, 'a') + std::string(1024, 'b'), "Ready", "Ready\r\n"},
            {"write_chunk /ext/chunk.bin x", "", "", kUsage},
            {"copy \"/ext/hello.txt\" \"/ext/a b.txt\"", "", "", ""},
            {"rename /ext/w.txt /ext/w2.txt", "", "", ""},
            {"copy /ext/hello.txt", "", "", kUsage},
            {"remove /ext/empty", "", "", ""},
            {"remove /ext/empty", "", "", "Storage error: file/dir not exist\r\n"},
            {"format /ext", "xn", "", "Formatting \"/ext\", All data will be lost! Are you sure (y/n)?\r\nCancelled.\r\n"},
            {"mkfs /", "N", "", "Creating filesystem on \"/\". All data will be lost and device will be rebooted! Are you sure (y/n)?\r\nCancelled.\r\n"},
        };
        for(const Case& c : cases) {
            SCOPED_TRACE(c.args);
            EXPECT_EQ(storage(c.args, c.typed, c.after), c.answer);
        }
        // The first write ended on Ctrl+C alone and the second appended "ab", so this also shows
        // that the Ctrl+C byte itself is not stored.
        EXPECT_EQ(read_file(storage_record, "/ext/w2.txt"), std::optional<std::string>("ab"));
        // Half 'a' and half 'b', so blocks that are lost, doubled or swapped on the way would
        // show.
        EXPECT_EQ(read_file(storage_record, "/ext/chunk.bin"),
                  std::optional<std::string>(std::string(1024, 'a') + std::string(1024, 'b')));
        EXPECT_EQ(read_file(storage_record, "/ext/a b.txt"), std::optional<std::string>("Hello, card!"));
        // Only the beginning is compared here and for the timestamp, because what follows depends
        // on the volume and the clock. The tree is searched for one line, since it lists the other
        // files as well.
        std::string stat = storage("stat /bkp");
        EXPECT_EQ(stat.find("Storage, read-only, "), 0U) << stat;
        std::string tree = storage("tree /ext");
        EXPECT_NE(tree.find("\t[F] /ext/chunk.bin 2048b\r\n"), std::string::npos) << tree;
        std::string timestamp = storage("timestamp /ext");
        EXPECT_EQ(timestamp.find("Timestamp "), 0U) << timestamp;
        // A broken pipe ends write without writing what was collected.
        storage("write /ext/lost.txt", "zz", "Ctrl+C.\r\n", true);
        EXPECT_EQ(read_file(storage_record, "/ext/lost.txt"), std::optional<std::string>(""));
    });
    EXPECT_EQ(card.fsck(2), "");
}

// info reports the volume as the client API sees it and the card's identity.
TEST(StorageCli, InfoReportsTheVolumeAndTheCard) {
    CardImage card;
    with_service(card, [&](Storage* storage_record) {
        ASSERT_TRUE(write_file(storage_record, "/ext/hello.txt", std::string(5000, 'x')));
        uint64_t total = 0, free = 0;
        bool read_only = true;
        // Asked before the command runs and with no write in between, so both see the same free
        // space.
        ASSERT_EQ(storage_common_fs_info(storage_record, "/ext", &total, &free, &read_only), FSE_OK);
        const std::string out = storage("info /ext");
        std::smatch m;
        // regex_match has to consume the whole output, so an extra or absent line fails. Groups 3
        // to 5 are the sizes checked below; any label and any of the four types are accepted.
        ASSERT_TRUE(std::regex_match(out, m,
                                     std::regex("Label: (.*)\r\nType: (FAT12|FAT16|FAT32|exFAT)\r\n"
                                                "Total: (\\d+)KiB\r\nFree: (\\d+)KiB\r\nUsed: (\\d+)KiB\r\n"
                                                "ID: 1bSM K47SD v1\\.2\r\nSN: 12345678 07/2025\r\n")))
            << out;
        // Counted in whole 1024-sector steps (512 KiB), as the volume report does.
        const uint64_t total_kib = total / 512 / 1024 * 512, free_kib = free / 512 / 1024 * 512;
        // For example, 1000000000 bytes are 1953125 sectors, which hold 1907 whole steps, so
        // 976384 KiB are expected. The integer divisions must stay in this order to drop the
        // remainder.
        EXPECT_EQ(std::stoull(m[3]), total_kib);
        EXPECT_EQ(std::stoull(m[4]), free_kib);
        // The difference of the two rounded figures, not the used bytes rounded: 1907 steps in
        // total and 1905 free give 1024 KiB used, even if the bytes in use fill just one step.
        EXPECT_EQ(std::stoull(m[5]), total_kib - free_kib);
        EXPECT_EQ(storage("info /nowhere").find("Storage error: "), 0u);
    });
}

// extract unpacks a tar made by the host's tar, listing every entry as it goes.
TEST(StorageCli, ExtractUnpacksAHostTarListingItsEntries) {
    CardImage card;
    const std::string tree = card.dir().file("tree");
    const std::string tar = card.dir().file("a.tar");
    ASSERT_EQ(fattest::run("mkdir -p " + fattest::shq(tree + "/pack/sub")).status, 0);
    { std::ofstream(tree + "/pack/one.txt") << "first file"; }
    { std::ofstream(tree + "/pack/sub/two.txt") << std::string(3000, 'z'); }
    // The streams above are temporaries closed at the end of their statements, so tar reads
    // complete files. With -C the stored names start at "pack". The 3000-byte file takes six
    // 512-byte tar blocks, the last one padded.
    ASSERT_EQ(fattest::run("tar --format=ustar -C " + fattest::shq(tree) + " -cf " + fattest::shq(tar) + " pack").status, 0);
    std::ifstream in(tar, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    // The host's own listing of the archive, in its order: the entries the command must print.
    const fattest::CmdResult listing = fattest::run("tar -tvf " + fattest::shq(tar));
    ASSERT_EQ(listing.status, 0);
    with_service(card, [&](Storage* storage_record) {
        ASSERT_TRUE(write_file(storage_record, "/ext/a.tar", bytes.str()));
        EXPECT_EQ(storage("mkdir /ext/out"), "");
        const std::string out = storage("extract /ext/a.tar /ext/out");
        std::smatch m;
        // The group captures all entry lines together, and the tick count may be any number. The
        // checks below then look for single entries, so their order does not matter.
        ASSERT_TRUE(std::regex_match(out, m,
                                     std::regex("Unpacking to /ext/out\r\n((?:\t[DF] [^\r]*\r\n)*)"
                                                "Decompression success in \\d+ ticks \r\n")))
            << out;
        std::string entries = m[1];
        for(const char* name : {"pack/one.txt", "pack/sub/two.txt"}) {
            EXPECT_NE(entries.find(std::string("\tF ") + name + "\r\n"), std::string::npos) << name << "\n" << out;
        }
        // No line end is required after the name, because tar stores a directory's name with a
        // trailing slash.
        EXPECT_NE(entries.find("\tD pack/sub"), std::string::npos) << out;
        EXPECT_EQ(read_file(storage_record, "/ext/out/pack/one.txt"), std::optional<std::string>("first file"));
        EXPECT_EQ(read_file(storage_record, "/ext/out/pack/sub/two.txt"),
                  std::optional<std::string>(std::string(3000, 'z')));
        EXPECT_EQ(storage("extract /ext/missing.tar /ext/out"), "Failed to open archive\r\n");
        EXPECT_EQ(storage("extract /ext/a.tar"), kUsage);
    });
    EXPECT_EQ(card.fsck(2), "");
    // Reads the volume behind /ext with host tools, so the unpacked file is confirmed without
    // going through the service that wrote it.
    const fattest::Tree host = card.mtools_tree(2);
    EXPECT_EQ(host.at("out/pack/sub/two.txt"), std::optional<std::string>(std::string(3000, 'z')));
}

// Confirmed, format empties the volume and mkfs lays out the card anew, resets the
// non-volatile record and reboots both chips (the power service's normal reboot).
TEST(StorageCli, ConfirmedFormatAndMkfs) {
    CardImage card;
    with_service(card, [&](Storage* storage_record) {
        static int power_record = 0;
        // Publishes a plain int under the power service's name. That is enough here because
        // power_reboot ignores the pointer it gets.
        vexa_record_create(RECORD_POWER, &power_record);
        ASSERT_TRUE(write_file(storage_record, "/ext/hello.txt", "Hello, card!"));
        // The 'x' does not answer the question; the 'y' after it does. The cancelled row in the
        // transcripts does the same with 'n'.
        EXPECT_EQ(storage("format /ext", "xy"),
                  "Formatting \"/ext\", All data will be lost! Are you sure (y/n)?\r\n"
                  "Formatting, please wait...\r\nPatition was successfully formatted.\r\n");
        EXPECT_EQ(read_file(storage_record, "/ext/hello.txt"), std::nullopt);
        EXPECT_EQ(storage("list /ext"), "\tEmpty\r\n");

        // mkfs lays out both volumes: the backup volume must be writable (sysctl
        // storage_bkp_unlock), else the service refuses.
        const std::string refused = storage("mkfs /", "y");
        EXPECT_NE(refused.find("please wait...\r\nStorage error: access denied\r\n"), std::string::npos) << refused;
        // A refused mkfs must not reboot. Nothing sets the variable back to -1, so this check
        // needs to run before any confirmed mkfs in the same process.
        EXPECT_EQ(__atomic_load_n(&storage_cli_test_reboot_mode, __ATOMIC_SEQ_CST), -1);
        storage_backup_set_readonly(storage_record, false);
        // A new file for the second attempt, so that its absence afterwards shows that this mkfs
        // emptied the volume, not the earlier format. The debug flag set below serves the same
        // purpose for the record.
        ASSERT_TRUE(write_file(storage_record, "/ext/again.txt", "again"));
        vexa_hal_nvm_init_early();  // backup SRAM writable, as the HAL's early start-up leaves it
        vexa_hal_nvm_set_flag(VexaHalNvmFlagDebug);
        EXPECT_EQ(storage("mkfs /", "Y"),
                  "Creating filesystem on \"/\". All data will be lost and device will be rebooted! Are you sure "
                  "(y/n)?\r\nCreating filesystem, please wait...\r\nFilesystem was successfully created.\r\n"
                  "Rebooting...\r\n");
        // storage() has joined the command's thread, so the mode is already stored. In these tests
        // power_reboot returns, which lets the checks below run in the same process.
        EXPECT_EQ(__atomic_load_n(&storage_cli_test_reboot_mode, __ATOMIC_SEQ_CST), PowerRebootNormal);
        EXPECT_FALSE(vexa_hal_nvm_is_flag_set(VexaHalNvmFlagDebug));
        EXPECT_EQ(read_file(storage_record, "/ext/again.txt"), std::nullopt);
        vexa_record_destroy(RECORD_POWER);
    });
    // Both volumes are exFAT now, clean for the peer's checker.
    EXPECT_EQ(card.fsck(1, true), "");
    EXPECT_EQ(card.fsck(2, true), "");
}

} // namespace
