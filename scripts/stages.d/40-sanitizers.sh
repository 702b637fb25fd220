#!/usr/bin/env bash
# Builds the unit tests twice more, once with AddressSanitizer + UndefinedBehaviorSanitizer (leak
# checking on) and once with ThreadSanitizer, and runs every unit test executable in each build.
# Any sanitizer report fails the stage: each sanitizer stops at its first report and the test
# executable exits non-zero.
set -euo pipefail
cd "$(dirname "$0")/../.."
top=$PWD
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 2 ] && jobs=2

# Runs one instrumented build: $1 = build directory, $2 = sanitizer flags.
run_instrumented() {
  local dir=$1 flags=$2 targets exe failed=0
  echo "-- $dir: $flags"
  # Unoptimised builds: they compile in about a third of the time, and the tests are quick.
  cmake -S "$top" -B "$top/$dir" -DCMAKE_BUILD_TYPE=Debug -DBUILD_TESTING=ON \
    "-DPRINTERTEST_SANITIZE=$flags" >/dev/null
  # Every unit test executable the build knows, whoever wrote it.
  targets=$(cmake --build "$top/$dir" --target help | grep -o '\bunit_[A-Za-z0-9_]*' | sort -u)
  if [ -z "$targets" ]; then
    echo "$dir: no unit test targets found" >&2
    return 1
  fi
  # shellcheck disable=SC2086
  cmake --build "$top/$dir" -j"$jobs" --target $targets
  for target in $targets; do
    exe=$(find "$top/$dir/tests" -type f -name "$target" -perm -u+x | head -n 1)
    if [ -z "$exe" ]; then
      echo "$dir: $target was not built" >&2
      failed=1
      continue
    fi
    echo "-- $dir: $target"
    if ! (cd "$(dirname "$exe")" && "$exe" --gtest_brief=1); then
      echo "$dir: $target failed" >&2
      failed=1
    fi
  done
  return $failed
}

# allocator_may_return_null: an impossible allocation yields null, as the C library promises,
# so tests of the out-of-memory paths run instead of stopping the sanitizer.
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:strict_init_order=1:allocator_may_return_null=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:allocator_may_return_null=1

status=0
run_instrumented build-asan "-fsanitize=address,undefined -fno-sanitize-recover=all" || status=1
run_instrumented build-tsan "-fsanitize=thread" || status=1
if [ $status -ne 0 ]; then
  echo "sanitizer stage failed" >&2
  exit 1
fi
echo "sanitizer stage passed"
