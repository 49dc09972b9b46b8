// The computer at the far end of the device's USB cable, on the control
// interface: "usb plug" attaches the USB host model, which enumerates the
// device and bridges its NCM frames to the TAP "usb0" of the USB host's
// namespace (the device's namespace set's "-usb"); "usb unplug" takes the
// cable away. The cable carries VBUS: a plug into a supply that is off gives
// the charger the port's 5 V, and the unplug takes them away again.
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "control.h"
#include "sim/board/charger.h"
#include "sim/board/usb_host.h"

namespace {

using Args = std::vector<std::string>;
using sim::chip::UsbSpeed;

constexpr const char* kUsage = "usage: usb [plug [high|full] | unplug | suspend | resume]";
// A computer's port gives 5 V; below 4 V the supply counts as off.
constexpr double kPortMv = 5000;
constexpr double kOffBelowMv = 4000;

std::mutex usb_mutex;
bool suspended = false;
bool vbus_from_plug = false;

sim::board::UsbHost& host() {
    static sim::board::UsbHost* h = [] {
        // The computer's bus carries no more than a high-speed link does.
        sim::chip::usb_set_bus_paced(true);
        return new sim::board::UsbHost();  // lives as long as the process
    }();
    return *h;
}

// The USB host's namespace: the device's "<set>-dev" with "-usb" instead.
std::string usb_namespace() {
    const char* dev = std::getenv("K47_NETNS");
    if(dev == nullptr) return "";
    const std::string name = dev;
    const std::string suffix = "-dev";
    if(name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) return "";
    return name.substr(0, name.size() - suffix.size()) + "-usb";
}

std::string tap_name;  // "<namespace>/usb0" once opened

void open_tap_once() {
    if(!tap_name.empty()) return;
    const std::string ns = usb_namespace();
    if(ns.empty()) return;
    const int fd = sim::board::usb_host_open_tap(ns, "usb0");
    if(fd < 0) return;
    host().set_tap(fd);
    tap_name = ns + "/usb0";
}

void set_vbus(double mv) {
    sim::board::Charger& charger = sim::board::board_charger();
    sim::board::PowerScenario s = charger.scenario();
    s.input_mv = mv;
    charger.set_scenario(s);
}

std::string describe() {
    if(!host().plugged()) return "unplugged";
    const sim::board::UsbEnumeration e = host().last();
    const sim::board::UsbHostStats s = host().stats();
    char text[256];
    std::snprintf(text, sizeof(text), "plugged, %s speed, %s, %s; frames to the device %llu, from it %llu, bad blocks %llu",
                  e.speed == UsbSpeed::High ? "high" : "full",
                  !e.done ? "not configured" : suspended ? "suspended" : "configured",
                  tap_name.empty() ? "no TAP" : ("TAP " + tap_name).c_str(),
                  static_cast<unsigned long long>(s.frames_to_device),
                  static_cast<unsigned long long>(s.frames_from_device),
                  static_cast<unsigned long long>(s.bad_blocks));
    return text;
}

std::string plug(UsbSpeed speed) {
    open_tap_once();
    sim::board::Charger& charger = sim::board::board_charger();
    if(!host().plugged() && charger.scenario().input_mv < kOffBelowMv) {
        set_vbus(kPortMv);
        vbus_from_plug = true;
    }
    suspended = false;
    const sim::board::UsbEnumeration e = host().plug(speed);
    std::string reply = describe();
    for(const std::string& p : e.problems) reply += "\nproblem: " + p;
    for(const std::string& n : e.notes) reply += "\nnote: " + n;
    if(!e.done) throw std::runtime_error("enumeration failed: " + reply);
    return reply;
}

std::string usb(const Args& a) {
    std::lock_guard<std::mutex> lock(usb_mutex);
    if(a.size() == 1) return describe();
    const std::string& what = a[1];
    if(what == "plug" && a.size() <= 3) {
        UsbSpeed speed = UsbSpeed::High;
        if(a.size() == 3) {
            if(a[2] == "full") speed = UsbSpeed::Full;
            else if(a[2] != "high") throw std::runtime_error(kUsage);
        }
        return plug(speed);
    }
    if(a.size() != 2) throw std::runtime_error(kUsage);
    if(what == "unplug") {
        host().unplug();
        suspended = false;
        if(vbus_from_plug) set_vbus(0);
        vbus_from_plug = false;
        return describe();
    }
    if(what == "suspend" || what == "resume") {
        if(!host().plugged()) throw std::runtime_error("not plugged");
        suspended = what == "suspend";
        host().suspend(suspended);
        return describe();
    }
    throw std::runtime_error(kUsage);
}

[[maybe_unused]] const bool registered = [] {
    k47sim::control_register("usb", std::string(kUsage).substr(7) +
                                        ": the computer at the USB cable's far end (its network is usb0 of the "
                                        "USB host's namespace)",
                             usb);
    return true;
}();

}  // namespace
