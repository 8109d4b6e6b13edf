#!/bin/sh
# A board whose main menu has one TYPE entry (T) showing ART.ANS, a file of
# MiB mebibytes of ANSI art: a colour code, a cursor move and 70 block
# glyphs a line, the same bytes for the same size on every machine.
# Usage: bench/tools/display_board.sh DIR MiB
set -e
board=$1
mib=$2
mkdir -p "$board"
python3 - "$board/ART.ANS" "$mib" <<'PY'
import random, sys
path, size = sys.argv[1], int(sys.argv[2]) << 20
random.seed(7)
hexd = "0123456789ABCDEF"
out = bytearray()
while len(out) < size:
    out += b"@X" + random.choice(hexd).encode() + random.choice(hexd).encode()
    out += b"\x1b[%d;1H" % random.randint(1, 24)
    out += bytes(random.randint(0xB0, 0xB3) for _ in range(70)) + b"\r\n"
open(path, "wb").write(out[:size])
PY
printf 'Bench board\nSysop\n.\nDOOR.SYS\n' >"$board/PELLORA.CFG"
{
  printf 'COM1:\r\n19200\r\n8\r\n1\r\nN\r\nY\r\nY\r\nY\r\nC:\\BBS\r\nBENCH CALLER\r\n'
  for _ in 1 2 3 4 5 6 7 8; do printf '0\r\n'; done
  printf '60\r\nGR\r\n'
} >"$board/DOOR.SYS"
printf 'T,TYPE,ART\r\nQ,QUIT\r\n' >"$board/MAIN.MNU"
