// The sender against real Kermit receivers: G-Kermit on a pair of pipes and C-Kermit on
// a pseudo-terminal line. Each stores a 20,000-byte random file, which must come out
// byte for byte. Waits on the receivers are bounded in real time: they are outside
// processes, not simulated peripherals.
#include "kermit.h"
#include "vexa_test_boot.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

// Generous: a transfer takes well under a second; this only ends a hung receiver.
constexpr auto peer_bound = std::chrono::seconds(60);

bool have_program(const char* name) {
    const std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

std::string make_dir(const std::string& parent, const char* name) {
    const std::string path = parent + "/" + name;
    mkdir(path.c_str(), 0700);
    return path;
}

std::string temp_dir() {
    char pattern[] = "/tmp/kermit_interop_XXXXXX";
    const char* dir = mkdtemp(pattern);
    return dir ? dir : "";
}

// A receiver process: the sender writes to `to_peer` and reads `from_peer`.
struct Peer {
    pid_t pid = -1;
    int to_peer = -1;
    int from_peer = -1;
    std::string received_dir;
    Clock::time_point deadline = Clock::now() + peer_bound;
    Bytes source;
    size_t position = 0;
};

int32_t peer_read_source(void* context, uint8_t* buffer, size_t size) {
    Peer* peer = static_cast<Peer*>(context);
    const size_t n = std::min(size, peer->source.size() - peer->position);
    std::memcpy(buffer, peer->source.data() + peer->position, n);
    peer->position += n;
    return static_cast<int32_t>(n);
}

int32_t peer_send(void* context, const uint8_t* bytes, size_t size) {
    Peer* peer = static_cast<Peer*>(context);
    size_t done = 0;
    while(done < size && Clock::now() < peer->deadline) {
        pollfd p{peer->to_peer, POLLOUT, 0};
        if(poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = write(peer->to_peer, bytes + done, size - done);
        if(n < 0) {
            if(errno == EAGAIN || errno == EINTR) continue;
            break;
        }
        done += static_cast<size_t>(n);
    }
    return static_cast<int32_t>(done);
}

// Runs the transfer to its end: every byte the receiver sends is fed to the sender.
void transfer(Peer& peer) {
    const kermit_io_t io{peer_read_source, peer_send};
    kermit_t* kermit = kermit_alloc(&io, &peer);
    // The receiver's own time-out is set long, so a loaded machine never makes it resend.
    EXPECT_TRUE(kermit_start(kermit, 60));
    uint8_t buffer[512];
    while(kermit_is_active(kermit) && Clock::now() < peer.deadline) {
        pollfd p{peer.from_peer, POLLIN, 0};
        if(poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = read(peer.from_peer, buffer, sizeof(buffer));
        if(n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if(n <= 0) {
            ADD_FAILURE() << "receiver closed the line";
            break;
        }
        if(!kermit_feed_serial_data(kermit, buffer, static_cast<size_t>(n))) {
            ADD_FAILURE() << "sender refused the receiver's answer";
            break;
        }
    }
    EXPECT_FALSE(kermit_is_active(kermit)) << "transfer did not finish in time";
    kermit_free(kermit);
}

// The receiver's exit status once it has ended by itself within the bound.
int wait_for_exit(Peer& peer) {
    int status = 0;
    while(Clock::now() < peer.deadline) {
        if(waitpid(peer.pid, &status, WNOHANG) == peer.pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(peer.pid, SIGKILL);
    waitpid(peer.pid, &status, 0);
    ADD_FAILURE() << "receiver did not end";
    return -1;
}

// The one file the receiver stored, whatever case it gave the name.
Bytes received_file(const std::string& dir) {
    std::vector<std::string> names;
    if(DIR* d = opendir(dir.c_str())) {
        while(dirent* e = readdir(d)) {
            if(e->d_name[0] != '.') names.push_back(e->d_name);
        }
        closedir(d);
    }
    if(names.size() != 1) {
        ADD_FAILURE() << names.size() << " files received";
        return {};
    }
    std::string lower = names[0];
    for(char& c : lower) c = static_cast<char>(tolower(c));
    EXPECT_EQ(lower, "firmwa.rps");
    std::ifstream in(dir + "/" + names[0], std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes random_image() {
    std::mt19937 random(20000);
    Bytes image(20000);
    for(uint8_t& b : image) b = static_cast<uint8_t>(random());
    return image;
}

std::string read_all(int fd) {
    std::string text;
    char buffer[256];
    ssize_t n;
    while((n = read(fd, buffer, sizeof(buffer))) > 0) text.append(buffer, static_cast<size_t>(n));
    return text;
}

// G-Kermit in binary mode, its standard input and output being the line.
TEST(KermitInterop, GKermitReceivesTheImageByteExact) {
    if(!have_program("gkermit")) GTEST_SKIP() << "gkermit is not installed (scripts/setup installs it)";
    signal(SIGPIPE, SIG_IGN);
    const std::string work = temp_dir();
    ASSERT_FALSE(work.empty());
    Peer peer;
    peer.received_dir = make_dir(work, "received");
    peer.source = random_image();
    int in[2], out[2], err[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    ASSERT_EQ(pipe(err), 0);
    peer.pid = fork();
    ASSERT_GE(peer.pid, 0);
    if(peer.pid == 0) {
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        if(chdir(peer.received_dir.c_str()) != 0) _exit(126);
        execlp("gkermit", "gkermit", "-i", "-r", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    peer.to_peer = in[1];
    peer.from_peer = out[0];
    // It announces itself once it reads the line.
    std::string banner;
    while(banner.find("READY TO RECEIVE") == std::string::npos && Clock::now() < peer.deadline) {
        pollfd p{err[0], POLLIN, 0};
        if(poll(&p, 1, 100) <= 0) continue;
        char buffer[256];
        const ssize_t n = read(err[0], buffer, sizeof(buffer));
        if(n <= 0) break;
        banner.append(buffer, static_cast<size_t>(n));
    }
    ASSERT_NE(banner.find("READY TO RECEIVE"), std::string::npos) << banner;

    vexa_test_boot([&] { transfer(peer); });
    close(peer.to_peer);
    EXPECT_EQ(wait_for_exit(peer), 0) << read_all(err[0]);
    EXPECT_TRUE(received_file(peer.received_dir) == peer.source) << "received file differs";
    close(peer.from_peer);
    close(err[0]);
    std::system(("rm -rf " + work).c_str());
}

// C-Kermit on the slave side of a pseudo-terminal, as on a serial port.
TEST(KermitInterop, CKermitReceivesTheImageByteExact) {
    if(!have_program("kermit")) GTEST_SKIP() << "C-Kermit is not installed (scripts/setup installs it)";
    signal(SIGPIPE, SIG_IGN);
    const std::string work = temp_dir();
    ASSERT_FALSE(work.empty());
    Peer peer;
    peer.received_dir = make_dir(work, "received");
    const std::string log_path = work + "/kermit.log";
    peer.source = random_image();

    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string slave_path = ptsname(master);
    // Raw from the start, so nothing written before C-Kermit sets the line up is changed;
    // at 9600 baud, so its own setting (115200) shows when it has.
    const int slave = open(slave_path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    termios t{};
    ASSERT_EQ(tcgetattr(slave, &t), 0);
    cfmakeraw(&t);
    cfsetspeed(&t, B9600);
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &t), 0);
    termios m{};
    ASSERT_EQ(tcgetattr(master, &m), 0);
    cfmakeraw(&m);
    ASSERT_EQ(tcsetattr(master, TCSANOW, &m), 0);

    peer.pid = fork();
    ASSERT_GE(peer.pid, 0);
    if(peer.pid == 0) {
        setsid();
        const int null_fd = open("/dev/null", O_RDONLY);
        const int log_fd = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(null_fd, STDIN_FILENO);
        dup2(log_fd, STDOUT_FILENO);
        dup2(log_fd, STDERR_FILENO);
        if(chdir(peer.received_dir.c_str()) != 0) _exit(126);
        execlp("kermit", "kermit", "-Y", "-B", "-l", slave_path.c_str(), "-b", "115200", "-8", "-p", "n", "-i", "-r",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    peer.to_peer = master;
    peer.from_peer = master;
    while(Clock::now() < peer.deadline) {
        termios now{};
        if(tcgetattr(slave, &now) == 0 && cfgetospeed(&now) == B115200) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    vexa_test_boot([&] { transfer(peer); });
    std::ifstream log_in(log_path);
    const std::string log((std::istreambuf_iterator<char>(log_in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(wait_for_exit(peer), 0) << log;
    EXPECT_TRUE(received_file(peer.received_dir) == peer.source) << "received file differs\n" << log;
    close(slave);
    close(master);
    std::system(("rm -rf " + work).c_str());
}

} // namespace
