#!/bin/sh
# The cost of recording a call (--record), beside the same call unrecorded,
# in one run: display throughput, key round trip, system calls per key.
# Usage: bench/record_cost.sh BUILD_DIR [MiB] [ROUNDS] [KEYS]
set -e
build=$1
mib=${2:-2}
src=$(cd "$(dirname "$0")/.." && pwd)
[ -n "$build" ] || { echo "usage: $0 BUILD_DIR [MiB] [ROUNDS] [KEYS]" >&2; exit 2; }
ninja -C "$build" -j2 pellora >/dev/null
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$src/bench/tools/display_board.sh" "$tmp/board" "$mib"
python3 "$src/bench/tools/record_cost.py" "$(cd "$build" && pwd)/pellora" "$tmp/board" \
  "${3:-3}" "${4:-200}"
