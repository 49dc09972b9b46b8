// The ROM boot loader's emulator: its menu answered one character at a time, the
// rate change, the Kermit receiving side against the firmware's own sender, the
// image check and the verdict after the install time, and its fault switches.
#include "sim/coprocessor/rom_loader.h"

#include "runtime2_support.h"
#include "vexa_test_boot.h"

#include <kermit.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <random>
#include <string>

namespace {

using sim::coprocessor::RomLoader;
using sim::coprocessor::RomLoaderFaults;
using Bytes = std::vector<uint8_t>;

// The host's end of the line, with a clock and a rate that the tests set by hand. The callbacks
// capture this, so a Bench must stay where it was built.
struct Bench {
    std::string to_host;  // what the loader sent, not yet read
    uint32_t host_baud = 115200;
    uint64_t now = 0;
    std::unique_ptr<RomLoader> loader;
    // The file that bench_read hands to the sender, with position as the read offset.
    Bytes source;
    size_t position = 0;

    std::vector<std::string> installed;  // what the loader told of each install

    explicit Bench(const std::string& running = "") {
        RomLoader::Options o;
        // Appends, so several answers pile up until a test clears them.
        o.send = [this](const uint8_t* b, size_t n) { to_host.append(reinterpret_cast<const char*>(b), n); };
        o.host_baud = [this] { return host_baud; };
        o.now_ms = [this] { return now; };
        o.install_ms = 2000;
        o.running = running;
        o.installed = [this](const std::string& version) { installed.push_back(version); };
        loader = std::make_unique<RomLoader>(std::move(o));
        loader->boot();
    }
    // Sends one character; what the loader answered.
    std::string type(char c) {
        // Cleared first, so the result holds nothing from earlier answers.
        to_host.clear();
        loader->receive(static_cast<uint8_t>(c));
        return to_host;
    }
    // Walks the menu to the Kermit prompt of the application image at `rate` ("4" 921600).
    void to_kermit(char rate = '4', uint32_t baud = 921600, char kind = '4', char slot = '1') {
        // The zero byte stands for any character but 'U': on the start screen it brings the prompt
        // and leaves the screen as it is.
        EXPECT_NE(type('\0').find("Enter 'U'"), std::string::npos);
        EXPECT_NE(type('U').find("Change UART Baud Rate\r\n"), std::string::npos);
        EXPECT_NE(type('b').find("5 115200\r\n"), std::string::npos);
        // The loader has changed its rate by now and says nothing. The host follows on the next
        // line; otherwise its 'U' would be dropped.
        EXPECT_EQ(type(rate), "");
        host_baud = baud;
        EXPECT_EQ(type('U'), "U");
        bool ok = false;
        EXPECT_TRUE(loader->take_auto_baud(&ok));
        EXPECT_TRUE(ok);
        EXPECT_NE(type('U').find("Baud Rate was updated successfully!"), std::string::npos);
        // The success message comes without the menu. 'U' is no command on the menu screen, so it
        // makes the loader print the menu.
        EXPECT_NE(type('U').find("Enter Next Command"), std::string::npos);
        const std::string slot_prompt = type(kind);
        EXPECT_NE(slot_prompt.find(kind == 'B' ? "Enter Wireless Image No(0-f)" : "Enter M4 Image No(1-f)"),
                  std::string::npos);
        const std::string send_prompt = type(slot);
        EXPECT_NE(send_prompt.find(kind == 'B' ? "Send NWP firmware(*.rps) " : "Send MCU firmware(*.rps)"),
                  std::string::npos);
        // send_image takes whatever is in to_host as the answer to a packet, so the prompt must
        // not be left there.
        to_host.clear();
    }
};

// Copies at most size bytes and returns 0 once source is used up.
int32_t bench_read(void* ctx, uint8_t* buffer, size_t size) {
    auto* b = static_cast<Bench*>(ctx);
    const size_t n = std::min(size, b->source.size() - b->position);
    std::copy_n(b->source.begin() + static_cast<long>(b->position), n, buffer);
    b->position += n;
    return static_cast<int32_t>(n);
}

int32_t bench_send(void* ctx, const uint8_t* bytes, size_t size) {
    auto* b = static_cast<Bench*>(ctx);
    // The loader handles the bytes within this call, so its reply is already in to_host when the
    // sender gets control back.
    for(size_t k = 0; k < size; k++) b->loader->receive(bytes[k]);
    return static_cast<int32_t>(size);
}

// Sends `source` with the firmware's sender (on a booted core); true when the
// transfer ended well.
bool send_image(Bench& bench, const Bytes& source) {
    bool ok = true;
    {
        bench.source = source;
        bench.position = 0;
        const kermit_io_t io{bench_read, bench_send};
        kermit_t* kermit = kermit_alloc(&io, &bench);
        // The start already sends through bench_send, so the first answer is waiting when the loop
        // begins.
        ok = kermit_start(kermit, 2);
        for(int rounds = 0; ok && kermit_is_active(kermit) && rounds < 100000; rounds++) {
            // All of this runs in one thread, so an empty to_host means that no answer will come;
            // waiting would not help.
            if(bench.to_host.empty()) {
                ok = false;
                break;
            }
            const std::string answer = std::move(bench.to_host);
            // A moved-from string has unspecified contents. It must be emptied before the feed,
            // because the sender's next packet puts a new reply into it.
            bench.to_host.clear();
            ok = kermit_feed_serial_data(kermit, reinterpret_cast<const uint8_t*>(answer.data()), answer.size());
        }
        // A transfer that is still active, for instance after the round limit, counts as failed.
        ok = ok && !kermit_is_active(kermit);
        kermit_free(kermit);
    }
    return ok;
}

// The generator is seeded, so a failing payload comes back the same on the next run.
Bytes random_payload(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes out(n);
    for(auto& b : out) b = static_cast<uint8_t>(rng());
    return out;
}

TEST(RomLoader, ImageArrivesByteExactAndIsInstalledAfterTheInstallTime) {
    vexa_test_boot([&] {
        Bench bench;
        bench.to_kermit();
        const Bytes image = sim::coprocessor::rom_image_build("2.0.0", random_payload(20000, 7));
        ASSERT_TRUE(send_image(bench, image));
        EXPECT_EQ(bench.loader->received(), image);
        bench.to_host.clear();
        // The clock stood at 0 when the transfer ended, so the install ends at 2000. 1999 and 2000
        // test both sides of that limit.
        bench.now = 1999;
        EXPECT_TRUE(bench.loader->poll());
        EXPECT_EQ(bench.to_host, "");
        bench.now = 2000;
        EXPECT_FALSE(bench.loader->poll());
        EXPECT_NE(bench.to_host.find("Upgradation Successful"), std::string::npos);
        EXPECT_EQ(bench.loader->running_version(), "2.0.0");
        EXPECT_EQ(bench.loader->installs_ok(), 1u);
    });
}

// The version installed before this start is what runs until the next install, which is told
// to the owner (k47-sim keeps it across resets); a refused image and a network-processor image
// tell nothing.
TEST(RomLoader, TheInstalledVersionComesFromTheOwnerAndEachNewOneIsToldToIt) {
    vexa_test_boot([&] {
        Bench bench("5.0.0");
        EXPECT_EQ(bench.loader->running_version(), "5.0.0");
        bench.to_kermit();
        Bytes bad = sim::coprocessor::rom_image_build("6.0.0", random_payload(500, 3));
        // Changes the last payload byte and not the header, so the image fails on its CRC alone.
        bad.back() ^= 1;
        // The transfer itself succeeds: Kermit carries the damaged image faithfully, and it is
        // refused later, in poll.
        ASSERT_TRUE(send_image(bench, bad));
        bench.now = 2000;
        bench.loader->poll();
        EXPECT_EQ(bench.loader->running_version(), "5.0.0");
        EXPECT_TRUE(bench.installed.empty());

        Bench next("5.0.0");
        next.to_kermit();
        ASSERT_TRUE(send_image(next, sim::coprocessor::rom_image_build("6.0.1", random_payload(500, 4))));
        next.now = 2000;
        next.loader->poll();
        EXPECT_EQ(next.loader->running_version(), "6.0.1");
        EXPECT_EQ(next.installed, std::vector<std::string>{"6.0.1"});
    });
}

TEST(RomLoader, NetworkProcessorImageLeavesTheRunningVersion) {
    vexa_test_boot([&] {
        Bench bench;
        // Slot '0' is accepted for the wireless kind alone, and '3' is the menu entry for 460800.
        bench.to_kermit('3', 460800, 'B', '0');
        ASSERT_TRUE(send_image(bench, sim::coprocessor::rom_image_build("9.9.9", random_payload(300, 1))));
        bench.now = 5000;
        bench.loader->poll();
        EXPECT_NE(bench.to_host.find("Upgradation Successful"), std::string::npos);
        // The install counts as successful, but the version stays at the empty string Bench
        // started with.
        EXPECT_EQ(bench.loader->running_version(), "");
    });
}

TEST(RomLoader, ImagesThatFailTheCheckAreRefused) {
    vexa_test_boot([&] {
        Bytes good = sim::coprocessor::rom_image_build("2.0.0", random_payload(1000, 3));
        Bytes flipped = good;
        // Offset 500 lies behind the 44-byte header, in the payload, so the CRC no longer matches.
        flipped[500] ^= 0x01;
        Bytes cut = good;
        // One byte less than the header's size field states.
        cut.pop_back();
        Bytes no_magic = good;
        no_magic[0] = 'X';
        // The four images fail on different grounds: CRC, size, magic, and too short for a header.
        for(const Bytes& image : {flipped, cut, no_magic, Bytes{}}) {
            Bench bench;
            bench.to_kermit();
            ASSERT_TRUE(send_image(bench, image));
            bench.to_host.clear();
            bench.now = 2000;
            bench.loader->poll();
            EXPECT_NE(bench.to_host.find("Upgradation Failed"), std::string::npos);
            EXPECT_EQ(bench.loader->installs_failed(), 1u);
            EXPECT_EQ(bench.loader->running_version(), "");
        }
    });
}

TEST(RomLoader, BytesPassOnlyWhenBothEndsUseTheSameRate) {
    Bench bench;
    bench.type('\0');
    bench.type('U');
    bench.type('b');
    // Selects 921600 in the loader while the host stays where it was.
    bench.type('4');
    // The host stays at 115200: its leader is lost, no echo, no detection.
    EXPECT_EQ(bench.type('U'), "");
    bool ok = true;
    EXPECT_FALSE(bench.loader->take_auto_baud(&ok));
    bench.host_baud = 921600;
    // The lost 'U' left the loader on the same screen, so it is enough to send it again at the
    // right rate.
    EXPECT_EQ(bench.type('U'), "U");
}

TEST(RomLoader, AFailingRateGarblesBothWays) {
    Bench bench;
    RomLoaderFaults f;
    f.failing_baud = 921600;
    bench.loader->set_faults(f);
    bench.type('\0');
    bench.type('U');
    bench.type('b');
    bench.type('4');
    // The rates are equal here, so it is failing_baud alone that makes the loader drop the byte.
    bench.host_baud = 921600;
    EXPECT_EQ(bench.type('U'), "");
    // The 'U' was dropped before the menu saw it, so the loader still waits for it.
    EXPECT_EQ(bench.loader->screen(), RomLoader::Screen::NewRate);
}

TEST(RomLoader, SilenceAnswersNothing) {
    Bench bench;
    RomLoaderFaults f;
    f.silence = true;
    bench.loader->set_faults(f);
    EXPECT_EQ(bench.type('\0'), "");
    // Under silence the bytes are dropped on arrival, so the screen does not advance either.
    EXPECT_EQ(bench.type('U'), "");
}

TEST(RomLoader, BurstSendsTheMenuAndTheBaudListTogether) {
    Bench bench;
    RomLoaderFaults f;
    f.burst = true;
    bench.loader->set_faults(f);
    bench.type('\0');
    const std::string menu = bench.type('U');
    EXPECT_NE(menu.find("Change UART Baud Rate\r\n"), std::string::npos);
    EXPECT_NE(menu.find("5 115200\r\n"), std::string::npos);
    // The burst does not move the screen past the menu, so 'b' still works and brings the list a
    // second time.
    EXPECT_NE(bench.type('b').find("5 115200\r\n"), std::string::npos);
}

TEST(RomLoader, NakAtPacketEndsTheTransfer) {
    vexa_test_boot([&] {
        Bench bench;
        RomLoaderFaults f;
        f.nak_at_packet = 3;  // S, F, then the first data packet
        bench.loader->set_faults(f);
        bench.to_kermit();
        EXPECT_FALSE(send_image(bench, sim::coprocessor::rom_image_build("2.0.0", random_payload(1000, 5))));
        // The refusal sends the loader back to its menu, so the transfer cannot go on from there;
        // a new one has to pass through the menu again.
        EXPECT_EQ(bench.loader->screen(), RomLoader::Screen::Menu);
    });
}

TEST(RomLoader, AnInstallWithoutVerdictStaysSilent) {
    vexa_test_boot([&] {
        Bench bench;
        RomLoaderFaults f;
        f.no_verdict = true;
        bench.loader->set_faults(f);
        bench.to_kermit();
        // The last packet is acknowledged before the install begins, so the sender ends well even
        // though no verdict follows.
        ASSERT_TRUE(send_image(bench, sim::coprocessor::rom_image_build("2.0.0", random_payload(100, 5))));
        bench.to_host.clear();
        bench.now = 1000000;
        // poll returns false although the install is not over: under this fault it does not ask to
        // be called again.
        EXPECT_FALSE(bench.loader->poll());
        EXPECT_EQ(bench.to_host, "");
        EXPECT_EQ(bench.loader->screen(), RomLoader::Screen::Installing);
    });
}

TEST(RomLoader, LineNoiseInTheTransferLeavesItUsableAfterAReset) {
    vexa_test_boot([&] {
        for(uint32_t seed = 0; seed < 30; seed++) {
            Bench bench;
            bench.to_kermit();
            std::mt19937 rng(seed);
            // Noise can break off the transfer and then be read as menu keys, so the loader may be
            // on another screen or at another rate afterwards.
            for(int k = 0; k < 2000; k++) bench.loader->receive(static_cast<uint8_t>(rng()));
            // Whatever it made of the noise, after a reset it takes an image again.
            bench.loader->boot();
            // The reset puts the loader back to 115200, so the host has to return from 921600 too
            // before it walks the menu.
            bench.host_baud = 115200;
            bench.to_kermit();
            EXPECT_TRUE(send_image(bench, sim::coprocessor::rom_image_build("2.0.0", random_payload(100, seed))));
        }
    });
}

// G-Kermit as the sender (binary mode, on a pair of pipes): what the loader stores is
// the file byte for byte. The wait on it is bounded in real time: it is an outside
// process, not a simulated peripheral.
TEST(RomLoaderInterop, GKermitSendsAnImageTheLoaderInstalls) {
    if(std::system("command -v gkermit >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "gkermit is not installed (scripts/setup installs it)";
    // If the child exits early, a write to its pipe then returns an error instead of killing the
    // test process.
    signal(SIGPIPE, SIG_IGN);
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array.
    char pattern[] = "/tmp/rom_loader_interop_XXXXXX";
    const char* dir = mkdtemp(pattern);
    ASSERT_NE(dir, nullptr);
    const std::string work = dir;
    const Bytes image = sim::coprocessor::rom_image_build("3.1.0", random_payload(20000, 11));
    {
        // The inner scope closes the file, so it is complete on disk before the child opens it.
        std::ofstream out(work + "/image.rps", std::ios::binary);
        out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    }
    Bench bench;
    bench.to_kermit();
    // in carries the loader's replies to the child's standard input, and out carries the child's
    // packets back.
    int in[2], out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if(pid == 0) {
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        const int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, STDERR_FILENO);
        // The child leaves through _exit, so it does not run the test process's exit handlers. 126
        // and 127 are nonzero and fail the status check at the end.
        if(chdir(work.c_str()) != 0) _exit(126);
        execlp("gkermit", "gkermit", "-i", "-s", "image.rps", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(in[0]);
    // While the parent holds this write end, the read below could not see the end of the child's
    // output.
    close(out[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = -1;
    bool exited = false;
    while(std::chrono::steady_clock::now() < deadline) {
        pollfd p{out[0], POLLIN, 0};
        // The short wait brings the loop back to the deadline and to waitpid even when the child
        // is silent.
        if(poll(&p, 1, 50) > 0) {
            uint8_t buffer[4096];
            const ssize_t n = read(out[0], buffer, sizeof(buffer));
            // The output has ended or failed; the loop further down then collects the child.
            if(n <= 0) break;
            for(ssize_t k = 0; k < n; k++) bench.loader->receive(buffer[k]);
            size_t done = 0;
            while(done < bench.to_host.size()) {
                // A write to a pipe may take just a part, so done moves on by what was accepted.
                const ssize_t w = write(in[1], bench.to_host.data() + done, bench.to_host.size() - done);
                if(w <= 0) break;
                done += static_cast<size_t>(w);
            }
            bench.to_host.clear();
        }
        if(waitpid(pid, &status, WNOHANG) == pid) {
            // The child is collected here, and the flag keeps the next loop from waiting for it a
            // second time.
            exited = true;
            break;
        }
    }
    close(in[1]);
    // At the end of its output it exits by itself; past the bound it is ended.
    while(!exited && waitpid(pid, &status, WNOHANG) != pid) {
        if(std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            // After SIGKILL a blocking wait is short. WIFEXITED is then false, so a child that ran
            // out of time fails the test.
            waitpid(pid, &status, 0);
            break;
        }
        usleep(10000);
    }
    close(out[0]);
    std::system(("rm -rf " + work).c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Reached when the closing B packet was accepted. The clock is still 0 and poll has not run,
    // so there is no verdict yet.
    EXPECT_EQ(bench.loader->screen(), RomLoader::Screen::Installing);
    // Compared inside EXPECT_TRUE, so a failure reports the received length instead of the image
    // bytes.
    EXPECT_TRUE(bench.loader->received() == image) << bench.loader->received().size() << " bytes received";
    bench.now = 2000;
    bench.loader->poll();
    EXPECT_EQ(bench.loader->running_version(), "3.1.0");
}

}  // namespace
