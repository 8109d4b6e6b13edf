#!/usr/bin/env python3
"""A program run from the menu, carried to a raw loopback caller: its output
throughput (a program that writes MiB bytes), the throughput of a paste of
MiB bytes into a program that reads them all, and the round trip of a key
through it (the caller types a byte, the program reads it and writes it
back), beside the same round trip on a plain pseudo-terminal.
Usage: run_program.py PELLORA [MIB] [KEYS]"""
import os, pty, shutil, socket, statistics, subprocess, sys, tempfile, threading, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from benchlib import free_port, write_door_sys

door = os.path.abspath(sys.argv[1])
mib = int(sys.argv[2]) if len(sys.argv) > 2 else 4
keys = int(sys.argv[3]) if len(sys.argv) > 3 else 200
ECHO = "stty -icanon -echo min 1; exec cat"


def read_until(sock, marker, seen=b""):
    while marker not in seen:
        chunk = sock.recv(1 << 16)
        if not chunk:
            break
        seen += chunk
    return seen


def start(tmp):
    port = free_port()
    env = {k: v for k, v in os.environ.items() if not k.startswith("PELLORA_")}
    env.update(PELLORA_SCREEN="none", PELLORA_COM1=f"tcp-listen:127.0.0.1:{port},raw")
    proc = subprocess.Popen([door], cwd=tmp, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL)
    for _ in range(500):
        try:
            sock = socket.create_connection(("127.0.0.1", port))
            break
        except OSError:
            time.sleep(0.01)
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    read_until(sock, b"]?")
    return proc, sock


def round_trips(write, read_byte):
    times = []
    for i in range(keys):
        key = bytes([ord("a") + i % 26])
        began = time.perf_counter()
        write(key)
        while read_byte() != key:
            pass
        times.append(time.perf_counter() - began)
    return statistics.median(times) * 1e6, statistics.quantiles(times, n=20)[-1] * 1e6


tmp = tempfile.mkdtemp()
try:
    with open(os.path.join(tmp, "data"), "wb") as f:
        # A long listing: lines of text, as a file list or a bulletin prints.
        line = b"".join(bytes([32 + (i * 7) % 95]) for i in range(79)) + b"\r\n"
        f.write((line * ((mib << 20) // len(line) + 1))[:mib << 20])
    with open(os.path.join(tmp, "PELLORA.CFG"), "w") as f:
        f.write("Bench\nSysop\n.\nDOOR.SYS\n")
    write_door_sys(tmp)
    with open(os.path.join(tmp, "MAIN.MNU"), "w") as f:
        f.write("W,RUN,./flood.sh\nP,RUN,./paste.sh\nE,RUN,./echo.sh\nQ,QUIT\n")
    with open(os.path.join(tmp, "paste.sh"), "w") as f:
        f.write(f"#!/bin/sh\nstty raw -echo\nprintf READY\nhead -c {mib << 20} >/dev/null\n"
                "printf PASTED\n")
    os.chmod(os.path.join(tmp, "paste.sh"), 0o755)
    with open(os.path.join(tmp, "flood.sh"), "w") as f:
        f.write("#!/bin/sh\nstty raw\ncat data\nprintf '\\033[0mEND-OF-FLOOD'\n")
    with open(os.path.join(tmp, "echo.sh"), "w") as f:
        f.write("#!/bin/sh\n" + ECHO + "\n")
    os.chmod(os.path.join(tmp, "flood.sh"), 0o755)
    os.chmod(os.path.join(tmp, "echo.sh"), 0o755)

    proc, sock = start(tmp)
    sock.sendall(b"W")
    seen, first = b"", None
    while b"END-OF-FLOOD" not in seen[-(1 << 16) - 16:]:
        chunk = sock.recv(1 << 16)
        if not chunk:
            break
        if first is None:
            first = time.perf_counter()
        seen += chunk
    tail = seen[seen.rfind(b"END-OF-FLOOD"):]
    seen = seen[:seen.rfind(b"END-OF-FLOOD")]
    took = time.perf_counter() - first
    print(f"program output (raw, {mib} MiB)  {len(seen):9d} bytes {took:7.3f} s "
          f"{len(seen) / took / 1e6:7.1f} MB/s")
    read_until(sock, b"]?", tail)
    sock.sendall(b"P")
    read_until(sock, b"READY")
    done = []
    reader = threading.Thread(target=lambda: done.append(read_until(sock, b"PASTED")))
    began = time.perf_counter()
    reader.start()
    sock.sendall(bytes(32 + i % 95 for i in range(mib << 20)))
    reader.join()
    took = time.perf_counter() - began
    print(f"caller's paste (raw, {mib} MiB)   {mib << 20:9d} bytes {took:7.3f} s "
          f"{(mib << 20) / took / 1e6:7.1f} MB/s")
    read_until(sock, b"]?", done[0][done[0].find(b"PASTED"):])
    sock.sendall(b"E")
    time.sleep(0.5)  # the program has set its terminal's modes
    median, p95 = round_trips(sock.sendall, lambda: sock.recv(1))
    print(f"key round trip through the door   median {median:7.1f} us   p95 {p95:7.1f} us")
    proc.kill()
    proc.wait()

    pid, master = pty.fork()
    if pid == 0:
        os.execl("/bin/sh", "sh", "-c", ECHO)
    time.sleep(0.3)
    median0, p950 = round_trips(lambda b: os.write(master, b), lambda: os.read(master, 1))
    print(f"key round trip on a plain pty     median {median0:7.1f} us   p95 {p950:7.1f} us")
    print(f"ratio (door / plain pty)          {median / median0:7.2f}")
    os.kill(pid, 9)
    os.waitpid(pid, 0)
finally:
    shutil.rmtree(tmp)
