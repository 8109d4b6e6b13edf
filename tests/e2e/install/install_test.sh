#!/usr/bin/env bash
# The door as a sysop installs it, from the build tree: cmake --install into
# scratch prefixes (and DESTDIR) puts every file where the man pages and the
# README say, the installed door runs a call on the example board and hands
# --web to the installed web view, the door links no HTTP or TLS library,
# both man pages render without a warning and pellora(1) names every option
# --help lists; with "package", cpack's two .debs (the door, the web view)
# name their library packages (the door's none of the web view's), list
# their files and unpack into an empty root whose door runs, says the web
# view is missing until its package is there, and then serves it.
#
#   tests/e2e/install/install_test.sh BUILD_DIR VERSION [package]
#
# Exit 77 (skipped) when man or groff, or for the package dpkg-deb, is missing.
set -euo pipefail
build=$1
version=$2
what=${3:-install}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() {
  echo "install_test: $*" >&2
  exit 1
}
need() {
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "install_test: $tool is missing (scripts/deps.sh tests)"; exit 77; }
  done
}

# The installed door takes a guest on standard input and output: the
# example board's welcome screen, Enter, its menu, then Q.
run_example() {
  local door=$1 board=$2
  cp -r "$board" "$tmp/board"
  # The keys come on a pipe held open until the door has ended, since its
  # end of input is the caller hanging up; a hung door is ended at 30 s.
  mkfifo "$tmp/keys"
  (cd "$tmp/board" && PELLORA_SCREEN=none timeout 30 "$door" --guest Sysop \
    --line stdio --log none) <"$tmp/keys" >"$tmp/call.out" &
  local call=$! code=0
  exec 3>"$tmp/keys"
  printf '\rQ' >&3
  wait "$call" || code=$?
  exec 3>&-
  rm -f "$tmp/keys"
  [ "$code" = 0 ] || fail "$door on the example board ended with $code"
  grep -q "Enter Selection - \[ G N B W H Q \]?" "$tmp/call.out" ||
    fail "$door showed no menu: $(head -c 300 "$tmp/call.out")"
  rm -rf "$tmp/board"
}

# The installed door as a local session in a terminal (tmux): its screen
# opens with the module from the install's libexec/pellora, says nothing on
# standard error, and the session ends on the sysop's keys.
screen_opens() {
  local door=$1 board=$2 libexec=$3
  command -v tmux >/dev/null || { echo "install_test: no tmux: the installed screen is not tried"; return 0; }
  cp -r "$board" "$tmp/sboard"
  local server="pellora-install-$$" pane="" pid="" shown=""
  tmux -L "$server" -f /dev/null new-session -d -x 80 -y 25 \
    "cd '$tmp/sboard' && '$door' --log none 2>'$tmp/screen.err'; echo \$? >'$tmp/screen.code'; sleep 60"
  wait_pane() {
    for _ in $(seq 200); do
      shown=$(tmux -L "$server" capture-pane -p 2>/dev/null || true)
      case $shown in *"$1"*) return 0 ;; esac
      sleep 0.05
    done
    tmux -L "$server" kill-server 2>/dev/null || true
    fail "$door in a terminal never showed '$1': $shown $(cat "$tmp/screen.err" 2>/dev/null)"
  }
  wait_pane "Welcome to the Example Board"
  pane=$(tmux -L "$server" list-panes -F '#{pane_pid}')
  pid=$(pgrep -P "$pane" -x pellora || true)
  grep -qF "$libexec/pellora-screen.so" "/proc/$pid/maps" 2>/dev/null ||
    { tmux -L "$server" kill-server; fail "$door's screen maps no $libexec/pellora-screen.so"; }
  tmux -L "$server" send-keys Enter
  wait_pane "Enter Selection"
  tmux -L "$server" send-keys Q
  for _ in $(seq 200); do
    [ -s "$tmp/screen.code" ] && break
    sleep 0.05
  done
  tmux -L "$server" kill-server 2>/dev/null || true
  [ "$(cat "$tmp/screen.code" 2>/dev/null)" = 0 ] ||
    fail "$door in a terminal ended with $(cat "$tmp/screen.code" 2>/dev/null): $(cat "$tmp/screen.err")"
  [ -s "$tmp/screen.err" ] && fail "$door in a terminal said: $(cat "$tmp/screen.err")"
  rm -rf "$tmp/sboard" "$tmp/screen.code" "$tmp/screen.err"
}

