#!/usr/bin/env bash
# The code's habits: every C and C++ source formatted as .clang-format says, and the program,
# the platforms, the viewer and the bench free of the .clang-tidy findings (checked over the
# build's compile_commands.json; the tests and fuzz targets are left to their compilers'
# warnings, which -Werror already enforces). Any difference or finding fails the stage.
#
#   scripts/stages.d/20-style.sh           both checks
#   scripts/stages.d/20-style.sh format    the format check alone (clang-format --dry-run -Werror)
#   scripts/stages.d/20-style.sh tidy      the clang-tidy check alone
#
# To format the tree: git ls-files '*.c' '*.cpp' '*.h' | xargs clang-format -i
set -euo pipefail
cd "$(dirname "$0")/../.."
top=$PWD
. scripts/lib/packages.sh
. scripts/lib/skips.sh

which=${1:-all}
case $which in
    all | format | tidy) ;;
    *) echo "usage: scripts/stages.d/20-style.sh [format|tidy]" >&2; exit 2 ;;
esac
need_packages clang-format clang-tidy ||
    stage_skip "clang-format and clang-tidy (Debian packages clang-format, clang-tidy) cannot be installed"
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 2 ] && jobs=2
status=0

if [ "$which" != tidy ]; then
    started=$SECONDS
    # Every tracked source, each checked with clang-format --dry-run -Werror; the differing files
    # are named, with the first lines of the first one's differences.
    differ=()
    while IFS= read -r -d '' f; do
        clang-format --dry-run -Werror "$f" 2>/dev/null || differ+=("$f")
    done < <(git ls-files -z '*.c' '*.cpp' '*.h')
    if [ ${#differ[@]} -eq 0 ]; then
        echo "style: the sources match .clang-format ($((SECONDS - started)) s)"
    else
        { clang-format --dry-run -Werror "${differ[0]}" 2>&1 || true; } | head -n 12 >&2
        printf '  %s\n' "${differ[@]}" >&2
        echo "style: ${#differ[@]} sources above differ from .clang-format; to apply it:" \
            "git ls-files '*.c' '*.cpp' '*.h' | xargs clang-format -i" >&2
        status=1
    fi
fi

if [ "$which" != format ]; then
    started=$SECONDS
    build=$top/build
    if [ ! -f "$build/compile_commands.json" ]; then
        cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    fi
    # The project's own sources that the build compiles, by their full paths.
    mapfile -t sources < <(git ls-files '*.c' '*.cpp' | grep -E '^(app|console|rawprint|platform|tools|bench)/' |
        sed "s#^#$top/#" | while read -r f; do grep -qF "\"$f\"" "$build/compile_commands.json" && echo "$f"; done)
    log=$build/clang-tidy.log
    if run-clang-tidy -quiet -p "$build" -j "$jobs" "${sources[@]}" >"$log" 2>&1; then
        echo "style: clang-tidy found nothing in ${#sources[@]} sources ($((SECONDS - started)) s)"
    else
        sed 's/\x1b\[[0-9;]*m//g' "$log" | grep -E '^[^ ].*: (warning|error): ' | sort -u >&2 || cat "$log" >&2
        echo "style: clang-tidy findings above (whole output in ${log#$top/})" >&2
        status=1
    fi
fi
exit $status
