// A process's processor time over a window, for the page benchmarks: user + system ticks from
// /proc/PID/stat, beside the wall time of the same window.
import { readFileSync } from "node:fs";

const hz = 100;  // USER_HZ on Linux
const ticks = (pid) => {
  const fields = readFileSync(`/proc/${pid}/stat`, "utf8").replace(/.*\) /, "").split(" ");
  return Number(fields[11]) + Number(fields[12]);
};

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/// The process's processor time over `seconds`: { cpu, wall } in seconds, and percent of a core.
export async function measure(pid, seconds) {
  const t0 = ticks(pid), w0 = performance.now();
  await sleep(seconds * 1000);
  const cpu = (ticks(pid) - t0) / hz, wall = (performance.now() - w0) / 1000;
  return { cpu, wall, percent: 100 * cpu / wall };
}
