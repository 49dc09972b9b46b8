// Channel 6 of the emulator: the co-processor's user-data store (20,480 bytes of
// its network processor's credentials and keys) as the firmware's crypto backup
// reads, wipes and writes it. Every event is 524 bytes: command, address, size
// and 512 data bytes, little-endian.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "sim/coprocessor/coprocessor.h"
#include "sim/chip/bounded_log.h"

namespace sim::coprocessor {

constexpr size_t kCryptoEventSize = 524;
constexpr size_t kCryptoChunk = 512;
constexpr size_t kCryptoStoreSize = 20480;
enum class CryptoCmd : uint32_t { Read = 0, Write = 1, NwpInit = 2, NwpDeinit = 3, UserDataWipe = 4, Ask = 5, Nack = 6 };

std::vector<uint8_t> crypto_event(CryptoCmd cmd, uint32_t address = 0, const uint8_t* data = nullptr, uint32_t size = 0);

struct CryptoKnobs {
    uint32_t pacing_ms = 1;        // between the chunks of a read (0: all at once)
    bool silence = false;          // answers nothing
    size_t truncate_at = 0;        // a read stops after this many bytes (0: the whole store)
    unsigned nack_write_chunk = 0; // the Write of this chunk (from 1) gets a Nack (0: none)
};

class CryptoService final : public ChannelService {
public:
    uint8_t channel() const override { return 6; }
    const char* name() const override { return "crypto"; }
    void on_frame(const uint8_t* data, size_t size) override;
    void register_commands() override;

    std::vector<uint8_t> store();
    void set_store(const std::vector<uint8_t>& data);
    // Every command received, and the address of each Write.
    std::vector<CryptoCmd> commands();
    std::vector<uint32_t> write_addresses();
    uint64_t malformed();
    bool nwp_running();
    CryptoKnobs knobs();
    void set_knobs(const CryptoKnobs& knobs);

private:
    void answer(CryptoCmd cmd, uint64_t at, std::vector<std::vector<uint8_t>>& out, std::vector<uint64_t>& times);

    std::mutex m_;
    std::vector<uint8_t> store_ = std::vector<uint8_t>(kCryptoStoreSize);
    // The latest commands and write addresses, for tests.
    sim::chip::BoundedLog<CryptoCmd> commands_{kHistory};
    sim::chip::BoundedLog<uint32_t> write_addresses_{kHistory};
    unsigned writes_ = 0;
    uint64_t malformed_ = 0;
    bool nwp_ = false;
    CryptoKnobs knobs_;
};

std::shared_ptr<CryptoService> crypto_service_make();

}  // namespace sim::coprocessor
