#!/usr/bin/env bash
# Fifty nodes on one machine: fifty doors from one door directory, each on
# its own loopback line and drop file, each figure beside one node alone
# and a native echo measured in the same run (bench/tools/fifty_nodes.py).
# Usage: bench/fifty_nodes.sh BUILD_DIR [NODES] [IDLE_SECONDS]
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?build directory}" && pwd)
# Fifty doors, fifty callers and the client's sockets.
ulimit -n 4096 2>/dev/null || true
python3 "$src/bench/tools/fifty_nodes.py" "$build/pellora" "$build/bench_reference" \
  "${2:-50}" "${3:-20}"
