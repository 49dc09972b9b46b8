// The cloud broker beside the simulated device: mosquitto with TLS and required
// client certificates, in the Wi-Fi LAN's namespace (192.168.47.1:8883 for the
// device, 127.0.0.1:1883 without TLS for the cloud's tools there), or on this
// host's loopback in host mode. Its authority, its certificate and the device's
// are made with openssl once, in "<state>/broker"; the launcher (--broker) puts
// the device's files and the broker setting on the card and starts it, the
// control command "broker" stops and starts it again.
#pragma once

#include <string>

namespace k47sim {

/** Where the broker runs and the files it uses. */
struct BrokerPlace {
    std::string dir;        // <state>/broker
    std::string netns;      // the LAN namespace, empty on this host's loopback
    std::string tls_addr;   // the device's end: address and port of the TLS listener
    unsigned tls_port = 0;
    unsigned plain_port = 0;  // 127.0.0.1 (of netns) without TLS
};

/** The broker's place for the device's network as the launcher chose it
 *  (K47_NETNS "<set>-dev" gives "<set>-lan"; K47_NET_HOST=1 this host). */
BrokerPlace broker_place(const std::string& state_dir);

/** Makes the certificates (once), the configuration (ports chosen on this host)
 *  and "<dir>/card", the tree the launcher copies onto the card's "/ext". */
bool broker_prepare(BrokerPlace* place, std::string* error);

/** Starts mosquitto unless it runs; waits (bounded) until it listens. */
bool broker_start(const BrokerPlace& place, std::string* error);
/** Ends the running mosquitto; waits (bounded) until it has gone. */
bool broker_stop(const BrokerPlace& place, std::string* error);
/** The running broker's process id, 0 when none runs. */
int broker_pid(const BrokerPlace& place);
/** One line: where it listens and whether it runs. */
std::string broker_describe(const BrokerPlace& place);

}  // namespace k47sim
