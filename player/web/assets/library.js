// The library page: artists, their albums and an album's tracks, and search as you type over
// every track's tags and file name. Adding and playing go through the playlist routes into the
// active playlist. The library's changes arrive on the page's event stream ("library").
"use strict";

(() => {
  const pageSize = 500;
  let artist = null;       // the artist shown, or null
  let album = null;        // {name, artist} shown, or null
  let shownTracks = [];    // the tracks of the right-hand list
  let searchTimer = 0;
  let searchSeq = 0;
  let loaded = false;

  function note(text, failed) {
    const n = $("lib-note");
    n.textContent = text || "";
    n.classList.toggle("failed", !!failed);
  }

  function emptyRow(list, text) {
    const li = document.createElement("li");
    li.className = "empty";
    li.textContent = text;
    list.append(li);
  }

  function button(label, title, action) {
    const b = document.createElement("button");
    b.type = "button";
    b.textContent = label;
    b.title = title;
    b.setAttribute("aria-label", title);
    b.addEventListener("click", (e) => { e.stopPropagation(); action(b); });
    return b;
  }

  function nameCell(main, sub) {
    const span = document.createElement("span");
    span.className = "lib-name";
    const bdi = document.createElement("bdi");
    bdi.textContent = main;
    span.append(bdi);
    if (sub) {
      const s = document.createElement("span");
      s.className = "lib-sub";
      s.dir = "auto";
      s.textContent = sub;
      span.append(s);
    }
    return span;
  }

  // Every page of a route's rows (the server answers at most pageSize at a time).
  async function all(path, field) {
    const rows = [];
    for (let offset = 0; ; offset += pageSize) {
      const page = await api("GET", path + (path.includes("?") ? "&" : "?") + "offset=" + offset + "&count=" + pageSize);
      rows.push(...page[field]);
      if (rows.length >= page.total || page[field].length === 0) return rows;
    }
  }

  async function drawState() {
    try {
      const s = await api("GET", "/api/library");
      let text = s.files + (s.files === 1 ? " track" : " tracks");
      if (s.artists !== undefined) text += " · " + s.artists + " artists · " + s.albums + " albums";
      if (s.state === "scanning") text = "Scanning: " + s.read + " of " + s.to_read + " read · " + text;
      if (s.state === "off") text = "No library";
      $("lib-state").textContent = text;
    } catch (e) {
      $("lib-state").textContent = e.message;
    }
  }

  async function loadArtists() {
    const list = $("lib-artists");
    let artists;
    try {
      artists = await all("/api/library/artists", "artists");
    } catch (e) {
      list.replaceChildren();
      emptyRow(list, e.message);
      return;
    }
    list.replaceChildren();
    if (!artists.length) emptyRow(list, "Nothing indexed yet: the music folders are set in Preferences, Tools, Pelorine.");
    for (const a of artists) {
      const li = document.createElement("li");
      li.dataset.name = a.name;
      li.setAttribute("aria-label", a.name || "Unknown artist");
      li.append(nameCell(a.name || "Unknown artist", a.albums + (a.albums === 1 ? " album" : " albums")));
      const count = document.createElement("span");
      count.className = "lib-count";
      count.textContent = a.tracks;
      li.append(count);
      li.classList.toggle("chosen", artist === a.name);
      li.addEventListener("click", () => chooseArtist(a.name));
      list.append(li);
    }
  }

  async function chooseArtist(name) {
    artist = name;
    album = null;
    for (const li of $("lib-artists").children) li.classList.toggle("chosen", li.dataset.name === name);
    $("lib-albums-title").textContent = "Albums of " + (name || "unknown artist");
    const list = $("lib-albums");
    list.replaceChildren();
    let albums;
    try {
      albums = await all("/api/library/albums?artist=" + encodeURIComponent(name), "albums");
    } catch (e) {
      emptyRow(list, e.message);
      return;
    }
    for (const a of albums) {
      const li = document.createElement("li");
      li.dataset.name = a.name;
      li.setAttribute("aria-label", a.name || "Unknown album");
      li.append(nameCell(a.name || "Unknown album", [a.date, a.tracks + (a.tracks === 1 ? " track" : " tracks")].filter(Boolean).join(" · ")));
      pelorineArt.drawAlbum(li, a);
      li.addEventListener("click", () => chooseAlbum(a));
      list.append(li);
    }
    await showTracks("All of " + (name || "unknown artist"), "/api/library/tracks?artist=" + encodeURIComponent(name));
  }

  async function chooseAlbum(a) {
    album = a;
    for (const li of $("lib-albums").children) li.classList.toggle("chosen", li.dataset.name === a.name);
    await showTracks(a.name || "Unknown album",
      "/api/library/tracks?artist=" + encodeURIComponent(a.artist) + "&album=" + encodeURIComponent(a.name));
  }

  let showSeq = 0;
  async function showTracks(title, path, rows) {
    const list = $("lib-tracks");
    const seq = ++showSeq;
    let fetched;
    try {
      fetched = rows || await all(path, "tracks");
    } catch (e) {
      if (seq !== showSeq) return;
      shownTracks = [];
      $("lib-tracks-title").textContent = title;
      list.replaceChildren();
      emptyRow(list, e.message);
      return;
    }
    // An answer to an older choice than the newest is dropped; the heading changes with the rows
    // it names, never before them.
    if (seq !== showSeq) return;
    shownTracks = fetched;
    $("lib-tracks-title").textContent = title;
    list.replaceChildren();
    $("lib-add-all").disabled = $("lib-play-all").disabled = shownTracks.length === 0;
    if (!shownTracks.length) emptyRow(list, "No tracks.");
    for (const t of shownTracks) {
      const li = document.createElement("li");
      li.dataset.path = t.path;
      const title = t.title || t.name;
      li.setAttribute("aria-label", title);
      const sub = [t.artist, t.album].filter(Boolean).join(" · ");
      li.append(nameCell((t.track ? t.track + ". " : "") + title, sub));
      const buttons = document.createElement("span");
      buttons.className = "lib-buttons";
      buttons.append(button("Add", "Add " + title, (b) => add([trackPath(t)], false, b)),
                     button("Play", "Play " + title, (b) => add([trackPath(t)], true, b)));
      li.append(buttons);
      li.addEventListener("dblclick", () => add([trackPath(t)], true));
      list.append(li);
    }
  }

  // Adds paths (a thousand a request, as the route takes) to the active playlist, then plays
  // the first of them when asked.
  // A track's path as the add route takes it: its exact form when the name is not UTF-8.
  const trackPath = (t) => t.path_bytes !== undefined ? { bytes: t.path_bytes } : t.path;
  async function add(paths, play, b) {
    if (!paths.length) return;
    if (b) b.disabled = true;
    note("");
    try {
      const lists = await api("GET", "/api/playlists");
      const target = lists.active !== null && lists.active !== undefined ? lists.active : 0;
      let first = null;
      for (let i = 0; i < paths.length; i += 1000) {
        const added = await api("POST", "/api/playlists/" + target + "/items", { paths: paths.slice(i, i + 1000) });
        if (first === null) first = added.first;
      }
      if (play && first !== null) await api("POST", "/api/playlists/" + target + "/items/" + first + "/play", {});
      note(play ? "Playing." : paths.length + (paths.length === 1 ? " track added." : " tracks added."));
    } catch (e) {
      note(e.message, true);
    } finally {
      if (b) b.disabled = false;
    }
  }

  $("lib-add-all").addEventListener("click", (e) => add(shownTracks.map(trackPath), false, e.currentTarget));
  $("lib-play-all").addEventListener("click", (e) => add(shownTracks.map(trackPath), true, e.currentTarget));

  $("lib-search").addEventListener("input", () => {
    clearTimeout(searchTimer);
    searchTimer = setTimeout(search, 120);
  });
  $("lib-search").addEventListener("keydown", (e) => {
    if (e.key === "Escape") { $("lib-search").value = ""; search(); }
  });

  async function search() {
    const q = $("lib-search").value.trim();
    const seq = ++searchSeq;
    if (!q) {
      if (album) return chooseAlbum(album);
      if (artist !== null) return chooseArtist(artist);
      return showTracks("Tracks", null, []);
    }
    let found;
    try {
      found = await api("GET", "/api/library/search?q=" + encodeURIComponent(q) + "&count=200");
    } catch (e) {
      if (seq === searchSeq) note(e.message, true);
      return;
    }
    // An answer to an older query than the box holds now is dropped.
    if (seq !== searchSeq) return;
    const more = found.total > found.tracks.length ? " (the first " + found.tracks.length + ")" : "";
    await showTracks(found.total + (found.total === 1 ? " match" : " matches") + more, null, found.tracks);
  }

  let refreshTimer = 0;
  // At most one refresh every half second while a scan sends its progress.
  function refreshSoon() {
    if (refreshTimer) return;
    refreshTimer = setTimeout(() => {
      refreshTimer = 0;
      drawState();
      if (!$("view-library").hidden) loadArtists();
    }, 300);
  }

  window.pelorineLibrary = {
    attach(events) {
      events.addEventListener("library", refreshSoon);
    },
    shown() {
      drawState();
      if (!loaded) {
        loaded = true;
        loadArtists();
        if (!shownTracks.length) showTracks("Tracks", null, []);
      }
      $("lib-search").focus();
    },
  };
})();
