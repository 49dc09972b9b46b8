// The device stack on the simulated controller, enumerated by the USB host
// model at both speeds: descriptors through the host's own checks, the bus
// states the application sees, and NCM frames both ways through a socket
// pair standing in for the host's TAP.
#include <gtest/gtest.h>
#include <sim/board/usb_host.h>
#include <sim/chip/usb.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/semaphore.h"
#include "core/thread.h"
#include "ncm_i.h"
#include "tusb.h"
#include "vexa_hal_interrupt.h"
#include "vexa_hal_usb.h"
#include "vexa_test_boot.h"

namespace {

using sim::board::UsbEnumeration;
using sim::board::UsbHost;
using sim::chip::UsbSpeed;

// ---- the application's side: a configuration of one NCM function ----

constexpr uint16_t kConfigLen = TUD_CONFIG_DESC_LEN + TUD_CDC_NCM_DESC_LEN;

const tusb_desc_device_t kDevice = {
    sizeof(tusb_desc_device_t), TUSB_DESC_DEVICE, 0x0210, TUSB_CLASS_MISC, MISC_SUBCLASS_COMMON, MISC_PROTOCOL_IAD,
    CFG_TUD_ENDPOINT0_SIZE, 0x1209, 0x0001, 0x0101, 1, 2, 3, 1,
};

#define TEST_CONFIG(_size)                                                        \
    {TUD_CONFIG_DESCRIPTOR(1, 2, 0, kConfigLen, 0, 500),                          \
     TUD_CDC_NCM_DESCRIPTOR(0, 4, 5, 0x81, 64, 0x02, 0x82, _size, CFG_TUD_NET_MTU)}

const uint8_t kConfigHigh[] = TEST_CONFIG(512);
const uint8_t kConfigFull[] = TEST_CONFIG(64);
uint8_t other_speed[kConfigLen];

const uint8_t kBos[] = {TUD_BOS_DESCRIPTOR(TUD_BOS_DESC_LEN + TUD_BOS_WEBUSB_DESC_LEN, 1),
                        TUD_BOS_WEBUSB_DESCRIPTOR(1, 1)};

const tusb_desc_device_qualifier_t kQualifier = {
    sizeof(tusb_desc_device_qualifier_t), TUSB_DESC_DEVICE_QUALIFIER, 0x0210, TUSB_CLASS_MISC, MISC_SUBCLASS_COMMON,
    MISC_PROTOCOL_IAD, CFG_TUD_ENDPOINT0_SIZE, 1, 0,
};

const char* const kStrings[] = {nullptr, "Maker", "Test NCM", "0", "Network Interface", "020000000001"};
uint16_t string_buffer[33];

std::atomic<int> mounts{0}, umounts{0}, suspends{0}, resumes{0};
VexaSemaphore* bus_event = nullptr;

// Frames the application received, and whether it renews at once.
std::mutex frames_mutex;
std::vector<std::vector<uint8_t>> received;
std::atomic<bool> renew_at_once{true};
VexaSemaphore* frame_event = nullptr;

void signal(VexaSemaphore* s) {
    if(s != nullptr) vexa_semaphore_release(s);
}

}  // namespace

uint8_t tud_network_mac_address[6] = {0x02, 0, 0, 0, 0, 0x01};

extern "C" const uint8_t* tud_descriptor_device_cb(void) { return reinterpret_cast<const uint8_t*>(&kDevice); }

extern "C" const uint8_t* tud_descriptor_configuration_cb(uint8_t index) {
    (void)index;
    return tud_speed_get() == TUSB_SPEED_HIGH ? kConfigHigh : kConfigFull;
}

extern "C" const uint8_t* tud_descriptor_other_speed_configuration_cb(uint8_t index) {
    (void)index;
    std::memcpy(other_speed, tud_speed_get() == TUSB_SPEED_HIGH ? kConfigFull : kConfigHigh, kConfigLen);
    other_speed[1] = TUSB_DESC_OTHER_SPEED_CONFIG;
    return other_speed;
}

