#!/usr/bin/env bash
# Writes the golden outputs of tests/cli/golden/commands.tsv with the orvane
# program of a build directory. Review the difference before committing it:
# a golden file changes only when a result is meant to change.
#   tests/cli/update_golden.sh build/release
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)"
program="$build/cli/orvane"
[ -x "$program" ] || { echo "no program at $program (configure with -DORVANE_BUILD_CLI=ON)" >&2; exit 2; }
cd "$root"
while IFS=$'\t' read -r name status args; do
  case "$name" in ''|'#'*) continue ;; esac
  IFS=$'\t' read -r -a argv <<< "$args"
  set +e
  "$program" "${argv[@]}" > "tests/cli/golden/$name"
  actual=$?
  set -e
  if [ "$actual" != "$status" ]; then
    echo "$name: exit status $actual, commands.tsv expects $status" >&2
  fi
  echo "wrote tests/cli/golden/$name"
done < tests/cli/golden/commands.tsv
