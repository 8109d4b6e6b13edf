#!/usr/bin/env python3
"""The shape of the tree that the build's layer checks do not see.

  scripts/tree_shape.py [ROOT]

Fails (exit 1, one line a finding) when a folder holds more than ten .cpp
files directly, or when the includes between the rooms of src/ (a room is a
folder, its files are its own) go round in a circle. Run by ctest as
tree_shape; that each room's library is its folder's files alone, and the
link of each room against only the rooms below it, are checked by the
build itself (cmake/layers.cmake).
"""
import os
import re
import sys

MAX_CPP = 10
INCLUDE = re.compile(r'\s*#\s*include\s+"([^"]+)"')


def crowded_folders(root):
    for top in ('src', 'tests', 'bench', 'fuzz', 'scripts', 'examples', 'cmake'):
        for folder, _, files in os.walk(os.path.join(root, top)):
            count = sum(name.endswith('.cpp') for name in files)
            if count > MAX_CPP:
                yield f'{os.path.relpath(folder, root)}: {count} .cpp files (ten at most)'


def room_includes(src):
    """room -> {room: a file that makes the include} for includes across rooms."""
    edges = {}
    for folder, _, files in os.walk(src):
        room = os.path.relpath(folder, src)
        for name in files:
            if not name.endswith(('.cpp', '.h')):
                continue
            path = os.path.join(folder, name)
            with open(path, errors='replace') as text:
                for line in text:
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    target = os.path.join(src, match.group(1))
                    if not os.path.exists(target):
                        target = os.path.join(folder, match.group(1))
                    if not os.path.exists(target):
                        continue
                    other = os.path.relpath(os.path.dirname(target), src)
                    if other != room:
                        edges.setdefault(room, {}).setdefault(
                            other, os.path.relpath(path, src))
    return edges


def circles(edges):
    """Each circle once, as the rooms in order, found by a depth-first walk."""
    found, done = [], set()

    def walk(room, path):
        for other in sorted(edges.get(room, {})):
            if other in path:
                circle = path[path.index(other):]
                key = frozenset(circle)
                if key not in seen:
                    seen.add(key)
                    found.append(circle + [other])
            elif other not in done:
                walk(other, path + [other])
        done.add(room)

    seen = set()
    for room in sorted(edges):
        if room not in done:
            walk(room, [room])
    return found


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..')
    findings = list(crowded_folders(root))
    edges = room_includes(os.path.join(root, 'src'))
    for circle in circles(edges):
        steps = [f'{a} ({edges[a][b]})' for a, b in zip(circle, circle[1:])]
        findings.append('include circle: ' + ' -> '.join(steps) + f' -> {circle[-1]}')
    for finding in findings:
        print(finding)
    return 1 if findings else 0


if __name__ == '__main__':
    sys.exit(main())