extern "C" const uint8_t* tud_descriptor_device_qualifier_cb(void) {
    return reinterpret_cast<const uint8_t*>(&kQualifier);
}

extern "C" const uint8_t* tud_descriptor_bos_cb(void) { return kBos; }

extern "C" const uint16_t* tud_descriptor_string_cb(uint8_t index, uint16_t langid) {
    (void)langid;
    size_t n;
    if(index == 0) {
        string_buffer[1] = 0x0409;
        n = 1;
    } else if(index < TU_ARRAY_SIZE(kStrings)) {
        const char* s = kStrings[index];
        n = std::min<size_t>(std::strlen(s), 32);
        for(size_t i = 0; i < n; i++) string_buffer[1 + i] = static_cast<uint8_t>(s[i]);
    } else {
        return nullptr;
    }
    string_buffer[0] = static_cast<uint16_t>((TUSB_DESC_STRING << 8) | (2 * n + 2));
    return string_buffer;
}

extern "C" bool tud_vendor_control_xfer_cb(uint8_t rhport, uint8_t stage, const tusb_control_request_t* request) {
    static uint8_t url[3 + 11] = {sizeof(url), 3, 0, 'e', 'x', 'a', 'm', 'p', 'l', 'e', '.', 'o', 'r', 'g'};
    if(stage != CONTROL_STAGE_SETUP) return true;
    if(request->bmRequestType_bit.type == TUSB_REQ_TYPE_VENDOR && request->bRequest == 1)
        return tud_control_xfer(rhport, request, url, sizeof(url));
    return false;
}

extern "C" void tud_mount_cb(void) {
    mounts++;
    signal(bus_event);
}
extern "C" void tud_umount_cb(void) {
    umounts++;
    signal(bus_event);
}
extern "C" void tud_suspend_cb(bool remote_wakeup_en) {
    (void)remote_wakeup_en;
    suspends++;
    signal(bus_event);
}
extern "C" void tud_resume_cb(void) {
    resumes++;
    signal(bus_event);
}

extern "C" bool tud_network_recv_cb(const uint8_t* src, uint16_t size) {
    {
        std::lock_guard<std::mutex> lk(frames_mutex);
        received.emplace_back(src, src + size);
    }
    if(renew_at_once) tud_network_recv_renew();
    signal(frame_event);
    return true;
}

extern "C" uint16_t tud_network_xmit_cb(uint8_t* dst, void* ref, uint16_t arg) {
    std::memcpy(dst, ref, arg);
    return arg;
}

extern "C" int usb_srv_log(const char* format, ...) {
    (void)format;
    return 0;
}

namespace {

int32_t usb_task(void* context) {
    (void)context;
    const tusb_rhport_init_t init = {TUSB_ROLE_DEVICE, TUSB_SPEED_AUTO};
    tusb_init(0, &init);
    for(;;) tud_task();
}

void usb_isr(void* context) {
    (void)context;
    tud_int_handler(0);
}

// Boots the kernel with the stack's task running on the controller's interrupt.
void with_device(const std::function<void()>& body) {
    vexa_test_boot([&] {
        vexa_hal_interrupt_init();
        vexa_hal_usb_init();
        vexa_hal_usb_set_irq(usb_isr, nullptr);
        bus_event = vexa_semaphore_alloc(100, 0);
        frame_event = vexa_semaphore_alloc(100, 0);
        VexaThread* t = vexa_thread_alloc_ex("USBSrv", 4096, usb_task, nullptr);
        vexa_thread_start(t);
        body();
    });
}

// Waits for the next bus callback (bounded in device ticks; the manual clock stands still, so
// this waits on the stack, never on time).
bool bus_wait() { return vexa_semaphore_acquire(bus_event, 100) == VexaStatusOk; }

std::string join(const std::vector<std::string>& v) {
    std::string s;
    for(const auto& x : v) s += x + "\n";
    return s;
}

}  // namespace

