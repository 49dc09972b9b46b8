// scripts/bench's entry of a benchmark written in Python that boots k47-sim: runs
// K47_BENCH_SCRIPT with this build tree's k47-sim and, when there is one, the peer program
// K47_BENCH_PEER, then the arguments given. Google Benchmark's own options, which
// scripts/bench passes to every program, are left out.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
    std::vector<const char*> args = {"python3", K47_BENCH_SCRIPT, K47_SIM};
    if(K47_BENCH_PEER[0] != '\0') args.push_back(K47_BENCH_PEER);
    for(int i = 1; i < argc; i++) {
        if(strncmp(argv[i], "--benchmark", 11) != 0) args.push_back(argv[i]);
    }
    args.push_back(nullptr);
    execvp("python3", const_cast<char* const*>(args.data()));
    perror("python3");
    return 1;
}
