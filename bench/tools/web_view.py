#!/usr/bin/env python3
"""The sysop's web view (`pellora --web`), each figure beside its reference
in the same run:

  - CPU and memory of the server idle with no browser open
  - ten live views on ten nodes paging a 1 MiB text: the server's CPU
    beside the ten doors' CPU, and how long a change on a node takes to
    reach the view (the caller's first sight of a text line to the view's
    first page that holds it), 50th and 99th percentile
  - memory with a hundred idle live views, and with a view that never reads
    while its node pages
  - a thousand node sockets (silent ones beside one real door): how long the
    node list takes, and memory

Usage: web_view.py DOOR [IDLE_SECONDS] [PAGING_SECONDS]
"""
import base64
import os
import re
import selectors
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

from benchlib import connect, cpu_ticks, free_port, read_until, status_field, write_door_sys

DOOR = sys.argv[1]
IDLE_SECONDS = int(sys.argv[2]) if len(sys.argv) > 2 else 10
PAGING_SECONDS = int(sys.argv[3]) if len(sys.argv) > 3 else 10
TICKS = os.sysconf("SC_CLK_TCK")
LINE = re.compile(rb"line (\d{6}) of")


def row(figure, value, reference=""):
    print("%-46s %-34s %s" % (figure, value, reference), flush=True)


def make_board(path):
    os.makedirs(path)
    with open(os.path.join(path, "PELLORA.CFG"), "w") as f:
        f.write("Bench board\nSysop\nC:\\\nDOOR.SYS\n")
    with open(os.path.join(path, "MAIN.MNU"), "w", newline="") as f:
        f.write("M,MORE,BIG.TXT\r\nQ,QUIT\r\n")
    text = b"".join(b"The quick brown fox, line %06d of the big text.\r\n" % n
                    for n in range(20000))
    with open(os.path.join(path, "BIG.TXT"), "wb") as f:
        f.write(text)


class Door:
    def __init__(self, work, board, runtime, node):
        self.node = node
        self.port = free_port()
        drop = os.path.join(work, "node%d" % node)
        os.makedirs(drop)
        write_door_sys(drop, "CALLER %d" % node)
        env = {k: v for k, v in os.environ.items() if not k.startswith("PELLORA_")}
        env.update(PELLORA_COM1="tcp-listen:127.0.0.1:%d,raw" % self.port,
                   PELLORA_DRIVE_C=drop, XDG_RUNTIME_DIR=runtime, SBBSNNUM=str(node))
        self.proc = subprocess.Popen([DOOR, "--log", "none"], cwd=board, env=env,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        self.sock = connect(self.port)
        self.sock.settimeout(30)
        self.seen = read_until(self.sock.recv, b"]?")
        self.first_seen = {}  # text line number -> when the caller first had it

    def stop(self):
        self.proc.kill()
        self.proc.wait()
        self.sock.close()


class Server:
    def __init__(self, runtime, args=()):
        self.port = free_port()
        env = {k: v for k, v in os.environ.items() if not k.startswith("PELLORA_")}
        env["XDG_RUNTIME_DIR"] = runtime
        self.proc = subprocess.Popen([DOOR, "--web", "127.0.0.1:%d" % self.port] + list(args),
                                     env=env, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
        self.url = self.proc.stdout.readline().decode().strip()
        self.token = self.url.rsplit("=", 1)[1]

    def request(self, path, stream=False):
        s = socket.create_connection(("127.0.0.1", self.port))
        s.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nAuthorization: Bearer %s\r\n%s\r\n"
                   % (path, self.port, self.token, "" if stream else "Connection: close\r\n"))
                  .encode())
        return s

    def get(self, path):
        s = self.request(path)
        data = b""
        while True:
            d = s.recv(65536)
            if not d:
                break
            data += d
        s.close()
        return data

    def memory(self):
        return status_field(self.proc.pid, "VmRSS"), status_field(self.proc.pid, "VmHWM")

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


def kib(value):
    return "%d KiB" % value


def cpu_percent(pids, seconds, during=None):
    before = sum(cpu_ticks(p) for p in pids)
    t0 = time.monotonic()
    if during:
        during(seconds)
    else:
        time.sleep(seconds)
    dt = time.monotonic() - t0
    return (sum(cpu_ticks(p) for p in pids) - before) / TICKS / dt * 100


def page_and_watch(doors, views, seconds, pause=0.0):
    """Every caller pages on (ENTER at each pager prompt, after pause
    seconds); every view reads its events. Returns the latencies: for each
    text line, the view's first page holding it minus the caller's first
    sight of it."""
    sel = selectors.DefaultSelector()
    for d in doors:
        d.sock.sendall(b"S")  # a pager left running stops; at the menu S is nothing
    time.sleep(0.5)
    for d in doors:
        d.sock.setblocking(False)
        try:
            while d.sock.recv(1 << 16):
                pass
        except BlockingIOError:
            pass
        d.first_seen = {}
        d.sock.sendall(b"M")
        d.tail = b""
        sel.register(d.sock, selectors.EVENT_READ, ("door", d))
    for node, v in views.items():
        v.setblocking(False)
        sel.register(v, selectors.EVENT_READ, ("view", node))
    held = {node: b"" for node in views}
    view_seen = {node: {} for node in views}
    end = time.monotonic() + seconds
    due = []  # (when, socket, key) ENTERs held back by the pause
    while time.monotonic() < end:
        now = time.monotonic()
        for item in [d for d in due if d[0] <= now]:
            due.remove(item)
            item[1].send(item[2])
        for key, _ in sel.select(timeout=0.005 if due else 0.5):
            kind, who = key.data
            try:
                data = key.fileobj.recv(1 << 16)
            except BlockingIOError:
                continue
            now = time.monotonic()
            if not data:
                sel.unregister(key.fileobj)
                continue
            if kind == "door":
                for m in LINE.finditer(who.tail[-64:] + data):
                    who.first_seen.setdefault(int(m.group(1)), now)
                who.tail = (who.tail + data)[-512:]
                if b"for more?" in who.tail or b"Hit ENTER" in who.tail:
                    who.tail = b""
                    due.append((now + pause, key.fileobj, b"\r"))
                elif b"]?" in who.tail:
                    who.tail = b""
                    due.append((now + pause, key.fileobj, b"M"))
            else:
                held[who] += data
                while b"\n\n" in held[who]:
                    event, held[who] = held[who].split(b"\n\n", 1)
                    m = re.search(rb"event: page\ndata: -?\d+ -?\d+ (\S+)", event)
                    if not m:
                        continue
                    cells = base64.b64decode(m.group(1))[0::2]
                    for n in LINE.finditer(cells):
                        view_seen[who].setdefault(int(n.group(1)), now)
    sel.close()
    latencies = []
    for d in doors:
        for line, at in view_seen[d.node].items():
            if line in d.first_seen:
                latencies.append(max(0.0, at - d.first_seen[line]))
    return latencies


