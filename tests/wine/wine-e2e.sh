#!/usr/bin/env bash
# Runs the Windows program on Wine, end to end, against the virtual receipt printer:
#   wine-e2e.sh BUILD_ROOT
# BUILD_ROOT holds the cross builds (BUILD_ROOT/i686 is made by the caller; BUILD_ROOT/x86_64 is
# made here when needed). Two runs in a throwaway prefix:
#   1. print server unreachable: the prompt at column 10, row 10; Enter; the failure message at
#      column 13, row 13; Enter; the program ends with exit code 0;
#   2. virtual receipt printer up: nine prompts, nine Enters, nine jobs titled "EPOS", each
#      exactly the reference test page; the program ends with exit code 0.
# The viewer receipt-view.exe runs beside each: with no print server, and with a default
# printer that does not exist, --print-sample ends with 1 and a line saying why nothing was
# printed; with the virtual printer up, a table the family lacks ends with 1 and no job, and
# otherwise it sends one job that is byte for byte the page --sample writes, and names the
# printer and the byte count.
# The 32-bit program runs on 32-bit Wine. A kernel that cannot execute 32-bit x86 code cannot run
# 32-bit Wine: then the 64-bit build of the same sources runs on 64-bit Wine instead, and the
# script says so. When Wine cannot be installed the runs are skipped: a line "SKIP: reason", exit 77.
# Every wait is bounded; cupsd, wineserver and tmux are stopped by their own ids.
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build_root=$(cd "${1:?usage: wine-e2e.sh BUILD_ROOT}" && pwd)
reference_hex=$top/tests/e2e/reference_page.hex
vprinter=$top/scripts/vprinter/vprinter
. "$top/scripts/lib/packages.sh"

prompt_rest=": Press Enter to test Windows default printer."
failure_message="Windows default printer not available. Press Enter."
document_title=EPOS
runs=9

# Bounds, in seconds.
prefix_timeout=300     # creating the Wine prefix
start_timeout=90       # from starting the program to its first prompt
step_timeout=60        # from a key to the screen or job it leads to
exit_timeout=60        # from the last Enter to the program's end
stop_timeout=15        # for each process to end when stopped

say() { echo "wine-e2e: $*"; }
skip() {
    echo "SKIP: $*"
    keep_work=0
    exit 77
}

# ---- Which Wine: 32-bit when this kernel runs 32-bit x86 code --------------------------------

# True when the kernel executes a 32-bit x86 ELF program: a 93-byte one that only calls exit(0).
kernel_runs_i386() {
    local probe=$1/i386-probe
    printf '\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00' >"$probe"
    printf '\x02\x00\x03\x00\x01\x00\x00\x00\x54\x80\x04\x08\x34\x00\x00\x00' >>"$probe"
    printf '\x00\x00\x00\x00\x00\x00\x00\x00\x34\x00\x20\x00\x01\x00\x00\x00\x00\x00\x00\x00' >>"$probe"
    printf '\x01\x00\x00\x00\x00\x00\x00\x00\x00\x80\x04\x08\x00\x80\x04\x08' >>"$probe"
    printf '\x5d\x00\x00\x00\x5d\x00\x00\x00\x05\x00\x00\x00\x00\x10\x00\x00' >>"$probe"
    printf '\xb8\x01\x00\x00\x00\x31\xdb\xcd\x80' >>"$probe"
    chmod +x "$probe"
    "$probe" 2>/dev/null
}

work=$(mktemp -d "${TMPDIR:-/tmp}/wine-e2e.XXXXXX")
# The tmux server's socket lives in the work folder, under a name of its own.
export TMUX_TMPDIR=$work
tmux_socket=wine-e2e-$$
tmux_pid=
wineserver_pid=
prefix=$work/prefix
vprinter_dir=$work/vp
vprinter_up=0
keep_work=1

