// The host's pages: preferences (the tree and the open page drawn from its dialog template),
// the console, the components and the title-formatting guide. Everything live through one
// event stream (/api/events).
"use strict";

// The address carried the token; the server has set its cookie, so the address bar can lose it.
if (new URLSearchParams(location.search).has("token")) history.replaceState(null, "", "/" + location.hash);

// ---- Views ----

const views = ["player", "library", "preferences", "console", "components", "titleformat"];
function showView() {
  const name = views.includes(location.hash.slice(2)) ? location.hash.slice(2) : "player";
  for (const v of views) $("view-" + v).hidden = v !== name;
  for (const a of document.querySelectorAll(".bar nav a")) a.classList.toggle("active", a.dataset.view === name);
  if (name === "player" && window.pelorinePlayer) window.pelorinePlayer.shown();
  if (name === "library" && window.pelorineLibrary) window.pelorineLibrary.shown();
  if (name === "components") loadComponents();
  if (name === "titleformat") loadGuide();
  if (name === "preferences") loadDevices();
  if (name === "console") scrollToEnd($("console"));
}
window.addEventListener("hashchange", showView);

// ---- Paired devices ----

const when = (seconds) => seconds ? new Date(seconds * 1000).toLocaleString() : "never";

async function loadDevices() {
  const data = await api("GET", "/api/devices").catch(() => null);
  if (!data) return;
  const list = $("devices");
  list.replaceChildren();
  $("devices-note").textContent = data.devices.length
    ? "Each device opened a pairing code of Connect a phone and keeps its own token. Removing one locks it out at once."
    : "No device is paired. Connect a phone (at the top of the page) shows a code that pairs a phone.";
  if (!data.kept) $("devices-note").textContent += " The profile cannot keep them: they last until the host stops.";
  for (const d of data.devices) {
    const li = document.createElement("li");
    const name = document.createElement("bdi");
    name.className = "device-name";
    name.textContent = d.name + (d.this ? " (this browser)" : "");
    const used = document.createElement("span");
    used.className = "device-used";
    used.textContent = "paired " + when(d.paired) + ", last used " + when(d.last_used);
    const remove = document.createElement("button");
    remove.type = "button";
    remove.textContent = "Remove";
    remove.setAttribute("aria-label", "Remove " + d.name);
    remove.addEventListener("click", async () => {
      remove.disabled = true;
      await api("DELETE", "/api/devices/" + d.id).catch((e) => { used.textContent = e.message; });
      loadDevices();
    });
    li.append(name, used, remove);
    list.append(li);
  }
}

// ---- Light or dark ----

const themes = ["auto", "dark", "light"];
const systemDark = matchMedia("(prefers-color-scheme: dark)");
function applyTheme() {
  const chosen = themes.includes(localStorage.getItem("pelorine-theme")) ? localStorage.getItem("pelorine-theme") : "auto";
  const dark = chosen === "dark" || (chosen === "auto" && systemDark.matches);
  document.documentElement.classList.toggle("dark", dark);
  $("theme").textContent = "Theme: " + chosen[0].toUpperCase() + chosen.slice(1);
}
$("theme").addEventListener("click", () => {
  const now = themes.indexOf(localStorage.getItem("pelorine-theme") || "auto");
  localStorage.setItem("pelorine-theme", themes[(now + 1) % themes.length]);
  applyTheme();
});
systemDark.addEventListener("change", applyTheme);
applyTheme();

// ---- Console ----

let lastLine = 0;
function lineElement(line) {
  const li = document.createElement("li");
  li.dataset.sequence = line.sequence;
  const time = document.createElement("span");
  time.className = "time";
  time.textContent = line.stamp;
  li.append(time);
  if (line.error) {
    li.className = "error";
    const tag = document.createElement("span");
    tag.className = "tag";
    tag.textContent = "ERROR";
    li.append(tag);
  }
  const text = document.createElement("span");
  text.className = "text";
  text.textContent = line.text;
  li.append(text);
  return li;
}
function scrollToEnd(list) { list.scrollTop = list.scrollHeight; }
function addLines(lines) {
  for (const line of lines) {
    if (line.sequence <= lastLine) continue;
    lastLine = line.sequence;
    for (const [list, keep] of [[$("console"), 1000], [$("mini-console"), 50]]) {
      const atEnd = list.scrollTop + list.clientHeight >= list.scrollHeight - 4;
      list.append(lineElement(line));
      while (list.children.length > keep) list.firstElementChild.remove();
      if (atEnd) scrollToEnd(list);
    }
  }
}
async function loadConsole() {
  const data = await api("GET", "/api/console?since=" + lastLine);
  addLines(data.lines);
}

