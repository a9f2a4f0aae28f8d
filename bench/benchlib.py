"""What bench/run and the row files in bench/rows.d/ share: the files the benchmarks run on, the
phone's side of a host's link, floors measured the way the measures are, and the judging of each
figure against its target.

A row file is a Python file in bench/rows.d/ with a function `rows(bench)`; bench/run calls it
after its own rows, with `bench` this module's `context` (the options, the judge, the helpers).
"""

import os
import pty
import select
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import threading
import time
import tty

# ---------------------------------------------------------------- files the benchmarks run on


def make_tree(root, files, files_per_album=20, albums_per_artist=20):
    """A music collection of `files` empty files: artists holding albums of 20 tracks each."""
    marker = root.rstrip("/") + ".complete"  # beside the tree, so that it is not listed
    if os.path.exists(marker):
        return
    made = 0
    artist = 0
    while made < files:
        adir = os.path.join(root, f"Artist {artist:04d} and the Band")
        for album in range(albums_per_artist):
            if made >= files:
                break
            bdir = os.path.join(adir, f"Album {album:02d} - Live at Somewhere")
            os.makedirs(bdir, exist_ok=True)
            for t in range(min(files_per_album, files - made)):
                open(os.path.join(bdir, f"{t + 1:02d} - Track Title Number {t + 1}.flac"), "wb").close()
                made += 1
        artist += 1
    open(marker, "w").close()


def wav_bytes(title, artist):
    """A short mono WAV with RIFF INFO tags (INAM, IART), as the player reads them."""
    def chunk(cid, data):
        pad = b"\0" if len(data) % 2 else b""
        return cid + struct.pack("<I", len(data)) + data + pad

    def text(s):
        return s.encode() + b"\0"

    info = b"INFO" + chunk(b"INAM", text(title)) + chunk(b"IART", text(artist))
    fmt = struct.pack("<HHIIHH", 1, 1, 8000, 16000, 2, 16)
    data = b"\0\0" * 800  # 0.1 s
    body = b"WAVE" + chunk(b"fmt ", fmt) + chunk(b"LIST", info) + chunk(b"data", data)
    return b"RIFF" + struct.pack("<I", len(body)) + body


def tagged_path(root, i):
    return os.path.join(root, f"Album {i // 20:04d}", f"{i % 20 + 1:02d} Track.wav")


def make_tagged_folder(root, files):
    """`files` distinct WAV files with tags, 20 a folder, an artist to every 10 folders."""
    marker = root.rstrip("/") + ".complete"
    if os.path.exists(marker):
        return
    for i in range(files):
        d = os.path.join(root, f"Album {i // 20:04d}")
        os.makedirs(d, exist_ok=True)
        with open(os.path.join(d, f"{i % 20 + 1:02d} Track.wav"), "wb") as f:
            f.write(wav_bytes(f"Track Title Number {i}", f"Artist {i // 200}"))
    open(marker, "w").close()


def make_distinct_m3u(folder, root, files, name):
    """An .m3u naming each of the `files` tagged files of root once."""
    make_tagged_folder(root, files)
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, name)
    if not os.path.exists(path):
        with open(path + ".part", "w") as f:
            f.write("".join(tagged_path(root, i) + "\n" for i in range(files)))
        os.rename(path + ".part", path)
    return path


def m3u_paths(path):
    with open(path) as f:
        return [line.rstrip("\n") for line in f if line.strip()]


def make_m3u(folder, entries):
    os.makedirs(folder, exist_ok=True)
    song = os.path.join(folder, "song.wav")
    if not os.path.exists(song):
        with open(song, "wb") as f:
            f.write(wav_bytes("Some Title of a Song", "Some Artist"))
    path = os.path.join(folder, f"many-{entries}.m3u")
    if not os.path.exists(path):
        with open(path, "w") as f:
            f.write((song + "\n") * entries)
    return path


# ---------------------------------------------------------------- the phone and the host


def raw_pty():
    master, slave = pty.openpty()
    tty.setraw(master)
    tty.setraw(slave)
    return master, slave


