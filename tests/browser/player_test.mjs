// Browser tests of the player's page: a real `pelorine` with WAV files the test writes, the phone
// on a pseudo-terminal, and the system's Chromium driven by Playwright.
// Usage: node player_test.mjs PELORINE SCREENSHOT_DIR
// Each view is photographed at desktop and phone size into SCREENSHOT_DIR, to be looked at.
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { launchChromium, requireChromium, screenshots, testArguments } from "./chromium.mjs";
import { Host } from "./host.mjs";
import { writeWav } from "./wav.mjs";

const [pelorine, shots] = testArguments("player_test.mjs");
const executablePath = requireChromium();
const shot = screenshots(shots);

const songs = [
  ["01 Harbour Lights.wav", "Harbour Lights", "The Lanterns"],
  ["02 Northern Sky.wav", "Northern Sky", "The Lanterns"],
  ["03 Low Tide.wav", "Low Tide", "The Lanterns"],
  ["04 Paper Boats.wav", "Paper Boats", "The Lanterns"],
];
function writeMusic(music) {
  const album = join(music, "The Lanterns", "Harbour Lights");
  mkdirSync(album, { recursive: true });
  mkdirSync(join(music, "Field Recordings"), { recursive: true });
  for (const [file, title, artist] of songs) writeWav(join(album, file), 90, { INAM: title, IART: artist, IPRD: "Harbour Lights" });
  writeWav(join(music, "Field Recordings", "Rain on the Roof.wav"), 90, { INAM: "Rain on the Roof", IART: "Anonymous", IPRD: "Field Recordings" });
  return album;
}

/// The phone: a pseudo-terminal whose master side this process writes the phone's commands to
/// (a small python3 process holds it and passes stdin on; what the host answers is read and dropped).
async function openPhone() {
  const child = spawn("python3", ["-c", [
    "import os, pty, select, sys",
    "m, s = pty.openpty()",
    "import tty; tty.setraw(s)",
    "print(os.ttyname(s), flush=True)",
    "while True:",
    "    r, _, _ = select.select([0, m], [], [])",
    "    if 0 in r:",
    "        d = os.read(0, 4096)",
    "        if not d: break",
    "        os.write(m, d)",
    "    if m in r:",
    "        try: os.read(m, 65536)",
    "        except OSError: pass",
  ].join("\n")], { stdio: ["pipe", "pipe", "inherit"] });
  const path = await new Promise((resolve) => createInterface({ input: child.stdout }).once("line", resolve));
  return { path, send: (bytes) => child.stdin.write(Buffer.from(bytes)), close: () => child.stdin.end() };
}

async function openPlayer(browser, host, phoneSized = false) {
  const context = await browser.newContext(phoneSized
    ? { viewport: { width: 390, height: 844 }, deviceScaleFactor: 2, isMobile: true, hasTouch: true }
    : { viewport: { width: 1280, height: 860 } });
  const page = await context.newPage();
  page.on("pageerror", (e) => console.error("page error:", e.message));
  await page.goto(host.url + "#/player");
  await page.locator("#link-state.live").waitFor();
  await page.locator("#view-player").waitFor();
  return page;
}
const playerState = (host) => host.api("GET", "/api/player");
/// Asks the host until `done` holds for its player state (a hang guard bounds it, no timing).
async function until(host, done, what) {
  for (let i = 0; i < 2000; ++i) {
    const p = await playerState(host);
    if (done(p)) return p;
    await new Promise((r) => setImmediate(r));
  }
  throw new Error("the player never reached: " + what);
}
async function setRange(page, selector, value) {
  await page.locator(selector).evaluate((el, v) => {
    el.value = v;
    el.dispatchEvent(new Event("input", { bubbles: true }));
    el.dispatchEvent(new Event("change", { bubbles: true }));
  }, String(value));
}

// The file system that refuses writes on request (tests/support/fault_vfs.cpp), from CTest.
const faultVfs = process.env.PELORINE_FAULT_VFS;

