// The USB network device's descriptors and vendor requests through the USB
// host model at both speeds (byte-exact BOS, Microsoft OS 2.0 set and
// WebUSB URL, the string table with its refused indexes), the settings with
// the host-name bounds, and the pool table.
#include <gtest/gtest.h>
#include <sim/board/usb_host.h>

#include <string>
#include <vector>

#include "core/thread.h"
#include "lwip/pbuf.h"
#include "lwip_test_support.h"
#include "tusb.h"
#include "usb_network_i.h"
#include "vexa_hal_interrupt.h"
#include "vexa_hal_usb.h"
#include "vexa_test_boot.h"

using sim::board::UsbEnumeration;
using sim::chip::UsbSpeed;

namespace {

// Runs the device's USB stack in a thread against a simulated host and compares what comes back
// with bytes written out by hand. Both device tests set things up in one order: default settings,
// interrupt and USB hardware, the interrupt routine, the stack's thread, and only then a host. The
// routine passes controller events to the stack, and the thread works them off, so a change made
// by the host shows up a little later. The settings and pool tests need none of this and walk
// tables of cases through plain functions.
int32_t usb_task(void* context) {
    (void)context;
    const tusb_rhport_init_t init = {TUSB_ROLE_DEVICE, TUSB_SPEED_AUTO};
    tusb_init(0, &init);
    for(;;) tud_task();
}

// The callbacks run later, from tud_task in the thread; this only takes the controller's events
// in.
void usb_isr(void* context) {
    (void)context;
    tud_int_handler(0);
}

// One entry per line, so a failed enumeration prints its whole list of problems.
std::string join(const std::vector<std::string>& v) {
    std::string s;
    for(const auto& x : v) s += x + "\n";
    return s;
}

// Waits for the stack's task to reach a state, yielding; bounded in turns, not in time.
template <typename Condition>
bool settles(Condition condition) {
    for(int i = 0; i < 1000000; i++) {
        if(condition()) return true;
        vexa_thread_yield();
    }
    // Catches a condition that came true during the last yield.
    return condition();
}

// ASCII only: the low byte is the character and the high byte 0, so "{1" gives 0x7B 0 0x31 0. The
// string's own length counts, so embedded zeros are converted too.
std::vector<uint8_t> utf16(const std::string& s) {
    std::vector<uint8_t> out;
    for(char c : s) out.insert(out.end(), {static_cast<uint8_t>(c), 0});
    return out;
}

}  // namespace

