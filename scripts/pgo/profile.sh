#!/usr/bin/env bash
# The profile of a profile-guided build, made by the build itself
# (CMakeLists.txt runs this at every build of the door's objects; it is not
# meant to be run by hand). It builds an instrumented door from the same
# sources with the same flags in BUILD/pgo/build, runs the training
# (scripts/pgo/train.cpp) when that door, the training or the example board
# changed since the last one, and copies the profile GCC reads to
# BUILD/pgo/profile. An object's stamp in BUILD/pgo/stamps is touched only
# when its profile changed, so an edit recompiles the edited file and the
# few whose counts moved, not the whole door. Everything stays under BUILD;
# a failed build or training fails the build.
#
# An object's profile is named by its path with '#' for '/'
# (CMakeFiles#pellora.dir#src#pellora.cpp.gcda), its stamp by the path
# itself (stamps/CMakeFiles/pellora.dir/src/pellora.cpp.stamp).
#
# Usage: profile.sh SOURCE_DIR BUILD_DIR CXX BUILD_TYPE CXX_FLAGS OBJECT_LIST
set -euo pipefail
src=$1 build=$2 cxx=$3 type=$4 flags=$5 objects=$6
pgo=$build/pgo
gen=$pgo/build      # the instrumented door and the training program
raw=$pgo/raw        # what the training run writes
profile=$pgo/profile
stamps=$pgo/stamps
touch_stamp() {  # NAME.gcda
  local stamp=$stamps/${1//#//}
  stamp=${stamp%.gcda}.stamp
  mkdir -p "${stamp%/*}"
  touch "$stamp"
}

# Configured again when the outer build's compiler, type or flags changed:
# the profile fits only objects compiled the same way.
wanted="$cxx|$type|$flags"
if [ ! -f "$gen/CMakeCache.txt" ] || [ "$(cat "$pgo/configured" 2>/dev/null)" != "$wanted" ]; then
  cmake -S "$src" -B "$gen" -G Ninja -DCMAKE_BUILD_TYPE="$type" \
    -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$flags" \
    -DPELLORA_PGO=OFF -DPELLORA_PGO_TRAINING="$raw" \
    -DPELLORA_TESTS=OFF -DPELLORA_BENCH=OFF >/dev/null
  printf '%s\n' "$wanted" >"$pgo/configured"
fi
if ! cmake --build "$gen" --target pellora pellora_train >"$pgo/build.log" 2>&1; then
  cat "$pgo/build.log" >&2
  echo "pgo: the instrumented door did not build" >&2
  exit 1
fi
grep -v '^ninja: no work to do' "$pgo/build.log" || true
[ -x "$gen/pellora" ] && [ -x "$gen/pellora_train" ] ||
  { echo "pgo: the instrumented door did not build" >&2; exit 1; }

mkdir -p "$profile" "$stamps"
trained=$pgo/trained
if [ ! -f "$trained" ] || [ -n "$(find "$gen/pellora" "$gen/pellora_train" \
    "$src/examples/board" -newer "$trained" -print -quit)" ]; then
  rm -rf "$raw" "$pgo/run"
  started=$(date +%s.%N)
  if ! "$gen/pellora_train" "$gen/pellora" "$src/examples/board" "$pgo/run" >"$pgo/train.log" 2>&1; then
    cat "$pgo/train.log" >&2
    echo "pgo: the training run failed (the door is not built without its profile)" >&2
    exit 1
  fi
  rm -rf "$pgo/run"
  count=$(find "$raw" -name '*.gcda' 2>/dev/null | wc -l)
  if [ "$count" = 0 ]; then
    echo "pgo: the training run wrote no profile to $raw" >&2
    exit 1
  fi
  for file in "$raw"/*.gcda; do
    name=${file##*/}
    if ! cmp -s "$file" "$profile/$name"; then
      cp "$file" "$profile/$name"
      touch_stamp "$name"
    fi
  done
  for file in "$profile"/*.gcda; do
    [ -e "$file" ] || continue
    name=${file##*/}
    if [ ! -e "$raw/$name" ]; then
      rm "$file"
      touch_stamp "$name"
    fi
  done
  touch "$trained"
  echo "pgo: trained the door in $(awk -v s="$started" -v e="$(date +%s.%N)" 'BEGIN { printf "%.1f", e - s }') s ($count profiles)"
fi
# Every object of the door has a stamp, also one the training never ran.
while read -r name; do
  stamp=$stamps/${name//#//}
  [ -e "${stamp%.gcda}.stamp" ] || touch_stamp "$name"
done <"$objects"
