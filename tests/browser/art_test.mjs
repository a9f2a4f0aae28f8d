// Browser tests of album art on the player's page: a real `pelorine` with real files holding
// pictures (written by tests/support/art_file_tool with Debian's encoders and tagging tools), the
// picture of what plays and the rows' small ones, placeholders where there is none or it is
// broken, and rows that ask for their pictures only once in sight.
// Usage: node art_test.mjs PELORINE SCREENSHOT_DIR   (PELORINE_ART_TOOL names the file tool)
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync, truncateSync, statSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import { launchChromium, requireChromium, screenshots, testArguments } from "./chromium.mjs";
import { Host } from "./host.mjs";

const [pelorine, shots] = testArguments("art_test.mjs");
const tool = process.env.PELORINE_ART_TOOL;
if (!tool) {
  console.error("PELORINE_ART_TOOL must name tests/support's art_file_tool");
  process.exit(2);
}
const executablePath = requireChromium();
const shot = screenshots(shots);

const files = ["Sea/01 Tide.flac", "Sea/02 Foam.mp3", "Hills/03 Wind.ogg", "Broken/04 Cut.opus"];
function writeMusic(music) {
  for (const d of ["Sea", "Hills", "Broken"]) mkdirSync(join(music, d), { recursive: true });
  execFileSync(tool, ["audio", join(music, files[0]), "1600x1600", "2255aa"]);
  execFileSync("metaflac", ["--set-tag=ARTIST=Ann", "--set-tag=ALBUM=Sea", join(music, files[0])]);
  execFileSync(tool, ["audio", join(music, files[1])]);
  execFileSync(tool, ["audio", join(music, files[2])]);
  execFileSync(tool, ["picture", join(music, "Hills", "cover.png"), "300x300", "e07020"]);
  execFileSync(tool, ["audio", join(music, files[3])]);
  // A cover cut short: a JPEG's first bytes, and then nothing.
  const cut = join(music, "Broken", "folder.jpg");
  execFileSync(tool, ["picture", cut, "400x400", "888888"]);
  truncateSync(cut, Math.floor(statSync(cut).size / 3));
}

/// The colour at the middle of an image element, as the page drew it.
const middleColour = (page, selector) => page.locator(selector).evaluate((img) => {
  const c = document.createElement("canvas");
  c.width = img.naturalWidth;
  c.height = img.naturalHeight;
  const g = c.getContext("2d");
  g.drawImage(img, 0, 0);
  const d = g.getImageData(c.width >> 1, c.height >> 1, 1, 1).data;
  return [d[0], d[1], d[2]];
});
function near(got, want, what) {
  assert.ok(got.every((v, i) => Math.abs(v - want[i]) <= 12), `${what}: ${got} is not near ${want}`);
}

async function openPlayer(browser, host, phoneSized, requests) {
  const context = await browser.newContext(phoneSized
    ? { viewport: { width: 390, height: 844 }, deviceScaleFactor: 2, isMobile: true, hasTouch: true }
    : { viewport: { width: 1280, height: 860 } });
  const page = await context.newPage();
  page.on("pageerror", (e) => console.error("page error:", e.message));
  if (requests) page.on("request", (r) => { if (/\/art(\?|$)/.test(r.url())) requests.push(r.url()); });
  await page.goto(host.url + "#/player");
  await page.locator("#link-state.live").waitFor();
  await page.locator("#view-player").waitFor();
  return page;
}

/// Waits until a row's picture was asked for and answered: shown, or the placeholder after a 404.
async function rowSettled(page, i) {
  await page.waitForFunction((i) => {
    const box = document.querySelector(`#rows .row[data-index="${i}"] .row-art`);
    if (!box || !box.dataset.want || box.dataset.art !== box.dataset.want) return false;
    const img = box.firstChild;
    return box.classList.contains("has-art") || (img.complete && img.naturalWidth === 0 && img.getAttribute("src"));
  }, i);
}

