#!/usr/bin/env bash
# Builds everything and runs every test; then the same suite built with
# AddressSanitizer and UBSan (scripts/sanitize.sh); then every fuzz target
# for a few seconds over its seeds (scripts/fuzz.sh, PELLORA_FUZZ_SECONDS
# each). Each stage stops the script when it fails; the end repeats what
# each stage concluded, so the ctest summaries are the last thing shown.
# Installs the Debian packages all of it needs when they are missing.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh all
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

stages=()
run_stage() {
  local name=$1
  shift
  local started=$SECONDS
  echo "== $name"
  if ! "$@" 2>&1 | tee "$logs/$name.log"; then
    echo "== $name FAILED after $((SECONDS - started)) s"
    exit 1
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
grep -E '^fuzz' "$logs/fuzz.log"
printf '%s\n' "${stages[@]}" | sed 's/^/time /'
