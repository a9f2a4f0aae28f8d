// The phone remote: the screens over the protocol client. One port, one client; every state the
// page shows comes from a reply, and is greyed out as soon as the link stops answering.
import { phone_client, link_lost, text_of } from "./protocol.js";
import { kind_folder_unlisted } from "./listing.js";
import { load_listing, save_listing } from "./cache.js";

/// The Serial Port service of Bluetooth (0x1101), the one Pelorine registers.
export const serial_port_service = "00001101-0000-1000-8000-00805f9b34fb";
const poll_ms = 1000;
const retry_ms = 2000;
const rows_shown = 300;

const $ = (id) => document.getElementById(id);
const serial = navigator.serial;

let port = null;
let client = null;
/// Replies are coming: what the page shows is the PC's state.
let live = false;
let now = null;
let now_at = 0;
let polling = false;
let listing_busy = false;
let retry_timer = null;

let tree = null;
let tree_nodes = 0;
let folder = null;
let folder_limit = rows_shown;
let playlist = null;
let playlist_limit = rows_shown;

function say(text, ok) {
  const l = $("link");
  l.textContent = text;
  l.className = ok ? "live" : "down";
}

function controls_enabled(on) {
  for (const id of ["prev", "play", "stop", "next", "sten", "volume", "seek", "playlist-reload", "library-reload",
    "details-reload", "folder-play", "folder-add", "folder-up"])
    $(id).disabled = !on;
  $("order").disabled = !on;
  document.body.classList.toggle("stale", !on);
  // The folders stay to browse without the link; what they would send waits for it.
  if (folder) render_folder();
}

// --- The link ---

async function open_port(p) {
  if (client) return;
  port = p;
  try {
    await p.open({ baudRate: 115200 });
  } catch (e) {
    // Already open (a reconnect of a port this page opened) is fine; anything else is not.
    if (!p.readable) {
      say("Cannot open the port: " + e.message, false);
      return;
    }
  }
  client = new phone_client({ readable: p.readable, writable: p.writable });
  const mine = client;
  mine.closed.then(() => {
    if (client === mine) lost("The link is lost. Waiting for it to come back…");
  });
  say("Connecting…", false);
  await check_link();
}

async function check_link() {
  const c = client;
  if (!c) return;
  try {
    await c.check();
    const v = await c.version();
    $("version").textContent = `${v.major}.${v.minor}`;
    live = true;
    say("Connected", true);
    controls_enabled(true);
    $("connect").hidden = true;
    $("volume").value = await c.volume();
    await refresh_now();
    poll();
    if (!tree) await show_cached_listing();
    await show_screen(current_screen);
  } catch (e) {
    failed(e);
  }
}

/// A command failed: a lost link ends the client; no answer leaves it open and asks again.
function failed(e) {
  if (e instanceof link_lost || (client && client.lost)) {
    lost("The link is lost. Waiting for it to come back…");
    return;
  }
  if (!live && !client) return;
  live = false;
  controls_enabled(false);
  show_now();
  say("Pelorine does not answer. Trying again…", false);
  if (!retry_timer)
    retry_timer = setTimeout(() => {
      retry_timer = null;
      check_link();
    }, retry_ms);
}

function lost(text) {
  live = false;
  const c = client;
  client = null;
  controls_enabled(false);
  show_now();
  say(text, false);
  $("connect").hidden = false;
  if (c) c.release().then(() => port && port.close().catch(() => {}));
  // A Bluetooth port that comes back fires "connect"; one that stayed open is asked again.
  setTimeout(() => {
    if (!client && port) open_port(port);
  }, retry_ms);
}

async function connect() {
  if (!serial) return;
  try {
    const p = await serial.requestPort({ filters: [{ bluetoothServiceClassId: serial_port_service }] });
    await open_port(p);
  } catch (e) {
    if (e.name !== "NotFoundError") say("No port: " + e.message, false);
  }
}

/// Runs a command of the user's; a failure shows as the link's state.
async function run(f) {
  if (!client) return undefined;
  if (listing_busy) say("Connected: the command waits for the listing to finish", true);
  try {
    return await f(client);
  } catch (e) {
    failed(e);
    return undefined;
  }
}

// --- Now playing ---

