#include "card_test_support.h"

#include "vexa_hal.h"
#include "vexa_test_boot.h"

#include <sim/chip/flash.h>

#include <fcntl.h>
#include <unistd.h>

namespace card_test {

void with_hal(const std::function<void()>& body) {
    VexaTestBoot boot;
    // Joins and the storage client poll with kernel delays: the tick has to run.
    boot.clock = sim::kernel::ClockMode::Real;
    boot.before_start = [] {
        vexa_test_log_capture();
        // A device whose option bytes were fixed already: the HAL start-up would
        // otherwise clear the PA15 pull-up bit and reset once.
        sim::chip::flash_set_option_bytes(sim::chip::flash_option_bytes() & ~(1u << 31));
        vexa_hal_init_early();
    };
    vexa_test_boot(boot, [&] {
        vexa_hal_init();
        body();
    });
}

std::string log_text() {
    return vexa_test_log_text();
}

bool logged(const std::string& text) {
    return log_text().find(text) != std::string::npos;
}

std::string image_blocks(const std::string& path, uint32_t first, uint32_t count) {
    std::string data(static_cast<size_t>(count) * 512, '\0');
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if(fd < 0) return {};
    const ssize_t n = ::pread(fd, data.data(), data.size(), static_cast<off_t>(first) * 512);
    ::close(fd);
    if(n != static_cast<ssize_t>(data.size())) return {};
    return data;
}

} // namespace card_test
