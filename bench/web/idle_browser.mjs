// The host's processor time with one Chromium showing the player page: idle (nothing playing),
// then while a track plays (a position event each second), then playing with the page's lock-screen
// switch on (the Media Session, its silent sound playing in the browser). Target: under 1% of a
// core in each. The page's requests in each window are counted too: none is a poll.
// Usage: node bench/web/idle_browser.mjs [PELORINE] [SECONDS]
// Needs playwright-core in tests/browser (scripts/install-deps) and Debian's chromium.
import { writeFileSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import { createRequire } from "node:module";

const here = new URL(".", import.meta.url).pathname;
const require = createRequire(join(here, "../../tests/browser/package.json"));
const { chromium } = require("playwright-core");
const { Host } = await import(join(here, "../../tests/browser/host.mjs"));
const hostCpu = await import(join(here, "./host_cpu.mjs"));
const sleep = hostCpu.sleep;
const measure = (pid) => hostCpu.measure(pid, seconds);

const pelorine = process.argv[2] || "build/pelorine";
const seconds = Number(process.argv[3] || 10);

const host = await Host.start(pelorine);
const args = ["--disable-gpu", "--no-first-run", "--disable-dev-shm-usage"];
if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
const browser = await chromium.launch({ executablePath: process.env.CHROMIUM || "/usr/bin/chromium", args });
let failed = false;
try {
  const page = await (await browser.newContext({ viewport: { width: 1280, height: 860 } })).newPage();
  let requests = 0;
  page.on("request", () => ++requests);
  const timed = async (what) => {
    requests = 0;
    const m = await measure(host.child.pid);
    console.log(`${what}: ${m.cpu.toFixed(2)} s of CPU in ${m.wall.toFixed(1)} s = ${m.percent.toFixed(2)}% of a core ` +
      `(target < 1%); the page made ${requests} requests`);
    if (m.percent >= 1) failed = true;
  };
  await page.goto(host.url + "#/player");
  await page.locator("#link-state.live").waitFor();
  await sleep(2000);
  await timed("idle, one browser on the player page");

  // A track long enough to outlast the window.
  const album = join(host.music, "Album");
  mkdirSync(album, { recursive: true });
  const rate = 8000, n = rate * (seconds + 30);
  const wav = Buffer.alloc(44 + n * 2);
  wav.write("RIFF", 0); wav.writeUInt32LE(36 + n * 2, 4); wav.write("WAVEfmt ", 8); wav.writeUInt32LE(16, 16);
  wav.writeUInt16LE(1, 20); wav.writeUInt16LE(1, 22); wav.writeUInt32LE(rate, 24); wav.writeUInt32LE(rate * 2, 28);
  wav.writeUInt16LE(2, 32); wav.writeUInt16LE(16, 34); wav.write("data", 36); wav.writeUInt32LE(n * 2, 40);
  writeFileSync(join(album, "long.wav"), wav);
  await host.api("POST", "/api/playlists/0/items", { paths: [album] });
  await host.api("POST", "/api/playlists/0/items/0/play", {});
  await sleep(1000);
  await timed("playing, the same browser (the null audio output)");
  await page.click("#media-session");
  await page.locator("#media-session[aria-pressed=true]").waitFor();
  await sleep(1000);
  await timed("playing, the page's lock-screen switch on");
} finally {
  await browser.close();
  await host.stop();
}
process.exit(failed ? 1 : 0);
