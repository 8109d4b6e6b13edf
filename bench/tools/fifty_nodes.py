#!/usr/bin/env python3
"""Fifty nodes on one machine: fifty doors started together from one door
directory, each on its own loopback line and drop file, each figure beside
a reference measured in the same run (one node alone; a native echo).

  - all reach their menu, and each caller sees only its own time; each node
    answers `pellora --nodes` with its own caller's name
  - total CPU of all fifty idle at their prompts
  - peak memory per node
  - key-to-answer latency (ENTER at the pager's prompt to the first byte of
    the next page), 50th and 99th percentile, while all fifty page a 1 MiB
    text at once

Usage: fifty_nodes.py DOOR REFERENCE [NODES] [IDLE_SECONDS]
"""
import os
import re
import selectors
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from benchlib import connect, cpu_ticks, free_port, read_until, status_field, write_door_sys

DOOR, REFERENCE = sys.argv[1:3]
NODES = int(sys.argv[3]) if len(sys.argv) > 3 else 50
IDLE_SECONDS = int(sys.argv[4]) if len(sys.argv) > 4 else 20
PROMPT_END = b"]?"
PAGE_PROMPT = b"for more?"
TICKS = os.sysconf("SC_CLK_TCK")
TEXT_BYTES = 1 << 20



def minutes_of(node):
    return 20 + node  # each caller's own time, to tell them apart


def make_door_dir(path):
    """One door directory for every node; the drop file is on drive C, which
    each node maps to its own directory."""
    os.makedirs(path)
    with open(os.path.join(path, "PELLORA.CFG"), "w") as f:
        f.write("Bench board\nSysop\nC:\\\nDOOR.SYS\n")
    with open(os.path.join(path, "MAIN.MNU"), "w", newline="") as f:
        f.write("M,MORE,BIG.TXT\r\nH,HELP\r\nQ,QUIT\r\n")
    line = b"The quick brown fox jumps over the lazy dog, line %06d of the big text.\r\n"
    text, n = [], 0
    size = 0
    while size < TEXT_BYTES:
        chunk = line % n
        text.append(chunk)
        size += len(chunk)
        n += 1
    with open(os.path.join(path, "BIG.TXT"), "wb") as f:
        f.write(b"".join(text)[:TEXT_BYTES])


def make_node_dir(path, node):
    os.makedirs(path)
    write_door_sys(path, "CALLER %02d" % node, minutes_of(node))


class Node:
    def __init__(self, work, door_dir, runtime, node):
        self.node = node
        self.port = free_port()
        drop = os.path.join(work, "node%02d" % node)
        make_node_dir(drop, node)
        env = {k: v for k, v in os.environ.items() if not k.startswith("PELLORA_")}
        env.update(PELLORA_COM1="tcp-listen:127.0.0.1:%d,raw" % self.port,
                   PELLORA_DRIVE_C=drop, XDG_RUNTIME_DIR=runtime,
                   SBBSNNUM=str(node))
        self.proc = subprocess.Popen([DOOR, "--log", os.path.join(work, "PELLORA.LOG")],
                                     cwd=door_dir, env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL)
        self.sock = None
        self.seen = b""

    def connect(self):
        self.sock = connect(self.port, step=0.005)

    def read_until(self, marker, timeout=60.0):
        self.sock.settimeout(timeout)
        self.seen = read_until(self.sock.recv, marker, self.seen, must=False)
        return marker in self.seen


def row(figure, door, reference):
    print("%-34s %-44s %s" % (figure, door, reference), flush=True)


def idle_cpu(pids, seconds):
    before = sum(cpu_ticks(p) for p in pids)
    t0 = time.monotonic()
    time.sleep(seconds)
    dt = time.monotonic() - t0
    return (sum(cpu_ticks(p) for p in pids) - before) / TICKS / dt * 100


def page_all(nodes):
    """Every caller pages the big text at once: ENTER at each pager prompt;
    the time from ENTER to the first byte back is one sample."""
    sel = selectors.DefaultSelector()
    state = {}
    for n in nodes:
        n.sock.setblocking(False)
        n.sock.sendall(b"M")
        state[n.sock] = {"node": n, "sent": None, "tail": b"", "done": False}
        sel.register(n.sock, selectors.EVENT_READ)
    samples = []
    left = len(nodes)
    quiet = 0
    while left and quiet < 10:  # ten seconds without a byte: stuck
        events = sel.select(timeout=1.0)
        quiet = 0 if events else quiet + 1
        for key, _ in events:
            st = state[key.fileobj]
            data = key.fileobj.recv(1 << 16)
            now = time.perf_counter()
            if not data:
                sel.unregister(key.fileobj)
                left -= 1
                continue
            if st["sent"] is not None:
                samples.append(now - st["sent"])
                st["sent"] = None
            st["tail"] = (st["tail"] + data)[-256:]
            if PAGE_PROMPT in st["tail"]:
                st["tail"] = b""
                st["sent"] = time.perf_counter()
                key.fileobj.send(b"\r")
            elif b"Hit ENTER" in st["tail"]:
                st["tail"] = b""
                key.fileobj.send(b"\r")
            elif PROMPT_END in st["tail"] and not st["done"]:
                st["done"] = True
                sel.unregister(key.fileobj)
                left -= 1
    for n in nodes:
        n.sock.setblocking(True)
    return samples, left


