#!/usr/bin/env python3
"""The end of a call on the web view's node page, in a real browser
(headless Chromium over its DevTools socket): a call that ends at the menu
and one that ends while a program runs both leave the page saying the call
has ended, in its call sentence as in its state line; neither goes on
saying what the caller is in.

Usage: web_browser_end_test.py PELLORA_BINARY
Exit 77 (skipped) when chromium is missing.
"""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from devtools import (check, end_all, failures, read_until, skip_without_chromium,  # noqa: E402
                      start_call, start_chromium, wait_for_path, write_board)

DOOR = sys.argv[1]
skip_without_chromium()
PROGRAM = "#!/bin/sh\nprintf 'IN THE PROGRAM'\nread -r line\n"


def main():
    work = tempfile.mkdtemp(prefix="pellora-browser-")
    procs = []
    try:
        runtime = os.path.join(work, "run")
        board = os.path.join(work, "board")
        os.makedirs(runtime, mode=0o700)
        os.makedirs(board)
        write_board(board, ["D,RUN,./wait.sh", "Q,QUIT"])
        with open(os.path.join(board, "wait.sh"), "w") as f:
            f.write(PROGRAM)
        os.chmod(os.path.join(board, "wait.sh"), 0o755)
        env = dict(os.environ, XDG_RUNTIME_DIR=runtime, SBBSNNUM="1")
        env.pop("PELLORA_SCREEN", None)
        node_socket = os.path.join(runtime, "pellora-node1.sock")

        web = subprocess.Popen([DOOR, "--web", "127.0.0.1:0"], env=env, stdout=subprocess.PIPE)
        procs.append(web)
        url = web.stdout.readline().decode().strip()
        check(url.startswith("http://127.0.0.1:"), "pellora --web printed its URL: " + url)
        base = url.split("/?")[0]
        page = start_chromium(os.path.join(work, "profile"), procs)
        page.call("Page.navigate", url=url)
        page.wait_js("document.readyState", "complete")

        state = "document.getElementById('state').textContent"
        sentence = "document.getElementById('call').textContent"
        keyboard = "document.getElementById('keyboard').textContent"
        # Where the caller is when the line drops: the page's sentence
        # before, and where the sentence says the call ended.
        for where, keys, doing in (("at the menu", b"", "menu MAIN"),
                                   ("in a program", b"D", "program wait.sh")):
            door, caller = start_call(DOOR, board, env, procs)
            check(read_until(caller, b"]?", 10), where + ": the door shows its menu")
            wait_for_path(node_socket)
            if keys:
                caller.sendall(keys)
                check(read_until(caller, b"IN THE PROGRAM", 10), where + ": the program runs")
            page.call("Page.navigate", url=base + "/node/1")
            shown = page.wait_js(sentence, "is in " + doing)
            check("ANN CALLER is in " + doing in shown, where + ": the page says so: " + shown)
            caller.close()
            code = door.wait(10)
            check(code == 99, where + ": the hang-up ends the door as a lost carrier, 99: %d" % code)
            shown = page.wait_js(state, "has ended")
            check(shown == "The call on node 1 has ended.", where + ": the state line says the end: " + shown)
            shown = page.js(sentence)
            check(shown == "ANN CALLER's call has ended, in " + doing + ", after 0 minutes on COM1:tcp-listen.",
                  where + ": the call sentence says the end and where it came: " + shown)
            shown = page.js(keyboard)
            check(shown == "", where + ": nobody's keyboard is spoken of: " + shown)

        # A page whose live stream comes only once the call has ended (the
        # sysop opened the node as the caller hung up): the server refuses
        # the stream, and the page says the call it was drawn with ended,
        # not that the server is gone.
        where = "a stream after the end"
        door, caller = start_call(DOOR, board, env, procs)
        check(read_until(caller, b"]?", 10), where + ": the door shows its menu")
        wait_for_path(node_socket)
        page.call("Fetch.enable", patterns=[{"urlPattern": "*", "resourceType": "EventSource"}])
        page.call("Page.navigate", url=base + "/node/1")
        paused = page.wait_event("Fetch.requestPaused")
        check(paused is not None, where + ": the page asks for its stream")
        # The page is drawn with the call when the server had the node's
        # words by then; otherwise only its stream would have brought them.
        drawn = "ANN CALLER is in menu MAIN" in page.wait_js(sentence, "is in menu MAIN", timeout=3)
        print("  the page was drawn %s the call" % ("with" if drawn else "without"))
        caller.close()
        check(door.wait(10) == 99, where + ": the hang-up ends the door")
        if paused:
            page.call("Fetch.continueRequest", requestId=paused["requestId"])
        page.call("Fetch.disable")
        shown = page.wait_js(state, "has ended")
        check(shown == "The call on node 1 has ended.", where + ": the state line says the end: " + shown)
        shown = page.js(sentence)
        ended = "ANN CALLER's call has ended, in menu MAIN, after 0 minutes on COM1:tcp-listen."
        check(shown == (ended if drawn else ""),
              where + ": the call sentence says the end, or nothing of a call it never had: " + shown)
    finally:
        end_all(procs)
        shutil.rmtree(work, ignore_errors=True)
    sys.exit(1 if failures else 0)


main()
