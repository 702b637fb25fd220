#!/usr/bin/env bash
# End-to-end tests: the real printertest in a tmux terminal, keys sent as an operator types them,
# the screen read back, the pages read from the virtual receipt printer's capture folder and
# compared with the reference page kept beside this script (the harness: tests/lib/harness.sh).
#
#   e2e.sh CASE PRINTERTEST RECEIPT_VIEW
#
# CASE is one of the functions named case_* below. The virtual printer command is
# $PRINTERTEST_VPRINTER (default: scripts/vprinter/vprinter of this tree), so an installed
# program and printer command are tested as well, e.g.
#   PRINTERTEST_VPRINTER=/usr/bin/... e2e.sh nine_pages /usr/bin/printertest /usr/bin/receipt-view
# Exit 0 = passed, 77 = skipped (what the case needs is not installed; the line "SKIP: reason"
# says what), anything else = failed.
set -uo pipefail

case_name=${1:?usage: e2e.sh CASE PRINTERTEST RECEIPT_VIEW}
program=${2:-}
viewer=${3:-}
session=e2e
. "$(cd "$(dirname "${BASH_SOURCE[0]}")/../lib" && pwd)/harness.sh"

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
# a character, is echoed but changes nothing printed; the terminal is given back as it was.
case_nine_pages() {
    set_up_printer_case
    start_program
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
    expect_end 0
    expect_pages 9
    expect_no_open_job
}

# The print server answers but knows no default printer: after Enter the failure message at
# column 13, row 13, promptly; the program waits for Enter, then ends with exit status 0, having
# printed nothing, and gives the terminal back as it was. (A server that is down or goes away
# while the program runs is a case of the spooler's tests and of the fault tests.)
case_no_default_printer() {
    set_up_printer_case
    local out
    out=$(client lpadmin -x receipt 2>&1) || fail "cannot remove the queue: $out"
    [ -z "$(client lpstat -d 2>/dev/null | grep ': ')" ] || fail "a default destination is still set"
    start_program
    expect_prompt 1
    keys Enter
    expect_failure_dialogue $quick
    expect_pages 0
    expect_no_open_job
}

