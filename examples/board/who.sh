#!/bin/sh
# A program run from the menu: it talks to whoever is on the line.
echo
echo "Callers on the board right now:"
echo "  node 1  $(id -un 2>/dev/null || echo sysop)"
echo
printf 'Press Enter to go back to the door. '
read -r _ || true
