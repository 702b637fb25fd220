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
    fi
    return $status
}

# Ends a stage as skipped, saying why: stage_skip REASON. scripts/test lists it with the reason.
stage_skip() {
    echo "SKIP: $*"
    exit 77
}
