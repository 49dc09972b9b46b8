// scripts/bench's entry of the web benchmark: runs web_bench.py with this build tree's
// k47-sim and peer server. Arguments: [SECONDS] [ROUNDS]; Google Benchmark's own options,
// which scripts/bench passes to every program, are left out.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
    std::vector<const char*> args = {"python3", K47_WEB_BENCH_SCRIPT, K47_SIM, K47_WEB_PEER_SERVER};
    for(int i = 1; i < argc; i++) {
        if(strncmp(argv[i], "--benchmark", 11) != 0) args.push_back(argv[i]);
    }
    args.push_back(nullptr);
    execvp("python3", const_cast<char* const*>(args.data()));
    perror("python3");
    return 1;
}
