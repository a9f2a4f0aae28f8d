// The host's processor time with one Chromium showing the player page with album art: a playlist
// of tracks with pictures (each row's small one on screen, the player's large one), idle (nothing
// playing), then while a track with a picture plays (a position event each second). Target: under
// 1% of a core.
// Usage: node bench/art/art_idle_browser.mjs [PELORINE] [ART_FILE_TOOL] [SECONDS]
// Needs playwright-core in tests/browser (scripts/install-deps) and Debian's chromium.
import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { createRequire } from "node:module";

const here = new URL(".", import.meta.url).pathname;
const require = createRequire(join(here, "../../tests/browser/package.json"));
const { chromium } = require("playwright-core");
const { Host } = await import(join(here, "../../tests/browser/host.mjs"));
const hostCpu = await import(join(here, "../web/host_cpu.mjs"));
const sleep = hostCpu.sleep;
const measure = (pid) => hostCpu.measure(pid, seconds);

const pelorine = process.argv[2] || "build/pelorine";
const tool = process.argv[3] || "build/bin/art_file_tool";
const seconds = Number(process.argv[4] || 10);

// Twenty albums, each a track with a large picture inside (an ID3v2 chunk of a WAV file, so that
// the figure is the page's and the pictures' rather than a decoder's); a minute long each.
const host = await Host.start(pelorine, {
  prepare: (music) => {
    for (let i = 0; i < 20; ++i) {
      const album = join(music, "Album " + i);
      mkdirSync(album, { recursive: true });
      execFileSync(tool, ["audio", join(album, "t.wav"), "1500x1500", (0x102030 * (i + 1) & 0xffffff).toString(16)]);
    }
  },
});
await host.api("POST", "/api/playlists/0/items", { paths: [host.music] });
const args = ["--disable-gpu", "--no-first-run", "--disable-dev-shm-usage"];
if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
const browser = await chromium.launch({ executablePath: process.env.CHROMIUM || "/usr/bin/chromium", args });
let failed = false;
try {
  const page = await (await browser.newContext({ viewport: { width: 1280, height: 860 } })).newPage();
  await page.goto(host.url + "#/player");
  await page.locator("#link-state.live").waitFor();
  await page.waitForFunction(() => document.querySelectorAll("#rows .row-art.has-art").length >= 10);
  await sleep(2000);
  const idle = await measure(host.child.pid);
  console.log(`idle, one browser on the player page with art: ${idle.cpu.toFixed(2)} s of CPU in ${idle.wall.toFixed(1)} s = ${idle.percent.toFixed(2)}% of a core (target < 1%)`);
  await host.api("POST", "/api/playlists/0/items/0/play", {});
  await page.locator("#now-art.has-art").waitFor();
  await sleep(1000);
  const playing = await measure(host.child.pid);
  console.log(`playing a track with a picture, the same browser: ${playing.cpu.toFixed(2)} s of CPU in ${playing.wall.toFixed(1)} s = ${playing.percent.toFixed(2)}% of a core (target < 1%, with the null audio output)`);
  failed = idle.percent >= 1 || playing.percent >= 1;
} finally {
  await browser.close();
  await host.stop();
}
process.exit(failed ? 1 : 0);
