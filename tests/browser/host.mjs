// A real `pelorine` for the browser tests: its own profile and music folders in a temporary
// folder, the web interface on a free port, and a pseudo-terminal (held by a small python3
// process) standing in for the phone's serial port.
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, mkdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";

/// Lines of a child's standard output, and a way to wait for one.
class lines_of {
  constructor(stream) {
    this.lines = [];
    this.waiters = [];
    createInterface({ input: stream }).on("line", (line) => {
      this.lines.push(line);
      this.waiters = this.waiters.filter((w) => !w(line));
    });
  }
  /// The first line (so far or to come) matching re; rejects after `ms` (a hang guard, not a timing).
  wait(re, ms = 20000) {
    const seen = this.lines.find((l) => re.test(l));
    if (seen) return Promise.resolve(seen);
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no line matching ${re} in:\n${this.lines.join("\n")}`)), ms);
      this.waiters.push((line) => {
        if (!re.test(line)) return false;
        clearTimeout(timer);
        resolve(line);
        return true;
      });
    });
  }
}

/// A pseudo-terminal for as long as the returned object lives: { path, close() }.
export async function openPty() {
  const child = spawn("python3", ["-c",
    "import os, pty, sys\nm, s = pty.openpty()\nprint(os.ttyname(s), flush=True)\nsys.stdin.read()"],
    { stdio: ["pipe", "pipe", "inherit"] });
  const out = new lines_of(child.stdout);
  const path = await out.wait(/^\/dev\//);
  return { path, close: () => child.stdin.end() };
}

export class Host {
  /// folders: names of folders to make under the music folder; playlists: extra playlist names.
  /// prepare(music): writes the music folder's content before the host starts.
  /// args: more options for pelorine (the HTTPS line is then read too when --https is among them).
  /// http: the --http address (loopback on a free port unless given).
  /// env: variables added to the host's environment.
  static async start(pelorine, { folders = [], playlists = [], settings = [], prepare, args: extra = [], profile: keep, http = "127.0.0.1:0", env = {} } = {}) {
    const root = mkdtempSync(join(tmpdir(), "pelorine-browser-"));
    const profile = keep || join(root, "profile");
    const music = join(root, "music");
    for (const f of folders) mkdirSync(join(music, f), { recursive: true });
    mkdirSync(music, { recursive: true });
    if (prepare) prepare(music);
    if (playlists.length) {
      // A first run makes the profile; the playlists are added to its database as a user's would be.
      const first = spawn(pelorine, ["--profile", profile, "--audio", "null", "--http", "off"], { stdio: ["ignore", "pipe", "inherit"] });
      await new lines_of(first.stdout).wait(/pelorine .*profile/);
      first.kill("SIGTERM");
      await new Promise((r) => first.on("exit", r));
      const rows = playlists.map((name, i) => `(${i + 1}, '${name.replace(/'/g, "''")}')`).join(", ");
      execFileSync("python3", ["-c",
        `import sqlite3, sys\ndb = sqlite3.connect(sys.argv[1])\ndb.execute("INSERT INTO media_playlists(position, name) VALUES ${rows}")\ndb.commit()`,
        join(profile, "pelorine.db")]);
    }
    const args = ["--profile", profile, "--audio", "null", "--http", http,
      "--set", "music_directory=" + music, ...settings.flatMap((s) => ["--set", s]), ...extra];
    const child = spawn(pelorine, args, { stdio: ["ignore", "pipe", "inherit"], env: { ...process.env, ...env } });
    const host = new Host(child, root, music);
    const line = await host.out.wait(/^Web interface: http:\/\//);
    // A host on every address is opened through its loopback address, as a browser on it would.
    host.url = line.slice("Web interface: ".length).replace("//0.0.0.0:", "//127.0.0.1:");
    host.base = host.url.replace(/\/\?token=.*/, "");
    host.token = host.url.replace(/.*token=/, "");
    if (extra.includes("--https")) {
      const secure = await host.out.wait(/^Web interface: https:\/\//);
      host.https = secure.slice("Web interface: ".length).replace(/\/\?token=.*/, "");
      host.fingerprint = (await host.out.wait(/SHA-256 fingerprint /)).replace(/.*SHA-256 fingerprint /, "");
    }
    return host;
  }

  constructor(child, root, music) {
    this.child = child;
    this.root = root;
    this.music = music;
    this.out = new lines_of(child.stdout);
    this.exited = new Promise((r) => child.on("exit", (code, signal) => r(code ?? 128)));
  }

  async api(method, path, body) {
    const res = await fetch(this.base + path, {
      method,
      headers: { Authorization: "Bearer " + this.token, ...(body ? { "Content-Type": "application/json" } : {}) },
      body: body ? JSON.stringify(body) : undefined,
    });
    return res.json();
  }

  async stop() {
    this.child.kill("SIGTERM");
    const code = await this.exited;
    rmSync(this.root, { recursive: true, force: true });
    return code;
  }
}
