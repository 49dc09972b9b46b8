// scripts/bench's entry for the back panel's frame time: the suite's real-time
// measurement (draw to the panel's RAM, also for frames drawn faster than the panel
// shows them, and draw to the panel, against the 60 Hz frame period), which the test
// command leaves out.
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

int main() {
    setenv("K47_DISPLAY_BENCH", "1", 1);
    execl(BACK_DISPLAY_TEST_PATH, BACK_DISPLAY_TEST_PATH, "--gtest_filter=BackDisplayBenchmark.*",
          static_cast<char*>(nullptr));
    std::perror(BACK_DISPLAY_TEST_PATH);
    return 127;
}
