#!/usr/bin/env bash
# Runs the example board as a remote session: the door waits on a loopback
# port for one telnet caller (telnet 127.0.0.1 PORT), and this terminal is
# the sysop's screen once the caller is on. The board is a scratch copy;
# its call log is kept in build/remote-example.log.
# Usage: scripts/run-remote-example.sh [PORT]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
port=${1:-4000}
scripts/build.sh --door
board=$(mktemp -d)
trap 'rm -rf "$board"' EXIT
cp -r examples/board/. "$board"
sed -i '1s/.*/COM1:\r/; 2s/.*/38400\r/' "$board/DOOR.SYS"
log="$root/build/remote-example.log"
echo "waiting for a caller: telnet 127.0.0.1 $port"
cd "$board"
status=0
PELLORA_COM1="tcp-listen:127.0.0.1:$port" "$root/build/pellora" --log "$log" || status=$?
echo "the call log: $log"
exit "$status"
