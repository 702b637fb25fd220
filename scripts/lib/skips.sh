# Sourced by scripts/test and the stages: skipped tests and stages, each with its reason, kept
# for the list at the end of scripts/test. PRINTERTEST_SKIPS names the file that holds them, one
# "WHAT: REASON" a line; scripts/test sets it, and without it nothing is kept.

# Keeps one skip: record_skip WHAT REASON.
record_skip() {
    [ -n "${PRINTERTEST_SKIPS:-}" ] || return 0
    printf '%s: %s\n' "$1" "${2:-no reason given}" >>"$PRINTERTEST_SKIPS"
}

# Prints "TEST<TAB>REASON" for each test a CTest JUnit file marks as not run. The reason is the
# test's "SKIP: reason" line (scripts), the line after GoogleTest's "FILE:LINE: Skipped", or
# else CTest's own word for it.
ctest_skipped_tests() {
    awk '
        function unescape(s) {
            gsub(/&lt;/, "<", s); gsub(/&gt;/, ">", s); gsub(/&quot;/, "\"", s)
            gsub(/&apos;/, "\047", s); gsub(/&amp;/, "\\&", s)
            return s
        }
        function attribute(line, key) {
            if (!match(line, key "=\"[^\"]*\"")) return ""
            return unescape(substr(line, RSTART + length(key) + 2, RLENGTH - length(key) - 3))
        }
        /<testcase / {
            name = attribute($0, "name"); notrun = ($0 ~ /status="notrun"/)
            reason = ""; message = ""; after_skipped = 0
            next
        }
        /<skipped / { message = attribute($0, "message") }
        {
            line = $0
            sub(/^.*<system-out>/, "", line)
            line = unescape(line)
            if (after_skipped && reason == "") reason = line
            after_skipped = (line ~ /: Skipped$/)
            if (line ~ /^SKIP: /) reason = substr(line, 7)
        }
        /<\/testcase>/ {
            if (notrun) print name "\t" (reason != "" ? reason : message)
            notrun = 0
        }
    ' "$1"
}

# Prints the ten tests that took longest in a CTest JUnit file, longest first, with their
# seconds: ctest_slowest_tests FILE.
ctest_slowest_tests() {
    awk '
        /<testcase / {
            name = ""; time = ""
            if (match($0, /name="[^"]*"/)) name = substr($0, RSTART + 6, RLENGTH - 7)
            if (match($0, /time="[^"]*"/)) time = substr($0, RSTART + 6, RLENGTH - 7)
            gsub(/&quot;/, "\"", name); gsub(/&amp;/, "\\&", name)
            if (name != "" && time != "") printf "%8.1f s  %s\n", time, name
        }
    ' "$1" | sort -g -r | head -n 10
}

# Runs CTest in a build folder, with CTEST_OPTIONs added, as every run of the tests should: no
# tests found is a failure, a failure shows its output, and each skipped test is kept with its
# reason. run_ctest BUILD_DIR [CTEST_OPTION...]
run_ctest() {
    local dir=$1 status=0 results test reason
    shift
    results=$(cd "$dir" && pwd)/Testing/results.xml
    rm -f "$results"
    ctest --test-dir "$dir" --no-tests=error --output-on-failure --output-junit "$results" "$@" || status=$?
    if [ -f "$results" ]; then
        while IFS=$'\t' read -r test reason; do
            record_skip "test $test ($(basename "$dir"))" "$reason"
        done < <(ctest_skipped_tests "$results")
        echo "-- the slowest ten tests of this run in $(basename "$dir"):"
        ctest_slowest_tests "$results"
    fi
    return $status
}

# Runs the tests of a build folder as run_ctest does, in two runs at once: the tests labelled
# "waits" (they mostly sleep, each with its own server and terminal) WAITS_JOBS at a time, from
# a CTest folder of their own (BUILD_DIR/ctest-waits, whose records stay apart), and the rest
# JOBS at a time. The first run's output follows the second's.
# run_ctest_split BUILD_DIR JOBS WAITS_JOBS [CTEST_OPTION...]
run_ctest_split() {
    local dir=$1 jobs=$2 waits_jobs=$3 waits_dir status=0 waits_status=0 waits_pid
    shift 3
    waits_dir=$(cd "$dir" && pwd)/ctest-waits
    mkdir -p "$waits_dir"
    echo "subdirs(\"$(cd "$dir" && pwd)\")" >"$waits_dir/CTestTestfile.cmake"
    run_ctest "$waits_dir" -j"$waits_jobs" -L '^waits$' "$@" >"$waits_dir/output.log" 2>&1 &
    waits_pid=$!
    echo "-- the tests that wait run $waits_jobs at a time beside these (their output follows)"
    run_ctest "$dir" -j"$jobs" -LE '^waits$' "$@" || status=$?
    wait "$waits_pid" || waits_status=$?
    echo "-- the tests that wait (label waits), $waits_jobs at a time:"
    cat "$waits_dir/output.log"
    [ $status -eq 0 ] && [ $waits_status -eq 0 ]
}

# Ends a stage as skipped, saying why: stage_skip REASON. scripts/test lists it with the reason.
stage_skip() {
    echo "SKIP: $*"
    exit 77
}
