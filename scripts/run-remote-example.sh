#!/usr/bin/env bash
# Runs the example board as a remote session: the door waits on a loopback
# port for one telnet caller (telnet 127.0.0.1 PORT), and this terminal is
# the sysop's screen. Usage: scripts/run-remote-example.sh [PORT]
set -euo pipefail
cd "$(dirname "$0")/.."
port=${1:-4000}
scripts/build.sh --door
board=$(mktemp -d)
trap 'rm -rf "$board"' EXIT
cp -r examples/board/. "$board"
sed -i '1s/.*/COM1:\r/; 2s/.*/38400\r/' "$board/DOOR.SYS"
echo "waiting for a caller: telnet 127.0.0.1 $port"
cd "$board"
PELLORA_COM1="tcp-listen:127.0.0.1:$port" "$OLDPWD/build/pellora"