# `pellora --web` from the installed door: the URL with its token, served.
web_works() {
  local door=$1
  mkdir -p "$tmp/run" && chmod 700 "$tmp/run"
  XDG_RUNTIME_DIR=$tmp/run "$door" --web 127.0.0.1:0 >"$tmp/web.out" 2>"$tmp/web.err" &
  local pid=$! url=""
  for _ in $(seq 100); do
    url=$(grep -oE '^http://127\.0\.0\.1:[0-9]+/\?token=[0-9a-f]{64}$' "$tmp/web.out" || true)
    [ -n "$url" ] && break
    kill -0 $pid 2>/dev/null || break
    sleep 0.05
  done
  if [ -z "$url" ]; then
    kill $pid 2>/dev/null || true
    wait $pid || true
    fail "$door --web printed no URL: $(cat "$tmp/web.out" "$tmp/web.err")"
  fi
  if command -v curl >/dev/null; then
    curl -fsS "$url" | grep -q "<title>Pellora nodes</title>" || fail "$door --web served no node list"
  fi
  kill $pid
  wait $pid || true
}

# The door's own NEEDED entries: ncurses, libtelnet and the C and C++
# runtime (shared in a sanitized build), no web server and no TLS stack
# (those are pellora-web's).
door_links_lean() {
  local door=$1 needed
  command -v readelf >/dev/null || return 0
  needed=$(readelf -d "$door" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  echo "$needed" | grep -q '^libtelnet' || fail "$door links no libtelnet: $needed"
  for lib in $needed; do
    case $lib in
      libncursesw.so.*|libtinfo.so.*|libtelnet.so.*|libc.so.*|libm.so.*|ld-linux*) ;;
      libstdc++.so.*|libgcc_s.so.*) ;;
      *) fail "$door links $lib (only ncurses, libtelnet and the C and C++ runtime): $needed" ;;
    esac
  done
}

