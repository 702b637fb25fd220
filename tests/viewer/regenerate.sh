#!/usr/bin/env bash
# The generated code tables and families match what the generator makes from the pinned npm data
# (installed by scripts/setup into build/table-data), so that no table or number in the sources
# was typed or edited by hand, and a change of the data or of the generator shows here.
#   regenerate.sh CASE SOURCE_DIR DATA_DIR
set -euo pipefail
case_name=$1 source=$2 data=$3

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
skip() {
    echo "SKIP: $*"
    exit 77
}

case_generated_sources_match_the_pinned_data() {
    command -v node >/dev/null || skip "node is not installed (Debian package nodejs; scripts/setup installs it)"
    command -v iconv >/dev/null || skip "iconv is not installed (Debian package libc-bin)"
    [ -d "$data/node_modules" ] || skip "the pinned data is not installed in $data (scripts/setup installs it)"
    cmp -s "$source/tools/receipt_view/data/package-lock.json" "$data/package-lock.json" ||
        skip "the data in $data was installed from another lock file (run scripts/setup again)"
    out=$(mktemp -d)  # global: the trap runs after the function has returned
    trap 'rm -rf "$out"' EXIT
    node "$source/tools/receipt_view/generate_tables.js" "$data/node_modules" "$out" ||
        fail "the generator failed"
    local f differ=0
    for f in code_tables_data.cpp families_data.cpp; do
        if ! cmp -s "$out/$f" "$source/tools/receipt_view/$f"; then
            echo "tools/receipt_view/$f differs from what the generator makes:" >&2
            diff -u "$source/tools/receipt_view/$f" "$out/$f" | head -n 20 >&2 || true
            differ=1
        fi
    done
    [ "$differ" = 0 ] || fail "regenerate with: node tools/receipt_view/generate_tables.js $data/node_modules tools/receipt_view"
    echo "the generated tables and families match the pinned data"
}

"case_$case_name"
