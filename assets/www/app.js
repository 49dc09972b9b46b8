// The device's web interface: status from /api/status every few seconds,
// keys sent through /api/input, both panels live from /api/screen/ws. The
// access key, when one is asked for, stays in this page's memory only.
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

// ---- live view: one WebSocket a panel, frames run-length decoded here ----

const panels = {
  front: { display: 0, width: 72, height: 16, block: 3, scale: 10, canvas: "front-view" },
  back: { display: 1, width: 160, height: 80, block: 2, scale: 3, canvas: "back-view" },
};
// What the page shows, for whoever looks (the browser test reads it).
window.k47Live = { front: { frames: 0, frame: null }, back: { frames: 0, frame: null } };

// Packets over blocks: a header below 0x80 repeats the one block after it that many
// times, 0x80 + n is followed by n blocks as they are. Null for a frame that does not
// come out at `size` bytes.
function rleDecode(data, block, size) {
  const out = new Uint8Array(size);
  let i = 0, o = 0;
  while (i < data.length) {
    const h = data[i++];
    if (h & 0x80) {
      const n = (h & 0x7f) * block;
      if (i + n > data.length || o + n > size) return null;
      out.set(data.subarray(i, i + n), o);
      i += n; o += n;
    } else {
      if (i + block > data.length || o + h * block > size) return null;
      const b = data.subarray(i, i + block);
      i += block;
      for (let k = 0; k < h; k++, o += block) out.set(b, o);
    }
  }
  return o === size ? out : null;
}

// The front as the matrix looks: a disc per LED, a dark one faintly there.
function drawFront(ctx, p, frame) {
  const s = p.scale, r = s * 0.42;
  ctx.fillStyle = "#000";
  ctx.fillRect(0, 0, p.width * s, p.height * s);
  for (let y = 0; y < p.height; y++) {
    for (let x = 0; x < p.width; x++) {
      const at = (y * p.width + x) * 3;
      const b = frame[at], g = frame[at + 1], rd = frame[at + 2];
      ctx.fillStyle = b | g | rd ? "rgb(" + rd + "," + g + "," + b + ")" : "rgb(18,18,18)";
      ctx.beginPath();
      ctx.arc(x * s + s / 2, y * s + s / 2, r, 0, 2 * Math.PI);
      ctx.fill();
    }
  }
}

// The back as the OLED looks: 16 grey levels, the left pixel of a pair in the low nibble.
function drawBack(ctx, p, frame) {
  const img = ctx.createImageData(p.width, p.height);
  for (let i = 0; i < frame.length; i++) {
    const left = (frame[i] & 0x0f) * 17, right = (frame[i] >> 4) * 17;
    img.data.set([left, left, left, 255, right, right, right, 255], i * 8);
  }
  const tmp = document.createElement("canvas");
  tmp.width = p.width; tmp.height = p.height;
  tmp.getContext("2d").putImageData(img, 0, 0);
  ctx.imageSmoothingEnabled = false;
  ctx.drawImage(tmp, 0, 0, p.width * p.scale, p.height * p.scale);
}

function liveBadge() {
  const up = window.k47Live.front.frames > 0 && window.k47Live.back.frames > 0;
  $("live").textContent = up ? "live" : "waiting";
  $("live").className = "badge " + (up ? "up" : "down");
}

function watch(name) {
  const p = panels[name];
  const q = new URLSearchParams({ "x-api-sem-ver": "0.0.0" });
  if ($("token").value) q.set("x-api-token", $("token").value);
  const ws = new WebSocket((location.protocol === "https:" ? "wss://" : "ws://") + location.host + "/api/screen/ws?" + q);
  ws.binaryType = "arraybuffer";
  ws.onopen = () => ws.send(JSON.stringify({ display: p.display }));
  ws.onmessage = (ev) => {
    if (typeof ev.data === "string") return;  // the server's word on the request
    const size = name === "front" ? p.width * p.height * 3 : p.width * p.height / 2;
    const frame = rleDecode(new Uint8Array(ev.data), p.block, size);
    if (!frame) return;
    const ctx = $(p.canvas).getContext("2d");
    (name === "front" ? drawFront : drawBack)(ctx, p, frame);
    window.k47Live[name].frame = frame;
    window.k47Live[name].frames++;
    liveBadge();
  };
  ws.onclose = () => setTimeout(() => watch(name), 2000);
}

refresh();
setInterval(refresh, 5000);
liveBadge();
watch("front");
watch("back");
