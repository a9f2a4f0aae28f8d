// The web interface over HTTPS (--https): the profile's certificate authority, served at /ca.crt
// without a token, verifies the server's chain for the host's address; it is kept across starts,
// and the server certificate is made again when the names it was made for change. Then Chromium,
// with that CA in its own certificate store, installs the remote page's service worker and, with
// the host gone, reloads the page from its cache.
// Usage: node remote_https_test.mjs PELORINE SCREENSHOT_DIR
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { X509Certificate } from "node:crypto";
import { mkdirSync, mkdtempSync, rmSync, statSync, writeFileSync } from "node:fs";
import https from "node:https";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launchChromium, requireChromium, screenshots, testArguments } from "./chromium.mjs";
import { Host } from "./host.mjs";

const [pelorine, shots] = testArguments("remote_https_test.mjs");
const executablePath = requireChromium();
const shot = screenshots(shots);

function get(url, options = {}) {
  return new Promise((resolve, reject) => {
    https.get(url, { timeout: 10000, ...options }, (res) => {
      let body = "";
      res.setEncoding("utf8");
      res.on("data", (d) => (body += d));
      res.on("end", () => resolve({ status: res.statusCode, body, headers: res.headers }));
    }).on("error", reject).on("timeout", function () {
      this.destroy(new Error("no answer from " + url));
    });
  });
}

const folder = mkdtempSync(join(tmpdir(), "pelorine-https-"));
const profile = join(folder, "profile");
const start = () => Host.start(pelorine, { profile, args: ["--https", "127.0.0.1:0"] });
let failed = false;
let browser;
try {
  let host = await start();
  assert.match(host.https, /^https:\/\/127\.0\.0\.1:\d+$/);
  await host.out.wait(/a new HTTPS certificate/);
  assert.equal(statSync(join(profile, "tls", "ca.key")).mode & 0o777, 0o600);
  assert.equal(statSync(join(profile, "tls", "server.key")).mode & 0o777, 0o600);

  // The CA as a phone first fetches it: no token, no trust yet; its fingerprint is the printed one.
  const ca = await get(host.https + "/ca.crt", { rejectUnauthorized: false });
  assert.equal(ca.status, 200);
  assert.equal(ca.headers["content-type"], "application/x-x509-ca-cert");
  assert.equal(new X509Certificate(ca.body).fingerprint256, host.fingerprint);
  assert.equal(new X509Certificate(ca.body).ca, true);

  // The chain verifies against it for the address and for localhost; not without it.
  const port = new URL(host.https).port;
  const cases = [
    [`${host.https}/remote/?token=${host.token}`, 200],
    [`${host.https}/remote/`, 401],
    [`${host.https}/ca.crt`, 200],
    [`https://localhost:${port}/ca.crt`, 200],
  ];
  for (const [url, status] of cases) assert.equal((await get(url, { ca: ca.body })).status, status, url);
  await assert.rejects(get(host.https + "/ca.crt"), /certificate/);
  const http_ca = await fetch(host.base + "/ca.crt");
  assert.equal(http_ca.status, 200, "the HTTP server serves the same CA");
  assert.equal(await http_ca.text(), ca.body);
  await host.stop();

  // A second start keeps the CA and the certificate; names that changed give a new certificate.
  host = await start();
  assert.equal(host.fingerprint, new X509Certificate(ca.body).fingerprint256);
  assert.equal(host.out.lines.some((l) => /a new HTTPS certificate/.test(l)), false);
  await host.stop();
  writeFileSync(join(profile, "tls", "server.names"), "an-old-name\n");
  host = await start();
  await host.out.wait(/a new HTTPS certificate/);
  assert.equal(host.fingerprint, new X509Certificate(ca.body).fingerprint256);
  assert.equal((await get(host.https + "/ca.crt", { ca: ca.body })).status, 200);

  // Chromium trusting the CA through its own certificate store (NSS) under a HOME of its own.
  const home = join(folder, "home");
  const nssdb = join(home, ".pki", "nssdb");
  mkdirSync(nssdb, { recursive: true });
  execFileSync("certutil", ["-N", "-d", "sql:" + nssdb, "--empty-password"]);
  execFileSync("certutil", ["-A", "-d", "sql:" + nssdb, "-n", "Pelorine test CA", "-t", "C,,", "-i",
    join(profile, "tls", "ca.crt")]);
  browser = await launchChromium(executablePath, { env: { ...process.env, HOME: home } });
  const context = await browser.newContext({ viewport: { width: 390, height: 844 }, deviceScaleFactor: 2, isMobile: true, hasTouch: true });
  context.setDefaultTimeout(30000);
  const page = await context.newPage();
  page.on("pageerror", (e) => console.error("page error:", e.message));
  // The panel's code for the remote: a one-time pairing address on the HTTPS server, never the
  // main token; opened, it pairs the phone and sends it to the remote page.
  const connect = await host.api("GET", "/api/connect");
  assert.match(connect.remote.url, new RegExp("^" + host.https + "/pair\\?code=[0-9a-f]{32}&to=remote$"));
  assert.ok(!connect.remote.url.includes(host.token), "the remote's code never carries the main token");
  assert.equal(connect.remote.page, host.https + "/remote/");
  assert.equal(connect.remote.ca, host.https + "/ca.crt");
  assert.match(connect.remote.svg, /^<svg/);
  const paired = await page.goto(connect.remote.url);
  assert.equal(paired.status(), 200);
  assert.equal(page.url(), host.https + "/remote/");
  const devices = (await host.api("GET", "/api/devices")).devices;
  assert.equal(devices.length, 1, "the phone is listed among the paired devices");
  const again = await context.newPage();
  assert.equal((await again.goto(connect.remote.url)).status(), 401, "a pairing address works once");
  await again.close();
  assert.equal(await page.evaluate(() => window.isSecureContext), true);
  const scope = await page.evaluate(async () => (await navigator.serviceWorker.ready).scope);
  assert.equal(scope, host.https + "/remote/");
  // The page is controlled once the worker has claimed it; a reload makes sure of it.
  await page.reload();
  await page.waitForFunction(() => navigator.serviceWorker.controller !== null);
  const manifest = await page.evaluate(async () => (await fetch("manifest.webmanifest")).json());
  assert.equal(manifest.scope, "/remote/");
  assert.equal(manifest.display, "standalone");

  // The network cut: the host is gone and the browser offline. The page opens from the cache.
  await host.stop();
  await context.setOffline(true);
  await page.reload();
  await page.getByRole("button", { name: "Connect", exact: true }).waitFor();
  assert.equal(await page.locator("h1").textContent(), "Pelorine");
  await page.getByRole("button", { name: "Folders", exact: true }).click();
  await shot(page, "remote-offline");
  await context.close();
} catch (e) {
  failed = true;
  console.error(e);
} finally {
  if (browser) await browser.close();
  rmSync(folder, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
