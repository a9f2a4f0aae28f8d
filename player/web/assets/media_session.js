// The phone's lock screen, its notification and the keys of a headset or keyboard, through the
// Media Session API: what plays (title, artist, album, the picture), and play, pause, previous,
// next and seeking, which steer the host. Opt-in (the "Lock screen" switch, kept in localStorage):
// a browser shows these controls only for a page that plays audio itself, so while it is on the
// page plays a silent sound, with what that costs (see docs/web.md).
"use strict";

(() => {
  const supported = "mediaSession" in navigator;
  const key = "pelorine-media-session";
  const session = supported ? navigator.mediaSession : null;
  let on = supported && localStorage.getItem(key) === "on";
  let player = null;
  let positionAt = 0;       // performance.now() of the last position known
  let silence = null;       // the <audio> element, made when first switched on

  // Six seconds of 8 kHz 8-bit mono silence as a WAV file: long enough to count as media for the
  // browser's controls, looped.
  function silentWav() {
    const samples = 8000 * 6;
    const bytes = new Uint8Array(44 + samples);
    const view = new DataView(bytes.buffer);
    const text = (at, s) => [...s].forEach((c, i) => { bytes[at + i] = c.charCodeAt(0); });
    text(0, "RIFF"); view.setUint32(4, 36 + samples, true); text(8, "WAVE");
    text(12, "fmt "); view.setUint32(16, 16, true); view.setUint16(20, 1, true); view.setUint16(22, 1, true);
    view.setUint32(24, 8000, true); view.setUint32(28, 8000, true); view.setUint16(32, 1, true); view.setUint16(34, 8, true);
    text(36, "data"); view.setUint32(40, samples, true);
    bytes.fill(128, 44);  // the middle of unsigned 8-bit samples: silence
    return URL.createObjectURL(new Blob([bytes], { type: "audio/wav" }));
  }
  function silentAudio() {
    if (!silence) {
      silence = document.createElement("audio");
      silence.id = "media-session-audio";
      silence.loop = true;
      silence.src = silentWav();
      document.body.append(silence);
    }
    return silence;
  }

  // The silent sound plays while the host plays, so that the phone shows the right button; a
  // browser refuses to start it without a tap, which then starts it (see wake()).
  function follow() {
    if (!on) {
      if (silence) silence.pause();
      return;
    }
    const playing = player && player.state === "playing";
    const audio = silentAudio();
    if (playing && audio.paused) audio.play().catch(() => {});
    else if (!playing && !audio.paused) audio.pause();
  }
  const wake = () => { if (on) follow(); };
  document.addEventListener("pointerdown", wake, { capture: true });
  document.addEventListener("keydown", wake, { capture: true });

  // ---- What plays ----

  let artFor = "";          // the track whose picture was asked for
  let artUrl = "";          // its address, or "" when it has none
  let artSerial = 0;
  const trackKey = (p) => p && p.state !== "stopped" ? [p.playlist, p.index, p.path, p.title].join("\n") : "";

  function describe() {
    if (!on) return;
    const p = player;
    if (!p || p.state === "stopped") {
      session.metadata = null;
      session.playbackState = "none";
      return;
    }
    const track = p.track || {};
    session.metadata = new MediaMetadata({
      title: track.title || p.title || (p.path || "").replace(/.*\//, ""),
      artist: p.artist || "",
      album: p.album || "",
      artwork: artUrl ? [{ src: artUrl }] : [],
    });
    session.playbackState = p.state === "playing" ? "playing" : "paused";
    place();
  }
  function place() {
    const p = player;
    if (!on || !p || p.state === "stopped" || !(p.length > 0)) return;
    const moved = p.state === "playing" ? (performance.now() - positionAt) / 1000 : 0;
    try {
      session.setPositionState({ duration: p.length, position: Math.min(p.length, p.position + moved), playbackRate: 1 });
    } catch {}
  }

  // The playing track's picture, asked for once per track: none when the host has none (404) or
  // cannot say. The lock screen fetches it again from its address, which names the track in its
  // fragment so that the browser does not keep the last track's picture.
  async function fetchArt() {
    const serial = ++artSerial;
    let ok = false;
    try {
      ok = (await fetch("/api/player/art", { cache: "no-store" })).ok;
    } catch {}
    if (serial !== artSerial) return;
    artUrl = ok ? new URL("/api/player/art#" + serial, location.href).href : "";
    describe();
  }

  function accept(p) {
    player = p;
    positionAt = performance.now();
    if (!on) return;
    const track = trackKey(p);
    if (track !== artFor) {
      artFor = track;
      artUrl = "";
      ++artSerial;
      if (track) fetchArt();
    }
    describe();
    follow();
  }

  // ---- What the lock screen does ----

  // What follows comes back through the event stream, in order (an answer may come after a newer
  // event, and would put an older state on the lock screen).
  const send = (path, body = {}) => api("POST", "/api/player/" + path, body).catch(() => {});
  // Sent whatever the page last heard (it may not know yet that a new track can seek): the host
  // decides.
  const seekTo = (seconds) => {
    if (!isFinite(seconds)) return;
    const end = player && player.length > 0 ? player.length : Infinity;
    send("seek", { position: Math.max(0, Math.min(end, seconds)) });
  };
  const actions = {
    play: () => send("play"),
    pause: () => send("pause"),
    stop: () => send("stop"),
    previoustrack: () => send("previous"),
    nexttrack: () => send("next"),
    seekto: (d) => seekTo(d.seekTime),
    // By the host's own position, which the page knows only to the last second.
    seekbackward: (d) => send("seek", { delta: -(d.seekOffset || 10) }),
    seekforward: (d) => send("seek", { delta: d.seekOffset || 10 }),
  };
  function handle(enabled) {
    for (const [action, run] of Object.entries(actions)) {
      try {
        session.setActionHandler(action, enabled ? run : null);
      } catch {}  // an action this browser does not know
    }
  }

  // ---- The switch ----

  function drawSwitch() {
    const button = $("media-session");
    button.hidden = !supported;
    button.setAttribute("aria-pressed", String(on));
    button.textContent = "Lock screen: " + (on ? "On" : "Off");
  }
  function turn(want) {
    on = want;
    localStorage.setItem(key, on ? "on" : "off");
    handle(on);
    if (on) {
      artFor = "";
      if (player) accept(player);
    } else {
      session.metadata = null;
      session.playbackState = "none";
    }
    follow();
    drawSwitch();
  }
  if (supported) {
    $("media-session").addEventListener("click", () => turn(!on));
    if (on) handle(true);
  }
  drawSwitch();

  window.pelorineMediaSession = {
    attach(events) {
      if (!supported) return;
      events.addEventListener("player", (e) => accept(JSON.parse(e.data)));
      events.addEventListener("position", (e) => {
        if (!player) return;
        const p = JSON.parse(e.data);
        player.position = p.position;
        player.length = p.length;
        positionAt = performance.now();
        place();
      });
    },
  };
})();
