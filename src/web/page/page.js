// The page's script: a plain client of the JSON API. Everything it shows comes from
// /api/status and /api/images, and the live news keeps it current. Names go into the page as
// text, never as markup.
"use strict";
const $ = id => document.getElementById(id);
// Every request goes to the page's own origin, never to its address as typed: an address with
// the password in it (http://me:PW@host/) makes a browser refuse every request built on it.
const base = location.origin;
const passwordInAddress = location.username !== "" || location.password !== "";
let images = [], librarySeen = -1, cards = [];

function el(tag, props, ...children) {
  const e = document.createElement(tag);
  Object.assign(e, props || {});
  for (const c of children) e.append(c);
  return e;
}

// A name as text that may break after its dots, dashes and underscores, not inside a word.
function nameNode(name) {
  const node = el("span");
  name.split(/(?<=[._\-])/).forEach((part, n) => {
    if (n > 0) node.append(el("wbr"));
    node.append(part);
  });
  return node;
}

function tracks(count) {
  return count + (count === 1 ? " track" : " tracks");
}

function size(bytes) {
  if (bytes < 10240) return bytes.toLocaleString("en") + " bytes";
  return bytes >= 1048576 ? (bytes / 1048576).toFixed(1) + " MiB" : Math.round(bytes / 1024) + " KiB";
}

// Why a request was refused, in the server's words where it gave some.
function refusal(status, statusText, body) {
  let text = status + " " + statusText;
  try { text = JSON.parse(body).error || text; } catch (e) {}
  if (status === 401) advise();
  return text;
}

// A browser that was given the password in the address may not send it with the page's own
// requests; the page then says how to open it instead.
function advise() {
  if (!passwordInAddress) return;
  const box = $("credentials");
  box.textContent = "This page was opened with the password in its address, which this browser " +
    "does not pass on to the page's requests. Open " + base + "/ instead (without the name and " +
    "password before the @) and give the password when the browser asks for it.";
  box.hidden = false;
}

async function call(method, path, body, errorBox) {
  errorBox.textContent = "";
  try {
    const init = { method, headers: {} };
    if (body instanceof Blob) init.body = body;
    else if (body !== undefined) { init.body = JSON.stringify(body); init.headers["Content-Type"] = "application/json"; }
    const r = await fetch(base + path, init);
    if (!r.ok) {
      errorBox.textContent = refusal(r.status, r.statusText, await r.text());
      return null;
    }
    return r;
  } catch (e) {
    errorBox.textContent = "The server cannot be reached: " + e.message;
    if (passwordInAddress) advise();
    return null;
  }
}

async function refresh() {
  const r = await call("GET", "/api/status", undefined, $("liberror"));
  if (r) show(await r.json());
}