# curses is the screen's module's, which names it; the door names neither
# library, so a headless call maps none.
curses_in_module() {
  local door=$1 module=$2 needed
  command -v readelf >/dev/null || return 0
  needed=$(readelf -d "$door" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  case $needed in *libncurses*|*libtinfo*) fail "$door links curses itself: $needed" ;; esac
  needed=$(readelf -d "$module" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  echo "$needed" | grep -q '^libncursesw' || fail "$module links no ncursesw: $needed"
}

check_man() {
  local page=$1 rendered=$tmp/rendered
  # groff's own warnings (-ww), then man's rendering of the installed file.
  local warnings
  warnings=$(groff -man -ww -z -Tutf8 "$page" 2>&1)
  [ -z "$warnings" ] || fail "$page: $warnings"
  MANWIDTH=120 man -l "$page" 2>"$tmp/man.err" | col -b >"$rendered"
  [ -s "$tmp/man.err" ] && fail "man -l $page: $(cat "$tmp/man.err")"
  [ "$(wc -l <"$rendered")" -gt 40 ] || fail "man -l $page rendered little"
  # The page's header names the version the build gives the door.
  grep -q "^\.TH .* \"pellora $version\" " "$page" ||
    fail "$page: its .TH line does not name pellora $version"
}

if [ "$what" = install ]; then
  need man groff col
  # The built door, as ldd shows it: no HTTP or TLS library, even through another.
  door_links_lean "$build/pellora"
  if command -v ldd >/dev/null; then
    loaded=$(ldd "$build/pellora")
    echo "$loaded" | grep -iE 'microhttpd|gnutls|ssl|crypto|nettle|hogweed|p11-kit|tasn1|curl' &&
      fail "ldd $build/pellora names a web or TLS library"
  fi
  prefix=$tmp/prefix
  cmake --install "$build" --prefix "$prefix" >/dev/null
  for f in bin/pellora libexec/pellora/pellora-web libexec/pellora/pellora-screen.so share/man/man1/pellora.1 share/man/man5/pellora-menus.5 \
      share/pellora/example-board/PELLORA.CFG share/pellora/example-board/MAIN.MNU \
      share/pellora/example-board/WELCOME.ANS share/doc/pellora/README.md \
      share/doc/pellora/ARCHITECTURE.md share/doc/pellora/examples/logrotate/pellora \
      share/doc/pellora/examples/systemd/pellora.socket \
      share/doc/pellora/examples/systemd/pellora@.service \
      share/doc/pellora/examples/inetd/inetd.conf; do
    [ -f "$prefix/$f" ] || fail "cmake --install put no $f"
  done
  [ -x "$prefix/share/pellora/example-board/who.sh" ] || fail "who.sh lost its execute bit"
  [ "$("$prefix/bin/pellora" --version)" = "pellora $version" ] ||
    fail "the door says $("$prefix/bin/pellora" --version), the build $version"
  run_example "$prefix/bin/pellora" "$prefix/share/pellora/example-board"
  screen_opens "$prefix/bin/pellora" "$prefix/share/pellora/example-board" "$prefix/libexec/pellora"
  web_works "$prefix/bin/pellora"
  door_links_lean "$prefix/bin/pellora"
  curses_in_module "$prefix/bin/pellora" "$prefix/libexec/pellora/pellora-screen.so"

  # Every option --help lists, in both its spellings, and each door-kit word.
  page1=$prefix/share/man/man1/pellora.1
  check_man "$page1"
  cp "$tmp/rendered" "$tmp/pellora.txt"
  options=$("$prefix/bin/pellora" --help | grep -oE '^ +(-[a-zA-Z], )?--[a-z0-9-]+' |
    tr -d ' ' | tr ',' '\n')
  kit=$("$prefix/bin/pellora" --help | grep -oE '(^| )-[A-Z]{3,}|/[A-Z]<' | tr -d ' <')
  [ "$(echo "$options" | wc -l)" -gt 10 ] || fail "--help listed only: $options"
  # An option as a word of its own (-c, not the -c of "-colour").
  for option in $options $kit; do
    case $option in
      -*) grep -qE -- "(^|[^a-zA-Z0-9-])$option([^a-zA-Z0-9-]|\$)" "$tmp/pellora.txt" ;;
      *) grep -qF -- "$option" "$tmp/pellora.txt" ;;
    esac || fail "pellora(1) does not name $option"
  done
  for section in SYNOPSIS DESCRIPTION OPTIONS ENVIRONMENT FILES "EXIT STATUS" EXAMPLES; do
    grep -q "^$section" "$tmp/pellora.txt" || fail "pellora(1) has no $section"
  done
  for word in PELLORA_COM1 PELLORA_SCREEN PELLORA_DRIVE_ SBBSNNUM TASK SBBSNODE \
      XDG_RUNTIME_DIR PELLORA.CFG PELLORA.LOG DOOR32.SYS systemd inetd; do
    grep -qF -- "$word" "$tmp/pellora.txt" || fail "pellora(1) does not name $word"
  done
  for code in 0 1 99; do
    grep -qE "^ +$code\b" "$tmp/pellora.txt" || fail "pellora(1) gives no exit code $code"
  done
  check_man "$prefix/share/man/man5/pellora-menus.5"
  for word in PELLORA.CFG RUN HELP QUIT MENU TYPE MORE PREV @X1F .ANS .BBS --check; do
    grep -qF -- "$word" "$tmp/rendered" || fail "pellora-menus(5) does not name $word"
  done

  # DESTDIR: the whole tree under it, at the prefix the package uses.
  DESTDIR=$tmp/stage cmake --install "$build" --prefix /usr >/dev/null
  [ -x "$tmp/stage/usr/bin/pellora" ] || fail "DESTDIR put no usr/bin/pellora"
  [ -x "$tmp/stage/usr/libexec/pellora/pellora-web" ] || fail "DESTDIR put no pellora-web"
  web_works "$tmp/stage/usr/bin/pellora"
  [ -f "$tmp/stage/usr/share/man/man1/pellora.1" ] || fail "DESTDIR put no man page"
  # A prefix that cannot be made is cmake's own error, not a success.
  touch "$tmp/file"
  if cmake --install "$build" --prefix "$tmp/file/prefix" >/dev/null 2>&1; then
    fail "cmake --install into a prefix under a file succeeded"
  fi
  exit 0
