// The web server service against real clients: the storage service over a
// card image, the stack in the harness's device namespace reached from the
// LAN namespace over a veth pair (curl, Python's websockets) and from the
// device's own loopback (the privileged peer). The power, USB-network and
// input services are stand-ins recording what the routes ask.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/kernel.h"
#include "core/log.h"
#include "core/record.h"
#include "core/thread.h"
#include "toolbox/api_access.h"
#include "toolbox/json_config.h"
#include "lwip_test_support.h"
#include "net_harness.h"
#include "network.h"
#include "storage_test_support.h"
#include "vexa_hal_bus.h"
#include "vexa_hal_random.h"
#include "vexa_test_boot.h"
#include "web_server_i.h"

namespace {

// The routes append events on the server's side while the test body reads them from its own, so
// both take this lock. The tests compare the whole sequence, so the order in which the routes ask
// is part of what is checked.
std::mutex events_lock;
// One entry for each call: the verb joined to the key's number. A request with key=ok leaves
// "toggle4", one with key=down leaves "toggle0", and the WebSocket route leaves "press4" and later
// "release4".
std::vector<std::string> input_events;
// What the stand-in power service answers: nothing (not there), or the charger charging,
// ended with the battery full, or not charging.
enum class PowerStandIn { Absent, Charging, Full, Discharging };
// Atomic because a test changes it between two requests while the server runs. It starts as
// Charging, which the first table of routes expects, and the test that walks through the other
// states puts it back.
std::atomic<PowerStandIn> power_state{PowerStandIn::Charging};
// The USB network's check as the stand-in installs it: `usb_lease` arriving at `usb_own`.
std::atomic<uint32_t> usb_lease{0};
// The stand-in BLE service: whether the co-processor answers, and what a start left.
std::atomic<bool> ble_answers{true};
// Left as it was when ble_answers is false: a refused start or stop changes nothing here, and the
// status route reads it back as its "enabled" field.
std::atomic<bool> ble_enabled{false};
// The stand-in loader's running application ("" for none), whether the stand-in desktop starts
// the canvas when asked, whether the stand-in canvas takes the elements, and what they were asked.
std::mutex apps_lock;
std::string running_app;
bool desktop_starts_canvas = true;
bool canvas_accepts = true;
std::vector<std::string> app_calls;
// Its address is what counts, not its value: the canvas record is created with this address, and
// web_server_canvas_show compares the pointer it gets with it. Another pointer would turn "show"
// into "show elsewhere" in the recorded calls.
int canvas_stand_in;

// The swap hands over the recorded calls and empties the list in one step under the lock, so a
// comparison sees just what was asked since the last take. A call that lands between two takes is
// found by the second and not lost.
std::vector<std::string> take_app_calls() {
    std::lock_guard<std::mutex> lock(apps_lock);
    std::vector<std::string> out;
    out.swap(app_calls);
    return out;
}

// Changes the three settings under one lock, so a route running meanwhile cannot see half of them.
// It clears neither the recorded calls nor the canvas record: once a replacement has created that
// record it stays, which is why the case of the desktop that starts nothing comes before the first
// successful drawing.
void set_apps(const std::string& running, bool starts, bool accepts) {
    std::lock_guard<std::mutex> lock(apps_lock);
    running_app = running;
    desktop_starts_canvas = starts;
    canvas_accepts = accepts;
}

std::atomic<uint32_t> usb_own{0};

// A lease of 0 means that nobody is on the USB link. Otherwise both ends must match: the remote
// address is the lease and the request arrived at the link's own address. With the right remote
// but another local address the answer is false, which is the "usb-elsewhere" row of the access
// test. The addresses are compared whole, in the form inet_addr gives them.
bool usb_peer(uint32_t local, uint32_t remote) {
    return usb_lease != 0 && remote == usb_lease && local == usb_own;
}

void record(const char* what, InputKey key) {
    std::lock_guard<std::mutex> lock(events_lock);
    input_events.push_back(std::string(what) + std::to_string((int)key));
}

// Empties the list as it reads it, as take_app_calls does. SetUp also calls it and throws the
// result away, so that a test begins with no events.
std::vector<std::string> take_events() {
    std::lock_guard<std::mutex> lock(events_lock);
    std::vector<std::string> out;
    out.swap(input_events);
    return out;
}

}  // namespace

extern "C" {
// The Input pointer is not looked at, in this function or in the two after it. It has to stay so:
// with_server registers the address of input_events under the input record, and that is no Input
// object.
void input_key_press(Input*, InputKey key) {
    record("press", key);
}
void input_key_release(Input*, InputKey key) {
    record("release", key);
}
void input_key_toggle(Input*, InputKey key) {
    record("toggle", key);
}
// The voltages have a fraction on purpose: the routes must print 4012 for 4012.7 and 5020 for
// 5020.2, so rounding to the nearest would show as 4013. The negative current checks that the sign
// gets through. A false return makes the status routes answer 500.
bool web_server_power_info(WebServerPowerInfo* info) {
    // Read once into a local: with two reads, a change in between could set both flags, or
    // neither, for a state that is one or the other.
    const PowerStandIn state = power_state;
    if(state == PowerStandIn::Absent) return false;
    info->is_charging = state == PowerStandIn::Charging;
    info->is_charged = state == PowerStandIn::Full;
    info->charge = 87;
    info->voltage_battery = 4012.7f;
    info->current_battery = -153;
    info->voltage_vbus = 5020.2f;
    return true;
}
// False stands for a co-processor that does not answer. The enable route turns it into a 404 with
// its own error text, and the enabled flag keeps its old value.
bool web_server_ble_start(void) {
    if(!ble_answers) return false;
    ble_enabled = true;
    return true;
}
bool web_server_ble_stop(void) {
    if(!ble_answers) return false;
    ble_enabled = false;
    return true;
}
// Succeeds whether or not ble_answers is set, with a constant state text, so that "enabled" is the
// one part of the reply that a start or a stop moves.
bool web_server_ble_status(WebServerBleStatus* status) {
    status->state = "initialization";
    status->enabled = ble_enabled;
    return true;
}
// With no application running the name is left untouched and the result is false; callers have to
// look at the result before they read the name.
bool web_server_running_app(VexaString* name) {
    std::lock_guard<std::mutex> lock(apps_lock);
    if(running_app.empty()) return false;
    vexa_string_set_str(name, running_app.c_str());
    return true;
}
bool web_server_replace_app(const char* appid) {
    std::lock_guard<std::mutex> lock(apps_lock);
    // Recorded before it is decided whether the canvas starts, so the test of a desktop that
    // starts nothing can still see that it was asked.
    app_calls.push_back(std::string("replace ") + appid);
    // Queued; a stand-in desktop that starts nothing never makes the record.
    if(!desktop_starts_canvas) return true;
    // The stand-in desktop starts the canvas at once: its record appears.
    running_app = "Canvas";
    // The record is looked for first because it outlives a change of the running application:
    // set_apps may name another one while the canvas record from an earlier start is still there,
    // and a second replacement then has nothing to create.
    if(!vexa_record_exists(RECORD_CANVAS)) vexa_record_create(RECORD_CANVAS, &canvas_stand_in);
    return true;
}
// Records the name of what was running but leaves running_app as it is. A second stop drawing
// would therefore find the canvas again; the test calls set_apps before it checks the case without
// one.
void web_server_stop_app(void) {
    std::lock_guard<std::mutex> lock(apps_lock);
    app_calls.push_back("stop " + running_app);
}
// Flattens a call into one line that a test can compare whole: the application id, then one
// bracket for each element with its id, kind, position, side, timeout and text or file path. "[p
// image 65535,0 back 5 /ext/assets/demo/sub/p.bin]" is one such bracket. The strings are copied
// into the line during the call, so nothing of the elements is kept after it.
bool web_server_canvas_show(void* canvas, const char* app_id, const CanvasElementsArray_t* elements) {
    std::lock_guard<std::mutex> lock(apps_lock);
    std::string shown = std::string(canvas == &canvas_stand_in ? "show " : "show elsewhere ") + app_id;
    for(size_t i = 0; i < elements->count; i++) {
        const CanvasElement& e = elements->items[i];
        shown += " [" + std::string(e.element_id) + (e.type == CanvasElementTypeText ? " text " : " image ") +
                 std::to_string(e.x) + "," + std::to_string(e.y) + (e.display == CANVAS_DISPLAY_BACK ? " back" : " front") +
                 " " + std::to_string(e.timeout) + " " +
                 (e.type == CanvasElementTypeText ? e.text.text_str : vexa_string_get_cstr(e.image.file_path)) + "]";
    }
    app_calls.push_back(shown);
    // The answer comes after the line is recorded, so a refused drawing is seen too: the draw test
    // expects both the "show" line and the route's 400.
    return canvas_accepts;
}

// The displays, the sound and the screens: settings kept here, no sound files,
// frames of a fixed pattern.
std::atomic<uint8_t> brightness_front{WEB_SERVER_BRIGHTNESS_AUTO}, brightness_back{50};
// Kept as the very float the route passes, with no rounding. The display and audio test sets 53
// and reads 52, sets 59 and reads 58, while 100 comes back as 100: the difference arises in the
// routes' own conversions between a whole number and a float, not here.
std::atomic<float> audio_volume{1.0f};
bool web_server_brightness_get(uint8_t* front, uint8_t* back) {
    *front = brightness_front;
    *back = brightness_back;
    return true;
}
// A display other than the front one counts as the back, so the route has to check the display
// before it calls. The value is stored as given, the constant for automatic brightness included.
bool web_server_brightness_set(uint8_t display, uint8_t brightness) {
    (display == WEB_SERVER_DISPLAY_FRONT ? brightness_front : brightness_back) = brightness;
    return true;
}
// False makes the play route answer 400 even for a well-formed request, as the table of the audio
// routes expects.
bool web_server_audio_play(const char*) {
    return false;
}
bool web_server_audio_stop(void) {
    return true;
}
bool web_server_audio_volume_get(float* volume) {
    *volume = audio_volume;
    return true;
}
bool web_server_audio_volume_set(float volume) {
    audio_volume = volume;
    return true;
}
// While set, the capture waits as for a GUI lock someone holds: until this file exists (the
// client says so), at most 20 s of device time.
std::string capture_waits_for;
// Each wait is 10 ms, so 2000 of them make the 20 s bound. The frame is then filled and the answer
// is true even if the file never appeared, so a client that fails cannot leave the capturing
// thread waiting for good.
bool web_server_screen_capture(uint8_t display, uint8_t* out) {
    for(int waited = 0; !capture_waits_for.empty() && waited < 2000; waited++) {
        if(std::filesystem::exists(capture_waits_for)) break;
        vexa_delay_ms(10);
    }
    const size_t size = display == WEB_SERVER_DISPLAY_FRONT ? WEB_SERVER_FRONT_FRAME_SIZE : WEB_SERVER_BACK_FRAME_SIZE;
    // A run of 64 bytes shares one value: bytes 0 to 63 are 0, bytes 64 to 127 are 1, and so on.
    // The Python client builds the same pattern with i // 64 and without a wrap, and bytes()
    // refuses a value above 255, so the two agree for frames of up to 16384 bytes.
    for(size_t i = 0; i < size; i++) out[i] = (uint8_t)(i / 64);
    return true;
}
std::atomic<int> updates_armed{0};
std::atomic<int> device_resets{0};
void web_server_arm_update(void) {
    updates_armed++;
}
// Counts the request and returns, so the test goes on after the moment at which a device would
// restart and can look at the files the update left on the card.
void web_server_reset_device(void) {
    device_resets++;
}
}

