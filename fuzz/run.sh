#!/usr/bin/env bash
# Runs the libFuzzer targets of the fuzz build (`make fuzz`).
#
#   fuzz/run.sh BUILD_DIR SECONDS [TARGET...]
#
# Each target runs for SECONDS over a working copy of fuzz/corpus/<target>
# with its dictionary fuzz/dict/<target>.dict; then the units that reached
# new coverage are merged into fuzz/corpus/<target> (FUZZ_MERGE=0 skips
# that). FUZZ_PARALLEL targets run at once (default 1). A line per target
# gives executions, coverage at the start and the end (edges), features and
# the corpus size; a crash, leak, undefined behaviour or timeout leaves its
# reproducer under BUILD_DIR/fuzz-artifacts/<target>/ and makes the exit
# code 1.
set -uo pipefail

build=$(cd "${1:?build directory}" && pwd)
seconds=${2:?seconds per target}
shift 2
src=$(cd "$(dirname "$0")" && pwd)
parallel=${FUZZ_PARALLEL:-1}
merge=${FUZZ_MERGE:-1}

if [ $# -gt 0 ]; then
  targets=("$@")
else
  mapfile -t targets < "$build/fuzz_targets.txt"
fi

run_one() {
  local t=$1
  local bin="$build/fuzz/fuzz_$t"
  local work="$build/fuzz-work/$t" art="$build/fuzz-artifacts/$t" log="$build/fuzz-logs/$t.log"
  mkdir -p "$work" "$art" "$(dirname "$log")" "$src/corpus/$t"
  local dict=()
  [ -f "$src/dict/$t.dict" ] && dict=(-dict="$src/dict/$t.dict")
  # Leak checks stay on; a unit running past 25 s counts as a hang.
  (cd "$work" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$bin" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2560 -max_len=8192 \
      -print_final_stats=1 -artifact_prefix="$art/" "${dict[@]}" \
      "$work" "$src/corpus/$t") > "$log" 2>&1
  local rc=$?
  local start end execs added=0 status=ok
  start=$(grep -m1 -E 'INITED' "$log" | sed -n 's/.*cov: \([0-9]*\).*/\1/p')
  end=$(grep -E '(DONE|pulse|NEW|REDUCE|INITED) ' "$log" | tail -1 | sed -n 's/.*cov: \([0-9]*\) ft: \([0-9]*\) corp: \([0-9]*\).*/\1 \2 \3/p')
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  if [ $rc -ne 0 ]; then
    status="FAULT rc=$rc: $(ls -t "$art" 2>/dev/null | head -1) (log $log)"
  elif [ "$merge" = 1 ]; then
    local before after
    before=$(ls "$src/corpus/$t" | wc -l)
    "$bin" -merge=1 -timeout=25 -rss_limit_mb=2560 -max_len=8192 \
      "$src/corpus/$t" "$work" >> "$log.merge" 2>&1
    after=$(ls "$src/corpus/$t" | wc -l)
    added=$((after - before))
  fi
  read -r cov ft corp <<< "${end:-? ? ?}"
  printf '%-15s execs %-10s cov %s -> %s (+%s)  ft %s  corpus %s  merged +%s  %s\n' \
    "$t" "${execs:-?}" "${start:-?}" "$cov" "$(( ${cov/\?/0} - ${start:-0} ))" "$ft" "$corp" \
    "$added" "$status"
  [ $rc -eq 0 ]
}

failed=0
running=0
for t in "${targets[@]}"; do
  if [ ! -x "$build/fuzz/fuzz_$t" ]; then
    echo "$t: no such fuzz target in $build/fuzz" >&2
    failed=1
    continue
  fi
  run_one "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$parallel" ]; then
    wait -n || failed=1
    running=$((running - 1))
  fi
done
while [ "$running" -gt 0 ]; do
  wait -n || failed=1
  running=$((running - 1))
done
exit $failed
