#!/usr/bin/env bash
# Builds everything and runs every test; then the same suite built with
# AddressSanitizer and UBSan (scripts/sanitize.sh); then every fuzz target
# for a few seconds over its seeds (scripts/fuzz.sh, PELLORA_FUZZ_SECONDS
# each). Each stage stops the script when it fails; the end repeats what
# each stage concluded, so the ctest summaries are the last thing shown.
# Installs the Debian packages all of it needs when they are missing.
#
# The output is a page to read: each stage's summary, and a failed stage's
# log in full except the tests that passed. -v (or PELLORA_TEST_VERBOSE=1)
# shows everything as it runs: the build, every test's line with its
# parameters, the fuzzers' output.
set -euo pipefail
cd "$(dirname "$0")/.."
verbose=${PELLORA_TEST_VERBOSE:-0}
case "${1:-}" in
  -v | --verbose) verbose=1 ;;
  "") ;;
  *)
    echo "usage: scripts/test.sh [-v]" >&2
    exit 2
    ;;
esac
scripts/deps.sh all
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

# A passed test's line from ctest, its parameters and all, ctest's "Start"
# lines and the build's progress lines: the part of a log that is only
# noise once the summary says how many passed (a compiler's error follows
# ninja's FAILED line and stays).
passed_line='^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* +Passed +[0-9.]+ sec$|^ +Start +[0-9]+: |^\[[0-9]+/[0-9]+\] '

stages=()
run_stage() {
  local name=$1
  shift
  local started=$SECONDS status=0
  echo "== $name"
  if ((verbose)); then
    "$@" 2>&1 | tee "$logs/$name.log" || status=$?
  else
    "$@" >"$logs/$name.log" 2>&1 || status=$?
  fi
  if ((status != 0)); then
    if ((!verbose)); then grep -Ev "$passed_line" "$logs/$name.log" || true; fi
    echo "== $name FAILED after $((SECONDS - started)) s"
    exit 1
  fi
  if ((!verbose)); then
    grep -E 'tests passed|Total Test time|^fuzz' "$logs/$name.log" | sed 's/^/   /' || true
  fi
  stages+=("$name: $((SECONDS - started)) s")
}

run_stage tests bash -c 'scripts/build.sh && cd build && ctest --output-on-failure -j2 --timeout 120'
run_stage sanitized scripts/sanitize.sh
run_stage fuzz scripts/fuzz.sh "${PELLORA_FUZZ_SECONDS:-10}"

echo "== summary"
for name in tests sanitized; do
  grep -E 'tests passed|Total Test time' "$logs/$name.log" | sed "s/^/$name: /"
done
# The same counts as one plain line a stage: "tests: N passed, N failed".
for name in tests sanitized; do
  sed -nE 's/.*[0-9]+% tests passed, ([0-9]+) tests failed out of ([0-9]+).*/\2 \1/p' \
    "$logs/$name.log" | tail -1 |
    while read -r total failed; do echo "$name: $((total - failed)) passed, $failed failed"; done
done
grep -E '^fuzz' "$logs/fuzz.log"
printf '%s\n' "${stages[@]}" | sed 's/^/time /'
