"""Rows of the MPD back end with a real mpd (bench/backends/mpd_add_bench, which starts its own mpd
and host): the add of a folder of distinct files beside MPD's own `mpc add` of it in the same
loop, and a CHCK sent while that add runs."""

import os
import shutil
import subprocess


def rows(bench):
    args, j = bench.args, bench.judge
    program = os.path.join(args.build, "bin", "mpd_add_bench")
    if not os.access(program, os.X_OK) or not shutil.which("mpd") or not shutil.which("mpc"):
        print("MPD rows: skipped (mpd_add_bench is not built, or mpd or mpc is missing)")
        return
    files = 500 if args.quick else 20000
    out = subprocess.run([program, "--files", str(files), "--runs", str(args.rounds), "--values"],
                         capture_output=True, text=True, timeout=1800)
    if out.returncode != 0:
        raise RuntimeError(f"mpd_add_bench failed: {out.stderr.strip() or out.stdout[-500:]}")
    values = {}
    for line in out.stdout.splitlines():
        if line.startswith("values "):
            name, *ms = line.split()[1:]
            values[name] = [float(v) / 1e3 for v in ms]
    v = values.get
    print(f"--player mpd: an add of a folder of {files} distinct files (real mpd), {args.rounds} rounds")
    # The back end alone, in mpd_add_bench's own process: from the add asked to its length shown
    # (what PLEN answers), against MPD's own add of the folder as a user runs it.
    j.ratio("MPD add until its length is shown / mpc add", v("length_shown"), v("mpc_add"), 3)
    j.ratio("MPD add until every song is mirrored / mpc add", v("all_mirrored"), v("mpc_add"))
    j.ratio("  the same / mpc add + mpc playlist", v("all_mirrored"), v("mpc_add_playlist"))
    j.ratio("LADD + PLEN / an empty LADD + PLEN (the link)", v("ladd_plen"), v("empty_ladd_plen"))
    j.note("the phone's LADD is read after its argument's 100 ms gap and answered after the reader's "
           "rest: an add shorter than those is not seen from the phone")
    j.absolute("CHCK 110 ms into the LADD", v("chck_during"), 0.020)
    j.absolute("worst main-loop wait during the add", v("loop_worst"), 0.020)