TEST(TinyUsbDevice, EnumeratesAtBothSpeedsWithoutAProblem) {
    with_device([] {
        for(UsbSpeed speed : {UsbSpeed::High, UsbSpeed::Full}) {
            UsbHost host;
            const UsbEnumeration e = host.plug(speed);
            EXPECT_TRUE(e.done) << join(e.problems);
            EXPECT_TRUE(e.problems.empty()) << join(e.problems);
            const bool high = speed == UsbSpeed::High;
            ASSERT_EQ(e.configuration.size(), 94u);
            EXPECT_EQ(e.configuration[1], TUSB_DESC_CONFIGURATION);
            ASSERT_EQ(e.other_speed.size(), 94u);
            EXPECT_EQ(e.other_speed[1], TUSB_DESC_OTHER_SPEED_CONFIG);
            // The bulk IN endpoint's packet size, as each speed wants it.
            EXPECT_EQ(e.configuration[94 - 14 + 4], high ? 0x00 : 64);
            EXPECT_EQ(e.configuration[94 - 14 + 5], high ? 0x02 : 0);
            EXPECT_EQ(e.other_speed[94 - 14 + 4], high ? 64 : 0x00);
            EXPECT_EQ(e.strings.at(2), "Test NCM");
            EXPECT_EQ(e.mac, "020000000001");
            EXPECT_EQ(e.refused_strings, (std::vector<uint8_t>{6, 7}));
            EXPECT_EQ(e.bos.size(), 29u);
            ASSERT_GE(e.webusb_url.size(), 3u);
            EXPECT_EQ(std::string(e.webusb_url.begin() + 3, e.webusb_url.end()), "example.org");
            EXPECT_EQ(e.ntb_parameters.size(), 28u);
            EXPECT_TRUE(tud_mounted());
            EXPECT_EQ(tud_speed_get(), high ? TUSB_SPEED_HIGH : TUSB_SPEED_FULL);
            host.unplug();
        }
    });
}

TEST(TinyUsbDevice, StatesFollowTheBus) {
    with_device([] {
        UsbHost host;
        EXPECT_FALSE(tud_mounted());
        ASSERT_TRUE(host.plug(UsbSpeed::High).done);
        ASSERT_TRUE(bus_wait());
        EXPECT_EQ(mounts.load(), 1);
        EXPECT_TRUE(tud_ready());

        host.suspend(true);
        ASSERT_TRUE(bus_wait());
        EXPECT_TRUE(tud_mounted());
        EXPECT_TRUE(tud_suspended());
        EXPECT_FALSE(tud_ready());
        host.suspend(false);
        ASSERT_TRUE(bus_wait());
        EXPECT_EQ(resumes.load(), 1);
        EXPECT_TRUE(tud_ready());

        // Unplugged: the controller sees no VBUS change, only a bus gone quiet.
        host.unplug();
        ASSERT_TRUE(bus_wait());
        EXPECT_TRUE(tud_suspended());
        // Plugged again: the bus reset ends the old configuration, enumeration mounts anew.
        ASSERT_TRUE(host.plug(UsbSpeed::High).done);
        ASSERT_TRUE(bus_wait());
        ASSERT_TRUE(bus_wait());
        EXPECT_EQ(umounts.load(), 1);
        EXPECT_EQ(mounts.load(), 2);
        EXPECT_TRUE(tud_ready());

        // A request the stack does not know is refused, and the next one still answered.
        std::vector<uint8_t> data;
        EXPECT_EQ(host.control(0x80, 0x42, 0, 0, &data, 4), sim::chip::UsbResult::Stall);
        EXPECT_EQ(host.control(0x80, 8, 0, 0, &data, 1), sim::chip::UsbResult::Ok);
        EXPECT_EQ(data, (std::vector<uint8_t>{1}));
        host.unplug();
    });
}

