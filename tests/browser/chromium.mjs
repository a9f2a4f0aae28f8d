// What the browser tests share around Chromium: their two arguments, the system's Chromium found
// and started through Playwright, and the screenshots they write.
import { accessSync, constants, mkdirSync } from "node:fs";
import { delimiter, join } from "node:path";
import { chromium } from "playwright-core";

/// PELORINE SCREENSHOT_DIR from the command line (exit 2 without them); the folder is made.
export function testArguments(script) {
  const [pelorine, shots] = process.argv.slice(2);
  if (!pelorine || !shots) {
    console.error(`usage: node ${script} PELORINE SCREENSHOT_DIR`);
    process.exit(2);
  }
  mkdirSync(shots, { recursive: true });
  return [pelorine, shots];
}

function findChromium() {
  const candidates = [process.env.CHROMIUM, "/usr/bin/chromium",
    ...(process.env.PATH || "").split(delimiter).flatMap((d) => [join(d, "chromium"), join(d, "chromium-browser")])];
  for (const c of candidates.filter(Boolean)) {
    try {
      accessSync(c, constants.X_OK);
      return c;
    } catch {}
  }
  return null;
}

/// The system's Chromium; the test fails (exit 1) when there is none: a run that asked for the
/// browser tests must not pass on a machine where they cannot run.
export function requireChromium() {
  const executablePath = findChromium();
  if (!executablePath) {
    console.error("no Chromium found: the browser tests need it (scripts/install-deps installs the chromium package; " +
      "or set CHROMIUM to one)");
    process.exit(1);
  }
  return executablePath;
}

/// Chromium started headless, without the background work that would only slow the tests. env:
/// its environment (e.g. a HOME whose certificate store trusts a test's certificate authority).
export function launchChromium(executablePath, { env } = {}) {
  const args = ["--disable-gpu", "--disable-background-networking", "--disable-component-update", "--disable-sync",
    "--no-first-run", "--disable-dev-shm-usage"];
  // Chromium's sandbox cannot start as root; only then is it left off.
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  return chromium.launch({ executablePath, headless: true, args, ...(env ? { env } : {}) });
}

/// A photographer into the folder: shot(page, name, options) writes NAME.png (options as
/// Playwright's page.screenshot takes them, e.g. fullPage).
export const screenshots = (dir) => (page, name, options = {}) =>
  page.screenshot({ path: join(dir, name + ".png"), ...options });