def free_pty():
    """A raw pty that no other program holds: a program elsewhere on the machine that was given a
    bare /dev/pts/N may open (and lock) a new pty that gets its number. Such a pty is kept open
    here until a free one is found, so that its number is not handed out again meanwhile."""
    import fcntl
    import glob
    named = set()  # the ptys other programs were given, by name or through a link
    for cmdline in glob.glob("/proc/[0-9]*/cmdline"):
        try:
            with open(cmdline, "rb") as f:
                for a in f.read().split(b"\0"):
                    if a.startswith(b"com_port="):
                        named.add(os.path.realpath(a.split(b"=", 1)[1].decode(errors="replace")))
        except OSError:
            pass
    taken = []
    try:
        for _ in range(64):
            master, slave = raw_pty()
            if os.ttyname(slave) in named:
                taken.append((master, slave))
                continue
            probe = os.open(os.ttyname(slave), os.O_RDWR | os.O_NOCTTY)
            try:
                fcntl.flock(probe, fcntl.LOCK_EX | fcntl.LOCK_NB)
                return master, slave
            except OSError:
                taken.append((master, slave))
            finally:
                os.close(probe)
        raise RuntimeError("every new pty is held by another program")
    finally:
        for fds in taken:
            for fd in fds:
                os.close(fd)


class reader:
    """Reads the phone's side of the link into one growing bytearray: linear in the bytes read."""

    def __init__(self, fd):
        self.fd = fd
        self.data = bytearray()

    def until(self, done, limit_s=600.0):
        end = time.monotonic() + limit_s
        while not done(self.data):
            left = end - time.monotonic()
            if left <= 0:
                raise RuntimeError(f"no complete reply within {limit_s} s ({len(self.data)} bytes)")
            r, _, _ = select.select([self.fd], [], [], left)
            if r:
                try:
                    chunk = os.read(self.fd, 1 << 20)
                except OSError:
                    chunk = b""
                if not chunk:
                    raise RuntimeError("the link closed")
                self.data += chunk
        out = bytes(self.data)
        self.data.clear()
        return out


def listing_done(d):
    # Generated names hold no 0xFF, so the end marker is the only 0xFF 0x00 at the end.
    return len(d) >= 9 and d.endswith(b"\xff\x00")


def playlist_done(d):
    return len(d) >= 13 and d.endswith(b"\0\0\0\0") and (len(d) == 13 or len(d) == 11 or d[-5:-4] == b"\n")


def string_argument(code, text):
    b = text.encode()
    return code.encode() + struct.pack(">H", len(b)) + b


def end_with_parent():
    """In a child before it runs: a SIGTERM when this script ends, however it ends, so that no
    host is left holding a pty."""
    import ctypes
    pr_set_pdeathsig = 1
    ctypes.CDLL(None, use_errno=True).prctl(pr_set_pdeathsig, signal.SIGTERM, 0, 0, 0)


def _plays_through_mpd(args):
    args = list(args)
    return any(a == "--player=mpd" or (a == "--player" and args[i + 1:i + 2] == ["mpd"]) for i, a in enumerate(args))


