#!/usr/bin/env bash
# Sanitizer leg: the whole test suite under AddressSanitizer with
# UndefinedBehaviorSanitizer (leak checking on, every report fatal), then
# under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/../.."

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"

for preset in asan tsan; do
  echo "=== sanitizer: $preset ==="
  cmake --preset "$preset"
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done
