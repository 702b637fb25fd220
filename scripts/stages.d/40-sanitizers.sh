#!/usr/bin/env bash
# Builds everything twice more, once with AddressSanitizer + UndefinedBehaviorSanitizer (leak
# checking on) and once with ThreadSanitizer, and runs in each the tests where the sanitizer can
# find something: the unit tests (the console, printer and driver layers, the viewer), the
# integration tests (the POSIX platform: the spooler against a private print server, the console
# in a real terminal), and the end-to-end, fault and server tests, whose program is then the
# instrumented one. The fuzz targets replay their seed corpora under the address sanitizer in the
# fuzzing stage. Any sanitizer report fails the stage: each sanitizer stops at its first report
# and the program exits non-zero. What a build leaves out is printed, with the reason. As in
# scripts/test, the tests labelled "waits" run many at a time beside the others
# (PRINTERTEST_WAITS_JOBS, default twice the cores: the instrumented programs are slower).
set -euo pipefail
cd "$(dirname "$0")/../.."
top=$PWD
. "$top/scripts/lib/skips.sh"
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 2 ] && jobs=2

waits_jobs=${PRINTERTEST_WAITS_JOBS:-$((2 * jobs))}

# Tests no sanitizer build runs, each "REGEX :: REASON".
left_out_of_both=(
    '^tests\.every_area_named$ :: it reads the test folders, no program of ours'
    '^privilege\. :: they try the virtual printer script and the print server across accounts; no compiled program of ours runs in them'
    '^Identify\.OneMisreadNeverNamesAnotherTable$ :: pure computation that replays the dialogue thousands of times (minutes when instrumented); the other Identify cases take the same code on every table here'
)

# Builds and tests one instrumented build: $1 = build directory, $2 = sanitizer flags, then
# "REGEX :: REASON" entries of the tests it leaves out besides left_out_of_both.
run_instrumented() {
    local dir=$1 flags=$2 entry exclude=''
    shift 2
    echo "-- $dir: $flags"
    for entry in "${left_out_of_both[@]}" "$@"; do
        echo "-- $dir leaves out ${entry%% :: *}: ${entry#* :: }"
        exclude+=${exclude:+|}${entry%% :: *}
    done
    # Unoptimised builds: they compile in about a third of the time, and the tests are quick.
    cmake -S "$top" -B "$top/$dir" -DCMAKE_BUILD_TYPE=Debug -DBUILD_TESTING=ON \
        "-DPRINTERTEST_SANITIZE=$flags"
    cmake --build "$top/$dir" -j"$jobs"
    run_ctest_split "$top/$dir" "$jobs" "$waits_jobs" --timeout 600 -E "$exclude"
}

# allocator_may_return_null: an impossible allocation yields null, as the C library promises,
# so tests of the out-of-memory paths run instead of stopping the sanitizer.
# verify_asan_link_order=0: the fault tests preload a library of their own into the program.
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:strict_init_order=1:allocator_may_return_null=1:verify_asan_link_order=0
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:allocator_may_return_null=1

status=0
run_instrumented build-asan "-fsanitize=address,undefined -fno-sanitize-recover=all" || status=1
# The thread sanitizer slows the program several times over. The tests' own waits are stretched
# by PRINTERTEST_TEST_TIME_SCALE; the program's own bounds (3 s for a connect or a cancel, 8 s
# for an exchange) stay what they are, so the cases that time those bounds against a server that
# answers late would measure the slowdown, not the program: the work of the way out outgrows a
# 3 s bound here as on no real machine. They run in the main and address-sanitizer builds, and
# the paths they take (an exchange cut off by its bound, a cancel at the end) run under this one
# in the spooler's integration tests. The viewer has no threads: nothing of it is left for this
# sanitizer to find that the address sanitizer does not.
PRINTERTEST_TEST_TIME_SCALE=${PRINTERTEST_TEST_TIME_SCALE:-3} run_instrumented build-tsan "-fsanitize=thread" \
    '^interrupts\.(late_[a-z_]+|[a-z_]+_bounded|slow_server_prints)$ :: they time the program'"'"'s own bounds in wall-clock seconds, which this build'"'"'s slowdown outgrows' \
    '^(ReceiptImage|ReceiptView|ReceiptViewProgram|ReceiptText|Identify|Families|CodeTables|EscPosCommands|EncoderReceipts)\. :: the viewer runs on one thread' ||
    status=1
if [ $status -ne 0 ]; then
    echo "sanitizer stage failed" >&2
    exit 1
fi
echo "sanitizer stage passed"
