#!/bin/sh
# Instructions per byte of a display file shown by a TYPE entry, counted by
# callgrind: the same figure on every machine and every run, unlike time.
# The door runs twice on a stdio line driven through pipes: once showing
# the file and quitting, once only quitting; the difference of the two
# instruction counts, divided by the bytes the caller received, is the
# cost of a byte shown (translator, output to both sides, driver, machine,
# line).
# A second figure counts the instructions of one whole-menu redraw after a
# key (H, HELP, on the example board's main screen: display file, status
# row, time line and prompt), 100 keys minus none.
# Usage: bench/display_callgrind.sh BUILD_DIR [MiB]   (MiB 0: the redraw alone)
set -e
build=$1
mib=${2:-1}
src=$(cd "$(dirname "$0")/.." && pwd)
usage="BUILD_DIR [MiB]"
command -v valgrind >/dev/null || { echo "display_callgrind: valgrind not installed" >&2; exit 2; }
. "$src/bench/tools/display_setup.sh"
trap '[ -n "$KEEP" ] && cp "$tmp"/*.out "$KEEP"/; rm -rf "$tmp"' EXIT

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
    times = 1
    if "*" in key: key, times = key.split("*"); times = int(times)
    for _ in range(times):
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
if [ "$mib" != 0 ]; then  # 0: the redraw figure alone
  set -- $(python3 "$tmp/caller.py" "$door" "$tmp/type.out" 'T\r,Q')
  set -- "$@" $(python3 "$tmp/caller.py" "$door" "$tmp/quit.out" 'Q')
  awk -v mib="$mib" -v tb="$1" -v ti="$2" -v qb="$3" -v qi="$4" 'BEGIN {
    printf "TYPE of %d MiB: %d bytes to the caller, %.0f instructions, %.0f per byte\n",
      mib, tb - qb, ti - qi, (ti - qi) / (tb - qb) }'
fi

menu="$tmp/menu"
mkdir "$menu"
cp "$board/PELLORA.CFG" "$board/DOOR.SYS" "$src/examples/board/MAIN.ANS" \
  "$src/examples/board/MAIN.BBS" "$menu/"
printf 'H,HELP\r\nQ,QUIT\r\n' >"$menu/MAIN.MNU"
cd "$menu"
set -- $(python3 "$tmp/caller.py" "$door" "$tmp/help.out" 'H*100,Q')
set -- "$@" $(python3 "$tmp/caller.py" "$door" "$tmp/menuquit.out" 'Q')
awk -v hb="$1" -v hi="$2" -v qb="$3" -v qi="$4" 'BEGIN {
  printf "whole-menu redraw after a key: %.0f bytes to the caller, %.0f instructions (%.0f per byte)\n",
    (hb - qb) / 100, (hi - qi) / 100, (hi - qi) / (hb - qb) }'
