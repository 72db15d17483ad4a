#!/usr/bin/env bash
# Runs every test stage in tools/test.d (in name order), each in its own
# shell, prints one summary line per stage and fails at the end if any
# stage failed, so a failure in one build does not hide the others.
# ORVANE_STAGES="release thread" runs only the stages whose names contain
# one of those words.
set -uo pipefail
cd "$(dirname "$0")/.."
export ORVANE_JOBS=${ORVANE_JOBS:-$(nproc 2>/dev/null || echo 2)}

names=() results=() seconds=()
for stage in tools/test.d/[0-9]*.sh; do
  name=$(basename "$stage" .sh)
  if [ -n "${ORVANE_STAGES:-}" ]; then
    wanted=0
    for w in $ORVANE_STAGES; do [[ $name == *"$w"* ]] && wanted=1; done
    [ "$wanted" -eq 1 ] || continue
  fi
  echo "=== stage $name"
  start=$SECONDS
  if bash "$stage"; then results+=(passed); else results+=(FAILED); fi
  names+=("$name") seconds+=($((SECONDS - start)))
done

echo
echo "=== summary"
passed=0 failed=0
for i in "${!names[@]}"; do
  printf '  %-28s %-7s %4d s\n' "${names[$i]}" "${results[$i]}" "${seconds[$i]}"
  if [ "${results[$i]}" = passed ]; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
done
echo "stages: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
