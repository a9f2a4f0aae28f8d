// The remote page's protocol client against a real `pelorine` over a real pty: every command,
// names that are not UTF-8, empty and 65,535-entry playlists, and replies cut into single bytes.
// Usage: node remote_protocol_test.mjs PELORINE
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Host } from "./host.mjs";
import { openPtyLink, streamsOf } from "./pty_link.mjs";
import { writeWav } from "./wav.mjs";
import { phone_client, encode, text_of } from "../../player/web/assets/remote/protocol.js";

const pelorine = process.argv[2];
if (!pelorine) {
  console.error("usage: node remote_protocol_test.mjs PELORINE");
  process.exit(2);
}

const bytes = (...parts) => Buffer.concat(parts.map((p) => (typeof p === "string" ? Buffer.from(p, "utf8") : Buffer.from(p))));
/// "Café" in Latin-1: a name that is not UTF-8.
const latin1_name = bytes("Caf", [0xe9], ".wav");

/// The music: two tagged tracks in a folder, a nested folder, a file whose name is not UTF-8, a
/// hidden folder (never listed), and playlists of 65,535 and 65,536 entries of one short file.
function writeMusic(music) {
  mkdirSync(join(music, "Album", "Disc 2"), { recursive: true });
  mkdirSync(join(music, ".hidden"), { recursive: true });
  writeWav(join(music, "Album", "01 a.wav"), 60, { INAM: "Alpha" });
  writeWav(join(music, "Album", "02 b.wav"), 60, { INAM: "Bravo" });
  writeWav(join(music, "Album", "Disc 2", "03 c.wav"), 60, { INAM: "Charlie" });
  writeWav(join(music, ".hidden", "x.wav"), 1, { INAM: "Hidden" });
  writeWav(bytes(music + "/", latin1_name), 60, {});
  const short = join(music, "short.wav");
  writeWav(short, 0.05, { INAM: "s" });
  const many = (n) => Array(n).fill(short).join("\n") + "\n";
  const lists = join(music, "Lists");
  mkdirSync(lists);
  writeFileSync(join(lists, "full.m3u"), many(65535));
  writeFileSync(join(lists, "over.m3u"), many(65536));
  return lists;
}

/// Asks until done(reply) holds; bounded by the number of tries (each one a round trip).
async function until(ask, done, what, tries = 200) {
  let last;
  for (let i = 0; i < tries; i++) {
    last = await ask();
    if (done(last)) return last;
  }
  throw new Error(`never reached: ${what}; last ${JSON.stringify(last)}\n${host.out.lines.slice(-20).join("\n")}`);
}

const folder = mkdtempSync(join(tmpdir(), "pelorine-remote-"));
const link = await openPtyLink(join(folder, "phone"));
const host = await Host.start(pelorine, {
  settings: ["com_port=" + link.path, "auto_connect=1", "title_format=%title%"],
  prepare: writeMusic,
});
const lists = join(host.music, "Lists");
await host.out.wait(/Connected\./);

test.after(async () => {
  await host.stop();
  await link.close();
  rmSync(folder, { recursive: true, force: true });
});

/// A client on the link whose replies come in pieces of `piece` bytes.
function clientOf(piece) {
  return new phone_client(streamsOf(link, { piece }));
}

test("commands are written as the protocol has them, in one write each", () => {
  const cases = [
    ["CHCK", [], "43 48 43 4B"],
    ["VOLM", [{ byte: 128 }], "56 4F 4C 4D 80"],
    ["SEEK", [{ i32: -5 }], "53 45 45 4B FF FF FF FB"],
    ["SEEK", [{ i32: 61 }], "53 45 45 4B 00 00 00 3D"],
    ["SLCT", [{ u16: 65534 }], "53 4C 43 54 FF FE"],
    ["DLST", [{ string: "/m\\Sub" }], "44 4C 53 54 00 06 2F 6D 5C 53 75 62"],
    ["PLAY", [{ string: Uint8Array.of(0xe9) }], "50 4C 41 59 00 01 E9"],
    ["FINF", [{ string: "" }], "46 49 4E 46 00 00"],
  ];
  for (const [code, args, want] of cases) {
    const got = Array.from(encode(code, args), (b) => b.toString(16).toUpperCase().padStart(2, "0")).join(" ");
    assert.equal(got, want, code);
  }
  assert.throws(() => encode("PLAY", [{ string: new Uint8Array(65536) }]), RangeError);
});

