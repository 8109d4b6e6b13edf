#!/usr/bin/env python3
"""What recording a call costs the call: the same door on the same board,
unrecorded and recorded (--record), in one run, alternating so both see the
same machine. A large TYPE over a raw loopback line (bytes per second and
the door's CPU per MiB), the round trip of a key (H redraws the menu: from
the key to the whole answer) and, under strace, the system calls the door
makes per key.

Usage: record_cost.py DOOR BOARD_DIR [ROUNDS] [KEYS]
BOARD_DIR is made by bench/tools/display_board.sh; H is added to its menu.
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from benchlib import connect, cpu_seconds, free_port, read_until

DOOR, BOARD = sys.argv[1:3]
ROUNDS = int(sys.argv[3]) if len(sys.argv) > 3 else 3
KEYS = int(sys.argv[4]) if len(sys.argv) > 4 else 200
PROMPT_END = b"]?"


def read_past(s, marker, seen=b""):
    """Reads until marker shows up; returns what came after it and the count."""
    total = 0

    def recv(size):
        nonlocal total
        d = s.recv(size)
        total += len(d)
        return d
    seen = read_until(recv, marker, seen, keep=4096)
    return seen[seen.rindex(marker) + len(marker):], total


def start(recorded, wrap=None):
    port = free_port()
    env = dict(os.environ, PELLORA_SCREEN="none",
               PELLORA_COM1="tcp-listen:127.0.0.1:%d,raw" % port)
    args = [DOOR]
    rec = None
    if recorded:
        rec = tempfile.mkdtemp(prefix="pellora-bench-rec-")
        args += ["--record", rec]
    if wrap:
        args = wrap + args
    door = subprocess.Popen(args, cwd=BOARD, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    s = connect(port)
    rest, _ = read_past(s, PROMPT_END)
    return door, s, rec


def finish(door, s, rec):
    s.sendall(b"Q")
    while s.recv(1 << 16):
        pass
    door.wait()
    size = 0
    if rec:
        size = sum(os.path.getsize(os.path.join(rec, f)) for f in os.listdir(rec))
        shutil.rmtree(rec)
    return size


def display(recorded):
    door, s, rec = start(recorded)
    cpu = cpu_seconds(door.pid)
    began = time.monotonic()
    s.sendall(b"T\r")
    _, total = read_past(s, PROMPT_END)
    elapsed = time.monotonic() - began
    cpu = cpu_seconds(door.pid) - cpu
    size = finish(door, s, rec)
    return total / elapsed, cpu * 1000 / (total / 1048576), size


def keys(recorded):
    door, s, rec = start(recorded)
    times = []
    for _ in range(KEYS):
        began = time.perf_counter()
        s.sendall(b"H")
        read_past(s, PROMPT_END)
        times.append(time.perf_counter() - began)
    finish(door, s, rec)
    times.sort()
    return statistics.median(times), times[int(len(times) * 0.99) - 1]


def syscalls_per_key(recorded):
    """System calls of the door's main thread over KEYS keys, under strace -c."""
    out = tempfile.mktemp(prefix="pellora-bench-strace-")
    door, s, rec = start(recorded, ["strace", "-c", "-o", out])
    time.sleep(0.5)  # the start-up's calls are counted once, the same in both
    for _ in range(KEYS):
        s.sendall(b"H")
        read_past(s, PROMPT_END)
    finish(door, s, rec)
    calls = 0
    with open(out) as f:
        for line in f:
            if line.strip().endswith("total"):
                calls = int(line.split()[3])
    os.remove(out)
    return calls / KEYS


def main():
    with open(os.path.join(BOARD, "MAIN.MNU"), "w", newline="") as f:
        f.write("T,TYPE,ART\r\nH,HELP\r\nQ,QUIT\r\n")
    rates = {False: [], True: []}
    cpus = {False: [], True: []}
    size = 0
    for _ in range(ROUNDS):
        for recorded in (False, True):
            rate, cpu, made = display(recorded)
            rates[recorded].append(rate)
            cpus[recorded].append(cpu)
            size = max(size, made)
    for recorded in (False, True):
        name = "recorded" if recorded else "unrecorded"
        print("TYPE %-11s %7.1f MB/s  CPU %7.2f ms/MiB  (median of %d)" % (
            name, statistics.median(rates[recorded]) / 1e6, statistics.median(cpus[recorded]), ROUNDS))
    slower = 1 - statistics.median(rates[True]) / statistics.median(rates[False])
    print("recording costs the display %.1f %% of its throughput; the file was %.1f MiB" % (
        slower * 100, size / 1048576))
    for recorded in (False, True):
        median, p99 = keys(recorded)
        print("key H round trip %-11s median %7.1f us  p99 %7.1f us  (%d keys)" % (
            "recorded" if recorded else "unrecorded", median * 1e6, p99 * 1e6, KEYS))
    if shutil.which("strace"):
        for recorded in (False, True):
            print("system calls per key %-11s %.2f" % (
                "recorded" if recorded else "unrecorded", syscalls_per_key(recorded)))
    else:
        print("strace not installed: system calls per key not counted")


main()
