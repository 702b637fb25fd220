#!/usr/bin/env bash
# The commands as an ordinary user meets them: run as an account that is not root (when the stage
# runs as root, one made as useradd makes one, with its login shell, /bin/sh on Debian; otherwise
# the caller), with Debian's plain PATH (no /usr/sbin, where lpadmin and the other
# administration tools live), its own HOME and TMPDIR in a private folder:
#   the quick tests (unit, contract, integration) of the build in build/;
#   scripts/run in a terminal (tmux) on the virtual receipt printer, its nine pages printed and
#   reported, from a build folder of the user's own (a copy of the program, the viewer and the
#   check).
# Tests that skip as this user are listed in the log; they ran as the caller in the CTest pass.
# Exit 0 = passed, 77 = skipped, anything else = failed. Works from any current folder.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$top"
. scripts/lib/skips.sh

. scripts/lib/user.sh

fail() {
    echo "FAIL: $*"
    exit 1
}

[ -x build/app/printertest ] && [ -x build/tools/receipt-view ] && [ -f build/CTestTestfile.cmake ] ||
    fail "no build in build/ (scripts/test builds it first)"

make_user_folder
work=$user_work
trap 'rm -rf "$work"; remove_test_account' EXIT
mkdir -p "$work/ctest" "$work/build/app" "$work/build/tools/check"
cp build/app/printertest "$work/build/app/"
cp build/tools/receipt-view "$work/build/tools/"
cp build/tools/check/printertest-check "$work/build/tools/check/"
# CTest writes its records beside the tests it runs: a folder of the user's that includes build/.
echo "subdirs(\"$top/build\")" >"$work/ctest/CTestTestfile.cmake"
hand_user_folder_over

as_user test -r "$top/scripts/run" -a -x "$top/build/app/printertest" ||
    fail "$user cannot read the tree at $top: the folders above it must let other accounts in"
echo "ordinary user: running as $user with PATH=$plain_path"

# As scripts/test runs them: the tests that wait many at a time beside the others.
jobs=$(nproc 2>/dev/null || echo 2)
started=$SECONDS
status=0
as_user bash -c '. "$1" && run_ctest_split "$2" "$3" "$4" --timeout 300 -L "^(unit|contract|integration)\$"' _ \
    "$top/scripts/lib/skips.sh" "$work/ctest" "$jobs" "${PRINTERTEST_WAITS_JOBS:-$((2 * jobs))}" || status=$?
for results in "$work/ctest/Testing/results.xml" "$work/ctest/ctest-waits/Testing/results.xml"; do
    [ -f "$results" ] || continue
    ctest_skipped_tests "$results" | sed 's/^/ordinary user: skipped as '"$user"': /'
done
[ $status -eq 0 ] || fail "the quick tests fail as $user"
echo "ordinary user: the quick tests pass as $user in $((SECONDS - started)) s"

started=$SECONDS
status=0
as_user bash "$top/tests/e2e/e2e.sh" run_script "$work/build/app/printertest" "$work/build/tools/receipt-view" ||
    status=$?
[ $status -eq 77 ] && stage_skip "the scripts/run case cannot run on this machine (see above)"
[ $status -eq 0 ] || fail "scripts/run fails as $user"
echo "ordinary user: scripts/run prints and reports nine pages as $user in $((SECONDS - started)) s"
