// What share of a 921,600-baud line (8N1: 92,160 bytes a second each way) a transfer
// turns into image bytes. The sender waits for each acknowledgement, so the line is
// busy with one direction at a time: the time of a transfer is every byte either side
// sends, at ten bits a byte (the receiver's own processing time is left out). The
// benchmark's time is the sender's work plus the test receiver's.
#include "kermit.h"
#include "kermit_test_peer.h"
#include "vexa_test_boot.h"

#include <benchmark/benchmark.h>
#include <core/log.h>

#include <random>

namespace {

using kermit_test::Bytes;

constexpr double kLineBytesPerSecond = 921600.0 / 10.0;
constexpr size_t kImageSize = 256 * 1024;

void Transfer(benchmark::State& state, bool all_prefixed, uint32_t maxlx) {
    std::mt19937 random(7);
    Bytes image(kImageSize);
    for(uint8_t& b : image) b = all_prefixed ? static_cast<uint8_t>(random() % 32) : static_cast<uint8_t>(random());
    double line_bytes = 0;
    double image_bytes = 0;
    for(auto _ : state) {
        kermit_test::Link link;
        link.source = image;
        const kermit_io_t io = link.io();
        kermit_t* kermit = kermit_alloc(&io, &link);
        bool fed = false;
        const auto packets = kermit_test::run_transfer(kermit, link, kermit_test::init_ack_data(94, maxlx, 9), &fed);
        kermit_free(kermit);
        if(!fed || kermit_test::reassemble(packets) != image) {
            state.SkipWithError("transfer failed");
            return;
        }
        // The acknowledgements: Send-Init's carries the 22 parameter characters.
        double ack_bytes = 6.0 * static_cast<double>(packets.size()) + 22.0;
        line_bytes += static_cast<double>(link.line.size()) + ack_bytes;
        image_bytes += static_cast<double>(image.size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(image_bytes));
    state.counters["line_fraction"] = image_bytes / line_bytes;
    state.counters["image_bytes_per_s_at_921600"] = kLineBytesPerSecond * image_bytes / line_bytes;
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    vexa_test_boot([] {
        vexa_log_set_level(VexaLogLevelWarn);
        benchmark::RegisterBenchmark("KermitLine/RandomImage/MaxLx9024", Transfer, false, 9024u);
        benchmark::RegisterBenchmark("KermitLine/RandomImage/MaxLx4000", Transfer, false, 4000u);
        benchmark::RegisterBenchmark("KermitLine/AllPrefixed/MaxLx9024", Transfer, true, 9024u);
        benchmark::RunSpecifiedBenchmarks();
    });
    benchmark::Shutdown();
    return 0;
}