const cases = [
  ["a file played from the folder browser; pause, seek, volume and order", {}, async (browser, host) => {
    const page = await openPlayer(browser, host);
    await page.locator("#now-title", { hasText: "Nothing is playing" }).waitFor();
    await shot(page, "player-empty-desktop");
    await page.click("#add-files");
    await page.locator("#browser-list li.folder", { hasText: host.music }).click();
    await page.locator("#browser-list li.folder", { hasText: "The Lanterns" }).click();
    await page.locator("#browser-list li.folder", { hasText: "Harbour Lights" }).click();
    await page.locator("#browser-list li.audio", { hasText: "02 Northern Sky.wav" }).waitFor();
    await shot(page, "browser-desktop");
    await page.locator("#browser-list li.audio", { hasText: "02 Northern Sky.wav" }).locator("button.play").click();
    await page.locator("#now-title", { hasText: "The Lanterns - Northern Sky" }).waitFor();
    await page.locator("#now-state", { hasText: "Playing" }).waitFor();
    await page.locator("#browser-add-folder").click();
    await page.locator("#list-count", { hasText: "5 items" }).waitFor();
    await page.click("#browser-close");
    await page.locator(".row.playing .c-title", { hasText: "The Lanterns - Northern Sky" }).waitFor();
    assert.equal((await playerState(host)).index, 0);

    await until(host, (p) => p.can_seek, "a seekable track");
    await page.click("#btn-play");  // pauses
    await page.locator("#now-state", { hasText: "Paused" }).waitFor();
    assert.equal((await playerState(host)).state, "paused");

    await setRange(page, "#seek", 45);
    const seeked = await until(host, (p) => p.position >= 44.9, "position 45");
    assert.ok(seeked.position < 46, "seeked to " + seeked.position);
    await page.locator("#now-position", { hasText: "0:45" }).waitFor();

    await setRange(page, "#volume", -24);
    await until(host, (p) => p.volume_db === -24, "volume -24 dB");
    await page.locator("#volume-db", { hasText: "−24.0 dB" }).waitFor();

    const orders = await page.locator("#order option").allTextContents();
    assert.deepEqual(orders, ["Default", "Repeat (playlist)", "Repeat (track)", "Random", "Shuffle (tracks)",
      "Shuffle (albums)", "Shuffle (folders)"]);
    await page.selectOption("#order", "Shuffle (albums)");
    await until(host, (p) => p.order === "Shuffle (albums)", "the order");

    await page.click("#btn-play");  // resumes
    await page.locator("#now-state", { hasText: "Playing" }).waitFor();
    await page.locator("#rows").focus();
    await page.locator(".row[data-index='3']").click();
    await page.keyboard.press("Enter");
    await page.locator("#now-title", { hasText: "The Lanterns - Low Tide" }).waitFor();
    await shot(page, "player-desktop");

    // Delete removes the selection (not the playing item's neighbours).
    await page.locator(".row[data-index='1']").click();
    await page.locator(".row[data-index='2']").click({ modifiers: ["Shift"] });
    await page.keyboard.press("Delete");
    await page.locator("#list-count", { hasText: "3 items" }).waitFor();
    const items = await host.api("GET", "/api/playlists/0/items?offset=0&count=10");
    assert.deepEqual(items.items.map((i) => i.title),
      ["The Lanterns - Northern Sky", "The Lanterns - Low Tide", "The Lanterns - Paper Boats"]);

    // The page's own title format, for the rows and the now-playing title; empty: the phone's.
    await page.fill("#display-script", "%title% (%album%)");
    await page.keyboard.press("Enter");
    await page.locator(".row[data-index='0'] .c-title", { hasText: "Northern Sky (Harbour Lights)" }).waitFor();
    await page.locator("#now-title", { hasText: "Low Tide (Harbour Lights)" }).waitFor();
    await page.fill("#display-script", "");
    await page.keyboard.press("Enter");
    await page.locator(".row[data-index='0'] .c-title", { hasText: "The Lanterns - Northern Sky" }).waitFor();
    assert.equal(await page.inputValue("#display-script"), "$if2(%artist% - %title%, %_filename_ext%)");
  }],

  ["playlists made, renamed and removed from the tabs", {}, async (browser, host) => {
    const page = await openPlayer(browser, host);
    page.on("dialog", (d) => d.type() === "prompt" ? d.accept(d.message().startsWith("Name") ? "Evening" : "Late evening") : d.accept());
    await page.click("#pl-new");
    await page.locator(".tab[aria-selected=true]", { hasText: "Evening" }).waitFor();
    await page.click("#pl-rename");
    await page.locator(".tab[aria-selected=true]", { hasText: "Late evening" }).waitFor();
    const lists = await host.api("GET", "/api/playlists");
    assert.deepEqual(lists.playlists.map((p) => p.name), ["Default", "Late evening"]);
    assert.equal(lists.active, 1);
    await page.locator(".tab", { hasText: "Default" }).click();
    await page.locator(".tab[aria-selected=true]", { hasText: "Default" }).waitFor();
    await page.locator(".tab", { hasText: "Late evening" }).click();
    await page.click("#pl-remove");
    await page.locator(".tab", { hasText: "Late evening" }).waitFor({ state: "detached" });
    assert.equal((await host.api("GET", "/api/playlists")).playlists.length, 1);
  }],

  ["a 65,535-item playlist scrolls to its end and plays its last item", {}, async (browser, host) => {
    const album = join(host.music, "The Lanterns", "Harbour Lights");
    const lines = [];
    for (let i = 0; i < 65535; ++i) lines.push(join(album, songs[i % 4][0]));
    lines[65534] = join(host.music, "Field Recordings", "Rain on the Roof.wav");
    writeFileSync(join(host.music, "everything.m3u"), lines.join("\n") + "\n");
    const added = await host.api("POST", "/api/playlists/0/items", { paths: [join(host.music, "everything.m3u")] });
    assert.equal(added.added, 65535);

    const page = await openPlayer(browser, host);
    const itemRequests = [];
    page.on("request", (r) => { if (r.url().includes("/items?")) itemRequests.push(r.url()); });
    await page.locator("#list-count", { hasText: "65,535 items" }).waitFor();
    await page.locator(".row[data-index='0'] .c-title", { hasText: "Harbour Lights" }).waitFor();
    await page.locator("#rows").focus();
    // Down a few pages with the wheel, then to the end with the keyboard.
    for (let i = 0; i < 5; ++i) await page.mouse.wheel(0, 2000);
    await page.keyboard.press("End");
    const last = page.locator(".row[data-index='65534']");
    await last.locator(".c-title", { hasText: "Anonymous - Rain on the Roof" }).waitFor();
    assert.ok(await last.isVisible());
    const drawn = await page.locator(".row").count();
    assert.ok(drawn < 80, `only the rows in sight are drawn (${drawn})`);
    assert.ok(itemRequests.length < 20, `only the rows in sight are fetched (${itemRequests.length} requests)`);
    await page.keyboard.press("Enter");
    await page.locator(".row.playing[data-index='65534']").waitFor();
    const p = await until(host, (p) => p.index === 65534, "the last item playing");
    assert.equal(p.title, "Anonymous - Rain on the Roof");
    await page.locator("#now-title", { hasText: "Rain on the Roof" }).waitFor();
    await shot(page, "playlist-long-desktop");
  }],

  ["the page follows what the phone does", { phone: true }, async (browser, host, phone) => {
    await host.api("POST", "/api/playlists/0/items", { paths: [join(host.music, "The Lanterns")] });
    await host.api("POST", "/api/playlists/0/items/0/play", {});
    const page = await openPlayer(browser, host);
    await page.locator("#now-title", { hasText: "Harbour Lights" }).waitFor();
    await page.locator("#now-state", { hasText: "Playing" }).waitFor();
    phone.send("PAUS");
    await page.locator("#now-state", { hasText: "Paused" }).waitFor();
    phone.send("NEXT");
    await page.locator("#now-title", { hasText: "The Lanterns - Northern Sky" }).waitFor();
    await page.locator(".row.playing[data-index='1']").waitFor();
    phone.send([..."VOLM"].map((c) => c.charCodeAt(0)).concat([0]));
    await page.locator("#volume-db", { hasText: "−100 dB" }).waitFor();
    phone.send("RMAL");
    await page.locator("#list-count", { hasText: "0 items" }).waitFor();
  }],

  ["a phone-sized screen: one column, large touch targets", {}, async (browser, host) => {
    await host.api("POST", "/api/playlists/0/items", { paths: [join(host.music, "The Lanterns"), join(host.music, "Field Recordings")] });
    await host.api("POST", "/api/playlists/0/items/1/play", {});
    await host.api("PUT", "/api/player/volume", { db: -8 });
    const page = await openPlayer(browser, host, true);
    await page.locator("#now-title", { hasText: "Northern Sky" }).waitFor();
    await page.locator(".row.playing[data-index='1']").waitFor();
    const width = await page.evaluate(() => document.scrollingElement.scrollWidth);
    assert.ok(width <= 390, `no sideways scrolling (${width}px wide)`);
    for (const id of ["#btn-previous", "#btn-play", "#btn-stop", "#btn-next", "#btn-random", "#add-files", "#order", "#media-session"]) {
      const box = await page.locator(id).boundingBox();
      assert.ok(box.height >= 44, `${id} is ${box.height}px high`);
    }
    const now = await page.locator("#now").boundingBox();
    const lists = await page.locator(".lists").boundingBox();
    assert.ok(lists.y >= now.y + now.height, "the playlist comes under the player");
    assert.ok(Math.abs(lists.width - now.width) < 1, "one column");
    await shot(page, "player-phone");
    await page.locator("#btn-play").tap();
    await page.locator("#now-state", { hasText: "Paused" }).waitFor();
    await page.locator(".row[data-index='3']").dblclick();
    await page.locator("#now-title", { hasText: "Paper Boats" }).waitFor();
    await page.locator(".lists").scrollIntoViewIfNeeded();
    await shot(page, "playlist-phone");
    await page.locator("#add-files").tap();
    await page.locator("#browser-list li.folder", { hasText: host.music }).tap();
    await page.locator("#browser-list li.folder", { hasText: "Field Recordings" }).waitFor();
    await shot(page, "browser-phone");
    await page.locator("#browser-close").tap();
    await page.locator("#connect-phone").tap();
    // On loopback no phone can reach the host: the panel says how to open it, with the real port.
    await page.locator("#connect-note", { hasText: "--http 0.0.0.0:" + new URL(host.base).port }).waitFor();
    assert.ok(await page.locator("#connect-code").isHidden(), "no code of an address a phone cannot open");
    await shot(page, "connect-loopback-phone");
    await page.locator("#connect-close").tap();
    for (const view of ["preferences", "console", "components", "titleformat"]) {
      await page.goto(host.base + "/#/" + view);
      await page.locator("#view-" + view).waitFor();
      if (view === "preferences") await page.locator(".tree a.selected").waitFor();
      await shot(page, view + "-phone");
    }
  }],

  ["the Connect a phone panel pairs a phone, which the preferences list and remove", { http: "0.0.0.0:0" }, async (browser, host) => {
    const page = await openPlayer(browser, host);
    await page.click("#connect-phone");
    const img = page.locator("#connect-code[src^='data:image/svg+xml']");
    await img.waitFor();
    const box = await img.boundingBox();
    assert.ok(box.width >= 200, "a code large enough for a camera");
    const pairing = await page.locator("#connect-url").getAttribute("href");
    assert.match(pairing, /\/pair\?code=[0-9a-f]{32}$/);
    assert.ok(!pairing.includes(host.token), "the code never carries the main token");
    await shot(page, "connect-desktop");
    // What a camera reads from the code as Chromium draws it: the one-time pairing address.
    const drawn = join(shots, "connect-code.png");
    await img.screenshot({ path: drawn });
    const scanned = spawnSync("zbarimg", ["--quiet", "--raw", "--nodbus", drawn], { encoding: "utf8", timeout: 30000 });
    assert.ok(!scanned.error, "zbarimg (zbar-tools, from scripts/install-deps) did not run: " + scanned.error);
    assert.equal(scanned.status, 0, "no code found in the panel's image: " + scanned.stderr);
    assert.equal(scanned.stdout.trim(), pairing);
    await page.click("#connect-close");

    // The phone opens it (here through the loopback address of the same port) and has the player.
    const phone = await browser.newContext({ viewport: { width: 390, height: 844 }, deviceScaleFactor: 2, isMobile: true, hasTouch: true,
      userAgent: "Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/126.0.0.0 Mobile Safari/537.36" });
    const phonePage = await phone.newPage();
    await phonePage.goto(host.base + pairing.slice(pairing.indexOf("/pair")));
    await phonePage.locator("#link-state.live").waitFor();
    assert.equal(new URL(phonePage.url()).pathname, "/");

    // The desktop's preferences list it; removing it locks the phone out, and its page says so.
    await page.goto(host.base + "/#/preferences");
    const row = page.locator("#devices li", { hasText: "Chrome on Android" });
    await row.waitFor();
    await shot(page, "devices-desktop");
    await row.locator("button", { hasText: "Remove" }).click();
    await page.locator("#devices-note", { hasText: "No device is paired" }).waitFor();
    await phonePage.locator("#access-lost").waitFor();
    await phonePage.locator("#link-state", { hasText: "no access" }).waitFor();
    await shot(phonePage, "access-lost-phone");
    await phone.close();
  }],

  ["the page tells the truth: long and right-to-left names, empty states, errors beside what failed, a dead host", {}, async (browser, host) => {
    const long = "A very long title that goes on " + "and on ".repeat(20) + "until the end";
    const rtl = "שירים ישנים";
    const folder = join(host.music, rtl, "אלבום");
    mkdirSync(folder, { recursive: true });
    mkdirSync(join(host.music, "Nothing here"), { recursive: true });
    writeWav(join(folder, "01 שיר.wav"), 90, { INAM: long, IART: "The Lanterns" });
    writeWav(join(folder, "02 " + "x".repeat(150) + ".wav"), 90, { INAM: "x".repeat(190) });

    // The empty playlist says what to do.
    const page = await openPlayer(browser, host);
    await page.locator("#rows-empty", { hasText: "This playlist is empty" }).waitFor();

    // Adding an empty folder: the error beside it, and the folder's path line stays.
    await page.click("#add-files");
    await page.locator("#browser-list li.folder", { hasText: host.music }).click();
    const empty = page.locator("#browser-list li.folder", { hasText: "Nothing here" });
    await empty.locator("button.add").click();
    await page.locator("#browser-error", { hasText: "Could not add Nothing here" }).waitFor();
    assert.equal(await page.locator("#browser-folder").textContent(), host.music);
    await shot(page, "add-error-desktop");
    await page.click("#browser-close");

    await host.api("POST", "/api/playlists/0/items", { paths: [folder] });
    await page.locator("#list-count", { hasText: "2 items" }).waitFor();
    await page.locator(".row[data-index='0']").dblclick();
    await page.locator("#now-title", { hasText: "until the end" }).waitFor();
    await page.locator("#seek[data-moving='yes']").waitFor();
    // A path's folders keep their order whatever their direction; titles take their own.
    const parts = await page.locator(".row[data-index='0'] .c-path bdi").allTextContents();
    assert.deepEqual(parts, [rtl, "אלבום", "01 שיר.wav"]);
    assert.equal(await page.locator(".row[data-index='0'] .c-path").getAttribute("dir"), "ltr");
    assert.equal(await page.locator(".row[data-index='0'] .c-title").getAttribute("dir"), "auto");
    assert.equal(await page.locator("#now-title").getAttribute("dir"), "auto");

    // No sideways scrolling at a laptop's width nor at a phone's.
    for (const [width, height, name] of [[1366, 768, "long-title-desktop"], [390, 844, "long-title-phone"]]) {
      await page.setViewportSize({ width, height });
      await page.locator(".row[data-index='1'] .c-title").waitFor();
      const wide = await page.evaluate(() => document.scrollingElement.scrollWidth);
      assert.ok(wide <= width, `${wide}px wide at ${width}px`);
      const title = await page.locator("#now-title").boundingBox();
      assert.ok(title.x + title.width <= width, "the title stays on screen");
      await shot(page, name);
    }
    await page.setViewportSize({ width: 1280, height: 860 });

    // The host stops: the page says so, greyed, with its bar still, and a retry.
    host.child.kill("SIGTERM");
    assert.equal(await host.exited, 0);
    await page.locator("#host-down").waitFor();
    await page.locator("#now-state", { hasText: "No connection to the host" }).waitFor();
    assert.ok(await page.locator("#view-player.host-down").count() === 1);
    assert.equal(await page.locator("#seek").getAttribute("data-moving"), "no", "no moving seek bar");
    assert.ok(await page.locator("#host-retry").isVisible());
    await shot(page, "host-down-desktop");
  }],

  ["a file that cannot be played says why beside its row and in the player line, until it plays", {}, async (browser, host) => {
    const broken = join(host.music, "Field Recordings", "Broken Tape.wav");
    writeFileSync(broken, "this is no audio at all\n".repeat(40));
    await host.api("POST", "/api/playlists/0/items", { paths: [broken, join(host.music, "Field Recordings", "Rain on the Roof.wav")] });
    const page = await openPlayer(browser, host);
    await page.locator("#list-count", { hasText: "2 items" }).waitFor();
    await page.locator(".row[data-index='0']").dblclick();
    // The broken file is skipped; the next one plays, and the page keeps the reason.
    const p = await until(host, (p) => p.failure && p.state === "playing", "a failure kept while the next track plays");
    assert.equal(p.failure.path, broken);
    assert.ok(p.failure.reason.length > 0);
    const consoleLines = (await host.api("GET", "/api/console")).lines.map((l) => l.text);
    assert.ok(consoleLines.some((l) => l.includes("Could not play " + broken + ": " + p.failure.reason)),
      "the same reason as the console's: " + consoleLines.join(" | "));
    await page.locator("#now-failure", { hasText: "Could not play Broken Tape.wav: " + p.failure.reason }).waitFor();
    const failedRow = page.locator(".row.failed[data-index='0']");
    await failedRow.locator(".row-failure", { hasText: p.failure.reason }).waitFor();
    assert.equal(await page.locator(".row.failed").count(), 1, "only the broken file's row");
    const items = await host.api("GET", "/api/playlists/0/items?offset=0&count=10");
    assert.equal(items.items[0].failure, p.failure.reason);
    assert.equal(items.items[1].failure, undefined);
    await shot(page, "play-failure-desktop");
    const phone = await openPlayer(browser, host, true);
    await phone.locator(".row.failed[data-index='0'] .row-failure").waitFor();
    await phone.locator("#now-failure").waitFor();
    await shot(phone, "play-failure-phone");
    await phone.context().close();

    // Closed by the user, the line stays closed; repaired and played, the file's reason is gone.
    await page.click("#now-failure-close");
    assert.ok(await page.locator("#now-failure").isHidden());
    writeWav(broken, 90, { INAM: "Broken Tape", IART: "Anonymous" });
    await page.locator(".row[data-index='0']").dblclick();
    await until(host, (p) => p.failure === null && p.index === 0 && p.state === "playing", "the repaired file playing");
    await page.locator(".row.playing[data-index='0']:not(.failed)").waitFor();
    assert.equal(await page.locator(".row-failure").count(), 0);
  }],

  ["the lock screen (Media Session): opt-in, what plays, and its actions steer the host", {}, async (browser, host) => {
    await host.api("POST", "/api/playlists/0/items", { paths: [join(host.music, "The Lanterns")] });
    const context = await browser.newContext({ viewport: { width: 390, height: 844 }, deviceScaleFactor: 2, isMobile: true, hasTouch: true });
    // What the page gives the browser's media session: its action handlers, kept for the test to
    // call as the lock screen would, and the picture's fetches.
    await context.addInitScript(() => {
      window.mediaHandlers = {};
      const set = navigator.mediaSession.setActionHandler.bind(navigator.mediaSession);
      navigator.mediaSession.setActionHandler = (action, handler) => {
        if (handler) window.mediaHandlers[action] = handler; else delete window.mediaHandlers[action];
        set(action, handler);
      };
    });
    const page = await context.newPage();
    page.on("pageerror", (e) => console.error("page error:", e.message));
    const artAsked = [];
    page.on("response", (r) => { if (r.url().endsWith("/api/player/art")) artAsked.push(r.status()); });
    await page.goto(host.url + "#/player");
    await page.locator("#link-state.live").waitFor();
    const session = () => page.evaluate(() => ({
      title: navigator.mediaSession.metadata && navigator.mediaSession.metadata.title,
      artist: navigator.mediaSession.metadata && navigator.mediaSession.metadata.artist,
      album: navigator.mediaSession.metadata && navigator.mediaSession.metadata.album,
      artwork: navigator.mediaSession.metadata && navigator.mediaSession.metadata.artwork.length,
      state: navigator.mediaSession.playbackState,
      handlers: Object.keys(window.mediaHandlers).sort(),
      silence: document.getElementById("media-session-audio") ? !document.getElementById("media-session-audio").paused : null,
    }));
    const sessionUntil = async (done, what) => {
      for (let i = 0; i < 400; ++i) {
        const s = await session();
        if (done(s)) return s;
        await page.waitForTimeout(25);
      }
      throw new Error("the media session never showed " + what + ": " + JSON.stringify(await session()));
    };

    // Off until the user asks: no handlers, no metadata, no sound.
    await host.api("POST", "/api/playlists/0/items/0/play", {});
    await page.locator("#now-title", { hasText: "Harbour Lights" }).waitFor();
    const off = await session();
    assert.deepEqual(off.handlers, []);
    assert.equal(off.title, null);
    assert.equal(off.silence, null, "no audio element while off");
    await page.locator("#media-session", { hasText: "Lock screen: Off" }).tap();
    await page.locator("#media-session[aria-pressed=true]", { hasText: "Lock screen: On" }).waitFor();
    const on = await sessionUntil((s) => s.title === "Harbour Lights" && s.silence, "the playing track");
    assert.equal(on.artist, "The Lanterns");
    assert.equal(on.album, "Harbour Lights");
    assert.equal(on.state, "playing");
    assert.deepEqual(on.handlers, ["nexttrack", "pause", "play", "previoustrack", "seekbackward", "seekforward", "seekto", "stop"]);
    // The picture is asked for once per track; without one (404) there is none, and no error.
    await sessionUntil(() => artAsked.length >= 1, "the picture asked for");
    assert.equal(on.artwork, 0);
    await shot(page, "media-session-on-phone");

    // The lock screen's buttons, as the browser calls them.
    const act = (action, details = {}) => page.evaluate(([a, d]) => window.mediaHandlers[a]({ action: a, ...d }), [action, details]);
    await act("pause");
    await until(host, (p) => p.state === "paused", "paused from the lock screen");
    await sessionUntil((s) => s.state === "paused" && s.silence === false, "paused, its sound paused");
    await act("play");
    await until(host, (p) => p.state === "playing", "playing from the lock screen");
    await act("nexttrack");
    await until(host, (p) => p.index === 1, "the next track");
    await sessionUntil((s) => s.title === "Northern Sky", "the next track's title");
    await act("previoustrack");
    await until(host, (p) => p.index === 0, "the previous track");
    await until(host, (p) => p.can_seek, "a seekable track");
    await act("seekto", { seekTime: 42 });
    await until(host, (p) => p.position >= 41.9 && p.position < 44, "the position 42");
    await act("seekforward", { seekOffset: 20 });
    await until(host, (p) => p.position >= 61.9 && p.position < 65, "20 seconds on");
    await act("seekbackward", {});
    await until(host, (p) => p.position >= 51.9 && p.position < 55, "10 seconds back");
    await act("stop");
    await until(host, (p) => p.state === "stopped", "stopped from the lock screen");
    await sessionUntil((s) => s.state === "none" && s.title === null && s.silence === false, "nothing playing");

    // Kept for the next visit; switched off, the handlers go.
    await page.reload();
    await page.locator("#link-state.live").waitFor();
    await page.locator("#media-session[aria-pressed=true]").waitFor();
    assert.equal((await session()).handlers.length, 8);
    await page.locator("#media-session").tap();
    await page.locator("#media-session[aria-pressed=false]").waitFor();
    assert.deepEqual((await session()).handlers, []);
    assert.equal(await page.evaluate(() => localStorage.getItem("pelorine-media-session")), "off");
  }],

  ["queue editing: play next, multi-select, up and down, drag, remove; a select mode on a phone", {}, async (browser, host) => {
    await host.api("POST", "/api/playlists/0/items", { paths: [join(host.music, "The Lanterns"), join(host.music, "Field Recordings")] });
    const order = async () => (await host.api("GET", "/api/playlists/0/items?offset=0&count=10")).items.map((i) => i.title.replace(/^.* - /, ""));
    const page = await openPlayer(browser, host);
    await page.locator("#list-count", { hasText: "5 items" }).waitFor();
    assert.ok(await page.locator("#move-actions").isVisible(), "the embedded player moves items");
    await page.locator(".row[data-index='0']").dblclick();
    await page.locator("#now-title", { hasText: "Harbour Lights" }).waitFor();

    // Play next: the chosen item goes right after the playing one.
    await page.locator(".row[data-index='4']").click();
    await page.locator("#play-next:not([disabled])").click();
    await page.locator(".row.selected[data-index='1'] .c-title", { hasText: "Rain on the Roof" }).waitFor();
    assert.deepEqual(await order(), ["Harbour Lights", "Rain on the Roof", "Northern Sky", "Low Tide", "Paper Boats"]);

    // Two picked with ctrl, moved up together.
    await page.locator(".row[data-index='2']").click();
    await page.locator(".row[data-index='4']").click({ modifiers: ["Control"] });
    await page.click("#move-up");
    await page.locator(".row.selected[data-index='2'] .c-title", { hasText: "Paper Boats" }).waitFor();
    assert.deepEqual(await order(), ["Harbour Lights", "Northern Sky", "Paper Boats", "Rain on the Roof", "Low Tide"]);
    await shot(page, "queue-moved-desktop");

    // Dragged: the first row to the end.
    await page.locator(".row[data-index='0']").click();
    await page.locator(".row[data-index='0']").dragTo(page.locator(".row[data-index='4']"), { targetPosition: { x: 20, y: 30 } });
    await page.locator(".row.selected[data-index='4'] .c-title", { hasText: "Harbour Lights" }).waitFor();
    assert.deepEqual(await order(), ["Northern Sky", "Paper Boats", "Rain on the Roof", "Low Tide", "Harbour Lights"]);
    assert.equal((await host.api("GET", "/api/player")).index, 4, "the playing item went with its row");

    // Shift selects a range; Remove takes it.
    await page.locator(".row[data-index='1']").click();
    await page.locator(".row[data-index='2']").click({ modifiers: ["Shift"] });
    await page.click("#remove-selected");
    await page.locator("#list-count", { hasText: "3 items" }).waitFor();
    assert.deepEqual(await order(), ["Northern Sky", "Low Tide", "Harbour Lights"]);

    // A phone: a select mode for several rows, and Down instead of dragging.
    const phone = await openPlayer(browser, host, true);
    await phone.locator(".row[data-index='2']").waitFor();
    assert.equal(await phone.locator(".row[data-index='0']").getAttribute("draggable"), "false");
    await phone.locator("#select-mode").tap();
    await phone.locator(".row[data-index='0']").tap();
    await phone.locator(".row[data-index='1']").tap();
    await phone.locator("#move-down:not([disabled])").tap();
    await phone.locator(".row.selected[data-index='2'] .c-title", { hasText: "Low Tide" }).waitFor();
    assert.deepEqual(await order(), ["Harbour Lights", "Northern Sky", "Low Tide"]);
    await shot(phone, "queue-select-phone");
  }],

  ["find in a playlist: the host's matches, without case or accents, played from the filter", {}, async (browser, host) => {
    writeWav(join(host.music, "Field Recordings", "Café Noise.wav"), 90, { INAM: "Café Noise", IART: "Anonymous" });
    await host.api("POST", "/api/playlists/0/items", { paths: [join(host.music, "The Lanterns"), join(host.music, "Field Recordings")] });
    const page = await openPlayer(browser, host);
    await page.locator("#list-count", { hasText: "6 items" }).waitFor();
    // "/" goes to the filter box from anywhere on the page.
    await page.locator("body").press("/");
    assert.equal(await page.evaluate(() => document.activeElement.id), "filter");
    await page.keyboard.type("CAFE");
    await page.locator("#list-count", { hasText: "1 item matches" }).waitFor();
    await page.locator(".row[data-index='0'] .c-title", { hasText: "Café Noise" }).waitFor();
    assert.equal(await page.locator(".row[data-index='0'] .c-num").textContent(), "5", "the row shows its place in the playlist");
    await shot(page, "filter-desktop");
    await page.locator(".row[data-index='0']").dblclick();
    await page.locator("#now-title", { hasText: "Café Noise" }).waitFor();
    assert.equal((await host.api("GET", "/api/player")).index, 4);
    // A file name matches too; nothing that matches says so; Esc shows the whole list again.
    await page.fill("#filter", "02 northern");
    await page.locator("#list-count", { hasText: "1 item matches" }).waitFor();
    await page.fill("#filter", "no such song");
    await page.locator("#rows-empty", { hasText: "No item of this playlist matches" }).waitFor();
    await page.locator("#filter").press("Escape");
    await page.locator("#list-count", { hasText: "6 items" }).waitFor();
  }],

  ["dark pages (the system's choice and the switch) and the player's keys", {}, async (browser, host) => {
    await host.api("POST", "/api/playlists/0/items", { paths: [join(host.music, "The Lanterns")] });
    const page = await openPlayer(browser, host);
    const background = () => page.evaluate(() => getComputedStyle(document.body.parentElement).backgroundColor);
    const light = await background();
    await page.emulateMedia({ colorScheme: "dark" });
    await page.locator("html.dark").waitFor({ state: "attached" });
    assert.notEqual(await background(), light, "the system's dark choice darkens the pages");
    await page.locator(".row[data-index='3']").waitFor();
    await shot(page, "dark-desktop");
    // The switch: Auto, then Dark, then Light, kept for the next visit.
    await page.click("#theme");
    assert.equal(await page.locator("#theme").textContent(), "Theme: Dark");
    await page.click("#theme");
    await page.locator("html:not(.dark)").waitFor({ state: "attached" });
    await page.reload();
    await page.locator("#link-state.live").waitFor();
    assert.equal(await page.locator("#theme").textContent(), "Theme: Light");
    await page.click("#theme");  // back to Auto: dark, as the system says
    await page.locator("html.dark").waitFor({ state: "attached" });

    // The keys, from the page itself (not a field, nor the button last clicked).
    await page.evaluate(() => document.activeElement.blur());
    await page.locator("body").press("Space");
    await page.locator("#now-state", { hasText: "Playing" }).waitFor();
    await page.locator("body").press("n");
    await page.locator("#now-title", { hasText: "Northern Sky" }).waitFor();
    await page.locator("body").press("p");
    await page.locator("#now-title", { hasText: "Harbour Lights" }).waitFor();
    await page.locator("body").press("ArrowDown");
    await page.locator("#volume-db", { hasText: "−2.0 dB" }).waitFor();
    await page.locator("body").press("Space");
    await page.locator("#now-state", { hasText: "Paused" }).waitFor();
    await page.locator("body").press("?");
    await page.locator("#keys").waitFor();
    await shot(page, "keys-dark-desktop");
    await page.keyboard.press("Escape");
    await page.locator("#keys").waitFor({ state: "hidden" });

    const phone = await openPlayer(browser, host, true);
    await phone.emulateMedia({ colorScheme: "dark" });
    await phone.locator("html.dark").waitFor({ state: "attached" });
    await shot(phone, "dark-phone");
  }],
  ["a database that refuses writes: the banner on the player and the preferences, gone once stored again",
    { faultVfs: true }, async (browser, host) => {
    const page = await openPlayer(browser, host);
    assert.equal(await page.locator("#store-banner").isHidden(), true);
    writeFileSync(host.faultControl, "full");
    const refused = await fetch(host.base + "/api/player/volume", {
      method: "PUT",
      headers: { Authorization: "Bearer " + host.token, "Content-Type": "application/json" },
      body: JSON.stringify({ db: -30 }),
    });
    assert.equal(refused.status, 507);
    await page.locator("#store-banner", { hasText: "database or disk is full" }).waitFor();
    await shot(page, "player-not-kept-desktop");
    await page.goto(host.base + "/#/preferences");
    await page.locator("#view-preferences").waitFor();
    await page.locator("#store-banner", { hasText: "Changes are not being kept" }).waitFor();
    writeFileSync(host.faultControl, "ok");
    const stored = await host.api("PUT", "/api/player/volume", { db: -30 });
    assert.equal(stored.volume_db, -30);
    await page.locator("#store-banner").waitFor({ state: "hidden" });
  }],
];

