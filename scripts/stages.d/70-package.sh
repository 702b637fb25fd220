#!/usr/bin/env bash
# The release artefacts as users get them. Runs scripts/release, then:
#   the Debian package: lintian reports no error; dpkg -i installs it; the installed printertest,
#   receipt-view and printertest-vprinter pass the end-to-end nine-page case; man -w finds the
#   three manual pages and man --warnings finds nothing in them; receipt-view --version and
#   printertest-vprinter --version name the package's version, and printertest-vprinter --help
#   gives its usage on standard output; dpkg -r leaves no file of the package behind;
#   the Windows zip: it holds exactly printertest.exe, receipt-view.exe, README.txt and
#   LICENSE.txt (both text files with Windows line ends) and a chart (charts/NAME.png) of every
#   table receipt-view --list names, as the package does in /usr/share/doc/printertest/charts;
#   its exe is the release build's, and a second build of the exe in another folder gives the
#   same bytes.
# Exit 0 = passed, 77 = skipped (not root: packages can be neither installed nor removed),
# anything else = failed. Works from any current folder.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$top"
. scripts/lib/skips.sh

stage_started=$SECONDS
installed=
lock_timeout=900     # seconds to wait for another package tool to finish with dpkg

fail() {
    echo "FAIL: $*"
    exit 1
}

# Runs dpkg ARGS, waiting (bounded) while another package tool holds its lock.
dpkg_run() {
    local deadline=$((SECONDS + lock_timeout)) out
    while :; do
        if out=$(dpkg "$@" 2>&1); then
            return 0
        fi
        if ! grep -q "lock" <<<"$out" || [ $SECONDS -ge $deadline ]; then
            echo "$out" >&2
            return 1
        fi
        sleep 2
    done
}

# Removes the package if this stage installed it and it is still there.
cleanup() {
    if [ -n "$installed" ] && [ "$(dpkg-query -W -f='${db:Status-Status}' printertest 2>/dev/null)" != not-installed ]; then
        dpkg_run -r printertest >/dev/null || echo "package: could not remove printertest" >&2
    fi
}
trap cleanup EXIT

[ "$(id -u)" -eq 0 ] || stage_skip "not root: the package cannot be installed and removed (run as root)"
case $(dpkg-query -W -f='${db:Status-Status}' printertest 2>/dev/null || true) in
    ''|not-installed|config-files) ;;
    *)
    stage_skip "the package printertest is already installed on this machine; the test would replace" \
        "and remove it (remove it with dpkg -r printertest first)" ;;
esac