const cases = [
  ["the library's albums with their pictures", async (browser, host) => {
    const page = await (await browser.newContext({ viewport: { width: 1280, height: 860 } })).newPage();
    page.on("pageerror", (e) => console.error("page error:", e.message));
    await page.goto(host.url + "#/library");
    await page.locator("#link-state.live").waitFor();
    await page.locator("#lib-artists li", { hasText: "Ann" }).click();
    await page.locator("#lib-albums li", { hasText: "Sea" }).locator(".album-art.has-art").waitFor();
    near(await middleColour(page, "#lib-albums li .album-art img"), [0x22, 0x55, 0xaa], "the album's picture");
    // The untagged tracks' album: a folder cover for one of them, but its first track has none.
    await page.locator("#lib-artists li").first().click();
    await shot(page, "art-library-desktop");
  }],

  ["the playing track's picture, the rows' pictures and the placeholders", async (browser, host) => {
    const added = await host.api("POST", "/api/playlists/0/items", { paths: files.map((f) => join(host.music, f)) });
    assert.equal(added.added, 4);
    await host.api("POST", "/api/playlists/0/items/0/play", {});
    for (const phone of [false, true]) {
      const page = await openPlayer(browser, host, phone);
      await page.locator("#now-art.has-art").waitFor();
      const size = await page.locator("#now-art img").evaluate((img) => [img.naturalWidth, img.naturalHeight]);
      assert.deepEqual(size, [600, 600]);
      near(await middleColour(page, "#now-art img"), [0x22, 0x55, 0xaa], "the playing track's picture");
      for (let i = 0; i < 4; ++i) await rowSettled(page, i);
      const has = await page.locator("#rows .row").evaluateAll((rows) =>
        rows.sort((a, b) => a.dataset.index - b.dataset.index).map((r) => r.querySelector(".row-art").classList.contains("has-art")));
      assert.deepEqual(has, [true, false, true, false], "embedded, none, cover.png beside, a broken folder.jpg");
      near(await middleColour(page, '#rows .row[data-index="2"] .row-art img'), [0xe0, 0x70, 0x20], "the folder's cover");
      await shot(page, "art-playing-" + (phone ? "phone" : "desktop"));

      // A track without a picture plays: the player shows the placeholder.
      await host.api("POST", "/api/playlists/0/items/1/play", {});
      await page.locator("#now-title", { hasText: "02 Foam" }).waitFor();
      await page.waitForFunction(() => !document.querySelector("#now-art").classList.contains("has-art"));
      await shot(page, "art-placeholder-" + (phone ? "phone" : "desktop"));
      await host.api("POST", "/api/playlists/0/items/0/play", {});
      await page.context().close();
    }
  }],

  ["rows ask for their pictures only once in sight", async (browser, host) => {
    const paths = [];
    for (let i = 0; i < 200; ++i) paths.push(...files.map((f) => join(host.music, f)));
    const added = await host.api("POST", "/api/playlists/0/items", { paths: paths.slice(0, 800) });
    assert.equal(added.added, 800);
    const requests = [];
    const page = await openPlayer(browser, host, false, requests);
    await page.locator("#list-count", { hasText: "800 items" }).waitFor();
    await rowSettled(page, 0);
    const drawnTop = await page.locator("#rows .row").count();
    // A fast scroll to the middle, in small steps, then still: only the rows drawn there ask.
    await page.locator("#rows").evaluate(async (rows) => {
      for (let k = 1; k <= 40; ++k) {
        rows.scrollTop = k * 300;
        await new Promise((r) => requestAnimationFrame(r));
      }
    });
    const top = await page.locator("#rows").evaluate((rows) => Math.floor(rows.scrollTop / 34));
    await rowSettled(page, top + 2);
    const drawn = drawnTop + await page.locator("#rows .row").count();
    const rowsAsked = new Set(requests.filter((u) => u.includes("/items/")).map((u) => u.replace(/\?.*/, "")));
    assert.ok(rowsAsked.size <= drawn, `${rowsAsked.size} rows asked for pictures, ${drawn} rows drawn at the top and in the middle`);
    await shot(page, "art-scrolled-desktop");
    await page.context().close();
  }],
];

const browser = await launchChromium(executablePath);
let failed = 0;
for (const [name, run] of cases) {
  let host = null;
  try {
    host = await Host.start(pelorine, { prepare: writeMusic });
    await run(browser, host);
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
  }
}
await browser.close();
console.log(failed ? `${failed} failed` : "all passed");
process.exit(failed ? 1 : 0);
