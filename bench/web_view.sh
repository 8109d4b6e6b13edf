#!/usr/bin/env bash
# The sysop's web view: the server's CPU and memory idle, with ten live
# views on ten paging nodes (beside the doors' own CPU), with a hundred
# views, a view that never reads and a thousand node sockets, and how long
# a change on a node takes to reach a view (bench/tools/web_view.py).
# Usage: bench/web_view.sh BUILD_DIR [IDLE_SECONDS] [PAGING_SECONDS]
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?build directory}" && pwd)
ulimit -n 4096 2>/dev/null || true
python3 "$src/bench/tools/web_view.py" "$build/pellora" "${2:-10}" "${3:-10}"