/// A client on an in-memory port that answers every write with `reply`, one byte at a time.
function scripted(reply) {
  let controller;
  const readable = new ReadableStream({ start: (c) => (controller = c) });
  const writable = new WritableStream({
    write() {
      for (const b of reply) controller.enqueue(Uint8Array.of(b));
    },
  });
  return new phone_client({ readable, writable }, { rest: 0 });
}

test("listings parse into their tree, empty folders anywhere", async () => {
  const rec = (code, name) => [code, ...Buffer.from(name), 0];
  const cases = [
    // The music folder /m with a.mp3 and Sub holding x.mp3.
    [[rec(0x01, "/m"), rec(0x12, "a.mp3"), rec(0x41, "Sub"), rec(0x22, "x.mp3")], "/m(a.mp3 Sub(x.mp3))"],
    // An empty first folder, then an empty last folder that closes two levels.
    [[rec(0x01, "/m"), rec(0x11, "E"), rec(0x41, "F"), rec(0x21, "G")], "/m(E() F(G()))"],
    [[rec(0x01, "/m"), rec(0x11, "A"), rec(0x22, "x"), rec(0x31, "B"), rec(0x42, "y")], "/m(A(x) B() y)"],
    // Several music folders: a root without a name.
    [[rec(0x01, ""), rec(0x11, "/m"), rec(0x41, "/n"), rec(0x22, "z")], "(/m() /n(z))"],
    // A folder that cannot be read.
    [[], "null"],
  ];
  const show = (n) => (n === null ? "null" : text_of(n.name) + (n.children ? `(${n.children.map(show).join(" ")})` : ""));
  for (const [records, want] of cases) {
    const reply = [...Buffer.from("LISTACK"), ...records.flat(), 0xff, 0x00];
    const c = scripted(reply);
    assert.equal(show(await c.tree()), want);
    await c.release();
  }
  const c = scripted([...Buffer.from("LISTACK"), ...rec(0x01, "/m"), ...rec(0x31, "orphan"), 0xff, 0]);
  await assert.rejects(c.tree(), { name: "bad_reply" });
  await c.release();
});