# Stops what this script started, each by its own id, every wait bounded.
cleanup() {
    set +e
    if [ -n "$tmux_pid" ]; then
        tmux -L "$tmux_socket" kill-server 2>/dev/null
        wait_gone "$tmux_pid" || kill -KILL "$tmux_pid" 2>/dev/null
    fi
    if [ -d "$prefix" ]; then
        find_wineserver
        WINEPREFIX=$prefix timeout "$stop_timeout" wineserver -k 2>/dev/null
        if [ -n "$wineserver_pid" ]; then
            wait_gone "$wineserver_pid" || kill -KILL "$wineserver_pid" 2>/dev/null
        fi
    fi
    [ "$vprinter_up" -eq 1 ] && "$vprinter" stop "$vprinter_dir" >/dev/null
    if [ "$keep_work" -eq 1 ]; then
        say "work folder kept for inspection: $work"
    else
        rm -rf "$work"
    fi
}
trap cleanup EXIT

# Waits up to stop_timeout seconds for process $1 to end; false if it is still there.
wait_gone() {
    local deadline=$((SECONDS + stop_timeout))
    while kill -0 "$1" 2>/dev/null; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.2
    done
}

# Finds the pid of this prefix's wineserver, if one runs: the process whose working folder is
# the server folder that Wine names after the prefix's device and inode numbers.
find_wineserver() {
    local dev ino name pid
    wineserver_pid=
    read -r dev ino < <(stat -c '%d %i' "$prefix" 2>/dev/null) || return 0
    name=server-$(printf '%x-%x' "$dev" "$ino")
    for pid in /proc/[0-9]*; do
        case $(readlink "$pid/cwd" 2>/dev/null) in
            */"$name")
                wineserver_pid=${pid#/proc/}
                return 0
                ;;
        esac
    done
}

fail() {
    say "FAIL: $*" >&2
    exit 1
}

[ -f "$reference_hex" ] || fail "the reference page's description $reference_hex is missing"
[ -x "$vprinter" ] || fail "the virtual receipt printer $vprinter is missing"

if kernel_runs_i386 "$work"; then
    arch=i686
else
    arch=x86_64
    say "this kernel cannot execute 32-bit x86 programs, so 32-bit Wine cannot run here;"
    say "running the 64-bit build of the same sources on 64-bit Wine instead"
fi

# ---- Install Wine, and for the 64-bit run the 64-bit cross build -----------------------------
started=$SECONDS
if [ "$arch" = i686 ]; then
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        [ "$(id -u)" -eq 0 ] || skip "the i386 architecture is not enabled and this is not root"
        dpkg --add-architecture i386
        unset PRINTERTEST_APT_UPDATED
    fi
    dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null | grep -q 'install ok installed' ||
        unset PRINTERTEST_APT_UPDATED
    need_packages wine wine32:i386 libcups2:i386 tmux ||
        skip "Wine's 32-bit runtime (wine, wine32:i386, libcups2:i386) cannot be installed"
    export WINEARCH=win32
    exe=$build_root/i686/app/printertest.exe
    viewer=$build_root/i686/tools/receipt-view.exe
else
    need_packages wine wine64 libcups2 tmux ||
        skip "64-bit Wine (wine, wine64, libcups2) cannot be installed"
    need_packages g++-mingw-w64-x86-64-win32 binutils-mingw-w64-x86-64 ||
        skip "the 64-bit MinGW-w64 cross compiler cannot be installed"
    export WINEARCH=win64
    exe=$build_root/x86_64/app/printertest.exe
    viewer=$build_root/x86_64/tools/receipt-view.exe
fi
say "installing took $((SECONDS - started)) s"
# The 64-bit run names the 64-bit loader: Debian's "wine" prefers the 32-bit one when both are
# installed, and that one cannot start on such a kernel.
wine=wine
if [ "$arch" = x86_64 ]; then
    for loader in /usr/lib/wine/wine64 "$(command -v wine64 || true)"; do
        if [ -n "$loader" ] && [ -x "$loader" ]; then
            wine=$loader
            export WINELOADER=$loader
            break
        fi
    done