const clock = (s) => {
  s = Math.max(0, Math.floor(s));
  const h = Math.floor(s / 3600), m = Math.floor((s % 3600) / 60), sec = String(s % 60).padStart(2, "0");
  return h ? `${h}:${String(m).padStart(2, "0")}:${sec}` : `${m}:${sec}`;
};

function position_now() {
  if (!now) return 0;
  const moving = live && now.playing && !now.paused;
  const p = now.position + (moving ? (performance.now() - now_at) / 1000 : 0);
  return now.length > 0 ? Math.min(p, now.length) : p;
}

function show_now() {
  const n = now;
  const state = !live ? "Not connected" : !n || !n.playing ? "Stopped" : n.paused ? "Paused" : "Playing";
  $("state").textContent = live ? state : n ? "Not connected (last seen: " + (n.playing ? (n.paused ? "paused" : "playing") : "stopped") + ")" : state;
  $("title").textContent = n && n.playing ? n.title || "(no title)" : "\u00a0";
  const playing = live && n && n.playing && !n.paused;
  $("play").setAttribute("aria-label", playing ? "Pause" : "Play");
  $("play").classList.toggle("playing", !!playing);
  const len = n && n.playing ? n.length : 0;
  $("length").textContent = clock(len);
  $("seek").max = String(len);
  show_clock();
  const order = n ? (n.shuffle ? "shuffle" : n.repeat ? "repeat" : "default") : "";
  for (const r of document.querySelectorAll('input[name="order"]')) r.checked = r.value === order;
}

/// The position, moving by the clock between two replies.
function show_clock() {
  const n = now;
  if (!seeking) $("seek").value = String(Math.floor(n && n.playing ? position_now() : 0));
  $("position").textContent = clock(n && n.playing ? position_now() : 0);
}

async function refresh_now() {
  if (!client) return;
  now = await client.info();
  now_at = performance.now();
  show_now();
}

/// Asks for the state once a second while the link answers and nothing else waits.
function poll() {
  if (polling) return;
  polling = true;
  const tick = async () => {
    if (!client || !live) {
      polling = false;
      return;
    }
    if (!listing_busy) {
      try {
        await refresh_now();
      } catch (e) {
        polling = false;
        failed(e);
        return;
      }
    }
    setTimeout(tick, poll_ms);
  };
  setTimeout(tick, poll_ms);
}

let seeking = false;

async function transport(f) {
  await run(f);
  await run(() => refresh_now());
}

// --- Playlist ---

async function load_playlist() {
  $("playlist-status").textContent = "Loading…";
  const list = await run((c) => c.playlist({ on_progress: (n) => ($("playlist-status").textContent = `${n} entries…`) }));
  if (!list) return;
  playlist = list;
  $("entries").textContent = list.too_large ? "more than 65,535" : String(list.titles.length);
  $("playlist-status").textContent = list.too_large
    ? "The playlist has more than 65,535 entries, which the phone cannot be sent."
    : `${list.titles.length} entries`;
  render_playlist();
}

function render_playlist() {
  const rows = $("playlist-rows");
  rows.replaceChildren();
  if (!playlist) return;
  playlist.titles.slice(0, playlist_limit).forEach((title, i) => {
    const li = document.createElement("li");
    if (i === playlist.playing) li.className = "playing";
    const b = document.createElement("button");
    b.type = "button";
    b.textContent = title || "(no title)";
    b.addEventListener("click", async () => {
      await transport((c) => c.select(i));
      playlist.playing = i;
      render_playlist();
    });
    li.append(b);
    rows.append(li);
  });
  if (playlist.titles.length > playlist_limit) rows.append(more_row(() => {
    playlist_limit += rows_shown;
    render_playlist();
  }));
}

function more_row(f) {
  const li = document.createElement("li");
  const b = document.createElement("button");
  b.type = "button";
  b.textContent = "Show more";
  b.addEventListener("click", f);
  li.append(b);
  return li;
}

// --- Folders ---

async function show_cached_listing() {
  const cached = await load_listing();
  if (!cached || tree) return;
  tree = cached.root;
  tree_nodes = cached.nodes;
  folder = tree;
  $("folder-path").dataset.source = "cache";
  render_folder();
}

function folder_progress(text, value, max) {
  const box = $("folder-progress");
  box.hidden = text === null;
  if (text === null) return;
  const bar = box.querySelector("progress");
  if (max) {
    bar.max = max;
    bar.value = Math.min(value, max);
  } else bar.removeAttribute("value");
  box.querySelector("span").textContent = text;
}

