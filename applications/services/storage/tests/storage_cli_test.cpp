// The command "storage" over a pipe, the way the shell runs it (its own thread, the
// pipe as standard input and output), against the service on a real card image;
// what it wrote is read back with mtools.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "containers/pipe.h"
#include "core/kernel.h"
#include "core/thread.h"
#include "storage_test_support.h"

extern "C" void storage_command(PipeSide* pipe, VexaString* args, void* context);

namespace {

using namespace storage_test;

struct Run {
    PipeSide* pipe;
    std::string args;
};

int32_t command_thread(void* context) {
    Run* run = static_cast<Run*>(context);
    pipe_install_as_stdio(run->pipe);
    VexaString* args = vexa_string_alloc_set_str(run->args.c_str());
    storage_command(run->pipe, args, nullptr);
    vexa_string_free(args);
    vexa_thread_stdout_flush();
    return 0;
}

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
    Run run{bundle.bobs_side, args};
    VexaThread* thread = vexa_thread_alloc_ex("storage", 2048, command_thread, &run);
    vexa_thread_start(thread);
    std::string out;
    const uint32_t start = vexa_get_tick();
    while(!after.empty() && out.find(after) == std::string::npos && vexa_get_tick() - start < 10000) {
        drain(bundle.alices_side, &out);
        vexa_delay_ms(1);
    }
    for(size_t sent = 0; sent < typed.size();) {
        size_t now = std::min(pipe_spaces_available(bundle.alices_side), typed.size() - sent);
        if(now) sent += pipe_send(bundle.alices_side, typed.data() + sent, now);
        drain(bundle.alices_side, &out);
        if(!now) vexa_delay_ms(1);
    }
    if(close) {
        pipe_free(bundle.alices_side);
        vexa_thread_join(thread);
    } else {
        while(vexa_thread_get_state(thread) != VexaThreadStateStopped) {
            drain(bundle.alices_side, &out);
            vexa_delay_ms(1);
        }
        vexa_thread_join(thread);
        drain(bundle.alices_side, &out);
        pipe_free(bundle.alices_side);
    }
    vexa_thread_free(thread);
    pipe_free(bundle.bobs_side);
    return out;
}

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
        ASSERT_TRUE(write_file(storage_record, "/ext/lines.txt", "one\ntwo\r\nthree\n"));
        struct Case {
            std::string args;
            std::string typed;
            std::string after;
            std::string answer;
        };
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
        EXPECT_EQ(read_file(storage_record, "/ext/w2.txt"), std::optional<std::string>("ab"));
        EXPECT_EQ(read_file(storage_record, "/ext/chunk.bin"),
                  std::optional<std::string>(std::string(1024, 'a') + std::string(1024, 'b')));
        EXPECT_EQ(read_file(storage_record, "/ext/a b.txt"), std::optional<std::string>("Hello, card!"));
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

} // namespace
