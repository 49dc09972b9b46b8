// The web library against real clients: a server thread polls its manager in
// the device's namespace; curl, raw sockets and Python's websockets talk to it
// from the LAN namespace over a veth pair. The pure functions as tables.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/kernel.h"
#include "sim/kernel/time.h"
#include "core/thread.h"
#include "lwip_test_support.h"
#include "mongoose.h"
#include "net_harness.h"
#include "vexa_hal_bus.h"
#include "vexa_hal_random.h"
#include "vexa_test_boot.h"

// The stack's own socket calls (its header's types clash with the host's here).
extern "C" void lwip_socket_thread_init(void);
extern "C" void lwip_socket_thread_cleanup(void);

namespace {

VexaTestBoot real_clock() {
    VexaTestBoot boot;
    boot.clock = sim::kernel::ClockMode::Real;
    return boot;
}

// ---- pure functions ----

struct MatchCase {
    const char* str;
    const char* pattern;
    bool match;
};

TEST(MongooseStr, MatchIsTheGlobOfTheLibrary) {
    const MatchCase cases[] = {
        {"GET", "*", true},          {"GET", "GET", true},         {"POST", "GET", false},
        {"", "*", true},             {"", "", true},               {"a", "", false},
        {"api/version", "*/version", true}, {"/api/versionx", "*/version", false},
        // '*' stays inside one path segment, '#' crosses them, '?' is any one byte.
        {"/a/b/c", "/a/#", true},    {"/a/bc", "/a/#", true},      {"/a/b/c", "/a/*", false},
        {"/a/bc", "/a/*", true},     {"/api/version", "*/version", false}, {"/api/version", "#/version", true},
        {"/api/versionx", "#/version", false}, {"a/b/c", "#/*", true}, {"a/b/c", "*/#", true},
        {"a/b", "a?b", true},        {"/x/y/z", "/*/*/?", true},   {"/x/y/z", "/*/?", false},
        {"abc", "a?c", true},        {"ac", "a?c", false},         {"aXbXc", "a*b*c", true},
        {"/version", "*/version", true}, {"abcabd", "*abd", true}, {"abcabd", "#abd", true},
        // A '*' in the string is a plain byte; it used to send the backtracking round for ever.
        {"deflate, *;q=0.1", "#gzip#", false}, {"deflate, *;q=0.1", "*gzip*", false}, {"x*y", "*gzip*", false},
        {"/api/a*b", "#/access", false}, {"/api/a*b", "*/version", false}, {"a*b", "a*b", true},
        {"**", "*", true},           {"gzip*", "*gzip*", true},    {"*", "?", true},  {"", "?", false},
    };
    for(const MatchCase& c : cases) {
        EXPECT_EQ(mg_match(mg_str(c.str), mg_str(c.pattern), nullptr), c.match) << c.str << " ~ " << c.pattern;
    }
    // Work is bounded by the product of the lengths, however the wildcards fall.
    const std::string stars(8000, '*'), as(8000, 'a');
    EXPECT_FALSE(mg_match(mg_str(stars.c_str()), mg_str("#a#a#a#a#a#a#b"), nullptr));
    EXPECT_FALSE(mg_match(mg_str(as.c_str()), mg_str("*a*a*a*a*a*a*b"), nullptr));
    EXPECT_TRUE(mg_match(mg_str(as.c_str()), mg_str(stars.substr(0, 300).c_str()), nullptr));
}

TEST(MongooseStr, PathSanityRefusesEveryWayOut) {
    const std::pair<const char*, bool> cases[] = {
        {"/index.html", true}, {"/a/b/c.txt", true}, {"/a..b/c", true}, {"/..", false},  {"/../x", false},
        {"/a/../../x", false}, {"..", false},        {"/a\\..\\b", false}, {"/c:/x", false}, {"/.hidden", true},
        {"/sub\r\nX-Injected: 1", false}, {"/app.js\x01.html", false}, {"/a\x7f", false}, {"/caf\xc3\xa9", true},
    };
    for(const auto& [path, sane] : cases) EXPECT_EQ(mg_path_is_sane(path), sane) << path;
}

// A buffer that never held a byte has no memory: adding or deleting nothing
// must not hand its null pointer to memcpy or memmove (the undefined-behaviour
// check stops the test if it does). Found by the frame parser's fuzz target.
TEST(MongooseIobuf, NothingAddedToOrDeletedFromAnEmptyBufferTouchesNoMemory) {
    struct mg_iobuf io = {};
    const char byte = 'x';
    EXPECT_EQ(mg_iobuf_add(&io, 0, &byte, 0), 0u);
    EXPECT_EQ(mg_iobuf_add(&io, 5, nullptr, 0), 0u);
    EXPECT_EQ(mg_iobuf_del(&io, 0, 0), 0u);
    EXPECT_EQ(mg_iobuf_del(&io, 0, 10), 0u);
    EXPECT_EQ(io.buf, nullptr);
    EXPECT_EQ(io.len, 0u);
    EXPECT_EQ(io.size, 0u);
}

TEST(MongooseStr, QueryVariablesAreFoundAndUrlDecoded) {
    const struct mg_str q = mg_str("key=ok&mode=en%61bled&x-api-token=a%2Bb+c&empty=&bad=%4");
    char buf[8];
    struct Case {
        const char* name;
        size_t size;
        int len;
        const char* value;
    } cases[] = {
        {"key", sizeof(buf), 2, "ok"},       {"mode", sizeof(buf), 7, "enabled"}, {"x-api-token", sizeof(buf), 5, "a+b c"},
        {"empty", sizeof(buf), 0, ""},       {"missing", sizeof(buf), -4, ""},   {"mode", 7, -3, ""},
        {"bad", sizeof(buf), -3, ""},
    };
    for(const Case& c : cases) {
        EXPECT_EQ(mg_http_get_var(&q, c.name, buf, c.size), c.len) << c.name;
        EXPECT_STREQ(buf, c.value) << c.name;
    }
    const struct mg_str none = mg_str("");
    EXPECT_EQ(mg_http_get_var(&none, "key", buf, sizeof(buf)), -1);
    EXPECT_EQ(mg_http_get_var(&q, "key", buf, 0), -2);
}

TEST(MongooseJson, GettersFollowPathsAndRejectInvalidDocuments) {
    const struct mg_str doc = mg_str(" {\"ok\":1,\"up\":0,\"a\":{\"b\":[10,-2.5,\"x\"]},\"t\":true} ");
    int len = 0;
    EXPECT_EQ(mg_json_get(doc, "$", &len), 1);
    EXPECT_EQ(len, (int)doc.len - 2);
    EXPECT_EQ(mg_json_get_long(doc, "$.ok", -1), 1);
    EXPECT_EQ(mg_json_get_long(doc, "$.up", -1), 0);
    EXPECT_EQ(mg_json_get_long(doc, "$.down", -1), -1);
    EXPECT_EQ(mg_json_get_long(doc, "$.a.b[0]", -1), 10);
    EXPECT_EQ(mg_json_get_long(doc, "$.a.b[1]", 0), -2);
    EXPECT_EQ(mg_json_get_long(doc, "$.a.b[2]", -7), -7);  // a string is no number
    EXPECT_EQ(mg_json_get_long(doc, "$.a.b[3]", -7), -7);
    bool t = false;
    EXPECT_TRUE(mg_json_get_bool(doc, "$.t", &t));
    EXPECT_TRUE(t);
    EXPECT_EQ(mg_json_get(doc, "$.a.c", &len), MG_JSON_NOT_FOUND);
    for(const char* bad : {"", "hello", "{\"ok\":1", "{\"ok\":}", "[1,]", "{\"a\" 1}", "01", "\"\\q\"", "{} x"}) {
        EXPECT_LT(mg_json_get(mg_str(bad), "$", &len), 0) << bad;
    }
    std::string deep(40, '[');
    deep += std::string(40, ']');
    EXPECT_EQ(mg_json_get(mg_str(deep.c_str()), "$", &len), MG_JSON_TOO_DEEP);
}

// A number outside a long's range reads as the default, not as whatever the
// undefined conversion gives (a WebSocket client's "x" can be 1e999). Found by the
// JSON walker's fuzz target.
TEST(MongooseJson, LongOutsideItsRangeIsTheDefault) {
    const struct mg_str doc = mg_str("{\"big\":1e300,\"inf\":1e999,\"neg\":-1e999,\"top\":9.3e18,\"ok\":-9e18}");
    EXPECT_EQ(mg_json_get_long(doc, "$.big", -7), -7);
    EXPECT_EQ(mg_json_get_long(doc, "$.inf", -7), -7);
    EXPECT_EQ(mg_json_get_long(doc, "$.neg", -7), -7);
    EXPECT_EQ(mg_json_get_long(doc, "$.top", -7), -7);
    EXPECT_EQ(mg_json_get_long(doc, "$.ok", -7), -9000000000000000000L);
}

TEST(MongooseHttp, ParserSplitsTheRequestAndItsHeaders) {
    const char* req = "POST /api/input?key=ok HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\nX-Api-Token:  abc \r\n\r\nbodyNEXT";
    struct mg_http_message hm;
    const int n = mg_http_parse(req, strlen(req), &hm);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(hm.method.ptr, hm.method.len), "POST");
    EXPECT_EQ(std::string(hm.uri.ptr, hm.uri.len), "/api/input");
    EXPECT_EQ(std::string(hm.query.ptr, hm.query.len), "key=ok");
    EXPECT_EQ(std::string(hm.body.ptr, hm.body.len), "body");
    EXPECT_EQ(hm.message.len, (size_t)n + 4);
    struct mg_str* tok = mg_http_get_header(&hm, "x-api-token");
    ASSERT_NE(tok, nullptr);
    EXPECT_EQ(std::string(tok->ptr, tok->len), "abc");
    const std::pair<const char*, int> cases[] = {
        {"GET / HTTP/1.1\r\n", 0},
        {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", 27},
        {"GET / HTTP/1.1\n\n", 16},
        {"get / HTTP/1.1\r\n\r\n", -1},
        {"GET / FTP/1.1\r\n\r\n", -1},
        {"GET  HTTP/1.1\r\n\r\n", -1},
        {"GET / HTTP/1.1\r\nNoColon\r\n\r\n", -1},
        {"GET / HTTP/1.1\r\nContent-Length: 1x\r\n\r\n", -1},
        {"GET / HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\n", -1},
        {"POST / HTTP/1.1\r\nContent-Length: 1\r\ncontent-length: 1\r\n\r\n", -1},
        {"POST / HTTP/1.1\r\nContent-Length: 0\r\nContent-Length: 5\r\n\r\n", -1},
        {"GET /\x01 HTTP/1.1\r\n\r\n", -1},
    };
    for(const auto& [text, expected] : cases) EXPECT_EQ(mg_http_parse(text, strlen(text), &hm), expected) << text;
}

// ---- the server against real clients ----

constexpr const char* device_ip = "192.168.48.20";
constexpr int port = 8000;

// A file system in memory for the static-file tests.
struct MemFile {
    std::string data;
    bool dir = false;
};
std::map<std::string, MemFile>* mem_files;
struct MemHandle {
    std::string data;
    size_t pos = 0;
};

int mem_st(const char* path, size_t* size, time_t* mtime) {
    auto it = mem_files->find(path);
    if(it == mem_files->end()) return 0;
    if(size) *size = it->second.data.size();
    if(mtime) *mtime = 1700000000;
    return MG_FS_READ | (it->second.dir ? MG_FS_DIR : 0);
}
void mem_ls(const char*, void (*)(const char*, void*), void*) {}
void* mem_op(const char* path, int flags) {
    auto it = mem_files->find(path);
    if(it == mem_files->end() || (flags & MG_FS_DIR) || it->second.dir) return nullptr;
    return new MemHandle{it->second.data, 0};
}
void mem_cl(void* fd) {
    delete static_cast<MemHandle*>(fd);
}
size_t mem_rd(void* fd, void* buf, size_t len) {
    auto* h = static_cast<MemHandle*>(fd);
    const size_t n = std::min(len, h->data.size() - h->pos);
    memcpy(buf, h->data.data() + h->pos, n);
    h->pos += n;
    return n;
}
size_t mem_wr(void*, const void*, size_t) {
    return 0;
}
size_t mem_sk(void* fd, size_t offset) {
    auto* h = static_cast<MemHandle*>(fd);
    if(offset > h->data.size()) return 0;
    h->pos = offset;
    return 1;
}
bool mem_mv(const char*, const char*) {
    return false;
}
bool mem_rm(const char*) {
    return false;
}
struct mg_fs mem_fs = {mem_st, mem_ls, mem_op, mem_cl, mem_rd, mem_wr, mem_sk, mem_mv, mem_rm, mem_rm};

struct Server {
    struct mg_mgr mgr;
    std::atomic<bool> stop{false};
    std::atomic<bool> ready{false};
    std::atomic<unsigned long> ws_id{0};
    std::atomic<int> closes{0};
    std::atomic<int> pings{0};
    std::atomic<size_t> max_send{0};  // the most bytes a WebSocket had waiting to go out
};
Server* server;

void handler(struct mg_connection* c, int ev, void* ev_data, void*) {
    if(server && c->is_websocket && c->send.len > server->max_send) server->max_send = c->send.len;
    if(ev == MG_EV_HTTP_MSG) {
        auto* hm = static_cast<struct mg_http_message*>(ev_data);
        if(mg_match(hm->uri, mg_str("/grant"), nullptr)) {
            c->is_granted = 1;
            mg_http_reply(c, 200, "", "granted\n");
        } else if(mg_match(hm->uri, mg_str("/hello"), nullptr)) {
            mg_http_reply(c, 200, "Content-Type: text/plain\r\n", "hello %s\n", "world");
        } else if(mg_match(hm->uri, mg_str("/echo"), nullptr)) {
            char key[16];
            mg_http_get_var(&hm->query, "k", key, sizeof(key));
            mg_http_reply(c, 200, "", "%s:%.*s", key, (int)hm->body.len, hm->body.ptr);
        } else if(mg_match(hm->uri, mg_str("/ws"), nullptr)) {
            mg_ws_upgrade(c, hm, "X-Extra: 1\r\n");
        } else {
            struct mg_http_serve_opts opts = {};
            opts.root_dir = "/www";
            opts.extra_headers = "X-Served: yes\r\n";
            opts.mime_types = "k47=application/x-k47";
            opts.fs = &mem_fs;
            mg_http_serve_dir(c, hm, &opts);
        }
    } else if(ev == MG_EV_WS_OPEN) {
        server->ws_id = c->id;
    } else if(ev == MG_EV_WS_MSG) {
        auto* wm = static_cast<struct mg_ws_message*>(ev_data);
        std::string reply = "echo:" + std::string(wm->data.ptr, wm->data.len);
        mg_ws_send(c, reply.data(), reply.size(), wm->flags & 0x0F);
    } else if(ev == MG_EV_WS_CTL) {
        auto* wm = static_cast<struct mg_ws_message*>(ev_data);
        if((wm->flags & 0x0F) == WEBSOCKET_OP_PING) server->pings++;
    } else if(ev == MG_EV_WAKEUP) {
        auto* data = static_cast<struct mg_str*>(ev_data);
        std::string reply = "woke:" + std::string(data->ptr, data->len);
        mg_ws_send(c, reply.data(), reply.size(), WEBSOCKET_OP_TEXT);
    } else if(ev == MG_EV_CLOSE && c->is_websocket) {
        server->closes++;
    }
}

int32_t server_thread(void*) {
    lwip_socket_thread_init();
    mg_mgr_init(&server->mgr);
    EXPECT_TRUE(mg_wakeup_init(&server->mgr));
    EXPECT_NE(mg_http_listen(&server->mgr, "http://0.0.0.0:8000", handler, nullptr), nullptr);
    // The device's own loopback holds the reserve.
    server->mgr.is_reserved_peer = [](uint32_t, uint32_t remote) { return remote == htonl(INADDR_LOOPBACK); };
    server->ready = true;
    while(!server->stop) mg_mgr_poll(&server->mgr, 50);
    mg_mgr_free(&server->mgr);
    lwip_socket_thread_cleanup();
    return 0;
}

std::string make_text(size_t n, unsigned seed) {
    std::string s(n, ' ');
    for(size_t i = 0; i < n; i++) s[i] = (char)('a' + (i * 7 + seed + i / 13) % 26);
    return s;
}

// With no socket to wait on, a poll still waits its time-out on the device's
// clock (or until the first timer is due), so a manager without connections
// does not spin.
TEST(MongooseManager, PollWithoutSocketsWaitsItsTimeOutOrTheNextTimer) {
    struct Case {
        int timer_ms;  // a one-shot timer added before the poll, or none (0)
        uint32_t waited;
        int runs;
    } cases[] = {{0, 1000, 0}, {300, 300, 1}, {5000, 1000, 0}};
    vexa_test_boot(VexaTestBoot{}, [&] {
        for(const Case& k : cases) {
            struct Poll {
                struct mg_mgr mgr;
                std::atomic<bool> done{false};
                uint32_t start = 0, end = 0;
                int runs = 0;
            } p;
            mg_mgr_init(&p.mgr);
            if(k.timer_ms > 0) {
                mg_timer_add(&p.mgr, (uint64_t)k.timer_ms, MG_TIMER_ONCE, [](void* arg) { (*static_cast<int*>(arg))++; },
                             &p.runs);
            }
            VexaThread* t = vexa_thread_alloc_ex(
                "Poller", 4096,
                [](void* arg) -> int32_t {
                    auto* q = static_cast<Poll*>(arg);
                    q->start = vexa_get_tick();
                    mg_mgr_poll(&q->mgr, 1000);
                    q->end = vexa_get_tick();
                    q->done = true;
                    return 0;
                },
                &p);
            vexa_thread_start(t);
            // Device time moves only here, 50 ms a step, until the poll is over.
            for(int i = 0; i < 200 && !p.done; i++) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                if(!p.done) sim::kernel::time_advance(50);
            }
            for(int i = 0; i < 5000 && !p.done; i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ASSERT_TRUE(p.done) << k.timer_ms;
            EXPECT_GE(p.end - p.start, k.waited) << k.timer_ms;
            EXPECT_LT(p.end - p.start, k.waited + 100) << k.timer_ms;
            EXPECT_EQ(p.runs, k.runs) << k.timer_ms;
            vexa_thread_join(t);
            vexa_thread_free(t);
            mg_mgr_free(&p.mgr);
        }
    });
}

class MongooseServer : public ::testing::Test {
protected:
    void SetUp() override {
        if(getuid() != 0) GTEST_SKIP() << "network namespaces need root";
        ASSERT_TRUE(harness_.ok());
        ASSERT_TRUE(test_veth_to_lan(harness_));
        files_["/www"] = {"", true};
        files_["/www/index.html"] = {"<html>index</html>", false};
        files_["/www/app.js"] = {"console.log(1);", false};
        files_["/www/app.js.gz"] = {"GZIPPED", false};
        files_["/www/data.k47"] = {"0123456789", false};
        files_["/www/sub"] = {"", true};
        files_["/www/big.bin"] = {make_text(300 * 1024, 3), false};
        mem_files = &files_;
        char tmpl[] = "/tmp/k47-mg-test-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
    }
    void TearDown() override {
        if(!dir_.empty()) std::filesystem::remove_all(dir_);
    }

