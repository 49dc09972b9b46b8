// Payload throughput of the link in the model, in real time, as a ratio of the
// wire's limit: 11.25 Mbaud at 10 bits a byte, 1019 payload bytes a frame of 1024.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "core/kernel.h"
#include "intercom_test_support.h"

namespace {

using namespace intercom_test;

// 1,125,000 bytes a second on the wire, of which about 1,119,507 are payload.
constexpr double kWireLimit = 11250000.0 / 10.0 * 1019.0 / 1024.0;  // payload bytes per second
// One round is 64 x 1019 = 65,216 payload bytes, about 58 ms on the wire each way.
constexpr int kFramesPerRound = 64;

Rig* rig = nullptr;
// Running totals, not reset between rounds or benchmarks: a round waits for the value it started
// from plus its own bytes.
std::atomic<uint64_t> at_firmware{0};
std::atomic<uint64_t> at_coprocessor{0};

class Counter final : public sim::coprocessor::ChannelService {
public:
    uint8_t channel() const override { return IntercomChannelCli; }
    const char* name() const override { return "bench"; }
    void on_frame(const uint8_t*, size_t size) override { at_coprocessor += size; }
};

void count_rx(const void*, size_t size, void*) { at_firmware += size; }

void wait_for(std::atomic<uint64_t>& counter, uint64_t target, benchmark::State& state) {
    // Lost frames would keep the counter below its target, so the wait gives up after 60 s and
    // marks the run as failed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while(counter.load() < target) {
        if(std::chrono::steady_clock::now() >= deadline) {
            state.SkipWithError("frames stopped");
            return;
        }
        std::this_thread::yield();
    }
}

void report(benchmark::State& state, uint64_t bytes) {
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    // kIsRate divides by the measured time: 1,119,507 bytes in one second give 1.0, a full wire.
    state.counters["wire_ratio"] =
        benchmark::Counter(static_cast<double>(bytes) / kWireLimit, benchmark::Counter::kIsRate);
}

void FirmwareToCoprocessor(benchmark::State& state) {
    static uint8_t data[kFramesPerRound * 1019];
    uint64_t bytes = 0;
    for(auto _ : state) {
        const uint64_t target = at_coprocessor.load() + sizeof(data);
        intercom_tx(rig->intercom, IntercomChannelCli, data, sizeof(data), VexaWaitForever);
        // intercom_tx returns once the last chunk is in the transmit frame, so the round ends only
        // when the co-processor has counted the bytes.
        wait_for(at_coprocessor, target, state);
        bytes += sizeof(data);
    }
    report(state, bytes);
}

void CoprocessorToFirmware(benchmark::State& state) {
    const std::vector<uint8_t> frame(1019, 0xA5);
    uint64_t bytes = 0;
    for(auto _ : state) {
        // Read before sending, so that frames arriving while the rest are still being sent count
        // towards the round.
        const uint64_t target = at_firmware.load() + kFramesPerRound * frame.size();
        for(int i = 0; i < kFramesPerRound; i++) rig->coprocessor->send(IntercomChannelWifiData, frame);
        wait_for(at_firmware, target, state);
        bytes += kFramesPerRound * frame.size();
    }
    report(state, bytes);
}

void BothWays(benchmark::State& state) {
    static uint8_t data[kFramesPerRound * 1019];
    const std::vector<uint8_t> frame(1019, 0x5A);
    uint64_t bytes = 0;
    for(auto _ : state) {
        const uint64_t to_fw = at_firmware.load() + kFramesPerRound * frame.size();
        const uint64_t to_cp = at_coprocessor.load() + sizeof(data);
        // Sent first, because intercom_tx blocks until its last chunk is handed over; the other
        // way round the two directions would hardly overlap.
        for(int i = 0; i < kFramesPerRound; i++) rig->coprocessor->send(IntercomChannelWifiData, frame);
        intercom_tx(rig->intercom, IntercomChannelCli, data, sizeof(data), VexaWaitForever);
        wait_for(at_coprocessor, to_cp, state);
        wait_for(at_firmware, to_fw, state);
        bytes += sizeof(data) + kFramesPerRound * frame.size();
    }
    // Per direction: the wire carries both at once.
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    // The total holds both directions, 130,432 bytes a round, so half of it is compared with the
    // limit of one.
    state.counters["wire_ratio"] =
        benchmark::Counter(static_cast<double>(bytes) / 2.0 / kWireLimit, benchmark::Counter::kIsRate);
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::ConsoleReporter reporter;
    RigOptions options;
    options.real_clock = true;
    // The wire is paced unless the environment variable is set, whatever its value.
    options.paced_wire = std::getenv("K47_BENCH_INSTANT_WIRE") == nullptr;
    with_link(options, [&](Rig& r) {
        // The benchmarks reach the link through this pointer, so they are also run inside this
        // call, while the Rig is there.
        rig = &r;
        r.coprocessor->add_service(std::make_shared<Counter>());
        intercom_set_rx_callback(r.intercom, IntercomChannelWifiData, count_rx, nullptr);
        // Measured in real time, because the receive and service work runs on other threads, which
        // this thread's CPU time would miss.
        for(auto* b : {benchmark::RegisterBenchmark("IntercomLink/FirmwareToCoprocessor", FirmwareToCoprocessor),
                       benchmark::RegisterBenchmark("IntercomLink/CoprocessorToFirmware", CoprocessorToFirmware),
                       benchmark::RegisterBenchmark("IntercomLink/BothWays", BothWays)})
            b->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
        benchmark::RunSpecifiedBenchmarks(&reporter);
    });
    benchmark::Shutdown();
    return 0;
}
