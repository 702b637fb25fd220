#!/usr/bin/env bash
# Builds the tests twice more, once with AddressSanitizer + UndefinedBehaviorSanitizer (leak
# checking on) and once with ThreadSanitizer. The first build runs every test CTest knows: unit
# tests, the integration tests against the private print server and the terminal, and the
# end-to-end and fault tests, whose program is then the instrumented one. The second runs the
# unit tests and the integration test programs, where the threads are (control events, the close
# event racing a test run, the spooler's handle table). Any sanitizer report fails the stage:
# each sanitizer stops at its first report and the program exits non-zero.
set -euo pipefail
cd "$(dirname "$0")/../.."
top=$PWD
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 2 ] && jobs=2

# Configures an instrumented build: $1 = build directory, $2 = sanitizer flags.
configure_instrumented() {
  echo "-- $1: $2"
  # Unoptimised builds: they compile in about a third of the time, and the tests are quick.
  cmake -S "$top" -B "$top/$1" -DCMAKE_BUILD_TYPE=Debug -DBUILD_TESTING=ON \
    "-DPRINTERTEST_SANITIZE=$2" >/dev/null
}

# Builds and runs the named test executables of an instrumented build: $1 = build directory,
# then the targets.
run_targets() {
  local dir=$1 target exe failed=0
  shift
  # shellcheck disable=SC2068
  cmake --build "$top/$dir" -j"$jobs" --target $@
  for target in "$@"; do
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

# Every unit test executable a configured build knows, whoever wrote it.
unit_targets() {
  cmake --build "$top/$1" --target help | grep -o '\bunit_[A-Za-z0-9_]*' | sort -u
}

# The ASan + UBSan build: everything built, every CTest test run.
run_asan() {
  local dir=build-asan
  configure_instrumented $dir "-fsanitize=address,undefined -fno-sanitize-recover=all"
  cmake --build "$top/$dir" -j"$jobs"
  ctest --test-dir "$top/$dir" --output-on-failure -j"$jobs" --timeout 600
}

# The TSan build: the unit tests and the integration test programs.
run_tsan() {
  local dir=build-tsan targets
  configure_instrumented $dir "-fsanitize=thread"
  targets=$(unit_targets $dir)
  if [ -z "$targets" ]; then
    echo "$dir: no unit test targets found" >&2
    return 1
  fi
  # shellcheck disable=SC2086
  run_targets $dir $targets posix_console_units posix_spool_tests
}

# allocator_may_return_null: an impossible allocation yields null, as the C library promises,
# so tests of the out-of-memory paths run instead of stopping the sanitizer.
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:strict_init_order=1:allocator_may_return_null=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:allocator_may_return_null=1

status=0
run_asan || status=1
run_tsan || status=1
if [ $status -ne 0 ]; then
  echo "sanitizer stage failed" >&2
  exit 1
fi
echo "sanitizer stage passed"
