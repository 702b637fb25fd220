#!/usr/bin/env bash
# The commands as an ordinary user meets them: run as an account that is not root (nobody, when
# the stage runs as root; otherwise the caller), with Debian's plain PATH (no /usr/sbin, where
# lpadmin and the other administration tools live), its own HOME and TMPDIR in a private folder:
#   the quick tests (unit, contract, integration) of the build in build/;
#   scripts/run in a terminal (tmux) on the virtual receipt printer, its nine pages printed and
#   reported, from a build folder of the user's own (a copy of the program and the viewer).
# Tests that skip as this user are listed in the log; they ran as the caller in the CTest pass.
# Exit 0 = passed, 77 = skipped, anything else = failed. Works from any current folder.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$top"
. scripts/lib/skips.sh

plain_path=/usr/local/bin:/usr/bin:/bin:/usr/local/games:/usr/games   # Debian's PATH for users

fail() {
    echo "FAIL: $*"
    exit 1
}

[ -x build/app/printertest ] && [ -x build/tools/receipt-view ] && [ -f build/CTestTestfile.cmake ] ||
    fail "no build in build/ (scripts/test builds it first)"

if [ "$(id -u)" -eq 0 ]; then
    command -v setpriv >/dev/null 2>&1 || stage_skip "setpriv is not installed (Debian package util-linux)"
    getent passwd nobody >/dev/null || stage_skip "there is no user nobody to run the commands as"
    user=nobody
    switch=(setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups)
else
    user=$(id -un)
    switch=()
fi

# The user's private folder (0700, the user's own): HOME, TMPDIR, CTest's records, the build copy.
work=$(mktemp -d "${TMPDIR:-/tmp}/pt-user.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/tmp" "$work/ctest" "$work/build/app" "$work/build/tools"
cp build/app/printertest "$work/build/app/"
cp build/tools/receipt-view "$work/build/tools/"
# CTest writes its records beside the tests it runs: a folder of the user's that includes build/.
echo "subdirs(\"$top/build\")" >"$work/ctest/CTestTestfile.cmake"
[ ${#switch[@]} -eq 0 ] || chown -R "$user:$(id -gn "$user")" "$work"
chmod 0700 "$work"

# Runs a command as the user, in the environment a login of an ordinary user gives.
as_user() {
    (cd "$work" && "${switch[@]}" env -i PATH="$plain_path" HOME="$work/home" TMPDIR="$work/tmp" \
        USER="$user" LOGNAME="$user" SHELL=/bin/bash LANG=C.UTF-8 TERM="${TERM:-xterm}" "$@")
}

as_user test -r "$top/scripts/run" -a -x "$top/build/app/printertest" ||
    fail "$user cannot read the tree at $top: the folders above it must let other accounts in"
echo "ordinary user: running as $user with PATH=$plain_path"

started=$SECONDS
status=0
as_user ctest --test-dir "$work/ctest" --no-tests=error --output-on-failure -j"$(nproc 2>/dev/null || echo 2)" \
    --timeout 300 -L '^(unit|contract|integration)$' --output-junit "$work/results.xml" || status=$?
if [ -f "$work/results.xml" ]; then
    ctest_skipped_tests "$work/results.xml" | sed 's/^/ordinary user: skipped as '"$user"': /'
fi
[ $status -eq 0 ] || fail "the quick tests fail as $user"
echo "ordinary user: the quick tests pass as $user in $((SECONDS - started)) s"

started=$SECONDS
status=0
as_user bash "$top/tests/e2e/e2e.sh" run_script "$work/build/app/printertest" "$work/build/tools/receipt-view" ||
    status=$?
[ $status -eq 77 ] && stage_skip "the scripts/run case cannot run on this machine (see above)"
[ $status -eq 0 ] || fail "scripts/run fails as $user"
echo "ordinary user: scripts/run prints and reports nine pages as $user in $((SECONDS - started)) s"
