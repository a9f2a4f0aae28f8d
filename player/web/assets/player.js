// The player's page: what plays and the transport, the volume and the playback order, the
// playlists with their items (a virtual list: only the rows in sight are fetched and drawn), the
// browser of the music folders, and the "Connect a phone" panel. Live through the page's one
// event stream, which app.js opens and hands to attach().
"use strict";

(() => {
  // A failed command shows its reason for a moment in the state line.
  function attempt(promise) {
    return promise.catch((e) => {
      const state = $("now-state");
      state.textContent = e.message;
      state.classList.add("failed");
      setTimeout(() => { state.classList.remove("failed"); drawPlayer(); }, 3000);
    });
  }

  function clock(seconds) {
    if (!isFinite(seconds) || seconds < 0) seconds = 0;
    const s = Math.floor(seconds % 60), m = Math.floor(seconds / 60) % 60, h = Math.floor(seconds / 3600);
    const two = (n) => String(n).padStart(2, "0");
    return h ? h + ":" + two(m) + ":" + two(s) : m + ":" + two(s);
  }

  // ---- Now playing ----

  let player = null;
  let seeking = false;      // the user holds the seek bar
  let volumeHeld = false;   // the user moves the volume slider

  function drawPlayer() {
    if (!player) return;
    const p = player;
    // Shown on every page, the preferences too: what is changed now is lost at the next start.
    const banner = $("store-banner");
    banner.hidden = p.changes_kept !== false;
    banner.textContent = p.changes_kept === false
      ? "Changes are not being kept: " + (p.store_error || "the settings database refuses writes") : "";
    const stateNames = { playing: "Playing", paused: "Paused", stopped: "Stopped" };
    const state = $("now-state");
    if (hostGone) {
      // The line keeps saying that the host is gone.
    } else if (!state.classList.contains("failed")) {
      state.textContent = stateNames[p.state] || p.state;
      state.dataset.state = p.state;
    }
    $("now").dataset.state = p.state;
    $("now-title").textContent = p.state === "stopped" ? "Nothing is playing" : (p.title || p.path || "");
    $("now-artist").textContent = p.state === "stopped" ? "" : p.artist;
    $("now-album").textContent = p.state === "stopped" ? "" : p.album;
    pelorineArt.drawNow(p);
    const playing = p.state === "playing";
    const play = $("btn-play");
    play.classList.toggle("is-playing", playing);
    play.title = playing ? "Pause" : "Play";
    play.setAttribute("aria-label", playing ? "Pause" : "Play");
    drawPosition(p.position, p.length);
    const seek = $("seek");
    seek.disabled = p.state === "stopped" || !p.can_seek;
    if (!volumeHeld) {
      $("volume").value = p.volume_db;
      $("volume").style.setProperty("--filled", (p.volume_db + 100) + "%");
      $("volume-db").textContent = formatDb(p.volume_db);
    }
    const order = $("order");
    if (order.options.length !== p.orders.length) {
      order.replaceChildren(...p.orders.map((name) => new Option(name, name)));
    }
    order.value = p.order || "";
    const script = $("display-script");
    if (document.activeElement !== script) script.value = p.script;
    drawRows();
  }
  function formatDb(db) {
    return (db <= -100 ? "−100" : (db < 0 ? "−" : "") + Math.abs(db).toFixed(1)) + " dB";
  }
  function drawPosition(position, length) {
    if (seeking) return;
    const seek = $("seek");
    seek.max = length > 0 ? length : 0;
    seek.value = Math.min(position, length);
    seek.style.setProperty("--filled", length > 0 ? (100 * position / length) + "%" : "0%");
    $("now-position").textContent = clock(position);
    $("now-length").textContent = clock(length);
  }
  // Between the host's position events (one a second) the bar moves on by the clock, four times a
  // second, only while a track plays.
  let positionAt = 0;
  let ticker = 0;
  let hostGone = false;     // the event stream is down: nothing may move as if it played
  function followClock() {
    positionAt = performance.now();
    const playing = player && player.state === "playing" && !hostGone;
    if (playing && !ticker) {
      ticker = setInterval(() => {
        if (!player || player.state !== "playing" || hostGone) return;
        const now = Math.min(player.length, player.position + (performance.now() - positionAt) / 1000);
        drawPosition(now, player.length);
      }, 250);
    } else if (!playing && ticker) {
      clearInterval(ticker);
      ticker = 0;
    }
    // Whether the bar moves by the page's clock, for whoever looks at the page.
    $("seek").dataset.moving = ticker ? "yes" : "no";
  }
  const acceptPlayer = (p) => { player = p; followClock(); drawPlayer(); selectionChanged(); };

  // ---- Why a track could not be played: in the player line and beside its row ----

  // Taken from the event stream only, whose states come in order: a command's answer can arrive
  // after the event that followed it, and would bring back a state without the failure.
  let failure = null;
  let failureShown = "";      // the failure the rows were fetched with
  let failureHidden = "";     // the one the user closed
  const failureKey = (f) => f ? f.path + "\n" + f.reason : "";
  function acceptFailure(f) {
    failure = f || null;
    drawFailure();
  }
  function drawFailure() {
    const f = failure;
    const key = failureKey(f);
    const line = $("now-failure");
    line.hidden = !f || key === failureHidden;
    if (f) {
      const name = f.path.slice(f.path.lastIndexOf("/") + 1);
      $("now-failure-text").textContent = "Could not play " + name + ": " + f.reason;
      line.title = f.path;
    }
    // The rows carry their own reasons: fetched again when the newest one changed.
    if (key !== failureShown) {
      failureShown = key;
      rowCache.clear();
      drawRows();
    }
  }
  $("now-failure-close").addEventListener("click", () => {
    failureHidden = failureKey(failure);
    $("now-failure").hidden = true;
  });

  // A host that stopped looks stopped: greyed, the bar still, a plain line and a way to retry.
  function hostDown(down) {
    if (down === hostGone) return;
    hostGone = down;
    $("host-down").hidden = !down;
    $("view-player").classList.toggle("host-down", down);
    followClock();
    if (down) {
      const state = $("now-state");
      state.textContent = "No connection to the host";
      state.dataset.state = "down";
    } else {
      drawPlayer();
    }
  }
  $("host-retry").addEventListener("click", () => location.reload());
  const command = (name) => attempt(api("POST", "/api/player/" + name, {}).then(acceptPlayer));

  $("btn-play").addEventListener("click", () => command(player && player.state === "playing" ? "pause" : "play"));
  $("btn-stop").addEventListener("click", () => command("stop"));
  $("btn-next").addEventListener("click", () => command("next"));
  $("btn-previous").addEventListener("click", () => command("previous"));
  $("btn-random").addEventListener("click", () => command("random"));

  const seek = $("seek");
  seek.addEventListener("input", () => {
    seeking = true;
    $("now-position").textContent = clock(Number(seek.value));
    seek.style.setProperty("--filled", (100 * seek.value / (seek.max || 1)) + "%");
  });
  seek.addEventListener("change", () => {
    seeking = false;
    attempt(api("POST", "/api/player/seek", { position: Number(seek.value) }).then(acceptPlayer));
  });

  // The slider stays the user's until the host has answered the last value sent: an answer or
  // event about an earlier state must not move it back meanwhile.
  let volumeTimer = 0;
  let volumeSent = 0;
  const volume = $("volume");
  function sendVolume() {
    clearTimeout(volumeTimer);
    const serial = ++volumeSent;
    attempt(api("PUT", "/api/player/volume", { db: Number(volume.value) })
      .finally(() => { if (serial === volumeSent) volumeHeld = false; })
      .then(acceptPlayer));
  }
  volume.addEventListener("input", () => {
    volumeHeld = true;
    $("volume-db").textContent = formatDb(Number(volume.value));
    volume.style.setProperty("--filled", (Number(volume.value) + 100) + "%");
    clearTimeout(volumeTimer);
    volumeTimer = setTimeout(sendVolume, 60);
  });
  volume.addEventListener("change", sendVolume);
  $("order").addEventListener("change", (e) =>
    attempt(api("PUT", "/api/player/order", { name: e.target.value }).then(acceptPlayer)));

  $("display-script").addEventListener("change", (e) =>
    attempt(api("PUT", "/api/player/script", { script: e.target.value }).then(acceptPlayer)));
  $("display-script").addEventListener("keydown", (e) => { if (e.key === "Enter") e.target.blur(); });

  // ---- Playlists ----

  let playlists = [];
  let shownList = null;        // index of the playlist whose items are shown
  let shownVersion = null;

  function drawTabs() {
    const tabs = $("tabs");
    tabs.replaceChildren();
    for (const pl of playlists) {
      const tab = document.createElement("button");
      tab.type = "button";
      tab.className = "tab";
      tab.setAttribute("role", "tab");
      tab.setAttribute("aria-selected", String(pl.index === shownList));
      tab.dataset.index = pl.index;
      const name = document.createElement("bdi");
      name.textContent = pl.name;
      const count = document.createElement("span");
      count.className = "tab-count";
      count.textContent = pl.count.toLocaleString("en");
      tab.append(name, count);
      if (pl.playing) tab.classList.add("playing");
      tab.addEventListener("click", () => {
        attempt(api("POST", "/api/playlists/" + pl.index + "/activate", {}));
        showList(pl.index);
      });
      tabs.append(tab);
    }
    $("pl-rename").disabled = $("pl-remove").disabled = shownList === null;
    // Only what this player can do is offered.
    $("pl-new").hidden = !can.create;
    $("pl-rename").hidden = !can.rename;
    $("pl-remove").hidden = !can.remove;
    $("move-actions").hidden = !can.move;
  }
  let can = { create: true, rename: true, remove: true, move: false };

  function acceptPlaylists(data) {
    playlists = data.playlists;
    if (data.can) can = data.can;
    if (shownList === null || shownList >= playlists.length) {
      shownList = data.active !== null && data.active !== undefined ? data.active : (playlists.length ? 0 : null);
      shownVersion = null;
    }
    drawTabs();
    const pl = playlists[shownList];
    if (!pl) {
      setRows(0);
      return;
    }
    if (pl.version !== shownVersion) {
      shownVersion = pl.version;
      rowCache.clear();
      pending.clear();
      ++rowsGeneration;
      if (filterText) fetchPage(0); else setRows(pl.count);
    }
  }

  function showList(index) {
    if (index === shownList) return;
    shownList = index;
    shownVersion = null;
    selection.clear();
    focus = -1;
    $("rows").scrollTop = 0;
    if (filterText) { $("filter").value = ""; filterText = ""; $("move-actions").classList.remove("filtered"); }
    acceptPlaylists({ playlists, active: index });
  }
  const loadPlaylists = () => api("GET", "/api/playlists").then(acceptPlaylists);

  $("pl-new").addEventListener("click", () => {
    const name = prompt("Name of the new playlist", "New playlist");
    if (!name) return;
    attempt(api("POST", "/api/playlists", { name }).then(async (made) => {
      await api("POST", "/api/playlists/" + made.index + "/activate", {});
      await loadPlaylists();
      showList(made.index);
    }));
  });
  $("pl-rename").addEventListener("click", () => {
    const pl = playlists[shownList];
    if (!pl) return;
    const name = prompt("New name of the playlist", pl.name);
    if (!name || name === pl.name) return;
    attempt(api("PATCH", "/api/playlists/" + pl.index, { name }).then(loadPlaylists));
  });
  $("pl-remove").addEventListener("click", () => {
    const pl = playlists[shownList];
    if (!pl || !confirm("Remove the playlist “" + pl.name + "” and its " + pl.count + " items?")) return;
    attempt(api("DELETE", "/api/playlists/" + pl.index).then(() => {
      shownList = null;
      return loadPlaylists();
    }));
  });

  // ---- Finding in the playlist: the host answers the matching items ----

  let filterText = "";
  let filterTimer = 0;
  function applyFilter(text) {
    if (text === filterText) return;
    filterText = text;
    selection.clear();
    focus = anchor = -1;
    rowCache.clear();
    pending.clear();
    ++rowsGeneration;
    rows.scrollTop = 0;
    // Moving needs the whole list in sight.
    $("move-actions").classList.toggle("filtered", !!text);
    if (text) fetchPage(0);
    else if (playlists[shownList]) setRows(playlists[shownList].count);
  }
  $("filter").addEventListener("input", (e) => {
    clearTimeout(filterTimer);
    filterTimer = setTimeout(() => applyFilter(e.target.value.trim()), 120);
  });
  $("filter").addEventListener("keydown", (e) => {
    if (e.key === "Escape") { e.target.value = ""; applyFilter(""); rows.focus(); e.stopPropagation(); }
    else if (e.key === "Enter" || e.key === "ArrowDown") { rows.focus(); if (rowCount) select(0, "one"); e.preventDefault(); }
  });
  // The player page's keys, where no field or list takes them (listed by "?").
  document.addEventListener("keydown", (e) => {
    if (e.ctrlKey || e.metaKey || e.altKey || $("view-player").hidden || !$("connect").hidden || !$("browser").hidden) return;
    const t = e.target;
    if (t && (t.tagName === "INPUT" || t.tagName === "TEXTAREA" || t.tagName === "SELECT" || t.isContentEditable)) return;
    const inRows = t === rows;
    const keys = {
      "/": () => $("filter").focus(),
      "?": () => { $("keys").hidden = false; $("keys-close").focus(); },
      " ": () => t.tagName !== "BUTTON" && command(player && player.state === "playing" ? "pause" : "play"),
      n: () => command("next"), N: () => command("next"),
      p: () => command("previous"), P: () => command("previous"),
      ArrowLeft: () => seekBy(-5),
      ArrowRight: () => seekBy(5),
      ArrowUp: () => !inRows && volumeBy(2),
      ArrowDown: () => !inRows && volumeBy(-2),
    };
    if (!(e.key in keys) || (inRows && (e.key === "ArrowUp" || e.key === "ArrowDown"))) return;
    if (e.key === " " && t.tagName === "BUTTON") return;
    e.preventDefault();
    keys[e.key]();
  });
  function seekBy(seconds) {
    if (!player || player.state === "stopped" || !player.can_seek) return;
    attempt(api("POST", "/api/player/seek", { position: Math.max(0, player.position + seconds) }).then(acceptPlayer));
  }
  function volumeBy(db) {
    if (!player) return;
    attempt(api("PUT", "/api/player/volume", { db: Math.max(-100, Math.min(0, player.volume_db + db)) }).then(acceptPlayer));
  }
  $("keys-close").addEventListener("click", () => { $("keys").hidden = true; });

  // ---- The items: a virtual list ----

  const page = 100;              // rows per request
  const rowCache = new Map();    // index -> {index, path, title}
  const pending = new Set();     // pages asked for and not yet answered
  let rowsGeneration = 0;        // answers for an older version of the list are dropped
  let rowCount = 0;
  let rowHeight = 34;
  const selection = new Set();
  let focus = -1;
  let anchor = -1;
  const rows = $("rows");
  const spacer = $("rows-spacer");
  const drawn = new Map();       // index -> row element

  function setRows(count) {
    rowCount = count;
    rowHeight = parseFloat(getComputedStyle(rows).getPropertyValue("--row-height")) || 34;
    spacer.style.height = (count * rowHeight) + "px";
    for (const i of [...selection]) if (i >= count) selection.delete(i);
    if (focus >= count) focus = count - 1;
    $("list-count").textContent = (count === 1 ? "1 item" : count.toLocaleString("en") + " items") + (filterText ? " match" + (count === 1 ? "es" : "") : "");
    const empty = $("rows-empty");
    empty.hidden = count > 0;
    empty.textContent = shownList === null
      ? "There is no playlist. New makes one."
      : filterText ? "No item of this playlist matches “" + filterText + "”. Esc clears the filter."
      : "This playlist is empty. Add files… adds music from the music folders; the Library page adds whole albums.";
    $("remove-selected").disabled = selection.size === 0;
    drawRows();
  }

  function fetchPage(first) {
    if (shownList === null || pending.has(first)) return;
    pending.add(first);
    const generation = rowsGeneration;
    const list = shownList;
    api("GET", "/api/playlists/" + list + "/items?offset=" + first + "&count=" + page
      + (filterText ? "&filter=" + encodeURIComponent(filterText) : ""))
      .then((data) => {
        if (generation !== rowsGeneration || list !== shownList) return;
        pending.delete(first);
        // Keep the cache small: a long scroll leaves only what is near.
        if (rowCache.size > 3000) rowCache.clear();
        // Filtered, a row is a match's place among the matches; each item names its index.
        data.items.forEach((item, k) => rowCache.set(filterText ? first + k : item.index, item));
        if (data.count !== rowCount) setRows(data.count);
        else drawRows();
      })
      .catch(() => pending.delete(first));
  }

  let frame = 0;
  function drawRows() {
    if (frame) return;
    frame = requestAnimationFrame(() => { frame = 0; drawNow(); });
  }
  function drawNow() {
    const top = rows.scrollTop;
    const height = rows.clientHeight || 400;
    const first = Math.max(0, Math.floor(top / rowHeight) - 5);
    const last = Math.min(rowCount, Math.ceil((top + height) / rowHeight) + 5);
    for (const [i, el] of drawn) {
      if (i < first || i >= last) {
        el.remove();
        drawn.delete(i);
      }
    }
    const playingHere = player && player.playlist === shownList ? player.index : null;
    for (let i = first; i < last; ++i) {
      let el = drawn.get(i);
      if (!el) {
        el = document.createElement("div");
        el.className = "row";
        el.setAttribute("role", "option");
        el.draggable = can.move && !matchMedia("(pointer: coarse)").matches;
        el.dataset.index = i;
        el.style.transform = "translateY(" + (i * rowHeight) + "px)";
        // Names are isolated for bidi: a right-to-left title keeps its own order, and a path's
        // folders stay in their order from left to right, each one drawn in its own direction.
        el.innerHTML = '<span class="c-num"></span><span class="c-title" dir="auto"></span><span class="c-path" dir="ltr"></span>';
        rows.append(el);
        drawn.set(i, el);
      }
      const item = rowCache.get(i);
      if (!item) fetchPage(Math.floor(i / page) * page);
      const [num, title, path] = el.children;
      const real = filterText ? (item ? item.index : -1) : i;
      num.textContent = real === playingHere ? "" : item || !filterText ? String(real + 1) : "";
      title.textContent = item ? item.title : "";
      const shown = item ? shortPath(item.path) : "";
      const failure = item && item.failure ? item.failure : "";
      if (path.dataset.shown !== shown || (path.dataset.failure || "") !== failure) {
        path.dataset.shown = shown;
        path.dataset.failure = failure;
        const parts = [];
        // A file that could not be played says why in place of its path (which its tip keeps).
        if (failure) parts.push(failureNote(failure));
        else for (const part of shown.split("/")) {
          if (parts.length) parts.push("/");
          const b = document.createElement("bdi");
          b.textContent = part;
          parts.push(b);
        }
        path.replaceChildren(...parts);
      }
      path.title = item ? item.path + (failure ? "\nCould not play: " + failure : "") : "";
      el.classList.toggle("failed", !!failure);
      el.classList.toggle("loading", !item);
      el.classList.toggle("selected", selection.has(i));
      el.classList.toggle("focused", i === focus);
      el.classList.toggle("playing", real === playingHere);
      el.setAttribute("aria-selected", String(selection.has(i)));
      pelorineArt.drawRow(el, shownList, real, item);
    }
  }
  function failureNote(reason) {
    const note = document.createElement("span");
    note.className = "row-failure";
    note.textContent = "Could not play: " + reason;
    return note;
  }
  rows.addEventListener("scroll", drawRows, { passive: true });
  // A phone turned, or a window made narrow, may change the rows' height (one line or two).
  window.addEventListener("resize", () => {
    const height = parseFloat(getComputedStyle(rows).getPropertyValue("--row-height")) || 34;
    if (height !== rowHeight) {
      for (const el of drawn.values()) el.remove();
      drawn.clear();
      setRows(rowCount);
    } else {
      drawRows();
    }
  });

  // A file below a music folder is shown from there ("Album/01 Song.flac").
  let musicRoots = [];
  function shortPath(path) {
    for (const root of musicRoots) {
      const base = root.replace(/\/+$/, "") + "/";
      if (path.startsWith(base)) return path.slice(base.length);
    }
    return path;
  }

  function rowOf(target) {
    const el = target.closest(".row");
    return el ? Number(el.dataset.index) : -1;
  }
  function select(i, how) {
    if (i < 0 || i >= rowCount) return;
    if (how === "range" && anchor >= 0) {
      selection.clear();
      for (let k = Math.min(anchor, i); k <= Math.max(anchor, i); ++k) selection.add(k);
    } else if (how === "toggle") {
      if (selection.has(i)) selection.delete(i); else selection.add(i);
      anchor = i;
    } else {
      selection.clear();
      selection.add(i);
      anchor = i;
    }
    focus = i;
    selectionChanged();
  }
  function selectionChanged() {
    const none = selection.size === 0;
    $("remove-selected").disabled = none;
    $("move-up").disabled = $("move-down").disabled = none;
    $("play-next").disabled = none || !player || player.playlist !== shownList || player.index === null || player.index === undefined;
    drawRows();
  }

  // ---- Moving items: Up, Down, Play next, and dragging on a desktop ----

  // Moves the selection together so that it starts at `to` of the result; the selection follows.
  function moveSelection(to) {
    if (selection.size === 0 || shownList === null) return;
    const from = [...selection].sort((a, b) => a - b);
    to = Math.max(0, Math.min(rowCount - from.length, to));
    attempt(api("POST", "/api/playlists/" + shownList + "/items/move", { from, to }).then(() => {
      selection.clear();
      for (let k = 0; k < from.length; ++k) selection.add(to + k);
      focus = anchor = to;
      rowCache.clear();
      selectionChanged();
      reveal(to);
      return loadPlaylists();
    }));
  }
  $("move-up").addEventListener("click", () => moveSelection(Math.min(...selection) - 1));
  $("move-down").addEventListener("click", () => moveSelection(Math.min(...selection) + 1));
  $("play-next").addEventListener("click", () => {
    if (!player || player.playlist !== shownList) return;
    selection.delete(player.index);
    const before = [...selection].filter((i) => i < player.index).length;
    moveSelection(player.index - before + 1);
  });
  // On a touch screen a tap selects one row; in select mode each tap adds or takes away one.
  let selectMode = false;
  $("select-mode").addEventListener("click", () => {
    selectMode = !selectMode;
    $("select-mode").setAttribute("aria-pressed", String(selectMode));
  });

  // HTML5 drag works with a mouse only; touch screens use Up and Down.
  let dropBefore = -1;
  function dropIndex(e) {
    const box = rows.getBoundingClientRect();
    const y = e.clientY - box.top + rows.scrollTop;
    return Math.max(0, Math.min(rowCount, Math.round(y / rowHeight)));
  }
  rows.addEventListener("dragstart", (e) => {
    const i = rowOf(e.target);
    if (i < 0 || !can.move || filterText) return e.preventDefault();
    if (!selection.has(i)) select(i, "one");
    e.dataTransfer.effectAllowed = "move";
    e.dataTransfer.setData("text/plain", String(i));
  });
  rows.addEventListener("dragover", (e) => {
    if (!can.move || selection.size === 0) return;
    e.preventDefault();
    const d = dropIndex(e);
    if (d === dropBefore) return;
    dropBefore = d;
    rows.style.setProperty("--drop-y", (d * rowHeight) + "px");
    rows.classList.add("dropping");
  });
  rows.addEventListener("dragleave", (e) => { if (e.target === rows) rows.classList.remove("dropping"); });
  rows.addEventListener("dragend", () => { rows.classList.remove("dropping"); dropBefore = -1; });
  rows.addEventListener("drop", (e) => {
    e.preventDefault();
    rows.classList.remove("dropping");
    const d = dropIndex(e);
    dropBefore = -1;
    // The place counted in the list without the moved items.
    moveSelection(d - [...selection].filter((i) => i < d).length);
  });
  function reveal(i) {
    const top = i * rowHeight;
    if (top < rows.scrollTop) rows.scrollTop = top;
    else if (top + rowHeight > rows.scrollTop + rows.clientHeight) rows.scrollTop = top + rowHeight - rows.clientHeight;
  }
  // The playlist's index of a row: the same, unless a filter shows only the matches.
  const itemIndex = (row) => !filterText ? row : (rowCache.get(row) ? rowCache.get(row).index : -1);
  const playItem = (i) => attempt(api("POST", "/api/playlists/" + shownList + "/items/" + i + "/play", {}).then(acceptPlayer));
  function removeSelected() {
    if (selection.size === 0 || shownList === null) return;
    const indices = [...selection].map(itemIndex).filter((i) => i >= 0).sort((a, b) => a - b);
    const next = indices[0];
    attempt(api("DELETE", "/api/playlists/" + shownList + "/items", { indices }).then(() => {
      selection.clear();
      focus = Math.min(next, rowCount - indices.length - 1);
      if (focus >= 0) selection.add(focus);
      return loadPlaylists();
    }));
  }

  rows.addEventListener("mousedown", (e) => {
    const i = rowOf(e.target);
    if (i < 0) return;
    // A click on a row that is part of a selection keeps it, so that the selection can be dragged.
    if (!e.shiftKey && !e.ctrlKey && !e.metaKey && !selectMode && selection.has(i) && selection.size > 1 && can.move) return;
    select(i, e.shiftKey ? "range" : (e.ctrlKey || e.metaKey || selectMode) ? "toggle" : "one");
  });
  rows.addEventListener("dblclick", (e) => {
    const i = rowOf(e.target);
    if (i >= 0 && itemIndex(i) >= 0) playItem(itemIndex(i));
  });
  rows.addEventListener("keydown", (e) => {
    const visible = Math.max(1, Math.floor(rows.clientHeight / rowHeight) - 1);
    const moves = { ArrowDown: 1, ArrowUp: -1, PageDown: visible, PageUp: -visible };
    if (e.key in moves || e.key === "Home" || e.key === "End") {
      if (!rowCount) return;
      const to = e.key === "Home" ? 0 : e.key === "End" ? rowCount - 1
        : Math.max(0, Math.min(rowCount - 1, (focus < 0 ? -1 : focus) + moves[e.key]));
      select(to, e.shiftKey ? "range" : "one");
      reveal(to);
    } else if (e.key === "Enter" && focus >= 0) {
      if (itemIndex(focus) >= 0) playItem(itemIndex(focus));
    } else if (e.key === "Delete") {
      removeSelected();
    } else if (e.key === "a" && (e.ctrlKey || e.metaKey)) {
      selection.clear();
      for (let k = 0; k < rowCount; ++k) selection.add(k);
      selectionChanged();
    } else {
      return;
    }
    e.preventDefault();
  });
  $("remove-selected").addEventListener("click", removeSelected);

  // ---- The music folder browser ----

  let browsing = null;
  // A path of an answer as the API takes it back: a name that is not UTF-8 in its exact form.
  const pathRef = (obj, key) => obj[key + "_bytes"] !== undefined ? { bytes: obj[key + "_bytes"] } : obj[key];
  async function browse(ref) {
    const query = typeof ref === "string" ? "path=" + encodeURIComponent(ref) : "path_bytes=" + encodeURIComponent(ref.bytes);
    try {
      browsing = await api("GET", "/api/browse?" + query);
    } catch (e) {
      $("browser-error").textContent = "Could not open " + (path || "the music folders") + ": " + e.message;
      $("browser-error").hidden = false;
      return;
    }
    $("browser-error").hidden = true;
    $("browser-folder").textContent = browsing.path || "Music folders";
    $("browser-up").disabled = browsing.parent === null;
    $("browser-add-folder").disabled = !browsing.path;
    const list = $("browser-list");
    list.replaceChildren();
    if (browsing.entries.length === 0) {
      const li = document.createElement("li");
      li.className = "empty";
      li.textContent = browsing.path ? "Nothing to play in this folder." : "No music folders are set (Preferences, Tools, Pelorine).";
      list.append(li);
    }
    for (const entry of browsing.entries) {
      const li = document.createElement("li");
      li.className = "entry " + entry.kind;
      li.dataset.path = entry.path;
      const name = document.createElement("span");
      name.className = "entry-name";
      name.dir = "auto";
      name.textContent = entry.name;
      li.append(name);
      const add = document.createElement("button");
      add.type = "button";
      add.className = "add";
      add.textContent = "Add";
      add.title = "Add to the end of the playlist";
      add.addEventListener("click", (e) => { e.stopPropagation(); addPaths([pathRef(entry, "path")], false, add); });
      li.append(add);
      if (entry.kind !== "folder") {
        const play = document.createElement("button");
        play.type = "button";
        play.className = "play";
        play.textContent = "Play";
        play.title = "Add to the end of the playlist and play it";
        play.addEventListener("click", (e) => { e.stopPropagation(); addPaths([pathRef(entry, "path")], true, play); });
        li.append(play);
      } else {
        li.addEventListener("click", () => browse(pathRef(entry, "path")));
      }
      list.append(li);
    }
  }
  async function addPaths(paths, playFirst, button) {
    if (shownList === null) return;
    const list = shownList;
    if (button) button.disabled = true;
    $("browser-error").hidden = true;
    try {
      const added = await api("POST", "/api/playlists/" + list + "/items", { paths });
      if (button) button.textContent = "Added";
      await loadPlaylists();
      if (playFirst && added.first !== null) await playItem(added.first);
    } catch (e) {
      // Beside what failed, under the folder's path, which stays.
      const where = button && button.closest("li") ? button.closest("li").querySelector(".entry-name").textContent : browsing.path;
      $("browser-error").textContent = "Could not add " + where + ": " + e.message;
      $("browser-error").hidden = false;
      if (button) button.disabled = false;
    }
  }
  $("add-files").addEventListener("click", () => {
    $("browser").hidden = false;
    browse(browsing ? pathRef(browsing, "path") : "");
  });
  $("browser-up").addEventListener("click", () => browsing && browsing.parent !== null && browse(pathRef(browsing, "parent")));
  $("browser-add-folder").addEventListener("click", () => browsing && browsing.path && addPaths([pathRef(browsing, "path")], false, $("browser-add-folder")).then(() => {
    $("browser-add-folder").disabled = false;
    $("browser-add-folder").textContent = "Add this folder";
  }));
  $("browser-close").addEventListener("click", () => { $("browser").hidden = true; rows.focus(); });

  // ---- Connect a phone ----

  $("connect-phone").addEventListener("click", async () => {
    const data = await api("GET", "/api/connect");
    $("connect-code").hidden = !data.reachable;
    $("connect-url").parentElement.hidden = !data.reachable;
    if (data.reachable) {
      $("connect-code").src = "data:image/svg+xml;charset=utf-8," + encodeURIComponent(data.svg);
      $("connect-url").textContent = data.url.replace(/\/pair\?.*/, "");
      $("connect-url").href = data.url;
      $("connect-note").textContent = "Point the phone's camera at the code: it pairs that phone, which then keeps its own access (listed in Preferences). "
        + "The code works once, within " + Math.round(data.expires_in / 60) + " minutes. The phone must be on the same network.";
    } else {
      $("connect-note").textContent = "Pelorine listens on this computer only, so a phone cannot reach it. "
        + "Start it with --http 0.0.0.0:" + data.port + " (or this computer's network address and port " + data.port
        + ") so that a phone on the same network can, then open this panel again for its code.";
    }
    const remote = data.remote;
    $("connect-remote").hidden = !remote;
    if (remote) {
      $("connect-remote-code").src = "data:image/svg+xml;charset=utf-8," + encodeURIComponent(remote.svg);
      $("connect-remote-url").textContent = remote.page;
      $("connect-remote-url").href = remote.url;
      $("connect-ca").href = remote.ca;
      $("connect-fingerprint").textContent = remote.fingerprint;
    }
    $("connect").hidden = false;
  });
  $("connect-close").addEventListener("click", () => { $("connect").hidden = true; });
  document.addEventListener("keydown", (e) => {
    if (e.key !== "Escape") return;
    $("keys").hidden = true;
    $("connect").hidden = true;
    $("browser").hidden = true;
  });

  // ---- Events ----

  window.pelorinePlayer = {
    attach(events) {
      events.addEventListener("player", (e) => {
        const p = JSON.parse(e.data);
        acceptPlayer(p);
        acceptFailure(p.failure);
      });
      events.addEventListener("position", (e) => {
        const p = JSON.parse(e.data);
        if (!player) return;
        player.position = p.position;
        player.length = p.length;
        followClock();
        drawPosition(p.position, p.length);
      });
      events.addEventListener("playlists", (e) => acceptPlaylists(JSON.parse(e.data)));
      events.addEventListener("error", () => hostDown(true));
      events.addEventListener("settings", (e) => {
        const folders = JSON.parse(e.data).music_directory || "";
        musicRoots = folders.split(";").filter(Boolean).sort((a, b) => b.length - a.length);
        for (const el of drawn.values()) el.remove();
        drawn.clear();
        drawRows();
      });
      events.addEventListener("hello", () => {
        hostDown(false);
        // The stream sends the current state next; these cover a host without it.
        api("GET", "/api/player").then(acceptPlayer).catch(() => {});
        loadPlaylists().catch(() => {});
      });
    },
    shown() { drawRows(); },
  };
})();
