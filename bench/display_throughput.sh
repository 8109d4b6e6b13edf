#!/bin/sh
# A large display file shown by a TYPE entry, from disk through the whole
# door (colour translator, output, driver, raw loopback line) to a caller's
# socket, beside cat of the same file into the same kind of socket: bytes
# per second, and the CPU time (user + system, from /proc) each spent per
# MiB the caller received. The door's CPU is read at the menu before the
# key and when the menu's prompt is back, so start-up is not in it.
# Usage: bench/display_throughput.sh BUILD_DIR [MiB]
set -e
build=$1
mib=${2:-2}
src=$(cd "$(dirname "$0")/.." && pwd)
usage="BUILD_DIR [MiB]"
. "$src/bench/tools/display_setup.sh"

# reader door PORT PID: connects, waits for the menu, presses T (and Enter
# for the pause) and reads until the menu's prompt comes back, then quits.
# reader cat PORT FILE: listens, starts cat FILE into a socket connected to
# itself and reads until cat closes.
# Both print the bytes received, the seconds they took and the CPU seconds
# the sender spent meanwhile.
cat >"$tmp/reader.py" <<'PY'
import os, socket, subprocess, sys, time
from benchlib import connect, cpu_seconds, read_until
mode, port = sys.argv[1], int(sys.argv[2])

if mode == "door":
    pid = int(sys.argv[3])
    s = connect(port, timeout=5.0)
    seen = read_until(s.recv, b"]?")
    cpu = cpu_seconds(pid)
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
    cpu = cpu_seconds(pid) - cpu
    s.sendall(b"Q")
    while s.recv(1 << 16): pass
else:
    l = socket.socket(); l.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    l.bind(("127.0.0.1", port)); l.listen(1)
    out = socket.create_connection(("127.0.0.1", port))
    s, _ = l.accept()
    start = time.monotonic()
    cat = subprocess.Popen(["cat", sys.argv[3]], stdout=out)
    out.close()
    total = 0
    while True:
        d = s.recv(1 << 16)
        if not d: break
        total += len(d)
    elapsed = time.monotonic() - start
    _, _, usage = os.wait4(cat.pid, 0)
    cpu = usage.ru_utime + usage.ru_stime
print(total, elapsed, cpu)
PY

# The readers take the benchmarks' shared helpers (bench/tools/benchlib.py).
export PYTHONPATH="$src/bench/tools${PYTHONPATH:+:$PYTHONPATH}"
free_port() { python3 -c 'import benchlib; print(benchlib.free_port())'; }
report() {
  awk -v name="$1" '{ printf "%-20s %8d bytes %7.3f s %6.1f MB/s   CPU %7.2f ms/MiB\n",
    name, $1, $2, $1 / $2 / 1e6, $3 * 1000 / ($1 / 1048576) }'
}

port=$(free_port)
(cd "$board" && PELLORA_SCREEN=none PELLORA_COM1="tcp-listen:127.0.0.1:$port,raw" \
  exec "$door" </dev/null >/dev/null) &
python3 "$tmp/reader.py" door "$port" $! | report "door TYPE (${mib} MiB)"
wait

python3 "$tmp/reader.py" cat "$(free_port)" "$board/ART.ANS" | report "cat (${mib} MiB)"