// ---- Components ----

async function loadComponents() {
  const data = await api("GET", "/api/components");
  const box = $("components");
  box.replaceChildren();
  if (data.components.length === 0) {
    const p = document.createElement("p");
    p.className = "hint";
    p.textContent = "No components are loaded.";
    box.append(p);
  }
  for (const c of data.components) {
    const card = document.createElement("div");
    card.className = "component";
    const h = document.createElement("h2");
    h.textContent = c.name;
    const v = document.createElement("span");
    v.className = "version";
    v.textContent = c.version;
    h.append(v);
    const file = document.createElement("div");
    file.className = "file";
    file.textContent = c.file;
    const about = document.createElement("p");
    about.className = "about";
    about.textContent = c.about;
    card.append(h, file, about);
    box.append(card);
  }
}

// ---- Title formatting ----

let guideLoaded = false;
async function loadGuide() {
  if (!guideLoaded) {
    const res = await fetch("/assets/titleformat.md");
    $("tf-guide").innerHTML = renderMarkdown(await res.text());
    guideLoaded = true;
  }
  formatScript();
}
let formatTimer = 0;
let formatSerial = 0;
async function formatScript() {
  const serial = ++formatSerial;
  const data = await api("POST", "/api/titleformat", { script: $("tf-script").value });
  if (serial !== formatSerial) return;
  $("tf-result").textContent = data.text;
  $("tf-source").textContent = data.source === "playing"
    ? "Formatted against the playing track."
    : "Nothing is playing: formatted against a sample track (" + data.sample.artist + ", “" + data.sample.title + "”, " + data.sample.path + ").";
}
$("tf-script").addEventListener("input", () => {
  clearTimeout(formatTimer);
  formatTimer = setTimeout(formatScript, 120);
});

// ---- Preferences ----

// Dialog units: a horizontal unit is a quarter of the dialog font's average character width and a
// vertical unit an eighth of its height; the template's 8-point shell font is 6 x 13 pixels.
const unitX = 6 / 4;
const unitY = 13 / 8;

let tree = { branches: [], pages: [] };
let selectedPage = null;
let dialog = null;          // the state last drawn
let dialogId = 0;
const controls = new Map(); // control index -> element to update
let busy = Promise.resolve();

// The page's requests run one after another, in the order the user made them.
function queue(work) {
  busy = busy.then(work).catch((e) => console.error(e));
  return busy;
}

async function loadTree() {
  tree = await api("GET", "/api/preferences");
  const root = $("tree");
  root.replaceChildren();
  const known = new Set(tree.branches.map((b) => b.guid));
  const pagesUnder = (guid) => tree.pages.filter((p) => p.parent === guid);
  const pageItem = (p) => {
    const li = document.createElement("li");
    li.className = "leaf";
    li.setAttribute("role", "treeitem");
    const a = document.createElement("a");
    a.href = "#/preferences";
    a.textContent = p.name;
    a.dataset.guid = p.guid;
    a.addEventListener("click", (e) => { e.preventDefault(); openPage(p.guid); });
    li.append(a);
    return li;
  };
  for (const b of tree.branches) {
    const li = document.createElement("li");
    li.className = "branch";
    const label = document.createElement("span");
    label.textContent = b.name;
    const ul = document.createElement("ul");
    ul.setAttribute("role", "group");
    for (const p of pagesUnder(b.guid)) ul.append(pageItem(p));
    li.append(label, ul);
    root.append(li);
  }
  for (const p of tree.pages.filter((p) => !known.has(p.parent))) root.append(pageItem(p));
  if (!selectedPage && tree.pages.length > 0) openPage(tree.pages[0].guid);
}

