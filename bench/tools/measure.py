#!/usr/bin/env python3
"""Whole-process figures of the door over a raw loopback line, each beside a
native reference measured in the same run: start-up to the first prompt
byte (the door listening, and the door given the caller's socket as a
board gives it), the shared libraries a door maps, CPU while idle at a
prompt, key-to-answer latency, peak memory.

Usage: measure.py DOOR REFERENCE EXAMPLE_BOARD [IDLE_SECONDS] [KEYS]
Run by bench/run.sh; REFERENCE is the bench_reference target
(bench/tools/reference.cpp).
"""
import ctypes
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

import benchlib
from benchlib import cpu_ticks, free_port, status_field, write_door_sys

DOOR, REFERENCE, EXAMPLE = map(os.path.abspath, sys.argv[1:4])  # each runs in the board
IDLE_SECONDS = int(sys.argv[4]) if len(sys.argv) > 4 else 20
KEYS = int(sys.argv[5]) if len(sys.argv) > 5 else 200
STARTS = 15
PROMPT = b"Enter Selection"
PROMPT_END = b"]?"
TICKS = os.sysconf("SC_CLK_TCK")



def make_board(path):
    """The example board's main screen with HELP, a 256 KiB TYPE and QUIT."""
    os.makedirs(path)
    for name in ("MAIN.ANS", "MAIN.BBS"):
        shutil.copy(os.path.join(EXAMPLE, name), path)
    with open(os.path.join(path, "PELLORA.CFG"), "w") as f:
        f.write("Bench board\nSysop\n.\nDOOR.SYS\n")
    write_door_sys(path)
    with open(os.path.join(path, "MAIN.MNU"), "w", newline="") as f:
        f.write("H,HELP\r\nT,TYPE,BIG\r\nQ,QUIT\r\n")
    with open(os.path.join(EXAMPLE, "NEWS.ANS"), "rb") as f:
        art = f.read().split(b"\x1a")[0]
    with open(os.path.join(path, "BIG.ANS"), "wb") as f:
        f.write((art * (262144 // len(art) + 1))[:262144])


def door_env(port):
    return dict(os.environ, PELLORA_SCREEN="none",
                PELLORA_COM1="tcp-listen:127.0.0.1:%d,raw" % port)


def spawn(argv, board, env):
    """Every process a start-up figure compares is started alike (directory,
    environment, /dev/null on stdin and stdout): the spawn's own cost is the
    same on both sides of a ratio."""
    return subprocess.Popen(argv, cwd=board, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL)


def start_door(board, port):
    return spawn([DOOR], board, door_env(port))


PR_SET_TIMERSLACK = 29
LIBC = ctypes.CDLL(None, use_errno=True)


def connect(port, timeout=10.0):
    """Connects as soon as the port listens, trying every 50 us. The kernel
    lets a sleep run up to its timer slack (50 us by default) late, which
    made each step 130 us and added half of that to every listening
    start-up; the slack is 1 us for the wait only (a child started before
    it keeps the default)."""
    LIBC.prctl(PR_SET_TIMERSLACK, 1000, 0, 0, 0)
    try:
        # Coarser steps would be most of the start-up figure.
        return benchlib.connect(port, timeout=timeout, step=0.00005)
    finally:
        LIBC.prctl(PR_SET_TIMERSLACK, 0, 0, 0, 0)  # 0: back to the default


def read_until(s, marker):
    return benchlib.read_until(s.recv, marker, keep=4096)


def read_to_close(s):
    while s.recv(1 << 16):
        pass



def wakeups(pid):
    return status_field(pid, "voluntary_ctxt_switches") + \
        status_field(pid, "nonvoluntary_ctxt_switches")


def ms(seconds):
    return "%.2f ms" % (seconds * 1000)


def us(seconds):
    return "%.0f us" % (seconds * 1e6)


def row(figure, door, reference):
    print("%-30s %-38s %s" % (figure, door, reference), flush=True)


def measure_startup(board):
    """Spawn to the prompt's first bytes at a client that connected as soon
    as the port listened; the environment is made before the clock starts."""
    door, greet, true = [], [], []
    for _ in range(STARTS):
        port = free_port()
        env = door_env(port)
        t0 = time.perf_counter()
        p = spawn([DOOR], board, env)
        s = connect(port)
        read_until(s, PROMPT)
        door.append(time.perf_counter() - t0)
        s.sendall(b"Q")
        read_to_close(s)
        s.close()
        p.wait()

        port = free_port()
        env = door_env(port)
        t0 = time.perf_counter()
        p = spawn([REFERENCE, "greet", str(port), PROMPT.decode()], board, env)
        s = connect(port)
        read_until(s, PROMPT)
        greet.append(time.perf_counter() - t0)
        s.close()
        p.wait()

        t0 = time.perf_counter()
        spawn(["/bin/true"], board, env).wait()
        true.append(time.perf_counter() - t0)
    row("start-up to prompt (median)", "door %s (min %s), %.1fx /bin/true" %
        (ms(statistics.median(door)), ms(min(door)), statistics.median(door) / statistics.median(true)),
        "greet %s, /bin/true %s" % (ms(statistics.median(greet)), ms(statistics.median(true))))


def first_bytes(argv, board, marker):
    """Exec to the marker on a socket the program inherits, as a board hands
    a door its caller (-H FD; FD in argv is the string "FD"): nothing is
    polled for, so the figure is the program's own start."""
    ours, theirs = socket.socketpair()
    fd = theirs.fileno()
    argv = [str(fd) if a == "FD" else a for a in argv]
    env = dict(os.environ, PELLORA_SCREEN="none")
    t0 = time.perf_counter()
    p = subprocess.Popen(argv, cwd=board, env=env, stdin=subprocess.DEVNULL,
                         stdout=subprocess.DEVNULL, pass_fds=(fd,))
    theirs.close()
    read_until(ours, marker)
    took = time.perf_counter() - t0
    return p, ours, took


def measure_startup_inherited(board):
    door, greet, true = [], [], []
    for _ in range(STARTS * 2):
        p, s, took = first_bytes([DOOR, "-H", "FD"], board, PROMPT)
        door.append(took)
        s.sendall(b"Q")
        read_to_close(s)
        s.close()
        p.wait()
        p, s, took = first_bytes([REFERENCE, "greet-fd", "FD", PROMPT.decode()], board, PROMPT)
        greet.append(took)
        s.close()
        p.wait()
        env = dict(os.environ, PELLORA_SCREEN="none")
        t0 = time.perf_counter()
        spawn(["/bin/true"], board, env).wait()
        true.append(time.perf_counter() - t0)
    d, t = statistics.median(door), statistics.median(true)
    row("start-up, caller on fd (-H FD)", "door %s (min %s), %.1fx /bin/true" % (ms(d), ms(min(door)), d / t),
        "greet %s, /bin/true %s" % (ms(statistics.median(greet)), ms(t)))


def mapped_libraries(pid):
    """The shared objects a running process has mapped, by file name."""
    names = set()
    with open("/proc/%d/maps" % pid) as f:
        for line in f:
            path = line.split(None, 5)[5].strip() if len(line.split(None, 5)) > 5 else ""
            if ".so" in os.path.basename(path):
                names.add(os.path.basename(path))
    return sorted(names)


def reference_libraries():
    """/bin/sleep's mapped libraries: what any dynamically linked C program maps."""
    p = subprocess.Popen(["sleep", "5"])
    time.sleep(0.2)
    names = mapped_libraries(p.pid)
    p.kill()
    p.wait()
    return names


def measure_idle(door):
    poller = subprocess.Popen([REFERENCE, "idle", str(IDLE_SECONDS + 5)])
    sleeper = subprocess.Popen(["sleep", str(IDLE_SECONDS + 5)])
    time.sleep(0.3)
    pids = {"door": door.pid, "poll": poller.pid, "sleep": sleeper.pid}
    before = {k: (cpu_ticks(p), wakeups(p)) for k, p in pids.items()}
    t0 = time.monotonic()
    time.sleep(IDLE_SECONDS)
    after = {k: (cpu_ticks(p), wakeups(p)) for k, p in pids.items()}
    dt = time.monotonic() - t0
    cpu = {k: (after[k][0] - before[k][0]) / TICKS / dt * 100 for k in pids}
    wake = {k: (after[k][1] - before[k][1]) / dt for k in pids}
    row("CPU idle at prompt (%d s)" % IDLE_SECONDS,
        "door %.2f %% (%.1f wake-ups/s)" % (cpu["door"], wake["door"]),
        "poll() %.2f %% (%.1f/s), sleep %.2f %% (%.1f/s)" %
        (cpu["poll"], wake["poll"], cpu["sleep"], wake["sleep"]))
    memory = {k: status_field(pids[k], "VmHWM") for k in ("poll", "sleep")}
    for p in (poller, sleeper):
        p.kill()
        p.wait()
    return memory


def latencies(s, key, answer, count):
    """Median and p99 of the first answering byte and of the whole answer."""
    first, whole = [], []
    for i in range(count + 10):
        t0 = time.perf_counter()
        s.sendall(key)
        data = s.recv(65536)
        t1 = time.perf_counter()
        while answer not in data:
            data += s.recv(65536)
        if i >= 10:  # the first few warm the caches on both sides
            first.append(t1 - t0)
            whole.append(time.perf_counter() - t0)
    def spread(times):
        times.sort()
        return statistics.median(times), times[int(len(times) * 0.99) - 1]
    return spread(first), spread(whole)


def measure_latency(door_socket):
    door_first, door_whole = latencies(door_socket, b"H", PROMPT_END, KEYS)
    port = free_port()
    echo = subprocess.Popen([REFERENCE, "echo", str(port)])
    s = connect(port)
    ref, _ = latencies(s, b"H", b"H", KEYS)
    s.close()
    echo.wait()
    echo_text = "echo median %s, p99 %s" % (us(ref[0]), us(ref[1]))
    row("key H, first byte back (%d keys)" % KEYS,
        "door median %s, p99 %s" % (us(door_first[0]), us(door_first[1])), echo_text)
    row("key H to whole menu \"]?\"",
        "door median %s, p99 %s" % (us(door_whole[0]), us(door_whole[1])), echo_text)


def main():
    work = tempfile.mkdtemp(prefix="pellora-bench-")
    try:
        board = os.path.join(work, "board")
        make_board(board)
        row("figure", "door", "reference (same run)")
        measure_startup(board)
        measure_startup_inherited(board)

        port = free_port()
        door = start_door(board, port)
        s = connect(port)
        read_until(s, PROMPT_END)
        libraries = mapped_libraries(door.pid)
        reference = reference_libraries()
        row("shared libraries mapped", "door %d: %s" % (len(libraries), " ".join(libraries)),
            "sleep %d: %s" % (len(reference), " ".join(reference)))
        reference_memory = measure_idle(door)
        measure_latency(s)
        s.sendall(b"T")
        read_until(s, b"Hit ENTER")
        s.sendall(b"\r")
        read_until(s, PROMPT_END)
        peak = status_field(door.pid, "VmHWM")
        rss = status_field(door.pid, "VmRSS")
        s.sendall(b"Q")
        read_to_close(s)
        code = door.wait()
        row("peak memory (VmHWM)", "door %d KiB (RSS at end %d KiB), limit 3072" % (peak, rss),
            "poll() %d KiB, sleep %d KiB" % (reference_memory["poll"], reference_memory["sleep"]))
        row("session exit code", "door %d" % code, "0 expected (Q)")
    finally:
        shutil.rmtree(work, ignore_errors=True)


main()
