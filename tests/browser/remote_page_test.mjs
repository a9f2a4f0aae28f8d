// The phone remote page (/remote/) in Debian's Chromium at phone size, driving the real
// `pelorine` through a stand-in for navigator.serial bridged to the pty the host holds as its
// port: connect, the playing title, pause, next, volume, play from the playlist, browse and play a
// file, the host going away and coming back; then a bridge throttled to a phone's 80 kB/s with a
// library of 100,000 files, whose listing streams onto the screen while the page answers taps.
// Usage: node remote_page_test.mjs PELORINE SCREENSHOT_DIR
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launchChromium, requireChromium, screenshots, testArguments } from "./chromium.mjs";
import { Host } from "./host.mjs";
import { openPtyLink, streamsOf } from "./pty_link.mjs";
import { bridgeSerial } from "./serial_standin.mjs";
import { writeWav } from "./wav.mjs";
import { phone_client } from "../../player/web/assets/remote/protocol.js";

const [pelorine, shots] = testArguments("remote_page_test.mjs");
const executablePath = requireChromium();
const shot = screenshots(shots);
const phone = { viewport: { width: 390, height: 844 }, deviceScaleFactor: 2, isMobile: true, hasTouch: true };
/// A hang guard for waits on the page, not a timing.
const guard = { timeout: 30000 };

function writeMusic(music) {
  mkdirSync(join(music, "Album"), { recursive: true });
  mkdirSync(join(music, "Other"), { recursive: true });
  writeWav(join(music, "Album", "01 a.wav"), 120, { INAM: "Alpha" });
  writeWav(join(music, "Album", "02 b.wav"), 120, { INAM: "Bravo" });
  writeWav(join(music, "Album", "03 c.wav"), 120, { INAM: "Charlie" });
  writeWav(join(music, "Other", "04 d.wav"), 120, { INAM: "Delta" });
}

/// 100 artists of 10 albums of 100 files: 101,101 records, some 3.5 MB of listing. The files are
/// empty: a listing names every file, whatever it holds.
function writeLibrary(music) {
  for (let a = 0; a < 100; a++)
    for (let b = 0; b < 10; b++) {
      const dir = join(music, `Artist ${String(a).padStart(3, "0")}`, `Album ${b}`);
      mkdirSync(dir, { recursive: true });
      for (let t = 0; t < 100; t++) writeFileSync(join(dir, `${String(t).padStart(2, "0")} A track title of some length.wav`), "");
    }
}

/// What a failed run must still end: hosts and pty relays.
const running = new Set();
async function startHost(link, prepare) {
  const h = await Host.start(pelorine, { settings: ["com_port=" + link.path, "auto_connect=1", "title_format=%title%"], prepare });
  running.add(h);
  await h.out.wait(/Connected\./);
  return h;
}
async function stopHost(h) {
  running.delete(h);
  await h.stop();
}
async function openLink(path) {
  const l = await openPtyLink(path);
  running.add(l);
  return l;
}

/// Runs f with a phone client of the test's own on the link (before the page holds it).
async function withPhone(link, f) {
  const c = new phone_client(streamsOf(link));
  try {
    return await f(c);
  } finally {
    await c.release();
  }
}

/// Asks until done(answer); bounded by the number of tries (a hang guard, generous for a loaded machine).
async function until(ask, done, what, tries = 1200) {
  let last;
  for (let i = 0; i < tries; i++) {
    last = await ask();
    if (done(last)) return last;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`never reached: ${what}; last ${JSON.stringify(last)}`);
}

