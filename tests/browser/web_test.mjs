// Browser tests of the web interface: a real `pelorine` and the system's Chromium driven by
// Playwright. Usage: node web_test.mjs PELORINE SCREENSHOT_DIR
// Each page is photographed into SCREENSHOT_DIR, to be looked at. WEB_TEST_ONLY=TEXT runs the cases
// whose name contains TEXT.
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { join } from "node:path";
import { launchChromium, requireChromium, screenshots, testArguments } from "./chromium.mjs";
import { Host, openPty } from "./host.mjs";

const [pelorine, shots] = testArguments("web_test.mjs");
const executablePath = requireChromium();
const shot = screenshots(shots);

/// The contexts a case opened; closed before its host stops, so no page outlives its host.
const openContexts = [];
const control = (page, id) => page.locator(`.dialog [data-control="${id}"]`);

/// Opens the interface with its token and waits until the page is drawn and the event stream is live.
async function openInterface(browser, host, hash = "") {
  const context = await browser.newContext({ viewport: { width: 1100, height: 760 } });
  openContexts.push(context);
  const page = await context.newPage();
  page.on("pageerror", (e) => console.error("page error:", e.message));
  page.on("console", (m) => m.type() === "error" && console.error("page console:", m.text()));
  await page.goto(host.url + hash);
  await page.locator("#link-state.live").waitFor();
  return page;
}

async function openPreferences(browser, host) {
  const page = await openInterface(browser, host, "#/preferences");
  await page.locator(".tree a.selected", { hasText: "Pelorine" }).waitFor();
  await control(page, 1005).waitFor();
  return page;
}

