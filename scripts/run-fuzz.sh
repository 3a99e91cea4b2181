#!/usr/bin/env bash
# Runs every fuzzing harness of a fuzz build for FUZZ_SECONDS (default 60)
# each (or FUZZ_RUNS inputs, below), one after the other, on a working copy of its seed corpus. Fails on
# the first crash, leak, timeout or out-of-memory; the input that failed is
# left in BUILD/fuzz-artifacts/<harness>/ — copy it to
# fuzz/regressions/<harness>/ once the fault is mended.
#   scripts/run-fuzz.sh BUILD-DIR [HARNESS...]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: run-fuzz.sh BUILD-DIR [HARNESS...]}
shift
seconds=${FUZZ_SECONDS:-60}
# FUZZ_RUNS instead of a time: that many inputs from the fixed FUZZ_SEED, so
# that a run on a fresh build directory tries the same inputs every time (CI).
runs=${FUZZ_RUNS:-}
seed=${FUZZ_SEED:-1}
harnesses=("$@")
[ ${#harnesses[@]} -gt 0 ] || harnesses=(container table index locks sql_parse sql_eval sort_order link_text)

for h in "${harnesses[@]}"; do
  work="$build/fuzz-corpus/$h"
  artifacts="$build/fuzz-artifacts/$h"
  mkdir -p "$work" "$artifacts"
  dict=()
  case $h in
  sql_*) dict=(-dict=fuzz/sql.dict) ;;
  link_text) dict=(-dict=fuzz/link.dict) ;;
  esac
  seeds=(fuzz/corpus/$h)
  [ -d fuzz/regressions/$h ] && seeds+=(fuzz/regressions/$h)
  if [ -n "$runs" ]; then
    limit=(-runs="$runs" -seed="$seed")
    echo "== fuzz_$h for $runs inputs from seed $seed"
  else
    limit=(-max_total_time="$seconds")
    echo "== fuzz_$h for ${seconds}s"
  fi
  # Leaks are checked after every input; a single input may take 10 s and
  # the process 2 GB; no single allocation beyond 256 MB.
  ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=0 UBSAN_OPTIONS=print_stacktrace=1 \
    "$build/bin/fuzz_$h" "${limit[@]}" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=256 \
    -print_final_stats=1 "${dict[@]}" -artifact_prefix="$artifacts/" "$work" "${seeds[@]}"
done
