#!/bin/sh
# Bytes per second from com_putc to a loopback socket reader, beside cat of
# the same bytes into the same kind of socket.
# Usage: bench/com_throughput.sh BUILD_DIR [MiB]
set -e
build=$1
mib=${2:-16}
[ -n "$build" ] || { echo "usage: $0 BUILD_DIR [MiB]" >&2; exit 2; }
ninja -C "$build" -j2 com_pump >/dev/null
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
head -c "${mib}M" /dev/urandom >"$tmp/data"

# reader MODE PORT: connect (door listens) or listen (cat connects); prints
# the bytes received and the seconds from the first byte to the end.
cat >"$tmp/reader.py" <<'PY'
import socket, sys, time
mode, port = sys.argv[1], int(sys.argv[2])
if mode == "connect":
    for _ in range(500):
        try:
            s = socket.create_connection(("127.0.0.1", port)); break
        except OSError:
            time.sleep(0.01)
else:
    l = socket.socket(); l.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    l.bind(("127.0.0.1", port)); l.listen(1)
    print("ready", flush=True)
    s, _ = l.accept()
total, start = 0, None
while True:
    d = s.recv(1 << 16)
    if not d: break
    if start is None: start = time.monotonic()
    total += len(d)
print(total, time.monotonic() - start)
PY

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
report() { awk -v name="$1" '{ printf "%-22s %10d bytes %8.3f s %8.2f MiB/s\n", name, $1, $2, $1 / $2 / 1048576 }'; }

for wiring in raw telnet; do
  port=$(free_port)
  PELLORA_SCREEN=none PELLORA_COM1="tcp-listen:127.0.0.1:$port,$wiring" \
    "$build/com_pump" "$tmp/data" </dev/null &
  python3 "$tmp/reader.py" connect "$port" | report "com_putc ($wiring)"
  wait
done

port=$(free_port)
python3 "$tmp/reader.py" listen "$port" >"$tmp/cat.out" &
while ! grep -q ready "$tmp/cat.out" 2>/dev/null; do sleep 0.05; done
bash -c "cat '$tmp/data' >/dev/tcp/127.0.0.1/$port"
wait
tail -1 "$tmp/cat.out" | report "cat"