namespace {

using storage_test::CardImage;

// Moves on by one character after a match, so overlapping matches count: "aa" is found twice in
// "aaa". The log texts searched for here do not overlap themselves, and for them this is the plain
// number of lines.
size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for(size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

// The address of the LAN side of the veth pair. The access test uses it as the USB lease as well,
// which makes the same curl client count as the USB peer without a second link.
constexpr const char* lan_peer = "192.168.48.1";
const std::string base = "http://192.168.48.20";
constexpr const char* access_file = "/ext/apps_data/web_server/access.json";

// A test hands with_server the settings file's text and a body. The body runs while the server is
// up, and drives it with client processes in the harness's namespaces: lan() and python() from the
// LAN side, local() from the device's own loopback. What touches the card through the storage
// service belongs inside the body, as the kernel and the service are started there.
class WebServer : public ::testing::Test {
protected:
    void SetUp() override {
        // Without root the namespaces cannot be made, so the tests are reported as skipped and not
        // as failed. The skip has to come before the harness is looked at.
        if(getuid() != 0) GTEST_SKIP() << "network namespaces need root";
        ASSERT_TRUE(harness_.ok());
        ASSERT_TRUE(test_veth_to_lan(harness_));
        take_events();
        // The host folder that holds the card image also takes the clients' files: scripts,
        // request bodies and downloads. They are ordinary files beside the image, not files on the
        // card.
        dir_ = card_.dir().path();
    }

    // Boots storage, stack and the server with `access` as the settings file
    // (none when empty), then runs `body`.
    void with_server(const std::string& access, const std::function<void(Storage*)>& body) {
        // The order inside is the order of need: log capture first, then the storage service, the
        // folders and files the server looks for, the network stack and the records, and the
        // server's thread last. The body starts once the port is seen to listen, so a test needs
        // no wait before its first request.
        VexaTestBoot boot;
        // The clients are processes of the host with timeouts of their own, and some tests measure
        // how long an answer takes, so the kernel's clock has to keep pace with real time.
        boot.clock = sim::kernel::ClockMode::Real;
        vexa_test_boot(boot, [&] {
            // Several tests count Debug lines, such as "cached ...: file", which http_fs.cpp
            // writes when it keeps a file in memory, or the wake-ups of the echo. At a higher
            // level those counts would be 0.
            vexa_log_set_level(VexaLogLevelDebug);
            vexa_test_log_capture();
            json_config_init();
            vexa_hal_bus_init_early();
            vexa_hal_random_init();
            Storage* storage = storage_test::service_start(card_.path());
            // Parents before children: a folder is made by its own call, one level at a time, down
            // to the folder the web pages are served from.
            storage_simply_mkdir(storage, "/ext/apps_assets");
            storage_simply_mkdir(storage, "/ext/apps_assets/web_server");
            storage_simply_mkdir(storage, "/ext/apps_assets/web_server/www");
            storage_simply_mkdir(storage, "/ext/apps_data");
            storage_simply_mkdir(storage, "/ext/apps_data/web_server");
            // The page has 16 bytes, 6 for the opening tag, 3 for the text and 7 for the closing
            // tag; the HEAD test expects that number as its Content-Length.
            storage_test::write_file(storage, "/ext/apps_assets/web_server/www/index.html", "<html>k47</html>");
            // Written before the server's thread starts, so the server meets these settings from
            // the beginning. An empty text leaves the file out altogether, which is the state of a
            // device that was never set up.
            if(!access.empty()) storage_test::write_file(storage, access_file, access);
            lwip_test_start_stack();
            vexa_record_create(RECORD_NETWORK, nullptr);
            if(with_input_) vexa_record_create(RECORD_INPUT, &input_events);  // the stand-in's record
            VexaThread* srv = vexa_thread_alloc_ex("WebSrv", 8192, web_srv_start, nullptr);
            vexa_thread_set_appid(srv, WEB_SERVER_APP_ID);
            vexa_thread_start(srv);
            bool up = false;
            // Looks for a listening socket in the device namespace: 0050 is port 80 in
            // hexadecimal, the remote end is still all zeros, and 0A is the kernel's number for
            // the listening state. It tries up to 100 times with 50 ms between, about 5 s in all.
            // Asking with curl instead would leave a request in the log that tests read.
            for(int i = 0; i < 100 && !up; i++) {
                up = harness_.run_in(k47net::Role::Device, "grep -q \":0050 00000000:0000 0A\" /proc/net/tcp") == 0;
                if(!up) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            // A failed assertion returns from this lambda, so the body is not run against a server
            // that is not there, and the captured log is printed to show how far the start came.
            ASSERT_TRUE(up) << vexa_test_log_text();
            body(storage);
        });
    }

    // curl from the LAN: "status body" with -w.
    std::string lan(const std::string& args) { return curl(k47net::Role::Lan, args, base); }
    // The same request from inside the device namespace through the loopback. That peer is let in
    // whatever the access mode is, which is why tests change the modes with it.
    std::string local(const std::string& args) { return curl(k47net::Role::Device, args, "http://127.0.0.1"); }
    // Puts the host in place of the first "URL" in the arguments and returns the reply with a
    // space and the status code behind it. A JSON reply that ends in a newline thus reads as the
    // body, the newline and " 200", and a connection without an HTTP reply gives " 000".
    std::string curl(k47net::Role role, const std::string& args, const std::string& host) {
        std::string a = args;
        // One occurrence is replaced, no more. A command with several addresses, such as the
        // parallel downloads, has to put the host in by itself.
        const size_t at = a.find("URL");
        if(at != std::string::npos) a.replace(at, 3, host);
        return harness_.output_in(role, "curl -s -m 10 -w \" %{http_code}\" " + a);
    }

    // The script file is rewritten at each call, so two calls must not overlap. The temporary
    // stream is closed at the end of its statement, so the file is complete before the interpreter
    // starts. Error output is joined to the normal one: a traceback then appears in the failed
    // comparison. A client that hangs is ended after 20 s.
    std::string python(const std::string& script) {
        const std::string file = dir_ + "/client.py";
        std::ofstream(file) << script;
        return harness_.output_in(k47net::Role::Lan, "timeout 20 /usr/bin/python3 " + file + " 2>&1");
    }

    // A missing file and an empty one both give an empty text, so a test that looks for what must
    // not be stored should also look for something that must be.
    std::string stored_access(Storage* storage) {
        return storage_test::read_file(storage, access_file).value_or("");
    }

    // Has to be changed before with_server is called, which reads it once while it sets up the
    // records.
    bool with_input_ = true;
    CardImage card_;
    k47net::Harness harness_;
    std::string dir_;
};

// The body ends in a newline of its own, and curl puts the space and the status behind it.
const std::string ok_body = "{\"result\":\"OK\"}\n 200";
// The API's version is the project's, as the build has it.
const std::string version_body = "{\"api_semver\":\"" K47_PROJECT_VERSION "\"}\n 200";

// The rows run in order against one server, and some depend on those before: the status shows
// "enabled" as true between the enable and the disable row. An unknown API path is 404 for a GET
// and 400 for a POST. A version header that can be read but does not fit is 405, one that cannot
// be read (letters, nothing, or 256 as its first number) is 400, and the version route itself
// answers whatever the header says.
TEST_F(WebServer, RoutesOfTheRootAndTheApiAnswerAsTheTablesSay) {
    with_server("{\"access_mode\":1,\"access_key\":\"abcd\"}", [&](Storage*) {
        struct Case {
            const char* args;
            std::string expected;
        } cases[] = {
            {"URL/api/version", version_body},
            {"-X POST URL/api/version", "{\"error\":\"Bad Request\"}\n 400"},
            {"URL/api/status/ble", "{\"state\":\"initialization\",\"enabled\":false}\n 200"},
            {"-X POST URL/api/ble/enable", ok_body},
            {"URL/api/status/ble", "{\"state\":\"initialization\",\"enabled\":true}\n 200"},
            {"-X POST URL/api/ble/disable", ok_body},
            {"URL/api/ble/enable", "Not found\n 404"},
            {"-X POST URL/api/ble/enable/x", "{\"error\":\"Bad Request\"}\n 400"},
            {"-X POST URL/api/ble", "{\"error\":\"Bad Request\"}\n 400"},
            {"URL/api/status/power",
             "{\"state\":\"charging\",\"battery_charge\":87,\"battery_voltage\":4012,\"battery_current\":-153,\"usb_voltage\":5020}\n 200"},
            {"URL/api/status/other", "Not found\n 404"},
            {"-X POST URL/api/missing", "{\"error\":\"Bad Request\"}\n 400"},
            {"URL/api/missing", "Not found\n 404"},
            {"-X POST URL/apiX", "{\"error\":\"Bad Request\"}\n 400"},
            {"-X POST URL/api/storage/write/extra", "{\"error\":\"Bad Request\"}\n 400"},
            {"-X OPTIONS URL/api/display/draw", " 200"},
            {"-X OPTIONS URL/api/input", "{\"error\":\"Method Not Allowed\"}\n 405"},
            {"-X POST URL/api/input?key=ok", ok_body},
            {"-X POST URL/api/input?key=s", ok_body},
            {"-X POST URL/api/input?key=down", ok_body},
            {"-X POST URL/api/input?key=x", "{\"error\":\"Bad Request\"}\n 400"},
            {"-X POST URL/api/input?key=settingsx", "{\"error\":\"Bad Request\"}\n 400"},
            {"-X POST URL/api/input", "{\"error\":\"Bad Request\"}\n 400"},
            {"-X PUT URL/api/input", "{\"error\":\"Method Not Allowed\"}\n 405"},
            {"URL/api/input", "{\"error\":\"Method Not Allowed\"}\n 405"},
            {"-H \"X-API-Sem-Ver: 0.9.1\" URL/api/status/ble", "{\"state\":\"initialization\",\"enabled\":false}\n 200"},
            {"-H \"X-API-Sem-Ver: 0.10.100-rc1\" URL/api/status/ble", "{\"state\":\"initialization\",\"enabled\":false}\n 200"},
            {"-H \"X-API-Sem-Ver: 0\" URL/api/status/ble", "{\"state\":\"initialization\",\"enabled\":false}\n 200"},
            {"-H \"X-API-Sem-Ver: 1.0.0\" URL/api/status/ble", "{\"error\":\"Incompatible API version\"}\n 405"},
            {"-H \"X-API-Sem-Ver: abc\" URL/api/status/ble", "{\"error\":\"Bad Request\"}\n 400"},
            {"-H \"X-API-Sem-Ver;\" URL/api/status/ble", "{\"error\":\"Bad Request\"}\n 400"},
            {"-H \"X-API-Sem-Ver: 256.0\" URL/api/status/ble", "{\"error\":\"Bad Request\"}\n 400"},
            {"-H \"X-API-Sem-Ver: 7.0.0\" URL/api/version", version_body},
            {"URL/", "<html>k47</html> 200"},
            {"URL/nothing.html", "Not found\n 404"},
            // A '*' in a header or path is a plain byte to the pattern matcher (it used to spin).
            {"-H \"Accept-Encoding: deflate, *;q=0.1\" URL/", "<html>k47</html> 200"},
            {"-H \"Accept-Encoding: x*y\" URL/", "<html>k47</html> 200"},
            {"-g \"URL/api/a*b?key=1\"", "Not found\n 404"},
            {"-g -H \"X-API-Sem-Ver: 1.0.0\" \"URL/api/x*y\"", "{\"error\":\"Incompatible API version\"}\n 405"},
            // No header line, and no other file, by way of an escaped control byte.
            {"\"URL/www%0d%0aX-Injected:%201\"", "Invalid path\n 400"},
            {"\"URL/index.html%01.js\"", "Invalid path\n 400"},
        };
        for(const Case& c : cases) EXPECT_EQ(lan(c.args), c.expected) << c.args;
        // Three of the key rows are accepted, "ok", "s" and "down", and they give 4, 6 and 0 in
        // that order. The refused rows, an unknown name or one with a letter too many, must leave
        // no event at all.
        EXPECT_EQ(take_events(), (std::vector<std::string>{"toggle4", "toggle6", "toggle0"}));
        // A co-processor that does not answer.
        ble_answers = false;
        EXPECT_EQ(lan("-X POST URL/api/ble/enable"), "{\"error\":\"Unable to start BLE\"}\n 404");
        EXPECT_EQ(lan("-X POST URL/api/ble/disable"), "{\"error\":\"Unable to stop BLE\"}\n 404");
        ble_answers = true;
        // Headers: JSON and CORS on API replies, CORS on static files.
        const std::string options = lan("-i -X OPTIONS URL/api/display/draw");
        // Matches the whole head in one piece: the CORS lines stand directly between the status
        // line and a Content-Length of 0, so an additional header line would fail it too.
        EXPECT_NE(options.find("HTTP/1.1 200 OK\r\n" HTTP_CORS_HEADERS "Content-Length: 0\r\n\r\n"), std::string::npos) << options;
        EXPECT_NE(lan("-i URL/api/version").find(HTTP_JSON_HEADERS), std::string::npos);
        EXPECT_NE(lan("-i URL/").find(HTTP_CORS_HEADERS), std::string::npos);
        // HEAD is answered as GET would be, without the body.
        const std::string head = lan("-I URL/");
        // rfind with position 0 looks at the very beginning alone, which makes it a test of how
        // the text starts.
        EXPECT_EQ(head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << head;
        EXPECT_NE(head.find("Content-Length: 16\r\n"), std::string::npos) << head;
        // The last 8 characters are the blank line that ends the head, 4 characters, and curl's "
        // 200", another 4. A single byte of body between them would break the match.
        EXPECT_EQ(head.substr(head.size() - 8), "\r\n\r\n 200") << head;
        EXPECT_EQ(lan("-I URL/nothing.html").substr(0, 24), "HTTP/1.1 404 Not Found\r\n");
        // The whole status and the system section's form.
        const std::string status = lan("URL/api/status");
        // The pattern fixes the order of the three sections and the form of the uptime, such as
        // "00d 00h 00m 05s", and leaves the build's own texts open. The line break inside the raw
        // string is the newline that ends the reply's body.
        EXPECT_TRUE(std::regex_search(status, std::regex(
            R"(^\{"system":\{"version":"[^"]*","branch":"[^"]*","build_date":"[^"]*","commit_hash":"[^"]*","uptime":"\d\dd \d\dh \d\dm \d\ds"\},"power":\{"state":"charging",.*\},"ble":\{"state":"initialization","enabled":false\}\}
 200$)"))) << status;
        // The charger's state as the power section names it.
        const struct {
            PowerStandIn state;
            const char* text;
        } states[] = {
            {PowerStandIn::Full, "charged"},
            {PowerStandIn::Discharging, "discharging"},
            {PowerStandIn::Charging, "charging"},
        };
        for(const auto& st : states) {
            // The server asks the power service again for a request, so a change here shows in the
            // very next reply without a restart. The last row leaves the state at Charging.
            power_state = st.state;
            EXPECT_EQ(lan("URL/api/status/power"), std::string("{\"state\":\"") + st.text +
                                                       "\",\"battery_charge\":87,\"battery_voltage\":4012,"
                                                       "\"battery_current\":-153,\"usb_voltage\":5020}\n 200");
        }
        power_state = PowerStandIn::Absent;
        // One section that cannot be had fails the whole status: the reply is the error alone, not
        // the other sections with a gap between them.
        EXPECT_EQ(lan("URL/api/status"), "{\"error\":\"Failed to get status\"}\n 500");
        EXPECT_EQ(lan("URL/api/status/power"), "{\"error\":\"Failed to get status\"}\n 500");
        power_state = PowerStandIn::Charging;
    });
}

// The system section is written once per second of uptime and kept for the requests
// within it: every reply's uptime is the second the request was answered in, across
// the change of two seconds.
TEST_F(WebServer, SystemSectionUptimeIsTheSecondOfTheRequest) {
    with_server("{\"access_mode\":1,\"access_key\":\"abcd\"}", [&](Storage*) {
        const std::regex form(R"(^\{"version":"[^"]*","branch":"[^"]*","build_date":"[^"]*","commit_hash":"[^"]*",)"
                              R"("uptime":"(\d\d)d (\d\d)h (\d\d)m (\d\d)s"\}
 200$)");
        // Derived from the kernel's own conversion, so the test does not depend on how many ticks
        // make a second.
        const uint32_t tick_second = vexa_ms_to_ticks(1000);
        const uint32_t start = vexa_get_tick();
        std::vector<uint32_t> seen;
        // Runs until three different seconds were seen, which means two changes of the second were
        // crossed, and gives up after 10 s. The unsigned difference stays right if the tick
        // counter wraps.
        while(seen.size() < 3 && vexa_get_tick() - start < 10 * tick_second) {
            // The second is read before and after the request, and the reply has to lie between
            // the two. With 12 before and 13 after, both 12 and 13 are right, while a section kept
            // too long would say 11 and fail.
            const uint32_t before = vexa_get_tick() / tick_second;
            const std::string got = lan("URL/api/status/system");
            const uint32_t after = vexa_get_tick() / tick_second;
            std::smatch m;
            ASSERT_TRUE(std::regex_match(got, m, form)) << got;
            const uint32_t second = (uint32_t)(std::stoul(m[1]) * 86400 + std::stoul(m[2]) * 3600 +
                                               std::stoul(m[3]) * 60 + std::stoul(m[4]));
            EXPECT_GE(second, before) << got;
            EXPECT_LE(second, after) << got;
            // A repeated second is dropped: several requests usually fall within one, and what
            // counts is how many different ones came by.
            if(seen.empty() || seen.back() != second) seen.push_back(second);
        }
        EXPECT_EQ(seen.size(), 3u);
    });
}

TEST_F(WebServer, AccessModesByPeerAndKey) {
    with_server("", [&](Storage* storage) {
        // From now on the access rule asks usb_peer whether a peer is on the USB link. The
        // function reads the two atomics at the time of a request, so the rows below can change
        // the answer without installing it again.
        api_access_set_usb_peer_check(usb_peer);
        // No settings file: disabled; the privileged peer sets the modes.
        EXPECT_EQ(local("URL/api/access"), "{\"mode\":\"disabled\",\"key_valid\":false}\n 200");
        struct Case {
            const char* mode_query;  // set from the device's loopback first
            const char* peer;        // "lan", "local", "usb", or "usb-elsewhere": a pool address on another interface
            const char* header;
            const char* expected;
        } cases[] = {
            {"mode=disabled", "lan", "", "403"},
            {"mode=disabled", "local", "", "200"},
            {"mode=disabled", "usb", "", "200"},
            {"mode=disabled", "usb-elsewhere", "", "403"},
            {"mode=enabled", "lan", "", "200"},
            {"mode=key&key=s3cr%2Bt", "lan", "-H \"X-API-Token: s3cr+t\"", "200"},
            {"mode=key&key=s3cr%2Bt", "lan", "-H \"X-API-Token: s3cr+T\"", "403"},
            {"mode=key&key=s3cr%2Bt", "lan", "-H \"X-API-Token: s3cr+tt\"", "403"},
            {"mode=key&key=s3cr%2Bt", "lan", "-H \"X-API-Token: s3cr\"", "403"},
            {"mode=key&key=s3cr%2Bt", "lan", "", "403"},
            {"mode=key&key=s3cr%2Bt", "lan", "URL/api/version?x-api-token=s3cr%2Bt", "403"},
            {"mode=key&key=s3cr%2Bt", "local", "", "200"},
        };
        // Each row first sets the mode from the loopback, which is admitted in any mode, so a row
        // does not depend on the one before. The request is then sent from the row's peer and its
        // status compared.
        for(const Case& c : cases) {
            EXPECT_EQ(local(std::string("-X POST \"URL/api/access?") + c.mode_query + "\""), ok_body) << c.mode_query;
            const std::string peer = c.peer;
            // For both USB rows the lease is the LAN client's address, so one and the same client
            // plays the USB peer. What tells the two rows apart is the local address set below:
            // the one the request really arrives at, or one of another interface.
            usb_lease = peer.rfind("usb", 0) == 0 ? inet_addr(lan_peer) : 0;
            // The USB link's own address: the one the LAN peer reaches, or another interface's.
            usb_own = peer == "usb" ? inet_addr("192.168.48.20") : inet_addr("10.0.4.20");
            std::string args = std::string(c.header) + " URL/api/version";
            // A header column that begins with "URL" is taken as the whole command. That row sends
            // the right key in the query of an ordinary request and expects 403: there the key
            // counts in the header, while the WebSocket routes take it from the query.
            if(std::string(c.header).find("URL") == 0) args = c.header;
            const std::string out = std::string(c.peer) == "local" ? local(args) : lan(args);
            // curl's status code is the last three characters, whatever body came before it.
            EXPECT_EQ(out.substr(out.size() - 3), c.expected) << c.mode_query << " " << c.peer << " " << c.header;
            if(std::string(c.expected) == "403") EXPECT_EQ(out, "{\"error\":\"Forbidden\"}\n 403");
        }
        // The last row left the key mode on. Without the lease and the check the LAN client is an
        // ordinary peer again, and it has no key, so its pre-flight request has to be refused as
        // well.
        usb_lease = 0;
        api_access_set_usb_peer_check(nullptr);
        // A pre-flight from a peer without access is refused too.
        EXPECT_EQ(lan("-X OPTIONS URL/api/display/draw"), "{\"error\":\"Forbidden\"}\n 403");
        // The key is neither stored nor logged in the clear.
        const std::string file = stored_access(storage);
        // The search is for the beginning of the key, which would also find a copy that was cut
        // short or escaped. The line after it makes sure that a key is stored at all, so the
        // absence is not that of an empty file.
        EXPECT_EQ(file.find("s3cr"), std::string::npos) << file;
        EXPECT_NE(file.find("\"access_key\""), std::string::npos) << file;
        // The number 2 is the key mode, and 1 lets the LAN in without a key. The tab after the
        // colon belongs to the way the settings file is written.
        EXPECT_NE(file.find("\"access_mode\":\t2"), std::string::npos) << file;
        const std::string log = vexa_test_log_text();
        EXPECT_EQ(log.find("s3cr"), std::string::npos);
        // The query is logged with the key's value replaced by stars, which shows that the line
        // was written and that the mode beside it stayed readable.
        EXPECT_NE(log.find("Query mode=key&key=***"), std::string::npos) << log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
    });
}

TEST_F(WebServer, AccessSettingsRouteValidatesAndKeepsTheKey) {
    with_server("{\"access_mode\":2,\"access_key\":\"plain6\"}", [&](Storage* storage) {
        // A key kept in the clear by an older file is still taken, and protected from now on.
        EXPECT_EQ(lan("-H \"X-API-Token: plain6\" URL/api/access"), "{\"mode\":\"key\",\"key_valid\":true}\n 200");
        EXPECT_EQ(stored_access(storage).find("plain6"), std::string::npos);
        // The rows fix the bounds of a key: 3 characters are too few, 10 are accepted and 11 are
        // too many. A key that is sent along is checked even when the mode does not need one, so
        // "enabled" with a short key is refused too. The key mode without a key is refused
        // although one is already stored.
        struct Case {
            const char* query;
            const char* expected;
        } cases[] = {
            {"", "400"},
            {"?mode=", "400"},
            {"?mode=sometimes", "400"},
            {"?mode=key", "400"},
            {"?mode=key&key=", "400"},
            {"?mode=key&key=abc", "400"},
            {"?mode=enabled&key=abc", "400"},
            {"?mode=enabled&key=01234567890", "400"},
            {"?mode=enabled&key=0123456789", "200"},
            // Control bytes are no part of a key: "%00%00%00%00" used to store the empty key's digest.
            {"?mode=key&key=%00%00%00%00", "400"},
            {"?mode=key&key=abcd%00zzz", "400"},
            {"?mode=enabled&key=ab%0d%0acd", "400"},
            {"?mode=key&key=abc%7f", "400"},
            {"?mode=key%00&key=abcd", "400"},
            {"?mode=disabled", "200"},
        };
        // Sent from the loopback, which stays admitted whatever mode an accepted row leaves
        // behind. A refused row must change nothing, which the check after the loop relies on.
        for(const Case& c : cases) {
            const std::string out = local(std::string("-X POST \"URL/api/access") + c.query + "\"");
            EXPECT_EQ(out.substr(out.size() - 3), c.expected) << c.query;
        }
        // Disabled kept the key of ten characters; key mode takes it back.
        EXPECT_EQ(local("URL/api/access"), "{\"mode\":\"disabled\",\"key_valid\":true}\n 200");
        // Back in key mode, the LAN client gets in with the key of 10 characters, the longest one
        // allowed. This shows that the whole key is compared after it was protected and stored.
        EXPECT_EQ(local("-X POST \"URL/api/access?mode=key&key=0123456789\""), ok_body);
        EXPECT_EQ(lan("-H \"X-API-Token: 0123456789\" URL/api/version"), version_body);
    });
}

TEST_F(WebServer, EmptyTokenNeverMatchesEvenTheDigestOfAnEmptyKey) {
    // What a device that took "key=%00%00%00%00" has stored: the digest of no key at all.
    const uint8_t salt[API_ACCESS_KEY_SALT_SIZE] = {7};
    char empty[API_ACCESS_KEY_PROTECTED_LENGTH + 1];
    // Makes the stored form of a key of no characters. It is a well-formed value, so the server
    // accepts the file, and the refusals below must come from the comparison and not from a
    // damaged setting.
    api_access_key_protect("", salt, empty);
    with_server(std::string("{\"access_mode\":2,\"access_key\":\"") + empty + "\"}", [&](Storage*) {
        // With a semicolon in place of the colon, curl sends the header with an empty value. This
        // and the request without the header are two different cases for the server, and both must
        // be refused.
        EXPECT_EQ(lan("-H \"X-API-Token;\" URL/api/version"), "{\"error\":\"Forbidden\"}\n 403");
        EXPECT_EQ(lan("-H \"X-API-Token: %00\" URL/api/version"), "{\"error\":\"Forbidden\"}\n 403");
        EXPECT_EQ(lan("URL/api/version"), "{\"error\":\"Forbidden\"}\n 403");
    });
    // The check the command line's key prompt uses too.
    EXPECT_FALSE(api_access_key_equal(empty, "", 0));
    EXPECT_FALSE(api_access_key_equal(empty, "\0\0\0\0", 4));
    // The length is passed separately and counts: a fifth byte of 0 makes another key, although as
    // C strings the two would be equal. The call after it, with 4, is the same pair that does
    // match.
    EXPECT_FALSE(api_access_key_equal("abcd", "abcd\0", 5));
    EXPECT_TRUE(api_access_key_equal("abcd", "abcd", 4));
}

// The text is cut off after its first member, which says mode 1. That readable beginning must not
// count: the settings become those of a device without a file, and the LAN stays out.
TEST_F(WebServer, UnparsableAccessFileIsReplacedWithALogLine) {
    with_server("{\"access_mode\":1,", [&](Storage* storage) {
        EXPECT_EQ(local("URL/api/access"), "{\"mode\":\"disabled\",\"key_valid\":false}\n 200");
        EXPECT_NE(vexa_test_log_text().find("Settings file " WEB_SERVER_ACCESS_FILE " is not a JSON object: replaced"),
                  std::string::npos)
            << vexa_test_log_text();
        EXPECT_EQ(stored_access(storage).find("access_mode\":1,"), std::string::npos);
    });
}

TEST_F(WebServer, WebInterfaceFilesComeFromMemoryUntilTheCardChanges) {
    with_server("{\"access_mode\":1,\"access_key\":\"abcd\"}", [&](Storage* storage) {
        const std::string page = "/ext/apps_assets/web_server/www/index.html";
        // Counts the line path_cache_get writes once it has taken an index page from the card into
        // memory. The path in it is the server's own name for the folder under the application's
        // assets, the same file as `page`. An answer from memory adds no such line.
        auto fills = [&] { return count_of(vexa_test_log_text(), "cached /assets/www/index.html: file"); };
        // Header lines and bodies go through files: the harness's shell quotes the command.
        auto if_none_match = [&](const std::string& etag) {
            // The tag carries double quotes, which would not survive the shell's quoting. curl
            // reads header lines from a file when the argument begins with an at sign.
            std::ofstream(dir_ + "/inm") << "If-None-Match: " << etag << "\n";
            return "-H @" + dir_ + "/inm URL/index.html";
        };
        // Returns an empty text when the head has no tag; the assertion after its first use keeps
        // the test from sending an empty condition, which would prove nothing.
        auto etag_of = [&](const std::string& head) {
            std::smatch m;
            return std::regex_search(head, m, std::regex("Etag: (\"[^\"]*\")")) ? m[1].str() : std::string();
        };
        EXPECT_EQ(lan("URL/index.html"), "<html>k47</html> 200");
        EXPECT_EQ(lan("URL/"), "<html>k47</html> 200");
        EXPECT_EQ(lan("URL/index.html"), "<html>k47</html> 200");
        // The root address ends at the same file as the index page, so three requests over two
        // addresses make one entry and one read from the card.
        EXPECT_EQ(fills(), 1u) << "the second and third answers come from memory";
        EXPECT_EQ(lan("URL/index.html.gz"), "Not found\n 404");
        EXPECT_EQ(lan("--compressed URL/index.html"), "<html>k47</html> 200");
        // The head goes to the output and the body to nowhere, so the expression for the tag sees
        // nothing but header lines.
        const std::string etag = etag_of(lan("-D - -o /dev/null URL/index.html"));
        ASSERT_FALSE(etag.empty());
        // The tag comes from the size and the stamp that fs_stat gives, both kept in the entry in
        // memory. The unchanged file is answered 304 without a body, and the count of reads below
        // stays at 1.
        EXPECT_EQ(lan(if_none_match(etag)), " 304");
        EXPECT_EQ(fills(), 1u);

        // Every change on the card, through the API or any other service, is seen at once:
        // the same length each time, so only the bytes tell the copies apart.
        struct Change {
            const char* what;
            std::function<void()> make;
            std::string expected;
        } changes[] = {
            {"written through the storage route",
             [&] {
                 std::ofstream(dir_ + "/page") << "<html>K47</html>";
                 EXPECT_EQ(lan("-X POST --data-binary @" + dir_ + "/page \"URL/api/storage/write?path=" + page + "\""),
                           ok_body);
             },
             "<html>K47</html> 200"},
            {"written by another service", [&] { storage_test::write_file(storage, page.c_str(), "<html>k48</html>"); },
             "<html>k48</html> 200"},
            {"removed through the storage route",
             [&] { EXPECT_EQ(lan("-X DELETE \"URL/api/storage/remove?path=" + page + "\""), ok_body); }, "Not found\n 404"},
            {"uploaded again", [&] { storage_test::write_file(storage, page.c_str(), "<html>k49</html>"); }, "<html>k49</html> 200"},
            {"the volume mounted anew",
             [&] {
                 // Unmounting counts as a change as well: the page held in memory must not be
                 // served once the card is gone. The request in between leaves a "missing" entry,
                 // and this one in turn must not outlive the mount that follows.
                 ASSERT_EQ(storage_sd_unmount(storage, "/ext"), FSE_OK);
                 EXPECT_EQ(lan("URL/index.html"), "Not found\n 404");
                 ASSERT_EQ(storage_sd_mount(storage, "/ext"), FSE_OK);
             },
             "<html>k49</html> 200"},
        };
        for(const Change& change : changes) {
            SCOPED_TRACE(change.what);
            change.make();
            // The first request after the change has to find the new storage change count, drop
            // the old entries and read the card. The second one must get the same bytes from what
            // was kept then.
            EXPECT_EQ(lan("URL/index.html"), change.expected);
            EXPECT_EQ(lan("URL/index.html"), change.expected);
        }
        // A client's old tag no longer matches the changed file.
        EXPECT_EQ(lan(if_none_match(etag)), "<html>k49</html> 200");
    });
}

TEST_F(WebServer, ConcurrentGetsOfOneLargeFileAreAllServed) {
    with_server("{\"access_mode\":1,\"access_key\":\"abcd\"}", [&](Storage* storage) {
        // The size is 102400 bytes, the number curl must report six times. When a file is above
        // HTTP_FS_CACHE_FILE_MAX, all its readers share one open storage file in http_fs.cpp and
        // each handle keeps its own position, so an error there would give a client another one's
        // bytes.
        std::string big(100 * 1024, ' ');
        // Steps by 7 through the 26 letters: a, h, o, v, c and so on, repeating after 26 bytes. No
        // power of two is a multiple of 26, so a block delivered from the wrong place, off by 1024
        // or 4096 bytes for instance, differs from what belongs there.
        for(size_t i = 0; i < big.size(); i++) big[i] = (char)('a' + i * 7 % 26);
        storage_test::write_file(storage, "/ext/apps_assets/web_server/www/big.txt", big);
        // Without the immediate option curl may wait for the first connection in the hope of
        // sharing it. Here the six requests should really be open side by side.
        std::string args = "-Z --parallel-immediate --parallel-max 6";
        for(int i = 0; i < 6; i++) args += " -o " + dir_ + "/big" + std::to_string(i) + " URL/big.txt";
        // Puts the command together without lan(), which fills in the first address alone and
        // allows 10 s. The output needs no sorting: the six lines are equal whatever download ends
        // first.
        const std::string out = harness_.output_in(k47net::Role::Lan,
                                                   "curl -s -m 20 -w \"%{http_code} %{size_download}\\n\" " +
                                                       std::regex_replace(args, std::regex("URL"), base));
        std::string expected;
        for(int i = 0; i < 6; i++) expected += "200 102400\n";
        EXPECT_EQ(out, expected);
        for(int i = 0; i < 6; i++) {
            std::ifstream in(dir_ + "/big" + std::to_string(i), std::ios::binary);
            const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            EXPECT_TRUE(got == big) << i << ": " << got.size();
        }
    });
}

// The text holds the characters that JSON must escape: quotes, a backslash, a carriage return with
// a line feed, and a byte of value 1.
TEST(WebServerReplies, ErrorTextIsWrittenAsAJsonString) {
    vexa_test_boot(VexaTestBoot{}, [] {
        // A zeroed connection that belongs to no socket: the reply is appended to its send buffer
        // and stays there, where the test can read it.
        struct mg_connection c = {};
        // The step in which the send buffer grows; zeroing the structure leaves it at 0, so it is
        // set by hand.
        c.send.align = MG_IO_SIZE;
        http_reply_error(&c, 404, "no \"x\\y\"\r\n\x01 here");
        // Copied with its length, since the buffer is not a terminated string, and before the
        // buffer is freed on the next line.
        const std::string out((const char*)c.send.buf, c.send.len);
        mg_iobuf_free(&c.send);
        const std::string body = out.substr(out.find("\r\n\r\n") + 4);
        EXPECT_EQ(body, "{\"error\":\"no \\\"x\\\\y\\\"\\u000d\\u000a\\u0001 here\"}\n");
        int len = 0;
        // mg_json_get returns the offset at which the value begins: the brace, the 7 characters of
        // the quoted name and the colon make 9. An escape the parser cannot follow would give a
        // negative number.
        EXPECT_EQ(mg_json_get(mg_str_n(body.data(), body.size()), "$.error", &len), 9) << body;  // a valid document
    });
}

// The draw route against the stand-in loader, desktop and canvas: the table of bodies it
// refuses, the timer that is never replaced, a canvas that does not come, the elements as the
// canvas gets them, and stop drawing with and without a canvas.
TEST_F(WebServer, DrawRouteParsesTheBodyAndStartsTheCanvasOrRefuses) {
    with_server("{\"access_mode\":1,\"access_key\":\"abcd\"}", [&](Storage*) {
        // An application other than the timer is running and the desktop would start the canvas at
        // once, so the refusals below can come from the body alone.
        set_apps("Custom", true, true);
        const std::string bad = "{\"error\":\"Bad Request\"}\n 400";
        // Sent from a file in binary form: the bodies are full of quotes and escapes that a shell
        // would change, and curl's plain data option would strip line breaks.
        auto post = [&](const std::string& body) {
            std::ofstream(dir_ + "/draw.json", std::ios::binary) << body;
            return lan("-X POST --data-binary @" + dir_ + "/draw.json URL/api/display/draw");
        };
        const std::string text_el = R"({"id":"t","type":"text","text":"HI","x":1,"y":2})";
        const char* bad_bodies[] = {
            "",
            "not json",
            R"({"elements":[{"id":"t","type":"text","text":"HI","x":1,"y":2}]})",
            R"({"app_id":7,"elements":[{"id":"t","type":"text","text":"HI","x":1,"y":2}]})",
            R"({"app_id":"demo"})",
            R"({"app_id":"demo","elements":[]})",
            R"({"app_id":"demo","elements":[ ]})",
            R"({"app_id":"demo","elements":{}})",
            R"({"app_id":"demo","elements":"[x]"})",
            R"({"app_id":"demo","elements":[7]})",
            R"({"app_id":"demo","elements":[{"type":"text","text":"HI","x":1,"y":2}]})",
            R"({"app_id":"demo","elements":[{"id":5,"type":"text","text":"HI","x":1,"y":2}]})",
            R"({"app_id":"demo","elements":[{"id":"t","type":"text","text":"HI","y":2}]})",
            R"({"app_id":"demo","elements":[{"id":"t","type":"text","text":"HI","x":1}]})",
            R"({"app_id":"demo","elements":[{"id":"t","type":"text","text":"HI","x":-1,"y":2}]})",
            R"({"app_id":"demo","elements":[{"id":"t","type":"text","text":"HI","x":"1","y":2}]})",
            R"({"app_id":"demo","elements":[{"id":"t","type":"text","text":"HI","x":1,"y":2,"display":"side"}]})",
            R"({"app_id":"demo","elements":[{"id":"t","type":"text","text":"HI","x":1,"y":2,"display":1}]})",
            R"({"app_id":"demo","elements":[{"id":"t","type":"circle","x":1,"y":2}]})",
            R"({"app_id":"demo","elements":[{"id":"t","text":"HI","x":1,"y":2}]})",
            R"({"app_id":"demo","elements":[{"id":"t","type":"text","x":1,"y":2}]})",
            R"({"app_id":"demo","elements":[{"id":"t","type":"image","x":1,"y":2}]})",
            R"({"app_id":"demo","elements":[{"id":"t","type":"image","path":"","x":1,"y":2}]})",
            R"({"app_id":"demo","elements":[{"id":"t","type":"image","path":"..","x":1,"y":2}]})",
            R"({"app_id":"demo","elements":[{"id":"t","type":"image","path":"a/../../x","x":1,"y":2}]})",
            R"({"app_id":"demo","elements":[{"id":"t","type":"image","path":"a\\..\\b","x":1,"y":2}]})",
            R"({"app_id":"demo","elements":[{"id":"t","type":"image","path":"\u002e\u002e/x","x":1,"y":2}]})",
            R"({"app_id":"..","elements":[{"id":"t","type":"image","path":"p.bin","x":1,"y":2}]})",
            R"({"app_id":"a/b","elements":[{"id":"t","type":"image","path":"p.bin","x":1,"y":2}]})",
            R"({"app_id":"","elements":[{"id":"t","type":"image","path":"p.bin","x":1,"y":2}]})",
            R"({"app_id":"0123456789012345678901234567890123","elements":[{"id":"t","type":"image","path":"p","x":1,"y":2}]})",
            R"({"app_id":"demo","elements":[{"id":"t","type":"image","path":"0123456789012345678901234567890123456789012345678901","x":1,"y":2}]})",
            R"({"app_id":"demo","elements":[{"id":"t","type":"text","text":"a\u0000b","x":1,"y":2}]})",
            R"({"app_id":"demo","elements":[{"id":"t","type":"text","text":"\ud800","x":1,"y":2}]})",
            R"({"app_id":"demo","elements":[{"id":"t","type":"text","text":"\q","x":1,"y":2}]})",
        };
        for(const char* body : bad_bodies) EXPECT_EQ(post(body), bad) << body;
        // More elements than the canvas takes in one call: refused before any is built.
        auto texts = [](size_t n) {
            std::string body = R"({"app_id":"demo","elements":[)";
            for(size_t i = 0; i < n; i++)
                body += (i ? "," : "") + std::string(R"({"id":"e)") + std::to_string(i) + R"(","type":"text","text":"t","x":0,"y":0})";
            return body + "]}";
        };
        // One more than the limit is the smallest number that must be refused; exactly
        // CANVAS_ELEMENTS_MAX is accepted further down.
        EXPECT_EQ(post(texts(CANVAS_ELEMENTS_MAX + 1)), bad);
        EXPECT_EQ(post(texts(300)), bad);
        // One good element before a bad one: nothing is drawn.
        EXPECT_EQ(post(R"({"app_id":"demo","elements":[)" + text_el + R"(,{"id":"u","x":1,"y":1}]})"), bad);
        // None of the refused bodies got as far as the desktop: the body is checked whole before
        // the application on the screen is replaced.
        EXPECT_EQ(take_app_calls(), std::vector<std::string>{});

        // The timer is never replaced: 423, and nothing asked of the desktop.
        set_apps("Zolt", true, true);
        const std::string good = R"({"app_id":"demo","elements":[)" + text_el + "]}";
        // This body is well formed, so the 423 comes from the running application. The empty list
        // after it shows that the check comes before the desktop is asked.
        EXPECT_EQ(post(good), "{\"error\":\"Loader is busy with another app\"}\n 423");
        EXPECT_EQ(take_app_calls(), std::vector<std::string>{});

        // A desktop that does not start the canvas: 503 once the wait is over.
        set_apps("", false, true);
        EXPECT_EQ(post(good), "{\"error\":\"Failed to load app\"}\n 503");
        // Here the desktop was asked and did nothing. The route finds that out by waiting for the
        // canvas record, so this request takes as long as that wait.
        EXPECT_EQ(take_app_calls(), (std::vector<std::string>{"replace canvas"}));
        EXPECT_NE(vexa_test_log_text().find("No canvas within 2000 ms"), std::string::npos);
        EXPECT_FALSE(vexa_record_exists(RECORD_CANVAS));  // the bounded open leaves nothing behind

        // Another application runs: the canvas is started, then gets the elements as parsed.
        set_apps("Custom", true, true);
        EXPECT_EQ(post(R"({"app_id":"demo","elements":[)" + text_el +
                       R"(,{"id":"p","type":"image","path":"sub/p.bin","x":70000,"y":0,"display":"back","timeout":5},)"
                       R"({"id":"q\"\u00e9\ud83d\ude00","type":"text","text":"a\nb","x":3.7,"y":4,"display":"front","timeout":-3},)"
                       R"({"id":"l","type":"text","text":"L","x":0,"y":0,"timeout":99999999999}]})"),
                  ok_body);
        // The order matters: the replacement is asked first and the elements follow, once the
        // canvas record is there to receive them.
        EXPECT_EQ(take_app_calls(),
                  (std::vector<std::string>{
                      "replace canvas",
                      "show demo [t text 1,2 front 0 HI] [p image 65535,0 back 5 /ext/assets/demo/sub/p.bin] "
                      "[q\"\xC3\xA9\xF0\x9F\x98\x80 text 3,4 front 0 a\nb] [l text 0,0 front 2147483 L]"}));
        // As many elements as the canvas takes; an image named as the asset upload names it (an id
        // and a file name of 31 characters each), though the joined path passes 63 characters.
        EXPECT_EQ(post(texts(CANVAS_ELEMENTS_MAX)), ok_body);
        const std::vector<std::string> calls = take_app_calls();
        // One call, since the canvas is running by now and no replacement is asked. It is an
        // assertion because the next line reads the first entry.
        ASSERT_EQ(calls.size(), 1U);
        EXPECT_EQ(count_of(calls[0], " text 0,0 front 0 t]"), CANVAS_ELEMENTS_MAX);
        // The name has 27 letters and an extension of 4 characters, which makes 31, like the id.
        // With the 12 characters of "/ext/assets/" and the slash between them the joined path has
        // 75, so it must not be held in a buffer made for the 63 characters of a storage path.
        const std::string id31(31, 'a'), name31 = std::string(27, 'b') + ".png";
        EXPECT_EQ(post(R"({"app_id":")" + id31 + R"(","elements":[{"id":"i","type":"image","path":")" + name31 +
                       R"(","x":0,"y":0}]})"),
                  ok_body);
        EXPECT_EQ(take_app_calls(),
                  (std::vector<std::string>{"show " + id31 + " [i image 0,0 front 0 /ext/assets/" + id31 + "/" + name31 + "]"}));
        // Once it runs, the next drawing goes straight to it; a refusal of the canvas is 400.
        EXPECT_EQ(post(good), ok_body);
        EXPECT_EQ(take_app_calls(), (std::vector<std::string>{"show demo [t text 1,2 front 0 HI]"}));
        set_apps("Canvas", true, false);
        EXPECT_EQ(post(good), bad);
        EXPECT_EQ(take_app_calls(), (std::vector<std::string>{"show demo [t text 1,2 front 0 HI]"}));

        // Stop drawing: the canvas is stopped when it runs, and it is success either way.
        EXPECT_EQ(lan("-X DELETE URL/api/display/draw"), ok_body);
        // The one name that is stopped is the canvas. With another application running, or none,
        // the same request succeeds and records nothing, which the empty list further down covers
        // for both.
        EXPECT_EQ(take_app_calls(), (std::vector<std::string>{"stop Canvas"}));
        set_apps("Custom", true, true);
        EXPECT_EQ(lan("-X DELETE URL/api/display/draw"), ok_body);
        set_apps("", true, true);
        EXPECT_EQ(lan("-X DELETE URL/api/display/draw"), ok_body);
        EXPECT_EQ(take_app_calls(), std::vector<std::string>{});
        EXPECT_EQ(lan("-X PUT URL/api/display/draw"), bad);
        EXPECT_EQ(lan("-X POST URL/api/display/draw/more"), bad);
        // The record was made by web_server_replace_app during this test and nothing before this
        // line takes it away, so the test does it before the body ends.
        EXPECT_TRUE(vexa_record_destroy(RECORD_CANVAS));
    });
}

// The connect body's nesting is bounded before the JSON parser recurses into it on the server's
// stack: a body nested past the guard is refused though its keys would do; one within it reaches
// the Wi-Fi service (none runs here).
TEST_F(WebServer, WifiConnectBodyNestedPastTheGuardIsRefused) {
    with_server("{\"access_mode\":1,\"access_key\":\"abcd\"}", [&](Storage*) {
        // The keys before "x" make a request that is complete in itself. The nested arrays are the
        // one thing that varies, and they sit inside the outer object, which is a level of its
        // own.
        auto post = [&](size_t levels) {
            const std::string body = R"({"ssid":"a","password":"p","security":"Open","ip_config":{"ip_method":"dhcp"},"x":)" +
                                     std::string(levels, '[') + std::string(levels, ']') + "}";
            std::ofstream(dir_ + "/connect.json", std::ios::binary) << body;
            return lan("-X POST --data-binary @" + dir_ + "/connect.json URL/api/wifi/connect");
        };
        // The 503 is the sign of success here: the body was parsed and handed on, and what is
        // missing is the service behind it. One level more, 8 arrays instead of 7, is already a
        // 400, and 4000 levels get the same answer while the server stays up for it.
        EXPECT_EQ(post(7), "{\"error\":\"Wi-Fi service is not running\"}\n 503");
        EXPECT_EQ(post(8), "{\"error\":\"Bad Request\"}\n 400");
        EXPECT_EQ(post(4000), "{\"error\":\"Bad Request\"}\n 400");
    });
}

TEST_F(WebServer, StoredKeyOfElevenCharactersDisablesAccess) {
    with_server("{\"access_mode\":1,\"access_key\":\"01234567890\"}", [&](Storage*) {
        // The same limit as in the settings route, where 11 characters are refused, applied to the
        // stored file. The key spoils the mode too: the file says 1, which would let the LAN in,
        // and the server goes back to disabled.
        EXPECT_EQ(local("URL/api/access"), "{\"mode\":\"disabled\",\"key_valid\":false}\n 200");
        EXPECT_EQ(lan("URL/api/version"), "{\"error\":\"Forbidden\"}\n 403");
    });
}

TEST_F(WebServer, WithoutTheInputServiceKeysAreRefusedAtOnce) {
    // Set before the start, so the input record does not exist when the route looks for it. The
    // route has to answer 503, not wait for the record, and the request after it shows that the
    // web thread was not held up.
    with_input_ = false;
    with_server("{\"access_mode\":1,\"access_key\":\"abcd\"}", [&](Storage*) {
        EXPECT_EQ(lan("-X POST URL/api/input?key=ok"), "{\"error\":\"Service Unavailable\"}\n 503");
        EXPECT_EQ(lan("URL/api/version"), version_body);
    });
}

TEST_F(WebServer, InputWebSocketHoldsAndReleasesKeys) {
    with_server("{\"access_mode\":2,\"access_key\":\"abcd\"}", [&](Storage*) {
        // The first connection has no key and must be refused. The second sends presses and
        // releases and ends with a key still held. The third holds a key and then sends something
        // that is not JSON, after which the server has to close the connection by itself.
        const std::string out = python(R"(
import asyncio, websockets
async def main():
    try:
        async with websockets.connect("ws://192.168.48.20/api/input") as ws:
            pass
    except websockets.InvalidStatusCode as e:
        print("no token", e.status_code)
    url = "ws://192.168.48.20/api/input?x-api-token=abcd"
    async with websockets.connect(url) as ws:
        for m in ['{"ok":1}', '{"ok":1}', '{"ok":0}', '{"up":1,"down":1}', '{"down":0,"zolt":7}']:
            await ws.send(m)
    async with websockets.connect(url) as ws:
        await ws.send('{"back":1}')
        await ws.send('not json')
        try:
            await asyncio.wait_for(ws.recv(), 5)
        except websockets.ConnectionClosed:
            print("closed on non-JSON")
asyncio.run(main())
)");
        EXPECT_EQ(out, "no token 403\nclosed on non-JSON\n");
        // Both closes reach the server (the second once the client has gone).
        for(int i = 0; i < 500 && count_of(vexa_test_log_text(), "[HttpInput] \x1b[0mWS close") < 2; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // A repeated press of "ok" is recorded once, one message can press two keys in the order
        // in which it names them, and the unknown name is passed over. "up" was never released by
        // its client: release1 comes from the close of the connection, and release5 in the same
        // way after the text that was not JSON.
        EXPECT_EQ(take_events(), (std::vector<std::string>{"press4", "release4", "press1", "press0", "release0", "release1",
                                                           "press5", "release5"}));
        // The WebSocket takes its key from the query of the address, so this covers the request
        // line as well: the key must not get into the log by that way.
        EXPECT_EQ(vexa_test_log_text().find("abcd"), std::string::npos);
    });
}

TEST_F(WebServer, WsTestTicksEverySecondAndEchoes) {
    with_server("{\"access_mode\":1,\"access_key\":\"abcd\"}", [&](Storage*) {
        // The three messages are sorted because the echo and the first tick may arrive in either
        // order. The pong is awaited before the messages are read, and a text frame made of the
        // ping's payload would take the place of a tick in the list.
        const std::string out = python(R"(
import asyncio, websockets
async def main():
    async with websockets.connect("ws://192.168.48.20/ws_test") as ws:
        await ws.send("hello")
        # A ping gets its pong, and no text frame with its payload.
        await asyncio.wait_for(await ws.ping(b"pp"), 5)
        got = [await ws.recv() for _ in range(3)]
        print(sorted(got))
asyncio.run(main())
)");
        EXPECT_EQ(out, "['Tick', 'Tick', 'hello']\n");
        // The close has to be seen before the wake-ups are counted; a tick that still belonged to
        // the open connection would otherwise look like a timer that goes on.
        for(int i = 0; i < 500 && count_of(vexa_test_log_text(), "[WsTest] \x1b[0mClose") < 1; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const std::string log = vexa_test_log_text();
        EXPECT_EQ(count_of(log, "[WsTest] \x1b[0mOpen"), 1u);
        EXPECT_GE(count_of(log, "[D][WsTest] \x1b[0mWakeup"), 2u);
        // 81 is the first byte of the frame in hexadecimal, the bit for a final frame with the
        // number 1 for text, and 5 is the length of the word the client sent.
        EXPECT_NE(log.find("[D][WsTest] \x1b[0mMsg flags: 81 len: 5"), std::string::npos);
        // The client's pace reaches the log at Debug only: at Info its open and close alone.
        EXPECT_EQ(count_of(log, "[I][WsTest]"), 2u) << log;
        // The timer stopped with the client: no more wake-ups.
        const size_t wakeups = count_of(log, "Wakeup");
        // Longer than the one second between two ticks, so a timer still running would add at
        // least one wake-up in this time.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        EXPECT_EQ(count_of(vexa_test_log_text(), "Wakeup"), wakeups);
    });
}

// The echo is under the access rule of "/api" and holds a few clients at most: without the
// key it is refused, as the API is.
TEST_F(WebServer, WsTestFollowsTheAccessRuleAndIsBounded) {
    with_server("{\"access_mode\":2,\"access_key\":\"abcd\"}", [&](Storage*) {
        // The first address has no key and the second one a key that differs in its last letter.
        // Four connections with the right key are then held open and a fifth is tried. The reply
        // to the message may be its echo or a tick, as either can come first, so both are
        // accepted.
        const std::string out = python(R"(
import asyncio, websockets
async def main():
    for url in ["ws://192.168.48.20/ws_test", "ws://192.168.48.20/ws_test?x-api-token=abce"]:
        try:
            async with websockets.connect(url) as ws:
                print("open")
        except websockets.InvalidStatusCode as e:
            print("refused", e.status_code)
    url = "ws://192.168.48.20/ws_test?x-api-token=abcd"
    held = [await websockets.connect(url) for _ in range(4)]
    try:
        await websockets.connect(url)
    except websockets.InvalidStatusCode as e:
        print("fifth", e.status_code)
    await held[0].send("one")
    print(await asyncio.wait_for(held[0].recv(), 10) in ("one", "Tick"))
    for ws in held:
        await ws.close()
asyncio.run(main())
)");
        // The two refusals for the key are 403. The fifth client has the right key and is refused
        // for want of a place, hence 503, and the four that are open go on being served.
        EXPECT_EQ(out, "refused 403\nrefused 403\nfifth 503\nTrue\n");
    });
}

// A WebSocket version the library does not speak is answered 426, and nothing the route set
// for the WebSocket is called: no client of the echo (no timer), no stream client, no close
// through the other kind's callback (the sanitizer tree checks the function types).
TEST_F(WebServer, RefusedUpgradeCallsNothingOfTheRoute) {
    with_server("{\"access_mode\":1,\"access_key\":\"abcd\"}", [&](Storage*) {
        // The three WebSocket routes: the echo, the stream of the screens and the input.
        for(const char* path : {"/ws_test", "/api/screen/ws", "/api/input"}) {
            // A complete upgrade request by hand, in which the version is the one thing out of
            // order: it is 8, where the standard's is 13. curl shows the refusal like the reply to
            // an ordinary request.
            const std::string out = lan(std::string("-H \"Upgrade: websocket\" -H \"Connection: Upgrade\" ") +
                                        "-H \"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\" " +
                                        "-H \"Sec-WebSocket-Version: 8\" URL" + path);
            EXPECT_EQ(out, "Unsupported WebSocket version\n 426") << path;
        }
        // The server goes on: a request after them is answered.
        EXPECT_EQ(lan("URL/api/version"), version_body);
        const std::string log = vexa_test_log_text();
        // Neither the echo's lines nor the start of the frame thread may appear: a client is
        // entered by its route after the upgrade has succeeded, not when it is asked for.
        EXPECT_EQ(log.find("[WsTest]"), std::string::npos) << log;
        EXPECT_EQ(log.find("Frame thread started"), std::string::npos) << log;
    });
}

// "FrameUpd" captures while the GUI lock is someone else's: a stream that opens, and one
// that closes, meanwhile are served at once instead of waiting on the stream mutex (which the
// capture no longer holds), and the stream goes on once the capture is over.
TEST_F(WebServer, StreamOpensAndClosesWhileACaptureWaitsForTheGui) {
    const std::string release = dir_ + "/capture-released";
    // Set before the server starts and cleared after it has ended, because the string has no lock
    // while the capture reads it from another thread.
    capture_waits_for = release;
    with_server("{\"access_mode\":1,\"access_key\":\"abcd\"}", [&](Storage*) {
        // The client sets the pace. The first stream starts the frame thread, whose capture then
        // waits for the file. Meanwhile a second stream opens, the first one closes and a third
        // opens, each answered within the client's 10 s. Then the client creates the file, and
        // both open streams must get a binary frame.
        const std::string out = python(R"(
import asyncio, pathlib, websockets
URL = "ws://192.168.48.20/api/screen/ws"
async def text(ws):
    while True:
        m = await asyncio.wait_for(ws.recv(), 10)
        if isinstance(m, str):
            return m
async def main():
    a = await websockets.connect(URL)
    await a.send('{"display":0}')
    print(await text(a))
    # The frame thread's capture waits now; the stream opens and closes all the same.
    b = await websockets.connect(URL)
    await b.send('{"display":1}')
    print(await text(b))
    await a.close()
    c = await websockets.connect(URL)
    await c.send('{"display":0}')
    print(await text(c))
    pathlib.Path(")" + release + R"(").touch()
    for ws in (b, c):
        while not isinstance(await asyncio.wait_for(ws.recv(), 10), bytes):
            pass
    print("frames")
    await b.close()
    await c.close()
asyncio.run(main())
)");
        // The third "Start streaming..." is printed before the file is created, so it cannot have
        // waited for the capture. "frames" comes last, once the capture is free again.
        EXPECT_EQ(out, "Start streaming...\nStart streaming...\nStart streaming...\nframes\n");
        for(int i = 0; i < 500 && vexa_test_log_text().find("Frame thread stopped") == std::string::npos; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // One thread served the three streams: it went on when the first client left, as others
        // were there, and stopped with the last.
        EXPECT_EQ(count_of(vexa_test_log_text(), "Frame thread stopped"), 1u);
    });
    capture_waits_for.clear();
}

// A wrong token costs its peer time: 1 s, then 2 s, then 4 s, each answer held while the web
// thread serves everybody else (another address of the LAN gets its answer with the right
// key while the third wrong one still waits); the right key after the time is over passes.
TEST_F(WebServer, WrongKeysCostTheirPeerTimeAndNobodyElse) {
    // A second address on the LAN side, so that one client machine can appear as two peers. The
    // delay is kept for an address, and the other one must not feel it.
    ASSERT_EQ(harness_.run_in(k47net::Role::Lan, "ip addr add 192.168.48.3/24 dev vlan"), 0);
    with_server("{\"access_mode\":2,\"access_key\":\"abcd\"}", [&](Storage*) {
        // The limits lie 50 ms below the 1, 2 and 4 s to leave room for the difference between two
        // clocks. The third wrong key is sent from a thread of its own. Half a second later the
        // other address asks with the right key, and the thread must still be waiting when that
        // answer is there, which shows that the delay does not block the web thread.
        const std::string out = python(R"(
import subprocess, threading, time
def curl(token, source="192.168.48.1"):
    t = time.monotonic()
    r = subprocess.run(["curl", "-s", "-m", "20", "--interface", source, "-w", " %{http_code}", "-H",
                        "X-API-Token: " + token, "http://192.168.48.20/api/version"], capture_output=True, text=True)
    return r.stdout.split()[-1], time.monotonic() - t
code, took = curl("wrong1")
print(code, took >= 0.95)
code, took = curl("wrong2")
print(code, took >= 1.95)
third = {}
th = threading.Thread(target=lambda: third.update(r=curl("wrong3")))
th.start()
time.sleep(0.5)
print("other peer", curl("abcd", "192.168.48.3")[0], "while the third waits", th.is_alive())
th.join()
print(third["r"][0], third["r"][1] >= 3.95)
print("right key", curl("abcd")[0])
)");
        EXPECT_EQ(out, "403 True\n403 True\nother peer 200 while the third waits True\n403 True\nright key 200\n");
        // The three wrong keys are logged with their peer, and the right one from the same address
        // at the end adds no fourth line.
        EXPECT_EQ(count_of(vexa_test_log_text(), "Wrong key from 192.168.48.1"), 3u);
    });
}

// Connections past the places the LAN may take: the device's loopback still finds the
// reserve while 64 connections of the LAN, each let in with the key, are held.
TEST_F(WebServer, LoopbackIsServedWhileTheLanHoldsEveryPlace) {
    with_server("{\"access_mode\":2,\"access_key\":\"abcd\"}", [&](Storage*) {
        // python() would return when the script ends, but here the connections must stay open
        // while the test sends other requests, so this script runs from a thread beside the body.
        const std::string script = dir_ + "/hold.py";
        // Opens 64 connections, counts those that were answered 200 and keeps the sockets, the
        // refused ones too. It prints the number at once and then reads its input, which blocks
        // until the test closes the pipe. Leaving a socket out of the list would let Python close
        // it and give its place back.
        std::ofstream(script) << R"(
import socket, sys, time
held = []
for i in range(64):
    s = socket.create_connection(("192.168.48.20", 80), timeout=10)
    s.sendall(b"GET /api/version HTTP/1.1\r\nX-API-Token: abcd\r\n\r\n")
    try:
        answered = s.recv(200).startswith(b"HTTP/1.1 200")
    except OSError:
        answered = False
    held.append((s, answered))
print(sum(1 for _, a in held if a), flush=True)
sys.stdin.read()
)";
        int status = 0;
        const std::string fifo = dir_ + "/hold.in";
        ASSERT_EQ(std::system(("mkfifo " + fifo).c_str()), 0);
        // The call returns when the script has ended, so it needs its own thread. The 60 s are a
        // bound for a run in which the pipe is never closed.
        std::thread holder([&] {
            harness_.output_in(k47net::Role::Lan, "timeout 60 /usr/bin/python3 " + script + " < " + fifo + " > " + dir_ + "/hold.out 2>&1", &status);
        });
        // Opening the pipe for writing blocks until somebody opens it for reading, so the thread
        // that starts the reader has to be started first.
        std::ofstream keep(fifo);  // the holder reads until this closes
        std::string held;
        // The output file may not exist yet, or may still be empty: both give an empty line and
        // another try, up to about 20 s.
        for(int i = 0; i < 1000 && held.empty(); i++) {
            std::ifstream in(dir_ + "/hold.out");
            std::getline(in, held);
            if(held.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Of the 64 attempts just so many are served as the LAN may have at once: the limit for
        // accepted connections less the reserve.
        EXPECT_EQ(held, std::to_string(MG_MAX_ACCEPTED - MG_ACCEPT_RESERVE));
        EXPECT_EQ(local("URL/api/version"), version_body);
        // The right key does not help when the places are taken: the connection ends without an
        // HTTP reply, which curl reports as 000. The loopback's request just before shows that the
        // reserve was really free at that time.
        EXPECT_EQ(lan("-H \"X-API-Token: abcd\" URL/api/version"), " 000");
        // Closed before the join: the end of its input is what lets the script finish, and the
        // thread returns after that. The other way round the join would wait for the script's 60
        // s.
        keep.close();
        holder.join();
    });
}

}  // namespace

namespace {

TEST(WebServerStoragePaths, PathRuleSecretsAndTheVolumeRoot) {
    vexa_test_boot(VexaTestBoot{}, [] {
        // The 5 characters of "/ext/" and 58 more make 63, the longest path that leaves room for
        // the terminator in HTTP_STORAGE_PATH_SIZE. The rows with one character more are refused.
        const std::string path63 = "/ext/" + std::string(58, 'n');
        const std::string path62 = path63.substr(0, 62);
        // The path is judged after decoding, so %2e%2e is a parent step and %5c a backslash. One
        // slash at the end is dropped, so "/ext//" becomes "/ext/". The length is taken before
        // that: 63 characters and a slash are too many, 62 and a slash are accepted. Names that
        // merely contain two dots, like "..b", are ordinary names.
        struct Case {
            std::string query;
            const char* expected;  // the path, or nullptr for 400
        } cases[] = {
            {"", nullptr},
            {"other=1", nullptr},
            {"path=", nullptr},
            {"path=/bkp", nullptr},
            {"path=/bkp/x", nullptr},
            {"path=/extra", nullptr},
            {"path=ext", nullptr},
            {"path=/ext", "/ext"},
            {"path=/ext/", "/ext"},
            {"path=/ext//", "/ext/"},
            {"path=%2Fext%2Fa", "/ext/a"},
            {"path=/ext/..", nullptr},
            {"path=/ext/../bkp", nullptr},
            {"path=/ext/%2e%2e", nullptr},
            {"path=/ext/%2E%2E/x", nullptr},
            {"path=/ext/a/..b", "/ext/a/..b"},
            {"path=/ext/a..", "/ext/a.."},
            {"path=/ext/a%5c..%5cb", nullptr},
            {"path=/ext/a%00b", nullptr},
            {"path=/ext/a%0d%0ab", nullptr},
            {"path=/ext/a%zz", nullptr},
            {"path=" + path63, path63.c_str()},
            {"path=" + path63 + "n", nullptr},
            {"path=" + path63 + "/", nullptr},  // decoded, it is 64 characters
            {"path=" + path62 + "/", path62.c_str()},
        };
        ASSERT_EQ(path63.size(), 63u);
        for(const Case& c : cases) {
            // Filled when the rule accepts the query; the comparison below reads it in that case
            // alone.
            char path[HTTP_STORAGE_PATH_SIZE];
            const struct mg_str query = mg_str_n(c.query.data(), c.query.size());
            const bool ok = http_storage_path_from_query(&query, path, sizeof(path));
            EXPECT_EQ(ok, c.expected != nullptr) << c.query;
            if(ok && c.expected) EXPECT_STREQ(path, c.expected) << c.query;
        }
        // The files that hold keys, and the volume root, however written.
        const struct {
            const char* path;
            bool secret;
        } secrets[] = {
            {"/ext/apps_data/web_server/access.json", true},
            {"/ext/APPS_DATA//web_server/./Access.JSON", true},
            {"/ext/apps_data/web_server/access.json. .", true},
            {"/ext/apps_assets/mqtt_client/device.key", true},
            {"/ext/apps_assets/MQTT_CLIENT/DEVICE.KEY/", true},
            {"/ext/apps_data/wifi/settings.json", true},
            {"/ext/apps_data/wifi/\xC5\xBF" "ettings.json", true},
            {"/ext/apps_data/wifi/sett\xC4\xB1ngs.json", true},
            {"/ext/apps_data/wifi/settings.json.bak", false},
            {"/ext/apps_data/web_server", false},
            {"/ext/apps_data/web_server/index.html", false},
            {"/ext/apps_assets/mqtt_client/device.crt", false},
        };
        // The check has to see a name as the card's file system does: without regard to case,
        // doubled slashes and "." steps, and with dots and spaces at the end cut off. Two rows use
        // letters outside ASCII, the long s and the dotless i, whose capitals are the plain S and
        // I. The folder of a secret file and a name that merely goes on after it are not secret.
        for(const auto& c : secrets) EXPECT_EQ(http_storage_is_secret(c.path), c.secret) << c.path;
        for(const char* root : {"/ext", "/ext/", "/ext//", "/EXT/.", "/ext/./"}) EXPECT_TRUE(http_storage_is_volume_root(root)) << root;
        // The middle one begins with two dots but is a name and no parent step, so it does not
        // lead back to the root.
        for(const char* other : {"/ext/a", "/ext/..b", "/bkp"}) EXPECT_FALSE(http_storage_is_volume_root(other)) << other;
        // A seeded, counted run over queries built from the pieces that matter: whatever the
        // rule takes stays under "/ext", within 63 characters, without a ".." step or a NUL.
        const char* pieces[] = {"/", "ext", "/ext", "..", ".", "%2e", "%2E", "%2f", "%00", "%", "a", "~1", "path=",
                                "&", "=", "%5c", "\\", "%0d", "\xC5\xBF", "bkp", "n"};
        // A constant start makes each run build the same queries, so a failure comes back, and the
        // query printed with it can be tried alone.
        uint32_t seed = 47;
        // A small generator that wraps at 32 bits by the rules of unsigned numbers. It keeps its
        // state in `seed` and returns the new value.
        auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
        size_t taken = 0;
        for(int run = 0; run < 20000; run++) {
            // One remainder in eight leaves out the "path=" at the front. With the next line,
            // which adds "/ext" for three remainders out of four, this makes enough queries that
            // come close to being accepted; pieces drawn wholly at random would nearly all fail at
            // the first check.
            std::string q = next() % 8 ? "path=" : "";
            if(next() % 4) q += "/ext";
            for(uint32_t n = next() % 12; n > 0; n--) q += pieces[next() % (sizeof(pieces) / sizeof(pieces[0]))];
            char path[HTTP_STORAGE_PATH_SIZE];
            const struct mg_str query = mg_str_n(q.data(), q.size());
            // A refusal is right for whatever was built, so the loop looks at the accepted paths
            // alone, and the count after it makes sure there were enough of them.
            if(!http_storage_path_from_query(&query, path, sizeof(path))) continue;
            taken++;
            const std::string got = path;
            ASSERT_LE(got.size(), 63u) << q;
            ASSERT_TRUE(got == "/ext" || got.rfind("/ext/", 0) == 0) << q;
            // The slashes put around the path let one search find a parent step in the middle and
            // at the end: "/ext/.." becomes "//ext/../" and matches, while "/ext/..b" does not.
            ASSERT_EQ(("/" + got + "/").find("/../"), std::string::npos) << q;
            ASSERT_EQ(got.find('\\'), std::string::npos) << q;
            // The canonical form must stay on the volume as well. It is what http_fs_holds
            // compares, so two spellings of one file have to meet there.
            VexaString* canonical = vexa_string_alloc();
            http_storage_canonical_path(path, canonical);
            ASSERT_EQ(std::string(vexa_string_get_cstr(canonical)).rfind("/ext", 0), 0u) << q;
            vexa_string_free(canonical);
            // Called for its own sake: it has to cope with whatever the path rule lets through,
            // and the answer is not compared.
            http_storage_is_secret(path);
        }
        EXPECT_GT(taken, 1000u);
    });
}

// A request written on a raw socket from the LAN, the reply read until the server closes.
constexpr const char* raw_request_py = R"(
import socket, sys
s = socket.create_connection(("192.168.48.20", 80), timeout=15)
s.sendall(open(sys.argv[1], "rb").read())
out = b""
while True:
    try:
        d = s.recv(65536)
    except (ConnectionResetError, socket.timeout):
        break
    if not d:
        break
    out += d
print(out.decode('latin-1').split("\r\n\r\n", 1)[-1] + " " + out.decode('latin-1').split(" ")[1])
)";

TEST_F(WebServer, StorageRoutesFollowThePathRuleAndMoveFilesWhole) {
    with_server("{\"access_mode\":1,\"access_key\":\"abcd\"}", [&](Storage* storage) {
        const std::string bad = "{\"error\":\"Bad Request\"}\n 400";
        const std::string forbidden = "{\"error\":\"Forbidden\"}\n 403";
        // These two folders are what the rows below list, fail to create again and fail to
        // overwrite. The second has a name with two dots that is no parent step.
        EXPECT_EQ(lan("-X POST \"URL/api/storage/mkdir?path=/ext/a\""), ok_body);
        EXPECT_EQ(lan("-X POST \"URL/api/storage/mkdir?path=/ext/a/..b\""), ok_body);
        // 5 characters and 59 more make 64, one beyond the longest path the rule accepts.
        const std::string path64 = "/ext/" + std::string(59, 'n');
        struct Case {
            std::string args;
            std::string expected;
        } cases[] = {
            {"\"URL/api/storage/list?path=/bkp\"", bad},
            {"\"URL/api/storage/list?path=/ext/..\"", bad},
            {"\"URL/api/storage/list?path=/ext/%2e%2e\"", bad},
            {"\"URL/api/storage/list?path=/ext/a/%2e%2e/a\"", bad},
            {"\"URL/api/storage/list?path=/ext/a\"", "{\"list\":[{\"type\":\"dir\",\"name\":\"..b\"}]}\n 200"},
            {"\"URL/api/storage/list?path=/ext/a/..b\"", "{\"list\":[]}\n 200"},
            {"\"URL/api/storage/list?path=" + path64 + "\"", bad},
            {"\"URL/api/storage/list?path=\"", bad},
            {"\"URL/api/storage/list\"", bad},
            {"\"URL/api/storage/list?path=/ext/missing\"", bad},
            {"\"URL/api/storage/read?path=/ext/missing\"", bad},
            {"\"URL/api/storage/read?path=/ext/a\"", bad},
            {"-X POST \"URL/api/storage/mkdir?path=/ext/a\"", bad},
            {"-X POST \"URL/api/storage/mkdir?path=/ext/x/y\"", bad},
            {"-X POST \"URL/api/storage/mkdir?path=/bkp/z\"", bad},
            {"-X DELETE \"URL/api/storage/remove?path=/ext\"", bad},
            {"-X DELETE \"URL/api/storage/remove?path=/ext/\"", bad},
            {"-X DELETE \"URL/api/storage/remove?path=/ext//\"", bad},
            {"-X DELETE \"URL/api/storage/remove?path=/ext/a/..\"", bad},
            {"-X DELETE \"URL/api/storage/remove?path=/bkp\"", bad},
            {"-X POST \"URL/api/storage/list?path=/ext\"", bad},
            {"-X POST --data-binary x \"URL/api/storage/write\"", bad},
            {"-X POST --data-binary x \"URL/api/storage/write?path=/bkp/x\"", bad},
            {"-X POST --data-binary x \"URL/api/storage/write?path=/ext/%2e%2e/x\"", bad},
            {"-X POST --data-binary x \"URL/api/storage/write?path=/ext/nofolder/deeper/x\"",
             "{\"error\":\"Failed to open file for writing\"}\n 500"},
            // A folder is not replaced by a file.
            {"-X POST --data-binary x \"URL/api/storage/write?path=/ext/a/..b\"",
             "{\"error\":\"Failed to open file for writing\"}\n 500"},
            {"-X POST --data-binary x \"URL/api/storage/write?path=/ext/\"", "{\"error\":\"Failed to open file for writing\"}\n 500"},
            // The files that hold keys, however named.
            {"\"URL/api/storage/read?path=/ext/apps_data/web_server/access.json\"", forbidden},
            {"\"URL/api/storage/read?path=/ext/APPS_DATA/web_server//ACCESS.JSON.\"", forbidden},
            {"\"URL/api/storage/read?path=/ext/apps_data/web_server/ACCESS~1.JSO\"", forbidden},
            {"\"URL/api/storage/read?path=/ext/APPS_D~1/web_server/access.json\"", forbidden},
            {"-X POST --data-binary x \"URL/api/storage/write?path=/ext/apps_data/web_server/access.json\"", forbidden},
            {"-X POST --data-binary x \"URL/api/storage/write?path=/ext/apps_data/web_server/ACCESS~1.JSO\"", forbidden},
            {"-X POST --data-binary x \"URL/api/storage/write?path=/ext/apps_data/wifi/settings.json\"", forbidden},
            {"-X POST --data-binary x \"URL/api/storage/write?path=/ext/apps_assets/mqtt_client/device.key\"", forbidden},
        };
        // The rows are read in order, but those that are expected to fail must leave the card as
        // it was: the checks after the loop look for what a refused request could have made or
        // overwritten.
        for(const Case& c : cases) EXPECT_EQ(lan(c.args), c.expected) << c.args;
        EXPECT_NE(stored_access(storage).find("access_mode"), std::string::npos);  // not overwritten

        // Nor removed, however named, nor any folder around them.
        const char* key_file = "/ext/apps_assets/mqtt_client/device.key";
        storage_simply_mkdir(storage, "/ext/apps_assets/mqtt_client");
        ASSERT_TRUE(storage_test::write_file(storage, key_file, "key"));
        // The key file under two spellings, then the folders above it, up to the one that holds
        // the assets of the applications. Removing a folder takes what is inside with it, so a
        // folder that contains a secret file is refused like the file.
        for(const char* path : {"/ext/apps_assets/mqtt_client/device.key", "/ext/APPS_ASSETS/mqtt_client//Device.Key.",
                                "/ext/apps_assets/mqtt_client", "/ext/apps_assets/mqtt_client/", "/ext/apps_assets",
                                "/ext/apps_data/web_server/access.json", "/ext/apps_data", "/ext/apps_data/wifi"}) {
            EXPECT_EQ(lan("-X DELETE \"URL/api/storage/remove?path=" + std::string(path) + "\""), forbidden) << path;
        }
        EXPECT_EQ(storage_test::read_file(storage, key_file).value_or("none"), "key");
        EXPECT_NE(stored_access(storage).find("access_mode"), std::string::npos);
        // A sibling whose name only begins like a key's folder goes.
        EXPECT_EQ(lan("-X POST \"URL/api/storage/mkdir?path=/ext/apps_assets/mqtt_client_old\""), ok_body);
        EXPECT_EQ(lan("-X DELETE \"URL/api/storage/remove?path=/ext/apps_assets/mqtt_client_old\""), ok_body);
        // The refused creation of "/ext/x/y" must not have made its parent on the way.
        EXPECT_FALSE(storage_file_exists(storage, "/ext/x"));
        EXPECT_TRUE(storage_dir_exists(storage, "/ext/a"));

        // A 3 MB binary file with NULs: written, listed, read back byte-exact, removed.
        std::string big(3 * 1024 * 1024, '\0');
        // Every third byte is 0 and the others are scattered bits of a product, so a place where
        // text is cut at a NUL, or where a block is lost or doubled, shows in the comparison.
        for(size_t i = 0; i < big.size(); i++) big[i] = (char)((i * 2654435761u >> 13) & (i % 3 ? 0xFF : 0x00));
        const std::string src = dir_ + "/big.bin", back = dir_ + "/back.bin";
        std::ofstream(src, std::ios::binary) << big;
        // Without lan(), whose limit of 10 s may be too short for 3 MB; here the transfer has 120
        // s.
        const std::string written = harness_.output_in(
            k47net::Role::Lan, "curl -s -m 120 -w \" %{http_code}\" -X POST --data-binary @" + src + " \"" + base +
                                   "/api/storage/write?path=/ext/a/big.bin\"");
        EXPECT_EQ(written, ok_body);
        EXPECT_EQ(lan("\"URL/api/storage/list?path=/ext/a/\""),
                  "{\"list\":[{\"type\":\"dir\",\"name\":\"..b\"},{\"type\":\"file\",\"name\":\"big.bin\",\"size\":3145728}]}\n 200");
        // The head is printed while the body goes to a file, as the binary content could not be
        // compared through the shell's output.
        const std::string head = harness_.output_in(
            k47net::Role::Lan, "curl -s -m 120 -D - -o " + back + " \"" + base + "/api/storage/read?path=/ext/a/big.bin\"");
        EXPECT_NE(head.find("Content-Type: application/octet-stream\r\n"), std::string::npos) << head;
        EXPECT_NE(head.find("Content-Disposition: attachment; filename=\"big.bin\"\r\n"), std::string::npos) << head;
        EXPECT_NE(head.find("Content-Length: 3145728\r\n"), std::string::npos) << head;
        std::ifstream in(back, std::ios::binary);
        const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_TRUE(got == big) << got.size();
        EXPECT_EQ(lan("-X DELETE \"URL/api/storage/remove?path=/ext/a/big.bin\""), ok_body);
        EXPECT_EQ(lan("\"URL/api/storage/read?path=/ext/a/big.bin\""), bad);
        // A name without an extension goes out as an octet stream too.
        EXPECT_EQ(lan("-X POST --data-binary abc \"URL/api/storage/write?path=/ext/a/plain\""), ok_body);
        const std::string plain = lan("-i \"URL/api/storage/read?path=/ext/a/plain\"");
        EXPECT_NE(plain.find("Content-Type: application/octet-stream\r\n"), std::string::npos) << plain;

        // An empty body makes an empty file; a body longer than declared writes the declared part.
        EXPECT_EQ(lan("-X POST -H \"Content-Type:\" --data-binary \"\" \"URL/api/storage/write?path=/ext/a/empty\""), ok_body);
        EXPECT_EQ(storage_test::read_file(storage, "/ext/a/empty").value_or("none"), "");
        const std::string script = dir_ + "/raw.py";
        std::ofstream(script) << raw_request_py;
        // curl works out its own lengths, so requests whose declared length does not fit the body
        // are written by hand. The head is given with the two-letter forms of the line ends, which
        // are replaced by the real ones here; the body is sent as it is.
        auto raw = [&](const std::string& head_text, const std::string& body) {
            std::ofstream(dir_ + "/request", std::ios::binary) << std::regex_replace(head_text, std::regex("\\\\r\\\\n"), "\r\n") << body;
            return harness_.output_in(k47net::Role::Lan, "timeout 20 /usr/bin/python3 " + script + " " + dir_ + "/request 2>&1");
        };
        // Five bytes are declared and eleven are sent: the first five become the file and the rest
        // is not written. The newline after the expected text comes from the client's print.
        EXPECT_EQ(raw("POST /api/storage/write?path=/ext/a/long HTTP/1.1\\r\\nContent-Length: 5\\r\\n\\r\\n", "hello world"),
                  ok_body + "\n");
        EXPECT_EQ(storage_test::read_file(storage, "/ext/a/long").value_or("none"), "hello");
        // More than the card holds, less a reserve: refused before a byte is written.
        EXPECT_EQ(raw("POST /api/storage/write?path=/ext/a/huge HTTP/1.1\\r\\nContent-Length: 4000000000\\r\\n\\r\\n", "x"),
                  "{\"error\":\"Insufficient Storage\"}\n 507\n");
        EXPECT_FALSE(storage_file_exists(storage, "/ext/a/huge"));
        // The upload of assets goes by the same check of the free space as the storage route.
        EXPECT_EQ(raw("POST /api/assets/upload?app_id=demo&file=huge HTTP/1.1\\r\\nContent-Length: 4000000000\\r\\n\\r\\n", "x"),
                  "{\"error\":\"Insufficient Storage\"}\n 507\n");
        // A chunked body has no declared length.
        EXPECT_EQ(raw("POST /api/storage/write?path=/ext/a/chunked HTTP/1.1\\r\\nTransfer-Encoding: chunked\\r\\n\\r\\n", "1\r\nx\r\n0\r\n\r\n"),
                  "{\"error\":\"Length Required\"}\n 411\n");
        EXPECT_FALSE(storage_file_exists(storage, "/ext/a/chunked"));

        // Everything under the root goes, the root stays.
        EXPECT_EQ(lan("-X DELETE \"URL/api/storage/remove?path=/ext/a\""), ok_body);
        EXPECT_FALSE(storage_dir_exists(storage, "/ext/a"));
        EXPECT_TRUE(storage_dir_exists(storage, "/ext/apps_data"));
        const std::string log = vexa_test_log_text();
        EXPECT_NE(log.find("[HttpStorage] \x1b[0mWrite len = 3145728 path = /ext/a/big.bin"), std::string::npos);
    });
}

TEST_F(WebServer, StreamedWriteHoldsItsFileAgainstASecondWriterAndReaders) {
    with_server("{\"access_mode\":1,\"access_key\":\"abcd\"}", [&](Storage* storage) {
        storage_test::write_file(storage, "/ext/held", "old");
        // The first client declares 6 bytes and sends 3, so its upload stays open. The list
        // request in between makes a whole round trip, after which the server has also taken in
        // the open upload. The second writer names the file in capitals, which is the same file on
        // the card, and it is refused like the reader. After the last 3 bytes the first client
        // gets its answer and the file reads whole.
        const std::string out = python(R"(
import socket, subprocess
def curl(*args):
    return subprocess.run(["curl", "-s", "-m", "10", "-w", " %{http_code}", *args], capture_output=True, text=True).stdout
s = socket.create_connection(("192.168.48.20", 80), timeout=15)
s.sendall(b"POST /api/storage/write?path=/ext/held HTTP/1.1\r\nContent-Length: 6\r\n\r\nabc")
print(curl("http://192.168.48.20/api/storage/list?path=/ext/held") != "")
print(curl("-X", "POST", "--data-binary", "zz", "http://192.168.48.20/api/storage/write?path=/ext/HELD"))
print(curl("http://192.168.48.20/api/storage/read?path=/ext/held"))
s.sendall(b"def")
print(s.recv(4096).decode().split("\r\n\r\n", 1)[1])
print(curl("http://192.168.48.20/api/storage/read?path=/ext/held"))
)");
        EXPECT_EQ(out, "True\n{\"error\":\"Failed to open file for writing\"}\n 500\n{\"error\":\"Bad Request\"}\n 400\n"
                       "{\"result\":\"OK\"}\n\nabcdef 200\n");
    });
}

// Another service reading the old file (the cloud bridge loads its broker setting before every
// attempt) holds it for moments: the write waits for its close and replaces the file. A file
// held past the wait is refused as before, the old one kept.
TEST_F(WebServer, StreamedWriteWaitsForAnotherServiceToCloseTheOldFile) {
    struct Case {
        uint32_t held_ms;
        std::string reply, after;
    };
    // The first row closes the file well within the wait. The second holds it 3 s longer than
    // HTTP_STORAGE_HOLDER_WAIT_MS, so that the request's own travel and the start of curl cannot
    // bring the close back within it.
    const Case cases[] = {
        {100, ok_body, "new"},
        {HTTP_STORAGE_HOLDER_WAIT_MS + 3000, "{\"error\":\"Failed to open file for writing\"}\n 500", "old"},
    };
    with_server("{\"access_mode\":1,\"access_key\":\"abcd\"}", [&](Storage* storage) {
        for(const Case& k : cases) {
            storage_test::write_file(storage, "/ext/setting.txt", "old");
            File* file = storage_file_alloc(storage);
            // Opened before the client starts, so the write is sure to meet a file that is in use.
            ASSERT_TRUE(storage_file_open(file, "/ext/setting.txt", FSAM_READ, FSOM_OPEN_EXISTING));
            std::string reply;
            // The request is sent from another thread, because this one has to let the time pass
            // and close the file while the server is waiting for just that.
            std::thread client([&] {
                reply = local("-X POST --data-binary new \"URL/api/storage/write?path=/ext/setting.txt\"");
            });
            vexa_delay_ms(k.held_ms);
            storage_file_close(file);
            storage_file_free(file);
            // The reply is written by the other thread, so it is read after the join and not
            // before.
            client.join();
            EXPECT_EQ(reply, k.reply) << k.held_ms;
            // A refused write must not touch the old content, and an accepted one replaces it
            // whole.
            EXPECT_EQ(storage_test::read_file(storage, "/ext/setting.txt").value_or(""), k.after) << k.held_ms;
        }
    });
}

TEST_F(WebServer, AssetUploadAndDelete) {
    with_server("{\"access_mode\":1,\"access_key\":\"abcd\"}", [&](Storage* storage) {
        EXPECT_TRUE(storage_dir_exists(storage, "/ext/assets"));  // made when the server starts
        const std::string bad = "{\"error\":\"Bad Request\"}\n 400";
        const std::string no_open = "{\"error\":\"Failed to open file for writing\"}\n 500";
        // A name that is missing, empty or too long is a bad request. A name that is there but
        // would leave the folder fails later in an upload, as a file that cannot be opened, and at
        // once in a removal. Both are tried plain and percent-encoded.
        struct Case {
            const char* args;
            std::string expected;
        } cases[] = {
            {"-X POST --data-binary pic \"URL/api/assets/upload?app_id=demo&file=a.bin\"", ok_body},
            {"-X POST --data-binary pic2 \"URL/api/assets/upload?app_id=demo&file=b.bin\"", ok_body},
            {"-X POST --data-binary x \"URL/api/assets/upload?app_id=demo\"", bad},
            {"-X POST --data-binary x \"URL/api/assets/upload?file=a.bin\"", bad},
            {"-X POST --data-binary x \"URL/api/assets/upload?app_id=&file=a.bin\"", bad},
            {"-X POST --data-binary x \"URL/api/assets/upload\"", bad},
            {"-X POST --data-binary x \"URL/api/assets/upload?app_id=0123456789012345678901234567890123&file=a\"", bad},
            {"-X POST --data-binary x \"URL/api/assets/upload?app_id=..&file=a.bin\"", no_open},
            {"-X POST --data-binary x \"URL/api/assets/upload?app_id=demo&file=..\"", no_open},
            {"-X POST --data-binary x \"URL/api/assets/upload?app_id=demo&file=x%2F..%2F..%2Fy\"", no_open},
            {"-X POST --data-binary x \"URL/api/assets/upload?app_id=%2e%2e&file=a\"", no_open},
            {"-X DELETE \"URL/api/assets/upload?app_id=..\"", bad},
            {"-X DELETE \"URL/api/assets/upload?app_id=%2e%2e\"", bad},
            {"-X DELETE \"URL/api/assets/upload?app_id=\"", bad},
            {"-X DELETE \"URL/api/assets/upload\"", bad},
            {"-X POST --data-binary x \"URL/api/assets/upload/extra?app_id=demo&file=a\"", bad},
        };
        for(const Case& c : cases) EXPECT_EQ(lan(c.args), c.expected) << c.args;
        EXPECT_EQ(storage_test::read_file(storage, "/ext/assets/demo/a.bin").value_or("none"), "pic");
        EXPECT_EQ(storage_test::read_file(storage, "/ext/assets/demo/b.bin").value_or("none"), "pic2");
        // The removals with a parent step as their id were refused: the neighbour of the assets
        // folder, which "/ext/assets/.." would have reached with the rest of the card, is still
        // there.
        EXPECT_TRUE(storage_dir_exists(storage, "/ext/apps_data"));
        EXPECT_EQ(lan("-X DELETE \"URL/api/assets/upload?app_id=demo\""), ok_body);
        // The application's folder goes with the two files in it, and the folder that holds the
        // applications' assets stays for the next upload.
        EXPECT_FALSE(storage_dir_exists(storage, "/ext/assets/demo"));
        EXPECT_TRUE(storage_dir_exists(storage, "/ext/assets"));
        const std::string log = vexa_test_log_text();
        EXPECT_NE(log.find("[HttpAssets] \x1b[0mUpload len = 3 path = /ext/assets/demo/a.bin"), std::string::npos);
    });
}

TEST_F(WebServer, DisplayAndAudioRoutesParseTheirQueries) {
    with_server("{\"access_mode\":1,\"access_key\":\"abcd\"}", [&](Storage*) {
        const std::string bad = "{\"error\":\"Bad Request\"}\n 400";
        // The rows depend on each other, as a reading shows what the settings before it left. The
        // two sides of the brightness are set one after the other: front=7 with a bad back is
        // answered 400, and the next reading shows the 7 all the same. The display of the screen
        // route must be exactly one digit, so "01" is refused although its number would do.
        const struct {
            const char* args;
            std::string expected;
        } cases[] = {
            {"URL/api/display/brightness", "{\"front\":\"auto\",\"back\":\"50\"}\n 200"},
            {"-X POST \"URL/api/display/brightness?front=40&back=auto\"", ok_body},
            {"URL/api/display/brightness", "{\"front\":\"40\",\"back\":\"auto\"}\n 200"},
            {"-X POST URL/api/display/brightness", bad},
            {"-X POST URL/api/display/brightness?other=1", bad},
            {"-X POST URL/api/display/brightness?front=101", bad},
            {"-X POST URL/api/display/brightness?front=12a", bad},
            {"-X POST URL/api/display/brightness?front=autox", bad},
            {"-X POST \"URL/api/display/brightness?front=7&back=-1\"", bad},
            {"URL/api/display/brightness", "{\"front\":\"7\",\"back\":\"auto\"}\n 200"},
            {"-X POST URL/api/audio/volume?volume=53", ok_body},
            {"URL/api/audio/volume", "{\"volume\":52}\n 200"},
            {"-X POST URL/api/audio/volume?volume=59", ok_body},
            {"URL/api/audio/volume", "{\"volume\":58}\n 200"},
            {"-X POST URL/api/audio/volume?volume=100", ok_body},
            {"URL/api/audio/volume", "{\"volume\":100}\n 200"},
            {"-X POST URL/api/audio/volume?volume=101", bad},
            {"-X POST URL/api/audio/volume?volume=1000", bad},
            {"-X POST URL/api/audio/volume", bad},
            {"-X POST \"URL/api/audio/play?app_id=demo&path=a.snd\"", bad},  // the stand-in plays nothing
            {"-X POST \"URL/api/audio/play?app_id=..&path=a.snd\"", bad},
            {"-X POST \"URL/api/audio/play?app_id=demo&path=../a.snd\"", bad},
            {"-X DELETE URL/api/audio/play", ok_body},
            {"-X POST URL/api/audio/play/x", bad},
            {"URL/api/screen?display=2", "{\"error\":\"Wrong display\"}\n 400"},
            {"URL/api/screen?display=01", "{\"error\":\"Wrong display\"}\n 400"},
            {"URL/api/screen", "{\"error\":\"Wrong display\"}\n 400"},
        };
        for(const auto& c : cases) EXPECT_EQ(lan(c.args), c.expected) << c.args;
        // The word "auto" was stored as the constant for it and not as a number that happens to be
        // printed alike.
        EXPECT_EQ(brightness_back.load(), WEB_SERVER_BRIGHTNESS_AUTO);
    });
}

TEST_F(WebServer, ScreenFramesAndTheStreamOfBothDisplays) {
    with_server("{\"access_mode\":1,\"access_key\":\"abcd\"}", [&](Storage*) {
        // Single frames of both displays come first, over plain HTTP. Then one stream goes through
        // wrong messages, a start, repetitions and a change of display. After a change, a frame of
        // the old display may still be on its way, so frame() skips those that do not decode for
        // the display asked. At the end four streams run together on alternating displays and a
        // fifth is refused.
        const std::string out = python(R"(
import asyncio, json, sys, urllib.request, websockets
sys.path.insert(0, ")" K47_SYSTEM_TESTS_DIR R"(")
import k47screens
URL = "ws://192.168.48.20/api/screen/ws"
def pattern(display):
    return bytes(i // 64 for i in range(k47screens.FRONT_SIZE if display == 0 else k47screens.BACK_SIZE))
async def text(ws):
    while True:
        m = await asyncio.wait_for(ws.recv(), 10)
        if isinstance(m, str):
            return m
async def frame(ws, display):
    while True:
        m = await asyncio.wait_for(ws.recv(), 10)
        if isinstance(m, bytes):
            try:
                return k47screens.decode_frame(display, m)
            except AssertionError:
                continue  # the other display's, sent before a change
async def main():
    for d in (0, 1):
        body = urllib.request.urlopen("http://192.168.48.20/api/screen?display=%d" % d, timeout=10).read()
        print("single", d, k47screens.single_frame(body) == pattern(d))
    a = await websockets.connect(URL)
    for m in ['{"display":5}', 'nonsense', '{}', '{"display":256}', '{"display":0}', '{"display":0}']:
        await a.send(m)
        print(await text(a))
    print("front", await frame(a, 0) == pattern(0))
    await a.send('{"display":1}')
    print(await text(a))
    print("back", await frame(a, 1) == pattern(1))
    others = [await websockets.connect(URL) for _ in range(3)]
    try:
        await websockets.connect(URL)
    except websockets.InvalidStatusCode as e:
        print("fifth", e.status_code)
    for i, ws in enumerate(others):
        await ws.send(json.dumps({"display": i % 2}))
        print(await text(ws))
    got = [await frame(ws, d) == pattern(d) for ws, d in zip([a] + others, [1, 0, 1, 0])]
    print("four", got)
    for ws in [a] + others:
        await ws.close()
asyncio.run(main())
)");
        EXPECT_EQ(out,
                  "single 0 True\nsingle 1 True\nWrong display value\nWrong display value\nWrong display value\n"
                  // Only the value's low 8 bits count: 256 asks for the front.
                  "Start streaming...\nSame screen ignore\nSame screen ignore\nfront True\nChange screen\nback True\nfifth 400\n"
                  "Start streaming...\nStart streaming...\nStart streaming...\nfour [True, True, True, True]\n");
        // The last close stops the frame thread.
        for(int i = 0; i < 500 && vexa_test_log_text().find("Frame thread stopped") == std::string::npos; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const std::string log = vexa_test_log_text();
        // One frame thread served the four clients, both displays and the change between them. A
        // second start would mean that a client had brought a thread of its own.
        EXPECT_EQ(count_of(log, "Frame thread started"), 1u) << log;
        EXPECT_EQ(count_of(log, "Frame thread stopped"), 1u) << log;
    });
}

// A package made by the packager, then its failures: each refused one leaves neither the
// temporary tar nor a staging folder, and arms nothing; the good one arms the update and
// resets the device once its connection has closed.
TEST_F(WebServer, UpdateRouteRefusesBadPackagesAndArmsAGoodOne) {
    // The packages are made before the server starts, with the tools of the host, in the folder
    // beside the card image. They reach the card by upload alone.
    const std::string pkg = dir_ + "/pkg";
    std::filesystem::create_directories(pkg);
    // 5000 bytes of one value. The damaged copy further down replaces the byte at offset 10, 5a by
    // 5b, which differ in the lowest bit, and leaves the length as it was, so a check of sizes
    // would not notice.
    std::ofstream(pkg + "/stage.bin", std::ios::binary) << std::string(5000, '\x5a');
    std::ofstream(pkg + "/fw.bin", std::ios::binary) << "firmware";
    ASSERT_EQ(std::system((std::string(K47_UPDATE_PACKAGER) + " --stage stage.bin --sil-fw fw.bin --name demo " + pkg +
                           " " + dir_ + "/good.tar >/dev/null").c_str()), 0);
    // The same package with one bit of its stage flipped after the manifest was made.
    ASSERT_EQ(std::system(("cd " + dir_ + " && mkdir -p bad && tar -xf good.tar -C bad && "
                           "printf '\\x5b' | dd of=bad/stage.bin bs=1 seek=10 conv=notrunc status=none && "
                           "tar --format=ustar -cf bad.tar -C bad update.json stage.bin fw.bin").c_str()), 0);
    // An entry that would leave the staging folder.
    ASSERT_EQ(std::system(("cd " + dir_ + " && /usr/bin/python3 -c \"import tarfile, io\n"
                           "t = tarfile.open('evil.tar', 'w', format=tarfile.USTAR_FORMAT)\n"
                           "i = tarfile.TarInfo('../x'); i.size = 2; t.addfile(i, io.BytesIO(b'x\\\\n'))\n"
                           "t.close()\"").c_str()), 0);
    // More entries than a package may have; a good package with a broken entry after it (a size of
    // 8 GiB, base-256, and no data).
    ASSERT_EQ(std::system(("cd " + dir_ + " && /usr/bin/python3 -c \"import tarfile, io\n"
                           "t = tarfile.open('many.tar', 'w', format=tarfile.USTAR_FORMAT)\n"
                           "for k in range(300): t.addfile(tarfile.TarInfo('f%03d' % k), io.BytesIO(b''))\n"
                           "t.close()\n"
                           "d = open('good.tar', 'rb').read()[:-1024]\n"
                           "h = bytearray(tarfile.TarInfo('big.bin').tobuf(tarfile.USTAR_FORMAT))\n"
                           "h[124:136] = b'\\\\x80' + bytes(6) + b'\\\\x02' + bytes(4)\n"
                           "h[148:156] = b' ' * 8\n"
                           "h[148:156] = b'%06o\\\\0 ' % sum(h)\n"
                           "open('broken.tar', 'wb').write(d + bytes(h))\"").c_str()), 0);
    with_server("{\"access_mode\":1,\"access_key\":\"abcd\"}", [&](Storage* storage) {
        const std::string bad = "{\"error\":\"Bad Request\"}\n 400";
        struct Case {
            std::string args;
            std::string expected;
        } cases[] = {
            {"-X POST --data-binary @" + dir_ + "/many.tar \"URL/api/update?name=demo\"",
             "{\"error\":\"Update package has more than 256 entries\"}\n 400"},
            {"-X POST --data-binary @" + dir_ + "/broken.tar \"URL/api/update?name=demo\"",
             "{\"error\":\"Update package is broken: an entry is damaged or cut short.\"}\n 400"},
            {"-X POST \"URL/api/update?name=demo\"", bad},
            {"-X POST --data-binary @" + dir_ + "/bad.tar \"URL/api/update?name=demo\"",
             "{\"error\":\"Update package validation failed: Stage integrity error\"}\n 400"},
            {"-X POST --data-binary @" + dir_ + "/evil.tar \"URL/api/update?name=evil\"",
             "{\"error\":\"Failed to unpack update TAR.\"}\n 500"},
            {"-X POST --data-binary @" + dir_ + "/good.tar \"URL/api/update?name=..\"", bad},
            // The package's own file as the package's name: refused, never unpacked over itself.
            {"-X POST --data-binary @" + dir_ + "/good.tar \"URL/api/update?name=upload.tar\"", bad},
            {"-X POST --data-binary @" + dir_ + "/good.tar \"URL/api/update?name=UPLOAD.TAR.\"", bad},
            {"-X POST --data-binary x \"URL/api/update/more?name=demo\"", bad},
        };
        // The server handles the rows one after another over the same temporary file, so a row is
        // checked down to its last leftover before the next one is sent. Otherwise the next upload
        // could be refused because the one before is still in progress.
        for(const Case& c : cases) {
            EXPECT_EQ(lan(c.args), c.expected) << c.args;
            // The temporary tar goes when the server has seen the connection close, which
            // may come a moment after curl has its answer: looked for within a bound.
            for(int i = 0; i < 500 && (storage_file_exists(storage, "/ext/update/upload.tar") ||
                                       storage_dir_exists(storage, "/ext/update/demo"));
                i++)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_FALSE(storage_file_exists(storage, "/ext/update/upload.tar")) << c.args;
            EXPECT_FALSE(storage_dir_exists(storage, "/ext/update/demo")) << c.args;
            EXPECT_FALSE(storage_common_exists(storage, "/ext/update/x")) << c.args;
            EXPECT_FALSE(storage_common_exists(storage, "/ext/x")) << c.args;
        }
        // A declared length one byte over the limit, refused at the head.
        EXPECT_EQ(python(R"(
import socket
s = socket.create_connection(("192.168.48.20", 80), timeout=15)
s.sendall(b"POST /api/update?name=demo HTTP/1.1\r\nContent-Length: 41943041\r\n\r\nx")
head, body = s.recv(4096).decode().split("\r\n\r\n", 1)
print(head.split(" ")[1], body)
)"),
                  "413 {\"error\":\"Payload Too Large\"}\n\n");
        // Looked at before the good package is sent, so that the counts of 1 further down belong
        // to that one alone.
        EXPECT_EQ(updates_armed.load(), 0);
        EXPECT_EQ(device_resets.load(), 0);

        // A peer that leaves once the package is sent: the check goes on without it, and what it
        // unpacked and the temporary tar go; the next upload is taken once that is done.
        const std::string temp_gone = "Cleaning up temp file: /ext/update/upload.tar";
        // The rows above have written the same line already, so the test waits for one more than
        // there were and not for the first.
        const size_t gone_before = count_of(vexa_test_log_text(), temp_gone);
        EXPECT_EQ(python(R"(
import socket
data = open(")" + dir_ + R"(/many.tar", "rb").read()
s = socket.create_connection(("192.168.48.20", 80), timeout=15)
s.sendall(b"POST /api/update?name=demo HTTP/1.1\r\nContent-Length: %d\r\n\r\n" % len(data) + data)
s.close()
print("sent")
)"),
                  "sent\n");
        // Nobody is left to answer, so the log line is the sign that the server is done with the
        // package; it is awaited for up to about 10 s.
        for(int i = 0; i < 1000 && count_of(vexa_test_log_text(), temp_gone) == gone_before; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(count_of(vexa_test_log_text(), temp_gone), gone_before + 1);
        EXPECT_FALSE(storage_file_exists(storage, "/ext/update/upload.tar"));
        EXPECT_FALSE(storage_dir_exists(storage, "/ext/update/demo"));

        std::string armed;
        // The upload before may still be in its last steps after its log line, and a new one is
        // then answered 409. That answer alone is tried again, up to 200 times with 20 ms between;
        // any other one ends the loop and is compared.
        for(int i = 0; i < 200; i++) {
            armed = lan("-X POST --data-binary @" + dir_ + "/good.tar \"URL/api/update?name=demo\"");
            if(armed.find(" 409") == std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_EQ(armed,
                  "{\"result\":\"OK\",\"message\":\"Update accepted. System will reboot.\"}\n 200");
        // The reset follows the close of the connection, which can come after curl has returned
        // with the answer, so it is given up to about 4 s.
        for(int i = 0; i < 200 && device_resets.load() == 0; i++) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(updates_armed.load(), 1);
        EXPECT_EQ(device_resets.load(), 1);
        // The file that the next start will look at names the manifest inside the unpacked folder,
        // so that folder has to stay on the card although the uploaded archive is gone.
        EXPECT_EQ(storage_test::read_file(storage, "/ext/.sys_update.txt").value_or("none"), "/ext/update/demo/update.json");
        EXPECT_EQ(storage_test::read_file(storage, "/ext/update/demo/fw.bin").value_or("none"), "firmware");
        EXPECT_FALSE(storage_file_exists(storage, "/ext/update/upload.tar"));
        const std::string log = vexa_test_log_text();
        EXPECT_NE(log.find("Update package validation failed: Stage integrity error (Code: 5)"), std::string::npos);
        EXPECT_NE(log.find("Rebooting device now after response sent and connection closed."), std::string::npos);
    });
}

// Two uploads at once: the second is refused while the first streams, and neither hangs the server.
TEST_F(WebServer, SecondUpdateUploadIsRefusedWhileTheFirstRuns) {
    with_server("{\"access_mode\":1,\"access_key\":\"abcd\"}", [&](Storage* storage) {
        // The first client declares 600 bytes and sends 100, which keeps its upload open while
        // curl tries a second one under another name. The name makes no difference: there is one
        // temporary file, so there can be one upload. The first then sends its last 500 bytes and
        // gets its own answer, and a plain request shows that the server is still there.
        const std::string out = python(R"(
import socket, subprocess
def curl(*args):
    return subprocess.run(["curl", "-s", "-m", "10", "-w", " %{http_code}", *args], capture_output=True, text=True).stdout
s = socket.create_connection(("192.168.48.20", 80), timeout=15)
s.sendall(b"POST /api/update?name=one HTTP/1.1\r\nContent-Length: 600\r\n\r\n" + b"\0" * 100)
print(curl("-X", "POST", "--data-binary", "zz", "http://192.168.48.20/api/update?name=two"))
s.sendall(b"\0" * 500)
print(s.recv(4096).decode().split("\r\n\r\n", 1)[1])
print(curl("http://192.168.48.20/api/version").split(" ")[-1])
)");
        // The 400 belongs to the first upload: 600 bytes of zeros are no package. It was received
        // to its end, which shows that the refusal of the second did not disturb it.
        EXPECT_EQ(out, "{\"error\":\"Update already in progress\"}\n 409\n{\"error\":\"Bad Request\"}\n\n200\n");
        EXPECT_FALSE(storage_file_exists(storage, "/ext/update/upload.tar"));
        EXPECT_EQ(updates_armed.load(), 0);
    });
}

}  // namespace