fi
command -v "$wine" >/dev/null || skip "no Wine loader found after installing Wine"

if [ "$arch" = x86_64 ]; then
    started=$SECONDS
    cmake -S "$top" -B "$build_root/x86_64" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$top/tests/wine/toolchain-mingw-x86_64.cmake" >/dev/null
    cmake --build "$build_root/x86_64" --target printertest receipt-view -j"$(nproc 2>/dev/null || echo 2)" >/dev/null
    say "64-bit cross build took $((SECONDS - started)) s"
fi
[ -f "$exe" ] || fail "no program at $exe"
[ -f "$viewer" ] || fail "no viewer at $viewer"

# ---- The reference page, from its hex description ---------------------------------------------
reference=$work/reference.bin
for byte in $(sed 's/#.*//' "$reference_hex"); do
    printf "\\x$byte"
done >"$reference"
[ "$(stat -c %s "$reference")" -eq 3054 ] || fail "the reference page from $reference_hex is not 3054 bytes"

# ---- A throwaway prefix, a client that sees no print server -----------------------------------
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export HOME=$work/home CUPS_SERVER=$work/no-server.sock
unset DISPLAY WAYLAND_DISPLAY LPDEST PRINTER CUPS_SERVERROOT
mkdir -p "$HOME"
started=$SECONDS
timeout "$prefix_timeout" "$wine" wineboot --init >"$work/wineboot.log" 2>&1 ||
    fail "creating the Wine prefix failed or took over $prefix_timeout s; see $work/wineboot.log"
say "creating the prefix took $((SECONDS - started)) s"

# ---- Driving the program in tmux -------------------------------------------------------------
exit_file=

# Starts the program in a fresh 80x25 tmux session; its exit code goes to a file. The command
# line is run by /bin/sh, named here, not by the login shell of the account.
start_program() {
    exit_file=$work/exit-$1
    rm -f "$exit_file"
    tmux -L "$tmux_socket" -f /dev/null new-session -d -s wine -x 80 -y 25 \
        /bin/sh -c "'$wine' '$exe' 2>'$work/wine-$1.log'; echo \$? >'$exit_file'"
    tmux_pid=$(tmux -L "$tmux_socket" display-message -p '#{pid}')
}

# The non-blank rows of the screen, each as "row:text" (rows from 0; tmux drops trailing spaces).
screen_rows() {
    tmux -L "$tmux_socket" capture-pane -p -t wine 2>/dev/null | awk 'NF { print NR - 1 ":" $0 }'
}

# One expected screen row: row, column, text.
row_at() {
    printf '%d:%*s%s\n' "$1" "$2" '' "$3"
}

# Waits up to $1 seconds until the screen's non-blank rows are exactly $2.
expect_screen() {
    local deadline=$((SECONDS + $1)) want=$2 got
    while :; do
        got=$(screen_rows)
        [ "$got" = "$want" ] && return 0
        if [ "$SECONDS" -ge "$deadline" ]; then
            say "expected screen rows:" >&2
            printf '%s\n' "$want" >&2
            say "actual screen rows:" >&2
            printf '%s\n' "$got" >&2
            fail "$3"
        fi
        sleep 0.3
    done
}

# Waits up to $1 seconds for the program to end; checks its exit code is 0.
expect_exit_0() {
    local deadline=$((SECONDS + $1))
    while [ ! -s "$exit_file" ]; do
        [ "$SECONDS" -lt "$deadline" ] || fail "$2: the program did not end within $1 s"
        sleep 0.3
    done
    local code
    code=$(cat "$exit_file")
    [ "$code" = 0 ] || fail "$2: exit code $code, expected 0"
    wait_gone "$tmux_pid" || true
    tmux_pid=
}

# Number of complete jobs the virtual printer has captured.
captured_jobs() {
    find "$vprinter_dir/capture" -maxdepth 1 -name 'job-*.bin' 2>/dev/null | wc -l
}