fi

# The Debian package: built as the README says, then read and unpacked.
need dpkg-deb dpkg-shlibdeps dpkg
cpack -G DEB -B "$tmp" --config "$build/CPackConfig.cmake" >"$tmp/cpack.log" ||
  fail "cpack -G DEB failed: $(cat "$tmp/cpack.log")"
deb=$(ls "$tmp"/pellora_"$version"_*.deb 2>/dev/null) || fail "no pellora_${version}_ARCH.deb"
webdeb=$(ls "$tmp"/pellora-web_"$version"_*.deb 2>/dev/null) || fail "no pellora-web_${version}_ARCH.deb"
# The README's install command names the version the build packages.
for name in pellora pellora-web; do
  grep -qF "./${name}_${version}_" "$(dirname "$0")/../../../README.md" ||
    fail "the README does not install ${name}_${version}_ARCH.deb"
done
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libtelnet libncursesw libc6; do
  echo "$depends" | grep -q "$lib" || fail "Depends ($depends) names no $lib package"
done
case $depends in
  *microhttpd*|*gnutls*) fail "the door's Depends ($depends) names the web view's libraries" ;;
esac
[ "$(dpkg-deb -f "$deb" Suggests)" = pellora-web ] || fail "the door does not suggest pellora-web"
webdepends=$(dpkg-deb -f "$webdeb" Depends)
echo "$webdepends" | grep -q "libmicrohttpd" || fail "pellora-web's Depends ($webdepends) names no libmicrohttpd"
echo "$webdepends" | grep -qF "pellora (= $version)" || fail "pellora-web's Depends ($webdepends) names no door"
# Each dependency is a package this machine has: found, not guessed.
for package in $(echo "$depends, $webdepends" | tr ',' '\n' | sed 's/(.*//; s/ //g' | grep -vx pellora); do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" ||
    fail "Depends names $package, which is not installed here"
done
dpkg-deb -c "$webdeb" | grep -qE " \./usr/libexec/pellora/pellora-web$" ||
  fail "pellora-web holds no ./usr/libexec/pellora/pellora-web"
contents=$(dpkg-deb -c "$deb")
for f in ./usr/bin/pellora ./usr/libexec/pellora/pellora-screen.so ./usr/share/man/man1/pellora.1 ./usr/share/man/man5/pellora-menus.5 \
    ./usr/share/pellora/example-board/MAIN.MNU ./usr/share/doc/pellora/examples/systemd/pellora.socket; do
  echo "$contents" | grep -qF " $f" || fail "the package holds no $f"
done
# An empty root with only dpkg's database: the package unpacks and its door runs.
root=$tmp/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
dpkg --root="$root" --force-depends --force-not-root -i "$deb" >/dev/null 2>"$tmp/dpkg.err" ||
  fail "dpkg -i: $(cat "$tmp/dpkg.err")"
[ "$("$root/usr/bin/pellora" --version)" = "pellora $version" ] || fail "the packaged door's --version"
run_example "$root/usr/bin/pellora" "$root/usr/share/pellora/example-board"
screen_opens "$root/usr/bin/pellora" "$root/usr/share/pellora/example-board" "$root/usr/libexec/pellora"
dpkg --root="$root" -s pellora | grep -q "Status: install ok installed" || fail "dpkg does not list it"
door_links_lean "$root/usr/bin/pellora"
# The door alone: --web says what is missing, exit 1, and serves nothing.
code=0
"$root/usr/bin/pellora" --web 127.0.0.1:0 >"$tmp/web.out" 2>"$tmp/web.err" || code=$?
[ $code -eq 1 ] || fail "the door without pellora-web: --web ended with $code, not 1"
grep -q "^pellora: --web: the web view is not installed: .*pellora-web" "$tmp/web.err" ||
  fail "the door without pellora-web said: $(cat "$tmp/web.err")"
[ -s "$tmp/web.out" ] && fail "the door without pellora-web printed: $(cat "$tmp/web.out")"
dpkg --root="$root" --force-depends --force-not-root -i "$webdeb" >/dev/null 2>"$tmp/dpkg.err" ||
  fail "dpkg -i pellora-web: $(cat "$tmp/dpkg.err")"
web_works "$root/usr/bin/pellora"
