#!/usr/bin/env bash
# cmake --install of a build into a staging folder (DESTDIR): every file lands where an installed
# Pelorine expects it, and the staged programs run on their own (run_installed.sh).
# Usage: install_test.sh BUILD_DIR [MAN]   (MAN: 1 when the build makes the man pages, the default)
set -euo pipefail
build=$1
man=${2:-1}
here=$(cd "$(dirname "$0")" && pwd)
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
DESTDIR="$stage" cmake --install "$build" >/dev/null
root="$stage$prefix"
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")

expected=(bin/pelorine bin/pelorine-phone "$libdir/pelorine/components/foo_pelorine.so"
  lib/systemd/user/pelorine.service share/doc/pelorine/README.md share/doc/pelorine/CHANGELOG.md
  share/doc/pelorine/LICENSE share/doc/pelorine/host.md share/doc/pelorine/phone.md)
[ "$man" = 1 ] && expected+=(share/man/man1/pelorine.1 share/man/man1/pelorine-phone.1)
status=0
for f in "${expected[@]}"; do
  if [ ! -e "$root/$f" ]; then
    echo "install_test: $prefix/$f is missing" >&2
    status=1
  fi
done
# Nothing of the build tree is needed, and nothing else is installed beside the programs.
[ ! -e "$root/bin/components" ] || { echo "install_test: bin/components was installed" >&2; status=1; }
unexpected=$(find "$root/bin" -type f ! -name pelorine ! -name pelorine-phone)
[ -z "$unexpected" ] || { echo "install_test: unexpected in bin/: $unexpected" >&2; status=1; }
grep -qx "ExecStart=$prefix/bin/pelorine --profile %E/pelorine" "$root/lib/systemd/user/pelorine.service" ||
  { echo "install_test: the unit does not start $prefix/bin/pelorine" >&2; status=1; }
# The unit as systemd reads it: its ExecStart pointed at the staged program, which must exist; an
# unknown key is only a warning to systemd-analyze, so any word from it fails the check.
if ! command -v systemd-analyze >/dev/null; then
  echo "install_test: systemd-analyze is missing (the systemd package; scripts/install-deps installs it)" >&2
  status=1
else
  mkdir "$stage/unit"
  sed "s|^ExecStart=$prefix/|ExecStart=$root/|" "$root/lib/systemd/user/pelorine.service" >"$stage/unit/pelorine.service"
  if ! verified=$(systemd-analyze verify --man=no "$stage/unit/pelorine.service" 2>&1) || [ -n "$verified" ]; then
    echo "install_test: systemd-analyze verify: ${verified:-failed}" >&2
    status=1
  fi
fi
[ "$status" -eq 0 ] || exit 1

"$here/run_installed.sh" "$root/bin"