for (const piece of [65536, 1]) {
  test(`every command against the host, replies in pieces of ${piece === 1 ? "one byte" : "any size"}`, async () => {
    const c = clientOf(piece);
    try {
      assert.equal(await c.check(), true);
      assert.deepEqual(await c.version(), { major: 1, minor: 73 });
      await c.stop();
      await c.clear_playlist();
      assert.equal(await c.playlist_length(), 0);
      assert.deepEqual(await c.playlist(), { playing: null, titles: [], too_large: false });

      // The tree: the hidden folder is left out, the name that is not UTF-8 comes as its bytes.
      const root = await c.tree();
      assert.equal(text_of(root.name), host.music);
      const names = (n) => n.children.map((k) => Buffer.from(k.name).toString("latin1")).sort();
      assert.deepEqual(names(root), ["Album", "Caf\u00e9.wav", "Lists", "short.wav"]);
      const album = root.children.find((k) => text_of(k.name) === "Album");
      assert.deepEqual(names(album), ["01 a.wav", "02 b.wav", "Disc 2"]);
      const disc = album.children.find((k) => text_of(k.name) === "Disc 2");
      assert.deepEqual(names(disc), ["03 c.wav"]);
      assert.equal(text_of(disc.children[0].path()), host.music + "\\Album\\Disc 2\\03 c.wav");

      // One folder, one level deep, by the path the tree gives.
      const one = await c.folder(album.path());
      assert.equal(text_of(one.name), host.music + "\\Album");
      assert.deepEqual(one.children.map((k) => [text_of(k.name), k.kind]).sort(),
        [["01 a.wav", 2], ["02 b.wav", 2], ["Disc 2", 3]]);
      // A folder outside the music folders is an empty listing: no root at all.
      assert.equal(await c.folder(host.music + "/../elsewhere"), null);

      // Playing the file whose name is not UTF-8, by its bytes.
      const odd = root.children.find((k) => Buffer.from(k.name).equals(latin1_name));
      await c.play(odd.path());
      const playing = await until(() => c.info(), (i) => i.playing, "the odd file plays");
      assert.equal(playing.length, 60);
      assert.equal(playing.paused, false);
      assert.equal(await c.file_size(odd.path()), statSync(bytes(host.music + "/", latin1_name)).size);
      const d = await c.details();
      assert.deepEqual([d.bitrate, d.a, d.b], [128, 1337, 2]);

      await c.add(album.path());
      assert.equal(await until(() => c.playlist_length(), (n) => n === 4, "the album is added"), 4);
      const list = await c.playlist();
      assert.equal(list.playing, 0);
      assert.deepEqual(list.titles.slice(1), ["Alpha", "Bravo", "Charlie"]);
      assert.match(list.titles[0], /^Caf\?/);

      await c.select(2);
      assert.equal((await until(() => c.info(), (i) => i.title === "Bravo", "entry 2 plays")).playing, true);
      await c.next();
      await until(() => c.info(), (i) => i.title === "Charlie", "next");
      await c.previous();
      await until(() => c.info(), (i) => i.title === "Bravo", "previous");

      await c.seek(30);
      const sought = await until(() => c.info(), (i) => i.position >= 30, "seek");
      assert.ok(sought.position < 40, `position ${sought.position}`);
      await c.forward();
      await until(() => c.info(), (i) => i.position >= sought.position + 5, "forward");
      const before = (await c.info()).position;
      await c.rewind();
      await until(() => c.info(), (i) => i.position < before, "rewind");

      await c.pause();
      await until(() => c.info(), (i) => i.paused, "pause");
      await c.start();
      await until(() => c.info(), (i) => i.playing && !i.paused, "resume");
      await c.stop_after_current();

      // INFO without the end mark says the same.
      const marked = await c.info();
      const unmarked = await c.info_unmarked();
      assert.equal(unmarked.title, marked.title);
      assert.equal(unmarked.length, marked.length);

      // Shuffle and repeat are one playback order: the last one set wins.
      const orders = [
        ["shuffle", true, [true, false]],
        ["repeat", true, [false, true]],
        ["shuffle", true, [true, false]],
        ["shuffle", false, [false, false]],
        ["repeat", true, [false, true]],
        ["repeat", false, [false, false]],
      ];
      for (const [which, on, want] of orders) {
        await (which === "shuffle" ? c.set_shuffle(on) : c.set_repeat(on));
        const i = await c.info();
        assert.deepEqual([i.shuffle, i.repeat], want, `${which} ${on}`);
      }

      for (const v of [0, 128, 255]) {
        await c.set_volume(v);
        assert.ok(Math.abs((await c.volume()) - v) <= 1, `volume ${v}`);
      }

      await c.fade();
      await until(() => c.info(), (i) => !i.playing, "fade stops");
      await c.start();
      await until(() => c.info(), (i) => i.playing, "start");
      await c.stop();
      const stopped = await until(() => c.info(), (i) => !i.playing, "stop");
      assert.equal(stopped.paused, false);
      assert.equal((await c.details()).bitrate, 0);
      assert.equal(await c.file_size(), 0);
      await c.clear_playlist();
      assert.equal(await until(() => c.playlist_length(), (n) => n === 0, "emptied"), 0);
    } finally {
      await c.release();
    }
  });
}

test("a playlist of 65,535 entries comes whole; one more is refused as too large", async () => {
  const c = clientOf(65536);
  try {
    for (const [file, entries] of [["full.m3u", 65535], ["over.m3u", 65536]]) {
      await c.clear_playlist();
      await until(() => c.playlist_length(), (n) => n === 0, "emptied");
      await c.add(host.music + "\\Lists\\" + file);
      // The length of a playlist too large for the phone is 65,535.
      await until(() => c.playlist_length(), (n) => n === Math.min(entries, 65535), `${file} added`, 600);
      let progress = 0;
      const list = await until(() => c.playlist({ on_progress: (n) => (progress = n) }),
        (l) => l.too_large === entries > 65535, `${file} whole`);
      if (entries > 65535) {
        assert.deepEqual(list, { playing: null, titles: [], too_large: true });
      } else {
        assert.equal(list.too_large, false);
        assert.equal(list.titles.length, entries);
        assert.ok(list.titles.every((t) => t === "s"));
        assert.ok(progress >= 65000, `progress ${progress}`);
      }
    }
    await c.clear_playlist();
  } finally {
    await c.release();
  }
});