/// The whole listing, streamed: the folder shown fills in as records come.
async function load_library() {
  if (listing_busy || !client) return;
  listing_busy = true;
  const estimate = tree_nodes;
  let last_render = 0;
  let fresh = null;
  folder_progress("Asking for the listing…", 0, estimate);
  let root;
  try {
    root = await client.tree({
    on_progress: ({ nodes, bytes, root }) => {
      folder_progress(`${nodes.toLocaleString("en")} entries, ${Math.round(bytes / 1000).toLocaleString("en")} kB`, nodes, estimate);
      if (root && root !== fresh) {
        fresh = root;
        // The fresh listing replaces the cached one as soon as it starts: the cache may be stale.
        tree = root;
        folder = find_same(folder, root) || root;
        $("folder-path").dataset.source = "link";
      }
      const t = performance.now();
      if (t - last_render > 250) {
        last_render = t;
        render_folder();
      }
    },
    });
  } catch (e) {
    failed(e);
  }
  listing_busy = false;
  if (live) say("Connected", true);
  if (root === undefined) {
    folder_progress("The listing did not come whole.", 0, 0);
    return;
  }
  folder_progress(null);
  if (!root) {
    tree = null;
    folder = null;
    $("folder-path").textContent = "No music folder to list (see the music folder in Pelorine's preferences).";
    $("folder-rows").replaceChildren();
    return;
  }
  tree = root;
  folder = find_same(folder, root) || root;
  render_folder();
  let count = 0;
  const walk = (n) => {
    count++;
    if (n.children) n.children.forEach(walk);
  };
  walk(root);
  tree_nodes = count;
  save_listing(root, count);
}

/// The node of `root` with the same path as `node`, if it has arrived.
function find_same(node, root) {
  if (!node) return null;
  const names = [];
  for (let n = node; n.parent; n = n.parent) names.push(n.name);
  let at = root;
  for (const name of names.reverse()) {
    at = at.children && at.children.find((c) => same(c.name, name));
    if (!at) return null;
  }
  return at;
}

const same = (a, b) => a.length === b.length && a.every((x, i) => x === b[i]);

/// One folder, one level deep, into the tree: enough to browse a folder the listing left out.
async function load_folder(node) {
  folder_progress("Reading the folder…", 0, 0);
  const fresh = await run((c) => c.folder(node.path()));
  folder_progress(null);
  if (fresh === undefined) return;
  const old = node.children || [];
  node.children = (fresh ? fresh.children : []).map((c) => {
    c.parent = node;
    const known = old.find((o) => same(o.name, c.name) && o.is_folder && o.kind !== kind_folder_unlisted);
    if (known && c.kind === kind_folder_unlisted) return known;
    return c;
  });
  node.kind = 1;
  if (folder === node) render_folder();
}

function open_folder(node) {
  folder = node;
  folder_limit = rows_shown;
  render_folder();
  window.scrollTo(0, 0);
  if (node.kind === kind_folder_unlisted && client && !listing_busy) load_folder(node);
}

function update_folder_buttons() {
  const on = live && !!folder;
  $("folder-play").disabled = !on;
  $("folder-add").disabled = !on;
  $("folder-up").disabled = !folder || !folder.parent;
}

const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: "base" });

/// A folder's entries as the page lists them: folders first, then by name (the listing comes in
/// the order the disk gives).
function sorted(children) {
  return children
    .map((node) => ({ node, name: text_of(node.name) }))
    .sort((a, b) => (b.node.is_folder - a.node.is_folder) || collator.compare(a.name, b.name));
}

function render_folder() {
  const rows = $("folder-rows");
  rows.replaceChildren();
  update_folder_buttons();
  const source = $("folder-path").dataset.source;
  $("folder-note").textContent = !folder
    ? "No listing yet: connect to load the music folders."
    : source === "cache"
      ? "From the last listing kept on this phone: Reload library for a fresh one."
      : "";
  if (!folder) return;
  $("folder-path").textContent = folder.parent ? text_of(folder.path()) : text_of(folder.name) || "Music folders";
  const kids = sorted(folder.children || []);
  for (const { node, name } of kids.slice(0, folder_limit)) {
    const li = document.createElement("li");
    if (node.is_folder) li.className = "folder";
    const b = document.createElement("button");
    b.type = "button";
    b.textContent = name;
    b.setAttribute("aria-label", name);
    b.addEventListener("click", () => (node.is_folder ? open_folder(node) : transport((c) => c.play(node.path()))));
    const add = document.createElement("button");
    add.type = "button";
    add.className = "add";
    add.textContent = "+";
    add.setAttribute("aria-label", "Add " + name);
    add.disabled = !live;
    add.addEventListener("click", () => run((c) => c.add(node.path())));
    li.append(b, add);
    rows.append(li);
  }
  if (kids.length > folder_limit) rows.append(more_row(() => {
    folder_limit += rows_shown;
    render_folder();
  }));
}

