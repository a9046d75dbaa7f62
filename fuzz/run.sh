#!/usr/bin/env bash
# Runs the libFuzzer targets of the fuzz build (`make fuzz`).
#
#   fuzz/run.sh BUILD_DIR SECONDS [TARGET...]
#
# Each target runs for SECONDS over a working copy of fuzz/corpus/<target>
# with its dictionary fuzz/dict/<target>.dict; then fuzz/corpus/<target> is
# made anew by libFuzzer's merge from the old corpus and the working one:
# the fewest units that keep every feature reached, beside the hand-made
# seeds (seed-*) and the reproducers of mended faults (crash-*), which stay
# (FUZZ_MERGE=0 skips that). SECONDS 0 only merges. FUZZ_PARALLEL targets
# run at once (default 1). A line per target gives executions, coverage at
# the start and the end (edges), features and the corpus size; a crash,
# leak, undefined behaviour or timeout leaves its reproducer under
# BUILD_DIR/fuzz-artifacts/<target>/ and makes the exit code 1.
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
  local rc=0
  if [ "$seconds" -gt 0 ]; then
    (cd "$work" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      "$bin" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2560 -max_len=8192 \
        -print_final_stats=1 -artifact_prefix="$art/" "${dict[@]}" \
        "$work" "$src/corpus/$t") > "$log" 2>&1
    rc=$?
  else
    : > "$log"
  fi
  local start end execs status=ok before after="-"
  start=$(grep -m1 -E 'INITED' "$log" | sed -n 's/.*cov: \([0-9]*\).*/\1/p')
  end=$(grep -E '(DONE|pulse|NEW|REDUCE|INITED) ' "$log" | tail -1 | sed -n 's/.*cov: \([0-9]*\) ft: \([0-9]*\) corp: \([0-9]*\).*/\1 \2 \3/p')
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  before=$(ls "$src/corpus/$t" | wc -l)
  if [ $rc -ne 0 ]; then
    status="FAULT rc=$rc: $(ls -t "$art" 2>/dev/null | head -1) (log $log)"
  elif [ "$merge" = 1 ]; then
    local fresh="$build/fuzz-merge/$t"
    rm -rf "$fresh" && mkdir -p "$fresh"
    if (cd "$work" && "$bin" -merge=1 -timeout=25 -rss_limit_mb=2560 -max_len=8192 \
          "$fresh" "$src/corpus/$t" "$work") > "$log.merge" 2>&1; then
      find "$src/corpus/$t" -maxdepth 1 -type f ! -name 'seed-*' ! -name 'crash-*' -delete
      # Units are named by the SHA-1 of their bytes: one equal to a seed or
      # a reproducer is not kept twice.
      local kept
      kept=$(cd "$src/corpus/$t" && sha1sum seed-* crash-* 2>/dev/null | cut -d' ' -f1)
      for f in "$fresh"/*; do
        [ -e "$f" ] || continue
        grep -qx "$(basename "$f")" <<< "$kept" || cp "$f" "$src/corpus/$t/"
      done
      after=$(ls "$src/corpus/$t" | wc -l)
    else
      status="MERGE FAILED (log $log.merge)"
    fi
  fi
  read -r cov ft corp <<< "${end:-? ? ?}"
  local gain="?"
  [[ "$cov" =~ ^[0-9]+$ && "$start" =~ ^[0-9]+$ ]] && gain=$((cov - start))
  printf '%-15s execs %-10s cov %s -> %s (+%s)  ft %s  units %s  corpus files %s -> %s  %s\n' \
    "$t" "${execs:-?}" "${start:-?}" "$cov" "$gain" "$ft" "$corp" "$before" "$after" "$status"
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
