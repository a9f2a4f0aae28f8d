// The phone's end of a real pseudo-terminal, as byte streams: a small python3 process opens the
// pty, makes the slave raw and holds it open (so that bytes written while the host is away wait
// in the pty, as they would in a Bluetooth stack's buffer), and copies the master side to its
// standard output and its standard input to the master side. The host is handed a symlink of the
// caller's own to the slave, never the bare /dev/pts/N.
import { spawn } from "node:child_process";
import { symlinkSync } from "node:fs";
import { createInterface } from "node:readline";

// Other programs on the machine may keep reopening a /dev/pts/N they once had (a host left
// running by another test, told a bare pty path). The kernel hands out the lowest free number,
// which is just such a one: so the relay first takes a few spare ptys and keeps them, and takes
// for itself only a pty that nobody holds a lock on.
const relay = [
  "import fcntl, os, pty, select, sys, tty",
  "spare = [pty.openpty() for _ in range(4)]",
  "while True:",
  "    m, s = pty.openpty()",
  "    try:",
  "        fcntl.flock(s, fcntl.LOCK_EX | fcntl.LOCK_NB)",
  "        fcntl.flock(s, fcntl.LOCK_UN)",
  "        break",
  "    except OSError:",
  "        spare.append((m, s))",
  "tty.setraw(s)",
  "print(os.ttyname(s), flush=True)",
  // A second pty on request: a phone program that opens a device takes its slave as its end.
  "m2 = None",
  "if len(sys.argv) > 1:",
  "    m2, s2 = pty.openpty()",
  "    tty.setraw(s2)",
  "    print(os.ttyname(s2), flush=True)",
  "out = sys.stdout.buffer",
  "def put(fd, d):",
  "    while d:",
  "        d = d[os.write(fd, d):]",
  "while True:",
  "    r, _, _ = select.select([0, m] + ([m2] if m2 else []), [], [])",
  "    if 0 in r:",
  "        d = os.read(0, 65536)",
  "        if not d: break",
  "        put(m, d)",
  "    if m2 and m2 in r:",
  "        try: d = os.read(m2, 65536)",
  "        except OSError: d = b''",
  "        put(m, d)",
  "    if m in r:",
  "        try: d = os.read(m, 65536)",
  "        except OSError: d = b''",
  "        if d:",
  "            out.write(d); out.flush()",
  "            if m2: put(m2, d)",
].join("\n");

/// Opens a pty and a symlink `link` to its slave. Returns { path (the link), write(bytes),
/// on_data(fn), close() }; with second, also second: the slave of another pty whose master is
/// bridged to the same link (for a phone program that opens a device).
export async function openPtyLink(link, { second = false } = {}) {
  const child = spawn("python3", ["-u", "-c", relay, ...(second ? ["2"] : [])], { stdio: ["pipe", "pipe", "inherit"] });
  const [slave, other] = await new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    const got = [];
    lines.on("line", (l) => {
      got.push(l);
      if (got.length < (second ? 2 : 1)) return;
      lines.close();
      resolve(got);
    });
    child.once("exit", () => reject(new Error("the pty relay did not start")));
  });
  symlinkSync(slave, link);
  const listeners = new Set();
  child.stdout.on("data", (d) => {
    for (const f of listeners) f(new Uint8Array(d.buffer, d.byteOffset, d.length));
  });
  // The line reader paused the output when it closed.
  child.stdout.resume();
  const exited = new Promise((r) => child.once("exit", r));
  return {
    path: link,
    slave,
    second: other,
    write: (bytes) => new Promise((resolve, reject) => child.stdin.write(Buffer.from(bytes), (e) => (e ? reject(e) : resolve()))),
    on_data: (f) => {
      listeners.add(f);
      return () => listeners.delete(f);
    },
    async close() {
      child.stdin.end();
      await exited;
    },
  };
}

/// Web streams over a link, as a serial port's readable and writable are: pieces no larger than
/// `piece` bytes (1: every byte on its own); rate: bytes a second towards the reader (0: as they
/// come), in pieces every 50 ms.
export function streamsOf(link, { piece = 65536, rate = 0 } = {}) {
  let stop;
  let timer = null;
  const readable = new ReadableStream({
    start(controller) {
      const queue = [];
      const give = (d) => {
        for (let i = 0; i < d.length; i += piece) controller.enqueue(d.slice(i, i + piece));
      };
      const per_tick = Math.max(1, Math.round(rate / 20));
      const drain = () => {
        let budget = per_tick;
        while (budget > 0 && queue.length) {
          const part = queue[0].subarray(0, budget);
          give(part);
          budget -= part.length;
          if (part.length === queue[0].length) queue.shift();
          else queue[0] = queue[0].subarray(part.length);
        }
        if (!queue.length) {
          clearInterval(timer);
          timer = null;
        }
      };
      stop = link.on_data((d) => {
        if (!rate) return give(d);
        queue.push(d.slice());
        if (!timer) timer = setInterval(drain, 50);
      });
    },
    cancel() {
      stop();
      if (timer) clearInterval(timer);
    },
  });
  const writable = new WritableStream({ write: (chunk) => link.write(chunk) });
  return { readable, writable };
}
