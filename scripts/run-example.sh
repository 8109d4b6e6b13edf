#!/usr/bin/env bash
# Builds the door and runs it on the bundled example board, as a local
# session: this terminal is the sysop's screen and keyboard. Installs the
# Debian packages the door needs when they are missing.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh door
scripts/build.sh --door
cd examples/board
exec ../../build/pellora
