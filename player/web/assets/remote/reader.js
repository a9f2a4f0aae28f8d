// The bytes that came from the port and have not been parsed yet, in the pieces they came in.
// A reply may arrive in pieces of any size, down to single bytes: parsers look ahead with
// peek()/index_of() and take() only what is whole, and wait with more() for the rest.

/// The link went away (the port closed or failed) while a reply was awaited.
export class link_lost extends Error {
  constructor(message = "the link was lost") {
    super(message);
    this.name = "link_lost";
  }
}

/// No byte came within the time a reply may take.
export class reply_timeout extends Error {
  constructor(message) {
    super(message);
    this.name = "reply_timeout";
  }
}

export class reply_reader {
  constructor() {
    this.chunks = [];
    /// Offset of the first unread byte in chunks[0].
    this.head = 0;
    this.size = 0;
    this.waiter = null;
    this.closed = false;
    /// Bytes received since the reader was made (progress of long replies).
    this.received = 0;
  }

  push(chunk) {
    if (!chunk || chunk.length === 0) return;
    this.chunks.push(chunk);
    this.size += chunk.length;
    this.received += chunk.length;
    this.wake();
  }

  close() {
    this.closed = true;
    this.wake();
  }

  wake() {
    const w = this.waiter;
    this.waiter = null;
    if (w) w();
  }

  /// Resolves true when bytes came (or are already waiting), false after ms without any; throws
  /// link_lost once the port is closed and nothing is left.
  more(ms) {
    if (this.closed) return Promise.reject(new link_lost());
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.waiter = null;
        resolve(false);
      }, ms);
      this.waiter = () => {
        clearTimeout(timer);
        if (this.closed) reject(new link_lost());
        else resolve(true);
      };
    });
  }

  /// The byte at offset i of what is waiting (i < size).
  peek(i) {
    let off = this.head + i;
    for (const c of this.chunks) {
      if (off < c.length) return c[off];
      off -= c.length;
    }
    return undefined;
  }

  /// Offset of the first `byte` at or after `from`, or -1.
  index_of(byte, from = 0) {
    let base = -this.head;
    for (const c of this.chunks) {
      const start = Math.max(0, from - base);
      if (start < c.length) {
        const at = c.indexOf(byte, start);
        if (at >= 0) return base + at;
      }
      base += c.length;
    }
    return -1;
  }

  /// The next n bytes (n <= size), removed.
  take(n) {
    const out = new Uint8Array(n);
    let filled = 0;
    while (filled < n) {
      const c = this.chunks[0];
      const part = Math.min(n - filled, c.length - this.head);
      out.set(c.subarray(this.head, this.head + part), filled);
      filled += part;
      this.head += part;
      if (this.head === c.length) {
        this.chunks.shift();
        this.head = 0;
      }
    }
    this.size -= n;
    return out;
  }

  /// Drops what is waiting: bytes of a reply given up on must not be read as the next one's.
  clear() {
    this.chunks = [];
    this.head = 0;
    this.size = 0;
  }

  /// Waits until n bytes are there; silence_ms is the longest pause allowed between pieces.
  async need(n, silence_ms, what) {
    while (this.size < n) {
      if (!(await this.more(silence_ms))) throw new reply_timeout(`${what}: ${this.size} of ${n} bytes came`);
    }
  }

  /// Waits until `byte` is there at or after `from`; returns its offset.
  async need_byte(byte, from, silence_ms, what) {
    for (;;) {
      const at = this.index_of(byte, from);
      if (at >= 0) return at;
      if (!(await this.more(silence_ms))) throw new reply_timeout(`${what}: its end did not come`);
    }
  }
}