# Killing the terminal while the program waits at a prompt ends it, leaves the pages already
# printed whole and no job open, and takes the terminal away cleanly.
case_kill_pane() {
    set_up_printer_case
    start_program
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

# Stopped from outside at a prompt with text typed, and continued: the screen comes back as it
# was (prompt, typed text, cursor) even after the shell has put its own settings back and
# written over it, keys echo once, and Enter prints. SIGSTOP cannot be seen; SIGTSTP here is
# sent to a process whose shell has no job control, so the system does not stop it.
case_stopped_and_continued() {
    set_up_printer_case
    start_program
    local tty n=1 sig
    tty=$(tmux -L "$tmux_socket" display -p -t "$session" '#{pane_tty}')
    for sig in STOP TSTP; do
        expect_prompt "$n"
        keys -l "ab"
        wait_until "the echo 'ab'" text_at 61 10 "ab"
        kill -"$sig" "$program_pid" || fail "cannot send SIG$sig"
        if [ "$sig" = STOP ]; then
            wait_until "the program to stop" grep -q '^State:.*T' "/proc/$program_pid/status"
            # What a shell does when its job stops: its own settings back, its prompt written.
            stty "$(cat "$work/stty.before")" <"$tty" || fail "cannot set the terminal's settings"
            printf '\r\n[1]+ Stopped\r\n$ ' >"$tty"
            kill -CONT "$program_pid"
        fi
        wait_until "the typed text after prompt $n again" text_at 61 10 "ab"
        wait_until "prompt $n again" text_at 10 10 "Test$n$prompt_text"
        expect_blank_before 10 10
        wait_until "the cursor after the typed text" cursor_at 63,10
        [ -z "$(screen_row 11)$(screen_row 12)" ] || fail "the shell's text is still on the screen"
        keys -l "c"
        wait_until "one echo of 'c'" text_at 61 10 "abc"
        [ "$(screen_row 10 | cut -c65-)" = "" ] || fail "a key echoed twice: '$(screen_row 10)'"
        keys Enter
        n=$((n + 1))
        expect_pages $((n - 1))
    done
    expect_prompt "$n"
    keys C-c
    expect_end 130
    expect_no_open_job
}

# The standard streams redirected (output to a file, input from /dev/null): the dialogue is on
# the terminal all the same, Enter there prints, nothing goes to the file, and Ctrl+C gives the
# terminal back.
case_streams_redirected() {
    set_up_printer_case
    start_program bash -c 'exec "$0" >"$1" </dev/null' "$program" "$work/out"
    expect_prompt 1
    keys Enter
    expect_prompt 2
    expect_pages 1
    keys C-c
    expect_end 130
    [ ! -s "$work/out" ] || fail "the program wrote to its standard output: $(cat -A "$work/out")"
    expect_no_open_job
}

# Without a controlling terminal (setsid): one line on standard error, exit status 1 at once,
# and nothing at all sent to the print server (the trace holds no request, the server logged
# none).
case_no_terminal() {
    set_up_printer_case
    local log=$work/printer/log/access_log before
    before=$(stat -c %s "$log" 2>/dev/null || echo 0)
    start_program --setup "export PRINTERTEST_TRACE='$work/trace'" bash -c 'exec setsid "$0" 2>"$1"' \
        "$program" "$work/err"
    expect_end 1 $quick
    [ "$(wc -l <"$work/err")" -eq 1 ] && grep -q ': no terminal for the console (/dev/tty: ' "$work/err" ||
        fail "not one line that says there is no terminal: $(cat "$work/err")"
    grep -q ' request ' "$work/trace" && fail "the program sent requests: $(cat "$work/trace")"
    grep -q 'call AllocConsole() = FALSE' "$work/trace" || fail "the trace does not show the failed AllocConsole"
    [ "$(stat -c %s "$log" 2>/dev/null || echo 0)" = "$before" ] || fail "the server logged a request"
    expect_pages 0
}

# scripts/run on a machine where no printer is set up and none is named (no CUPS_SERVER, no
# client.conf, no lpoptions, no LPDEST or PRINTER): the virtual receipt printer takes the nine
# pages, one line says so, the nine receipts are shown, and the server is stopped after.
case_run_script() {
    need_tmux; need_print_server; need_program
    make_work
    history_limit=20000
    # The machine's own print server, if one runs, is asked for its default: one that has a
    # default printer would take the pages.
    mkdir -p "$work/no-client"
    local system_default
    system_default=$(env -u CUPS_SERVER -u LPDEST -u PRINTER HOME="$work/home" CUPS_SERVERROOT="$work/no-client" \
        timeout 10 lpstat -d 2>/dev/null | sed -n 's/^system default destination: //p')
    [ -z "$system_default" ] || skip "this machine's print server has a default printer ($system_default)"
    start_in_terminal "$(run_script_setup) CUPS_SERVERROOT='$work/no-client'" "$harness_top/scripts/run"
    local n
    for n in 1 2 3 4 5 6 7 8 9; do
        expect_prompt "$n"
        keys Enter
    done
    step_timeout=30
    expect_end 0
    local shown
    shown=$(all_output | sed -E ':a;N;$!ba;s/\n {4,}/ /g')
    grep -qx "Printed on the virtual receipt printer (no default printer in CUPS): 9 receipts" <<<"$shown" ||
        fail "scripts/run did not say it used the virtual receipt printer for 9 receipts:
$shown"
    [ "$(grep -Ec "^  page [1-9], job [0-9]+: printed$" <<<"$shown")" -eq 9 ] ||
        fail "scripts/run did not report nine printed pages"
    # Nine equal receipts: one is shown, and the run says the others are the same.
    [ "$(grep -c "^Receipt [1-9] of 9 (job-[0-9]*, \"EPOS\", 3054 bytes):" <<<"$shown")" -eq 1 ] ||
        fail "scripts/run did not show one receipt for nine equal ones"
    grep -qx "scripts/run: receipts 2 to 9 are the same, byte for byte, as receipt 1." <<<"$shown" ||
        fail "scripts/run did not say that the other receipts are the same"
    # Under PC437 the receipt shows the pound sign at 156 twice: the probe line and the table.
    [ "$(grep -c "│ASCII 156 £" <<<"$shown")" -eq 2 ] || fail "the receipt is not shown under PC437"
    [ -z "$(all_output | perl -CSD -lne 'print if length > 80')" ] || fail "scripts/run wrote lines wider than 80 columns"
    # Each receipt's image of the paper lies next to its bytes, and the run says so.
    local receipts
    receipts=$(cd "$(dirname "$program")/.." && pwd)/receipts
    [ "$(ls "$receipts"/job-*.png 2>/dev/null | wc -l)" -eq 9 ] ||
        fail "scripts/run did not leave nine receipt images in $receipts: $(ls "$receipts")"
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
    set_up_printer_case
    history_limit=2000
    start_program --setup "$(run_script_setup)" "$harness_top/scripts/run"
    local n
    for n in 1 2 3 4 5 6 7 8 9; do
        expect_prompt "$n"
        keys Enter
    done
    expect_end 0
    local shown
    shown=$(all_output | sed -E ':a;N;$!ba;s/\n {4,}/ /g')
    grep -qx "printertest-check: ready: the test pages will go to 'receipt'." <<<"$shown" ||
        fail "scripts/run did not name the default printer before the run:
$shown"
    grep -qx "Printed on CUPS's default printer 'receipt'" <<<"$shown" ||
        fail "scripts/run did not name the default printer:
$shown"
    grep -q "^Receipt " <<<"$shown" && fail "scripts/run showed receipts of a real printer"
    [ -z "$(ls -A "$work/tmp")" ] || fail "scripts/run made files for a virtual printer: $(ls -A "$work/tmp")"
    expect_pages 9
}

run_case
