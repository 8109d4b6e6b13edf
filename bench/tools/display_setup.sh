# What the display benchmarks share, sourced (.) once they have set build,
# mib, src and usage: the door built and its path (door), a scratch
# directory (tmp, removed at exit; a script may set a trap of its own after)
# and in it a board whose T shows mib MiB of ANSI art (board).
[ -n "$build" ] || { echo "usage: $0 $usage" >&2; exit 2; }
ninja -C "$build" -j2 pellora >/dev/null
door=$(cd "$build" && pwd)/pellora
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
board="$tmp/board"
"$src/bench/tools/display_board.sh" "$board" "$mib"
