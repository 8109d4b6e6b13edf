#!/bin/sh
# Instructions per byte of a display file shown by a TYPE entry, counted by
# callgrind: the same figure on every machine and every run, unlike time.
# The door runs twice on a stdio line driven through pipes: once showing
# the file and quitting, once only quitting; the difference of the two
# instruction counts, divided by the bytes the caller received, is the
# cost of a byte shown (translator, output to both sides, driver, machine,
# line).
# Usage: bench/display_callgrind.sh BUILD_DIR [MiB]
set -e
build=$1
mib=${2:-1}
src=$(cd "$(dirname "$0")/.." && pwd)
[ -n "$build" ] || { echo "usage: $0 BUILD_DIR [MiB]" >&2; exit 2; }
command -v valgrind >/dev/null || { echo "display_callgrind: valgrind not installed" >&2; exit 2; }
ninja -C "$build" -j2 pellora >/dev/null
door=$(cd "$build" && pwd)/pellora
tmp=$(mktemp -d)
trap '[ -n "$KEEP" ] && cp "$tmp"/*.out "$KEEP"/; rm -rf "$tmp"' EXIT
board="$tmp/board"
"$src/bench/tools/display_board.sh" "$board" "$mib"

# caller OUT KEYS: runs the door under callgrind with its line on a pair of
# pipes, presses each key once the menu's prompt is there (T then Enter for
# the pause, or only Q), and prints the bytes received and the instructions
# callgrind counted.
cat >"$tmp/caller.py" <<'PY'
import os, re, subprocess, sys
door, out, keys = sys.argv[1], sys.argv[2], sys.argv[3]
env = dict(os.environ, PELLORA_SCREEN="none", PELLORA_COM1="stdio,raw")
p = subprocess.Popen(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out,
                      door], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                     stderr=subprocess.DEVNULL, env=env)
total, seen = 0, b""
def until_prompt():
    global total, seen
    while b"]?" not in seen:
        d = os.read(p.stdout.fileno(), 1 << 16)
        if not d: sys.exit("door closed before its prompt")
        total += len(d)
        seen = seen[-4096:] + d
    seen = seen[seen.index(b"]?") + 2:]
until_prompt()
for key in keys.split(","):
    p.stdin.write(key.encode().replace(b"\\r", b"\r")); p.stdin.flush()
    if key != "Q": until_prompt()
while True:
    d = os.read(p.stdout.fileno(), 1 << 16)
    if not d: break
    total += len(d)
p.wait()
with open(out) as f:
    ir = int(re.search(r"^summary: (\d+)", f.read(), re.M).group(1))
print(total, ir)
PY

cd "$board"
set -- $(python3 "$tmp/caller.py" "$door" "$tmp/type.out" 'T\r,Q')
set -- "$@" $(python3 "$tmp/caller.py" "$door" "$tmp/quit.out" 'Q')
awk -v mib="$mib" -v tb="$1" -v ti="$2" -v qb="$3" -v qi="$4" 'BEGIN {
  printf "TYPE of %d MiB: %d bytes to the caller, %.0f instructions, %.0f per byte\n",
    mib, tb - qb, ti - qi, (ti - qi) / (tb - qb) }'
