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
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from devtools import (check, end_all, failures, read_until, skip_without_chromium,  # noqa: E402
                      start_call, start_chromium, wait_for_path, write_board)

DOOR = sys.argv[1]
skip_without_chromium()


def main():
    work = tempfile.mkdtemp(prefix="pellora-browser-")
    procs = []
    try:
        runtime = os.path.join(work, "run")
        board = os.path.join(work, "board")
        os.makedirs(runtime, mode=0o700)
        os.makedirs(board)
        write_board(board, ["H,HELP", "Q,QUIT"])
        env = dict(os.environ, XDG_RUNTIME_DIR=runtime, SBBSNNUM="1")
        env.pop("PELLORA_SCREEN", None)
        door, caller = start_call(DOOR, board, env, procs)
        check(read_until(caller, b"]?", 10), "the door shows its menu")
        node_socket = os.path.join(runtime, "pellora-node1.sock")
        wait_for_path(node_socket)

        web = subprocess.Popen([DOOR, "--web", "127.0.0.1:0", "--web-keys"], env=env, stdout=subprocess.PIPE)
        procs.append(web)
        url = web.stdout.readline().decode().strip()
        check(url.startswith("http://127.0.0.1:"), "pellora --web printed its URL: " + url)
        base = url.split("/?")[0]

        page = start_chromium(os.path.join(work, "profile"), procs)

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
        end_all(procs)
        shutil.rmtree(work, ignore_errors=True)
    sys.exit(1 if failures else 0)


main()