// --- Details ---

async function load_details() {
  const d = await run((c) => c.details());
  if (d) $("bitrate").textContent = d.bitrate ? `${d.bitrate} kbit/s` : "–";
  const size = await run((c) => c.file_size());
  if (size !== undefined) $("filesize").textContent = size ? `${(size / 1e6).toFixed(1)} MB (${size.toLocaleString("en")} bytes)` : "–";
  const n = await run((c) => c.playlist_length());
  if (n !== undefined) $("entries").textContent = String(n);
}

// --- Screens ---

let current_screen = "now";

async function show_screen(name) {
  current_screen = name;
  for (const b of document.querySelectorAll("nav button")) {
    if (b.dataset.screen === name) b.setAttribute("aria-current", "page");
    else b.removeAttribute("aria-current");
  }
  for (const s of document.querySelectorAll("main > section")) s.hidden = s.id !== name;
  if (!live) return;
  if (name === "playlist" && !playlist) await load_playlist();
  if (name === "folders" && !tree && !listing_busy) await load_library();
  if (name === "details") await load_details();
}

function wire() {
  $("connect").addEventListener("click", connect);
  for (const b of document.querySelectorAll("nav button")) b.addEventListener("click", () => show_screen(b.dataset.screen));
  $("prev").addEventListener("click", () => transport((c) => c.previous()));
  $("next").addEventListener("click", () => transport((c) => c.next()));
  $("stop").addEventListener("click", () => transport((c) => c.stop()));
  $("play").addEventListener("click", () =>
    transport((c) => (now && now.playing ? c.pause() : c.start())));
  $("sten").addEventListener("click", () => run((c) => c.stop_after_current()));
  const seek = $("seek");
  seek.addEventListener("input", () => {
    seeking = true;
    $("position").textContent = clock(Number(seek.value));
  });
  seek.addEventListener("change", async () => {
    seeking = false;
    await transport((c) => c.seek(Number(seek.value)));
  });
  $("volume").addEventListener("change", () => run((c) => c.set_volume(Number($("volume").value))));
  for (const r of document.querySelectorAll('input[name="order"]'))
    // A click, not a change: a radio the last state showed as checked may be the one tapped.
    r.addEventListener("click", () =>
      transport((c) => (r.value === "shuffle" ? c.set_shuffle(true) : r.value === "repeat" ? c.set_repeat(true) : c.set_shuffle(false))));
  $("playlist-reload").addEventListener("click", load_playlist);
  $("library-reload").addEventListener("click", load_library);
  $("details-reload").addEventListener("click", load_details);
  $("folder-up").addEventListener("click", () => folder && folder.parent && open_folder(folder.parent));
  $("folder-play").addEventListener("click", () => folder && transport((c) => c.play(folder.path())));
  $("folder-add").addEventListener("click", () => folder && run((c) => c.add(folder.path())));
  setInterval(() => live && now && now.playing && !now.paused && show_clock(), 250);
}

async function start() {
  wire();
  controls_enabled(false);
  show_now();
  if ("serviceWorker" in navigator && window.isSecureContext)
    navigator.serviceWorker.register("sw.js", { scope: "./" }).catch(() => {});
  if (!serial) {
    $("no-serial").hidden = false;
    $("connect").disabled = true;
    say("No Web Serial in this browser", false);
    await show_cached_listing();
    return;
  }
  serial.addEventListener("connect", (e) => {
    if (!client) open_port(e.target);
  });
  serial.addEventListener("disconnect", (e) => {
    if (e.target === port && client) lost("The link is lost. Waiting for it to come back…");
  });
  // A port granted on an earlier visit opens without asking again.
  const granted = await serial.getPorts();
  if (granted.length) await open_port(granted[0]);
  else await show_cached_listing();
}

start();
