// The page: one document with its style and script inside, since the machine it is served from
// may have no way to the internet. It is a plain client of the JSON API: everything it shows
// comes from /api/status and /api/images, and the live news keeps it current.
#include "web_api.h"

namespace vorlane {

namespace {

const char* const Page = R"PAGE(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Vorlane Serial Drive Server</title>
<style>
body { font: 14px/1.35 system-ui, sans-serif; margin: 0; background: #d4d0c8; color: #000; }
header { background: #0a246a; color: #fff; padding: 8px 10px; }
header h1 { font-size: 16px; margin: 0 0 2px; }
#port { font-size: 13px; }
.state { padding: 0 6px; border-radius: 3px; background: #777; }
.state.open { background: #2a7d2a; } .state.lost { background: #b00; }
main { padding: 8px; max-width: 1100px; margin: auto; }
h2 { font-size: 15px; margin: 12px 0 6px; }
#drives { display: grid; grid-template-columns: repeat(auto-fill, minmax(165px, 1fr)); gap: 6px; }
.drive { background: #ece9e2; border: 1px solid #888; padding: 6px; min-width: 0; }
.drive.empty { opacity: .8; }
.drive h3 { font-size: 14px; margin: 0 0 4px; display: flex; justify-content: space-between; }
.lamps { display: flex; gap: 8px; align-items: center; font-size: 11px; }
.lamp { display: inline-block; width: 12px; height: 12px; border-radius: 50%; background: #888;
  border: 1px solid #444; vertical-align: middle; margin-right: 2px; }
.lamp.on { background: #f00; }
.track { font: bold 13px monospace; background: #fff; border: 1px inset #888; padding: 0 4px;
  min-width: 36px; text-align: right; }
.gauge { height: 8px; background: #fff; border: 1px inset #888; margin: 4px 0; }
.gauge div { height: 100%; width: 0; background: #0f0; }
.image { overflow: hidden; text-overflow: ellipsis; white-space: nowrap; font-weight: 600; }
.counts { font-size: 11px; color: #333; }
.note { font-size: 11px; color: #8a4b00; }
.act { display: flex; gap: 4px; flex-wrap: wrap; margin-top: 4px; align-items: center; }
.act select { max-width: 100%; flex: 1 1 90px; min-width: 0; }
.error { color: #b00; font-size: 12px; display: block; }
button { font: inherit; padding: 2px 8px; }
table { border-collapse: collapse; width: 100%; background: #ece9e2; }
td, th { border: 1px solid #aaa; padding: 3px 5px; text-align: left; font-size: 13px; }
td.name { word-break: break-all; }
.forms { display: flex; flex-wrap: wrap; gap: 10px; margin-top: 8px; }
.forms form { background: #ece9e2; border: 1px solid #888; padding: 6px; flex: 1 1 300px; }
.forms input[type=text] { width: 140px; }
</style>
</head>
<body>
<header><h1>Vorlane Serial Drive Server</h1>
<div id="port">Port <b id="portname">?</b> at <span id="speed">?</span> bps:
<span id="portstate" class="state">?</span> <span id="live"></span></div></header>
<main>
<h2>Drives</h2>
<div class="counts" id="memory"></div>
<div id="drives"></div>
<h2>Image library</h2>
<span class="error" id="liberror"></span>
<table><thead><tr><th>Image</th><th>Size</th><th>Drives</th><th></th></tr></thead>
<tbody id="images"></tbody></table>
<div class="forms">
<form id="create">Blank image <input type="text" id="newname" placeholder="name" required>
<select id="newtracks"><option value="35">35 tracks</option><option value="77" selected>77 tracks</option>
<option value="2048">2048 tracks</option></select> <button>Create</button>
<span class="error" id="createerror"></span></form>
<form id="upload">Upload <input type="file" id="file" required> <button>Upload</button>
<span class="error" id="uploaderror"></span></form>
</div>
</main>
<script>
"use strict";
const $ = id => document.getElementById(id);
let images = [], librarySeen = -1, cards = [];

function el(tag, props, ...children) {
  const e = document.createElement(tag);
  Object.assign(e, props || {});
  for (const c of children) e.append(c);
  return e;
}

async function call(method, url, body, errorBox) {
  errorBox.textContent = "";
  try {
    const init = { method, headers: {} };
    if (body instanceof Blob) init.body = body;
    else if (body !== undefined) { init.body = JSON.stringify(body); init.headers["Content-Type"] = "application/json"; }
    const r = await fetch(url, init);
    if (!r.ok) {
      let text = r.status + " " + r.statusText;
      try { text = (await r.json()).error || text; } catch (e) {}
      errorBox.textContent = text;
      return null;
    }
    return r;
  } catch (e) {
    errorBox.textContent = "The server cannot be reached: " + e.message;
    return null;
  }
}

function makeCard(n) {
  const c = {};
  c.enable = el("span", { className: "lamp", id: "enable-" + n, title: "Disk Enable" });
  c.head = el("span", { className: "lamp", id: "head-" + n, title: "Head Load" });
  c.track = el("span", { className: "track", id: "track-" + n });
  c.gauge = el("div");
  c.image = el("div", { className: "image", id: "image-" + n });
  c.counts = el("div", { className: "counts", id: "counts-" + n });
  c.note = el("div", { className: "note", id: "note-" + n });
  c.pick = el("select", { id: "pick-" + n, title: "Image to mount" });
  c.protect = el("input", { type: "checkbox", id: "protect-" + n, title: "Write-protect" });
  c.mount = el("button", { id: "mount-" + n, textContent: "Mount" });
  c.unmount = el("button", { id: "unmount-" + n, textContent: "Unmount" });
  c.error = el("span", { className: "error", id: "error-" + n });
  c.mountRow = el("div", { className: "act" }, c.pick, el("label", {}, c.protect, "WP"), c.mount);
  c.root = el("div", { className: "drive", id: "drive-" + n },
    el("h3", {}, "Disk " + n, c.track),
    el("div", { className: "lamps" }, el("span", {}, c.enable, "Enable"), el("span", {}, c.head, "Head")),
    el("div", { className: "gauge" }, c.gauge), c.image, c.note, c.counts,
    c.mountRow, el("div", { className: "act" }, c.unmount), c.error);
  c.mount.onclick = async () => {
    if (!c.pick.value) { c.error.textContent = "Choose an image first."; return; }
    const r = await call("POST", "/api/drives/" + n + "/mount",
      { image: c.pick.value, writeProtect: c.protect.checked }, c.error);
    if (r) show(await (await fetch("/api/status")).json());
  };
  c.unmount.onclick = async () => {
    const r = await call("POST", "/api/drives/" + n + "/unmount", undefined, c.error);
    if (r) show(await (await fetch("/api/status")).json());
  };
  $("drives").append(c.root);
  return c;
}

function fillPicks() {
  for (const c of cards) {
    const chosen = c.pick.value;
    c.pick.replaceChildren(el("option", { value: "", textContent: "(choose)" }),
      ...images.map(i => el("option", { value: i.name, textContent: i.name })));
    c.pick.value = images.some(i => i.name === chosen) ? chosen : "";
  }
}

function size(bytes) {
  return bytes >= 1048576 ? (bytes / 1048576).toFixed(1) + " MiB" : Math.round(bytes / 1024) + " KiB";
}

async function loadImages() {
  const box = $("liberror");
  const r = await call("GET", "/api/images", undefined, box);
  if (!r) { images = []; fillPicks(); return; }
  images = (await r.json()).images;
  fillPicks();
  $("images").replaceChildren(...images.map(i => {
    const err = el("span", { className: "error" });
    const del = el("button", { textContent: "Delete" });
    del.onclick = async () => {
      if (!confirm("Delete " + i.name + "?")) return;
      if (await call("DELETE", "/api/images/" + encodeURIComponent(i.name), undefined, err)) loadImages();
    };
    return el("tr", {}, el("td", { className: "name", textContent: i.name }),
      el("td", { textContent: size(i.size) + ", " + (i.maxTrack + 1) + " tracks" }),
      el("td", { textContent: i.drives.join(", ") || "-" }),
      el("td", {}, el("a", { href: "/api/images/" + encodeURIComponent(i.name), download: i.name, textContent: "Download" }),
        " ", del, err));
  }));
}

function show(s) {
  $("portname").textContent = s.port.name || "(none)";
  $("speed").textContent = s.port.speed;
  $("portstate").textContent = s.port.state;
  $("portstate").className = "state " + s.port.state;
  $("memory").textContent = s.remembered
    ? "What is mounted and unmounted here is served again at the next start."
    : "What is mounted and unmounted here lasts until the server ends (it is remembered only with --config).";
  for (const d of s.drives) {
    const c = cards[d.drive];
    const mounted = d.path !== null;
    c.root.classList.toggle("empty", !mounted);
    c.enable.classList.toggle("on", d.enabled);
    c.head.classList.toggle("on", d.headLoaded);
    c.track.textContent = d.track === null ? "-" : d.track;
    const most = d.maxTrack || 0;
    c.gauge.style.width = mounted && d.track !== null && most > 0 ? Math.min(100, 100 * d.track / most) + "%" : "0";
    c.image.textContent = mounted ? (d.image || d.path) + (d.writeProtected ? " (WP)" : "") +
      (d.origin === "remembered" ? " (remembered)" : "") : "empty";
    c.image.title = mounted ? d.path : "";
    c.note.textContent = mounted && d.sizeNote ? d.sizeNote : "";
    c.counts.textContent = "reads " + d.reads + "  writes " + d.writes + "  errors " + d.errors;
    c.mountRow.style.display = mounted ? "none" : "";
    c.unmount.parentNode.style.display = mounted ? "" : "none";
  }
  // The list says which drives hold each image: fetched again when the library or a mount changes.
  const seen = s.library + "|" + s.drives.map(d => d.path).join("|");
  if (seen !== librarySeen) { librarySeen = seen; loadImages(); }
}

function follow() {
  const events = new EventSource("/api/events");
  events.onmessage = e => { $("live").textContent = ""; show(JSON.parse(e.data)); };
  events.onerror = () => { $("live").textContent = "(reconnecting)"; };
}

$("create").onsubmit = async e => {
  e.preventDefault();
  const r = await call("POST", "/api/images", { name: $("newname").value, tracks: Number($("newtracks").value) }, $("createerror"));
  if (r) { $("newname").value = ""; loadImages(); }
};
$("upload").onsubmit = async e => {
  e.preventDefault();
  const f = $("file").files[0];
  if (!f) return;
  // An image of that name is replaced only when the user says so.
  const taken = images.some(i => i.name === f.name);
  if (taken && !confirm("Replace the image " + f.name + " in the library?")) return;
  if (await call("PUT", "/api/images/" + encodeURIComponent(f.name) + (taken ? "?replace=1" : ""), f, $("uploaderror"))) loadImages();
};

for (let n = 0; n < 16; ++n) cards.push(makeCard(n));
fetch("/api/status").then(r => r.json()).then(show).catch(e => { $("live").textContent = e.message; });
follow();
</script>
</body>
</html>
)PAGE";

}  // namespace

QByteArray WebPage() {
  return QByteArray(Page);
}

}  // namespace vorlane
