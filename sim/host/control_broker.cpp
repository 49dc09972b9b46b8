// The cloud broker beside the device (sim_broker.h) on the control interface:
// "broker" says where it listens and whether it runs, "broker stop" and
// "broker start" take it away and bring it back (its files stay), so the
// device's bridge loses its link and makes it again.
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "control.h"
#include "sim_broker.h"

namespace {

using Args = std::vector<std::string>;

constexpr const char* kUsage = "usage: broker [start | stop]";

std::mutex broker_mutex;

std::string broker(const Args& a) {
    std::lock_guard<std::mutex> lock(broker_mutex);
    const char* state = std::getenv("K47_STATE_DIR");
    if(state == nullptr || *state == '\0') throw std::runtime_error("no state folder");
    const k47sim::BrokerPlace place = k47sim::broker_place(state);
    std::string error;
    if(a.size() > 2) throw std::runtime_error(kUsage);
    if(a.size() == 2 && a[1] == "start") {
        if(!k47sim::broker_start(place, &error)) throw std::runtime_error(error);
    } else if(a.size() == 2 && a[1] == "stop") {
        if(!k47sim::broker_stop(place, &error)) throw std::runtime_error(error);
    } else if(a.size() == 2) {
        throw std::runtime_error(kUsage);
    }
    return k47sim::broker_describe(place);
}

[[maybe_unused]] const bool registered = [] {
    k47sim::control_register("broker", std::string(kUsage).substr(7) +
                                           ": the cloud MQTT broker that k47-sim --broker started (mosquitto)",
                             broker);
    return true;
}();

}  // namespace
