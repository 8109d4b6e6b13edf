#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan and UBSan) into build-fuzz and
# runs each one over its checked-in seeds in fuzz/corpus/<name>/.
#
#   scripts/fuzz.sh                   10 s per target (the test command)
#   scripts/fuzz.sh 600               600 s per target
#   scripts/fuzz.sh 0 -runs=1000000   a number of runs instead of a time
#   scripts/fuzz.sh 60 menu uart      only the targets named
#
# What the fuzzer finds goes to build-fuzz/corpus/<name>/, never into the
# seeds. A crash, a leak, a time-out or a failed check leaves its input in
# build-fuzz/artifacts/ and fails the script once every target has run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh --check clang
seconds=${1:-10}
shift || true
options=()
only=()
for arg in "$@"; do
  case $arg in
    -*) options+=("$arg") ;;
    *) only+=("$arg") ;;
  esac
done
# Absolute paths: some targets work in a scratch directory of their own.
dir=$(realpath -m "${PELLORA_FUZZ_DIR:-build-fuzz}")

targets=()
for source in fuzz/*_fuzz.cpp; do
  name=$(basename "$source" .cpp)
  if ((${#only[@]})); then
    [[ " ${only[*]} " == *" ${name%_fuzz} "* ]] || continue
  fi
  targets+=("$name")
done
((${#targets[@]})) || { echo "fuzz: no targets" >&2; exit 1; }

cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DPELLORA_FUZZ=ON -DPELLORA_SANITIZE=ON \
  -DPELLORA_TESTS=OFF -DPELLORA_BENCH=OFF >/dev/null
cmake --build "$dir" -j2 $(printf -- '--target %s ' "${targets[@]}")

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
mkdir -p "$dir/artifacts" "$dir/logs"
failed=()
for name in "${targets[@]}"; do
  seeds=$PWD/fuzz/corpus/${name%_fuzz}
  found=$dir/corpus/$name
  mkdir -p "$found"
  corpora=("$found")
  [ -d "$seeds" ] && corpora+=("$seeds")
  log=$dir/logs/$name.log
  if "$dir/$name" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 \
       -print_final_stats=1 -artifact_prefix="$dir/artifacts/$name-" \
       "${options[@]}" "${corpora[@]}" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1)
    echo "fuzz $name: ok, ${runs:-?} runs, ${cov:-cov: ?}"
  else
    echo "fuzz $name: FAILED (log: $log)"
    tail -n 40 "$log"
    failed+=("$name")
  fi
done
if ((${#failed[@]})); then
  echo "fuzz: ${#failed[@]} of ${#targets[@]} targets failed: ${failed[*]}"
  exit 1
fi
echo "fuzz: all ${#targets[@]} targets passed"