def main():
    work = tempfile.mkdtemp(prefix="pellora-web-bench-")
    runtime = os.path.join(work, "run")
    os.makedirs(runtime, mode=0o700)
    board = os.path.join(work, "board")
    make_board(board)
    doors = []
    try:
        server = Server(runtime)
        time.sleep(0.5)
        row("idle, no browser: CPU over %d s" % IDLE_SECONDS,
            "%.3f %% of one core" % cpu_percent([server.proc.pid], IDLE_SECONDS))
        rss, hwm = server.memory()
        row("idle, no browser: memory (VmRSS / VmHWM)", "%s / %s" % (kib(rss), kib(hwm)))

        doors = [Door(work, board, runtime, node) for node in range(1, 11)]
        views = {}
        for d in doors:
            views[d.node] = server.request("/node/%d/events" % d.node, stream=True)
        time.sleep(1)
        pids = [d.proc.pid for d in doors]
        server_before = cpu_ticks(server.proc.pid)
        doors_before = sum(cpu_ticks(p) for p in pids)
        t0 = time.monotonic()
        latencies = page_and_watch(doors, views, PAGING_SECONDS)
        dt = time.monotonic() - t0
        server_cpu = (cpu_ticks(server.proc.pid) - server_before) / TICKS / dt * 100
        doors_cpu = (sum(cpu_ticks(p) for p in pids) - doors_before) / TICKS / dt * 100
        row("10 views on 10 nodes paging flat out: CPU", "server %.1f %% of one core" % server_cpu,
            "the ten doors %.1f %%" % doors_cpu)
        # A page every quarter second on each node: the client here keeps
        # up, so what is measured is the server's delay, not the client's.
        # Fresh views: the old ones hold what was sent while nobody read.
        for v in views.values():
            v.close()
        for d in doors:
            views[d.node] = server.request("/node/%d/events" % d.node, stream=True)
        latencies = page_and_watch(doors, views, PAGING_SECONDS, pause=0.25)
        latencies.sort()
        if latencies:
            row("a change on the node to the view, p50 / p99",
                "%.0f ms / %.0f ms (%d lines)" % (statistics.median(latencies) * 1000,
                                                  latencies[max(0, int(len(latencies) * .99) - 1)] * 1000,
                                                  len(latencies)),
                "10 nodes, a page each 250 ms")
        rss, hwm = server.memory()
        row("10 views on 10 paging nodes: memory", "%s / %s" % (kib(rss), kib(hwm)))
        for v in views.values():
            v.close()

        many = [server.request("/node/%d/events" % (1 + i % 10) if i % 2 else "/events",
                               stream=True) for i in range(100)]
        time.sleep(2)
        idle_cpu = cpu_percent([server.proc.pid], IDLE_SECONDS)
        rss, hwm = server.memory()
        row("100 live views, nodes at their prompts: CPU", "%.2f %% of one core" % idle_cpu,
            "(the list view is asked each second)")
        row("100 live views: memory (VmRSS / VmHWM)", "%s / %s" % (kib(rss), kib(hwm)))
        for v in many:
            v.close()

        greedy = server.request("/node/1/events", stream=True)
        greedy.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        reader = server.request("/node/1/events", stream=True)
        latencies = page_and_watch(doors[:1], {1: reader}, PAGING_SECONDS // 2 or 1)
        rss, hwm = server.memory()
        row("a view that never reads, its node paging", "memory %s / %s" % (kib(rss), kib(hwm)),
            "a reading view beside it got %d lines" % len(latencies))
        greedy.close()
        reader.close()

        silent = []
        for node in range(100, 1100):
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.bind(os.path.join(runtime, "pellora-node%d.sock" % node))
            s.listen(1)
            silent.append(s)
        time.sleep(0.5)
        t0 = time.monotonic()
        page = server.get("/")
        dt = time.monotonic() - t0
        listed = page.count(b"&quot;node&quot;:")
        rss, hwm = server.memory()
        row("1000 silent sockets + 10 doors: the list", "%.0f ms, %d nodes listed" % (dt * 1000, listed),
            "memory %s / %s" % (kib(rss), kib(hwm)))
        t0 = time.monotonic()
        page = server.get("/node/1")
        row("the same: a node's page", "%.0f ms" % ((time.monotonic() - t0) * 1000))
        for s in silent:
            s.close()
        server.stop()
    finally:
        for d in doors:
            d.stop()
        shutil.rmtree(work, ignore_errors=True)


main()
