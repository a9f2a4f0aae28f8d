#!/usr/bin/env bash
# Runs an installed Pelorine as a user would: the installed pelorine-phone makes a pseudo-terminal,
# the installed pelorine (with the component it finds in its own tree) opens it as its port, and
# the phone's CHCK must be answered. Usage: run_installed.sh BINDIR
# Exits 0 when the host said "Activated", the phone got "Y" and the host shut down cleanly.
set -euo pipefail
bindir=$1
work=$(mktemp -d)
host_pid=""
phone_pid=""
cleanup() {
  [ -n "$host_pid" ] && kill "$host_pid" 2>/dev/null || true
  [ -n "$phone_pid" ] && kill "$phone_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "run_installed: $*" >&2
  for f in host.out host.err phone.out phone.err; do
    [ -f "$work/$f" ] && { echo "--- $f" >&2; cat "$work/$f" >&2; }
  done
  exit 1
}

"$bindir/pelorine" --version | grep -qx "pelorine [0-9.]*" || fail "pelorine --version"
"$bindir/pelorine-phone" --version | grep -qx "pelorine-phone [0-9.]*" || fail "pelorine-phone --version"

# The phone first; the host starts only once the pseudo-terminal's path is there.
echo check | "$bindir/pelorine-phone" --pty --path-file "$work/link" --wait 60000 --timeout 10000 script \
  >"$work/phone.out" 2>"$work/phone.err" &
phone_pid=$!
for _ in $(seq 600); do
  [ -s "$work/link" ] && break
  kill -0 "$phone_pid" 2>/dev/null || fail "pelorine-phone ended before making its pseudo-terminal"
  sleep 0.1
done
[ -s "$work/link" ] || fail "no pseudo-terminal path from pelorine-phone"

"$bindir/pelorine" --profile "$work/profile" --audio null --http off \
  --set com_port="$(cat "$work/link")" --set auto_connect=1 >"$work/host.out" 2>"$work/host.err" &
host_pid=$!

wait "$phone_pid" || fail "pelorine-phone failed (status $?)"
phone_pid=""
grep -qx "link ok: Y" "$work/phone.out" || fail "CHCK was not answered"
grep -q "Activated" "$work/host.out" || fail "the host did not activate the link"
grep -q "ERROR" "$work/host.out" && fail "the host wrote an error line"

kill -TERM "$host_pid"
status=0
wait "$host_pid" || status=$?
host_pid=""
[ "$status" -eq 0 ] || fail "the host exited with status $status after SIGTERM"
grep -q "Terminating" "$work/host.out" || fail "the component did not shut down"
echo "run_installed: $bindir/pelorine answered CHCK over a pseudo-terminal and shut down cleanly"