TEST(UsbNetworkDevice, DescriptorsAtBothSpeeds) {
    vexa_test_boot([] {
        usb_network_settings_defaults(&usb_network_settings);
        // The service's init does this copy in the firmware; it does not run here. String 5 is
        // built from this array, so without the copy the MAC check below would fail.
        memcpy(tud_network_mac_address, usb_network_settings.host_mac, 6);
        vexa_hal_interrupt_init();
        vexa_hal_usb_init();
        // Registered before the thread starts the controller, so its first interrupt already finds
        // a handler.
        vexa_hal_usb_set_irq(usb_isr, nullptr);
        VexaThread* t = vexa_thread_alloc_ex("USBSrv", 4096, usb_task, nullptr);
        vexa_thread_start(t);
        // One running stack serves both rounds, so the second also covers a new plug after an
        // unplug at another speed.
        for(UsbSpeed speed : {UsbSpeed::High, UsbSpeed::Full}) {
            sim::board::UsbHost host;
            const UsbEnumeration e = host.plug(speed);
            // A failed ASSERT returns from the lambda only, which ends this boot's checks.
            ASSERT_TRUE(e.done) << join(e.problems);
            EXPECT_TRUE(e.problems.empty()) << join(e.problems);
            EXPECT_EQ(e.device[4], 0xEF);
            // The device release, low byte first: 0x01 | 0x01 << 8.
            EXPECT_EQ(e.device[12] | e.device[13] << 8, 0x0101);
            // 9 bytes of configuration header and 85 of NCM function.
            EXPECT_EQ(e.configuration.size(), 94u);
            // Byte 1 is the descriptor type; 7 marks the other speed's configuration.
            EXPECT_EQ(e.other_speed[1], 7);
            // 5 bytes of header, 24 of WebUSB and 28 of Microsoft capability.
            EXPECT_EQ(e.bos.size(), 57u);
            // Strings: product, serial, interface, the MAC of the computer's side; 6 and 7 refused.
            EXPECT_EQ(e.strings.at(2), "ZOLT Bar USB Ethernet");
            EXPECT_EQ(e.strings.at(3), "0");
            EXPECT_EQ(e.strings.at(4), "Network Interface");
            char mac[13];
            const uint8_t* m = usb_network_settings.host_mac;
            // Upper case matters: the comparison is of text, and the device writes its digits from
            // "0123456789ABCDEF".
            snprintf(mac, sizeof(mac), "%02X%02X%02X%02X%02X%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
            EXPECT_EQ(e.mac, mac);
            EXPECT_EQ(e.refused_strings, (std::vector<uint8_t>{6, 7}));
            // WebUSB: length 16 with the default host name, plain HTTP.
            const std::vector<uint8_t> url = {16, 3, 0, 'z', 'o', 'l', 't', 'b', 'a', 'r', '.', 'l', 'o', 'c', 'a', 'l'};
            // 3 bytes of header, 7 of "zoltbar" and 6 of ".local" make the 16.
            EXPECT_EQ(e.webusb_url, url);
            // The Microsoft OS 2.0 set, byte for byte.
            std::vector<uint8_t> ms = {10, 0, 0, 0, 0, 0, 3, 6, 178, 0,  //
                                       8, 0, 1, 0, 0, 0, 168, 0,         //
                                       8, 0, 2, 0, 0, 0, 160, 0,         //
                                       20, 0, 3, 0, 'W', 'I', 'N', 'N', 'C', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                       132, 0, 4, 0, 7, 0, 42, 0};
            // The terminator is part of the property's name: 21 characters, hence the 42 before
            // it.
            const auto name = utf16(std::string("DeviceInterfaceGUIDs") + '\0');
            ms.insert(ms.end(), name.begin(), name.end());
            ms.insert(ms.end(), {80, 0});
            // One zero ends the string and the second ends the list: (38 + 2) * 2 = 80 bytes.
            const auto guid = utf16(std::string("{12345678-0D08-43FD-8B3E-127CA8AFFF9D}") + '\0' + '\0');
            ms.insert(ms.end(), guid.begin(), guid.end());
            // Checks the expected bytes themselves first, so a slip in the table above does not
            // pass for a device error.
            ASSERT_EQ(ms.size(), 178u);
            EXPECT_EQ(e.ms_os_20, ms);
            // Vendor requests the device does not know, and Microsoft's with another index: refused.
            std::vector<uint8_t> data;
            // 0xC0 is vendor, device to host. The request number is right, so only the index 6 in
            // place of 7 can refuse it.
            EXPECT_EQ(host.control(0xC0, 2, 0, 6, &data, 178), sim::chip::UsbResult::Stall);
            EXPECT_EQ(host.control(0xC0, 3, 0, 0, &data, 8), sim::chip::UsbResult::Stall);
            // Request 1 is WebUSB's number, so the type bits alone tell this one apart.
            EXPECT_EQ(host.control(0xA0, 1, 0, 2, &data, 8), sim::chip::UsbResult::Stall);  // class, not vendor
            host.unplug();
        }
    });
}

TEST(UsbNetworkDevice, FramesLeaveOnlyWhileConfiguredAndAwake) {
    vexa_test_boot([] {
        usb_network_settings_defaults(&usb_network_settings);
        lwip_test_start_stack();
        vexa_hal_interrupt_init();
        vexa_hal_usb_init();
        vexa_hal_usb_set_irq(usb_isr, nullptr);
        VexaThread* t = vexa_thread_alloc_ex("USBSrv", 4096, usb_task, nullptr);
        vexa_thread_start(t);
        struct pbuf* p = nullptr;
        // 60 bytes is the shortest Ethernet frame without its checksum. The pad in front is
        // lwIP's, and the link output has to strip it before sending.
        lwip_test_on_tcpip([&] { p = pbuf_alloc(PBUF_RAW, 60 + ETH_PAD_SIZE, PBUF_RAM); });
        ASSERT_NE(p, nullptr);
        // Kept to show that the output moves the payload pointer back after success and refusal
        // alike.
        void* const payload = p->payload;
        // Link output on the TCP/IP thread: its result, and the pad bytes hidden again.
        auto output = [&] {
            err_t r = ERR_OK;
            // The service's init does not run in this test, so there is no semaphore to wait on
            // and a refusal returns at once.
            lwip_test_on_tcpip([&] { r = usb_network_linkoutput(nullptr, p); });
            EXPECT_EQ(p->payload, payload);
            return r;
        };
        EXPECT_EQ(output(), ERR_USE);  // not configured
        sim::board::UsbHost host;
        ASSERT_TRUE(host.plug(UsbSpeed::High).done);
        host.suspend(true);
        // The suspend reaches the stack's task through the interrupt.
        ASSERT_TRUE(settles([] { return tud_suspended(); }));
        // Still configured, but asleep: the suspend alone has to hold the frame back.
        EXPECT_EQ(output(), ERR_USE);
        host.suspend(false);
        ASSERT_TRUE(settles([] { return !tud_suspended(); }));
        // The same buffer goes out now, since the refused calls left it unchanged.
        EXPECT_EQ(output(), ERR_OK);
        // Three calls, one frame: the two refused ones were not queued for later.
        ASSERT_TRUE(settles([&] { return host.stats().frames_from_device == 1; }));
        host.unplug();
        // The output copies the frame and does not take the buffer over, so the caller still frees
        // it.
        lwip_test_on_tcpip([&] { pbuf_free(p); });
    });
}

TEST(UsbNetworkSettings, KeysAndTheirBounds) {
    // A JSON text and the settings expected after it; a key that is refused keeps its default.
    struct Case {
        const char* json;
        const char* hostname;
        UsbNetworkIp ip;
        UsbNetworkIp netmask;
    };
    // One character past the limit of 63 and exactly at it.
    const std::string long_name(64, 'a');
    const std::string max_name(63, 'b');
    // Named strings, because the cases hold only pointers into them.
    const std::string with_long = "{\"hostname\":\"" + long_name + "\"}";
    const std::string with_max = "{\"hostname\":\"" + max_name + "\"}";
    // The refused values cover a wrong type, an empty name, a dot or space in a name, a number
    // over 255, a missing part, and stray characters before or after an address.
    const Case cases[] = {
        {"{}", "zoltbar", {10, 0, 4, 20}, {255, 255, 255, 0}},
        {"{\"hostname\":\"desk-1\",\"ip\":\"192.168.7.1\",\"netmask\":\"255.255.0.0\"}", "desk-1", {192, 168, 7, 1},
         {255, 255, 0, 0}},
        {"{\"hostname\":5}", "zoltbar", {10, 0, 4, 20}, {255, 255, 255, 0}},
        {"{\"hostname\":\"\"}", "zoltbar", {10, 0, 4, 20}, {255, 255, 255, 0}},
        {"{\"hostname\":\"a.b\"}", "zoltbar", {10, 0, 4, 20}, {255, 255, 255, 0}},
        {"{\"hostname\":\"a b\"}", "zoltbar", {10, 0, 4, 20}, {255, 255, 255, 0}},
        {with_long.c_str(), "zoltbar", {10, 0, 4, 20}, {255, 255, 255, 0}},
        {with_max.c_str(), max_name.c_str(), {10, 0, 4, 20}, {255, 255, 255, 0}},
        {"{\"ip\":\"256.0.0.1\"}", "zoltbar", {10, 0, 4, 20}, {255, 255, 255, 0}},
        {"{\"ip\":\"1.2.3\"}", "zoltbar", {10, 0, 4, 20}, {255, 255, 255, 0}},
        {"{\"ip\":\"1.2.3.4x\"}", "zoltbar", {10, 0, 4, 20}, {255, 255, 255, 0}},
        {"{\"ip\":\" 1.2.3.4\"}", "zoltbar", {10, 0, 4, 20}, {255, 255, 255, 0}},
        {"{\"ip\":\"+1.2.3.4\"}", "zoltbar", {10, 0, 4, 20}, {255, 255, 255, 0}},
        {"{\"ip\":7}", "zoltbar", {10, 0, 4, 20}, {255, 255, 255, 0}},
        {"{\"gateway\":\"1.1.1.1\"}", "zoltbar", {10, 0, 4, 20}, {255, 255, 255, 0}},
    };
    for(const Case& c : cases) {
        UsbNetworkSettings s;
        usb_network_settings_defaults(&s);
        // A bad value does not fail the file: parsing returns true and the field stays at its
        // default.
        ASSERT_TRUE(usb_network_settings_parse(&s, c.json, strlen(c.json))) << c.json;
        EXPECT_STREQ(s.hostname, c.hostname) << c.json;
        EXPECT_EQ(memcmp(&s.address.ip, &c.ip, 4), 0) << c.json;
        EXPECT_EQ(memcmp(&s.address.netmask, &c.netmask, 4), 0) << c.json;
        // The OR is 0 only if all four bytes are, also in the case that names a gateway, a key
        // without effect.
        EXPECT_EQ(s.address.gateway.a | s.address.gateway.b | s.address.gateway.c | s.address.gateway.d, 0);
        // The device's MAC is the computer's with bit 0 of the last byte inverted.
        EXPECT_EQ(s.device_mac[5], s.host_mac[5] ^ 1);
        EXPECT_EQ(memcmp(s.device_mac, s.host_mac, 5), 0);
    }
    UsbNetworkSettings s;
    usb_network_settings_defaults(&s);
    // Broken JSON, unlike a bad value, returns false.
    EXPECT_FALSE(usb_network_settings_parse(&s, "{", 1));
    // Nesting past the guard's limit is refused before the parser recurses into it, even
    // where the rest of the file would do: its hostname is not taken.
    const std::string deep = "{\"hostname\":\"deep\",\"x\":" + std::string(8, '[') + std::string(8, ']') + "}";
    // The object and 8 arrays make 9 levels.
    EXPECT_FALSE(usb_network_settings_parse(&s, deep.c_str(), deep.size()));
    EXPECT_STREQ(s.hostname, "zoltbar");
    // The object and 7 arrays make 8 levels, the deepest that is accepted.
    const std::string within = "{\"hostname\":\"within\",\"x\":" + std::string(7, '[') + std::string(7, ']') + "}";
    EXPECT_TRUE(usb_network_settings_parse(&s, within.c_str(), within.size()));
    EXPECT_STREQ(s.hostname, "within");
}

TEST(UsbNetworkPool, AddressesAfterTheDevicesOwn) {
    // Only the last byte is listed; the first three are the device's own.
    struct Case {
        UsbNetworkIp ip;
        uint8_t want[3];
    };
    // From 254 the count gives 255, then passes over 0 to 1 and 2.
    const Case cases[] = {
        {{10, 0, 4, 20}, {21, 22, 23}},
        {{192, 168, 7, 1}, {2, 3, 4}},
        {{192, 168, 7, 254}, {255, 1, 2}},
        {{192, 168, 7, 0}, {1, 2, 3}},
    };
    for(const Case& c : cases) {
        dhcp_entry_t entries[3];
        usb_network_fill_pool(&c.ip, entries);
        UsbNetwork u{};
        // Filled a second time inside a whole UsbNetwork, which the membership check takes.
        usb_network_fill_pool(&c.ip, u.dhcp_entries);
        for(int i = 0; i < 3; i++) {
            ip4_addr_t want;
            IP4_ADDR(&want, c.ip.a, c.ip.b, c.ip.c, c.want[i]);
            EXPECT_EQ(entries[i].addr.addr, want.addr) << int(c.ip.d) << " entry " << i;
            // One day in seconds.
            EXPECT_EQ(entries[i].lease, 86400u);
            EXPECT_TRUE(usb_network_is_dhcp_addr(&u, want.addr));
        }
        ip4_addr_t own;
        IP4_ADDR(&own, c.ip.a, c.ip.b, c.ip.c, c.ip.d);
        // The device's own address must not count as a pool address, since the service uses this
        // check to recognise the computer.
        EXPECT_FALSE(usb_network_is_dhcp_addr(&u, own.addr));
    }
}
