#!/usr/bin/env bash
# Configures and builds into build/ (the door is build/pellora). Installs
# nothing: scripts/deps.sh does, and the README's two commands run it.
#
#   scripts/build.sh [OPTIONS]   the door, the tests and the benchmarks
#                                (OPTIONS go to cmake --build)
#   scripts/build.sh --door      the door alone, which needs only ncurses
#                                and libtelnet (no web view); a build/
#                                configured before keeps its options
#   scripts/build.sh --release [OPTIONS]
#                                as the first, and the door optimised with a
#                                profile: an instrumented door is built and
#                                trained in build/pgo first
#                                (docs/ARCHITECTURE.md)
# Without --release the profile is off (a build/ configured with it is set
# back), so a first build is one build of the door.
set -euo pipefail
cd "$(dirname "$0")/.."
pgo=OFF
if [ "${1:-}" = --release ]; then
  shift
  pgo=ON
fi
if [ "${1:-}" = --door ]; then
  shift
  scripts/deps.sh --check door
  if [ ! -f build/CMakeCache.txt ]; then
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DPELLORA_TESTS=OFF -DPELLORA_BENCH=OFF -DPELLORA_PGO=$pgo >/dev/null
  elif [ $pgo = ON ]; then
    cmake -S . -B build -DPELLORA_PGO=ON >/dev/null
  fi
  cmake --build build --target pellora "$@"
  exit
fi
scripts/deps.sh --check tests bench
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPELLORA_TESTS=ON -DPELLORA_BENCH=ON -DPELLORA_PGO=$pgo >/dev/null
cmake --build build "$@"