TEST(TinyUsbDevice, FramesBothWays) {
    with_device([] {
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
        UsbHost host;
        fcntl(pair[0], F_SETFL, O_NONBLOCK);
        host.set_tap(pair[0]);
        ASSERT_TRUE(host.plug(UsbSpeed::High).done);

        // Host to device: each frame reaches the application whole; the next waits for the renewal.
        renew_at_once = false;
        std::vector<uint8_t> a(60, 0xA5), b(1514, 0x5A);
        ASSERT_EQ(write(pair[1], a.data(), a.size()), 60);
        ASSERT_EQ(write(pair[1], b.data(), b.size()), 1514);
        ASSERT_EQ(vexa_semaphore_acquire(frame_event, 100), VexaStatusOk);
        {
            std::lock_guard<std::mutex> lk(frames_mutex);
            ASSERT_EQ(received.size(), 1u);
            EXPECT_EQ(received[0], a);
        }
        renew_at_once = true;
        tud_network_recv_renew();
        ASSERT_EQ(vexa_semaphore_acquire(frame_event, 100), VexaStatusOk);
        {
            std::lock_guard<std::mutex> lk(frames_mutex);
            ASSERT_EQ(received.size(), 2u);
            EXPECT_EQ(received[1], b);
        }

        // Device to host: a frame the size of the segment, and a frame too long is never offered.
        std::vector<uint8_t> c(1514);
        for(size_t i = 0; i < c.size(); i++) c[i] = static_cast<uint8_t>(i);
        EXPECT_FALSE(tud_network_can_xmit(1515));
        ASSERT_TRUE(tud_network_can_xmit(1514));
        tud_network_xmit(c.data(), 1514);
        // The host keeps an IN transfer asked for: the block is on its TAP by the time the call
        // that queued it returns, with no thread of the host's to wake in between.
        std::vector<uint8_t> got(2000);
        const ssize_t n = recv(pair[1], got.data(), got.size(), MSG_DONTWAIT);
        ASSERT_EQ(n, 1514);
        got.resize(1514);
        EXPECT_EQ(got, c);
        host.unplug();
        close(pair[1]);
    });
}

// Frames that come while the host is not taking blocks wait in the function's buffers: the
// first in a block of its own, the rest together, as many as a block's table holds (16), until
// every buffer is taken. Then they all reach the host whole and in order, three blocks for 33.
TEST(TinyUsbDevice, FramesThatComeWhileABlockIsOnItsWayLeaveTogether) {
    with_device([] {
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
        UsbHost host;
        fcntl(pair[0], F_SETFL, O_NONBLOCK);
        host.set_tap(pair[0]);
        ASSERT_TRUE(host.plug(UsbSpeed::High).done);
        ASSERT_TRUE(bus_wait());  // mounted
        host.suspend(true);
        ASSERT_TRUE(bus_wait());
        const uint64_t blocks_before = host.stats().blocks_from_device;
        std::vector<std::vector<uint8_t>> sent;
        while(tud_network_can_xmit(100) && sent.size() < 100) {
            sent.emplace_back(100, static_cast<uint8_t>(sent.size()));
            tud_network_xmit(sent.back().data(), 100);
        }
        EXPECT_EQ(sent.size(), 33u);
        EXPECT_FALSE(tud_network_can_xmit(60));
        host.suspend(false);
        timeval bound{10, 0};
        setsockopt(pair[1], SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof(bound));
        for(const auto& frame : sent) {
            std::vector<uint8_t> got(2000);
            const ssize_t n = read(pair[1], got.data(), got.size());
            ASSERT_EQ(n, 100);
            got.resize(100);
            EXPECT_EQ(got, frame);
        }
        EXPECT_EQ(host.stats().blocks_from_device - blocks_before, 3u);
        EXPECT_TRUE(tud_network_can_xmit(1514));
        host.unplug();
        close(pair[1]);
    });
}

