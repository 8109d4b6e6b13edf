#!/usr/bin/env bash
# Builds the door and runs it on the bundled example board, as a local
# session: this terminal is the sysop's screen and keyboard.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh --target pellora
cd examples/board
exec ../../build/pellora
