#!/bin/sh
# A computer's own mDNS stack on the USB link: a D-Bus system bus and avahi-daemon of their
# own (on usb0 only, publishing nothing), then avahi-browse for the HTTP services, resolved,
# avahi-resolve for HOST.local, and curl of http://HOST.local/api/version with the name looked
# up as a computer's programs do (nss-mdns through this daemon). Run as
#   ip netns exec <usb namespace> unshare -m --propagation private usb_avahi_peer.sh HOST
# so that the bus's and the daemon's folders in /run, and the name service's settings, are
# private to this mount namespace.
# Prints what both tools found; both daemons are stopped at the end.
set -eu
host=$1
run=$(mktemp -d /tmp/k47-avahi-XXXXXX)
bus_pid=
cleanup() {
  avahi-daemon -k 2>/dev/null || true
  [ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null || true
  rm -rf "$run"
}
trap cleanup EXIT
mkdir -p "$run/dbus" "$run/avahi" /run/dbus /run/avahi-daemon
mount --bind "$run/dbus" /run/dbus
mount --bind "$run/avahi" /run/avahi-daemon
printf 'hosts: files mdns4_minimal [NOTFOUND=return] dns\n' > "$run/nsswitch.conf"
mount --bind "$run/nsswitch.conf" /etc/nsswitch.conf
cat > "$run/avahi.conf" <<EOF
[server]
allow-interfaces=usb0
use-ipv4=yes
use-ipv6=no
[publish]
disable-publishing=yes
[wide-area]
enable-wide-area=no
EOF
bus_pid=$(dbus-daemon --system --fork --nopidfile --print-pid)
avahi-daemon -f "$run/avahi.conf" --no-drop-root --no-chroot --no-rlimits -D
ready=
for _ in $(seq 100); do
  if avahi-daemon -c 2>/dev/null; then ready=1; break; fi
  sleep 0.1
done
[ -n "$ready" ] || { echo "avahi-daemon did not start"; exit 1; }
# avahi-browse -t ends once its cache has had its first answers: a device slow to answer
# under load is asked again, a bounded number of times.
for _ in 1 2 3 4 5; do
  found=$(timeout 20 avahi-browse -r -t -p _http._tcp 2>/dev/null || true)
  case "$found" in *"=;usb0;IPv4;"*) break ;; esac
done
echo "$found"
for _ in 1 2 3 4 5; do
  name=$(timeout 10 avahi-resolve -4 -n "$host.local" 2>/dev/null || true)
  [ -n "$name" ] && break
done
echo "$name"
curl -s -m 20 -w " %{http_code}\n" "http://$host.local/api/version" || true