// A paced bus carries a stream of frames no faster than high speed's 13 packets of 512 bytes
// per 125 us, both ways (less the 1 ms it lets run ahead). Only a lower bound on host time is
// checked: a slow host only makes the stream take longer.
TEST(TinyUsbDevice, APacedBusCarriesAStreamAtItsRate) {
    with_device([] {
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
        UsbHost host;
        fcntl(pair[0], F_SETFL, O_NONBLOCK);
        host.set_tap(pair[0]);
        ASSERT_TRUE(host.plug(UsbSpeed::High).done);
        ASSERT_TRUE(bus_wait());  // mounted
        sim::chip::usb_set_bus_paced(true);
        constexpr int kFrames = 400;
        constexpr size_t kLen = 1514;
        // Every block takes at least its bytes' packets.
        const double least_ms = kFrames * kLen / 512.0 * (0.125 / 13) - 1.0;
        using Clock = std::chrono::steady_clock;
        const auto ms_since = [](Clock::time_point t) {
            return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
        };

        // Device to host: the function's blocks free up only as the bus carries them.
        std::vector<uint8_t> frame(kLen);
        timeval bound{20, 0};
        setsockopt(pair[1], SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof(bound));
        // The host's side reads as a TAP's kernel would, while the frames come; the socket
        // pair standing in for it holds fewer frames than a TAP, so at most 48 are on their way.
        std::vector<int> firsts;
        std::atomic<int> taken{0};
        std::thread reader([&] {
            std::vector<uint8_t> got(2000);
            for(int i = 0; i < kFrames; i++) {
                if(read(pair[1], got.data(), got.size()) != static_cast<ssize_t>(kLen)) return;
                firsts.push_back(got[0]);
                taken++;
            }
        });
        auto start = Clock::now();
        for(int i = 0; i < kFrames; i++) {
            frame[0] = static_cast<uint8_t>(i);
            while((!tud_network_can_xmit(kLen) || i - taken.load() >= 48) && ms_since(start) < 20000.0)
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            tud_network_xmit(frame.data(), kLen);
        }
        reader.join();
        EXPECT_GE(ms_since(start), least_ms);
        ASSERT_EQ(firsts.size(), static_cast<size_t>(kFrames));
        for(int i = 0; i < kFrames; i++) EXPECT_EQ(firsts[i], i % 256);

        // Host to device: the host's blocks wait for the bus likewise.
        {
            std::lock_guard<std::mutex> lk(frames_mutex);
            received.clear();
        }
        renew_at_once = true;
        start = Clock::now();
        for(int i = 0; i < kFrames; i++) {
            frame[0] = static_cast<uint8_t>(i);
            ASSERT_EQ(write(pair[1], frame.data(), kLen), static_cast<ssize_t>(kLen));
        }
        for(;;) {
            {
                std::lock_guard<std::mutex> lk(frames_mutex);
                if(received.size() == kFrames) break;
            }
            ASSERT_LT(ms_since(start), 20000.0);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        EXPECT_GE(ms_since(start), least_ms);
        {
            std::lock_guard<std::mutex> lk(frames_mutex);
            for(int i = 0; i < kFrames; i++) EXPECT_EQ(received[i][0], static_cast<uint8_t>(i));
        }
        sim::chip::usb_set_bus_paced(false);
        host.unplug();
        close(pair[1]);
    });
}

TEST(NcmBlocks, TheHostsBlocksParseOnTheDevice) {
    const std::vector<std::vector<uint8_t>> frames = {std::vector<uint8_t>(14, 1), std::vector<uint8_t>(1514, 2)};
    std::vector<uint8_t> block = sim::board::usb_ncm_block(frames, 7);
    uint16_t entry = ncm_ntb_first_datagram(block.data(), static_cast<uint32_t>(block.size()));
    ASSERT_NE(entry, 0);
    std::vector<std::vector<uint8_t>> seen;
    ncm_datagram_t dg;
    while(ncm_ntb_datagram(block.data(), static_cast<uint32_t>(block.size()), entry, &dg)) {
        seen.emplace_back(block.begin() + dg.offset, block.begin() + dg.offset + dg.len);
        entry = static_cast<uint16_t>(entry + 4);
    }
    EXPECT_EQ(seen, frames);

    // The device's block reads back on the host.
    std::vector<uint8_t> out(28 + 100);
    std::memset(out.data() + 28, 0x33, 100);
    out.resize(ncm_ntb_build(out.data(), 1, 100));
    std::vector<std::vector<uint8_t>> back;
    ASSERT_TRUE(sim::board::usb_ncm_frames(out, &back));
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0], std::vector<uint8_t>(100, 0x33));
}

