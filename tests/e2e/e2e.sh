#!/usr/bin/env bash
# End-to-end tests: the real printertest in a tmux terminal, keys sent as an operator types them,
# the screen read back with capture-pane, the pages read from the virtual receipt printer's
# capture folder and compared with the reference page kept beside this script.
#
#   e2e.sh CASE PRINTERTEST RECEIPT_VIEW
#
# CASE is one of the functions named case_* below. Exit 0 = passed, 77 = skipped (what the case
# needs is not installed), anything else = failed (with the screen, the server's log and the
# captured jobs printed).
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(cd "$here/../.." && pwd)
. "$top/tests/lib/screen.sh"
vprinter=${PRINTERTEST_VPRINTER:-$top/scripts/vprinter/vprinter}
reference_hex=$here/reference_page.hex

case_name=${1:?usage: e2e.sh CASE PRINTERTEST RECEIPT_VIEW}
program=${2:-}
viewer=${3:-}

step_timeout=10     # seconds for any one thing the program or the spooler must do
prompt_text=": Press Enter to test Windows default printer."
failure_text="Windows default printer not available. Press Enter."

work=
tmux_socket=
session=e2e

skip() {
    echo "SKIP: $*"
    exit 77
}

# Prints what helps to see why a case failed: the screen, the spooler's view, the server's log.
diagnostics() {
    [ -n "$work" ] || return 0
    if [ -n "$tmux_socket" ] && tmux -L "$tmux_socket" has-session -t "$session" 2>/dev/null; then
        echo "--- screen:"
        tmux -L "$tmux_socket" capture-pane -p -t "$session" 2>/dev/null | cat -A | sed 's/\$$//'
        echo "--- cursor: $(tmux -L "$tmux_socket" display -p -t "$session" '#{cursor_x},#{cursor_y}' 2>/dev/null)"
    fi
    [ -s "$work/exit" ] && echo "--- program exit status: $(cat "$work/exit")"
    if [ -d "$work/printer/capture" ]; then
        echo "--- captured:"
        ls -la "$work/printer/capture"
    fi
    if [ -S "$work/printer/cups.sock" ]; then
        echo "--- jobs the server knows:"
        client lpstat -W all -o 2>&1 | head -20
    fi
    for log in "$work/vprinter.out" "$work/printer/log/error_log" "$work/printer/log/cupsd.out"; do
        if [ -s "$log" ]; then
            echo "--- $log (last 40 lines):"
            tail -n 40 "$log"
        fi
    done
}

fail() {
    echo "FAIL: $*"
    diagnostics
    exit 1
}

cleanup() {
    local pid
    if [ -n "$tmux_socket" ]; then
        tmux -L "$tmux_socket" kill-server 2>/dev/null || true
    fi
    if [ -n "$work" ]; then
        if [ -s "$work/program.pid" ]; then
            pid=$(cat "$work/program.pid")
            kill -0 "$pid" 2>/dev/null && kill -KILL "$pid" 2>/dev/null
        fi
        [ -s "$work/printer/cupsd.pid" ] && "$vprinter" stop "$work/printer" >/dev/null 2>&1
        rm -rf "$work"
    fi
}

# Runs a print client against the private server only.
client() {
    (. "$work/printer/env" && "$@")
}

need_tmux() {
    command -v tmux >/dev/null 2>&1 || skip "tmux is not installed (Debian package tmux)"
}

need_cupsd() {
    command -v cupsd >/dev/null 2>&1 || [ -x /usr/sbin/cupsd ] ||
        skip "cupsd is not installed (Debian package cups-daemon)"
    command -v lpadmin >/dev/null 2>&1 || skip "lpadmin is not installed (Debian package cups-client)"
}

need_program() {
    [ -x "$program" ] || fail "no program at '$program'"
}

make_work() {
    work=$(mktemp -d "${TMPDIR:-/tmp}/pt-e2e.XXXXXX") || fail "cannot make a temporary folder"
    # tmux keeps its server's socket in this folder, so it goes away with the rest.
    export TMUX_TMPDIR=$work
    perl -ne 's/#.*//; s/\s+//g; print pack("H*", $_)' "$reference_hex" >"$work/reference.bin" ||
        fail "cannot decode $reference_hex"
}

start_printer() {
    "$vprinter" start "$work/printer" >"$work/vprinter.out" 2>&1 ||
        fail "the virtual receipt printer did not start"
}

# Starts the program in a detached 80x25 tmux terminal, in the printer's client environment.
start_program() {
    start_in_terminal ". '$work/printer/env'" "$program"
}