# ---- Run 1: print server unreachable ----------------------------------------------------------
started=$SECONDS
start_program unreachable
prompt1=$(row_at 10 10 "Test1$prompt_rest")
expect_screen "$start_timeout" "$prompt1" "unreachable server: first prompt"
tmux -L "$tmux_socket" send-keys -t wine Enter
expect_screen "$step_timeout" "$prompt1"$'\n'"$(row_at 13 13 "$failure_message")" \
    "unreachable server: failure message after Enter"
tmux -L "$tmux_socket" send-keys -t wine Enter
expect_exit_0 "$exit_timeout" "unreachable server"
say "ok: server unreachable: prompt at column 10, row 10; failure message at column 13, row 13; ends with 0 after Enter ($((SECONDS - started)) s)"

# The viewer's --print-sample with no printer to reach: exit 1, one line on its error output
# saying nothing was printed, nothing on its standard output.
viewer_status=0
timeout "$exit_timeout" "$wine" "$viewer" --print-sample cp437 >"$work/viewer-unreachable.out" \
    2>"$work/viewer-unreachable.err" || viewer_status=$?
[ "$viewer_status" -eq 1 ] || fail "unreachable server: receipt-view.exe --print-sample ended with $viewer_status, expected 1"
# The program's text output ends its lines with CR LF, as on Windows.
viewer_error=$(tr -d '\r' <"$work/viewer-unreachable.err" | grep '^receipt-view: ' || true)
[ "$(wc -l <<<"$viewer_error")" -eq 1 ] && grep -q 'printer.*nothing was printed$' <<<"$viewer_error" ||
    fail "unreachable server: receipt-view.exe --print-sample said '$(cat "$work/viewer-unreachable.err")'"
[ ! -s "$work/viewer-unreachable.out" ] || fail "unreachable server: receipt-view.exe --print-sample wrote to its output"
say "ok: server unreachable: receipt-view.exe --print-sample ends with 1: $viewer_error"

# A default printer that the spooler does not know: the line names it and says it cannot be
# opened. The setting goes again before the next run.
"$wine" reg add 'HKCU\Software\Microsoft\Windows NT\CurrentVersion\Windows' /v Device /d 'No Such Printer,winspool,LPT1:' /f \
    >/dev/null 2>&1 || fail "setting a default printer that does not exist failed"
viewer_status=0
timeout "$exit_timeout" "$wine" "$viewer" --print-sample cp437 >"$work/viewer-unknown.out" \
    2>"$work/viewer-unknown.err" || viewer_status=$?
"$wine" reg delete 'HKCU\Software\Microsoft\Windows NT\CurrentVersion\Windows' /v Device /f >/dev/null 2>&1 ||
    fail "removing the default printer that does not exist failed"
viewer_error=$(tr -d '\r' <"$work/viewer-unknown.err" | grep '^receipt-view: ' || true)
[ "$viewer_status" -eq 1 ] && [ "$(wc -l <<<"$viewer_error")" -eq 1 ] &&
    grep -q "cannot open the default printer 'No Such Printer'.*nothing was printed$" <<<"$viewer_error" ||
    fail "unknown printer: receipt-view.exe --print-sample ended with $viewer_status: '$(cat "$work/viewer-unknown.err")'"
say "ok: unknown default printer: receipt-view.exe --print-sample ends with 1: $viewer_error"

# ---- Run 2: nine jobs on the virtual receipt printer -------------------------------------------
"$vprinter" start "$vprinter_dir" >"$work/vprinter.log" 2>&1 || {
    cat "$work/vprinter.log" >&2
    fail "the virtual receipt printer did not start"
}
vprinter_up=1
. "$vprinter_dir/env"

