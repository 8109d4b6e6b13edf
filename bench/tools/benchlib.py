"""What the whole-process benchmarks share: a free loopback port, a
connection to it and a read up to a marker, a board's drop file, and a
process's CPU time and status fields from /proc. The shell benchmarks'
readers take it too (PYTHONPATH=bench/tools)."""
import os
import socket
import time


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def connect(port, timeout=30.0, step=0.01, rcvbuf=0):
    """A connection to what listens on the loopback port, tried every step
    seconds until it answers (SystemExit after timeout seconds), with
    TCP_NODELAY so that a key goes out as it is sent. rcvbuf, when given, is
    set before connecting, where the window offered takes it."""
    end = time.monotonic() + timeout
    while True:
        s = socket.socket()
        if rcvbuf:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
        try:
            s.connect(("127.0.0.1", port))
        except OSError:
            s.close()
            if time.monotonic() > end:
                raise SystemExit("nothing listened on port %d" % port)
            time.sleep(step)
            continue
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        return s


def read_until(recv, marker, seen=b"", keep=None, must=True):
    """Reads with recv until marker has come after seen; returns all that
    came (with keep, only the last keep bytes are kept and looked in, so a
    long screen costs no more than a short one). When the other end closes
    first: SystemExit if must, else what came."""
    while marker not in (seen if keep is None else seen[-keep:]):
        d = recv(1 << 16)
        if not d:
            if must:
                raise SystemExit("the other end closed before %r" % marker)
            return seen
        seen = (seen if keep is None else seen[-keep:]) + d
    return seen


def write_door_sys(directory, caller="BENCH CALLER", minutes=60):
    """DOOR.SYS as a board writes it: COM1, ANSI, the caller and minutes left."""
    fields = ["COM1:", "19200", "8", "1", "N", "Y", "Y", "Y", "C:\\BBS", caller]
    fields += ["0"] * 8 + [str(minutes), "GR"]
    with open(os.path.join(directory, "DOOR.SYS"), "w", newline="") as f:
        f.write("".join(field + "\r\n" for field in fields))


def cpu_ticks(pid):
    """User plus system time of a process, in clock ticks."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def cpu_seconds(pid):
    """Time a process spent on a CPU (user + system), in seconds: schedstat's
    first field, in ns; stat's clock ticks where schedstat is missing."""
    try:
        with open("/proc/%d/schedstat" % pid) as f:
            return int(f.read().split()[0]) / 1e9
    except OSError:
        return cpu_ticks(pid) / os.sysconf("SC_CLK_TCK")


def status_field(pid, name):
    """A number from /proc/PID/status (VmHWM, voluntary_ctxt_switches, ...)."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(name + ":"):
                return int(line.split()[1])
    return 0
