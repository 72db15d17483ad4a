#!/usr/bin/env bash
# A fuzzing campaign: run libFuzzer harnesses for a fixed time each, a few at
# once, under the lowest priority, and record per harness the time, the
# executions, the coverage (cov = edges, ft = features) and the findings.
#
#   tests/fuzz/campaign.sh [-t SECONDS] [-p PARALLEL] [-b BUILD] [-o OUT] HARNESS...
#
# Each harness writes its new inputs to OUT/<harness>/new and its crash
# inputs to OUT/<harness>/artifacts; OUT/<harness>/log holds libFuzzer's
# output and OUT/summary.tsv one line per harness. Merge what is worth
# keeping into the committed corpus afterwards (see README.md).
set -uo pipefail
cd "$(dirname "$0")/../.."

seconds=1800
parallel=6
build=build/fuzz
out=/tmp/orvane-campaign
while getopts t:p:b:o: opt; do
  case $opt in
    t) seconds=$OPTARG ;;
    p) parallel=$OPTARG ;;
    b) build=$OPTARG ;;
    o) out=$OPTARG ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ $# -gt 0 ] || { echo "usage: $0 [-t s] [-p n] [-b build] [-o out] harness..." >&2; exit 2; }
mkdir -p "$out"

run_one() {
  local h=$1 dir=$out/$1
  local extra=()
  case $h in cli_records | host_api) extra+=(-max_len=32768) ;; esac
  mkdir -p "$dir/new" "$dir/artifacts"
  local start end
  start=$(date +%s)
  nice -n 19 "$build/tests/fuzz/fuzz_$h" -max_total_time="$seconds" -close_fd_mask=1 \
    -print_final_stats=1 -artifact_prefix="$dir/artifacts/" "${extra[@]}" \
    "$dir/new" "tests/fuzz/corpus/$h" >"$dir/log" 2>&1
  local rc=$?
  end=$(date +%s)
  # The last status line carries the final coverage and features.
  local status execs findings
  status=$(grep -E '^#[0-9]+' "$dir/log" | tail -1)
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log")
  findings=$(find "$dir/artifacts" -type f | wc -l)
  local cov ft
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$status")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$status")
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$h" "$((end - start))" "$execs" "$cov" "$ft" \
    "$findings" "$rc" >>"$out/summary.tsv"
}

[ -f "$out/summary.tsv" ] ||
  printf 'harness\tseconds\texecutions\tcov\tft\tfindings\texit\n' >"$out/summary.tsv"
running=0
for h in "$@"; do
  run_one "$h" &
  running=$((running + 1))
  if [ "$running" -ge "$parallel" ]; then
    wait -n
    running=$((running - 1))
  fi
done
wait
cat "$out/summary.tsv"
