#!/usr/bin/env bash
# The door-only build on a machine without libmicrohttpd: configured as
# the README says (-DPELLORA_TESTS=OFF -DPELLORA_BENCH=OFF) with a
# pkg-config that knows only ncurses and libtelnet, it configures, turns
# the web view off, and nothing the door's build runs compiles or links a
# web view source or names libmicrohttpd; asking for the web view there
# fails at configure with what to install.
#
#   tests/e2e/install/door_only_test.sh SOURCE_DIR
#
# Exit 77 (skipped) when pkg-config, cmake or ninja is missing.
set -euo pipefail
src=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() {
  echo "door_only_test: $*" >&2
  exit 1
}
for tool in pkg-config cmake ninja; do
  command -v $tool >/dev/null || { echo "door_only_test: $tool is missing"; exit 77; }
done
mkdir "$tmp/pc"
for module in ncursesw libtelnet; do
  cp "$(pkg-config --variable=pcfiledir $module)/$module.pc" "$tmp/pc/"
done
export PKG_CONFIG_LIBDIR=$tmp/pc
pkg-config --exists libmicrohttpd && fail "the stand-in pkg-config still finds libmicrohttpd"
cmake -S "$src" -B "$tmp/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPELLORA_TESTS=OFF -DPELLORA_BENCH=OFF >"$tmp/configure.log" 2>&1 ||
  fail "the door-only build did not configure without libmicrohttpd: $(tail -5 "$tmp/configure.log")"
grep -q '^PELLORA_WEB:BOOL=OFF' "$tmp/build/CMakeCache.txt" ||
  fail "without libmicrohttpd the web view is still on"
commands=$(ninja -C "$tmp/build" -t commands pellora)
[ -n "$commands" ] || fail "ninja has no commands for the door"
echo "$commands" | grep -q 'src/pellora.cpp' || fail "the door's own build is not listed"
if echo "$commands" | grep -qE 'microhttpd|src/tools/web/'; then
  fail "the door's build uses the web view: $(echo "$commands" | grep -E 'microhttpd|src/tools/web/' | head -2)"
fi
# Asked for, the web view says what it needs.
if cmake -S "$src" -B "$tmp/web" -G Ninja -DPELLORA_TESTS=OFF -DPELLORA_BENCH=OFF \
    -DPELLORA_WEB=ON >"$tmp/web.log" 2>&1; then
  fail "-DPELLORA_WEB=ON configured without libmicrohttpd"
fi
grep -q "libmicrohttpd-dev" "$tmp/web.log" || fail "-DPELLORA_WEB=ON did not say what to install"
exit 0
