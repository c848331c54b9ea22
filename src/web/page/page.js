// The page's script: a plain client of the JSON API. Everything it shows comes from
// /api/status and /api/images, and the live news keeps it current. Names go into the page as
// text, never as markup.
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

// "STAT 0.021 / 0.050 / 1.200 ms", per kind answered: median, 99% within, worst; the last
// minute's when there was any, else since the start.
function answerTimes(answers) {
  const ms = x => x.toFixed(3);
  const parts = [];
  for (const [word, a] of Object.entries(answers || {})) {
    if (!a.count) continue;
    const f = a.lastMinute.count ? a.lastMinute : a;
    parts.push(word + " " + ms(f.medianMs) + " / " + ms(f.p99Ms) + " / " + ms(f.worstMs));
  }
  return parts.length ? "Answer times in ms (median / 99% / worst, last minute or since the start): " + parts.join(", ") : "";
}

function show(s) {
  $("portname").textContent = s.port.name || "(none)";
  $("speed").textContent = s.port.speed;
  $("portstate").textContent = s.port.state;
  $("portstate").className = "state " + s.port.state;
  $("answers").textContent = answerTimes(s.answers);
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
