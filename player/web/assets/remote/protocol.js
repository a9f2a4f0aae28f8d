// The phone's side of the phone protocol (docs/protocol.md): one function per command, each
// written with its arguments in one write, each reply read as it comes and parsed byte-exact.
//
// The link has no framing: replies are matched to commands by their order only. So the client
// sends one command at a time (never before the previous reply is whole), rests after each
// command as the PC does, and drops whatever was left unread before the next one.
import { reply_reader, link_lost, reply_timeout } from "./reader.js";
import { tree_builder } from "./listing.js";

export { link_lost, reply_timeout };

const ascii = (s) => Uint8Array.from(s, (c) => c.charCodeAt(0));
const utf8 = new TextEncoder();

/// Text to bytes for a string argument: bytes stay as they are (names from a listing need not be
/// UTF-8), text is encoded as UTF-8.
export function bytes_of(text) {
  return typeof text === "string" ? utf8.encode(text) : text;
}

/// Shows bytes as text; bytes that are not UTF-8 show as U+FFFD.
export function text_of(bytes) {
  return new TextDecoder("utf-8", { fatal: false }).decode(bytes);
}

/// The largest string argument: its length is 16 bits.
export const max_string = 65535;

/// The bytes of a command: code, then each argument ({byte}, {u16}, {i32}, {string}).
export function encode(code, args = []) {
  const parts = [ascii(code)];
  for (const a of args) {
    if ("byte" in a) parts.push(Uint8Array.of(a.byte & 0xff));
    else if ("u16" in a) parts.push(Uint8Array.of((a.u16 >> 8) & 0xff, a.u16 & 0xff));
    else if ("i32" in a) {
      const b = new Uint8Array(4);
      new DataView(b.buffer).setInt32(0, a.i32);
      parts.push(b);
    } else {
      const s = bytes_of(a.string);
      if (s.length > max_string) throw new RangeError(`a string of ${s.length} bytes is longer than 65,535`);
      parts.push(Uint8Array.of(s.length >> 8, s.length & 0xff), s);
    }
  }
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

/// The reply did not have the shape the protocol gives it.
export class bad_reply extends Error {
  constructor(message) {
    super(message);
    this.name = "bad_reply";
  }
}

const u16 = (b, i) => (b[i] << 8) | b[i + 1];
const i32 = (b, i) => new DataView(b.buffer, b.byteOffset).getInt32(i);
const u32 = (b, i) => new DataView(b.buffer, b.byteOffset).getUint32(i);

/// Timings in milliseconds. rest: the PC's rest after each command. reply: the longest wait for a
/// reply's first byte (INFO adds the PC's 300 ms). silence: the longest pause inside a reply.
/// listing_first: the longest wait for a listing's first byte (the PC walks the folders first).
/// quiet: the pause that ends a reply with no end mark (INFO, and PLST of a playlist too large).
export const default_timings = { rest: 100, reply: 5000, silence: 5000, listing_first: 60000, quiet: 250 };

/// A phone's client on an open port: { readable, writable } as Web Serial's SerialPort gives
/// them (or any pair of byte streams). One command at a time: calls queue up in order.
export class phone_client {
  constructor(streams, timings = {}) {
    this.t = { ...default_timings, ...timings };
    this.in = new reply_reader();
    this.writer = streams.writable.getWriter();
    this.reader = streams.readable.getReader();
    this.queue = Promise.resolve();
    this.lost = false;
    this.closed = this.pump();
  }

  async pump() {
    try {
      for (;;) {
        const { value, done } = await this.reader.read();
        if (done) break;
        this.in.push(value);
      }
    } catch {
      // A failed read is a lost link, as the close below says.
    } finally {
      this.lost = true;
      this.in.close();
    }
  }

  /// Lets the streams go (the port can then be closed).
  async release() {
    this.lost = true;
    try {
      await this.reader.cancel();
    } catch {}
    try {
      this.reader.releaseLock();
      this.writer.releaseLock();
    } catch {}
  }

  /// Queues a command: writes its bytes in one write, reads its reply with parse (none when
  /// null); the next command waits out the rest after it. Resolves to the parsed reply.
  command(bytes, parse) {
    const run = async () => {
      if (this.lost) throw new link_lost();
      this.in.clear();
      try {
        await this.writer.write(bytes);
      } catch {
        this.lost = true;
        throw new link_lost();
      }
      return parse ? await parse(this.in) : undefined;
    };
    const result = this.queue.then(run, run);
    // The reply is the caller's at once; the next command waits out the PC's rest first.
    this.queue = result.catch(() => {}).then(() => new Promise((r) => setTimeout(r, this.t.rest)));
    return result;
  }

  async expect_ack(input, ack, limit) {
    await first_byte(input, limit, ack);
    await input.need(ack.length, this.t.silence, ack);
    const got = input.take(ack.length);
    for (let i = 0; i < ack.length; i++)
      if (got[i] !== ack.charCodeAt(i)) throw new bad_reply(`expected ${ack}, got ${hex(got)}`);
  }

  fixed(code, ack, size, parse) {
    return this.command(encode(code), async (input) => {
      await this.expect_ack(input, ack, this.t.reply);
      await input.need(size, this.t.silence, ack);
      return parse(input.take(size));
    });
  }

  // The commands without a reply.
  play(path) { return this.command(encode("PLAY", [{ string: path }])); }
  add(path) { return this.command(encode("LADD", [{ string: path }])); }
  start() { return this.command(encode("STRT")); }
  pause() { return this.command(encode("PAUS")); }
  stop() { return this.command(encode("STOP")); }
  fade() { return this.command(encode("FADE")); }
  next() { return this.command(encode("NEXT")); }
  previous() { return this.command(encode("PREV")); }
  forward() { return this.command(encode("FFWD")); }
  rewind() { return this.command(encode("RWND")); }
  /// seconds: whole seconds, signed 32-bit.
  seek(seconds) { return this.command(encode("SEEK", [{ i32: seconds }])); }
  stop_after_current() { return this.command(encode("STEN")); }
  /// volume: 0 to 255 (255 is full volume).
  set_volume(volume) { return this.command(encode("VOLM", [{ byte: clamp(volume, 0, 255) }])); }
  set_shuffle(on) { return this.command(encode("SHFL", [{ byte: on ? 1 : 0 }])); }
  set_repeat(on) { return this.command(encode("REPT", [{ byte: on ? 1 : 0 }])); }
  /// index: the playlist entry, 0-based.
  select(index) { return this.command(encode("SLCT", [{ u16: index }])); }
  clear_playlist() { return this.command(encode("RMAL")); }

  // The commands with a reply.
  /// true when the link answers.
  check() {
    return this.command(encode("CHCK"), async (input) => {
      await first_byte(input, this.t.reply, "CHCK");
      const y = input.take(1)[0];
      if (y !== 0x59) throw new bad_reply(`expected Y, got ${hex([y])}`);
      return true;
    });
  }

  /// { major, minor }: 1.73 is { 1, 73 }.
  version() { return this.fixed("VERS", "VERSACK", 2, (b) => ({ major: b[0], minor: b[1] })); }
  /// 0 to 255.
  volume() { return this.fixed("GVOL", "GVOLACK", 1, (b) => b[0]); }

  /// The playlist's length (the low 16 bits of it).
  playlist_length() {
    return this.command(encode("PLEN"), async (input) => {
      await first_byte(input, this.t.reply, "PLEN");
      await input.need(2, this.t.silence, "PLEN");
      return u16(input.take(2), 0);
    });
  }

  /// Now playing, with the end mark: { playing, paused, length, position, shuffle, repeat, title }.
  info() {
    return this.command(encode("INF2"), async (input) => {
      await this.expect_ack(input, "INFOACK", this.t.reply);
      await input.need(11, this.t.silence, "INFOACK");
      const head = input.take(11);
      const end = await input.need_byte(0, 0, this.t.silence, "INFOACK");
      const title = input.take(end + 1).subarray(0, end);
      return now_playing(head, title);
    });
  }

  /// The same with INFO, whose title runs to the end of the reply: slower (the PC waits 300 ms
  /// before it answers, and the end is a pause); info() is the one to use.
  info_unmarked() {
    return this.command(encode("INFO"), async (input) => {
      await this.expect_ack(input, "INFOACK", this.t.reply + 300);
      await input.need(11, this.t.silence, "INFOACK");
      const head = input.take(11);
      while (await input.more(this.t.quiet));
      return now_playing(head, input.take(input.size));
    });
  }

  /// { bitrate (kbit/s, 0 when nothing plays), a, b (the fixed 1337 and 2) }.
  details() {
    return this.fixed("DINF", "DINFACK", 12, (b) => ({ bitrate: u32(b, 0), a: u32(b, 4), b: u32(b, 8) }));
  }

  /// The size of the playing file in bytes (low 32 bits; 0 when nothing plays). The path is sent
  /// as the protocol wants one, and not used by the PC.
  file_size(path = "") {
    return this.command(encode("FINF", [{ string: path }]), async (input) => {
      await this.expect_ack(input, "FINFACK", this.t.reply);
      await input.need(4, this.t.silence, "FINFACK");
      return u32(input.take(4), 0);
    });
  }

  /// The playlist: { playing (index, null when none plays), titles (strings, 7-bit ASCII), too_large }. too_large: the
  /// playlist has more than 65,535 entries, which the PC does not send. on_progress(count) is
  /// called as titles come.
  playlist({ on_progress } = {}) {
    return this.command(encode("PLST"), async (input) => {
      await this.expect_ack(input, "PLSTACK", this.t.reply);
      await input.need(4, this.t.silence, "PLSTACK");
      // A playlist too large is answered with the four zero bytes alone: an index of 0 and two
      // zero bytes, and then nothing.
      if (input.peek(0) === 0 && input.peek(1) === 0 && input.peek(2) === 0 && input.peek(3) === 0 && input.size < 6) {
        while (input.size < 6 && (await input.more(this.t.quiet)));
        if (input.size === 4) {
          input.take(4);
          return { playing: null, titles: [], too_large: true };
        }
      }
      const index = u16(input.take(2), 0);
      const playing = index === 0xffff ? null : index;
      const titles = [];
      const latin = new TextDecoder("latin1");
      for (;;) {
        await input.need(1, this.t.silence, "PLSTACK");
        if (input.peek(0) === 0) {
          await input.need(4, this.t.silence, "PLSTACK");
          const end = input.take(4);
          if (end[1] || end[2] || end[3]) throw new bad_reply(`PLSTACK: bad end ${hex(end)}`);
          return { playing, titles, too_large: false };
        }
        const nl = await input.need_byte(0x0a, 0, this.t.silence, "PLSTACK");
        titles.push(latin.decode(input.take(nl + 1).subarray(0, nl)));
        if (on_progress && titles.length % 500 === 0) on_progress(titles.length);
      }
    });
  }

  /// The music folders as a tree (root: a tree_node; null when there is none to list). on_progress({ nodes, bytes, root }) is
  /// called as records come, so that a page can show what has arrived.
  tree({ on_progress } = {}) {
    return this.command(encode("LIST"), (input) => this.read_listing(input, on_progress));
  }

  /// One folder, one level deep; path as a listing gives it (bytes or text). null when the PC
  /// refuses the path or cannot read the folder (an empty listing).
  folder(path, { on_progress } = {}) {
    return this.command(encode("DLST", [{ string: path }]), (input) => this.read_listing(input, on_progress));
  }

  async read_listing(input, on_progress) {
    await first_byte(input, this.t.listing_first, "LISTACK");
    await this.expect_ack(input, "LISTACK", this.t.reply);
    const start = input.received - input.size;
    const builder = new tree_builder();
    let reported = 0;
    for (;;) {
      // Every whole record that is there, then the progress, then a wait for more.
      while (input.size >= 2) {
        const code = input.peek(0);
        if (code === 0xff) {
          if (input.peek(1) !== 0) throw new bad_reply(`LISTACK: bad end FF ${hex([input.peek(1)])}`);
          input.take(2);
          if (on_progress) on_progress({ nodes: builder.count, bytes: input.received - start, root: builder.root, done: true });
          return builder.root;
        }
        const end = input.index_of(0, 1);
        if (end < 0) break;
        const record = input.take(end + 1);
        if (!builder.add(code, record.slice(1, end)))
          throw new bad_reply(`LISTACK: a record ${hex([code])} that cannot stand there`);
      }
      if (on_progress && builder.count !== reported) {
        reported = builder.count;
        on_progress({ nodes: builder.count, bytes: input.received - start - input.size, root: builder.root, done: false });
      }
      if (!(await input.more(this.t.silence))) throw new reply_timeout("LISTACK: the listing stopped");
    }
  }
}

/// Waits for a reply's first byte, at most ms.
async function first_byte(input, ms, what) {
  while (input.size === 0) {
    if (!(await input.more(ms))) throw new reply_timeout(`no reply to ${what}`);
  }
}

function now_playing(head, title) {
  return {
    playing: (head[0] & 1) !== 0,
    paused: (head[0] & 2) !== 0,
    length: i32(head, 1),
    position: i32(head, 5),
    shuffle: head[9] === 1,
    repeat: head[10] === 1,
    title: text_of(title),
    title_bytes: title,
  };
}

function clamp(v, lo, hi) {
  return Math.max(lo, Math.min(hi, Math.round(v)));
}

export function hex(bytes) {
  return Array.from(bytes, (b) => b.toString(16).toUpperCase().padStart(2, "0")).join(" ");
}
