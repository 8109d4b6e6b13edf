#!/usr/bin/env bash
# Builds the test suite with AddressSanitizer and UBSan into build-asan and
# runs it there. The end-to-end tests start build-asan/pellora, so the
# sanitized door is exercised as a whole program too.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh --check clang
dir=${PELLORA_ASAN_DIR:-build-asan}
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:check_initialization_order=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DPELLORA_SANITIZE=ON -DPELLORA_TESTS=ON -DPELLORA_BENCH=OFF >/dev/null
cmake --build "$dir" -j2
# Sanitized runs are several times slower than plain ones.
(cd "$dir" && ctest --output-on-failure -j2 --timeout 360)
