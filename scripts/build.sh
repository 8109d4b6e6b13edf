#!/usr/bin/env bash
# Configures and builds into build/ (the door is build/pellora). Installs
# nothing: scripts/deps.sh does, and the README's two commands run it.
#
#   scripts/build.sh [OPTIONS]   the door, the tests and the benchmarks
#                                (OPTIONS go to cmake --build)
#   scripts/build.sh --door      the door alone, which needs only ncurses
#                                and libtelnet; a build/ configured before
#                                keeps its options
# An optimised GCC build first trains an instrumented door in build/pgo and
# compiles the door with that profile (docs/ARCHITECTURE.md).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" = --door ]; then
  shift
  scripts/deps.sh --check door
  if [ ! -f build/CMakeCache.txt ]; then
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DPELLORA_TESTS=OFF -DPELLORA_BENCH=OFF >/dev/null
  fi
  cmake --build build --target pellora "$@"
  exit
fi
scripts/deps.sh --check tests bench
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPELLORA_TESTS=ON -DPELLORA_BENCH=ON >/dev/null
cmake --build build "$@"
