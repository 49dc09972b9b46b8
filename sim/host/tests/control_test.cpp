#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "control.h"

namespace {

std::string socket_path() {
    char dir[] = "/tmp/k47-control-XXXXXX";
    const char* d = ::mkdtemp(dir);
    return std::string(d ? d : "/tmp") + "/control.sock";
}

TEST(Control, RepliesTextThenOk) {
    k47sim::control_register("echo", "repeats its words", [](const std::vector<std::string>& args) {
        std::string out;
        for(size_t i = 1; i < args.size(); i++) out += (i > 1 ? " " : "") + args[i];
        return out;
    });
    EXPECT_EQ(k47sim::control_execute("echo a  b\tc"), "a b c\nok\n");
    EXPECT_EQ(k47sim::control_execute("echo"), "ok\n");
    EXPECT_EQ(k47sim::control_execute("   "), "");
}

void register_fail() {
    k47sim::control_register("fail", "always fails", [](const std::vector<std::string>&) -> std::string {
        throw std::runtime_error("bad\nthing");
    });
}

TEST(Control, ErrorsAreOneLine) {
    register_fail();
    EXPECT_EQ(k47sim::control_execute("fail"), "error bad thing\n");
    EXPECT_EQ(k47sim::control_execute("nosuch x"), "error unknown command nosuch\n");
    EXPECT_THROW(k47sim::control_register("two words", "", nullptr), std::invalid_argument);
}

TEST(Control, HelpListsCommands) {
    k47sim::control_register("listed", "shows up in help", [](const std::vector<std::string>&) { return ""; });
    const std::string help = k47sim::control_execute("help");
    EXPECT_NE(help.find("listed: shows up in help\n"), std::string::npos);
    EXPECT_EQ(help.substr(help.size() - 3), "ok\n");
}

TEST(Control, SocketServesClientsSideBySide) {
    std::atomic<int> count{0};
    k47sim::control_register("count", "counts", [&](const std::vector<std::string>&) {
        return std::to_string(++count);
    });
    register_fail();
    const std::string path = socket_path();
    const int fd = k47sim::control_listen(path);
    ASSERT_GE(fd, 0);
    k47sim::control_serve(fd);
    std::vector<std::thread> clients;
    std::atomic<int> good{0};
    for(int i = 0; i < 4; i++)
        clients.emplace_back([&] {
            for(int j = 0; j < 25; j++) {
                std::string reply;
                if(k47sim::control_send(path, "count", &reply) && reply.size() > 3) good++;
            }
        });
    for(auto& t : clients) t.join();
    EXPECT_EQ(good.load(), 100);
    EXPECT_EQ(count.load(), 100);
    std::string reply;
    EXPECT_FALSE(k47sim::control_send(path, "fail", &reply));
    EXPECT_EQ(reply, "error bad thing\n");
}

TEST(Control, SendFailsWithoutServer) {
    std::string reply;
    EXPECT_FALSE(k47sim::control_send("/tmp/k47-no-such-dir/control.sock", "help", &reply, 100));
    EXPECT_EQ(reply.rfind("error cannot connect", 0), 0u);
}

}  // namespace
