#!/usr/bin/env python3
"""CPU the door spends on callers who only cost it: a flood of bytes that
choose nothing at a menu (the menu file named in capitals, and in lower case
in a directory of 10,000 files), and a caller who stops reading during a
long TYPE while the sysop presses keys.

Usage: hangup_cpu.py DOOR [FLOOD_KIB] [STALL_SECONDS]
Each figure is the door's user + system CPU from its start to its end, less
the same call without the flood or the stall.
"""
import os
import pty
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "tools"))
from benchlib import connect, cpu_ticks, free_port, write_door_sys  # noqa: E402
from benchlib import read_until as benchlib_read_until  # noqa: E402

DOOR = os.path.abspath(sys.argv[1])
FLOOD_KIB = int(sys.argv[2]) if len(sys.argv) > 2 else 1024
STALL_SECONDS = float(sys.argv[3]) if len(sys.argv) > 3 else 5



def make_board(path, menu_name="MAIN.MNU", crowd=0, filler=b""):
    os.makedirs(path)
    with open(os.path.join(path, "PELLORA.CFG"), "w") as f:
        f.write("Bench board\nSysop\n.\nDOOR.SYS\n")
    write_door_sys(path)
    with open(os.path.join(path, menu_name), "wb") as f:
        f.write(b"H,HELP\r\nT,TYPE,BIG\r\nQ,QUIT\r\n" + filler)
    with open(os.path.join(path, "BIG.BBS"), "w", newline="") as f:
        line = "The quick brown fox jumps over the lazy dog, again and again.\r\n"
        f.write(line * (32 * 1024 * 1024 // len(line)))
    for i in range(crowd):
        open(os.path.join(path, "file%05d.dat" % i), "w").close()
    # The files a caller uses have long stood still on a board.
    old = time.time() - 3600
    for name in os.listdir(path):
        os.utime(os.path.join(path, name), (old, old))
    os.utime(path, (old, old))


def start(board, with_screen=False):
    port = free_port()
    env = dict(os.environ, PELLORA_COM1="tcp-listen:127.0.0.1:%d,raw" % port)
    master = None
    if with_screen:
        master, slave = pty.openpty()
        env["TERM"] = "xterm-256color"
        env.pop("PELLORA_SCREEN", None)
        proc = subprocess.Popen([DOOR], cwd=board, env=env, stdin=slave, stdout=slave,
                                stderr=subprocess.DEVNULL, start_new_session=True)
        os.close(slave)
    else:
        env["PELLORA_SCREEN"] = "none"
        proc = subprocess.Popen([DOOR], cwd=board, env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # A small window, so a caller who stops reading stalls the door soon
    # instead of after megabytes of kernel buffers.
    return proc, connect(port, timeout=5.0, rcvbuf=4096), master


def read_until(sock, text, timeout=30):
    sock.settimeout(timeout)
    return benchlib_read_until(sock.recv, text, must=False)


def finish(proc, sock, master=None):
    sock.sendall(b"Q")
    _, status, usage = os.wait4(proc.pid, 0)
    sock.close()
    if master is not None:
        os.close(master)
    return usage.ru_utime + usage.ru_stime


def drain_pty(master, seconds, until=None):
    """Reads the sysop's screen for the given time, or until the text shows
    up; returns the seconds it took to show up (None when it did not)."""
    started = time.time()
    end = started + seconds
    seen = b""
    while True:
        left = end - time.time()
        if left <= 0:
            return None
        ready, _, _ = select.select([master], [], [], left)
        if ready:
            try:
                seen = (seen + os.read(master, 65536))[-4096:]
            except OSError:
                return None
            if until is not None and until in seen:
                return time.time() - started


def flood_cpu(board):
    proc, sock, _ = start(board)
    read_until(sock, b"]?")
    chunk = b"z" * 4096
    for _ in range(FLOOD_KIB // 4):
        sock.sendall(chunk)
    # The flood is taken when an answer to a later key comes back. A key
    # that finds the driver's receive ring full is dropped, as the ring's
    # rule says, so the key is pressed again until the answer comes.
    for _ in range(600):
        sock.sendall(b"H")
        try:
            if b"]?" in read_until(sock, b"]?", timeout=1):
                break
        except socket.timeout:
            pass
    return finish(proc, sock)


def quiet_cpu(board):
    proc, sock, _ = start(board)
    read_until(sock, b"]?")
    return finish(proc, sock)


F10 = b"\x1b[21~"


def stall_cpu(board, keys=(b"a", b"\x03", b"\x1b")):
    """A caller who stops reading during TYPE; the sysop presses the keys
    meanwhile. Returns the door's CPU over the stall and the seconds from
    F10 (if pressed) until the chat showed on the sysop's screen."""
    proc, sock, master = start(board, with_screen=True)
    drain_pty(master, 0.5)
    read_until(sock, b"]?")
    sock.sendall(b"T")
    drain_pty(master, 2.0)  # output fills every buffer on the way
    before = cpu_of(proc.pid)
    started = time.time()
    opened = None
    for key in keys:
        os.write(master, key)
        if key == F10:
            opened = drain_pty(master, 10, b"Sysop is now online")
        drain_pty(master, STALL_SECONDS / len(keys))
    used = (cpu_of(proc.pid) - before) / (time.time() - started) * STALL_SECONDS
    proc.kill()
    proc.wait()
    sock.close()
    os.close(master)
    return used, opened


def cpu_of(pid):
    return cpu_ticks(pid) / os.sysconf("SC_CLK_TCK")


def main():
    work = tempfile.mkdtemp(prefix="pellora-hangup-bench-")
    try:
        upper = os.path.join(work, "upper")
        lower = os.path.join(work, "lower")
        make_board(upper)
        make_board(lower, menu_name="main.mnu", crowd=10000)
        # Longer menus: 25 lines, and 60 KiB of lines that choose nothing
        # but the caller's flood keys are none of them.
        lines26 = os.path.join(work, "lines26")
        long60 = os.path.join(work, "long60")
        make_board(lines26, filler=b"".join(b"%c,HELP\r\n" % (ord("A") + i)
                                            for i in range(26) if chr(ord("A") + i) not in "HQTZ"))
        make_board(long60, filler=b"1,HELP  a line that chooses nothing at all\r\n" * 1400)
        for label, board in (("MAIN.MNU", upper), ("main.mnu among 10,000 files", lower),
                             ("a 25-line menu", lines26), ("a 60 KiB menu", long60)):
            base = quiet_cpu(board)
            flood = flood_cpu(board)
            print("flood of %d KiB choosing nothing, %s: %.2f s CPU (a quiet call %.2f s)"
                  % (FLOOD_KIB, label, flood - base, base))
        print("caller stalled in TYPE, sysop typing, %.0f s: %.2f s CPU"
              % (STALL_SECONDS, stall_cpu(upper)[0]))
        used, opened = stall_cpu(upper, (F10, b"h", b"i", b"\x1b", b"\x03"))
        print("caller stalled in TYPE, sysop chatting (F10, hi, ESC, Ctrl-C), %.0f s: "
              "%.2f s CPU, chat shown %s" % (STALL_SECONDS, used,
                                             "after %.2f s" % opened if opened is not None
                                             else "never"))
    finally:
        shutil.rmtree(work, ignore_errors=True)


main()