function openPage(guid) {
  return queue(async () => {
    if (dialogId) {
      await api("DELETE", "/api/dialogs/" + dialogId).catch(() => {});
      dialogId = 0;
    }
    selectedPage = guid;
    for (const a of document.querySelectorAll("#tree a")) a.classList.toggle("selected", a.dataset.guid === guid);
    const page = tree.pages.find((p) => p.guid === guid);
    $("page-title").textContent = page ? page.name : "Preferences";
    drawDialog(await api("POST", "/api/preferences/" + encodeURIComponent(guid) + "/open"));
  });
}

// The browser's font stands in for the template's: its size is chosen so that its average letter
// is as wide as the template font's (6 pixels), so that texts fit their boxes as they were laid out.
let dialogFontPx = 0;
function dialogFontSize() {
  if (!dialogFontPx) {
    const probe = document.createElement("canvas").getContext("2d");
    probe.font = "100px " + getComputedStyle($("dialog-frame")).fontFamily;
    const average = probe.measureText("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz").width / 52;
    dialogFontPx = Math.max(9, Math.min(13, (6 * 100) / average));
  }
  return dialogFontPx;
}

// ---- The dialog's two layouts ----

// Where the page has room, the template's own layout, drawn larger than dialog units: at 1.0 the
// type is some 9.7 px, and below 11 px Chromium draws no underscore at a pixel ratio of 1
// (`%_filename_ext%` read as "% filename ext%"). Where it has not (a phone), one column: each
// template row in turn, a label above its field, a small button beside the field it serves, all
// at touch size. Either way the same controls and the same API.
const dialogScale = 1.25;
let dialogFlows = false;

function place(el, c) {
  el.style.left = c.x * unitX * dialogScale + "px";
  el.style.top = c.y * unitY * dialogScale + "px";
  el.style.width = c.width * unitX * dialogScale + "px";
  el.style.height = c.height * unitY * dialogScale + "px";
}

// The one-column places: grid rows in the template's reading order (rows by their middle, a
// group box by its top, as its heading; then left to right); in each row, a button after a field
// shares that field's line.
function flowPlaces(list) {
  const key = (c) => c.kind === "groupbox" ? c.y : c.y + c.height / 2;
  const sorted = [...list].sort((a, b) => key(a) - key(b) || a.x - b.x);
  const rowsOf = [];
  for (const c of sorted) {
    const mid = c.y + c.height / 2;
    const row = rowsOf.find((r) => c.kind !== "groupbox" && !r.group && mid >= r.top && mid <= r.bottom);
    if (row) {
      row.items.push(c);
      row.top = Math.min(row.top, c.y);
      row.bottom = Math.max(row.bottom, c.y + c.height);
    } else {
      rowsOf.push({ top: c.y, bottom: c.y + c.height, items: [c], group: c.kind === "groupbox" });
    }
  }
  const places = new Map();
  let line = 0;
  for (const r of rowsOf) {
    const items = r.items.sort((a, b) => a.x - b.x);
    for (let k = 0; k < items.length; ++k) {
      const c = items[k], next = items[k + 1];
      const field = c.kind === "edit" || c.kind === "combobox";
      if (field && next && next.kind === "button") {
        ++line;
        places.set(c.index, { row: line, column: "1" });
        places.set(next.index, { row: line, column: "2" });
        ++k;
      } else {
        places.set(c.index, { row: ++line, column: "1 / -1" });
      }
    }
  }
  return places;
}

function layOut(box, state) {
  const frame = $("dialog-frame");
  const width = state.width * unitX * dialogScale;
  dialogFlows = frame.clientWidth > 0 && frame.clientWidth < width;
  box.classList.toggle("flow", dialogFlows);
  const places = dialogFlows ? flowPlaces(state.controls) : null;
  box.style.width = dialogFlows ? "" : width + "px";
  box.style.height = dialogFlows ? "" : state.height * unitY * dialogScale + "px";
  box.style.fontSize = dialogFlows ? "" : (dialogFontSize() * dialogScale).toFixed(2) + "px";
  for (const c of state.controls) {
    const el = controls.get(c.index);
    if (!el) continue;
    if (dialogFlows) {
      for (const side of ["left", "top", "width", "height"]) el.style[side] = "";
      el.style.gridRow = String(places.get(c.index).row);
      el.style.gridColumn = places.get(c.index).column;
    } else {
      el.style.gridRow = el.style.gridColumn = "";
      place(el, c);
    }
  }
}
// A phone turned, or a window made narrow or wide, may change which layout fits.
new ResizeObserver(() => {
  const box = $("dialog-frame").firstElementChild;
  if (!dialog || !box || !box.classList.contains("dialog")) return;
  const fits = $("dialog-frame").clientWidth >= dialog.width * unitX * dialogScale;
  if (fits === dialogFlows) layOut(box, dialog);
}).observe($("dialog-frame"));

