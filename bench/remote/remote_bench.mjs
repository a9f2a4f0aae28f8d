// The phone remote page's protocol client against a real `pelorine` on a pty, beside the C++
// `pelorine-phone` on the same pty, and over a link throttled to a phone's 80 kB/s with a library
// of 100,000 files beside the link's own transfer time of the same bytes.
// Usage: node bench/remote/remote_bench.mjs BUILD_DIR [--rounds N] [--quick]
//
// Round trips: from the call of the client's function to its parsed reply, median of N, each
// after the 100 ms rest that follows a command. pelorine-phone is one process a command: its figure is
// the median wall time of `pelorine-phone DEVICE CMD` less that of `pelorine-phone --version`.
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Host } from "../../tests/browser/host.mjs";
import { openPtyLink, streamsOf } from "../../tests/browser/pty_link.mjs";
import { writeWav } from "../../tests/browser/wav.mjs";
import { phone_client } from "../../player/web/assets/remote/protocol.js";

const args = process.argv.slice(2);
const build = args[0];
if (!build) {
  console.error("usage: node bench/remote/remote_bench.mjs BUILD_DIR [--rounds N] [--quick]");
  process.exit(2);
}
const quick = args.includes("--quick");
const rounds = Number(args[args.indexOf("--rounds") + 1]) || (quick ? 3 : 20);
const files = quick ? 2000 : 100000;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = (t) => t.toFixed(2).padStart(8);

function writeMusic(music) {
  mkdirSync(join(music, "Album"), { recursive: true });
  for (let i = 0; i < 20; i++) writeWav(join(music, "Album", `${String(i).padStart(2, "0")} x.wav`), 30, { INAM: `Track ${i}` });
}

function writeLibrary(music) {
  const albums = files / 100;
  for (let a = 0; a < albums; a++) {
    const dir = join(music, `Artist ${String(Math.floor(a / 10)).padStart(3, "0")}`, `Album ${a % 10}`);
    mkdirSync(dir, { recursive: true });
    for (let t = 0; t < 100; t++) writeFileSync(join(dir, `${String(t).padStart(2, "0")} A track title of some length.wav`), "");
  }
}

const folder = mkdtempSync(join(tmpdir(), "pelorine-remote-bench-"));
const settings = (link) => ["com_port=" + link.path, "auto_connect=1", "title_format=%title%"];
try {
  // --- Round trips ---
  const link = await openPtyLink(join(folder, "phone"), { second: true });
  let host = await Host.start(join(build, "pelorine"), { settings: settings(link), prepare: writeMusic });
  await host.out.wait(/Connected\./);
  const phone = join(build, "pelorine-phone");
  const wall = (argv) => {
    const t0 = performance.now();
    execFileSync(phone, argv, { stdio: ["ignore", "ignore", "inherit"] });
    return performance.now() - t0;
  };
  const ask = (...argv) => execFileSync(phone, [link.second, ...argv], { encoding: "utf8" });
  // pelorine-phone first, and for the set-up too: its pty sees every reply the host writes, so
  // the page's client comes after it.
  ask("add", host.music + "\\Album");
  for (let i = 0; i < 100 && !/\b20\b/.test(ask("plen")); i++);
  ask("select", "3");
  const album = host.music + "\\Album";
  const commands = [
    ["CHCK", ["check"], (c) => c.check()],
    ["VERS", ["version"], (c) => c.version()],
    ["GVOL", ["getvolume"], (c) => c.volume()],
    ["PLEN", ["plen"], (c) => c.playlist_length()],
    ["INF2", ["info2"], (c) => c.info()],
    ["DINF", ["details"], (c) => c.details()],
    ["FINF", ["finf"], (c) => c.file_size()],
    ["PLST", ["plst"], (c) => c.playlist()],
    ["DLST", ["dlst", album], (c) => c.folder(album)],
  ];
  const start_up = median(Array.from({ length: rounds }, () => wall(["--version"])));
  const cxx = {};
  for (const [code, argv] of commands) {
    const times = [];
    for (let i = 0; i < rounds; i++) {
      // pelorine-phone leaves no rest after its command: the host's own 100 ms rest passes first.
      await new Promise((r) => setTimeout(r, 110));
      times.push(wall([link.second, ...argv]));
    }
    cxx[code] = Math.max(0, median(times) - start_up);
  }

  // The last replies to pelorine-phone reach the relay's output too: they pass before the client
  // starts reading.
  await new Promise((r) => setTimeout(r, 500));
  const c = new phone_client(streamsOf(link));
  console.log(`Round trip through the page's client beside pelorine-phone on the same pty (ms, median of ${rounds}):`);
  console.log("code    page's client   pelorine-phone   ratio");
  for (const [code, , run] of commands) {
    const times = [];
    for (let i = 0; i < rounds; i++) {
      // The client's own rest after each command is waited out before the clock starts.
      await c.check();
      await new Promise((r) => setTimeout(r, 110));
      const t0 = performance.now();
      await run(c);
      times.push(performance.now() - t0);
    }
    const page = median(times);
    console.log(`${code}  ${ms(page)}        ${ms(cxx[code])}       ${(page / Math.max(cxx[code], 0.01)).toFixed(2)}`);
  }
  console.log(`(pelorine-phone's start-up, taken off: ${start_up.toFixed(2)} ms)`);
  await c.release();
  await host.stop();
  await link.close();

  // --- A phone's 80 kB/s and a large library ---
  const slow = await openPtyLink(join(folder, "slow-phone"));
  host = await Host.start(join(build, "pelorine"), { settings: settings(slow), prepare: writeLibrary });
  await host.out.wait(/Connected\./);
  const rate = 80000;
  const sc = new phone_client(streamsOf(slow, { rate }));
  await sc.check();
  await new Promise((r) => setTimeout(r, 110));
  let first_folder = null;
  let bytes = 0;
  const t0 = performance.now();
  const root = await sc.tree({
    on_progress: (p) => {
      bytes = p.bytes;
      // The first folder is on screen once the root and one of its folders with content came.
      if (first_folder === null && p.root && p.root.children.some((k) => k.is_folder && k.children.length))
        first_folder = performance.now() - t0;
    },
  });
  const whole = performance.now() - t0;
  await sc.release();
  let nodes = 0;
  const walk = (n) => {
    nodes++;
    if (n.children) n.children.forEach(walk);
  };
  walk(root);
  const transfer = ((bytes + 9) / rate) * 1000;
  console.log(`\nListing of ${files.toLocaleString("en")} files (${nodes.toLocaleString("en")} records, ${(bytes / 1e6).toFixed(2)} MB) at 80 kB/s:`);
  console.log(`  first folder on screen ${(first_folder / 1000).toFixed(2)} s`);
  console.log(`  whole listing          ${(whole / 1000).toFixed(2)} s`);
  console.log(`  the link's own transfer of the same bytes ${(transfer / 1000).toFixed(2)} s (ratio ${(whole / transfer).toFixed(3)})`);
  await host.stop();
  await slow.close();
} finally {
  rmSync(folder, { recursive: true, force: true });
}