# Starts a command in a detached 80x25 tmux terminal after the shell line setup; the pane's shell
# records the command's pid, its exit status and the terminal settings it left.
start_in_terminal() {
    local setup=$1
    shift
    tmux_socket=pt-e2e-$$-$case_name
    cat >"$work/tmux.conf" <<EOF
set -g default-terminal screen
set -g remain-on-exit on
set -g history-limit ${history_limit:-0}
EOF
    {
        # A shell trap (not an ignored signal) lets this shell outlive Ctrl+C while the
        # command it starts gets the default handling.
        echo "trap ':' INT"
        echo "$setup"
        printf 'bash -c %q pane %q' 'echo $$ >"$1"; shift; exec "$@"' "$work/program.pid"
        printf ' %q' "$@"
        echo
        echo 'status=$?'
        echo "stty -a >'$work/stty' 2>&1"
        echo "echo \$status >'$work/exit.part' && mv '$work/exit.part' '$work/exit'"
    } >"$work/pane"
    env -u TMUX TERM=screen LC_ALL=C.UTF-8 tmux -L "$tmux_socket" -f "$work/tmux.conf" \
        new-session -d -s "$session" -x 80 -y 25 "bash '$work/pane'" ||
        fail "tmux could not start a session"
    wait_until "the program to start" test -s "$work/program.pid"
    program_pid=$(cat "$work/program.pid")
}

# Waits for the prompt of test run n at column 10, row 10, with the cursor right after it.
expect_prompt() {
    local n=$1
    wait_until "prompt 'Test$n$prompt_text' at column 10, row 10" text_at 10 10 "Test$n$prompt_text"
    local row
    row=$(screen_row 10)
    [ -z "${row:0:10}" ] || [ "${row:0:10}" = "          " ] || fail "row 10 holds '${row:0:10}' before the prompt"
    wait_until "the cursor at column 61, row 10 after prompt $n" cursor_at 61,10
}

program_ended() {
    ! kill -0 "$program_pid" 2>/dev/null
}

jobs_captured() {
    ls "$work/printer/capture"/job-*.bin 2>/dev/null | wc -l
}

jobs_at_least() {
    [ "$(jobs_captured)" -ge "$1" ]
}

# Checks that exactly n jobs were captured and that each is the reference page titled "EPOS".
expect_pages() {
    local n=$1 f id
    wait_until "$n captured jobs" jobs_at_least "$n"
    sleep 0.3  # a job beyond the expected ones would show up by now
    [ "$(jobs_captured)" -eq "$n" ] || fail "expected $n jobs, found $(jobs_captured)"
    for f in "$work/printer/capture"/job-*.bin; do
        id=$(basename "$f" .bin)
        [ "$(cat "$work/printer/capture/$id.title" 2>/dev/null)" = EPOS ] ||
            fail "$id is titled '$(cat "$work/printer/capture/$id.title" 2>/dev/null)', not 'EPOS'"
        [ "$(stat -c %s "$f")" -eq 3054 ] || fail "$id holds $(stat -c %s "$f") bytes, not 3054"
        if ! cmp -s "$f" "$work/reference.bin"; then
            echo "--- first differing bytes of $id (offset, ours in octal, reference in octal):"
            cmp -l "$f" "$work/reference.bin" | head -10
            fail "$id differs from the reference page"
        fi
    done
    ls "$work/printer/capture"/.job-* >/dev/null 2>&1 && fail "a job was left half captured"
    return 0
}

# No job is left pending on the server: every job it knows has completed.
expect_no_open_job() {
    local open
    open=$(client lpstat -W not-completed -o 2>&1) || fail "lpstat failed: $open"
    [ -z "$open" ] || fail "jobs left open on the server: $open"
}

expect_exit_status() {
    wait_until "the program to end" program_ended
    wait_until "the program's exit status" test -s "$work/exit"
    [ "$(cat "$work/exit")" = "$1" ] || fail "exit status $(cat "$work/exit"), expected $1"
}

# --- cases -------------------------------------------------------------------------------------

# The reference page is what the page's description says, and the viewer shows it as a receipt.
case_reference() {
    make_work
    local ref=$work/reference.bin
    [ "$(grep -cv '^#' "$reference_hex")" -eq 237 ] || fail "the reference does not hold 237 writes"
    [ "$(stat -c %s "$ref")" -eq 3054 ] || fail "the reference page is not 3054 bytes"
    [ "$(od -An -tx1 -N2 "$ref" | tr -d ' ')" = 1b40 ] || fail "the page does not start with ESC @"
    [ "$(od -An -tx1 -j3052 "$ref" | tr -d ' ')" = 1b69 ] || fail "the page does not end with ESC i"
    [ "$(od -An -tx1 -j3044 -N8 "$ref" | tr -d ' ')" = 0a0a0a0a0a0a0a0a ] ||
        fail "eight line feeds do not precede the cut"
    [ -x "$viewer" ] || fail "no receipt viewer at '$viewer'"
    local shown
    shown=$("$viewer" --table pc437,wpc1252 "$ref") || fail "receipt-view failed on the reference page"
    local expect
    for expect in "│ASCII  35 £" "│ASCII 156 £" "│ASCII 163 ú" "│ASCII 156 œ" "│ASCII 163 £" \
        "│Kestrelmark Limited   01632 96 04 81" "partial cut" "│ASCII 255 ÿ"; do
        grep -qF -- "$expect" <<<"$shown" || fail "the viewer does not show '$expect':
$shown"
    done
    if grep -q '⟨\|\[ESC\|\[GS' <<<"$(echo "$shown" | cut -d'│' -f2)"; then
        fail "the viewer shows unknown bytes in the PC437 column of the reference page"
    fi
}