TEST(NcmBlocks, BrokenBlocksAreRefused) {
    const std::vector<uint8_t> good = sim::board::usb_ncm_block({std::vector<uint8_t>(60, 9)}, 0);
    struct Case {
        const char* what;
        size_t at;
        uint8_t value;
        uint32_t len;
    };
    const Case cases[] = {
        {"signature", 0, 'X', 0},
        {"header length", 4, 13, 0},
        {"block longer than received", 9, 0x10, 0},
        {"NDP outside the block", 10, 0xF0, 0},
        {"NDP not aligned", 10, 13, 0},
        {"NDP signature", 12, 'X', 0},
        {"short read", 0, 'N', 11},
    };
    for(const Case& c : cases) {
        std::vector<uint8_t> b = good;
        b[c.at] = c.value;
        const uint32_t len = c.len ? c.len : static_cast<uint32_t>(b.size());
        EXPECT_EQ(ncm_ntb_first_datagram(b.data(), len), 0) << c.what;
    }
    // A datagram reaching past the block is skipped, not delivered.
    std::vector<uint8_t> b = good;
    b[22] = 0xFF;
    b[23] = 0x05;
    const uint16_t entry = ncm_ntb_first_datagram(b.data(), static_cast<uint32_t>(b.size()));
    ncm_datagram_t dg;
    ASSERT_TRUE(ncm_ntb_datagram(b.data(), static_cast<uint32_t>(b.size()), entry, &dg));
    EXPECT_EQ(dg.len, 0);
}

TEST(UsbHostChecks, FaultsInDescriptorsAreReported) {
    std::vector<uint8_t> config(kConfigHigh, kConfigHigh + kConfigLen);
    EXPECT_TRUE(sim::board::usb_check_configuration(config, 2, true).empty())
        << join(sim::board::usb_check_configuration(config, 2, true));
    EXPECT_FALSE(sim::board::usb_check_configuration(config, 2, false).empty());  // 512 at full speed
    struct Case {
        const char* what;
        size_t at;
        uint8_t value;
    };
    const Case cases[] = {
        {"total length", 2, 95}, {"interface count", 4, 3}, {"attributes", 7, 0},
        {"power", 8, 251},       {"endpoint count", 9 + 8 + 4, 2}, {"descriptor length", 9, 0},
    };
    for(const Case& c : cases) {
        std::vector<uint8_t> d = config;
        d[c.at] = c.value;
        EXPECT_FALSE(sim::board::usb_check_configuration(d, 2, true).empty()) << c.what;
    }
    std::vector<uint8_t> dev(reinterpret_cast<const uint8_t*>(&kDevice),
                             reinterpret_cast<const uint8_t*>(&kDevice) + sizeof(kDevice));
    EXPECT_TRUE(sim::board::usb_check_device(dev).empty());
    dev[7] = 65;
    EXPECT_FALSE(sim::board::usb_check_device(dev).empty());
    std::vector<uint8_t> bos(kBos, kBos + sizeof(kBos));
    EXPECT_TRUE(sim::board::usb_check_bos(bos).empty());
    bos[4] = 2;
    EXPECT_FALSE(sim::board::usb_check_bos(bos).empty());
    EXPECT_FALSE(sim::board::usb_check_string({4, 3, 'a'}).empty());
}