const browser = await launchChromium(executablePath);
let failed = 0;
const only = process.env.PLAYER_TEST_ONLY;
for (const [name, options, run] of cases) {
  if (only && !name.includes(only)) continue;
  if (options.faultVfs && !faultVfs) {
    console.log("ok - " + name + " # SKIP PELORINE_FAULT_VFS is not set");
    continue;
  }
  const phone = options.phone ? await openPhone() : null;
  let host = null;
  try {
    const faultControl = options.faultVfs ? join(mkdtempSync(join(tmpdir(), "pelorine-fault-")), "control") : null;
    const env = faultControl ? { LD_PRELOAD: faultVfs, FAULT_VFS_CONTROL: faultControl } : {};
    host = await Host.start(pelorine, { http: options.http, settings: phone ? ["auto_connect=1", "com_port=" + phone.path] : [], env });
    host.faultControl = faultControl;
    writeMusic(host.music);
    if (phone) await host.out.wait(/Activated/);
    await run(browser, host, phone);
    console.log("ok - " + name);
  } catch (e) {
    ++failed;
    console.log("not ok - " + name + "\n" + (e.stack || e));
  } finally {
    for (const c of browser.contexts()) await c.close();
    if (host) {
      const code = await host.stop();
      if (code !== 0) {
        ++failed;
        console.log("not ok - " + name + ": the host exited with " + code);
      }
    }
    if (phone) phone.close();
  }
}
await browser.close();
console.log(failed ? `${failed} failed` : "all passed");
process.exit(failed ? 1 : 0);
