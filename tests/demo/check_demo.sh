#!/usr/bin/env bash
# Runs the README's first command, scripts/demo (briefly, without installing), and checks that its
# output holds the phone's decoded replies in order: the generated folder listed, the file playing
# with its title, the volume read back, the skip to the queued file, the playlist with the playing
# item marked, a now-playing line, and the clean end.
# Usage: tests/demo/check_demo.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}

out=$(mktemp)
trap 'rm -f "$out"' EXIT
status=0
timeout 120 scripts/demo --no-install --build "$build" --watch 1 >"$out" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
  cat "$out" >&2
  echo "check_demo: scripts/demo failed with status $status" >&2
  exit 1
fi

# Each line (a fixed text, matched as the whole line once its leading blanks and a console line's
# time stamp are dropped) must come after the one before it.
expected=(
  '> list'
  'Evening\'
  'dusk.wav'
  'noon.wav'
  'morning.wav'
  'state: playing'
  'length: 0:40'
  'title: Night Shift - Dusk'
  '> getvolume'
  'volume: 199' # the level read back from the player's decibels: 200 gives -21.875 dB, read as 199
  'title: The Testers - Morning Tone'
  '> plst'
  'playing: 1'
  '0  Night Shift - Dusk'
  '* 1  The Testers - Morning Tone'
  '> watch 1'
  'Activated'
  'Terminating'
  'demo: done'
)
line=0
for want in "${expected[@]}"; do
  found=$(tail -n +"$((line + 1))" "$out" | sed -E 's/^[[:space:]]*//; s/^[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3} //' | grep -nxF -m 1 -- "$want" | cut -d: -f1 || true)
  if [ -z "$found" ]; then
    cat "$out" >&2
    echo "check_demo: after line $line, no line \"$want\" in the demo's output above" >&2
    exit 1
  fi
  line=$((line + found))
done
# The now-playing screen shows the second file playing.
if ! grep -qE '^\[playing\] [0-9]+:[0-9]{2} / 0:40 .*The Testers - Morning Tone$' "$out"; then
  cat "$out" >&2
  echo "check_demo: no now-playing line of the second file" >&2
  exit 1
fi
echo "check_demo: the demo's phone got every reply"