function act(c, body) {
  return queue(async () => {
    try {
      const state = await api("POST", `/api/dialogs/${dialogId}/controls/${c.id}`, body);
      updateDialog(state);
      if (state.chooser_open) await showChooser();
    } catch (e) {
      console.error(e);
      refreshDialog();
    }
  });
}

function drawDialog(state) {
  dialog = state;
  dialogId = state.dialog;
  controls.clear();
  const box = document.createElement("div");
  box.className = "dialog";
  for (const c of state.controls) {
    let el;
    if (c.kind === "edit") {
      el = document.createElement("input");
      el.type = "text";
      el.spellcheck = false;
      el.addEventListener("input", () => act(c, { text: el.value }));
    } else if (c.kind === "button") {
      el = document.createElement("button");
      el.type = "button";
      el.addEventListener("click", () => act(c, { click: true }));
    } else if (c.kind === "checkbox") {
      el = document.createElement("label");
      el.className = "check";
      const box = document.createElement("input");
      box.type = "checkbox";
      const text = document.createElement("span");
      el.append(box, text);
      // The host decides the new state; the box shows it once the answer comes.
      box.addEventListener("click", (e) => {
        e.preventDefault();
        act(c, { click: true });
      });
    } else if (c.kind === "combobox") {
      el = document.createElement("select");
      el.addEventListener("change", () => act(c, { select: el.selectedIndex }));
    } else if (c.kind === "groupbox") {
      el = document.createElement("fieldset");
      el.className = "group";
      el.append(document.createElement("legend"));
      el.tabIndex = -1;
    } else {
      el = document.createElement("div");
      el.className = "static";
    }
    el.dataset.control = c.id;
    el.dataset.index = c.index;
    const focusable = el.matches("input, button, select") ? el : el.querySelector("input");
    // The template's order is the document's order, so the keyboard follows the tab order.
    if (focusable) focusable.tabIndex = c.tab_stop ? 0 : -1;
    controls.set(c.index, el);
    box.append(el);
  }
  $("dialog-frame").replaceChildren(box);
  layOut(box, state);
  updateDialog(state, true);
}

function updateDialog(state, initial = false) {
  if (!dialog || state.dialog !== dialogId) return;
  dialog = state;
  const box = $("dialog-frame").firstElementChild;
  box.classList.toggle("disabled", !state.enabled);
  for (const c of state.controls) {
    const el = controls.get(c.index);
    if (!el) continue;
    if (c.kind === "edit") {
      // What the user is typing stays as typed; the host's text is shown otherwise.
      if (initial || document.activeElement !== el) el.value = c.text;
      el.disabled = !c.enabled || !state.enabled;
    } else if (c.kind === "button") {
      el.textContent = c.text;
      el.disabled = !c.enabled || !state.enabled;
    } else if (c.kind === "checkbox") {
      const input = el.querySelector("input");
      input.checked = c.checked;
      input.disabled = !c.enabled || !state.enabled;
      el.classList.toggle("off", input.disabled);
      el.querySelector("span").textContent = c.text;
    } else if (c.kind === "combobox") {
      const same = el.options.length === c.items.length && c.items.every((t, i) => el.options[i].text === t);
      if (!same) {
        el.replaceChildren(...c.items.map((t) => new Option(t)));
      }
      el.selectedIndex = c.selected;
      el.disabled = !c.enabled || !state.enabled;
    } else if (c.kind === "groupbox") {
      el.querySelector("legend").textContent = c.text;
    } else {
      el.textContent = c.text;
    }
  }
}

async function refreshDialog() {
  if (!dialogId) return;
  updateDialog(await api("GET", "/api/dialogs/" + dialogId), true);
}

// ---- The folder chooser ----

let chooser = null;
let chosen = -1;

async function showChooser() {
  const data = await api("GET", "/api/chooser");
  drawChooser(data.chooser);
}

