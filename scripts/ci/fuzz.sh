#!/usr/bin/env bash
# Fuzz leg: builds the libFuzzer targets (clang-14, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs them side by side, each for a bounded
# time from a copy of its committed seeds, so the committed corpus never
# grows here. Fails on any crash, leak, sanitizer report or model mismatch; a
# failing input is kept in build/fuzz/artifacts/.
#
#   FUZZ_SECONDS   time per target (default 60), which is also the leg's
#                  running time, as the targets run at once
#   FUZZ_TARGETS   the targets to run (default: all four)
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds="${FUZZ_SECONDS:-60}"
targets=(${FUZZ_TARGETS:-index_metadata_fuzzer pruning_fuzzer wide_text_fuzzer tool_input_fuzzer})

# Longest input per target: several growth steps of the line buffer, a few
# 1023-byte pieces, blobs past the first buffer size.
declare -A max_len=(
  [index_metadata_fuzzer]=12288
  [pruning_fuzzer]=8192
  [wide_text_fuzzer]=4096
  [tool_input_fuzzer]=4096
)

cmake --preset fuzz
cmake --build --preset fuzz

build=build/fuzz
artifacts="$build/artifacts"
logs="$build/logs"
mkdir -p "$artifacts" "$logs"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

export ASAN_OPTIONS="detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

# run_target TARGET: one target's run, its output in its log.
run_target() {
  local target=$1 dict=()
  local corpus="$work/$target"
  cp -r "fuzz/corpus/$target" "$corpus"
  [ -f "fuzz/dict/$target.dict" ] && dict=("-dict=fuzz/dict/$target.dict")
  "$build/fuzz/$target" "$corpus" "${dict[@]}" \
    -max_total_time="$seconds" -max_len="${max_len[$target]:-4096}" \
    -timeout=30 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$artifacts/$target-" >"$logs/$target.log" 2>&1
}

echo "=== ${targets[*]}: ${seconds}s, side by side ==="
declare -A pids=()
for target in "${targets[@]}"; do
  run_target "$target" &
  pids[$target]=$!
done

summary=()
failed=0
for target in "${targets[@]}"; do
  log="$logs/$target.log"
  status=0
  wait "${pids[$target]}" || status=$?
  if [ "$status" -ne 0 ] ||
     grep -qE 'MODEL MISMATCH|ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:' "$log"; then
    echo "FAILED: $target (exit $status); log $log, inputs in $artifacts/" >&2
    grep -E -A20 'MODEL MISMATCH|ERROR: |runtime error:' "$log" | head -60 >&2 || true
    failed=1
  fi
  units="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")"
  rate="$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")"
  summary+=("$(printf '%-24s %12s executions %8s per second' "$target" "${units:-?}" "${rate:-?}")")
done

echo "=== fuzz summary (${seconds}s per target) ==="
printf '%s\n' "${summary[@]}" | tee "$logs/summary.txt"
exit "$failed"
