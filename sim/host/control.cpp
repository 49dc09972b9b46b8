/*
 * Runs text commands from a table of handlers and carries them over a Unix stream socket, with
 * both the serving and the sending side here. A serving thread accepts clients and gives each a
 * thread of its own, which cuts the byte stream into lines and passes them to control_execute. Two
 * locks divide the work: one covers the table briefly, the other is held while a handler runs. The
 * sender relies on the closing "ok" or "error" line to know that a reply is complete. Small
 * parsers for command words throw errors that become such "error" lines.
 */
#include "control.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace k47sim {
namespace {

struct Command {
    std::string help;
    ControlHandler handler;
};

struct Registry {
    std::mutex m;  // guards the table
    std::mutex run;  // one command at a time, whatever the number of clients
    std::map<std::string, Command> commands;
};

// Built at the first call, so commands can be registered from static initializers of other files,
// whatever order those run in.
Registry& registry() {
    static Registry* r = new Registry;  // never destroyed: threads may still serve at exit
    return *r;
}

std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    std::string w;
    while(in >> w) words.push_back(w);
    return words;
}

std::string help_text() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lk(r.m);
    std::string out = "help: lists the commands\n";
    for(const auto& [name, c] : r.commands) out += name + ": " + c.help + "\n";
    return out;
}

// Replies must not break the line framing: a reason is one line.
std::string one_line(std::string s) {
    for(char& c : s)
        if(c == '\n' || c == '\r') c = ' ';
    return s;
}

