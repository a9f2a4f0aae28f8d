// Browser tests of the library page: a real `pelorine` whose music folder the test fills while it
// runs (so the library finds the files by watching), and the system's Chromium driven by
// Playwright. Usage: node library_test.mjs PELORINE SCREENSHOT_DIR
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { launchChromium, requireChromium, screenshots, testArguments } from "./chromium.mjs";
import { Host } from "./host.mjs";
import { writeWav } from "./wav.mjs";

const [pelorine, shots] = testArguments("library_test.mjs");
const executablePath = requireChromium();
const shot = screenshots(shots);

// [artist, album, title, file]
const tracks = [
  ["The Lanterns", "Harbour Lights", "Harbour Lights", "01.wav"],
  ["The Lanterns", "Harbour Lights", "Northern Sky", "02.wav"],
  ["The Lanterns", "Low Tide", "Paper Boats", "01.wav"],
  ["Zoë Quartet", "Café Sessions", "Blue Hour", "01.wav"],
  ["Zoë Quartet", "Café Sessions", "Rain on the Roof", "02.wav"],
];
function writeMusic(music) {
  for (const [artist, album, title, file] of tracks) {
    const folder = join(music, artist, album);
    mkdirSync(folder, { recursive: true });
    writeWav(join(folder, file), 30, { INAM: title, IART: artist, IPRD: album });
  }
}

async function openLibrary(browser, host, phoneSized) {
  const context = await browser.newContext(phoneSized
    ? { viewport: { width: 390, height: 844 }, deviceScaleFactor: 2, isMobile: true, hasTouch: true }
    : { viewport: { width: 1280, height: 860 } });
  const page = await context.newPage();
  page.on("pageerror", (e) => console.error("page error:", e.message));
  await page.goto(host.url + "#/library");
  await page.locator("#link-state.live").waitFor();
  return page;
}

async function until(host, done, what) {
  for (let i = 0; i < 2000; ++i) {
    const p = await host.api("GET", "/api/player");
    if (done(p)) return p;
    await new Promise((r) => setTimeout(r, 5));
  }
  throw new Error("the player never reached: " + what);
}

const browser = await launchChromium(executablePath);
let failed = 0;
const host = await Host.start(pelorine);
try {
  const page = await openLibrary(browser, host, false);
  await page.locator("#lib-artists li.empty").waitFor();
  await shot(page, "library-empty-desktop");
  writeMusic(host.music);
  // The files written while the page is open arrive through the library's watch.
  await page.locator("#lib-state", { hasText: "5 tracks · 2 artists · 3 albums" }).waitFor();
  await page.getByRole("listitem", { name: "The Lanterns" }).click();
  await page.locator("#lib-albums li", { hasText: "Low Tide" }).waitFor();
  assert.deepEqual(await page.locator("#lib-albums li .lib-name bdi").allTextContents(), ["Harbour Lights", "Low Tide"]);
  await page.locator("#lib-tracks li", { hasText: "Paper Boats" }).waitFor();
  await page.getByRole("listitem", { name: "Harbour Lights" }).first().click();
  await page.locator("#lib-tracks-title", { hasText: "Harbour Lights" }).waitFor();
  assert.equal(await page.locator("#lib-tracks li").count(), 2);
  await page.click("#lib-play-all");
  await until(host, (p) => p.state === "playing" && p.title.includes("Harbour Lights"), "the album playing");
  await shot(page, "library-album-desktop");

  // Search as you type: accents and case ignored, words in any order.
  await page.fill("#lib-search", "cafe zoe");
  await page.locator("#lib-tracks-title", { hasText: "2 matches" }).waitFor();
  await page.fill("#lib-search", "RAIN");
  await page.locator("#lib-tracks-title", { hasText: "1 match" }).waitFor();
  await page.getByRole("button", { name: "Play Rain on the Roof" }).click();
  await until(host, (p) => p.state === "playing" && p.title.includes("Rain on the Roof"), "the search result playing");
  const items = await host.api("GET", "/api/playlists/0/items?offset=0&count=10");
  assert.equal(items.count, 3);
  await shot(page, "library-search-desktop");

  const phone = await openLibrary(browser, host, true);
  await phone.locator("#lib-state", { hasText: "5 tracks" }).waitFor();
  await phone.getByRole("listitem", { name: "Zoë Quartet" }).click();
  await phone.locator("#lib-tracks li", { hasText: "Blue Hour" }).waitFor();
  await shot(phone, "library-phone", { fullPage: true });
  const width = await phone.evaluate(() => document.documentElement.scrollWidth);
  assert.ok(width <= 390, "the phone page scrolls sideways: " + width + " px");
  console.log("ok - the library page browses, searches and plays");
} catch (e) {
  ++failed;
  console.log("not ok - the library page\n" + (e.stack || e));
} finally {
  await browser.close();
  const code = await host.stop();
  if (code !== 0) {
    ++failed;
    console.log("not ok - the host exited with " + code);
  }
}
console.log(failed ? `${failed} failed` : "all passed");
process.exit(failed ? 1 : 0);
