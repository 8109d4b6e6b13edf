"""What the web view's browser tests share: a headless Chromium driven over
its DevTools socket, the board and the call they run, their checks, and the
little socket helpers around it."""
import base64
import json
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import time

failures = []


def skip_without_chromium():
    if shutil.which("chromium") is None:
        print("chromium is missing (scripts/deps.sh tests)")
        sys.exit(77)


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)


def write_board(board, menu):
    """A board whose drop file names ANN CALLER on COM1, with the menu's lines."""
    with open(os.path.join(board, "PELLORA.CFG"), "w") as f:
        f.write("Board\nSysop\n.\nDOOR.SYS\n")
    fields = ["COM1:", "19200", "8", "1", "N", "Y", "Y", "Y", "C:\\BBS", "ANN CALLER"] + ["0"] * 8 + ["30", "GR"]
    with open(os.path.join(board, "DOOR.SYS"), "w", newline="") as f:
        f.write("".join(x + "\r\n" for x in fields))
    with open(os.path.join(board, "MAIN.MNU"), "w", newline="") as f:
        f.write("".join(line + "\r\n" for line in menu))


def start_call(door_binary, board, env, procs):
    """The door on a raw loopback line (added to procs) and its caller."""
    line = free_port()
    env = dict(env, PELLORA_COM1="tcp-listen:127.0.0.1:%d,raw" % line)
    door = subprocess.Popen([door_binary], cwd=board, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL)
    procs.append(door)
    end = time.monotonic() + 10
    while True:
        try:
            return door, socket.create_connection(("127.0.0.1", line))
        except OSError:
            if time.monotonic() > end:
                raise
            time.sleep(0.01)


def wait_for(done, timeout):
    """Looks at done() every 10 ms until it is true or timeout seconds have
    passed; its last answer."""
    end = time.monotonic() + timeout
    while not done():
        if time.monotonic() >= end:
            return done()
        time.sleep(0.01)
    return True


def wait_for_path(path, timeout=5):
    return wait_for(lambda: os.path.exists(path), timeout)


def end_all(procs):
    """Every process the test started, the last first."""
    for p in reversed(procs):
        if p.poll() is None:
            p.terminate()
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()


def read_until(s, text, timeout):
    s.settimeout(0.2)
    seen, end = b"", time.monotonic() + timeout
    while text not in seen and time.monotonic() < end:
        try:
            d = s.recv(65536)
        except socket.timeout:
            continue
        if not d:
            break
        seen += d
    return text in seen


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class DevTools:
    """The least of a WebSocket client that the DevTools protocol needs."""

    def __init__(self, ws_url):
        m = re.match(r"ws://([^:/]+):(\d+)(/.*)", ws_url)
        self.s = socket.create_connection((m.group(1), int(m.group(2))))
        key = base64.b64encode(os.urandom(16)).decode()
        self.s.sendall(("GET %s HTTP/1.1\r\nHost: %s:%s\r\nUpgrade: websocket\r\n"
                        "Connection: Upgrade\r\nSec-WebSocket-Key: %s\r\n"
                        "Sec-WebSocket-Version: 13\r\n\r\n" % (m.group(3), m.group(1), m.group(2), key)).encode())
        head = b""
        while b"\r\n\r\n" not in head:
            head += self.s.recv(1)
        self.seq = 0
        self.events = []  # what the browser said unasked, oldest first

    def _exact(self, n):
        d = b""
        while len(d) < n:
            d += self.s.recv(n - len(d))
        return d

    def call(self, method, **params):
        self.seq += 1
        data = json.dumps({"id": self.seq, "method": method, "params": params}).encode()
        mask = os.urandom(4)
        length = bytes([0x80 | len(data)]) if len(data) < 126 else bytes([0x80 | 126]) + struct.pack(">H", len(data))
        self.s.sendall(b"\x81" + length + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))
        while True:
            message = self._message()
            if message.get("id") == self.seq:
                return message.get("result", {})

    def _message(self):
        h = self._exact(2)
        n = h[1] & 127
        if n == 126:
            n = struct.unpack(">H", self._exact(2))[0]
        elif n == 127:
            n = struct.unpack(">Q", self._exact(8))[0]
        message = json.loads(self._exact(n))
        if "method" in message:
            self.events.append(message)
        return message

    def wait_event(self, method, timeout=20):
        """The first event of the method the browser has sent, waiting for
        it; its params, or None at the deadline."""
        end = time.monotonic() + timeout
        while True:
            for i, message in enumerate(self.events):
                if message["method"] == method:
                    del self.events[i]
                    return message.get("params", {})
            left = end - time.monotonic()
            if left <= 0:
                return None
            self.s.settimeout(left)
            try:
                self._message()
            except socket.timeout:
                return None
            finally:
                self.s.settimeout(None)

    def js(self, expression):
        return self.call("Runtime.evaluate", expression=expression, returnByValue=True)["result"].get("value")

    def wait_js(self, expression, want, timeout=20):
        end = time.monotonic() + timeout
        value = None
        while time.monotonic() < end:
            value = self.js(expression)
            if value and want in value:
                break
            time.sleep(0.05)
        return value or ""


def start_chromium(profile, procs):
    """Headless Chromium with a profile of its own (added to procs, for the
    caller to end) and a page of it to drive."""
    chrome = subprocess.Popen(["chromium", "--headless", "--no-sandbox", "--disable-gpu",
                               "--no-first-run", "--disable-background-networking",
                               "--remote-debugging-port=0", "--user-data-dir=" + profile, "about:blank"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    procs.append(chrome)
    active = os.path.join(profile, "DevToolsActivePort")
    wait_for(lambda: os.path.exists(active) and len(open(active).read().split()) >= 2, 20)
    port, path = open(active).read().split()[:2]
    browser = DevTools("ws://127.0.0.1:%s%s" % (port, path))
    target = browser.call("Target.createTarget", url="about:blank")["targetId"]
    return DevTools("ws://127.0.0.1:%s/devtools/page/%s" % (port, target))
