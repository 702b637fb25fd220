#!/usr/bin/env bash
# Fails when a folder under tests/ has a CMakeLists.txt but is not named in the test areas of
# tests/CMakeLists.txt, whose tests would then be built and run nowhere.
#   bash tests/areas.sh TESTS_FOLDER
set -euo pipefail
tests=$1
named=$(sed -n '/^set(test_areas$/,/)/{s/^ *\([a-z0-9_/]*\):.*/\1/p}' "$tests/CMakeLists.txt")
status=0
while IFS= read -r rule; do
    area=${rule%/CMakeLists.txt}
    if ! grep -qxF "$area" <<<"$named"; then
        echo "tests/$area has a CMakeLists.txt but is not named in the test areas of tests/CMakeLists.txt"
        status=1
    fi
done < <(cd "$tests" && find . -mindepth 2 -maxdepth 3 -name CMakeLists.txt | sed 's#^\./##' | sort)
[ -n "$named" ] || { echo "no test areas found in tests/CMakeLists.txt"; status=1; }
exit $status
