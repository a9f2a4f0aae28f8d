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
  "out = sys.stdout.buffer",
  "while True:",
  "    r, _, _ = select.select([0, m], [], [])",
  "    if 0 in r:",
  "        d = os.read(0, 65536)",
  "        if not d: break",
  "        while d:",
  "            d = d[os.write(m, d):]",
  "    if m in r:",
  "        try: d = os.read(m, 65536)",
  "        except OSError: d = b''",
  "        if d:",
  "            out.write(d); out.flush()",
].join("\n");

/// Opens a pty and a symlink `link` to its slave. Returns { path (the link), readable, writable
/// (web streams of Uint8Array), write(bytes), on_data(fn), close() }.
export async function openPtyLink(link) {
  const child = spawn("python3", ["-u", "-c", relay], { stdio: ["pipe", "pipe", "inherit"] });
  const slave = await new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    lines.once("line", (l) => {
      lines.close();
      resolve(l);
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
/// `piece` bytes (1: every byte on its own).
export function streamsOf(link, { piece = 65536 } = {}) {
  let stop;
  const readable = new ReadableStream({
    start(controller) {
      stop = link.on_data((d) => {
        for (let i = 0; i < d.length; i += piece) controller.enqueue(d.slice(i, i + piece));
      });
    },
    cancel() {
      stop();
    },
  });
  const writable = new WritableStream({ write: (chunk) => link.write(chunk) });
  return { readable, writable };
}
