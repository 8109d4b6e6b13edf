"""What the whole-process benchmarks share: a free loopback port, a board's
drop file, and a process's CPU time and status fields from /proc."""
import os
import socket


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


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


def status_field(pid, name):
    """A number from /proc/PID/status (VmHWM, voluntary_ctxt_switches, ...)."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(name + ":"):
                return int(line.split()[1])
    return 0
