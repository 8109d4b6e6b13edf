#!/bin/sh
# The cost of recording a call (--record), beside the same call unrecorded,
# in one run: display throughput, key round trip, system calls per key.
# Usage: bench/record_cost.sh BUILD_DIR [MiB] [ROUNDS] [KEYS]
set -e
build=$1
mib=${2:-2}
src=$(cd "$(dirname "$0")/.." && pwd)
usage="BUILD_DIR [MiB] [ROUNDS] [KEYS]"
. "$src/bench/tools/display_setup.sh"
python3 "$src/bench/tools/record_cost.py" "$door" "$board" "${3:-3}" "${4:-200}"
