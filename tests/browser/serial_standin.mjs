// A stand-in for the browser's navigator.serial whose one port is bridged to a real pty that the
// host holds: what the page writes goes to the pty, what the host answers is pushed into the
// port's readable stream, optionally throttled to a phone's Bluetooth rate. The test plays the
// Bluetooth stack: lose() ends the port's streams and fires "disconnect", back() fires "connect".
//
// How it differs from a phone: the Bluetooth stack's own buffering and flow control are not
// there; pieces come as the bridge sends them (about 4 kB each when throttled).

const standin = () => {
  const listeners = { connect: new Set(), disconnect: new Set() };
  const b64 = (bytes) => {
    let s = "";
    for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(s);
  };
  class standin_port {
    constructor() {
      this.readable = null;
      this.writable = null;
      this.controller = null;
    }
    getInfo() {
      return { bluetoothServiceClassId: "00001101-0000-1000-8000-00805f9b34fb" };
    }
    async open() {
      if (this.readable) throw new DOMException("The port is already open.", "InvalidStateError");
      if (!window.__serial.present) throw new DOMException("Failed to open serial port.", "NetworkError");
      this.readable = new ReadableStream({ start: (c) => (this.controller = c) });
      this.writable = new WritableStream({ write: (chunk) => window.__serial_write(b64(chunk)) });
      window.__serial.opens++;
    }
    async close() {
      try {
        this.controller.close();
      } catch {}
      this.readable = null;
      this.writable = null;
      this.controller = null;
    }
  }
  const port = new standin_port();
  let granted = false;
  const serial = {
    requestPort: async (options) => {
      window.__serial.requested = options;
      granted = true;
      return port;
    },
    getPorts: async () => (granted ? [port] : []),
    addEventListener: (type, f) => listeners[type] && listeners[type].add(f),
    removeEventListener: (type, f) => listeners[type] && listeners[type].delete(f),
  };
  Object.defineProperty(navigator, "serial", { value: serial, configurable: true });
  window.__serial = {
    present: true,
    opens: 0,
    requested: null,
    push(data) {
      const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
      if (port.controller) port.controller.enqueue(bytes);
    },
    lose() {
      this.present = false;
      if (port.controller) port.controller.error(new DOMException("The device has been lost.", "NetworkError"));
      port.readable = null;
      port.writable = null;
      port.controller = null;
      for (const f of listeners.disconnect) f({ type: "disconnect", target: port });
    },
    back() {
      this.present = true;
      for (const f of listeners.connect) f({ type: "connect", target: port });
    },
  };
};

/// Installs the stand-in into every page of `context` and bridges it to `link` (pty_link.mjs).
/// rate: bytes a second from the host to the page (0: as fast as they come).
export async function bridgeSerial(context, link, { rate = 0 } = {}) {
  const pages = new Set();
  await context.exposeBinding("__serial_write", (_source, data) => link.write(Buffer.from(data, "base64")));
  await context.addInitScript(standin);
  context.on("page", (p) => {
    pages.add(p);
    p.on("close", () => pages.delete(p));
  });
  const push = (bytes) => {
    const data = Buffer.from(bytes).toString("base64");
    for (const p of pages) p.evaluate((d) => window.__serial && window.__serial.push(d), data).catch(() => {});
  };
  let queue = [];
  let timer = null;
  const tick_ms = 50;
  const per_tick = Math.max(1, Math.round((rate * tick_ms) / 1000));
  const drain = () => {
    let budget = per_tick;
    const out = [];
    while (budget > 0 && queue.length) {
      const c = queue[0];
      const part = c.subarray(0, budget);
      out.push(part);
      budget -= part.length;
      if (part.length === c.length) queue.shift();
      else queue[0] = c.subarray(part.length);
    }
    if (out.length) push(Buffer.concat(out));
    if (!queue.length) {
      clearInterval(timer);
      timer = null;
    }
  };
  const stop = link.on_data((d) => {
    if (!rate) return push(d);
    queue.push(Buffer.from(d));
    if (!timer) timer = setInterval(drain, tick_ms);
  });
  return {
    /// Bytes still held back by the throttle.
    pending: () => queue.reduce((n, c) => n + c.length, 0),
    close() {
      stop();
      if (timer) clearInterval(timer);
    },
  };
}
