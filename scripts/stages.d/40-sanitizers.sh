#!/usr/bin/env bash
# Builds everything twice more, once with AddressSanitizer + UndefinedBehaviorSanitizer (leak
# checking on) and once with ThreadSanitizer, and runs every test CTest knows in each: the unit
# tests, the integration tests against the private print server and the terminal, and the
# end-to-end and fault tests, whose program is then the instrumented one. Any sanitizer report
# fails the stage: each sanitizer stops at its first report and the program exits non-zero.
set -euo pipefail
cd "$(dirname "$0")/../.."
top=$PWD
. "$top/scripts/lib/skips.sh"
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 2 ] && jobs=2

# Builds and tests one instrumented build: $1 = build directory, $2 = sanitizer flags, then
# extra arguments for CTest.
run_instrumented() {
    local dir=$1 flags=$2
    shift 2
    echo "-- $dir: $flags"
    # Unoptimised builds: they compile in about a third of the time, and the tests are quick.
    cmake -S "$top" -B "$top/$dir" -DCMAKE_BUILD_TYPE=Debug -DBUILD_TESTING=ON \
        "-DPRINTERTEST_SANITIZE=$flags"
    cmake --build "$top/$dir" -j"$jobs"
    run_ctest "$top/$dir" -j"$jobs" --timeout 600 "$@"
}

# allocator_may_return_null: an impossible allocation yields null, as the C library promises,
# so tests of the out-of-memory paths run instead of stopping the sanitizer.
# verify_asan_link_order=0: the fault tests preload a library of their own into the program.
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:strict_init_order=1:allocator_may_return_null=1:verify_asan_link_order=0
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:allocator_may_return_null=1

status=0
run_instrumented build-asan "-fsanitize=address,undefined -fno-sanitize-recover=all" || status=1
# The cases that time the program's bounds on a server that drips or never answers measure
# wall-clock seconds, which the thread sanitizer's slowdown of the program distorts; they run in
# the main build and under the address sanitizer.
run_instrumented build-tsan "-fsanitize=thread" -E '^interrupts\.([a-z_]+_bounded|slow_server_prints)$' || status=1
if [ $status -ne 0 ]; then
    echo "sanitizer stage failed" >&2
    exit 1
fi
echo "sanitizer stage passed"
