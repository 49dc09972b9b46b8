// The device's web interface: status from /api/status every few seconds,
// keys sent through /api/input. The access key, when one is asked for, stays
// in this page's memory only.
"use strict";

const $ = (id) => document.getElementById(id);

function headers() {
  const h = { "X-API-Sem-Ver": "0.0.0" };
  const token = $("token").value;
  if (token) h["X-API-Token"] = token;
  return h;
}

async function api(method, path) {
  const reply = await fetch("/api/" + path, { method, headers: headers() });
  let body = null;
  try { body = await reply.json(); } catch (e) { body = null; }
  if (!reply.ok) throw new Error((body && body.error) || reply.status + " " + reply.statusText);
  return body;
}

function setLink(up, text) {
  const link = $("link");
  link.textContent = text;
  link.className = "badge " + (up ? "up" : "down");
}

async function refresh() {
  try {
    const version = await api("GET", "version");
    $("api").textContent = version.api_semver;
    const sys = await api("GET", "status/system");
    $("fw").textContent = sys.version + " (" + sys.branch + ", " + sys.commit_hash + ")";
    $("uptime").textContent = sys.uptime;
    setLink(true, "connected");
    $("status-error").hidden = true;
  } catch (e) {
    setLink(false, "no access");
    $("status-error").textContent = e.message;
    $("status-error").hidden = false;
    return;
  }
  try {
    const p = await api("GET", "status/power");
    $("battery").textContent = p.battery_charge + " % · " + p.battery_voltage + " mV · " + p.battery_current + " mA · " + p.state;
    $("usb").textContent = p.usb_voltage + " mV";
  } catch (e) {
    $("battery").textContent = "unavailable";
    $("usb").textContent = "unavailable";
  }
}

async function sendKey(name, button) {
  try {
    await api("POST", "input?key=" + encodeURIComponent(name));
    $("last-key").textContent = "Sent " + name + ".";
    if (button) {
      button.classList.add("sent");
      setTimeout(() => button.classList.remove("sent"), 200);
    }
  } catch (e) {
    $("last-key").textContent = "Could not send " + name + ": " + e.message;
  }
}

const keyboard = { ArrowUp: "up", ArrowDown: "down", Enter: "ok", Backspace: "back", " ": "start" };

document.querySelectorAll("button[data-key]").forEach((b) => {
  b.addEventListener("click", () => sendKey(b.dataset.key, b));
});
document.addEventListener("keydown", (ev) => {
  if (ev.target === $("token")) return;
  const name = keyboard[ev.key];
  if (!name) return;
  ev.preventDefault();
  sendKey(name, document.querySelector('button[data-key="' + name + '"]'));
});
$("token").addEventListener("change", refresh);

refresh();
setInterval(refresh, 5000);
