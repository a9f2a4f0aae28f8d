// Album art on the player's page: the playing track's picture beside what plays, and a small one
// in each playlist row. Rows ask for theirs only once the list has been still for a moment, and
// only the rows drawn (those in sight), so that a fast scroll through a long playlist asks for
// nothing it passed. Without a picture (404) a placeholder shows, and that answer is remembered.
"use strict";

const pelorineArt = (() => {
  // A short hash of what names a track, so that an address changes when the track does.
  function hash(text) {
    let h = 0x811c9dc5;
    for (let i = 0; i < text.length; ++i) h = Math.imul(h ^ text.charCodeAt(i), 0x01000193);
    return (h >>> 0).toString(36);
  }

  // Addresses known to have no picture; bounded, oldest forgotten first.
  const missing = new Set();
  function remember(url) {
    missing.add(url);
    if (missing.size > 2000) missing.delete(missing.values().next().value);
  }

  // Shows url in the picture's box, or the placeholder for none ("" or known missing).
  function show(box, img, url) {
    if (box.dataset.art === url) return;
    box.dataset.art = url;
    if (!url || missing.has(url)) {
      img.removeAttribute("src");
      box.classList.remove("has-art");
      return;
    }
    img.onload = () => { if (box.dataset.art === url) box.classList.add("has-art"); };
    img.onerror = () => {
      remember(url);
      if (box.dataset.art === url) box.classList.remove("has-art");
    };
    box.classList.remove("has-art");
    img.src = url;
  }

  // The player's picture: asked again when another track plays.
  function drawNow(p) {
    const box = $("now-art");
    if (!box) return;
    const playing = p && p.state !== "stopped";
    const url = playing ? "/api/player/art?t=" + hash([p.playlist, p.index, p.path].join("\u0000")) : "";
    show(box, box.querySelector("img"), url);
  }

  // A row's picture: its box is made the first time, its address set now, and loaded later.
  function drawRow(el, list, index, item) {
    let box = el.querySelector(".row-art");
    if (!box) {
      box = document.createElement("span");
      box.className = "row-art";
      box.setAttribute("aria-hidden", "true");
      box.append(document.createElement("img"));
      el.append(box);
    }
    const url = item && index >= 0 ? "/api/playlists/" + list + "/items/" + index + "/art?t=" + hash(item.path) : "";
    if (box.dataset.want === url) return;
    box.dataset.want = url;
    if (!url || missing.has(url)) show(box, box.firstChild, "");
    else if (box.dataset.art !== url) {
      // Until the list is still, what was there is not kept: the row may be another item now.
      show(box, box.firstChild, "");
      settle();
    }
  }

  let timer = 0;
  function settle() {
    clearTimeout(timer);
    timer = setTimeout(() => {
      for (const box of document.querySelectorAll("#rows .row-art"))
        if (box.dataset.want) show(box, box.firstChild, box.dataset.want);
    }, 200);
  }
  // A scroll postpones the rows' pictures.
  document.addEventListener("DOMContentLoaded", () => {
    const rows = $("rows");
    if (rows) rows.addEventListener("scroll", () => { if (timer) settle(); }, { passive: true });
  });

  // An album of the library's list: a small picture before its name, the browser's own lazy
  // loading fetching only those scrolled into sight.
  function drawAlbum(li, album) {
    const box = document.createElement("span");
    box.className = "row-art album-art";
    box.setAttribute("aria-hidden", "true");
    const img = document.createElement("img");
    img.loading = "lazy";
    img.alt = "";
    box.append(img);
    li.prepend(box);
    show(box, img, "/api/library/art?artist=" + encodeURIComponent(album.artist || "") +
      "&album=" + encodeURIComponent(album.name || ""));
  }

  return { drawNow, drawRow, drawAlbum };
})();
