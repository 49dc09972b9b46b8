// How much of a host core an idle k47-sim takes on the start screen: the
// launcher and the firmware process together, over a fixed stretch of device
// time at time scale 1 and 10, from /proc/<pid>/stat (user + system time).
//
//   idle_bench [--device-seconds N] [--scales 1,10] [--sim PATH]
//
// --sim measures another build's k47-sim (an older one, for a before/after).
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr double kGoalPercent = 10.0;
constexpr double kSettleSeconds = 3.0;  // device time after "Startup complete" for the start screen

// CPU ticks (user + system) of one process, 0 once it is gone.
unsigned long long process_ticks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if(close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for(int i = 3; fields >> field; i++) {
        if(i == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
        if(i == 15) {
            stime = std::strtoull(field.c_str(), nullptr, 10);
            break;
        }
    }
    return utime + stime;
}

pid_t parent_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if(close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string state;
    pid_t ppid = 0;
    fields >> state >> ppid;
    return ppid;
}

// The process and every descendant of it.
std::vector<pid_t> tree(pid_t root) {
    std::vector<pid_t> all{root};
    DIR* d = opendir("/proc");
    if(d == nullptr) return all;
    std::vector<std::pair<pid_t, pid_t>> links;
    while(dirent* e = readdir(d)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
        if(pid > 0) links.emplace_back(pid, parent_of(pid));
    }
    closedir(d);
    for(size_t i = 0; i < all.size(); i++)
        for(const auto& [pid, ppid] : links)
            if(ppid == all[i]) all.push_back(pid);
    return all;
}

unsigned long long tree_ticks(pid_t root) {
    unsigned long long sum = 0;
    for(pid_t pid : tree(root)) sum += process_ticks(pid);
    return sum;
}

// Reads the child's output until a line holds `text`; false at the end or the deadline.
bool wait_for_line(int fd, const char* text, double timeout_s, std::string& seen) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
    size_t scanned = 0;
    for(;;) {
        if(seen.find(text, scanned > 200 ? scanned - 200 : 0) != std::string::npos) return true;
        scanned = seen.size();
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if(left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if(poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buf[4096];
        const ssize_t n = read(fd, buf, sizeof(buf));
        if(n <= 0) return false;
        seen.append(buf, static_cast<size_t>(n));
    }
}

// Keeps the child's output flowing so that it never blocks on a full pipe.
void drain(int fd) {
    char buf[4096];
    while(read(fd, buf, sizeof(buf)) > 0) {
    }
}

const char* g_sim = K47_SIM_PATH;

// Percent of a host core over `device_seconds` at `scale`; negative on failure.
double measure(double scale, double device_seconds) {
    char state[] = "/tmp/k47-idle-bench-XXXXXX";
    if(mkdtemp(state) == nullptr) return -1;
    int out[2];
    if(pipe(out) != 0) return -1;
    const pid_t pid = fork();
    if(pid == 0) {
        dup2(out[1], 1);
        dup2(out[1], 2);
        close(out[0]);
        const int null_in = open("/dev/null", O_RDONLY);
        dup2(null_in, 0);
        setenv("K47_SIM_TIME_SCALE", std::to_string(scale).c_str(), 1);
        execl(g_sim, g_sim, "--state", state, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string seen;
    if(!wait_for_line(out[0], "Startup complete", 120, seen)) {
        std::fprintf(stderr, "idle_bench: no \"Startup complete\"; seen:\n%s\n", seen.c_str());
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    std::thread drainer(drain, out[0]);
    std::this_thread::sleep_for(std::chrono::duration<double>(kSettleSeconds / scale));
    const long hz = sysconf(_SC_CLK_TCK);
    const auto t0 = std::chrono::steady_clock::now();
    const unsigned long long c0 = tree_ticks(pid);
    std::this_thread::sleep_for(std::chrono::duration<double>(device_seconds / scale));
    const unsigned long long c1 = tree_ticks(pid);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    drainer.join();
    close(out[0]);
    std::string rm = std::string("rm -rf '") + state + "'";
    if(std::system(rm.c_str()) != 0) std::fprintf(stderr, "idle_bench: %s left behind\n", state);
    return 100.0 * static_cast<double>(c1 - c0) / static_cast<double>(hz) / wall;
}

}  // namespace

int main(int argc, char** argv) {
    double device_seconds = 30;
    std::vector<double> scales{1, 10};
    for(int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        if(arg == "--device-seconds" && i + 1 < argc) {
            device_seconds = std::atof(argv[++i]);
        } else if(arg == "--scales" && i + 1 < argc) {
            scales.clear();
            std::stringstream list(argv[++i]);
            std::string s;
            while(std::getline(list, s, ',')) scales.push_back(std::atof(s.c_str()));
        } else if(arg == "--sim" && i + 1 < argc) {
            g_sim = argv[++i];
        } else if(arg.rfind("--benchmark", 0) == 0) {
            // scripts/bench passes its filters to every program: not ours.
        } else {
            std::fprintf(stderr, "usage: idle_bench [--device-seconds N] [--scales 1,10] [--sim PATH]\n");
            return 2;
        }
    }
    int failures = 0;
    for(double scale : scales) {
        const double percent = measure(scale, device_seconds);
        if(percent < 0) {
            failures++;
            continue;
        }
        std::printf("idle k47-sim on the start screen, time scale %g: %.1f %% of a host core over %g s of device "
                    "time (goal < %.0f %%, ratio to the goal %.2f)\n",
                    scale, percent, device_seconds, kGoalPercent, percent / kGoalPercent);
        std::fflush(stdout);
    }
    return failures == 0 ? 0 : 1;
}