class host:
    """A `pelorine` process with its own profile, its link on a pty held here."""

    def __init__(self, build, work, music, auto_connect=True, name="host", web=False, extra=()):
        self.master, slave = free_pty()
        profile = os.path.join(work, "profiles", f"{name}-{os.getpid()}-{time.monotonic_ns()}")
        os.makedirs(profile)
        self.profile = profile
        # The host is given a path of this run's own, never a bare /dev/pts/N that a program
        # started later may also be given.
        self.slave_path = os.path.join(profile, "phone")
        os.symlink(os.ttyname(slave), self.slave_path)
        self.lines = []
        self.lock = threading.Lock()
        self.proc = subprocess.Popen(
            [os.path.join(build, "pelorine"), "--profile", profile, "--audio", "null", "--http",
             "127.0.0.1:0" if web else "off", *extra,
             "--set", f"auto_connect={1 if auto_connect else 0}", "--set", f"com_port={self.slave_path}",
             "--set", f"music_directory={music}"],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, bufsize=1, preexec_fn=end_with_parent)
        self.out = threading.Thread(target=self._collect, daemon=True)
        self.out.start()
        self.reader = reader(self.master)
        self.web = None
        try:
            if auto_connect:
                self.wait_line("Activated")
            if web:
                self.web = web_client(self.wait_line("Web interface: http://", prefix=True))
            if not _plays_through_mpd(extra):
                self._library_settled()
        except BaseException:
            self.stop()  # a host that did not start as asked is not left running
            raise
        finally:
            os.close(slave)  # held until the host has the port, so that the pty stays as made

    def _library_settled(self, limit_s=900.0):
        """Waits until the music library's first scan of the music folder has ended. Every back
        end but MPD (whose own database serves) has a library, and its first scan always ends in
        one line, "... files indexed ..." or "Library: no index ...". Its first line comes only
        after the walk of the folders, well after "Activated", so that line cannot tell whether a
        scan is coming: a scan beside a measure would be in it."""
        end = time.monotonic() + limit_s
        while time.monotonic() < end:
            with self.lock:
                if any("Library: " in line and ("files indexed" in line or "Library: no " in line)
                       for line in self.lines):
                    return
            if self.proc.poll() is not None:
                break
            time.sleep(0.02)
        raise RuntimeError(f"the library's scan did not end: {self.lines[-3:]}")

    def _collect(self):
        for line in self.proc.stdout:
            with self.lock:
                self.lines.append(line.rstrip("\n"))

    def wait_line(self, text, limit_s=30.0, prefix=False):
        """Waits for a console line that ends with text (or holds it, with prefix) and returns it."""
        end = time.monotonic() + limit_s
        while time.monotonic() < end:
            with self.lock:
                for line in self.lines:
                    if (text in line) if prefix else line.endswith(text):
                        return line
            if self.proc.poll() is not None:
                break
            time.sleep(0.01)
        raise RuntimeError(f"host never wrote {text!r}: {self.lines[-5:]}")

    def send(self, data):
        view = memoryview(data)
        while view:
            n = os.write(self.master, view)
            view = view[n:]

    def ask(self, data, done, limit_s=600.0):
        """Seconds from the last command byte written to the last reply byte, and the reply."""
        self.send(data)
        start = time.perf_counter()
        reply = self.reader.until(done, limit_s)
        return time.perf_counter() - start, reply

    def rest(self):
        # The reader rests 100 ms after each command before it reads the next code.
        time.sleep(0.15)

    def peak_kib(self):
        return self._status("VmHWM")

    def reset_peak(self):
        """Makes the peak (VmHWM) start again from what is resident now."""
        with open(f"/proc/{self.proc.pid}/clear_refs", "w") as f:
            f.write("5")

    def settle_memory(self, steady_s=0.3, limit_s=10.0):
        """Waits until the resident size has not moved for steady_s (the library's worker gives
        its database cache back just after its scan's last line), at most limit_s."""
        end = time.monotonic() + limit_s
        last, since = self.rss_kib(), time.monotonic()
        while time.monotonic() < end:
            time.sleep(0.05)
            now = self.rss_kib()
            if now != last:
                last, since = now, time.monotonic()
            elif time.monotonic() - since >= steady_s:
                return

    def rss_kib(self):
        return self._status("VmRSS")

    def _status(self, field):
        with open(f"/proc/{self.proc.pid}/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
        return 0

    def context_switches(self):
        """Times any thread of the host went to sleep or was put off the processor: its wake-ups."""
        total = 0
        base = f"/proc/{self.proc.pid}/task"
        for tid in os.listdir(base):
            try:
                with open(os.path.join(base, tid, "status")) as f:
                    for line in f:
                        if line.startswith(("voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:")):
                            total += int(line.split()[1])
            except FileNotFoundError:
                pass  # a thread that ended meanwhile
        return total

    def stop(self):
        if self.web:
            self.web.close()
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        os.close(self.master)
        shutil.rmtree(self.profile, ignore_errors=True)



class web_client:
    """One kept-alive HTTP connection to a host's web interface, with its token."""

    def __init__(self, console_line):
        import http.client
        import urllib.parse
        url = urllib.parse.urlparse(console_line[console_line.index("http://"):].strip())
        self.token = urllib.parse.parse_qs(url.query)["token"][0]
        self.conn = http.client.HTTPConnection(url.hostname, url.port, timeout=120)

    def get_json(self, path):
        import http.client
        import json
        try:
            self.conn.request("GET", path, headers={"Authorization": f"Bearer {self.token}"})
            r = self.conn.getresponse()
        except (http.client.RemoteDisconnected, ConnectionResetError, BrokenPipeError):
            # The server ends a kept-alive connection that was idle for its keep-alive time (5 s),
            # as between two rounds whose floor is slow; the request goes again on a new one.
            self.conn.close()
            self.conn.request("GET", path, headers={"Authorization": f"Bearer {self.token}"})
            r = self.conn.getresponse()
        body = r.read()
        if r.status != 200:
            raise RuntimeError(f"GET {path} answered {r.status}")
        return json.loads(body)

    def playlist_count(self):
        return self.get_json("/api/playlists/0/items?offset=0&count=0")["count"]

    def close(self):
        self.conn.close()


# ---------------------------------------------------------------- floors, measured as the measures are


WRITER = r"""
import os, sys
fd = os.open(sys.argv[1], os.O_WRONLY | os.O_NOCTTY)
sys.stdout.write("r\n")
sys.stdout.flush()
for line in sys.stdin.buffer:
    payload = open(line.strip(), "rb").read()
    sys.stdout.write("r\n")
    sys.stdout.flush()
    sys.stdin.buffer.read(1)
    view = memoryview(payload)
    while view:
        view = view[os.write(fd, view):]
"""


class pty_floor:
    """Seconds to move bytes through a raw pty to the phone's reader (the same `reader` the
    measures use). The writer is a process of its own, as the host is, started once and holding
    the bytes in memory before it is told to go: no process start is in the figure."""

    def __init__(self, work):
        self.master, slave = raw_pty()
        self.path = os.path.join(work, f"payload-{os.getpid()}")
        self.writer = subprocess.Popen([sys.executable, "-c", WRITER, os.ttyname(slave)], stdin=subprocess.PIPE,
                                       stdout=subprocess.PIPE)
        self.writer.stdout.readline()
        os.close(slave)
        self.reader = reader(self.master)

    def transfer(self, payload):
        with open(self.path, "wb") as f:
            f.write(payload)
        self.writer.stdin.write(self.path.encode() + b"\n")
        self.writer.stdin.flush()
        self.writer.stdout.readline()  # the bytes are in the writer's memory
        start = time.perf_counter()
        self.writer.stdin.write(b"g")
        self.writer.stdin.flush()
        self.reader.until(lambda d: len(d) >= len(payload))
        return time.perf_counter() - start

    def close(self):
        self.writer.stdin.close()
        self.writer.wait(10)
        os.close(self.master)
        if os.path.exists(self.path):
            os.unlink(self.path)


class served_floor:
    """A floor program that times its own work once per line it reads (readdir_walk --serve,
    add_floor): started once, so that no process start is in a figure."""

    def __init__(self, argv):
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)

    def once(self):
        self.proc.stdin.write("go\n")
        self.proc.stdin.flush()
        fields = self.proc.stdout.readline().split()
        if not fields:
            raise RuntimeError(f"floor program {self.proc.args[0]} gave no figure")
        return [float(f) for f in fields]

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(30)