function makeCard(n) {
  const c = {};
  c.enable = el("span", { className: "lamp", id: "enable-" + n, title: "Disk Enable" });
  c.head = el("span", { className: "lamp", id: "head-" + n, title: "Head Load" });
  c.track = el("span", { className: "track", id: "track-" + n });
  c.gauge = el("div");
  c.image = el("div", { className: "image", id: "image-" + n });
  c.ondisk = el("span", { className: "ondisk", id: "ondisk-" + n });
  c.counts = el("div", { className: "counts", id: "counts-" + n });
  c.note = el("div", { className: "note", id: "note-" + n });
  c.pick = el("select", { id: "pick-" + n, title: "Image to mount" });
  c.protect = el("input", { type: "checkbox", id: "protect-" + n, title: "Write-protect" });
  c.mount = el("button", { id: "mount-" + n, textContent: "Mount" });
  c.unmount = el("button", { id: "unmount-" + n, textContent: "Unmount" });
  c.error = el("span", { className: "error", id: "error-" + n });
  c.mountRow = el("div", { className: "act" }, c.pick, el("label", {}, c.protect, "WP"), c.mount);
  c.root = el("div", { className: "drive empty", id: "drive-" + n },
    el("h3", {}, "Disk " + n, c.track),
    el("div", { className: "lamps" }, el("span", {}, c.enable, "Enable"), el("span", {}, c.head, "Head")),
    el("div", { className: "gauge" }, c.gauge), c.image, c.ondisk, c.note, c.counts,
    c.mountRow, el("div", { className: "act" }, c.unmount), c.error);
  c.mount.onclick = async () => {
    if (!c.pick.value) { c.error.textContent = "Choose an image first."; return; }
    const r = await call("POST", "/api/drives/" + n + "/mount",
      { image: c.pick.value, writeProtect: c.protect.checked }, c.error);
    if (r) refresh();
  };
  c.unmount.onclick = async () => {
    const r = await call("POST", "/api/drives/" + n + "/unmount", undefined, c.error);
    if (r) refresh();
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
      // A file a drive serves is never deleted: said before anything is asked.
      if (i.drives.length) {
        err.textContent = i.name + " is mounted in drive " + i.drives.join(", ") + ": unmount it first.";
        return;
      }
      if (!confirm("Delete " + i.name + "?")) return;
      if (await call("DELETE", "/api/images/" + encodeURIComponent(i.name), undefined, err)) loadImages();
    };
    return el("tr", {}, el("td", { className: "name" }, nameNode(i.name)),
      el("td", { className: "size" }, size(i.size) + ", " + tracks(i.tracks),
        i.sizeNote ? el("div", { className: "note", textContent: i.sizeNote }) : ""),
      el("td", { className: "drives", textContent: i.drives.join(", ") }),
      el("td", { className: "use" }, el("a", { href: base + "/api/images/" + encodeURIComponent(i.name), download: i.name, textContent: "Download" }),
        " ", del, err));
  }));
}

// What waits for the disk, as a badge: green when all is there, amber while tracks wait, red
// once a write failed.
function showOnDisk(badge, state) {
  badge.textContent = state.said;
  badge.title = state.detail;
  badge.className = "ondisk " + (state.failed.length ? "failed" : state.waiting > 0 ? "waiting" : "written");
}

function show(s) {
  $("portname").textContent = s.port.name || "(none)";
  $("speed").textContent = s.port.speed;
  // "waiting (not found)", "connecting (connecting to box:2000)", "open".
  $("portstate").textContent = s.port.state + (s.port.why ? " (" + s.port.why + ")" : "");
  $("portstate").className = "state " + s.port.state;
  showOnDisk($("ondisk"), s.onDisk);
  $("memory").textContent = s.remembered
    ? "What is mounted and unmounted here is served again at the next start."
    : "What is mounted and unmounted here lasts until the server ends (it is remembered only with --config).";
  for (const d of s.drives) {
    const c = cards[d.drive];
    const mounted = d.path !== null;
    c.root.classList.toggle("empty", !mounted);
    c.root.classList.toggle("mounted", mounted);
    c.enable.classList.toggle("on", d.enabled);
    c.head.classList.toggle("on", d.headLoaded);
    c.track.textContent = d.track === null ? "-" : d.track;
    const most = d.maxTrack || 0;
    c.gauge.style.width = mounted && d.track !== null && most > 0 ? Math.min(100, 100 * d.track / most) + "%" : "0";
    c.image.replaceChildren(mounted ? nameNode(d.image || d.path) : "empty",
      mounted ? (d.writeProtected ? " (WP)" : "") + (d.origin === "remembered" ? " (remembered)" : "") : "");
    c.image.title = mounted ? d.path : "";
    showOnDisk(c.ondisk, d.onDisk);
    c.note.textContent = mounted && d.sizeNote ? d.sizeNote : "";
    c.counts.textContent = "reads " + d.reads + "  writes " + d.writes + "  errors " + d.errors;
    c.mountRow.style.display = mounted ? "none" : "";
    c.unmount.parentNode.style.display = mounted ? "" : "none";
  }
  // The list says which drives hold each image: fetched again when the library or a mount changes.
  const seen = s.library + "|" + s.drives.map(d => d.path).join("|");
  if (seen !== librarySeen) { librarySeen = seen; loadImages(); }
}