function drawChooser(state) {
  chooser = state;
  const modal = $("chooser");
  if (!state) {
    modal.hidden = true;
    return;
  }
  modal.hidden = false;
  $("chooser-title").textContent = state.title || "Select a folder";
  $("chooser-folder").textContent = state.folder;
  $("chooser-up").disabled = !state.parent;
  chosen = -1;
  const list = $("chooser-list");
  list.replaceChildren();
  if (state.subfolders.length === 0) {
    const li = document.createElement("li");
    li.className = "empty";
    li.textContent = "No folders here";
    list.append(li);
  }
  state.subfolders.forEach((name, i) => {
    const li = document.createElement("li");
    li.textContent = name;
    li.setAttribute("role", "option");
    li.addEventListener("click", () => selectFolder(i));
    li.addEventListener("dblclick", () => openFolder(joinPath(state.folder, name)));
    list.append(li);
  });
  list.focus();
}

function joinPath(folder, name) { return folder.endsWith("/") ? folder + name : folder + "/" + name; }

function selectFolder(i) {
  chosen = i;
  [...$("chooser-list").children].forEach((li, j) => li.classList.toggle("selected", j === i));
}

// The chooser's requests wait their turn behind the page's others, so that an answer never
// arrives after a later one and shows a chooser that has closed.
function answerChooser(body) {
  return queue(async () => {
    try {
      drawChooser((await api("POST", "/api/chooser", body)).chooser);
    } catch (e) {
      console.error(e);
    }
  });
}
const openFolder = (path) => answerChooser({ open: path });
const cancelChooser = () => answerChooser({ cancel: true });

$("chooser-up").addEventListener("click", () => chooser && chooser.parent && openFolder(chooser.parent));
$("chooser-ok").addEventListener("click", () => {
  if (!chooser) return;
  const path = chosen >= 0 ? joinPath(chooser.folder, chooser.subfolders[chosen]) : chooser.folder;
  answerChooser({ path });
});
$("chooser-cancel").addEventListener("click", cancelChooser);
$("chooser-list").addEventListener("keydown", (e) => {
  if (!chooser) return;
  const n = chooser.subfolders.length;
  if (e.key === "ArrowDown" && n) selectFolder(Math.min(n - 1, chosen + 1));
  else if (e.key === "ArrowUp" && n) selectFolder(Math.max(0, chosen - 1));
  else if (e.key === "Enter" && chosen >= 0) openFolder(joinPath(chooser.folder, chooser.subfolders[chosen]));
  else if (e.key === "Backspace" && chooser.parent) openFolder(chooser.parent);
  else return;
  e.preventDefault();
});
document.addEventListener("keydown", (e) => {
  if (e.key === "Escape" && chooser) cancelChooser();
});

// ---- Live updates ----

function connectEvents() {
  const events = new EventSource("/api/events");
  const state = $("link-state");
  events.addEventListener("hello", () => {
    state.textContent = "live";
    state.className = "link-state live";
    // Whatever was written while the stream was away.
    loadConsole();
    refreshDialog().catch(() => {});
  });
  events.addEventListener("console", (e) => addLines([JSON.parse(e.data)]));
  if (window.pelorinePlayer) window.pelorinePlayer.attach(events);
  if (window.pelorineLibrary) window.pelorineLibrary.attach(events);
  if (window.pelorineMediaSession) window.pelorineMediaSession.attach(events);
  events.addEventListener("dialog", (e) => {
    const d = JSON.parse(e.data);
    if (d.destroyed) return;
    updateDialog(d);
  });
  events.addEventListener("chooser", (e) => drawChooser(JSON.parse(e.data)));
  events.addEventListener("show", (e) => {
    const page = JSON.parse(e.data).page;
    if (views.includes(page)) location.hash = "#/" + page;
  });
  events.onerror = () => {
    state.textContent = "reconnecting…";
    state.className = "link-state down";
    // An event stream does not tell why it failed: a plain request does (401: no access).
    fetch("/api/player").then((res) => { if (res.status === 401) accessLost(); }).catch(() => {});
  };
  window.addEventListener("pelorine-access-lost", () => {
    events.close();
    state.textContent = "no access";
    state.className = "link-state down";
  });
}

showView();
loadConsole().catch((e) => console.error(e));
loadTree().catch((e) => console.error(e));
connectEvents();
