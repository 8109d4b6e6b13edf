#!/usr/bin/env bash
# Every performance figure of the door in one run, each beside a reference
# measured in the same run: start-up, idle CPU, key latency and peak memory
# of the whole process over a raw loopback line; display and serial
# throughput (with the CPU each spends per MiB, and instructions per byte
# under callgrind); the console and its ANSI interpreter beside libvterm.
# Usage: bench/run.sh [BUILD_DIR] [IDLE_SECONDS] [KEYS]
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$src/build}
# A fresh clone has no build directory yet: configure one as the build does.
# Nothing is installed here; scripts/deps.sh bench installs what is missing.
"$src/scripts/deps.sh" --check bench
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DPELLORA_BENCH=ON >/dev/null
elif ! grep -q '^PELLORA_BENCH:BOOL=ON' "$build/CMakeCache.txt"; then
  cmake -S "$src" -B "$build" -DPELLORA_BENCH=ON >/dev/null
fi
build=$(cd "$build" && pwd)
idle=${2:-20}
keys=${3:-200}

ninja -C "$build" -j2 benchmarks >/dev/null

echo "== machine"
echo "nproc $(nproc), load $(cut -d' ' -f1-3 /proc/loadavg), $(uname -sr)"
grep -m1 'model name' /proc/cpuinfo | sed 's/.*: /cpu /' || true
echo "build $build ($(git -C "$src" rev-parse --short HEAD 2>/dev/null || echo '?'))"
started=$(date +%s)

echo
echo "== whole process over a raw loopback line (door | reference)"
python3 "$src/bench/tools/measure.py" "$build/pellora" "$build/bench_reference" \
  "$src/examples/board" "$idle" "$keys"

echo
echo "== display file through the door (TYPE, 2 MiB) | cat into a socket"
"$src/bench/display_throughput.sh" "$build" 2

echo
echo "== the same TYPE (1 MiB) under callgrind: instructions per byte shown"
if command -v valgrind >/dev/null; then
  "$src/bench/display_callgrind.sh" "$build" 1
else
  echo "valgrind not installed: skipped"
fi

echo
echo "== com_putc through the 8250 model to a socket (4 MiB) | cat"
"$src/bench/com_throughput.sh" "$build" 4

echo
echo "== a call recorded (--record) | the same call unrecorded: TYPE (2 MiB), key H, system calls per key"
"$src/bench/record_cost.sh" "$build" 2 5 "$keys"

echo
echo "== a program from the menu: its output to a raw caller (4 MiB), a paste into it, a key through it | the same on a plain pty"
python3 "$src/bench/tools/run_program.py" "$build/pellora" 4 "$keys"

echo
echo "== callers who only cost: a flood choosing nothing, a stalled caller"
python3 "$src/bench/hangup_cpu.py" "$build/pellora" 1024 5

echo
echo "== console (con_puts) | libvterm on the same bytes | the watchers' terminal model"
"$build/pellora_bench" --benchmark_filter='BM_ConPuts|BM_VtermInputWrite|BM_ProgramViewFeed' \
  --benchmark_min_time=1 2>&1 |
  grep -E '^(BM_|Benchmark|-)' || true

echo
echo "== fifty nodes at once | one node alone, a native echo"
"$src/bench/fifty_nodes.sh" "$build" 50 "$idle"

echo
echo "load at end $(cut -d' ' -f1-3 /proc/loadavg), $(($(date +%s) - started)) s"