const only = process.env.WEB_TEST_ONLY;
const cases = [
  ["the page is drawn at its dialog-unit size, under Tools, in tab order", {}, async (browser, host) => {
    const page = await openPreferences(browser, host);
    assert.equal(await page.locator(".tree .branch > span").first().textContent(), "Tools");
    const box = await page.locator(".dialog").boundingBox();
    // 287 x 185 dialog units at 6 x 13 pixels for the 8-point shell font, drawn a quarter larger
    // (the type some 12 px, not 9.7).
    const scale = 1.25;
    assert.equal(Math.round(box.width), Math.round(287 * 1.5 * scale));
    assert.equal(Math.round(box.height), Math.round(185 * 1.625 * scale));
    const connect = await control(page, 1005).boundingBox();
    assert.equal(Math.round(connect.x - box.x), Math.round(147 * 1.5 * scale));
    assert.equal(Math.round(connect.y - box.y), Math.round(27 * 1.625 * scale));
    const type = await page.locator(".dialog").evaluate((el) => parseFloat(getComputedStyle(el).fontSize));
    assert.ok(type >= 11.5, `the dialog's type is ${type}px`);
    // The keyboard walks the controls in the template's order: directory, "...", port, Connect, ...
    // (the playlist list is disabled, so the keyboard passes it by).
    await control(page, 1002).focus();
    const order = [];
    for (let i = 0; i < 9; i++) {
      order.push(await page.evaluate(() => document.activeElement.closest("[data-control]")?.dataset.control));
      await page.keyboard.press("Tab");
    }
    assert.deepEqual(order, ["1002", "1003", "1004", "1005", "1006", "1007", "1008", "1009", "1011"]);
    await shot(page, "preferences", { fullPage: true });
  }],

  ["the preferences on a phone: one column at touch size, the same dialog; underscores drawn at pixel ratios 1 and 3",
    { settings: ["title_format=%_filename_ext%"] }, async (browser, host) => {
    for (const [width, height, ratio] of [[1366, 768, 1], [390, 844, 1], [390, 844, 3]]) {
      const phone = width < 500;
      const context = await browser.newContext({ viewport: { width, height }, deviceScaleFactor: ratio, isMobile: phone, hasTouch: phone });
      openContexts.push(context);
      const page = await context.newPage();
      page.on("pageerror", (e) => console.error("page error:", e.message));
      await page.goto(host.url + "#/preferences");
      await control(page, 1007).waitFor();
      const name = `preferences-${width}px-x${ratio}`;
      await shot(page, name, { fullPage: true });

      // The field's underscores reach the screen: a field of underscores alone has ink in it, as
      // the screenshot Chromium takes of it shows (read back through the page's own canvas).
      const title = control(page, 1007);
      assert.equal(await title.inputValue(), "%_filename_ext%");
      await title.evaluate((el) => { el.value = "______________"; });
      const ink = await inkOf(page, await title.screenshot());
      await title.evaluate((el) => { el.value = "%_filename_ext%"; });
      assert.ok(ink > 0, `no underscore drawn at ${width}px and a pixel ratio of ${ratio}`);
      await title.screenshot({ path: join(shots, name + "-title-field.png") });

      const flows = await page.locator(".dialog.flow").count() === 1;
      assert.equal(flows, phone, phone ? "one column on a phone" : "the template's layout on a laptop");
      if (!phone) continue;
      const wide = await page.evaluate(() => document.scrollingElement.scrollWidth);
      assert.ok(wide <= width, `no sideways scrolling (${wide}px wide)`);
      const frame = await page.locator("#dialog-frame").boundingBox();
      for (const id of [1002, 1003, 1004, 1005, 1006, 1007, 1008, 1009, 1010]) {
        const box = await control(page, id).boundingBox();
        assert.ok(box.x >= frame.x - 0.5 && box.x + box.width <= frame.x + frame.width + 0.5, `control ${id} within the column`);
        assert.ok(box.height >= 44, `control ${id} is ${box.height}px high`);
      }
      const type = await control(page, 1007).evaluate((el) => parseFloat(getComputedStyle(el).fontSize));
      assert.ok(type >= 16, `fields at ${type}px`);
      // Reading order: a label above its field, a small button beside the field it serves.
      const label = await page.locator(".dialog .static", { hasText: "Bluetooth COM port" }).boundingBox();
      const port = await control(page, 1004).boundingBox();
      const connect = await control(page, 1005).boundingBox();
      assert.ok(label.y + label.height <= port.y + 0.5, "the port's label above the port");
      assert.ok(Math.abs(connect.y - port.y) < 2 && connect.x > port.x + port.width, "Connect beside the port");
      const group = await page.locator(".dialog fieldset.group").boundingBox();
      assert.ok(group.y <= label.y, "the group's heading before what it holds");

      // The same dialog, through the same API: a tap on a check box is the host's to decide.
      if (ratio === 3) {
        const id = await dialogId(page);
        await control(page, 1006).locator("input").tap();
        await waitForState(host, id, (s) => s.controls.find((c) => c.id === 1006).checked === true);
        await page.locator('.dialog [data-control="1006"] input:checked').waitFor();
        await shot(page, name + "-ticked", { fullPage: true });
      }
    }
  }],

  ["a lower-case port typed and Connect: the link comes up and the console lines arrive", {}, async (browser, host) => {
    const pty = await openPty();
    try {
      const page = await openPreferences(browser, host);
      const mini = page.locator("#mini-console");
      // First the stored port, which names no device: the failure is an error line, marked as one.
      await control(page, 1005).click();
      await mini.locator("li.error", { hasText: "Could not connect!" }).waitFor();
      const port = control(page, 1004);
      await port.fill("");
      await port.pressSequentially(pty.path);
      const before = await mini.locator("li").count();
      await control(page, 1005).click();
      await mini.locator("li .text", { hasText: /^Activated$/ }).waitFor();
      // The component's retry of the failed port may run once more while the path is typed (and
      // fail on a part of it): what Connect did starts at its own "Deactivated".
      const lines = await mini.locator("li .text").allTextContents();
      const texts = lines.slice(Math.max(before, lines.lastIndexOf("Deactivated")));
      assert.deepEqual(texts, ["Deactivated", "Connecting to serial port " + pty.path.toUpperCase(), "Connected.", "Activated"]);
      // The field keeps what the user typed.
      assert.equal(await port.inputValue(), pty.path);
      await shot(page, "preferences-connected", { fullPage: true });
      await page.goto(host.base + "/#/console");
      await page.locator("#console li .text", { hasText: /^Activated$/ }).waitFor();
      assert.equal(await page.locator("#console li.error .tag").first().textContent(), "ERROR");
      await shot(page, "console");
    } finally {
      pty.close();
    }
  }],

  ["a folder added with the chooser", { folders: ["Jazz/Live", "Rock"] }, async (browser, host) => {
    const page = await openPreferences(browser, host);
    await control(page, 1003).click();
    const modal = page.locator("#chooser");
    await modal.waitFor({ state: "visible" });
    assert.equal(await page.locator("#chooser-folder").textContent(), host.music);
    assert.deepEqual(await page.locator("#chooser-list li").allTextContents(), ["Jazz", "Rock"]);
    await page.locator("#chooser-list li", { hasText: "Jazz" }).dblclick();
    await page.locator("#chooser-folder", { hasText: join(host.music, "Jazz") }).waitFor();
    await page.locator("#chooser-list li", { hasText: "Live" }).click();
    await shot(page, "chooser");
    await page.locator("#chooser-ok").click();
    await modal.waitFor({ state: "hidden" });
    const expected = host.music + ";" + join(host.music, "Jazz", "Live");
    await page.waitForFunction(([v]) => document.querySelector('.dialog [data-control="1002"]').value === v, [expected]);
    const state = await host.api("GET", "/api/dialogs/" + (await dialogId(page)));
    assert.equal(state.controls.find((c) => c.id === 1002).text, expected);

    // Up and Cancel: nothing changes.
    await control(page, 1003).click();
    await modal.waitFor({ state: "visible" });
    await page.locator("#chooser-up").click();
    await page.locator("#chooser-cancel").click();
    await modal.waitFor({ state: "hidden" });
    assert.equal(await control(page, 1002).inputValue(), expected);
  }],

  ["the specific playlist ticked and unticked, and a playlist chosen", { playlists: ["Second", "Third"] }, async (browser, host) => {
    const page = await openPreferences(browser, host);
    const list = control(page, 1010);
    const tick = control(page, 1011).locator("input");
    assert.equal(await tick.isChecked(), false);
    assert.equal(await list.isDisabled(), true);
    await tick.click();
    await page.locator('.dialog [data-control="1010"]:not([disabled])').waitFor();
    assert.equal(await tick.isChecked(), true);
    assert.deepEqual(await list.locator("option").allTextContents(), ["Default", "Second", "Third"]);
    await list.selectOption({ index: 2 });
    const id = await dialogId(page);
    await waitForState(host, id, (s) => s.controls.find((c) => c.id === 1010).selected === 2);
    await shot(page, "preferences-playlist", { fullPage: true });
    await tick.click();
    await page.locator('.dialog [data-control="1010"][disabled]').waitFor();
    assert.equal(await tick.isChecked(), false);
    // Unticking keeps the choice.
    assert.equal(await list.evaluate((el) => el.selectedIndex), 2);
  }],

  ["the components and the title-formatting guide", {}, async (browser, host) => {
    const page = await openInterface(browser, host, "#/components");
    await page.locator(".component h2", { hasText: "Pelorine" }).waitFor();
    await shot(page, "components", { fullPage: true });
    await page.goto(host.base + "/#/titleformat");
    await page.locator("#tf-guide h2").first().waitFor();
    await page.locator("#tf-script").fill("$upper(%artist%) - %title%");
    await page.locator("#tf-result", { hasText: /^THE LANTERNS - Northern Sky$/ }).waitFor();
    await shot(page, "titleformat");
    // The Help button beside the title format opens the guide in the browser that shows the host.
    await page.goto(host.base + "/#/preferences");
    await control(page, 1008).click();
    await page.waitForURL(/#\/titleformat$/);
  }],

  ["the player view: order and volume go to the host", {}, async (browser, host) => {
    const page = await openInterface(browser, host, "#/player");
    await page.locator("#order option").first().waitFor({ state: "attached" });
    await page.locator("#order").selectOption("Repeat (track)");
    await page.locator("#volume").fill("-20");
    await page.locator("#volume-db", { hasText: "−20.0 dB" }).waitFor();
    await until(async () => {
      const p = await host.api("GET", "/api/player");
      return p.order === "Repeat (track)" && p.volume_db === -20;
    }, "the host never took the order and volume");
    await page.locator(".tab", { hasText: "Default" }).waitFor();
    // The view's answers come in order, so it ends showing what the host has.
    await page.locator("#volume-db", { hasText: "−20.0 dB" }).waitFor();
    assert.equal(await page.locator("#order").inputValue(), "Repeat (track)");
    await shot(page, "player");
    await page.setViewportSize({ width: 390, height: 844 });
    await shot(page, "player-small");
  }],

  ["a page on another port steers nothing, even with the user's cookie", {}, async (browser, host) => {
    const page = await openInterface(browser, host, "#/player");
    // The host's own page: its JSON fetch goes through.
    const own = await page.evaluate(async () => (await fetch("/api/playlists", {
      method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ name: "Mine" }),
    })).status);
    assert.equal(own, 201);
    // A page of another site on the same machine, in the same browser (so the cookie goes along):
    // the requests a page may send anywhere without asking, a text body, a form body, no body.
    const other = createServer((req, res) => {
      res.writeHead(200, { "Content-Type": "text/html" });
      res.end(`<!doctype html><script>
        const host = ${JSON.stringify(host.base)};
        const sent = [
          fetch(host + "/api/playlists", { method: "POST", mode: "no-cors", credentials: "include",
            headers: { "Content-Type": "text/plain" }, body: JSON.stringify({ name: "Text" }) }),
          fetch(host + "/api/playlists", { method: "POST", mode: "no-cors", credentials: "include",
            body: new URLSearchParams({ name: "Form" }) }),
          fetch(host + "/api/playlists/0/activate", { method: "POST", mode: "no-cors", credentials: "include" }),
        ];
        Promise.allSettled(sent).then(() => { document.title = "sent"; });
      </script>`);
    });
    await new Promise((r) => other.listen(0, "127.0.0.1", r));
    try {
      const attacker = await page.context().newPage();
      await attacker.goto(`http://127.0.0.1:${other.address().port}/`);
      await until(async () => (await attacker.title()) === "sent", "the other page never sent its requests");
    } finally {
      other.close();
    }
    const names = (await host.api("GET", "/api/playlists")).playlists.map((p) => p.name);
    assert.deepEqual(names.filter((n) => n !== "Default"), ["Mine"]);
  }],
];