// The server answers again (or did all along): what it says is current.
function answered() {
  document.body.classList.remove("gone");
  $("live").textContent = "";
}

// The server does not answer: nothing the page shows is current, least of all "open".
function gone() {
  document.body.classList.add("gone");
  $("portstate").textContent = "no answer from the server";
  $("portstate").className = "state gone";
  $("live").textContent = "";
}

// Once the news has stopped, one look tells whether the server is still there (a stream dropped
// on the way) or gone. The stream itself keeps trying, and the page follows the server back.
async function look() {
  const stop = new AbortController();
  const timer = setTimeout(() => stop.abort(), 4000);
  try {
    const r = await fetch(base + "/api/status", { signal: stop.signal, cache: "no-store" });
    if (r.status === 401) advise();
    if (!r.ok) throw new Error(r.status + " " + r.statusText);
    answered();
    show(await r.json());
  } catch (e) {
    gone();
  } finally {
    clearTimeout(timer);
  }
}

function follow() {
  const events = new EventSource(base + "/api/events");
  events.onmessage = e => { answered(); show(JSON.parse(e.data)); };
  events.onerror = () => {
    $("live").textContent = "(reconnecting)";
    look();
    // A stream the browser gave up on is started again, so the page comes back by itself.
    if (events.readyState === EventSource.CLOSED) setTimeout(follow, 2000);
  };
}

$("create").onsubmit = async e => {
  e.preventDefault();
  $("createdone").textContent = "";
  const name = $("newname").value, count = Number($("newtracks").value);
  const r = await call("POST", "/api/images", { name, tracks: count }, $("createerror"));
  if (r) { $("newname").value = ""; $("createdone").textContent = "Made " + name + ": " + tracks(count) + ", blank."; loadImages(); }
};

// An upload goes out with its progress shown, and says when the server has it all.
function upload(file, replace) {
  const bar = $("uploadprogress"), done = $("uploaddone"), error = $("uploaderror");
  const button = $("upload").querySelector("button");
  error.textContent = "";
  done.textContent = "Uploading " + file.name + ": 0% of " + size(file.size);
  bar.value = 0;
  bar.hidden = false;
  button.disabled = true;
  const request = new XMLHttpRequest();
  request.open("PUT", base + "/api/images/" + encodeURIComponent(file.name) + (replace ? "?replace=1" : ""));
  request.upload.onprogress = e => {
    if (!e.lengthComputable) return;
    const percent = Math.floor(100 * e.loaded / e.total);
    bar.value = percent;
    done.textContent = "Uploading " + file.name + ": " + percent + "% of " + size(e.total);
  };
  const finish = () => { bar.hidden = true; button.disabled = false; };
  request.onload = () => {
    finish();
    if (request.status >= 200 && request.status < 300) {
      const image = JSON.parse(request.responseText);
      done.textContent = file.name + (replace ? " replaced" : " uploaded") + ": " + size(image.size) + ", " + tracks(image.tracks) + ".";
      loadImages();
    } else {
      done.textContent = "";
      error.textContent = refusal(request.status, request.statusText, request.responseText);
    }
  };
  request.onerror = () => {
    finish();
    done.textContent = "";
    error.textContent = "The upload broke off: the server cannot be reached.";
  };
  request.send(file);
}

$("upload").onsubmit = e => {
  e.preventDefault();
  const f = $("file").files[0];
  if (!f) return;
  // An image of that name is replaced only when the user says so.
  const taken = images.some(i => i.name === f.name);
  if (taken && !confirm("Replace the image " + f.name + " in the library?")) return;
  upload(f, taken);
};

for (let n = 0; n < 16; ++n) cards.push(makeCard(n));
look();
follow();
