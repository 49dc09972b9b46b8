// k47-sim: the simulated device from outside. It keeps the device's state
// folder and runs the firmware (k47-firmware, beside it) as a child process:
// a reset ends that process with the reset code and starts a new one over the
// same state files; power-off and halt end k47-sim with their codes. SIGTERM
// and SIGINT work the device's power switch: the firmware switches off once its
// card is idle, within a bound, or the power is cut. The firmware's console
// (USART6) is this program's standard output.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "board_scenario.h"
#include "console_pty.h"
#include "control.h"
#include "k47_exit_code.h"
#include "sd_card_image.h"
#include "sim/board/sd_card.h"
#include "sdimage.h"
#include "sim_broker.h"
#include "sim_network.h"

namespace {

constexpr const char* kDefaultStateDir = "./k47-state";
// How long the device may take to switch off before its power is cut.
constexpr unsigned kSwitchOffBoundS = 10;

volatile sig_atomic_t reset_requested = 0;
volatile sig_atomic_t stop_requested = 0;
volatile sig_atomic_t cut_requested = 0;  // 1: a second SIGINT or SIGTERM; 2: the bound ran out
volatile pid_t firmware_pid = 0;

void usage(FILE* out) {
    std::fprintf(out,
                 "usage: k47-sim [--state DIR] [--pty] [--window] [--net auto|host] [--broker] [--control PATH]\n"
                 "               [--send COMMAND] [--help]\n"
                 "  --state DIR     the device's state folder (default %s, or $K47_STATE)\n"
                 "  --pty           also connect the console to a pseudo-terminal (its path is printed)\n"
                 "  --window        open a window showing both panels (SDL2; needs a display)\n"
                 "  --net auto      the device in network namespaces of its own, reachable from this host at\n"
                 "                  10.47.N.2 (printed), when the rights allow; otherwise as --net host (default)\n"
                 "  --net host      the device's sockets on this host, its ports mapped to free local ports (logged)\n"
                 "  --broker        a cloud MQTT broker (mosquitto, TLS with device certificates) in the Wi-Fi LAN\n"
                 "                  (192.168.47.1:8883), or on 127.0.0.1 in host mode; its certificates in DIR/broker,\n"
                 "                  the device's and the broker setting put on the card\n"
                 "  --control PATH  the control socket (default DIR/control.sock)\n"
                 "  --send COMMAND  send one command to a running k47-sim's control socket, print the reply\n"
                 "Signals: SIGUSR1 presses the reset button; SIGUSR2 writes snapshots of both panels\n"
                 "(front_display.png, back_display.png in DIR); SIGINT/SIGTERM switch the device off once its card is\n"
                 "idle (exit code %d; a second one, or %u s without the device switching off, cuts the power:\n"
                 "exit code %d).\n",
                 kDefaultStateDir, K47ExitCodePowerOff, kSwitchOffBoundS, K47ExitCodePowerCut);
}

void on_reset_button(int) {
    reset_requested = 1;
    if(firmware_pid > 0) ::kill(firmware_pid, SIGKILL);
}

void on_snapshot(int) {
    if(firmware_pid > 0) ::kill(firmware_pid, SIGUSR2);
}

// The power switch: the firmware switches itself off (power_switch.cpp); asked
// again, the power goes at once.
void on_stop(int) {
    if(stop_requested) {
        if(!cut_requested) cut_requested = 1;
        if(firmware_pid > 0) ::kill(firmware_pid, SIGKILL);
        return;
    }
    stop_requested = 1;
    if(firmware_pid > 0) ::kill(firmware_pid, SIGTERM);
    ::alarm(kSwitchOffBoundS);
}

void on_switch_off_bound(int) {
    if(!cut_requested) cut_requested = 2;
    if(firmware_pid > 0) ::kill(firmware_pid, SIGKILL);
}

std::string self_dir() {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if(n <= 0) return ".";
    buf[n] = '\0';
    std::string path(buf);
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

bool make_state_dir(const std::string& dir) {
    if(::mkdir(dir.c_str(), 0755) == 0 || errno == EEXIST) {
        struct stat st {};
        return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    return false;
}

std::string absolute(const std::string& path) {
    char buf[PATH_MAX];
    if(::realpath(path.c_str(), buf) == nullptr) return path;
    return buf;
}

// The socket's path as an absolute one (its folder exists by now).
std::string absolute_socket(const std::string& path) {
    const size_t slash = path.rfind('/');
    if(slash == std::string::npos) return absolute(".") + "/" + path;
    return absolute(path.substr(0, slash == 0 ? 1 : slash)) + path.substr(slash);
}

// --send: one command to a running simulator; the reply's text on stdout,
// an error on stderr and exit code 1.
int send_command(const std::string& path, const std::string& line) {
    std::string reply;
    const bool ok = k47sim::control_send(path, line, &reply);
    if(ok) {
        reply.resize(reply.size() - 3);  // the final "ok"
        std::fputs(reply.c_str(), stdout);
        return 0;
    }
    const size_t last = reply.size() >= 2 ? reply.rfind('\n', reply.size() - 2) : std::string::npos;
    const size_t at = last == std::string::npos ? 0 : last + 1;
    std::fputs(reply.substr(0, at).c_str(), stdout);
    std::fprintf(stderr, "k47-sim: %s", reply.substr(at).c_str());
    return 1;
}

// The firmware's environment: this one, with every host library call bound as the program is
// loaded. A call bound lazily runs the dynamic linker on the calling thread the first time, a
// few KiB deep, and a task's stack figure would count it.
std::vector<std::string> firmware_environment() {
    std::vector<std::string> env;
    for(char** e = environ; *e != nullptr; e++)
        if(std::strncmp(*e, "LD_BIND_NOW=", 12) != 0) env.emplace_back(*e);
    env.emplace_back("LD_BIND_NOW=1");
    return env;
}

// A firmware process started ahead of its run and parked before its own initialisers (the
// first constructor of firmware.cpp waits on the gate): loading the program and its libraries
// overlaps the network's set-up and the run before it. Opening the gate hands it the
// environment of the run (firmware_environment() as it is then) and lets it start.
struct Parked {
    pid_t pid = -1;
    int gate = -1;  // the writing end; closed unopened, the process ends before doing anything
    struct stat program {};
};
Parked spare;

// Starts `firmware` parked; pid -1 when it cannot. The child only calls what is safe after a
// fork of a process with threads.
Parked park_firmware(const std::string& firmware) {
    Parked p;
    int gate[2];
    if(::stat(firmware.c_str(), &p.program) != 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gate) != 0) {
        std::fprintf(stderr, "k47-sim: cannot run %s: %s\n", firmware.c_str(), std::strerror(errno));
        return p;
    }
    std::vector<std::string> env = firmware_environment();
    env.push_back("K47_GATE_FD=" + std::to_string(gate[0]));
    std::vector<char*> envp;
    for(const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const pid_t launcher = ::getpid();
    const pid_t pid = ::fork();
    if(pid == 0) {
        // The firmware goes with the launcher however it ends (kill -9 included), and not
        // only through the launcher's own handlers; a launcher already gone ends it here.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if(::getppid() != launcher) ::_exit(K47ExitCodeHalt);
        ::fcntl(gate[0], F_SETFD, 0);
        ::signal(SIGUSR1, SIG_DFL);
        ::signal(SIGUSR2, SIG_IGN);  // until the firmware's snapshot handler is in place
        ::signal(SIGINT, SIG_IGN);  // the launcher decides; the terminal's ^C reaches it too
        ::signal(SIGTERM, SIG_DFL);  // until the firmware's power switch is in place
        ::signal(SIGALRM, SIG_DFL);
        ::execle(firmware.c_str(), firmware.c_str(), static_cast<char*>(nullptr), envp.data());
        std::fprintf(stderr, "k47-sim: cannot run %s: %s\n", firmware.c_str(), std::strerror(errno));
        ::_exit(127);
    }
    ::close(gate[0]);
    if(pid < 0) {
        std::perror("k47-sim: fork");
        ::close(gate[1]);
        return p;
    }
    p.pid = pid;
    p.gate = gate[1];
    return p;
}

// Ends a parked process that never ran (its gate closed unopened) and reaps it.
void discard(Parked& p) {
    if(p.pid <= 0) return;
    ::close(p.gate);
    ::kill(p.pid, SIGKILL);
    while(::waitpid(p.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    p = Parked{};
}

// Opens the gate of `p`: the run's environment, entries ended by NUL bytes. False when the
// process is gone already.
bool open_gate(Parked& p) {
    std::string message;
    for(const std::string& e : firmware_environment()) message.append(e).push_back('\0');
    bool ok = true;
    for(size_t at = 0; ok && at < message.size();) {
        const ssize_t n = ::send(p.gate, message.data() + at, message.size() - at, MSG_NOSIGNAL);
        if(n < 0 && errno == EINTR) continue;
        if(n <= 0) ok = false;
        else at += static_cast<size_t>(n);
    }
    ::close(p.gate);
    p.gate = -1;
    return ok;
}

// The parked process for the next run: the spare when it was started from the program as it
// is now (a rebuilt one is started anew), else one started now.
Parked take_parked(const std::string& firmware) {
    struct stat now {};
    if(spare.pid > 0 && (::stat(firmware.c_str(), &now) != 0 || now.st_ino != spare.program.st_ino ||
                         now.st_dev != spare.program.st_dev || now.st_mtim.tv_sec != spare.program.st_mtim.tv_sec ||
                         now.st_mtim.tv_nsec != spare.program.st_mtim.tv_nsec || now.st_size != spare.program.st_size))
        discard(spare);
    Parked p = spare.pid > 0 ? spare : park_firmware(firmware);
    spare = Parked{};
    return p;
}

// One run of the firmware until its process ends; its exit code, or the
// reset code when the reset button ended it.
int run_firmware(const std::string& firmware) {
    Parked run = take_parked(firmware);
    if(run.pid < 0) return K47ExitCodeHalt;
    const pid_t pid = run.pid;
    firmware_pid = pid;
    // A process gone before its start (its program could not run) is reaped below as any other.
    open_gate(run);
    // The next run's process loads while this one runs.
    spare = park_firmware(firmware);
    if(stop_requested) ::kill(pid, cut_requested ? SIGKILL : SIGTERM);  // asked while no firmware ran
    int status = 0;
    while(::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    firmware_pid = 0;
    if(stop_requested) {
        if(cut_requested == 2)
            std::fprintf(stderr, "k47-sim: the device did not switch off within %u s: power cut\n", kSwitchOffBoundS);
        if(cut_requested || !WIFEXITED(status) || WEXITSTATUS(status) == K47ExitCodePowerCut)
            return K47ExitCodePowerCut;
        // Switched off, or gone by a reset or halt of its own meanwhile: either way off now.
        return K47ExitCodePowerOff;
    }
    if(reset_requested) {
        reset_requested = 0;
        std::fprintf(stderr, "k47-sim: reset button pressed\n");
        return K47ExitCodeReset;
    }
    if(WIFEXITED(status) && WEXITSTATUS(status) == K47ExitCodeReset)
        std::fprintf(stderr, "k47-sim: the firmware reset the device\n");
    if(WIFEXITED(status)) return WEXITSTATUS(status);
    std::fprintf(stderr, "k47-sim: the firmware died of signal %d\n", WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    return K47ExitCodeHalt;
}

int run_until_off(const std::string& firmware);

// --broker: the certificates and the configuration, the device's files and the
// setting copied onto the card (not in use yet), the broker started.
bool start_broker(const std::string& state, k47sim::BrokerPlace* place) {
    std::string error;
    *place = k47sim::broker_place(state);
    bool ok = k47sim::broker_prepare(place, &error);
    if(ok) {
        sdimage::Card card;
        ok = card.open(state + "/" + sim::board::kSdCardImageName, false, &error) &&
             card.copy_in(place->dir + "/card", "1:/", &error);
        card.close();
        if(!ok) error = "cannot put the device's certificates on the card: " + error;
    }
    if(ok) ok = k47sim::broker_start(*place, &error);
    if(!ok) {
        std::fprintf(stderr, "k47-sim: broker: %s\n", error.c_str());
        return false;
    }
    std::fprintf(stderr, "k47-sim: %s\n", k47sim::broker_describe(*place).c_str());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const char* env_state = std::getenv("K47_STATE");
    std::string state = env_state && *env_state ? env_state : kDefaultStateDir;
    bool pty = false;
    std::string control_path;
    std::string send;
    bool sending = false;
    k47sim::NetworkMode net = k47sim::NetworkMode::Auto;
    bool broker = false;
    ::unsetenv("K47_WINDOW");  // only --window opens one
    for(int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        if(arg == "--help" || arg == "-h") {
            usage(stdout);
            return 0;
        }
        if(arg == "--state" && i + 1 < argc) {
            state = argv[++i];
        } else if(arg.rfind("--state=", 0) == 0) {
            state = arg.substr(8);
        } else if(arg == "--pty") {
            pty = true;
        } else if((arg == "--net" && i + 1 < argc) || arg.rfind("--net=", 0) == 0) {
            const std::string value = arg == "--net" ? argv[++i] : arg.substr(6);
            if(value != "auto" && value != "host") {
                usage(stderr);
                return 2;
            }
            net = value == "host" ? k47sim::NetworkMode::Host : k47sim::NetworkMode::Auto;
        } else if(arg == "--broker") {
            broker = true;
        } else if(arg == "--window") {
            ::setenv("K47_WINDOW", "1", 1);
        } else if(arg == "--control" && i + 1 < argc) {
            control_path = argv[++i];
        } else if(arg.rfind("--control=", 0) == 0) {
            control_path = arg.substr(10);
        } else if(arg == "--send" && i + 1 < argc) {
            send = argv[++i];
            sending = true;
        } else {
            usage(stderr);
            return 2;
        }
    }
    if(control_path.empty()) control_path = state + "/control.sock";
    if(sending) return send_command(control_path, send);
    if(!make_state_dir(state)) {
        std::fprintf(stderr, "k47-sim: cannot use %s as the state folder\n", state.c_str());
        return 2;
    }
    // One device a state folder: a second k47-sim on it would share the card image and take
    // over the control socket. The lock goes with this process, however it ends.
    const int state_lock = ::open((state + "/k47-sim.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if(state_lock < 0 || ::flock(state_lock, LOCK_EX | LOCK_NB) != 0) {
        std::fprintf(stderr, "k47-sim: the state folder %s is in use by another k47-sim\n", state.c_str());
        return 2;
    }
    // A power scenario kept from the last run (a flat battery, no supply) would greet this one
    // without a word: say it.
    if(const std::string carried = k47sim::board_scenario_carried_over(absolute(state)); !carried.empty())
        std::fprintf(stderr, "k47-sim: %s\n", carried.c_str());
    const unsigned card_mib = k47sim::sd_card_image_mib();
    ::setenv("K47_STATE_DIR", absolute(state).c_str(), 1);
    if(pty) {
        std::string path;
        if(!console_pty_open(&path)) return 2;
        std::fprintf(stderr, "k47-sim: console on %s\n", path.c_str());
    }
    const std::string firmware = self_dir() + "/k47-firmware";
    // The socket outlives each firmware run: a client that connects during a
    // reset is served by the next run.
    const int control_fd = k47sim::control_listen(absolute_socket(control_path));
    if(control_fd < 0) {
        std::fprintf(stderr, "k47-sim: no control socket at %s: %s\n", control_path.c_str(), std::strerror(errno));
        return 2;
    }
    ::setenv("K47_CONTROL_FD", std::to_string(control_fd).c_str(), 1);
    // The first run's process loads while the card and the network are made (before any
    // other thread of this one, which might hold a descriptor it would inherit).
    spare = park_firmware(firmware);
    // A new card is made while the network is set up: neither needs the other.
    bool card_ready = false;
    std::thread card_maker([&card_ready, state, card_mib] { card_ready = k47sim::sd_card_image_prepare(state, card_mib); });
    k47sim::network_prepare(net);
    card_maker.join();
    if(!card_ready) {
        discard(spare);
        k47sim::network_teardown();
        return 2;
    }
    k47sim::BrokerPlace broker_place;
    if(broker && !start_broker(absolute(state), &broker_place)) {
        discard(spare);
        k47sim::network_teardown();
        return 2;
    }

    struct sigaction sa {};
    sa.sa_handler = on_reset_button;
    ::sigaction(SIGUSR1, &sa, nullptr);
    sa.sa_handler = on_snapshot;
    ::sigaction(SIGUSR2, &sa, nullptr);
    sa.sa_handler = on_stop;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    sa.sa_handler = on_switch_off_bound;
    ::sigaction(SIGALRM, &sa, nullptr);

    const int code = run_until_off(firmware);
    discard(spare);
    if(broker) {
        std::string error;
        k47sim::broker_stop(broker_place, &error);
    }
    k47sim::network_teardown();
    return code;
}

namespace {

int run_until_off(const std::string& firmware) {
    for(;;) {
        if(stop_requested) {  // between two runs: nothing is left to switch off
            std::fprintf(stderr, "k47-sim: power off\n");
            return K47ExitCodePowerOff;
        }
        const int code = run_firmware(firmware);
        if(code == K47ExitCodeReset) continue;
        if(code == K47ExitCodeBootloader) {
            // Nothing answers in the ROM boot loader here; its reset starts the firmware again.
            std::fprintf(stderr, "k47-sim: ROM boot loader: no host attached, resetting\n");
            continue;
        }
        if(code == K47ExitCodePowerOff) {
            std::fprintf(stderr, "k47-sim: power off\n");
            return K47ExitCodePowerOff;
        }
        if(code == K47ExitCodePowerCut) {
            std::fprintf(stderr, "k47-sim: power cut\n");
            return K47ExitCodePowerCut;
        }
        if(code == K47ExitCodeHalt) {
            std::fprintf(stderr, "k47-sim: halted\n");
            return K47ExitCodeHalt;
        }
        std::fprintf(stderr, "k47-sim: the firmware ended with code %d\n", code);
        return code;
    }
}

}  // namespace