def spread(samples):
    samples = sorted(samples)
    return statistics.median(samples), samples[max(0, int(len(samples) * 0.99) - 1)]


def us(seconds):
    return "%.0f us" % (seconds * 1e6)


def echo_latency(count=500):
    port = free_port()
    echo = subprocess.Popen([REFERENCE, "echo", str(port)])
    s = connect(port, timeout=10.0, step=0.005)
    times = []
    for i in range(count + 10):
        t0 = time.perf_counter()
        s.sendall(b"x")
        s.recv(16)
        if i >= 10:
            times.append(time.perf_counter() - t0)
    s.close()
    echo.wait()
    return spread(times)


def run_nodes(work, door_dir, runtime, numbers):
    nodes = [Node(work, door_dir, runtime, k) for k in numbers]
    for n in nodes:
        n.connect()
    reached = sum(1 for n in nodes if n.read_until(PROMPT_END))
    return nodes, reached


def end_nodes(nodes):
    codes = []
    for n in nodes:
        try:
            n.sock.sendall(b"Q")
            n.read_until(b"\xff-never", timeout=20)
        except OSError:
            pass
        codes.append(n.proc.wait(timeout=30))
    return codes


def main():
    work = tempfile.mkdtemp(prefix="pellora-fifty-")
    runtime = os.path.join(work, "run")
    os.makedirs(runtime, mode=0o700)
    os.chmod(runtime, 0o700)
    try:
        door_dir = os.path.join(work, "door")
        make_door_dir(door_dir)
        row("figure", "%d nodes" % NODES, "reference (same run)")

        # One node alone first: the reference for every figure.
        os.makedirs(work + "/alone")
        alone, _ = run_nodes(work + "/alone", door_dir, runtime, [99])
        alone_cpu = idle_cpu([alone[0].proc.pid], IDLE_SECONDS)
        alone_samples, _ = page_all(alone)
        alone_peak = status_field(alone[0].proc.pid, "VmHWM")
        end_nodes(alone)

        t0 = time.monotonic()
        nodes, reached = run_nodes(work, door_dir, runtime, range(1, NODES + 1))
        started = time.monotonic() - t0
        row("reached the menu", "%d of %d in %.1f s" % (reached, NODES, started),
            "1 of 1 alone")

        # Each caller sees its own time; each node tells its own caller.
        own_time = 0
        for n in nodes:
            m = re.findall(rb"with (\d+) remaining", n.seen)
            if m and abs(int(m[-1]) - minutes_of(n.node)) <= 1:
                own_time += 1
        env = dict(os.environ, XDG_RUNTIME_DIR=runtime)
        listing = subprocess.run([DOOR, "--nodes"], env=env, capture_output=True,
                                 text=True, timeout=60).stdout
        own_name = sum(1 for n in nodes
                       if re.search(r"^%d +CALLER %02d +MAIN " % (n.node, n.node),
                                    listing, re.M))
        row("own time / own name (--nodes)", "%d / %d of %d" % (own_time, own_name, NODES),
            "")
        if own_name != NODES:
            print(listing)

        pids = [n.proc.pid for n in nodes]
        cpu = idle_cpu(pids, IDLE_SECONDS)
        row("CPU idle at prompts (%d s)" % IDLE_SECONDS,
            "all %d: %.2f %% of one core (%.3f %% each)" % (NODES, cpu, cpu / NODES),
            "one alone %.3f %%" % alone_cpu)

        t0 = time.monotonic()
        samples, unfinished = page_all(nodes)
        paging = time.monotonic() - t0
        p50, p99 = spread(samples)
        a50, a99 = spread(alone_samples)
        e50, e99 = echo_latency()
        row("ENTER to next page, p50 / p99",
            "%s / %s (%d keys, %.1f s, %d unfinished)" % (us(p50), us(p99), len(samples),
                                                           paging, unfinished),
            "one alone %s / %s; echo %s / %s" % (us(a50), us(a99), us(e50), us(e99)))

        peaks = sorted(status_field(p, "VmHWM") for p in pids)
        row("peak memory per node (VmHWM)",
            "median %d KiB, max %d KiB" % (peaks[len(peaks) // 2], peaks[-1]),
            "one alone %d KiB; limit 3072 KiB" % alone_peak)
        codes = end_nodes(nodes)
        with open(os.path.join(work, "PELLORA.LOG")) as f:
            logged = f.read().splitlines()
        row("exit codes / log lines", "%d exited 0 / %d lines" % (codes.count(0), len(logged)),
            "%d and %d expected" % (NODES, NODES))
    finally:
        shutil.rmtree(work, ignore_errors=True)


main()