# Nine Enters give nine pages; the terminal carries the program's title; each prompt stands at
# column 10, row 10 with its run's digit; text typed before Enter, with Backspace and keys without
# a character, is echoed but changes nothing printed.
case_nine_pages() {
    need_tmux; need_cupsd; need_program
    make_work; start_printer; start_program
    local n
    for n in 1 2 3 4 5 6 7 8 9; do
        expect_prompt "$n"
        case $n in
            1)
                local title
                title=$(tmux -L "$tmux_socket" display -p -t "$session" '#{pane_title}')
                [ "$title" = "Windows default printer ASCII character set" ] ||
                    fail "the terminal's title is '$title'"
                ;;
            2)
                keys -l "hello"
                keys BSpace BSpace
                wait_until "the echo 'hel' after the prompt" text_at 61 10 "hel"
                wait_until "the cursor at column 64 after the backspaces" cursor_at 64,10
                [ "$(screen_row 10 | cut -c65-)" = "" ] || fail "erased characters still on screen: '$(screen_row 10)'"
                ;;
            5)
                keys -l "x#9 \$"
                keys Left F1 Home Up
                keys -l "yz"
                keys BSpace
                wait_until "the echo 'x#9 \$y' after the prompt" text_at 61 10 "x#9 \$y"
                ;;
        esac
        keys Enter
    done
    expect_exit_status 0
    expect_pages 9
    expect_no_open_job
}

# With no default printer: the failure message at column 13, row 13; Enter ends the program with
# exit status 0 and nothing printed.
no_default_printer_run() {
    start_program
    expect_prompt 1
    keys Enter
    wait_until "the failure message at column 13, row 13" text_at 13 13 "$failure_text"
    wait_until "the cursor at column 64, row 13" cursor_at 64,13
    local row
    row=$(screen_row 13)
    [ "${row:0:13}" = "             " ] || [ -z "${row:0:13}" ] || fail "row 13 holds '${row:0:13}' before the message"
    program_ended && fail "the program ended before the failure message was acknowledged"
    keys Enter
    expect_exit_status 0
    [ "$(jobs_captured)" -eq 0 ] || fail "a job was printed"
}

case_no_default_printer() {
    need_tmux; need_cupsd; need_program
    make_work; start_printer
    local out
    out=$(client lpadmin -x receipt 2>&1) || fail "cannot remove the queue: $out"
    [ -z "$(client lpstat -d 2>/dev/null | grep ': ')" ] || fail "a default destination is still set"
    no_default_printer_run
    expect_no_open_job
}

# The print server is down: the same as no default printer, and no call waits for long.
case_server_down() {
    need_tmux; need_cupsd; need_program
    make_work; start_printer
    "$vprinter" stop "$work/printer" >>"$work/vprinter.out" 2>&1 || fail "cannot stop the print server"
    no_default_printer_run
}

# Killing the terminal while the program waits at a prompt ends it, leaves the pages already
# printed whole and no job open, and takes the terminal away cleanly.
case_kill_pane() {
    need_tmux; need_cupsd; need_program
    make_work; start_printer; start_program
    expect_prompt 1
    keys Enter
    expect_prompt 2
    keys Enter
    expect_prompt 3
    keys -l "abc"
    wait_until "the echo 'abc'" text_at 61 10 "abc"
    tmux -L "$tmux_socket" kill-pane -t "$session" || fail "tmux kill-pane failed"
    wait_until "the program to end after its terminal went away" program_ended
    ! tmux -L "$tmux_socket" has-session -t "$session" 2>/dev/null || fail "the terminal is still there"
    expect_pages 2
    expect_no_open_job
}

