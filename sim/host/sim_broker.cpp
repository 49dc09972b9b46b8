/*
 * Runs a mosquitto broker for the simulated device and keeps its state in files of
 * "<state>/broker", so that separate calls agree. broker_place says where the broker belongs, from
 * place.txt if it can be read, else from the environment. broker_prepare makes the certificates,
 * picks the ports in host mode and writes place.txt, the configuration and the card's tree. It
 * changes the place it is given, and broker_start needs that updated place and the written
 * configuration. Start, stop and describe find the process through broker_pid, which reads
 * mosquitto's pid file afresh on each call.
 */
#include "sim_broker.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace k47sim {

namespace {

// mosquitto starts and ends within milliseconds; the bound only keeps a broken
// one from holding the launcher or the control socket.
constexpr auto kBrokerWait = std::chrono::seconds(10);
// Must stay the address netns_make_set gives "lan0": the TLS listener binds it inside that
// namespace.
constexpr const char* kLanAddr = "192.168.47.1";

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::string read_all(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool write_all(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

// Runs argv and waits for it; true when it ended with 0. Its output goes to `log`.
bool run(const std::vector<std::string>& args, const std::string& log) {
    const pid_t pid = ::fork();
    if(pid < 0) return false;
    if(pid == 0) {
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if(fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        std::vector<char*> argv;
        // execvp wants writable strings; `argv` points into this copy, so the copy must not change
        // once the pointers are taken.
        std::vector<std::string> copy = args;
        for(std::string& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    while(::waitpid(pid, &status, 0) < 0) {
    }
    // A program that cannot be started leaves the child's 127, which counts as a failure just like
    // an end by signal.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A free TCP port of this host's loopback.
unsigned free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if(fd < 0) return 0;
    // The port stays 0, which lets the kernel choose a free one at bind; getsockname then tells
    // which. A failed step returns 0.
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    unsigned port = 0;
    if(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
       ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

// A root authority, the signing authority under it that issues device
// certificates, the broker's certificate for "broker.k47.test" and the device's.
constexpr const char* kCertificates =
    "set -e\n"
    "ec='-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes'\n"
    "printf 'basicConstraints=critical,CA:true\\nkeyUsage=keyCertSign,cRLSign\\n' > ca.ext\n"
    "openssl req -x509 $ec -keyout ca.key -out ca.crt -days 3650 -subj /CN=k47-root-ca\n"
    "openssl req $ec -keyout signing-ca.key -out signing-ca.csr -subj /CN=k47-signing-ca\n"
    "openssl x509 -req -in signing-ca.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 3650"
    " -extfile ca.ext -out signing-ca.crt\n"
    "openssl req $ec -keyout broker.key -out broker.csr -subj /CN=broker.k47.test"
    " -addext subjectAltName=DNS:broker.k47.test\n"
    "openssl x509 -req -in broker.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 3650 -copy_extensions copy"
    " -out broker.crt\n"
    "openssl req $ec -keyout device.key -out device.csr -subj /CN=k47-device\n"
    "openssl x509 -req -in device.csr -CA signing-ca.crt -CAkey signing-ca.key -CAcreateserial -days 3650"
    " -out device.crt\n"
    "cat signing-ca.crt ca.crt > chain.crt\n";

std::string place_file(const std::string& dir) {
    return dir + "/place.txt";
}

// Looks for a socket in state 0A (listening) whose local end has this port; the address is not
// compared. The table writes ports as four hex digits: 8883 becomes ":22B3", which matches the end
// of "012FA8C0:22B3". The table's heading line fails the state test.
bool listening(int pid, unsigned port) {
    char hex[8];
    std::snprintf(hex, sizeof(hex), ":%04X", port);
    // The process's own table: the namespace it runs in.
    std::ifstream in("/proc/" + std::to_string(pid) + "/net/tcp");
    std::string line;
    while(std::getline(in, line)) {
        std::istringstream words(line);
        std::string slot, local, remote, state;
        words >> slot >> local >> remote >> state;
        if(state == "0A" && local.size() > 5 && local.compare(local.size() - 5, 5, hex) == 0) return true;
    }
    return false;
}

}  // namespace

BrokerPlace broker_place(const std::string& state_dir) {
    BrokerPlace p;
    p.dir = state_dir + "/broker";
    // A saved place wins over the environment, so later calls find the ports that broker_prepare
    // picked.
    std::ifstream in(place_file(p.dir));
    std::string ns;
    if(in >> ns >> p.tls_addr >> p.tls_port >> p.plain_port) {
        // "-" stands for no namespace: an empty word would be skipped by >> and shift the fields
        // after it.
        p.netns = ns == "-" ? "" : ns;
        return p;
    }
    const char* host = std::getenv("K47_NET_HOST");
    const char* dev = std::getenv("K47_NETNS");
    const std::string suffix = "-dev";
    std::string name = dev != nullptr ? dev : "";
    // "k47s0-dev" gives "k47s0-lan". A name without that ending, or "-dev" alone, falls to this
    // host's loopback, as does K47_NET_HOST=1.
    if((host == nullptr || std::string(host) != "1") && name.size() > suffix.size() &&
       name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
        p.netns = name.substr(0, name.size() - suffix.size()) + "-lan";
        p.tls_addr = kLanAddr;
        p.tls_port = 8883;
        p.plain_port = 1883;
    } else {
        // Both ports stay 0 here until broker_prepare picks them.
        p.tls_addr = "127.0.0.1";
    }
    return p;
}

bool broker_prepare(BrokerPlace* place, std::string* error) {
    BrokerPlace& p = *place;
    ::mkdir(p.dir.c_str(), 0700);
    const std::string log = p.dir + "/openssl.log";
    // chain.crt is the script's last output and `set -e` ends the script at an earlier failure, so
    // this file stands for the whole set; an interrupted run is done again.
    if(!exists(p.dir + "/chain.crt")) {
        // The folder reaches the shell as "$0" instead of being pasted into the command, so spaces
        // or quotes in the path need no escaping.
        if(!write_all(p.dir + "/make-certificates.sh", kCertificates) ||
           !run({"sh", "-c", "cd \"$0\" && sh make-certificates.sh", p.dir}, log)) {
            *error = "openssl could not make the certificates (see " + log + ")";
            return false;
        }
    }
    if(p.netns.empty()) {
        p.tls_port = free_port();
        p.plain_port = free_port();
        // The first port is released before the second is asked for, so the kernel may hand out
        // the same number twice.
        if(p.tls_port == 0 || p.plain_port == 0 || p.tls_port == p.plain_port) {
            *error = "no free ports on 127.0.0.1";
            return false;
        }
    }
    // `user root` keeps a mosquitto started as root from switching to its own account, which could
    // not enter this 0700 folder. Certificate options belong to the `listener` line before them,
    // so they must stay between the two listeners; the second then speaks without TLS.
    std::ostringstream conf;
    conf << "user root\npersistence false\npid_file " << p.dir << "/mosquitto.pid\nlog_dest file " << p.dir
         << "/mosquitto.log\nlog_type all\nallow_anonymous true\n"
         // A small packet leaves at once: without it a QoS 2 exchange's last packets wait
         // out the peer's delayed acknowledgement (the round trip's p99 40 ms higher).
         << "set_tcp_nodelay true\n"
         << "listener " << p.tls_port << " " << p.tls_addr << "\ncafile " << p.dir << "/chain.crt\ncertfile " << p.dir
         << "/broker.crt\nkeyfile " << p.dir << "/broker.key\nrequire_certificate true\n"
         << "listener " << p.plain_port << " 127.0.0.1\n";
    std::ostringstream where;
    where << (p.netns.empty() ? "-" : p.netns) << " " << p.tls_addr << " " << p.tls_port << " " << p.plain_port << "\n";
    // The card's files: the authorities, the device's certificate and its issuer, its key,
    // and the setting that names this broker.
    const std::string card = p.dir + "/card";
    const std::string assets = card + "/apps_assets/mqtt_client";
    const std::string data = card + "/apps_data/mqtt_client";
    // Parents come before children, as mkdir makes one level at a time. A folder that exists
    // already is fine; one that could not be made shows up when its files are written.
    for(const std::string& d : {card, card + "/apps_assets", assets, card + "/apps_data", data}) ::mkdir(d.c_str(), 0700);
    // In the LAN the device finds the broker by its name: the LAN's DNS server reads the
    // hosts files of "<state>/lan/hosts" as they appear. On this host it takes the address.
    std::string setting = p.tls_addr + ":" + std::to_string(p.tls_port) + " broker.k47.test\n";
    if(!p.netns.empty()) {
        const std::string lan = p.dir.substr(0, p.dir.rfind('/')) + "/lan";
        ::mkdir(lan.c_str(), 0755);
        ::mkdir((lan + "/hosts").c_str(), 0755);
        // Written under another name and renamed, so the DNS server never reads half a file.
        if(!write_all(lan + "/hosts/.broker", std::string(kLanAddr) + " broker.k47.test\n") ||
           std::rename((lan + "/hosts/.broker").c_str(), (lan + "/hosts/broker").c_str()) != 0) {
            *error = "cannot write the broker's name in " + lan + "/hosts";
            return false;
        }
        setting = "broker.k47.test:" + std::to_string(p.tls_port) + "\n";
    }
    // The device gets the root alone as its bundle because the root signed broker.crt directly.
    // Its own certificate comes from the signing authority, which is why the broker's cafile is
    // the chain of both.
    const bool ok = write_all(p.dir + "/mosquitto.conf", conf.str()) && write_all(place_file(p.dir), where.str()) &&
                    write_all(assets + "/ca_bundle.crt", read_all(p.dir + "/ca.crt")) &&
                    write_all(assets + "/device.crt", read_all(p.dir + "/device.crt")) &&
                    write_all(assets + "/signing-ca.crt", read_all(p.dir + "/signing-ca.crt")) &&
                    write_all(assets + "/device.key", read_all(p.dir + "/device.key")) &&
                    write_all(data + "/broker.txt", setting);
    if(!ok) *error = "cannot write the broker's files in " + p.dir;
    return ok;
}

int broker_pid(const BrokerPlace& p) {
    int pid = 0;
    std::ifstream(p.dir + "/mosquitto.pid") >> pid;
    // A missing or unreadable pid file leaves 0 or less, which kill would take for a process
    // group. Signal 0 sends nothing and just tests that the process exists.
    if(pid <= 0 || ::kill(pid, 0) != 0) return 0;
    // A number left by a broker that has gone may belong to another process now.
    std::string comm;
    std::ifstream("/proc/" + std::to_string(pid) + "/comm") >> comm;
    return comm == "mosquitto" ? pid : 0;
}

bool broker_start(const BrokerPlace& p, std::string* error) {
    if(broker_pid(p) != 0) return true;
    // The old number goes first, so the loop below waits for the one the new broker writes.
    std::remove((p.dir + "/mosquitto.pid").c_str());
    std::vector<std::string> args;
    // A network namespace does not hide processes or files, so the pid file and /proc serve from
    // here as well.
    if(!p.netns.empty()) args = {"ip", "netns", "exec", p.netns};
    for(const char* a : {"mosquitto", "-d", "-c"}) args.push_back(a);
    args.push_back(p.dir + "/mosquitto.conf");
    // With -d mosquitto goes on in the background and this command returns, so success here does
    // not yet mean that the ports are open.
    if(!run(args, p.dir + "/mosquitto.out")) {
        *error = "mosquitto did not start (see " + p.dir + "/mosquitto.out and mosquitto.log)";
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + kBrokerWait;
    for(;;) {
        const int pid = broker_pid(p);
        if(pid != 0 && listening(pid, p.tls_port) && listening(pid, p.plain_port)) return true;
        if(std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    *error = "mosquitto is not listening (see " + p.dir + "/mosquitto.log)";
    return false;
}

bool broker_stop(const BrokerPlace& p, std::string* error) {
    const int pid = broker_pid(p);
    if(pid == 0) return true;
    ::kill(pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + kBrokerWait;
    // Compared with the old pid, not with 0: a new broker started meanwhile also means that the
    // old one has gone.
    while(broker_pid(p) == pid) {
        if(std::chrono::steady_clock::now() >= deadline) {
            *error = "mosquitto " + std::to_string(pid) + " did not end";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::string broker_describe(const BrokerPlace& p) {
    const int pid = broker_pid(p);
    std::string where = p.netns.empty() ? "on this host" : "in namespace " + p.netns;
    std::string text = "broker: " + (pid != 0 ? "running (pid " + std::to_string(pid) + ")" : std::string("stopped")) +
                       " " + where + ", TLS with device certificates on " + p.tls_addr + ":" +
                       std::to_string(p.tls_port) + " (broker.k47.test), without TLS on 127.0.0.1:" +
                       std::to_string(p.plain_port) + "; files in " + p.dir;
    return text;
}

}  // namespace k47sim
