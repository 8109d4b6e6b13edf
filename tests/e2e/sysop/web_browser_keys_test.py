#!/usr/bin/env python3
"""`pellora --web --web-keys` in a real browser: headless Chromium, driven
over its DevTools socket, opens a node's page; an open page takes nothing
(a sysop's `--attach` still gets the keyboard); a click on the screen takes
it (the page says so, and F10 typed there opens the chat on the caller's
side); a waiting `--attach` sysop is told "watching"; and when the page
goes, the keyboard is that sysop's within a second.

Usage: web_browser_keys_test.py PELLORA_BINARY
Exit 77 (skipped) when chromium is missing.
"""
import base64
import json
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time

DOOR = sys.argv[1]
if shutil.which("chromium") is None:
    print("chromium is missing (scripts/deps.sh tests)")
    sys.exit(77)

failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)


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
            h = self._exact(2)
            n = h[1] & 127
            if n == 126:
                n = struct.unpack(">H", self._exact(2))[0]
            elif n == 127:
                n = struct.unpack(">Q", self._exact(8))[0]
            message = json.loads(self._exact(n))
            if message.get("id") == self.seq:
                return message.get("result", {})

    def js(self, expression):
        return self.call("Runtime.evaluate", expression=expression, returnByValue=True)["result"].get("value")

    def wait_js(self, expression, want, timeout=5):
        end = time.monotonic() + timeout
        value = None
        while time.monotonic() < end:
            value = self.js(expression)
            if value and want in value:
                break
            time.sleep(0.05)
        return value or ""


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def main():
    work = tempfile.mkdtemp(prefix="pellora-browser-")
    procs = []
    try:
        runtime = os.path.join(work, "run")
        board = os.path.join(work, "board")
        os.makedirs(runtime, mode=0o700)
        os.makedirs(board)
        with open(os.path.join(board, "PELLORA.CFG"), "w") as f:
            f.write("Board\nSysop\n.\nDOOR.SYS\n")
        fields = ["COM1:", "19200", "8", "1", "N", "Y", "Y", "Y", "C:\\BBS", "ANN CALLER"] + ["0"] * 8 + ["30", "GR"]
        with open(os.path.join(board, "DOOR.SYS"), "w", newline="") as f:
            f.write("".join(x + "\r\n" for x in fields))
        with open(os.path.join(board, "MAIN.MNU"), "w", newline="") as f:
            f.write("H,HELP\r\nQ,QUIT\r\n")
        env = dict(os.environ, XDG_RUNTIME_DIR=runtime, SBBSNNUM="1")
        env.pop("PELLORA_SCREEN", None)
        line = free_port()
        env["PELLORA_COM1"] = "tcp-listen:127.0.0.1:%d,raw" % line
        door = subprocess.Popen([DOOR], cwd=board, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        procs.append(door)
        end = time.monotonic() + 10
        while True:
            try:
                caller = socket.create_connection(("127.0.0.1", line))
                break
            except OSError:
                if time.monotonic() > end:
                    raise
                time.sleep(0.01)
        check(read_until(caller, b"]?", 10), "the door shows its menu")
        node_socket = os.path.join(runtime, "pellora-node1.sock")
        end = time.monotonic() + 5
        while not os.path.exists(node_socket) and time.monotonic() < end:
            time.sleep(0.01)

        web = subprocess.Popen([DOOR, "--web", "127.0.0.1:0", "--web-keys"], env=env, stdout=subprocess.PIPE)
        procs.append(web)
        url = web.stdout.readline().decode().strip()
        check(url.startswith("http://127.0.0.1:"), "pellora --web printed its URL: " + url)
        base = url.split("/?")[0]

        profile = os.path.join(work, "profile")
        chrome = subprocess.Popen(["chromium", "--headless", "--no-sandbox", "--disable-gpu",
                                   "--no-first-run", "--disable-background-networking",
                                   "--remote-debugging-port=0", "--user-data-dir=" + profile, "about:blank"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        procs.append(chrome)
        active = os.path.join(profile, "DevToolsActivePort")
        end = time.monotonic() + 20
        while time.monotonic() < end and not (os.path.exists(active) and len(open(active).read().split()) >= 2):
            time.sleep(0.05)
        port, path = open(active).read().split()[:2]
        browser = DevTools("ws://127.0.0.1:%s%s" % (port, path))
        target = browser.call("Target.createTarget", url="about:blank")["targetId"]
        page = DevTools("ws://127.0.0.1:%s/devtools/page/%s" % (port, target))

        def attach():
            s = socket.socket(socket.AF_UNIX)
            s.connect(node_socket)
            s.sendall(b"attach\n")
            return s

        state = "document.getElementById('state').textContent"
        page.call("Page.navigate", url=url)
        page.wait_js("document.readyState", "complete")
        page.call("Page.navigate", url=base + "/node/1")
        shown = page.wait_js(state, "Nobody")
        check("Nobody here has the keyboard" in shown, "an open page says nobody has the keyboard: " + shown)
        sysop = attach()
        check(read_until(sysop, b"Mdriving\n", 3), "an open page takes nothing: --attach gets the keyboard")
        sysop.close()

        page.js("document.getElementById('screen').click()")
        shown = page.wait_js(state, "You have")
        check("You have the keyboard" in shown, "a click takes the keyboard: " + shown)
        page.js("document.getElementById('screen').dispatchEvent("
                "new KeyboardEvent('keydown',{key:'F10',bubbles:true}))")
        check(read_until(caller, b"Sysop is now online", 5), "F10 typed on the page opens the chat")
        page.js("document.getElementById('screen').dispatchEvent("
                "new KeyboardEvent('keydown',{key:'Escape',bubbles:true}))")
        check(read_until(caller, b"Sysop is now offline", 5), "ESC typed on the page closes it")

        sysop = attach()
        check(read_until(sysop, b"Mwatching\n", 3), "a sysop attaching now is told the keyboard is taken")
        gone = time.monotonic()
        page.call("Page.navigate", url="about:blank")
        check(read_until(sysop, b"Mdriving\n", 1), "the page gone, the waiting sysop drives within a second")
        print("  handed on after %.0f ms" % ((time.monotonic() - gone) * 1000))
        sysop.close()
        caller.sendall(b"Q")
        check(door.wait(10) == 0, "the call ends with exit 0")
    finally:
        for p in reversed(procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
        shutil.rmtree(work, ignore_errors=True)
    sys.exit(1 if failures else 0)


main()