// send may take part of the text, hence the loop. MSG_NOSIGNAL turns a peer that has hung up into
// a false result instead of a SIGPIPE that would end the process.
bool write_all(int fd, const std::string& s) {
    size_t done = 0;
    while(done < s.size()) {
        const ssize_t n = ::send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
        if(n < 0 && errno == EINTR) continue;
        if(n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Owns `fd` and closes it on both ways out. Text after the last newline is dropped when the client
// disconnects, so an unfinished command is not run.
void serve_client(int fd) {
    std::string buffer;
    char chunk[512];
    for(;;) {
        const ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
        if(n < 0 && errno == EINTR) continue;
        if(n <= 0) break;
        buffer.append(chunk, static_cast<size_t>(n));
        // A client cannot make the simulator hold an endless line.
        if(buffer.size() > 65536 && buffer.find('\n') == std::string::npos) {
            write_all(fd, "error line too long\n");
            break;
        }
        size_t nl;
        // One recv can bring several lines or a piece of one: "clock\nhelp\nau" runs two commands
        // and leaves "au" in the buffer for the next bytes.
        while((nl = buffer.find('\n')) != std::string::npos) {
            const std::string line = buffer.substr(0, nl);
            buffer.erase(0, nl + 1);
            const std::string reply = control_execute(line);
            if(!reply.empty() && !write_all(fd, reply)) {
                ::close(fd);
                return;
            }
        }
    }
    ::close(fd);
}

}  // namespace

// A name with a blank could not match, since split cuts the line at blanks, and "help" is answered
// before the table is searched. Registering a name again replaces its earlier handler.
void control_register(const std::string& name, const std::string& help, ControlHandler handler) {
    if(name.empty() || name == "help" || name.find_first_of(" \t\r\n") != std::string::npos)
        throw std::invalid_argument("bad control command name: " + name);
    Registry& r = registry();
    std::lock_guard<std::mutex> lk(r.m);
    r.commands[name] = Command{help, std::move(handler)};
}

std::string control_execute(const std::string& line) {
    const std::vector<std::string> args = split(line);
    if(args.empty()) return "";
    Registry& r = registry();
    if(args[0] == "help") return help_text() + "ok\n";
    // The handler is copied out so that the table's lock is released before it runs; "help" and
    // lookups by other clients then need not wait for a slow command.
    ControlHandler handler;
    {
        std::lock_guard<std::mutex> lk(r.m);
        auto it = r.commands.find(args[0]);
        if(it == r.commands.end()) return "error unknown command " + one_line(args[0]) + "\n";
        handler = it->second.handler;
    }
    std::string text;
    try {
        // Handlers run one after another under this lock, so they need no locking against each
        // other. A handler must not call control_execute with another registered command: the
        // mutex is not recursive.
        std::lock_guard<std::mutex> lk(r.run);
        text = handler(args);
    } catch(const std::exception& e) {
        return "error " + one_line(e.what()) + "\n";
    }
    // Puts the closing "ok" on a line of its own: "1.0 ms" becomes "1.0 ms\nok\n", and an empty
    // text gives just "ok\n".
    if(!text.empty() && text.back() != '\n') text += '\n';
    return text + "ok\n";
}

void control_serve(int listen_fd) {
    std::thread([listen_fd] {
        for(;;) {
            const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if(fd < 0) {
                // An interrupted call or a client that gave up before being accepted is no reason
                // to stop; other errors end the serving thread.
                if(errno == EINTR || errno == ECONNABORTED) continue;
                return;
            }
            std::thread(serve_client, fd).detach();
        }
    }).detach();
}

void control_serve_from_environment() {
    const char* v = std::getenv("K47_CONTROL_FD");
    if(v == nullptr || *v == '\0') return;
    char* end = nullptr;
    const long fd = std::strtol(v, &end, 10);
    // The whole value must be a number, so "7x" is ignored just as an unset variable is, and no
    // serving starts.
    if(*end != '\0' || fd < 0 || fd > 65535) return;
    control_serve(static_cast<int>(fd));
}

namespace {

bool make_address(const std::string& path, sockaddr_un* addr) {
    std::memset(addr, 0, sizeof(*addr));
    addr->sun_family = AF_UNIX;
    // The path needs room for its terminating zero: with Linux's 108-byte sun_path, 107 characters
    // is the longest that fits.
    if(path.size() >= sizeof(addr->sun_path)) return false;
    std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
    return true;
}

}  // namespace

int control_listen(const std::string& path) {
    sockaddr_un addr;
    if(!make_address(path, &addr)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    // Made without SOCK_CLOEXEC, unlike the accepted and client sockets, so it stays open across
    // exec and can be handed on by number in K47_CONTROL_FD.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if(fd < 0) return -1;
    ::unlink(path.c_str());  // a socket left by an earlier run
    if(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd, 16) != 0) {
        // close may overwrite errno, and the caller should see why bind or listen failed.
        const int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

bool control_send(const std::string& path, const std::string& line, std::string* reply, int timeout_ms) {
    reply->clear();
    sockaddr_un addr;
    if(!make_address(path, &addr)) {
        *reply = "error socket path too long\n";
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    int fd = -1;
    // Each try takes a new socket, 50 ms apart, which bridges the time before a listener exists.
    // The deadline is checked after the try, so even a timeout of 0 makes one attempt.
    for(;;) {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if(fd < 0) break;
        if(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) break;
        ::close(fd);
        fd = -1;
        if(std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if(fd < 0) {
        *reply = std::string("error cannot connect to ") + path + ": " + std::strerror(errno) + "\n";
        return false;
    }
    std::string text = line;
    if(text.empty() || text.back() != '\n') text += '\n';
    if(!write_all(fd, text)) {
        ::close(fd);
        *reply = "error cannot send\n";
        return false;
    }
    // The reply ends with a line "ok" or a line "error ...".
    const auto reply_deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::string buffer;
    char chunk[512];
    bool ok = false;
    for(;;) {
        // Looks at the last complete line. For "sensor present\nok\n" the search starts before the
        // final newline, finds the one at index 14, and leaves "ok\n" to compare.
        if(!buffer.empty() && buffer.back() == '\n') {
            const size_t start = buffer.rfind('\n', buffer.size() - 2);
            const std::string last = buffer.substr(start == std::string::npos ? 0 : start + 1);
            if(last == "ok\n") {
                ok = true;
                break;
            }
            if(last.rfind("error", 0) == 0) break;
        }
        pollfd p{fd, POLLIN, 0};
        // The reply has its own deadline, so a call can take about twice `timeout_ms`. Time
        // already past becomes 0, because a negative value would make poll wait forever.
        const int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(reply_deadline - std::chrono::steady_clock::now()).count());
        if(::poll(&p, 1, left > 0 ? left : 0) <= 0) {
            // Appended to what has arrived, so the caller keeps a partial reply together with the
            // reason it ended.
            buffer += "error no reply\n";
            break;
        }
        const ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
        if(n < 0 && errno == EINTR) continue;
        if(n <= 0) {
            buffer += "error connection closed\n";
            break;
        }
        buffer.append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);
    *reply = buffer;
    return ok;
}

bool control_integer(const std::string& word, long lo, long hi, long* value) {
    if(word.empty()) return false;
    size_t used = 0;
    long v = 0;
    try {
        v = std::stol(word, &used);
    } catch(const std::exception&) {
        return false;
    }
    // `used` exposes trailing characters: "12ms" parses as 12 with 2 of 4 characters used and is
    // refused. Overflow has already been caught above as an exception from stol.
    if(used != word.size() || v < lo || v > hi) return false;
    *value = v;
    return true;
}

long control_number(const std::string& word, long lo, long hi) {
    long v = 0;
    if(!control_integer(word, lo, hi, &v))
        throw std::runtime_error("not a number from " + std::to_string(lo) + " to " + std::to_string(hi) + ": " + word);
    return v;
}

unsigned long control_unsigned(const std::string& word, unsigned long hi) {
    char* end = nullptr;
    // strtoul reports overflow through errno but does not clear it on success, so an old ERANGE
    // would refuse a good number. Base 0 reads "0x1F" as 31 and "010" as 8.
    errno = 0;
    const unsigned long v = std::strtoul(word.c_str(), &end, 0);
    // strtoul takes a sign and leading blanks, which no count here has.
    if(word.empty() || !std::isdigit(static_cast<unsigned char>(word[0])) || *end != '\0' || errno == ERANGE ||
       v > hi)
        throw std::runtime_error("not a number up to " + std::to_string(hi) + ": " + word);
    return v;
}

bool control_on_off(const std::vector<std::string>& args, size_t at) {
    if(args.size() <= at || args[at] == "on") return true;
    if(args[at] == "off") return false;
    throw std::runtime_error("on or off, not " + args[at]);
}

}  // namespace k47sim
