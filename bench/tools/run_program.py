#!/usr/bin/env python3
"""A program run from the menu, carried to a raw loopback caller, beside the
same program on a plain pseudo-terminal read and written by the same kind of
reader, in the same run: its output throughput (a program that writes MiB
bytes), the throughput of a paste of MiB bytes into a program that reads
them all, and the round trip of a key through it (the caller types a byte,
the program reads it and writes it back), whose floor through the door is a
loopback echo plus the plain pty's round trip.
Usage: run_program.py PELLORA [MIB] [KEYS] [ROUNDS]"""
import os, pty, shutil, statistics, subprocess, sys, tempfile, threading, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib  # noqa: E402
from benchlib import free_port, write_door_sys

door = os.path.abspath(sys.argv[1])
mib = int(sys.argv[2]) if len(sys.argv) > 2 else 4
keys = int(sys.argv[3]) if len(sys.argv) > 3 else 200
rounds = int(sys.argv[4]) if len(sys.argv) > 4 else 1
# The native loopback echo, built beside the door by the benchmarks target.
reference = os.path.join(os.path.dirname(door), "bench_reference")
ECHO = "stty -icanon -echo min 1; exec cat"
FLOOD_END = b"END-OF-FLOOD"
# Made before any clock starts: making it takes longer than a plain pty
# takes to carry it.
PASTE = bytes(32 + i % 95 for i in range(mib << 20))


def read_until(recv, marker, seen=b""):
    return benchlib.read_until(recv, marker, seen, must=False)


def pty_recv(master):
    def recv(size):
        try:
            return os.read(master, size)
        except OSError:  # EIO: the program has ended
            return b""
    return recv


def start(tmp):
    port = free_port()
    env = {k: v for k, v in os.environ.items() if not k.startswith("PELLORA_")}
    env.update(PELLORA_SCREEN="none", PELLORA_COM1=f"tcp-listen:127.0.0.1:{port},raw")
    proc = subprocess.Popen([door], cwd=tmp, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL)
    sock = benchlib.connect(port)
    read_until(sock.recv, b"]?")
    return proc, sock


def on_pty(tmp, script):
    """A program on a plain pseudo-terminal in the bench's directory, as the
    door's bridge starts it: the same shell script, the terminal's modes set
    by the script itself."""
    pid, master = pty.fork()
    if pid == 0:
        os.chdir(tmp)
        os.execl("/bin/sh", "sh", "-c", script)
    return pid, master


def end_pty(pid, master):
    try:
        os.kill(pid, 9)
    except ProcessLookupError:
        pass
    os.waitpid(pid, 0)
    os.close(master)


def output_rate(recv):
    """Bytes per second of the flood, from its first byte to its last."""
    seen, first = bytearray(), None  # appended in place: the reader costs little
    while True:
        chunk = recv(1 << 16)
        if not chunk:
            break
        if first is None:
            first = time.perf_counter()
        seen += chunk
        if FLOOD_END in seen[-len(chunk) - len(FLOOD_END):]:
            break
    took = time.perf_counter() - first
    end = seen.rfind(FLOOD_END)
    return end, took, bytes(seen[end:])


def paste_rate(send, recv):
    """Seconds from the paste's first byte sent to the program's word that it
    has read it all, with what was read after READY."""
    done = []
    reader = threading.Thread(target=lambda: done.append(read_until(recv, b"PASTED")))
    began = time.perf_counter()
    reader.start()
    send(PASTE)
    reader.join()
    return time.perf_counter() - began, done[0]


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


def pty_send_all(master):
    def send(data):
        view = memoryview(data)
        while view:
            view = view[os.write(master, view):]
    return send


def door_run(tmp):
    proc, sock = start(tmp)
    sock.sendall(b"W")
    size, took, tail = output_rate(sock.recv)
    out = (size, took)
    read_until(sock.recv, b"]?", tail)
    sock.sendall(b"P")
    read_until(sock.recv, b"READY")
    took, seen = paste_rate(sock.sendall, sock.recv)
    paste = took
    read_until(sock.recv, b"]?", seen[seen.find(b"PASTED"):])
    sock.sendall(b"E")
    time.sleep(0.5)  # the program has set its terminal's modes
    key = round_trips(sock.sendall, lambda: sock.recv(1))
    proc.kill()
    proc.wait()
    sock.close()
    return out, paste, key


def pty_run(tmp):
    pid, master = on_pty(tmp, "./flood.sh")
    size, took, _ = output_rate(pty_recv(master))
    end_pty(pid, master)
    out = (size, took)
    pid, master = on_pty(tmp, "./paste.sh")
    read_until(pty_recv(master), b"READY")
    paste, _ = paste_rate(pty_send_all(master), pty_recv(master))
    end_pty(pid, master)
    pid, master = on_pty(tmp, ECHO)
    time.sleep(0.3)
    key = round_trips(lambda b: os.write(master, b), lambda: os.read(master, 1))
    end_pty(pid, master)
    return out, paste, key


def echo_run():
    """The native loopback echo's round trip: the caller's part of the floor."""
    if not os.path.exists(reference):
        return None
    port = free_port()
    echo = subprocess.Popen([reference, "echo", str(port)])
    sock = benchlib.connect(port)
    key = round_trips(sock.sendall, lambda: sock.recv(1))
    sock.close()
    echo.wait()
    return key


def mbs(size, took):
    return size / took / 1e6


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
    with open(os.path.join(tmp, "flood.sh"), "w") as f:
        f.write("#!/bin/sh\nstty raw\ncat data\nprintf '\\033[0mEND-OF-FLOOD'\n")
    with open(os.path.join(tmp, "echo.sh"), "w") as f:
        f.write("#!/bin/sh\n" + ECHO + "\n")
    for name in ("paste.sh", "flood.sh", "echo.sh"):
        os.chmod(os.path.join(tmp, name), 0o755)

    for _ in range(rounds):
        (size, took), paste, key = door_run(tmp)
        (size0, took0), paste0, key0 = pty_run(tmp)
        echo = echo_run()
        total = mib << 20
        print(f"program output (raw, {mib} MiB)   door {size:8d} bytes {took:6.3f} s "
              f"{mbs(size, took):6.1f} MB/s | plain pty {size0:8d} bytes {took0:6.3f} s "
              f"{mbs(size0, took0):6.1f} MB/s | {mbs(size, took) / mbs(size0, took0):4.2f}")
        print(f"caller's paste (raw, {mib} MiB)   door {total:8d} bytes {paste:6.3f} s "
              f"{mbs(total, paste):6.1f} MB/s | plain pty {total:8d} bytes {paste0:6.3f} s "
              f"{mbs(total, paste0):6.1f} MB/s | {paste0 / paste:4.2f}")
        print(f"key round trip, median (p95)     door {key[0]:7.1f} us ({key[1]:7.1f}) | "
              f"plain pty {key0[0]:7.1f} us ({key0[1]:7.1f}) | {key[0] / key0[0]:4.2f}")
        if echo:
            floor = echo[0] + key0[0]
            print(f"key round trip against its floor door {key[0]:7.1f} us | loopback echo "
                  f"{echo[0]:7.1f} us + plain pty = {floor:7.1f} us | {key[0] / floor:4.2f}")
finally:
    shutil.rmtree(tmp)