const folder = mkdtempSync(join(tmpdir(), "pelorine-remote-page-"));
const browser = await launchChromium(executablePath);
let failed = false;
try {
  // --- The remote over a link at full speed ---
  const link = await openLink(join(folder, "phone"));
  let host = await startHost(link, writeMusic);
  await withPhone(link, async (c) => {
    await c.add(host.music + "\\Album");
    await until(() => c.playlist_length(), (n) => n === 3, "the album is added");
    await c.select(0);
    await until(() => c.info(), (i) => i.title === "Alpha", "Alpha plays");
  });
  const context = await browser.newContext(phone);
  context.setDefaultTimeout(guard.timeout);
  const bridge = await bridgeSerial(context, link);
  const page = await context.newPage();
  page.on("pageerror", (e) => console.error("page error:", e.message));
  if (process.env.REMOTE_DEBUG) page.on("console", (m) => console.error("page:", m.text()));
  await page.goto(host.base + "/remote/?token=" + host.token);
  await page.getByRole("button", { name: "Connect", exact: true }).click();
  assert.deepEqual(await page.evaluate(() => window.__serial.requested),
    { filters: [{ bluetoothServiceClassId: "00001101-0000-1000-8000-00805f9b34fb" }] });
  await page.locator("#link", { hasText: "Connected" }).waitFor(guard);
  await page.locator("#title", { hasText: "Alpha" }).waitFor(guard);
  await page.locator("#state", { hasText: "Playing" }).waitFor(guard);
  await shot(page, "remote-now-playing");

  const player = () => host.api("GET", "/api/player");
  await page.getByRole("button", { name: "Pause", exact: true }).click();
  await page.locator("#state", { hasText: "Paused" }).waitFor(guard);
  assert.equal((await player()).state, "paused");
  await page.getByRole("button", { name: "Play", exact: true }).click();
  await page.locator("#state", { hasText: "Playing" }).waitFor(guard);
  await page.getByRole("button", { name: "Next", exact: true }).click();
  await page.locator("#title", { hasText: "Bravo" }).waitFor(guard);
  await page.getByRole("button", { name: "Previous", exact: true }).click();
  await page.locator("#title", { hasText: "Alpha" }).waitFor(guard);

  const volume = page.getByRole("slider", { name: "Volume" });
  await volume.fill("64");
  await until(player, (p) => p.volume_db < -1, "the volume goes down");
  await volume.fill("255");
  await until(player, (p) => p.volume_db === 0, "full volume");

  await page.getByRole("radio", { name: "Shuffle", exact: true }).click();
  await until(player, (p) => p.order === "Shuffle (tracks)", "shuffle");
  await page.getByRole("radio", { name: "Default", exact: true }).click();
  await until(player, (p) => p.order === "Default", "default order");

  await page.getByRole("button", { name: "Playlist", exact: true }).click();
  await page.getByRole("button", { name: "Charlie", exact: true }).click();
  await page.locator("#playlist li.playing", { hasText: "Charlie" }).waitFor(guard);
  await until(player, (p) => p.title === "Charlie", "Charlie plays");
  await shot(page, "remote-playlist");

  await page.getByRole("button", { name: "Folders", exact: true }).click();
  await page.getByRole("button", { name: "Other", exact: true }).click();
  await page.locator("#folder-path", { hasText: "\\Other" }).waitFor(guard);
  await page.getByRole("button", { name: "04 d.wav", exact: true }).click();
  await until(player, (p) => p.title === "Delta", "the file plays");
  await shot(page, "remote-folders");
  await page.getByRole("button", { name: "Add 04 d.wav", exact: true }).click();
  await until(async () => (await withPlaylistLength(page)), (n) => n === 5, "the file is added");

  await page.getByRole("button", { name: "Details", exact: true }).click();
  await page.locator("#bitrate", { hasText: "128 kbit/s" }).waitFor(guard);
  await shot(page, "remote-details");

  await page.getByRole("button", { name: "Now playing", exact: true }).click();
  await page.getByRole("button", { name: "Stop", exact: true }).click();
  await page.locator("#state", { hasText: "Stopped" }).waitFor(guard);

  // The host goes away: the Bluetooth link drops, the page says so and shows nothing as live.
  await stopHost(host);
  await page.evaluate(() => window.__serial.lose());
  await page.locator("#link", { hasText: "lost" }).waitFor(guard);
  await page.locator("#state", { hasText: "Not connected" }).waitFor(guard);
  assert.equal(await page.getByRole("button", { name: "Next", exact: true }).isDisabled(), true);
  await shot(page, "remote-link-lost");
  // ... and comes back: the page reconnects by itself.
  host = await startHost(link, writeMusic);
  await page.evaluate(() => window.__serial.back());
  await page.locator("#link", { hasText: "Connected" }).waitFor(guard);
  await page.locator("#state", { hasText: "Stopped" }).waitFor(guard);
  assert.equal(await page.getByRole("button", { name: "Next", exact: true }).isDisabled(), false);
  await page.getByRole("button", { name: "Play", exact: true }).click();
  await until(() => player(), (p) => p.state === "stopped", "nothing to play: stays stopped", 3);
  await context.close();
  bridge.close();
  await stopHost(host);
  running.delete(link);
  await link.close();

  // --- A phone's Bluetooth rate and a library of 100,000 files ---
  const slow = await openLink(join(folder, "slow-phone"));
  host = await startHost(slow, writeLibrary);
  const slow_context = await browser.newContext(phone);
  slow_context.setDefaultTimeout(guard.timeout);
  const slow_bridge = await bridgeSerial(slow_context, slow, { rate: 80000 });
  const p2 = await slow_context.newPage();
  p2.on("pageerror", (e) => console.error("page error:", e.message));
  await p2.goto(host.base + "/remote/?token=" + host.token);
  await p2.getByRole("button", { name: "Connect", exact: true }).click();
  await p2.locator("#link", { hasText: "Connected" }).waitFor(guard);
  await p2.getByRole("button", { name: "Folders", exact: true }).click();
  // The first folder is on screen while the listing is still coming, with its progress.
  await p2.getByRole("button", { name: "Artist 000", exact: true }).waitFor(guard);
  const progress = p2.locator("#folder-progress");
  await progress.locator("span", { hasText: "entries" }).waitFor(guard);
  assert.equal(await progress.isVisible(), true, "the listing is still draining");
  await shot(p2, "remote-folders-streaming");
  // Taps are answered meanwhile: into a folder that has arrived, to another screen and back.
  await p2.getByRole("button", { name: "Artist 000", exact: true }).click();
  await p2.locator("#folder-path", { hasText: "Artist 000" }).waitFor(guard);
  await p2.getByRole("button", { name: "Album 0", exact: true }).click();
  await p2.getByRole("button", { name: "00 A track title of some length.wav", exact: true }).waitFor(guard);
  await p2.getByRole("button", { name: "Now playing", exact: true }).click();
  await p2.locator("#now").waitFor(guard);
  await p2.getByRole("button", { name: "Folders", exact: true }).click();
  assert.equal(await progress.isVisible(), true, "the listing is still draining after the taps");
  assert.ok(slow_bridge.pending() > 0 || (await progress.isVisible()));
  // The whole listing comes (some 40 s at this rate), and is kept for the next visit.
  await progress.waitFor({ state: "hidden", timeout: 120000 });
  await p2.getByRole("button", { name: "Up", exact: true }).click();
  await p2.getByRole("button", { name: "Up", exact: true }).click();
  assert.equal(await p2.locator("#folder-rows li").count(), 100);
  await p2.getByRole("button", { name: "Artist 099", exact: true }).waitFor(guard);
  await p2.close();
  const p3 = await slow_context.newPage();
  await p3.goto(host.base + "/remote/");
  await p3.getByRole("button", { name: "Folders", exact: true }).click();
  await p3.getByRole("button", { name: "Artist 099", exact: true }).waitFor(guard);
  assert.equal(await p3.locator("#folder-progress").isVisible(), false, "from the cache, with no listing");
  await p3.locator("#folder-note", { hasText: "last listing" }).waitFor(guard);
  await shot(p3, "remote-folders-cached");
  await slow_context.close();
  slow_bridge.close();
  await stopHost(host);
  running.delete(slow);
  await slow.close();
} catch (e) {
  failed = true;
  console.error(e);
} finally {
  for (const r of running) await (r.stop ? r.stop() : r.close()).catch(() => {});
  await browser.close();
  rmSync(folder, { recursive: true, force: true });
}

/// The playlist's length as the page's Details screen shows it.
async function withPlaylistLength(page) {
  await page.getByRole("button", { name: "Details", exact: true }).click();
  await page.getByRole("button", { name: "Reload", exact: true }).click();
  const text = await page.locator("#entries").textContent();
  await page.getByRole("button", { name: "Folders", exact: true }).click();
  return Number(text);
}

process.exit(failed ? 1 : 0);
