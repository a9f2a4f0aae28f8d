#!/usr/bin/env bash
# Measures the CPU that an idle host uses: starts `pelorine --audio null` on a fresh profile, lets it
# settle, and reads its user and system time from /proc/PID/stat over a window (10 s by default).
# Usage: bench/runtime/idle_cpu.sh [PELORINE] [SECONDS] [extra pelorine options...]
# Exits 1 when the host uses 1% of one core or more, or does not shut down cleanly.
set -euo pipefail

program=${1:-build/pelorine}
seconds=${2:-10}
shift $(( $# < 2 ? $# : 2 ))
if [ ! -x "$program" ]; then
  echo "idle_cpu: $program is not an executable (build it first, or pass its path)" >&2
  exit 2
fi

profile=$(mktemp -d)
out=$(mktemp)
cleanup() {
  if [ -n "${pid:-}" ] && kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid" 2>/dev/null || true; fi
  rm -rf "$profile" "$out"
}
trap cleanup EXIT

"$program" --profile "$profile" --audio null --http 127.0.0.1:0 "$@" >"$out" 2>&1 &
pid=$!

# utime + stime in clock ticks: fields 14 and 15, counted after the ")" that ends the name.
ticks() { sed 's/.*) //' "/proc/$pid/stat" | awk '{ print $12 + $13 }'; }

sleep 1  # start-up (loading components, opening the player) is not idle time
if ! kill -0 "$pid" 2>/dev/null; then
  echo "idle_cpu: pelorine exited during start-up:" >&2
  cat "$out" >&2
  exit 1
fi
hz=$(getconf CLK_TCK)
start_ticks=$(ticks)
start_ns=$(date +%s%N)
sleep "$seconds"
end_ticks=$(ticks)
end_ns=$(date +%s%N)
threads=$(awk '/^Threads:/ { print $2 }' "/proc/$pid/status")
rss_kb=$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status")

kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=

awk -v t=$((end_ticks - start_ticks)) -v hz="$hz" -v ns=$((end_ns - start_ns)) -v threads="$threads" \
    -v rss="$rss_kb" -v status="$status" '
  BEGIN {
    wall = ns / 1e9
    cpu = t / hz
    pct = 100 * cpu / wall
    printf "idle pelorine: %.3f s of CPU in %.1f s = %.3f%% of one core (target: under 1%%; resolution %.3f s)\n", cpu, wall, pct, 1 / hz
    printf "threads: %d, resident memory: %.1f MiB, exit status after SIGTERM: %d\n", threads, rss / 1024, status
    exit (pct >= 1 || status != 0) ? 1 : 0
  }'
