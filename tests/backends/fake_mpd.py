#!/usr/bin/python3
"""An MPD that misbehaves, for the host's tests: it speaks enough of MPD's protocol for the host
to connect, read its status and queue and wait in idle, and then fails in one way, chosen by the
mode:

  stall       answers the first playlistinfo with half of its songs and then says nothing more on
              that connection until SIGUSR1 (every later connection stalls the same way)
  huge-queue  a queue of 10,000,000 songs, each range answered as MPD would
  long-line   the first song of every playlistinfo carries a 100 MB title

Usage: fake_mpd.py MODE SOCKET MUSIC_DIR. It prints "ready" once it listens, "connection N" for
each client, "stalling" when it stalls and "sending long line" as such a line starts."""

import os
import signal
import socket
import sys
import threading

mode, path, music = sys.argv[1], sys.argv[2], sys.argv[3]
QUEUE = {"stall": 40, "huge-queue": 10_000_000, "long-line": 3}[mode]
released = threading.Event()
signal.signal(signal.SIGUSR1, lambda *_: released.set())
count_lock = threading.Lock()
connections = 0


def say(line):
    print(line, flush=True)


def song(pos):
    return (f"file: s{pos:08d}.wav\nTime: 30\nduration: 30.000\nArtist: Artist {pos % 97}\n"
            f"Title: Song {pos}\nPos: {pos}\nId: {pos + 1}\n")


def window(arg):
    if not arg:
        return 0, QUEUE
    start, _, end = arg.partition(":")
    return int(start), min(int(end) if end else QUEUE, QUEUE)


def serve(conn):
    global connections
    with count_lock:
        connections += 1
        say(f"connection {connections}")
    f = conn.makefile("rwb", buffering=0)
    f.write(b"OK MPD 0.23.5\n")
    in_list = False
    stalled_once = False
    for raw in f:
        words = raw.decode(errors="replace").strip().split(" ", 2)
        cmd = words[0]
        arg = words[-1].strip('"') if len(words) > 1 else ""
        out = ""
        if cmd in ("command_list_begin", "command_list_ok_begin"):
            in_list = True
            continue
        if cmd == "command_list_end":
            in_list = False
        elif cmd == "config":
            out = f"music_directory: {music}\n"
        elif cmd == "status":
            out = (f"volume: 50\nrepeat: 0\nrandom: 0\nsingle: 0\nconsume: 0\nplaylist: 2\n"
                   f"playlistlength: {QUEUE}\nstate: stop\n")
        elif cmd == "idle":
            # Only noidle (or the end of the connection) ends it.
            nxt = f.readline()
            if not nxt:
                return
        elif cmd in ("playlistinfo", "plchanges"):
            last = words[-1].strip('"') if len(words) > 1 else ""
            start, end = window(last if ":" in last else "")
            if mode == "stall" and not stalled_once:
                stalled_once = True
                f.write("".join(song(p) for p in range(start, (start + end) // 2)).encode())
                say("stalling")
                released.wait()
                return
            if mode == "long-line":
                say("sending long line")
                try:
                    f.write(b"file: long.wav\nTitle: ")
                    chunk = b"x" * (1 << 20)
                    for _ in range(100):
                        f.write(chunk)
                    f.write(b"\nPos: 0\n")
                except OSError:
                    return
                start = 1
            out = "".join(song(p) for p in range(start, end))
        elif in_list:
            continue
        try:
            f.write((out + "OK\n").encode())
        except OSError:
            return


def main():
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(path)
    server.listen(16)
    say("ready")
    while True:
        conn, _ = server.accept()
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


main()
