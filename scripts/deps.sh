#!/usr/bin/env bash
# The Debian packages each part of the build needs, installed when missing
# (through apt-get, with sudo when not root).
#
#   scripts/deps.sh [SET...]          installs what SET needs (default: all)
#   scripts/deps.sh --check [SET...]  only names what is missing
#
# SET is door (the door alone: no web view), tests (the suite), bench (the benchmarks),
# clang (the sanitized suite and the fuzz targets) or all. Only the README's two
# commands (scripts/run-example.sh, scripts/test.sh) install on their own;
# every other script checks and says what to run.
set -euo pipefail
check=0
if [ "${1:-}" = --check ]; then
  check=1
  shift
fi
sets=("$@")
((${#sets[@]})) || sets=(all)

door=(cmake ninja-build g++ pkg-config libncurses-dev libtelnet-dev)
# The web view, pellora-web (built when libmicrohttpd is found; the suite drives it).
web=(libmicrohttpd-dev)
# The tests of the installed door: socket activation (systemd), the man
# pages (man-db, groff-base, bsdextrautils' col) and the package (dpkg-dev).
installed=(systemd man-db groff-base bsdextrautils dpkg-dev)
# Real programs the tests run from the menu as a board's callers would.
programs=(nethack-console lrzsz)
packages=()
for set in "${sets[@]}"; do
  case $set in
    door) packages+=("${door[@]}") ;;
    tests) packages+=("${door[@]}" "${web[@]}" libgtest-dev libgmock-dev libvterm-dev python3 chromium "${installed[@]}" "${programs[@]}") ;;
    bench) packages+=("${door[@]}" libbenchmark-dev libvterm-dev python3) ;;
    clang) packages+=("${door[@]}" "${web[@]}" clang libgtest-dev libgmock-dev libvterm-dev python3 "${installed[@]}" "${programs[@]}") ;;
    all) packages+=("${door[@]}" "${web[@]}" clang libgtest-dev libgmock-dev libvterm-dev
                    libbenchmark-dev python3 tmux chromium "${installed[@]}" "${programs[@]}") ;;
    *) echo "deps.sh: unknown set '$set' (door, tests, bench, clang, all)" >&2; exit 2 ;;
  esac
done

missing=()
for p in $(printf '%s\n' "${packages[@]}" | sort -u); do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
((${#missing[@]})) || exit 0
if ((check)); then
  echo "missing Debian packages: ${missing[*]} (scripts/deps.sh ${sets[*]} installs them)" >&2
  exit 0
fi
echo "installing: ${missing[*]}"
sudo=""
[ "$(id -u)" = 0 ] || sudo=sudo
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
