#!/usr/bin/env python3
"""Times the work of one "LIST" reply beside `find DIR -printf '%f\\n'` on the same tree.

Makes (once) a tree of 100,000 files in 5,000 directories under /tmp, warms the cache, then runs
find and the listing driver alternately, each as a whole command, and reports the best and the
median wall time of each, their ratio, and the driver's peak resident memory.

Usage: listing_vs_find.py DRIVER [--rounds N] [--tree DIR]
"""

import argparse
import os
import statistics
import subprocess
import sys
import time

ARTISTS = 50
ALBUMS_PER_ARTIST = 99  # 50 artist folders + 4,950 album folders = 5,000 directories
FILES_PER_ALBUM = 20  # 99,000 tracks
FILES_PER_ARTIST = 20  # 1,000 more: 100,000 files


def make_tree(root):
    marker = root.rstrip("/") + ".complete"  # beside the tree, so that it is not listed
    if os.path.exists(marker):
        return
    for a in range(ARTISTS):
        artist = os.path.join(root, f"Artist {a:02d} and the Band")
        os.makedirs(artist, exist_ok=True)
        for f in range(FILES_PER_ARTIST):
            open(os.path.join(artist, f"Single {f:02d} (radio edit).mp3"), "w").close()
        for b in range(ALBUMS_PER_ARTIST):
            album = os.path.join(artist, f"Album {b:02d} - Live at Somewhere")
            os.makedirs(album, exist_ok=True)
            for f in range(FILES_PER_ALBUM):
                open(os.path.join(album, f"{f + 1:02d} - Track Title Number {f + 1}.flac"), "w").close()
    open(marker, "w").close()


def timed(argv):
    """Wall seconds of one whole command, and what it printed."""
    start = time.perf_counter()
    p = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    if p.returncode != 0:
        sys.exit(f"{argv[0]} failed with {p.returncode}")
    return elapsed, p.stdout.decode(errors="replace")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("driver")
    ap.add_argument("--rounds", type=int, default=7)
    ap.add_argument("--tree", default="/tmp/pelorine-listing-bench")
    args = ap.parse_args()

    make_tree(args.tree)
    find = ["find", args.tree, "-printf", "%f\\n"]
    driver = [args.driver, args.tree]
    # Warm the dentry and inode caches before anything is timed.
    for argv in (find, driver):
        timed(argv)

    find_s, driver_s, report = [], [], ""
    for _ in range(args.rounds):
        find_s.append(timed(find)[0])
        t, report = timed(driver)
        driver_s.append(t)

    fields = dict(line.split(" ", 1) for line in report.split("\n") if " " in line)
    best_ratio = min(driver_s) / min(find_s)
    median_ratio = statistics.median(driver_s) / statistics.median(find_s)
    print(f"tree: {args.tree} ({ARTISTS * (ALBUMS_PER_ARTIST + 1)} directories, "
          f"{ARTISTS * (FILES_PER_ARTIST + ALBUMS_PER_ARTIST * FILES_PER_ALBUM)} files), {args.rounds} rounds")
    print(f"find:    best {min(find_s) * 1000:8.1f} ms   median {statistics.median(find_s) * 1000:8.1f} ms")
    print(f"listing: best {min(driver_s) * 1000:8.1f} ms   median {statistics.median(driver_s) * 1000:8.1f} ms"
          f"   ({fields.get('records', '?')} records, {fields.get('reply_bytes', '?')} reply bytes)")
    print(f"ratio listing/find: best {best_ratio:.2f}x   median {median_ratio:.2f}x   (target <= 1.5x)")
    rss_mib = int(fields.get("max_rss_kib", "0")) / 1024
    print(f"listing peak resident memory: {rss_mib:.1f} MiB   (target < 64 MiB)")
    return 0 if best_ratio <= 1.5 and rss_mib < 64 else 1


if __name__ == "__main__":
    sys.exit(main())
