// The simulated device's network, as the launcher sets it up for the
// firmware runs (see README.md, "Network").
#pragma once

#include <string>

namespace k47sim {

enum class NetworkMode {
    Auto,  // namespaces and a link from this host when the rights allow, host mode otherwise
    Host,  // sockets on this host, the device's ports mapped to free local ports
};

/** Chooses and prepares the device's network and names it to the firmware
 *  (K47_NETNS or K47_NET_HOST); prints how to reach the device. A namespace
 *  or mode given in the environment is taken as it is. */
void network_prepare(NetworkMode mode);
/** Waits until the Wi-Fi LAN's peers, started by `network_prepare` beside the firmware's
 *  boot, serve (or failed to start, said on standard error); at once when none start. */
void network_peers_wait();
/** Removes what `network_prepare` made. */
void network_teardown();

}  // namespace k47sim