# Ctrl+C at a prompt ends the program at once: no further page, the terminal's settings restored.
case_ctrl_c() {
    need_tmux; need_cupsd; need_program
    make_work; start_printer; start_program
    expect_prompt 1
    keys Enter
    expect_prompt 2
    keys -l "abc"
    keys C-c
    local saved=$step_timeout
    step_timeout=3
    wait_until "the program to end at once after Ctrl+C" program_ended
    wait_until "the pane's shell to record the end" test -s "$work/exit"
    step_timeout=$saved
    # Like any program that Ctrl+C ends, it dies of SIGINT: the shell reports 128 + 2.
    [ "$(cat "$work/exit")" = 130 ] || fail "exit status $(cat "$work/exit") after Ctrl+C, expected 130 (SIGINT)"
    grep -qE '(^|[ ;])icanon' "$work/stty" && grep -qE '(^|[ ;])echo( |$)' "$work/stty" ||
        fail "the terminal was left without line editing or echo: $(cat "$work/stty")"
    expect_pages 1
    expect_no_open_job
}

# scripts/run on a machine without a default printer: the virtual receipt printer takes the
# nine pages, one line says so, the nine receipts are shown, and the server is stopped after.
case_run_script() {
    need_tmux; need_cupsd; need_program
    make_work
    local build
    build=$(cd "$(dirname "$program")/.." && pwd)
    mkdir -p "$work/tmp" "$work/home"
    history_limit=20000
    start_in_terminal "export PRINTERTEST_BUILD_DIR='$build' PRINTERTEST_NO_BUILD=1 TMPDIR='$work/tmp' \\
HOME='$work/home' CUPS_SERVER='$work/no-server.sock'; unset LPDEST PRINTER" "$top/scripts/run"
    local n
    for n in 1 2 3 4 5 6 7 8 9; do
        expect_prompt "$n"
        keys Enter
    done
    step_timeout=30
    expect_exit_status 0
    local shown
    shown=$(tmux -L "$tmux_socket" capture-pane -p -J -S - -E - -t "$session")
    grep -qx "Printed on the virtual receipt printer (no default printer in CUPS): 9 receipts" <<<"$shown" ||
        fail "scripts/run did not say it used the virtual receipt printer for 9 receipts:
$shown"
    [ "$(grep -c "^Receipt [1-9] of 9 (job-[0-9]*, \"EPOS\", 3054 bytes):" <<<"$shown")" -eq 9 ] ||
        fail "scripts/run did not show nine receipts"
    # Under PC437 each receipt shows the pound sign at 156 twice: the probe line and the table.
    [ "$(grep -c "│ASCII 156 £" <<<"$shown")" -eq 18 ] || fail "the receipts are not shown under PC437"
    # Each receipt's image of the paper lies next to its bytes, and the run says so.
    [ "$(ls "$build/receipts"/job-*.png 2>/dev/null | wc -l)" -eq 9 ] ||
        fail "scripts/run did not leave nine receipt images in $build/receipts: $(ls "$build/receipts")"
    grep -q "images of the paper as printed .* are next to them, as job-N.png$" <<<"$shown" ||
        fail "scripts/run did not say where the receipt images are"
    [ -z "$(ls -A "$work/tmp")" ] || fail "scripts/run left files behind: $(ls -A "$work/tmp")"
    local proc
    for proc in /proc/[0-9]*; do
        [ "$(cat "$proc/comm" 2>/dev/null)" = cupsd ] && tr '\0' ' ' <"$proc/cmdline" 2>/dev/null | grep -qF "$work/tmp" &&
            fail "the print server of the run is still there (pid ${proc#/proc/})"
    done
    return 0
}

# scripts/run where CUPS has a default printer (here a private server stands for the user's own):
# the pages go there, one line names it, and no virtual printer is started.
case_run_script_default_printer() {
    need_tmux; need_cupsd; need_program
    make_work; start_printer
    local build
    build=$(cd "$(dirname "$program")/.." && pwd)
    mkdir -p "$work/tmp"
    history_limit=2000
    start_in_terminal ". '$work/printer/env'; export PRINTERTEST_BUILD_DIR='$build' PRINTERTEST_NO_BUILD=1 \\
TMPDIR='$work/tmp'" "$top/scripts/run"
    local n
    for n in 1 2 3 4 5 6 7 8 9; do
        expect_prompt "$n"
        keys Enter
    done
    expect_exit_status 0
    local shown
    shown=$(tmux -L "$tmux_socket" capture-pane -p -J -S - -E - -t "$session")
    grep -qx "Printed on CUPS's default printer 'receipt'" <<<"$shown" ||
        fail "scripts/run did not name the default printer:
$shown"
    grep -q "^Receipt " <<<"$shown" && fail "scripts/run showed receipts of a real printer"
    [ -z "$(ls -A "$work/tmp")" ] || fail "scripts/run made files for a virtual printer: $(ls -A "$work/tmp")"
    expect_pages 9
}

trap cleanup EXIT
trap 'fail "interrupted"' INT TERM
declare -F "case_$case_name" >/dev/null || { echo "unknown case '$case_name'" >&2; exit 2; }
"case_$case_name"
echo "PASS: $case_name"