scripts/release
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' build/release-work/win32/CMakeCache.txt)
deb=build/release/printertest_${version}_$(dpkg-architecture -qDEB_HOST_ARCH).deb
zip=build/release/printertest-$version-win32.zip
[ -f "$deb" ] && [ -f "$zip" ] || fail "scripts/release made no $deb or no $zip"
(cd build/release && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not match the artefacts"

# --- The Windows zip.
name=printertest-$version-win32
listing=$(unzip -Z1 "$zip")
# The table lines of --list: a name, then its number ("ESC ...") or "-- lacks it"; a chart's file
# name has '-' for the '/' of a name (epson/katakana: epson-katakana.png).
tables=$(build/release-work/native/tools/receipt-view --list | awk '$2 == "ESC" || $2 == "--" { gsub("/", "-", $1); print $1 }' | LC_ALL=C sort)
[ -n "$tables" ] || fail "receipt-view --list names no table"
expected=$(printf '%s\n' "$name/printertest.exe" "$name/receipt-view.exe" "$name/README.txt" "$name/LICENSE.txt"
    printf "$name/charts/%s.png\n" $tables)
[ "$listing" = "$expected" ] || fail "the zip holds:"$'\n'"$listing"$'\n'"instead of:"$'\n'"$expected"
for text in README.txt LICENSE.txt; do
    unzip -p "$zip" "$name/$text" | perl -ne '$bad++ unless /\r\n\z/; END { exit($bad || $. == 0) }' ||
        fail "$text in the zip has lines without Windows line ends (or is empty)"
done
unzip -p "$zip" "$name/LICENSE.txt" | grep -q "@point-of-sale/codepage-encoder 3.0.2" ||
    fail "LICENSE.txt in the zip lacks the licence of the code-page data"
unzip -p "$zip" "$name/README.txt" | grep -q "^Version $version"$'\r'"\$" ||
    fail "README.txt in the zip does not name version $version"
unzip -p "$zip" "$name/printertest.exe" | cmp -s - build/release-work/win32/app/printertest.exe ||
    fail "the zip's printertest.exe is not the release build's"
again=build/release-work/win32-again
cmake -S . -B "$again" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$top/cmake/toolchain-mingw-i686.cmake" >/dev/null
cmake --build "$again" --target printertest -j"$(nproc 2>/dev/null || echo 2)" >/dev/null
cmp build/release-work/win32/app/printertest.exe "$again/app/printertest.exe" ||
    fail "a second build of printertest.exe (in $again) gives other bytes"
echo "package: the zip holds what it should; a second build gives the same printertest.exe"

# --- The Debian package: lintian.
lintian_rc=0
lintian_out=$(lintian --fail-on error "$deb" 2>&1) || lintian_rc=$?
lintian_out=$(grep -v '^running with root privileges' <<<"$lintian_out" || true)
[ $lintian_rc -eq 0 ] || fail "lintian reports errors:"$'\n'"$lintian_out"
echo "package: lintian: ${lintian_out:-no tags}"

# --- Install, use, remove.
mapfile -t files < <(dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|; s|/$||' | grep -v '^$')
existed=()
for f in "${files[@]}"; do
    [ -e "$f" ] && existed+=("$f")
done
installed=1
dpkg_run -i "$deb" || fail "dpkg -i $deb failed"
[ "$(dpkg-query -W -f='${Version}' printertest)" = "$version" ] || fail "the installed package is not version $version"
[ "$(receipt-view --version)" = "receipt-view (printertest) $version" ] ||
    fail "receipt-view --version says '$(receipt-view --version)', not version $version"
[ "$(printertest-vprinter --version)" = "printertest-vprinter (printertest) $version" ] ||
    fail "printertest-vprinter --version says '$(printertest-vprinter --version)', not version $version"
# Read whole before it is searched: grep -q stops reading at its match, and the writer's broken
# pipe would otherwise fail the pipeline.
help_text=$(printertest-vprinter --help)
grep -q '^usage: printertest-vprinter start DIR' <<<"$help_text" ||
    fail "printertest-vprinter --help gives no usage on standard output"

for page in printertest receipt-view printertest-vprinter; do
    path=$(man -w "$page") || fail "man -w finds no page $page"
    case $path in /usr/share/man/man1/"$page".1.gz) ;; *) fail "man -w $page gives $path" ;; esac
    warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$path" 2>&1 >/dev/null) ||
        fail "man cannot format $path: $warnings"
    [ -z "$warnings" ] || fail "man --warnings on $path:"$'\n'"$warnings"
done
echo "package: installed; man -w finds the three pages, without warnings"
grep -q "@point-of-sale/codepage-encoder 3.0.2" /usr/share/doc/printertest/copyright ||
    fail "/usr/share/doc/printertest/copyright lacks the licence of the code-page data"
charts=$(cd /usr/share/doc/printertest/charts && LC_ALL=C ls) || fail "the package has no /usr/share/doc/printertest/charts"
[ "$charts" = "$(printf '%s.png\n' $tables)" ] ||
    fail "/usr/share/doc/printertest/charts holds:"$'\n'"$charts"$'\n'"instead of a chart of each of:"$'\n'"$tables"
echo "package: a chart of each of the $(wc -l <<<"$tables") code tables in /usr/share/doc/printertest/charts"

e2e_started=$SECONDS
rc=0
PRINTERTEST_VPRINTER=/usr/bin/printertest-vprinter \
    tests/e2e/e2e.sh nine_pages /usr/bin/printertest /usr/bin/receipt-view || rc=$?
[ $rc -eq 77 ] && stage_skip "the end-to-end case cannot run on this machine (see above)"
[ $rc -eq 0 ] || fail "the installed package fails the end-to-end nine-page case"
echo "package: the installed commands pass the nine-page case in $((SECONDS - e2e_started)) s"

# The same case as an ordinary user, with Debian's plain PATH (scripts/lib/user.sh).
. scripts/lib/user.sh
make_user_folder
trap 'rm -rf "$user_work"; cleanup' EXIT
hand_user_folder_over
rc=0
PRINTERTEST_VPRINTER=/usr/bin/printertest-vprinter \
    as_user bash "$top/tests/e2e/e2e.sh" nine_pages /usr/bin/printertest /usr/bin/receipt-view || rc=$?
[ $rc -eq 0 ] || fail "the installed commands fail the nine-page case as $user"
echo "package: the installed commands pass the nine-page case as $user"

dpkg_run -r printertest || fail "dpkg -r printertest failed"
installed=
left=()
for f in "${files[@]}"; do
    [ -e "$f" ] || continue
    for e in "${existed[@]}"; do [ "$e" = "$f" ] && continue 2; done
    left+=("$f")
done
[ ${#left[@]} -eq 0 ] || fail "dpkg -r left behind: ${left[*]}"
echo "package: removed, nothing left; the stage took $((SECONDS - stage_started)) s"
