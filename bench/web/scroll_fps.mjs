// Frames a second while the player page scrolls a 65,535-item playlist in Chromium: the list is
// scrolled by a fixed step each frame, top to bottom, and the frame times are taken from
// requestAnimationFrame. Target: 60 frames a second (a frame every 16.7 ms), few frames over 25 ms.
// Usage: node bench/web/scroll_fps.mjs [PELORINE] [STEP_PIXELS]
import { writeFileSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import { createRequire } from "node:module";

const here = new URL(".", import.meta.url).pathname;
const require = createRequire(join(here, "../../tests/browser/package.json"));
const { chromium } = require("playwright-core");
const { Host } = await import(join(here, "../../tests/browser/host.mjs"));

const pelorine = process.argv[2] || "build/pelorine";
const step = Number(process.argv[3] || 600);

const host = await Host.start(pelorine);
const album = join(host.music, "Album");
mkdirSync(album, { recursive: true });
const n = 8000;
const wav = Buffer.alloc(44 + n * 2);
wav.write("RIFF", 0); wav.writeUInt32LE(36 + n * 2, 4); wav.write("WAVEfmt ", 8); wav.writeUInt32LE(16, 16);
wav.writeUInt16LE(1, 20); wav.writeUInt16LE(1, 22); wav.writeUInt32LE(8000, 24); wav.writeUInt32LE(16000, 28);
wav.writeUInt16LE(2, 32); wav.writeUInt16LE(16, 34); wav.write("data", 36); wav.writeUInt32LE(n * 2, 40);
const names = ["a.wav", "b.wav", "c.wav", "d.wav"];
for (const f of names) writeFileSync(join(album, f), wav);
writeFileSync(join(host.music, "all.m3u"), Array.from({ length: 65535 }, (_, i) => join(album, names[i % 4])).join("\n") + "\n");
await host.api("POST", "/api/playlists/0/items", { paths: [join(host.music, "all.m3u")] });

const args = ["--disable-gpu", "--no-first-run", "--disable-dev-shm-usage"];
if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
const browser = await chromium.launch({ executablePath: process.env.CHROMIUM || "/usr/bin/chromium", args });
try {
  const page = await (await browser.newContext({ viewport: { width: 1280, height: 860 } })).newPage();
  await page.goto(host.url + "#/player");
  await page.locator("#list-count", { hasText: "65,535 items" }).waitFor();
  await page.locator(".row[data-index='0'] .c-title:not(:empty)").waitFor();
  const r = await page.evaluate((step) => new Promise((resolve) => {
    const rows = document.getElementById("rows");
    const times = [];
    let last = performance.now();
    function frame(now) {
      times.push(now - last);
      last = now;
      if (rows.scrollTop + rows.clientHeight >= rows.scrollHeight) return resolve({ times, drawn: rows.querySelectorAll(".row").length });
      rows.scrollTop += step;
      requestAnimationFrame(frame);
    }
    requestAnimationFrame((t) => { last = t; requestAnimationFrame(frame); });
  }), step);
  const t = r.times.slice(1).sort((a, b) => a - b);
  const total = r.times.slice(1).reduce((a, b) => a + b, 0);
  const at = (q) => t[Math.min(t.length - 1, Math.round(q * (t.length - 1)))];
  console.log(`scrolled 65,535 rows by ${step} px a frame: ${t.length} frames in ${(total / 1000).toFixed(1)} s = ` +
    `${(1000 * t.length / total).toFixed(1)} frames a second; frame time median ${at(0.5).toFixed(1)} ms, ` +
    `p99 ${at(0.99).toFixed(1)} ms, ${t.filter((x) => x > 25).length} frames over 25 ms; ${r.drawn} rows in the page at the end`);
} finally {
  await browser.close();
  await host.stop();
}