/// The pixels of a screenshot darker than mid-grey, inside a margin of 3 device pixels (the field's
/// border), counted in the page's own canvas.
async function inkOf(page, png) {
  return page.evaluate(async (b64) => {
    const img = new Image();
    img.src = "data:image/png;base64," + b64;
    await img.decode();
    const canvas = document.createElement("canvas");
    canvas.width = img.width;
    canvas.height = img.height;
    const g = canvas.getContext("2d");
    g.drawImage(img, 0, 0);
    const d = g.getImageData(0, 0, img.width, img.height).data;
    const margin = Math.ceil(3 * devicePixelRatio);
    let n = 0;
    for (let y = margin; y < img.height - margin; ++y)
      for (let x = margin; x < img.width - margin; ++x) {
        const i = (y * img.width + x) * 4;
        if (d[i] + d[i + 1] + d[i + 2] < 3 * 128) ++n;
      }
    return n;
  }, png.toString("base64"));
}

async function dialogId(page) {
  return page.evaluate(() => dialogId);
}

/// Asks `check` until it answers true: each answer is the host's state at that moment. The limit
/// only keeps a broken host from hanging the run.
async function until(check, what) {
  const giveUp = Date.now() + 20000;
  while (!(await check())) {
    if (Date.now() > giveUp) throw new Error(what);
    await new Promise((r) => setTimeout(r, 20));
  }
}

async function waitForState(host, id, done) {
  await until(async () => done(await host.api("GET", "/api/dialogs/" + id)), "the dialog never reached the state");
}

const browser = await launchChromium(executablePath);
let failed = 0;
try {
  for (const [name, options, run] of cases.filter(([n]) => !only || n.includes(only))) {
    const host = await Host.start(pelorine, options);
    try {
      await run(browser, host);
      console.log("ok   " + name);
    } catch (e) {
      failed++;
      console.log("FAIL " + name + "\n" + (e.stack || e) + "\nthe host's output:\n" + host.out.lines.join("\n"));
    } finally {
      for (const c of openContexts.splice(0)) await c.close();
      const code = await host.stop();
      if (code !== 0) {
        failed++;
        console.log(`FAIL ${name}: pelorine exited with ${code}`);
      }
    }
  }
} finally {
  await browser.close();
}
console.log(failed ? `${failed} failed` : "all passed; screenshots in " + shots);
process.exit(failed ? 1 : 0);