started=$SECONDS
start_program printer
for n in $(seq 1 "$runs"); do
    timeout=$step_timeout
    [ "$n" -gt 1 ] || timeout=$start_timeout
    expect_screen "$timeout" "$(row_at 10 10 "Test$n$prompt_rest")" "printer: prompt of test run $n"
    [ "$(captured_jobs)" -eq $((n - 1)) ] || fail "printer: $(captured_jobs) jobs before Enter number $n"
    tmux -L "$tmux_socket" send-keys -t wine Enter
    deadline=$((SECONDS + step_timeout))
    until [ "$(captured_jobs)" -ge "$n" ]; do
        [ "$SECONDS" -lt "$deadline" ] || fail "printer: no job $n within $step_timeout s of Enter number $n"
        sleep 0.3
    done
done
expect_exit_0 "$exit_timeout" "printer"

jobs=$(captured_jobs)
[ "$jobs" -eq "$runs" ] || fail "printer: $jobs jobs captured, expected $runs"
for bin in "$vprinter_dir"/capture/job-*.bin; do
    title=$(cat "${bin%.bin}.title")
    [ "$title" = "$document_title" ] || fail "printer: $(basename "$bin") is titled '$title', not '$document_title'"
    cmp "$bin" "$reference" >&2 || fail "printer: $(basename "$bin") is not the reference page"
done
say "ok: printer: nine prompts at column 10, row 10; nine jobs titled $document_title, each the reference page; ends with 0 ($((SECONDS - started)) s)"

# A family without a number for the table: exit 1 with the reason, and no job on the printer.
viewer_status=0
timeout "$exit_timeout" "$wine" "$viewer" --print-sample pc850 --family star-prnt >/dev/null \
    2>"$work/viewer-family.err" || viewer_status=$?
[ "$viewer_status" -eq 1 ] && tr -d '\r' <"$work/viewer-family.err" | grep -q '^receipt-view: the star-prnt family has no number for' ||
    fail "printer: --print-sample of a table the family lacks ended with $viewer_status: '$(cat "$work/viewer-family.err")'"
[ "$(captured_jobs)" -eq "$runs" ] || fail "printer: --print-sample of a table the family lacks sent a job"
say "ok: printer: --print-sample of a table the family lacks ends with 1 and prints nothing"

# The viewer's --print-sample on the same printer: one more job, titled as the viewer's, the
# very bytes --sample writes for the same table and family.
timeout "$exit_timeout" "$wine" "$viewer" --sample pc850 --family xprinter -o "$work/sample.bin" >/dev/null 2>&1 ||
    fail "receipt-view.exe --sample pc850 --family xprinter -o FILE failed"
timeout "$exit_timeout" "$wine" "$viewer" --print-sample pc850 --family xprinter >"$work/viewer-printer.out" \
    2>"$work/viewer-printer.err" || fail "printer: receipt-view.exe --print-sample failed: $(cat "$work/viewer-printer.err")"
deadline=$((SECONDS + step_timeout))
until [ "$(captured_jobs)" -ge $((runs + 1)) ]; do
    [ "$SECONDS" -lt "$deadline" ] || fail "printer: no job within $step_timeout s of receipt-view.exe --print-sample"
    sleep 0.3
done
sample_job=$(ls -t "$vprinter_dir"/capture/job-*.bin | head -n 1)
[ "$(cat "${sample_job%.bin}.title")" = "receipt-view sample" ] || fail "printer: the sample job is titled '$(cat "${sample_job%.bin}.title")'"
cmp "$sample_job" "$work/sample.bin" >&2 || fail "printer: the printed sample is not the page --sample writes"
sample_bytes=$(stat -c %s "$work/sample.bin")
viewer_line=$(tr -d '\r' <"$work/viewer-printer.out")
grep -q "($sample_bytes bytes)\|, $sample_bytes bytes)" <<<"$viewer_line" && [ "$(wc -l <"$work/viewer-printer.out")" -eq 1 ] ||
    fail "printer: receipt-view.exe --print-sample said '$viewer_line'"
say "ok: printer: receipt-view.exe --print-sample sent the page --sample writes ($sample_bytes bytes): $viewer_line"
say "the $arch program passed on Wine ($("$wine" --version 2>/dev/null))"
keep_work=0