    // Runs `body` with the server polling on a thread of its own.
    void with_server(const std::function<void()>& body) {
        vexa_test_boot(real_clock(), [&] {
            vexa_hal_bus_init_early();
            vexa_hal_random_init();
            lwip_test_start_stack();
            Server s;
            server = &s;
            VexaThread* t = vexa_thread_alloc_ex("WebSrv", 8192, server_thread, nullptr);
            vexa_thread_start(t);
            for(int i = 0; i < 500 && !s.ready; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ASSERT_TRUE(s.ready);
            body();
            s.stop = true;
            vexa_thread_join(t);
            vexa_thread_free(t);
            server = nullptr;
        });
    }

    std::string curl(const std::string& args, int* status = nullptr) {
        return harness_.output_in(k47net::Role::Lan, "curl -s -m 10 " + args, status);
    }

    // Sends raw bytes from the LAN and reads until the server closes or 2 s pass.
    std::string raw(const std::string& request, bool wait_close = true) {
        const int fd = harness_.socket_in(k47net::Role::Lan, SOCK_STREAM);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        inet_pton(AF_INET, device_ip, &a.sin_addr);
        if(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
            close(fd);
            return "connect failed";
        }
        timeval tv = {wait_close ? 5 : 2, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        size_t off = 0;
        while(off < request.size()) {
            const ssize_t n = send(fd, request.data() + off, request.size() - off, MSG_NOSIGNAL);
            if(n <= 0) break;
            off += (size_t)n;
        }
        std::string out;
        char buf[4096];
        for(;;) {
            const ssize_t n = recv(fd, buf, sizeof(buf), 0);
            if(n <= 0) break;
            out.append(buf, (size_t)n);
        }
        close(fd);
        return out;
    }

    // A connection from the LAN, with a receive buffer of `rcvbuf` bytes when not 0.
    int connect_lan(int rcvbuf = 0) {
        const int fd = harness_.socket_in(k47net::Role::Lan, SOCK_STREAM);
        if(rcvbuf) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof(rcvbuf));
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        inet_pton(AF_INET, device_ip, &a.sin_addr);
        if(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
            close(fd);
            return -1;
        }
        timeval tv = {5, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
        return fd;
    }

    // Upgrades /ws on a fresh connection; the socket, or -1.
    int ws_open(int rcvbuf = 0) {
        const int fd = connect_lan(rcvbuf);
        if(fd < 0) return -1;
        const std::string req = "GET /ws HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
        send(fd, req.data(), req.size(), MSG_NOSIGNAL);
        std::string head;
        char ch;
        while(head.find("\r\n\r\n") == std::string::npos && recv(fd, &ch, 1, 0) == 1) head += ch;
        if(head.rfind("HTTP/1.1 101 ", 0) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }

    std::string python(const std::string& script) {
        const std::string file = dir_ + "/client.py";
        std::ofstream(file) << script;
        return harness_.output_in(k47net::Role::Lan, "timeout 20 /usr/bin/python3 " + file + " 2>&1");
    }

    k47net::Harness harness_;
    std::map<std::string, MemFile> files_;
    std::string dir_;
};

// For a double-quoted shell word.
std::string escape_quotes(const std::string& s) {
    std::string out;
    for(char ch : s) {
        if(ch == '"') out += '\\';
        out += ch;
    }
    return out;
}

// A client frame: masked, with `claimed` as its length field and `payload` after the mask.
std::string ws_frame_claiming(int op, bool fin, const std::string& payload, uint64_t claimed) {
    std::string f;
    f += (char)((fin ? 0x80 : 0) | op);
    if(claimed < 126) {
        f += (char)(0x80 | claimed);
    } else if(claimed < 65536) {
        f += (char)(0x80 | 126);
        f += (char)(claimed >> 8);
        f += (char)claimed;
    } else {
        f += (char)(0x80 | 127);
        for(int i = 7; i >= 0; i--) f += (char)(claimed >> (8 * i));
    }
    const char mask[4] = {0x11, 0x22, 0x33, 0x44};
    f.append(mask, 4);
    for(size_t i = 0; i < payload.size(); i++) f += (char)(payload[i] ^ mask[i & 3]);
    return f;
}

std::string ws_frame(int op, bool fin, const std::string& payload) {
    return ws_frame_claiming(op, fin, payload, payload.size());
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for(size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

const std::string base = std::string("http://") + device_ip + ":8000";

TEST_F(MongooseServer, CurlGetsRepliesWithLengthsVariablesAndBodies) {
    with_server([&] {
        EXPECT_EQ(curl("-i " + base + "/hello"),
                  "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 12\r\n\r\nhello world\n");
        EXPECT_EQ(curl("-d payload \"" + base + "/echo?k=v%41\""), "vA:payload");
        // Keep-alive: curl takes both URLs over one connection.
        int status = 0;
        const std::string v = harness_.output_in(k47net::Role::Lan, "curl -sv -m 10 " + base + "/hello " + base + "/hello 2>&1", &status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(count(v, "hello world"), 2u);
        EXPECT_NE(v.find("Re-using existing connection"), std::string::npos) << v;
    });
}

TEST_F(MongooseServer, MalformedOversizedAndPipelinedRequests) {
    with_server([&] {
        struct Case {
            const char* what;
            std::string request;
            std::string starts;
        };
        const Case cases[] = {
            {"garbage", "GARBAGE\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
            {"control byte", "GET /\x02 HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
            {"head too large", "GET /hello HTTP/1.1\r\nX-Big: " + std::string(MG_MAX_HTTP_HEAD + 100, 'x') + "\r\n\r\n",
             "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
            {"body too large", "POST /echo HTTP/1.1\r\nContent-Length: 100000\r\n\r\n" + std::string(1000, 'b'),
             "HTTP/1.1 413 Payload Too Large\r\n"},
            {"chunked", "POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nbody\r\n0\r\n\r\n",
             "HTTP/1.1 411 Length Required\r\n"},
            {"two lengths",
             "POST /echo HTTP/1.1\r\nContent-Length: 4\r\nContent-Length: 40\r\n\r\nbody",
             "HTTP/1.1 400 Bad Request\r\n"},
            {"HTTP/1.0 closes", "GET /hello HTTP/1.0\r\n\r\n", "HTTP/1.1 200 OK\r\n"},
            {"WebSocket version 99",
             "GET /ws HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
             "Sec-WebSocket-Version: 99\r\n\r\n",
             "HTTP/1.1 426 Upgrade Required\r\nSec-WebSocket-Version: 13\r\n"},
            {"WebSocket without a version",
             "GET /ws HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n",
             "HTTP/1.1 426 Upgrade Required\r\n"},
            // Header lines or another file's name by way of an escaped control byte.
            {"CR LF in a path", "GET /sub%0d%0aX-Injected:%201 HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
            {"control byte in a path", "GET /app.js%01.html HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
        };
        for(const Case& c : cases) {
            const std::string out = raw(c.request);
            EXPECT_EQ(out.substr(0, c.starts.size()), c.starts) << c.what << ": " << out.substr(0, 200);
        }
        // HEAD: the head GET would get, no body, and the connection goes on.
        const std::string head = raw("HEAD /missing HTTP/1.1\r\n\r\nHEAD /data.k47 HTTP/1.1\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(head.substr(0, 24), "HTTP/1.1 404 Not Found\r\n") << head;
        const size_t second = head.find("HTTP/1.1 200 OK\r\n");
        ASSERT_NE(second, std::string::npos) << head;
        EXPECT_EQ(head.substr(second - 4, 4), "\r\n\r\n") << head;  // no "Not found" between them
        EXPECT_NE(head.find("Content-Length: 10\r\n", second), std::string::npos) << head;
        EXPECT_EQ(head.substr(head.size() - 4), "\r\n\r\n") << head;
        // A client that waits for "100 Continue" before its body gets it at once.
        int status = -1;
        const std::string v = harness_.output_in(
            k47net::Role::Lan,
            "curl -sv -m 10 --expect100-timeout 30 -H \"Expect: 100-continue\" -d payload \"" + base + "/echo?k=e\" 2>&1", &status);
        EXPECT_EQ(status, 0) << v;
        EXPECT_NE(v.find("< HTTP/1.1 100 Continue"), std::string::npos) << v;
        EXPECT_NE(v.find("e:payload"), std::string::npos) << v;
        // Three requests in one write, answered in order on one connection.
        const std::string out = raw(
            "POST /echo?k=1 HTTP/1.1\r\nContent-Length: 1\r\n\r\naPOST /echo?k=2 HTTP/1.1\r\nContent-Length: 1\r\n\r\nb"
            "GET /hello HTTP/1.1\r\nConnection: close\r\n\r\n");
        const size_t a = out.find("1:a"), b = out.find("2:b"), h = out.find("hello world");
        EXPECT_NE(a, std::string::npos) << out;
        EXPECT_LT(a, b);
        EXPECT_LT(b, h);
        EXPECT_NE(h, std::string::npos) << out;
    });
}

// Replies are written straight into a connection's send buffer while it has the room,
// and a drained buffer is kept for the next reply: replies just under, at and over the
// room of one buffer, pipelined so that several wait at once, come whole and in order,
// and so does a second round on the same connection once the first has been read.
TEST_F(MongooseServer, RepliesAroundTheSendBuffersRoomComeWholeAndInOrder) {
    with_server([&] {
        const size_t bodies[] = {1, 1990, 1994, 1995, 2010, 40, 4000, 9000, 3};
        std::string request, expected;
        for(size_t i = 0; i < sizeof(bodies) / sizeof(bodies[0]); i++) {
            const std::string key = std::to_string(i);
            const std::string body = make_text(bodies[i], (unsigned)i);
            request += "POST /echo?k=" + key + " HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
            const std::string reply = key + ":" + body;
            expected += "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(reply.size()) + "\r\n\r\n" + reply;
        }
        const int fd = connect_lan();
        ASSERT_GE(fd, 0);
        for(int round = 0; round < 2; round++) {
            size_t off = 0;
            while(off < request.size()) {
                const ssize_t n = send(fd, request.data() + off, request.size() - off, MSG_NOSIGNAL);
                ASSERT_GT(n, 0) << "round " << round;
                off += (size_t)n;
            }
            std::string out;
            char buf[8192];
            while(out.size() < expected.size()) {
                const ssize_t n = recv(fd, buf, sizeof(buf), 0);
                if(n <= 0) break;
                out.append(buf, (size_t)n);
            }
            ASSERT_EQ(out.size(), expected.size()) << "round " << round;
            EXPECT_TRUE(out == expected) << "round " << round;
        }
        close(fd);
    });
}

// The places: the LAN's peers may take MG_MAX_ACCEPTED less the reserve; once those are all
// let in (granted), a newcomer is closed without a word, while the device's own loopback (the
// reserved peer here) still finds the reserve. Ungranted connections make way for newcomers,
// the oldest first.
TEST_F(MongooseServer, PlacesAreSharedAndTheReserveIsKeptForItsPeers) {
    with_server([&] {
        const auto open_from = [&](k47net::Role role, const char* ip) {
            const int fd = harness_.socket_in(role, SOCK_STREAM);
            sockaddr_in a = {};
            a.sin_family = AF_INET;
            a.sin_port = htons(port);
            inet_pton(AF_INET, ip, &a.sin_addr);
            EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
            timeval tv = {5, 0};
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
            return fd;
        };
        // One request on the connection; the reply's first line, or "" when it was closed.
        const auto ask = [&](int fd, const char* path) {
            const std::string req = std::string("GET ") + path + " HTTP/1.1\r\n\r\n";
            if(send(fd, req.data(), req.size(), MSG_NOSIGNAL) != (ssize_t)req.size()) return std::string();
            char buf[512];
            const ssize_t n = recv(fd, buf, sizeof(buf), 0);
            if(n <= 0) return std::string();
            const std::string out(buf, (size_t)n);
            return out.substr(0, out.find("\r\n"));
        };
        constexpr size_t shared = MG_MAX_ACCEPTED - MG_ACCEPT_RESERVE;
        std::vector<int> lan;
        for(size_t i = 0; i < shared; i++) {
            lan.push_back(open_from(k47net::Role::Lan, device_ip));
            ASSERT_EQ(ask(lan.back(), "/grant"), "HTTP/1.1 200 OK") << i;
        }
        // Every shared place is let in: two more from the LAN are closed without a word.
        for(int i = 0; i < 2; i++) {
            const int fd = open_from(k47net::Role::Lan, device_ip);
            EXPECT_EQ(ask(fd, "/hello"), "") << i;
            close(fd);
        }
        // The reserve is the loopback's, to the last place, and no further.
        std::vector<int> local;
        for(size_t i = 0; i < MG_ACCEPT_RESERVE; i++) {
            local.push_back(open_from(k47net::Role::Device, "127.0.0.1"));
            EXPECT_EQ(ask(local.back(), "/hello"), "HTTP/1.1 200 OK") << i;
        }
        const int past = open_from(k47net::Role::Device, "127.0.0.1");
        EXPECT_EQ(ask(past, "/hello"), "");
        close(past);
        // The granted ones are still served.
        EXPECT_EQ(ask(lan[0], "/hello"), "HTTP/1.1 200 OK");
        for(int fd : lan) close(fd);
        for(int fd : local) close(fd);
        lan.clear();
        // Once they have gone, new connections are taken again: the LAN's fill the shared
        // places without a request, and each newcomer closes the oldest of them.
        for(int i = 0; i < 100 && raw("GET /hello HTTP/1.1\r\nConnection: close\r\n\r\n").find("hello world") == std::string::npos; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        for(size_t i = 0; i < shared; i++) {
            lan.push_back(open_from(k47net::Role::Lan, device_ip));
            // Each is seen before the next comes, so "oldest" is the order they came in.
            if(i + 1 == shared || i % 8 == 7) EXPECT_EQ(ask(lan.back(), "/hello"), "HTTP/1.1 200 OK") << i;
        }
        for(int i = 0; i < 2; i++) {
            const int fd = open_from(k47net::Role::Lan, device_ip);
            EXPECT_EQ(ask(fd, "/hello"), "HTTP/1.1 200 OK") << i;
            lan.push_back(fd);
        }
        char buf[64];
        EXPECT_LE(recv(lan[0], buf, sizeof(buf), 0), 0);
        EXPECT_LE(recv(lan[1], buf, sizeof(buf), 0), 0);
        EXPECT_EQ(ask(lan[2], "/hello"), "HTTP/1.1 200 OK");
        for(int fd : lan) close(fd);
    });
}

// One poll reads every connection with bytes waiting, in the order of the
// manager's list; those it read go to the end. So a connection that had
// nothing in one poll is read first in the next, instead of always after the
// same others: under load, the ones read last in a poll would otherwise miss
// the next select and wait two polls, every time.
TEST_F(MongooseServer, AConnectionNotReadInOnePollIsReadFirstInTheNext) {
    struct Reader {
        struct mg_mgr mgr;
        std::vector<mg_connection*> accepted;
        std::string order;  // the first byte of each read, in the order of the reads
        int clients[3] = {-1, -1, -1};
        std::map<char, mg_connection*> of;  // the accepted connection of each client, by its byte
        std::string rounds[3];
        bool ok = false;
        static void on_event(struct mg_connection* c, int ev, void*, void* data) {
            auto* q = static_cast<Reader*>(data);
            if(ev == MG_EV_ACCEPT) q->accepted.push_back(c);
            if(ev == MG_EV_READ && c->recv.len > 0) {
                q->order += (char)c->recv.buf[0];
                q->of[(char)c->recv.buf[0]] = c;
                c->recv.len = 0;
            }
        }
    } r;
    for(int& fd : r.clients) {
        fd = harness_.socket_in(k47net::Role::Lan, SOCK_STREAM);
        ASSERT_GE(fd, 0);
    }
    vexa_test_boot(real_clock(), [&] {
        vexa_hal_bus_init_early();
        vexa_hal_random_init();
        lwip_test_start_stack();
        VexaThread* t = vexa_thread_alloc_ex(
            "Reader", 8192,
            [](void* arg) -> int32_t {
                Reader& q = *static_cast<Reader*>(arg);
                lwip_socket_thread_init();
                mg_mgr_init(&q.mgr);
                const bool listening = mg_listen(&q.mgr, "tcp://0.0.0.0:8001", Reader::on_event, &q) != nullptr;
                sockaddr_in a = {};
                a.sin_family = AF_INET;
                a.sin_port = htons(8001);
                inet_pton(AF_INET, device_ip, &a.sin_addr);
                for(int fd : q.clients) {
                    if(!listening || connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) return 0;
                }
                for(int i = 0; i < 500 && q.accepted.size() < 3; i++) mg_mgr_poll(&q.mgr, 10);
                // One poll after every connection named has its byte waiting.
                const auto poll_once = [&](const std::string& senders) {
                    for(char ch : senders) {
                        if(send(q.clients[ch - 'a'], &ch, 1, 0) != 1) return false;
                    }
                    // Until each sender's byte has reached its accepted socket (the
                    // first round, where all three send, finds which socket is whose).
                    for(size_t k = 0; k < senders.size(); k++) {
                        mg_connection* c = q.of.empty() ? q.accepted[k] : q.of[senders[k]];
                        pollfd p = {(int)(intptr_t)c->fd, POLLIN, 0};
                        for(int i = 0; i < 5000 && ::poll(&p, 1, 1) == 0;) i++;
                    }
                    q.order.clear();
                    mg_mgr_poll(&q.mgr, 0);
                    return true;
                };
                q.ok = q.accepted.size() == 3 && poll_once("abc");
                q.rounds[0] = q.order;
                // Only the connection read first in that poll sends now...
                q.ok = q.ok && q.rounds[0].size() == 3 && poll_once(q.rounds[0].substr(0, 1));
                q.rounds[1] = q.order;
                // ... and when all three send again, it is read last.
                q.ok = q.ok && poll_once("abc");
                q.rounds[2] = q.order;
                mg_mgr_free(&q.mgr);
                lwip_socket_thread_cleanup();
                return 0;
            },
            &r);
        vexa_thread_start(t);
        vexa_thread_join(t);
        vexa_thread_free(t);
    });
    for(int fd : r.clients) close(fd);
    ASSERT_TRUE(r.ok) << r.rounds[0] << " " << r.rounds[1] << " " << r.rounds[2];
    EXPECT_EQ(r.rounds[1], r.rounds[0].substr(0, 1));
    EXPECT_EQ(r.rounds[2], r.rounds[0].substr(1) + r.rounds[0].substr(0, 1));
}

TEST_F(MongooseServer, StaticFilesWithIndexGzipEtagRangesAndStreaming) {
    with_server([&] {
        std::string head = curl("-i " + base + "/");
        EXPECT_NE(head.find("Content-Type: text/html; charset=utf-8\r\n"), std::string::npos) << head;
        EXPECT_NE(head.find("X-Served: yes\r\n"), std::string::npos);
        EXPECT_NE(head.find("\r\n\r\n<html>index</html>"), std::string::npos);
        EXPECT_NE(curl("-i " + base + "/sub").find("HTTP/1.1 301 Moved Permanently\r\nLocation: /sub/\r\n"), std::string::npos);
        EXPECT_NE(curl("-i " + base + "/missing").find("HTTP/1.1 404 Not Found\r\n"), std::string::npos);
        EXPECT_NE(curl("-i " + base + "/../etc/passwd --path-as-is").find("HTTP/1.1 400 Bad Request\r\n"), std::string::npos);
        EXPECT_NE(curl("-i " + base + "/%2e%2e/etc/passwd").find("HTTP/1.1 400 Bad Request\r\n"), std::string::npos);
        // Gzip sibling only for a client that takes it.
        EXPECT_EQ(curl(base + "/app.js"), "console.log(1);");
        const std::string gz = curl("-i -H \"Accept-Encoding: gzip\" " + base + "/app.js");
        EXPECT_NE(gz.find("Content-Encoding: gzip\r\n"), std::string::npos) << gz;
        EXPECT_NE(gz.find("text/javascript"), std::string::npos);
        EXPECT_NE(gz.find("\r\n\r\nGZIPPED"), std::string::npos);
        // The custom MIME map, ETag and 304.
        head = curl("-i " + base + "/data.k47");
        EXPECT_NE(head.find("Content-Type: application/x-k47\r\n"), std::string::npos) << head;
        const size_t e = head.find("Etag: ");
        ASSERT_NE(e, std::string::npos);
        const std::string etag = head.substr(e + 6, head.find("\r\n", e) - e - 6);
        EXPECT_NE(curl("-i -H \"If-None-Match: " + escape_quotes(etag) + "\" " + base + "/data.k47").find("HTTP/1.1 304 Not Modified\r\n"),
                  std::string::npos);
        EXPECT_NE(curl("-i -H \"If-None-Match: \\\"other\\\"\" " + base + "/data.k47").find("HTTP/1.1 200 OK\r\n"),
                  std::string::npos);
        // Ranges.
        struct RangeCase {
            const char* range;
            const char* status;
            const char* body;
            const char* content_range;
        } ranges[] = {
            {"2-4", "206", "234", "bytes 2-4/10"},
            {"7-", "206", "789", "bytes 7-9/10"},
            {"-3", "206", "789", "bytes 7-9/10"},
            {"5-100", "206", "56789", "bytes 5-9/10"},
            {"10-12", "416", "", "bytes */10"},
            {"4-2", "416", "", "bytes */10"},
        };
        for(const RangeCase& r : ranges) {
            const std::string out = curl(std::string("-i -H \"Range: bytes=") + r.range + "\" " + base + "/data.k47");
            EXPECT_EQ(out.substr(9, 3), r.status) << r.range;
            EXPECT_NE(out.find(std::string("Content-Range: ") + r.content_range + "\r\n"), std::string::npos) << out;
            EXPECT_EQ(out.substr(out.find("\r\n\r\n") + 4), r.body) << r.range;
        }
        // A large file goes out across polls, intact, twice over one connection.
        const std::string file = dir_ + "/big";
        int status = -1;
        harness_.output_in(k47net::Role::Lan, "curl -s -m 20 -o " + file + "1 " + base + "/big.bin -o " + file + "2 " + base + "/big.bin", &status);
        EXPECT_EQ(status, 0);
        for(const char* n : {"1", "2"}) {
            std::ifstream in(file + n, std::ios::binary);
            std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            EXPECT_TRUE(got == files_["/www/big.bin"].data) << got.size();
        }
        const std::string h = curl("-I " + base + "/big.bin");
        EXPECT_NE(h.find("Content-Length: 307200\r\n"), std::string::npos) << h;
    });
}

TEST_F(MongooseServer, WebSocketEchoFragmentsPingCloseAndWakeups) {
    with_server([&] {
        std::string out;
        std::thread client([&] {
            out = python(R"(
import asyncio, websockets
async def main():
    async with websockets.connect("ws://)" + std::string(device_ip) + R"(:8000/ws") as ws:
        print("extra", ws.response_headers.get("X-Extra"))
        await ws.send("hi")
        print(await ws.recv())
        await ws.send(b"\x01\x02")
        print(await ws.recv())
        await ws.send(["frag", "ment", "ed"])
        print(await ws.recv())
        await ws.send("z" * 5000)
        print(len(await ws.recv()))
        pong = await ws.ping(b"pp")
        await asyncio.wait_for(pong, 5)
        print("pong")
        print(await ws.recv())
    print("closed", ws.close_code)
    async with websockets.connect("ws://)" + std::string(device_ip) + R"(:8000/ws", max_size=None) as ws:
        await ws.send("y" * 20000)
        try:
            await ws.recv()
        except websockets.ConnectionClosed as e:
            print("too big", e.rcvd.code if e.rcvd else None)
asyncio.run(main())
)");
        });
        // The wake-up comes from this thread once the client has pinged.
        for(int i = 0; i < 1500 && server->pings == 0; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(server->pings.load(), 1);
        EXPECT_TRUE(mg_wakeup(&server->mgr, server->ws_id, "now", 3));
        EXPECT_TRUE(mg_wakeup(&server->mgr, 999999, "lost", 4));  // no such connection: dropped
        client.join();
        EXPECT_EQ(out,
                  "extra 1\necho:hi\nb'echo:\\x01\\x02'\necho:fragmented\n5005\npong\nwoke:now\nclosed 1000\n"
                  "too big 1009\n");
        for(int i = 0; i < 500 && server->closes < 2; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(server->closes.load(), 2);
    });
}

TEST_F(MongooseServer, WebSocketLengthsThatWouldWrapOrPassTheLimitClose) {
    with_server([&] {
        struct Case {
            const char* what;
            std::string frames;
        } cases[] = {
            // The continuation's length plus what was assembled wraps round to a small number.
            {"length wrap", ws_frame(WEBSOCKET_OP_TEXT, false, "a") + ws_frame_claiming(WEBSOCKET_OP_CONTINUE, true, "bcdefgh", UINT64_MAX)},
            {"length 2^63", ws_frame(WEBSOCKET_OP_TEXT, false, "a") + ws_frame_claiming(WEBSOCKET_OP_CONTINUE, true, "bc", 1ull << 63)},
            {"single frame 2^64-1", ws_frame_claiming(WEBSOCKET_OP_BINARY, true, "xyz", UINT64_MAX)},
            // Fragments under the limit each, over it together.
            {"assembled", ws_frame(WEBSOCKET_OP_TEXT, false, std::string(10000, 'p')) +
                              ws_frame(WEBSOCKET_OP_CONTINUE, true, std::string(7000, 'q'))},
        };
        for(const Case& c : cases) {
            const int fd = ws_open();
            ASSERT_GE(fd, 0) << c.what;
            send(fd, c.frames.data(), c.frames.size(), MSG_NOSIGNAL);
            std::string got;
            char buf[256];
            for(ssize_t n; (n = recv(fd, buf, sizeof(buf), 0)) > 0;) got.append(buf, (size_t)n);
            close(fd);
            // A close frame with 1009 (message too big), then the end.
            EXPECT_EQ(got, std::string("\x88\x02\x03\xf1", 4)) << c.what;
        }
        EXPECT_EQ(raw("GET /hello HTTP/1.1\r\nConnection: close\r\n\r\n").find("hello world") != std::string::npos, true);
    });
}

TEST_F(MongooseServer, WebSocketPeerThatDoesNotReadIsClosedBeforeItsRepliesTakeTheHeap) {
    with_server([&] {
        // A small receive window: the pongs soon wait on the device.
        const int fd = ws_open(4096);
        ASSERT_GE(fd, 0);
        const std::string ping = ws_frame(WEBSOCKET_OP_PING, true, std::string(125, 'p'));
        std::string burst;
        for(int i = 0; i < 100; i++) burst += ping;
        size_t sent = 0;
        bool refused = false;
        for(int i = 0; i < 200 && !refused; i++) {  // up to 20,000 pings
            size_t off = 0;
            while(off < burst.size()) {
                const ssize_t n = send(fd, burst.data() + off, burst.size() - off, MSG_NOSIGNAL);
                if(n <= 0) {
                    refused = true;  // reset by the device, or it stopped taking them
                    break;
                }
                off += (size_t)n;
            }
            sent += off;
        }
        close(fd);
        EXPECT_TRUE(refused) << sent;
        for(int i = 0; i < 500 && server->closes < 1; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(server->closes.load(), 1);
        EXPECT_LE(server->max_send.load(), (size_t)MG_MAX_SEND_SIZE);
        EXPECT_NE(raw("GET /hello HTTP/1.1\r\nConnection: close\r\n\r\n").find("hello world"), std::string::npos);
    });
}

// What the peer has been sent on `fd` so far without waiting; "<closed>" at the end
// once the device has closed the connection.
std::string take_now(int fd) {
    std::string got;
    char buf[512];
    for(;;) {
        const ssize_t n = recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
        if(n > 0) {
            got.append(buf, (size_t)n);
            continue;
        }
        if(n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) got += "<closed>";
        return got;
    }
}

TEST_F(MongooseServer, HeadAndIdleTimeOutsRunInDeviceTime) {
    // The test polls the manager itself on the kernel's manual clock: only it moves
    // device time, and between its steps it waits (bounded) for the host's sockets.
    vexa_test_boot(VexaTestBoot{}, [&] {
        vexa_hal_bus_init_early();
        vexa_hal_random_init();
        lwip_test_start_stack();
        lwip_socket_thread_init();
        Server s;
        server = &s;
        struct mg_mgr& mgr = s.mgr;
        mg_mgr_init(&mgr);
        ASSERT_NE(mg_http_listen(&mgr, "http://0.0.0.0:8000", handler, nullptr), nullptr);
        auto pump = [&](const std::function<bool()>& done) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while(!done() && std::chrono::steady_clock::now() < deadline) {
                mg_mgr_poll(&mgr, 0);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            return done();
        };
        auto settle = [&] {  // a few polls at this instant of device time
            for(int i = 0; i < 50; i++) {
                mg_mgr_poll(&mgr, 0);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        };
        auto open_count = [&] { return mgr.accepted; };
        auto closed = [](const std::string& got) { return got.find("<closed>") != std::string::npos; };
        std::string trickle, silent, served, ws;
        // A head begun and never finished.
        const int a = connect_lan();
        const std::string part = "GET /hello HTTP/1.1\r\nHost: x\r\n";
        send(a, part.data(), part.size(), MSG_NOSIGNAL);
        ASSERT_TRUE(pump([&] {
            for(mg_connection* c = mgr.conns; c; c = c->next) {
                if(c->is_head_started) return true;
            }
            return false;
        }));
        // A connection that says nothing, one that had its answer, a WebSocket.
        const int b = connect_lan();
        const int c = connect_lan();
        const std::string get = "GET /hello HTTP/1.1\r\n\r\n";
        send(c, get.data(), get.size(), MSG_NOSIGNAL);
        const int w = connect_lan();
        const std::string up = "GET /ws HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                               "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
        send(w, up.data(), up.size(), MSG_NOSIGNAL);
        ASSERT_TRUE(pump([&] {
            served += take_now(c);
            ws += take_now(w);
            return open_count() == 4 && served.find("hello world") != std::string::npos && ws.find("\r\n\r\n") != std::string::npos;
        }));
        // Just short of the head time-out nothing happens; at it, 408 and the end.
        sim::kernel::time_advance(MG_HTTP_HEAD_TIMEOUT_MS - 10);
        settle();
        EXPECT_EQ(take_now(a), "");
        sim::kernel::time_advance(10);
        EXPECT_TRUE(pump([&] {
            if(!closed(trickle)) trickle += take_now(a);
            return closed(trickle);
        }));
        EXPECT_EQ(trickle.rfind("HTTP/1.1 408 Request Timeout\r\n", 0), 0u) << trickle;
        // The idle ones go at the idle time-out, without a word; the WebSocket stays.
        sim::kernel::time_advance(MG_HTTP_IDLE_TIMEOUT_MS - MG_HTTP_HEAD_TIMEOUT_MS - 10);
        settle();
        EXPECT_EQ(take_now(b), "");
        EXPECT_EQ(take_now(c), "");
        sim::kernel::time_advance(10);
        EXPECT_TRUE(pump([&] {
            if(!closed(silent)) silent += take_now(b);
            if(!closed(served)) served += take_now(c);
            return closed(silent) && closed(served);
        }));
        EXPECT_EQ(silent, "<closed>");
        EXPECT_EQ(open_count(), 1u);
        EXPECT_EQ(take_now(w), "");
        for(int fd : {a, b, c, w}) close(fd);
        mg_mgr_free(&mgr);
        lwip_socket_thread_cleanup();
        server = nullptr;
    });
}

std::string silent_peer_ca;  // an authority for the TLS client, made at test time

// A peer that takes the connection and never answers: the connect (through its
// TLS handshake, and for MQTT up to the broker's CONNACK) ends at its bound with
// an error and a close, never later.
TEST_F(MongooseServer, SilentPeerEndsTheConnectAtItsBound) {
    struct Case {
        const char* url;
        bool tls;
        const char* error;
    } cases[] = {{"mqtts://127.0.0.1:8001", true, "connect timeout"},
                 {"mqtt://127.0.0.1:8001", false, "MQTT CONNACK timeout"}};
    ASSERT_EQ(std::system(("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " +
                           dir_ + "/ca.key -out " + dir_ + "/ca.crt -days 30 -subj /CN=k47-test-ca 2>/dev/null")
                              .c_str()),
              0);
    std::ifstream in(dir_ + "/ca.crt");
    silent_peer_ca.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    vexa_test_boot(VexaTestBoot{}, [&] {
        vexa_hal_bus_init_early();
        vexa_hal_random_init();
        lwip_test_start_stack();
        lwip_socket_thread_init();
        for(const Case& k : cases) {
            struct Client {
                bool tls;
                bool connected = false;
                bool closed = false;
                std::string error;
            } cl{k.tls};
            struct mg_mgr mgr;
            mg_mgr_init(&mgr);
            ASSERT_NE(mg_listen(&mgr, "tcp://0.0.0.0:8001", nullptr, nullptr), nullptr);
            struct mg_mqtt_opts opts = {};
            opts.clean = true;
            mg_event_handler_t fn = [](mg_connection* c, int ev, void* ev_data, void* fn_data) {
                auto* me = static_cast<Client*>(fn_data);
                if(ev == MG_EV_CONNECT) {
                    me->connected = true;
                    if(me->tls) {
                        // Only the handshake's start matters: the peer never answers it.
                        struct mg_tls_opts t = {};
                        t.ca = silent_peer_ca.c_str();
                        mg_tls_init(c, &t);
                    }
                } else if(ev == MG_EV_ERROR) {
                    me->error = static_cast<const char*>(ev_data);
                } else if(ev == MG_EV_CLOSE) {
                    me->closed = true;
                }
            };
            ASSERT_NE(mg_mqtt_connect(&mgr, k.url, &opts, fn, &cl), nullptr);
            auto pump = [&](const std::function<bool()>& done) {
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                while(!done() && std::chrono::steady_clock::now() < deadline) {
                    mg_mgr_poll(&mgr, 0);
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
                return done();
            };
            ASSERT_TRUE(pump([&] { return mgr.accepted == 1 && cl.connected; }));
            sim::kernel::time_advance(MG_CONNECT_TIMEOUT_MS - 10);
            for(int i = 0; i < 50; i++) {
                mg_mgr_poll(&mgr, 0);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            EXPECT_FALSE(cl.closed) << k.url << " " << cl.error;
            sim::kernel::time_advance(10);
            EXPECT_TRUE(pump([&] { return cl.closed; })) << k.url;
            EXPECT_EQ(cl.error, k.error) << k.url;
            mg_mgr_free(&mgr);
        }
        lwip_socket_thread_cleanup();
    });
}

}  // namespace
