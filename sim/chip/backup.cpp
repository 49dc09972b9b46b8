// Backup SRAM over the backup-domain state file.
#include "sim/chip/backup.h"

#include <cstring>

#include "k47_bkpsram.h"
#include "models_i.h"
#include "sim/chip/state.h"

namespace sim::chip {

// Serves word reads and writes of the backup SRAM straight from a struct that is mapped once, on
// first use. A write first asks the power block, found by address, for its protection bit, so it
// needs that block on the address map.
BackupDomain& backup_domain() {
    static BackupDomain* d = reinterpret_cast<BackupDomain*>(state_map("backup_domain.bin", sizeof(BackupDomain), 0));
    return *d;
}

namespace {

class BackupSram final : public Peripheral {
public:
    BackupSram() : Peripheral(BKPSRAM_BASE, BKPSRAM_SIZE) {}

    uint32_t read(uint32_t offset) override {
        uint32_t v = 0;
        std::memcpy(&v, &backup_domain().sram[offset], 4);
        return v;
    }

    // Writes take effect only with backup-domain write protection off (PWR DBPR.DBP).
    void write(uint32_t offset, uint32_t value) override {
        Peripheral* pwr = peripheral_at(kPwrBase);
        // Bit 0 clear, or no block at that address, drops the value silently and memory stays as
        // it was.
        if(pwr == nullptr || !(pwr->read(kPwrDbpr) & 1u)) return;
        std::memcpy(&backup_domain().sram[offset], &value, 4);
    }

private:
    static constexpr uint32_t kPwrBase = 0x46020800u;
    static constexpr uint32_t kPwrDbpr = 0x28u;
};

}  // namespace

void add_backup_models(std::vector<std::unique_ptr<Peripheral>>& blocks) {
    blocks.push_back(std::make_unique<BackupSram>());
}

}  // namespace sim::chip