# ---------------------------------------------------------------- figures and targets


def stats(values):
    return min(values), statistics.median(values)


class judge:
    """Prints every figure (min and median, and its floor's) beside its target and remembers the
    ones that miss it. Targets are judged on medians. With `quick` the sizes are too small to
    judge: figures are printed and nothing fails."""

    def __init__(self, quick):
        self.quick = quick
        self.missed = []

    def _verdict(self, name, ok):
        if self.quick:
            return "(quick: not judged)"
        if ok:
            return "ok"
        self.missed.append(name)
        return "MISSED"

    def ratio(self, name, measure, floor, max_ratio=None, target_note=""):
        """A measure against its floor (seconds each, one value a round); the target, when there
        is one, is the median measure at most max_ratio times the median floor."""
        mmin, mmed = stats(measure)
        fmin, fmed = stats(floor)
        r = mmed / fmed if fmed > 0 else float("inf")
        target = f"target < {max_ratio}x{target_note}" if max_ratio else "no target"
        verdict = self._verdict(name, r < max_ratio) if max_ratio else ""
        print(f"  {name:<46} min {mmin * 1e3:8.1f} med {mmed * 1e3:8.1f} ms | floor min {fmin * 1e3:8.1f} "
              f"med {fmed * 1e3:8.1f} ms | {mmin / fmin if fmin > 0 else float('inf'):5.2f}x min "
              f"{r:5.2f}x med   {target} {verdict}", flush=True)

    def absolute(self, name, values, limit, unit="ms", scale=1e3, target_note=""):
        """Values against a fixed limit (in the values' unit before scaling), judged on the median."""
        vmin, vmed = stats(values)
        verdict = self._verdict(name, vmed < limit)
        print(f"  {name:<46} min {vmin * scale:8.1f} med {vmed * scale:8.1f} {unit}   "
              f"target < {limit * scale:g} {unit}{target_note} {verdict}", flush=True)

    def note(self, text):
        print(f"    {text}", flush=True)


class context:
    """What a row gets: the options, the judge, and this module."""

    def __init__(self, args, judge_):
        self.args = args
        self.judge = judge_
        self.lib = sys.modules[__name__]
