// The launcher's part of the device's network: the harness's namespaces with
// a link from this host, made once and kept across firmware runs.
#include "sim_network.h"

#include "sim_netns.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#ifndef K47_NET_SCRIPT
#error "K47_NET_SCRIPT names the harness script"
#endif

namespace k47sim {

namespace {

// Sets 0 .. max_sets-1 give the device 10.47.N.2; one per running simulator.
constexpr int max_sets = 64;

std::string made_prefix;
// The LAN's peers starting beside the firmware's boot (0: none running).
pid_t peers_pid = 0;
// Held while this simulator owns its set: a set whose lock nobody holds is a
// leftover of a simulator that was killed, and is made anew.
int set_lock = -1;
constexpr const char* lock_dir = "/run/k47-sim";

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Starts the harness script with `args`, its output on standard error when `show`; its
// process id, or -1. The launcher may have threads by now: the child only execs.
pid_t start_harness(const std::vector<std::string>& args, bool show) {
    std::string script = K47_NET_SCRIPT;
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    argv.push_back(script.data());
    for(std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int quiet = show ? -1 : ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t pid = ::fork();
    if(pid == 0) {
        ::dup2(show ? 2 : quiet, 1);
        if(!show) ::dup2(1, 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    if(quiet >= 0) ::close(quiet);
    return pid;
}

bool harness_ended_well(pid_t pid) {
    if(pid < 0) return false;
    int status = 0;
    while(::waitpid(pid, &status, 0) < 0) {
        if(errno != EINTR) return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs the harness script with `args` to its end.
bool run_harness(const std::vector<std::string>& args, bool show) {
    return harness_ended_well(start_harness(args, show));
}

// Whether this process may make network namespaces: tried on a thread of its own, whose
// namespace alone changes (and goes with it), which costs far less than a child process.
bool may_make_namespaces() {
    bool may = false;
    std::thread([&may] { may = ::unshare(CLONE_NEWNET) == 0; }).join();
    return may && (::access("/usr/sbin/ip", X_OK) == 0 || ::access("/sbin/ip", X_OK) == 0);
}

void use_host_mode(const char* why) {
    ::setenv("K47_NET_HOST", "1", 1);
    std::fprintf(stderr, "k47-sim: network: %s: host mode, the device's ports are mapped to free ports of 127.0.0.1 "
                 "(the log says which)\n", why);
}

}  // namespace

void network_prepare(NetworkMode mode) {
    const char* forced = std::getenv("K47_NET_HOST");
    const char* named = std::getenv("K47_NETNS");
    if(mode == NetworkMode::Host) {
        use_host_mode("--net host");
        return;
    }
    if(forced != nullptr && std::string(forced) == "1") {
        use_host_mode("K47_NET_HOST=1");
        return;
    }
    if(named != nullptr && *named != '\0') {
        std::fprintf(stderr, "k47-sim: network: namespace %s (K47_NETNS)\n", named);
        return;
    }
    if(!may_make_namespaces()) {
        use_host_mode("no rights for network namespaces");
        return;
    }
    for(int n = 0; n < max_sets; n++) {
        const std::string prefix = "k47s" + std::to_string(n);
        ::mkdir(lock_dir, 0755);
        const std::string lock_path = std::string(lock_dir) + "/" + prefix + ".lock";
        const int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if(lock < 0) break;
        if(::flock(lock, LOCK_EX | LOCK_NB) != 0) {
            ::close(lock);  // a running simulator's
            continue;
        }
        if(exists("/run/netns/" + prefix + "-dev") || exists("/sys/class/net/" + prefix + "h")) {
            run_harness({"down", "--prefix", prefix}, false);
        }
        // The Wi-Fi LAN's DHCP and time servers keep their files in the state folder.
        if(!netns_make_set(prefix, n)) {
            run_harness({"down", "--prefix", prefix}, false);
            ::close(lock);
            continue;
        }
        // They start while the firmware boots: its Wi-Fi reaches the LAN only once the
        // settings enable it, and its DHCP client asks again if nobody answered yet.
        const char* state = std::getenv("K47_STATE_DIR");
        if(state != nullptr && *state != '\0')
            peers_pid = start_harness({"peers", "--prefix", prefix, "--lan-peers", std::string(state) + "/lan"}, false);
        set_lock = lock;
        made_prefix = prefix;
        ::setenv("K47_NETNS", (prefix + "-dev").c_str(), 1);
        const std::string addr = "10.47." + std::to_string(n) + ".2";
        // The device's end of the link from this host (the iperf server on request listens there).
        ::setenv("K47_NET_DIRECT", addr.c_str(), 1);
        std::fprintf(stderr,
                     "k47-sim: network: the device is %s from this host (veth %sh, 10.47.%d.1 here); "
                     "namespaces %s-dev, %s-usb, %s-lan (ip netns exec %s-lan ... reaches the LAN); "
                     "the Wi-Fi LAN 192.168.47.0/24 has DHCP and time servers\n",
                     addr.c_str(), prefix.c_str(), n, prefix.c_str(), prefix.c_str(), prefix.c_str(), prefix.c_str());
        return;
    }
    use_host_mode("no free namespace set");
}

void network_peers_wait() {
    if(peers_pid <= 0) return;
    if(!harness_ended_well(peers_pid))
        std::fprintf(stderr, "k47-sim: network: the Wi-Fi LAN's DHCP and time servers did not start\n");
    peers_pid = 0;
}

void network_teardown() {
    network_peers_wait();
    if(made_prefix.empty()) return;
    run_harness({"down", "--prefix", made_prefix}, false);
    made_prefix.clear();
    ::close(set_lock);
    set_lock = -1;
}

}  // namespace k47sim
