#!/bin/sh
# Bytes per second of a large display file shown by a TYPE entry, from disk
# through the whole door (colour translator, output, driver, raw loopback
# line) to a caller's socket, beside cat of the same file into the same
# kind of socket.
# Usage: bench/display_throughput.sh BUILD_DIR [MiB]
set -e
build=$1
mib=${2:-2}
[ -n "$build" ] || { echo "usage: $0 BUILD_DIR [MiB]" >&2; exit 2; }
ninja -C "$build" -j2 pellora >/dev/null
door=$(cd "$build" && pwd)/pellora
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
board="$tmp/board"
mkdir "$board"

# ANSI art: a colour code, a cursor move and 70 block glyphs a line.
python3 - "$board/ART.ANS" "$mib" <<'PY'
import random, sys
path, size = sys.argv[1], int(sys.argv[2]) << 20
random.seed(7)
hexd = "0123456789ABCDEF"
out = bytearray()
while len(out) < size:
    out += b"@X" + random.choice(hexd).encode() + random.choice(hexd).encode()
    out += b"\x1b[%d;1H" % random.randint(1, 24)
    out += bytes(random.randint(0xB0, 0xB3) for _ in range(70)) + b"\r\n"
open(path, "wb").write(out[:size])
PY
printf 'Bench board\nSysop\n.\nDOOR.SYS\n' >"$board/PELLORA.CFG"
{
  printf 'COM1:\r\n19200\r\n8\r\n1\r\nN\r\nY\r\nY\r\nY\r\nC:\\BBS\r\nBENCH CALLER\r\n'
  for _ in 1 2 3 4 5 6 7 8; do printf '0\r\n'; done
  printf '60\r\nGR\r\n'
} >"$board/DOOR.SYS"
printf 'T,TYPE,ART\r\nQ,QUIT\r\n' >"$board/MAIN.MNU"

# reader door PORT: connects, waits for the menu, presses T (and Enter for
# the pause) and reads until the menu's prompt comes back, then quits.
# reader cat PORT: listens and reads until the sender closes.
# Both print the bytes received and the seconds they took.
cat >"$tmp/reader.py" <<'PY'
import socket, sys, time
mode, port = sys.argv[1], int(sys.argv[2])
if mode == "door":
    for _ in range(500):
        try:
            s = socket.create_connection(("127.0.0.1", port)); break
        except OSError:
            time.sleep(0.01)
    seen = b""
    while b"]?" not in seen:
        d = s.recv(1 << 16)
        if not d: sys.exit("door closed before its menu")
        seen += d
    start = time.monotonic()
    s.sendall(b"T\r")
    seen = seen[seen.index(b"]?") + 2:]
    total = len(seen)
    while b"]?" not in seen[-4096:]:
        d = s.recv(1 << 16)
        if not d: sys.exit("door closed during the screen")
        seen = seen[-4096:] + d
        total += len(d)
    elapsed = time.monotonic() - start
    s.sendall(b"Q")
    while s.recv(1 << 16): pass
else:
    l = socket.socket(); l.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    l.bind(("127.0.0.1", port)); l.listen(1)
    print("ready", flush=True)
    s, _ = l.accept()
    total, start = 0, time.monotonic()
    while True:
        d = s.recv(1 << 16)
        if not d: break
        total += len(d)
    elapsed = time.monotonic() - start
print(total, elapsed)
PY

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
report() { awk -v name="$1" '{ printf "%-24s %10d bytes %8.3f s %10.0f bytes/s\n", name, $1, $2, $1 / $2 }'; }

port=$(free_port)
(cd "$board" && PELLORA_SCREEN=none PELLORA_COM1="tcp-listen:127.0.0.1:$port,raw" \
  "$door" </dev/null >/dev/null) &
python3 "$tmp/reader.py" door "$port" | report "door TYPE (${mib} MiB)"
wait

port=$(free_port)
python3 "$tmp/reader.py" cat "$port" >"$tmp/cat.out" &
while ! grep -q ready "$tmp/cat.out" 2>/dev/null; do sleep 0.05; done
bash -c "cat '$board/ART.ANS' >/dev/tcp/127.0.0.1/$port"
wait
tail -1 "$tmp/cat.out" | report "cat (${mib} MiB)"
