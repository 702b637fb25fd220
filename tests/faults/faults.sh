#!/usr/bin/env bash
# Fault tests: the real printertest in a tmux terminal against a private print server
# (scripts/vprinter), with the server stopped, hung, its queue disabled, rejecting, deleted or
# no longer the default, and with the terminal resized, hung up, interrupted or replaced by a
# pipe. Every case checks that the program neither crashes nor hangs, never lets a half page
# print as if it were whole, and leaves the terminal exactly as it found it.
#
#   faults.sh CASE PRINTERTEST SLOW_SEND_LIBRARY
#
# SLOW_SEND_LIBRARY is preloaded into the program where a fault must strike in the middle of a
# page: it slows each send to the print server down (slow_send.c). Exit 0 = passed, 77 =
# skipped (tmux or the print server is not installed), anything else = failed, with the
# screen, the server's log and the captured jobs printed.
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(cd "$here/../.." && pwd)
. "$top/tests/lib/screen.sh"
vprinter=$top/scripts/vprinter/vprinter

case_name=${1:?usage: faults.sh CASE PRINTERTEST SLOW_SEND_LIBRARY}
program=${2:-}
slow_send=${3:-}

step_timeout=10     # seconds for anything the program must do while the server answers
quick=4             # seconds the program may take to give up on a server that is gone
send_delay_ms=10    # delay of each send while a page is slowed down
slow_sends=400      # sends slowed down: the first run's open and the start of its page
prompt_text=": Press Enter to test Windows default printer."
failure_text="Windows default printer not available. Press Enter."

work=
tmux_socket=
session=faults
program_pid=

skip() {
    echo "SKIP: $*"
    exit 77
}

diagnostics() {
    [ -n "$work" ] || return 0
    if [ -n "$tmux_socket" ] && tmux -L "$tmux_socket" has-session -t "$session" 2>/dev/null; then
        echo "--- screen:"
        tmux -L "$tmux_socket" capture-pane -p -t "$session" 2>/dev/null | cat -A | sed 's/\$$//'
        echo "--- cursor: $(cursor)"
    fi
    [ -s "$work/exit" ] && echo "--- program exit status: $(cat "$work/exit")"
    [ -s "$work/stty.before" ] && echo "--- stty before: $(cat "$work/stty.before")"
    [ -s "$work/stty.after" ] && echo "--- stty after:  $(cat "$work/stty.after")"
    [ -s "$work/sends" ] && echo "--- sends to the server: $(cat "$work/sends")"
    local d
    for d in "$work/printer/capture" "$work/printer/capture2"; do
        if [ -d "$d" ]; then
            echo "--- $d:"
            ls -la "$d"
        fi
    done
    local log
    for log in "$work/vprinter.out" "$work/printer/log/error_log"; do
        if [ -s "$log" ]; then
            echo "--- $log (last 30 lines):"
            tail -n 30 "$log"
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
    if [ -n "$work" ] && [ -s "$work/printer/cupsd.pid" ]; then
        kill -CONT "$(cat "$work/printer/cupsd.pid")" 2>/dev/null
    fi
    [ -n "$tmux_socket" ] && tmux -L "$tmux_socket" kill-server 2>/dev/null
    if [ -n "$work" ]; then
        if [ -s "$work/program.pid" ]; then
            pid=$(cat "$work/program.pid")
            kill -0 "$pid" 2>/dev/null && kill -KILL "$pid" 2>/dev/null
        fi
        [ -s "$work/printer/cupsd.pid" ] && "$vprinter" stop "$work/printer" >/dev/null 2>&1
        rm -rf "$work"
    fi
}

# As wait_until, with a bound of its own in seconds.
wait_within() {
    local bound=$1
    shift
    local saved=$step_timeout
    step_timeout=$bound
    wait_until "$@"
    step_timeout=$saved
}

client() {
    (. "$work/printer/env" && "$@")
}

need_all() {
    command -v tmux >/dev/null 2>&1 || skip "tmux is not installed (Debian package tmux)"
    command -v cupsd >/dev/null 2>&1 || [ -x /usr/sbin/cupsd ] ||
        skip "cupsd is not installed (Debian package cups-daemon)"
    command -v lpadmin >/dev/null 2>&1 || skip "lpadmin is not installed (Debian package cups-client)"
    [ -x "$program" ] || fail "no program at '$program'"
    [ -f "$slow_send" ] || fail "no slow-send library at '$slow_send'"
    work=$(mktemp -d "${TMPDIR:-/tmp}/pt-faults.XXXXXX") || fail "cannot make a temporary folder"
    export TMUX_TMPDIR=$work
    "$vprinter" start "$work/printer" >"$work/vprinter.out" 2>&1 || fail "the virtual receipt printer did not start"
}

server_pid() {
    cat "$work/printer/cupsd.pid"
}

# Starts the program in a detached 80x25 tmux terminal in the printer's client environment.
# $1: "slow" to slow its sends down; $2: a shell word that feeds its input (default: the
# terminal). The pane's shell keeps `stty -g` from before and after the run, and the status.
start_program() {
    local mode=${1:-} input=${2:-}
    local preload=
    [ "$mode" = slow ] && preload="LD_PRELOAD='$slow_send' SLOW_SEND_DELAY_MS=$send_delay_ms SLOW_SEND_LIMIT=$slow_sends SLOW_SEND_COUNT='$work/sends'"
    tmux_socket=pt-faults-$$-$case_name
    cat >"$work/tmux.conf" <<EOF
set -g default-terminal screen
set -g remain-on-exit on
set -g history-limit 0
EOF
    {
        echo "trap ':' INT"
        echo ". '$work/printer/env'"
        echo "stty -g >'$work/stty.before'"
        if [ -n "$input" ]; then
            printf '%s | ' "$input"
        fi
        printf 'env %s bash -c %q pane %q %q\n' "$preload" 'echo $$ >"$1"; exec "$2"' "$work/program.pid" "$program"
        echo 'status=$?'
        echo "stty -g >'$work/stty.after'"
        echo "echo \$status >'$work/exit.part' && mv '$work/exit.part' '$work/exit'"
        # The shell stays, so that the terminal's state after the run can be read.
        echo "exec sleep 3600"
    } >"$work/pane"
    env -u TMUX TERM=screen LC_ALL=C.UTF-8 tmux -L "$tmux_socket" -f "$work/tmux.conf" \
        new-session -d -s "$session" -x 80 -y 25 "bash '$work/pane'" || fail "tmux could not start a session"
    wait_until "the program to start" test -s "$work/program.pid"
    program_pid=$(cat "$work/program.pid")
}

expect_prompt() {
    wait_until "prompt $1 at column 10, row 10" text_at 10 10 "Test$1$prompt_text"
    wait_until "the cursor after prompt $1" cursor_at 61,10
}

program_ended() {
    ! kill -0 "$program_pid" 2>/dev/null
}

sends_at_least() {
    [ "$(cat "$work/sends" 2>/dev/null || echo 0)" -ge "$1" ]
}

captured() {
    ls "${2:-$work/printer/capture}"/job-*.bin 2>/dev/null | wc -l
}

captured_at_least() {
    [ "$(captured "" "${2:-}")" -ge "$1" ]
}

# Every job captured in the folder is the whole test page, and there are exactly $1 of them.
expect_pages() {
    local n=$1 folder=${2:-$work/printer/capture} f size
    sleep 0.3
    [ "$(captured "" "$folder")" -eq "$n" ] || fail "expected $n pages in $folder, found $(captured "" "$folder")"
    for f in "$folder"/job-*.bin; do
        [ -e "$f" ] || continue
        size=$(stat -c %s "$f")
        [ "$size" -eq 3054 ] || fail "$(basename "$f") holds $size bytes: a page printed in part"
        [ "$(od -An -tx1 -N2 "$f" | tr -d ' ')" = 1b40 ] && [ "$(od -An -tx1 -j3052 "$f" | tr -d ' ')" = 1b69 ] ||
            fail "$(basename "$f") is not the test page"
    done
}

# The program ended with the status; the pane's shell has the terminal back exactly as before.
expect_end() {
    local status=$1 bound=${2:-$step_timeout}
    wait_within "$bound" "the program to end" program_ended
    wait_until "the pane's shell to record the end" test -s "$work/exit"
    [ "$(cat "$work/exit")" = "$status" ] || fail "exit status $(cat "$work/exit"), expected $status"
    expect_terminal_restored
}

expect_terminal_restored() {
    wait_until "the terminal settings after the run" test -s "$work/stty.after"
    [ "$(cat "$work/stty.after")" = "$(cat "$work/stty.before")" ] ||
        fail "the terminal settings changed: before $(cat "$work/stty.before"), after $(cat "$work/stty.after")"
    local flags
    flags=$(tmux -L "$tmux_socket" display -p -t "$session" '#{alternate_on} #{cursor_flag}')
    [ "$flags" = "0 1" ] || fail "the terminal was left on the alternate screen or without a cursor ($flags)"
}

# The failure message, then Enter ends the program with status 0.
expect_failure_message_and_end() {
    local bound=$1
    wait_within "$bound" "the failure message at column 13, row 13" text_at 13 13 "$failure_text"
    keys Enter
    expect_end 0
}

# Waits until a slowed-down page is under way: the open's requests are done and part of the
# page has gone to the server.
wait_mid_page() {
    wait_until "a page under way" sends_at_least "$1"
}

# --- cases: the print server ------------------------------------------------------------------

# The server is stopped before the run: the failure message, promptly; Enter ends the program.
case_server_stopped_before_run() {
    need_all
    start_program
    expect_prompt 1
    "$vprinter" stop "$work/printer" >>"$work/vprinter.out" 2>&1 || fail "cannot stop the server"
    keys Enter
    expect_failure_message_and_end $quick
    expect_pages 0
}

# The server is stopped while a page is being sent: the page is dropped, never printed in part;
# the program goes on to the next prompt at once, and the next run finds no printer.
case_server_stopped_mid_page() {
    need_all
    start_program slow
    expect_prompt 1
    keys Enter
    wait_mid_page 150
    "$vprinter" stop "$work/printer" >>"$work/vprinter.out" 2>&1 || fail "cannot stop the server"
    wait_within $quick "prompt 2 after the server went away" text_at 10 10 "Test2$prompt_text"
    keys Enter
    expect_failure_message_and_end $quick
    expect_pages 0
    # A server started again on the same spool prints nothing of the dropped page.
    "$vprinter" start "$work/printer" >>"$work/vprinter.out" 2>&1 || fail "the server did not start again"
    sleep 2
    expect_pages 0
}

# The server hangs (SIGSTOP) in the middle of a page: the program gives up within its time
# limits and goes on; once the server runs again, the page is printed whole or not at all.
case_server_hung_mid_page() {
    need_all
    start_program slow
    expect_prompt 1
    keys Enter
    wait_mid_page 150
    kill -STOP "$(server_pid)"
    local started=$SECONDS
    wait_within 40 "prompt 2 while the server hangs" text_at 10 10 "Test2$prompt_text"
    echo "the program gave up on the hung server after about $((SECONDS - started))s"
    kill -CONT "$(server_pid)"
    sleep 2
    local pages
    pages=$(captured)
    expect_pages "$pages"
    keys Enter
    wait_until "page 2 after the server came back" captured_at_least $((pages + 1))
    expect_prompt 3
    keys C-c
    expect_end 130 3
    expect_pages $((pages + 1))
}

# The server hangs (SIGSTOP) before the run: the program gives up within its time limits and
# shows the failure message.
case_server_hung_before_run() {
    need_all
    start_program
    expect_prompt 1
    kill -STOP "$(server_pid)"
    local started=$SECONDS
    keys Enter
    expect_failure_message_and_end 40
    echo "the failure message came after about $((SECONDS - started))s"
    kill -CONT "$(server_pid)"
    sleep 1
    expect_pages 0
}

# The queue stops taking pages between two runs (the command, e.g. cupsdisable or cupsreject,
# is run on it): the next run finds the printer unusable and shows the failure message at once;
# nothing is printed in part and no job is left on the server.
queue_unusable_between_runs() {
    need_all
    start_program
    expect_prompt 1
    keys Enter
    expect_prompt 2
    wait_until "page 1" captured_at_least 1
    client "$@" receipt || fail "$* failed"
    keys Enter
    expect_failure_message_and_end $quick
    expect_pages 1
    local open
    open=$(client lpstat -W not-completed -o 2>&1)
    [ -z "$open" ] || fail "jobs left open on the server: $open"
}

case_queue_disabled() {
    queue_unusable_between_runs cupsdisable
}

case_queue_rejecting() {
    queue_unusable_between_runs cupsreject
}

# The queue is deleted between two runs: the next run shows the failure message.
case_queue_deleted_between_runs() {
    need_all
    start_program
    expect_prompt 1
    keys Enter
    expect_prompt 2
    wait_until "page 1" captured_at_least 1
    client lpadmin -x receipt || fail "cannot delete the queue"
    keys Enter
    expect_failure_message_and_end $quick
    expect_pages 1
}

# The default printer changes between two runs: the next page goes to the new default.
case_default_changed_between_runs() {
    need_all
    mkdir -p "$work/printer/capture2"
    chmod 0755 "$work/printer/capture2"
    client lpadmin -p second -v "capture:$work/printer/capture2" -P "$top/scripts/vprinter/receipt.ppd" -E ||
        fail "cannot add the second queue"
    start_program
    expect_prompt 1
    keys Enter
    expect_prompt 2
    wait_until "page 1 on the first printer" captured_at_least 1
    client lpadmin -d second || fail "cannot make the second queue the default"
    keys Enter
    wait_until "page 2 on the new default" captured_at_least 1 "$work/printer/capture2"
    expect_prompt 3
    keys C-c
    expect_end 130 3
    expect_pages 1
    expect_pages 1 "$work/printer/capture2"
}

# --- cases: the terminal ----------------------------------------------------------------------

# The terminal is resized while a line is typed, down to a few columns and back: the program
# goes on, the page prints, the next prompt stands in its place, the terminal is restored.
case_resize_during_input() {
    need_all
    start_program
    expect_prompt 1
    keys -l "abc"
    wait_until "the echo 'abc'" text_at 61 10 "abc"
    local size
    for size in "40 25" "5 3" "1 1" "120 40" "80 25"; do
        tmux -L "$tmux_socket" resize-window -t "$session" -x "${size% *}" -y "${size#* }" ||
            fail "tmux resize-window $size failed"
        sleep 0.2
        kill -0 "$program_pid" 2>/dev/null || fail "the program ended after a resize to $size"
    done
    keys -l "d"
    keys Enter
    wait_until "page 1 after the resizes" captured_at_least 1
    expect_prompt 2
    keys C-c
    expect_end 130 3
    expect_pages 1
}

# The terminal hangs up (SIGHUP) while a page is being sent: the hang-up is the close event,
# whose end routine lets the page in progress finish, so the page prints whole or not at all;
# the program ends promptly and the terminal settings are as before.
case_hangup_mid_page() {
    need_all
    start_program slow
    expect_prompt 1
    keys Enter
    wait_mid_page 150
    kill -HUP "$program_pid"
    expect_end 129 $quick
    local pages
    pages=$(captured)
    [ "$pages" -le 1 ] || fail "$pages pages from one run"
    expect_pages "$pages"
    sleep 1
    expect_pages "$pages"
}

# Ctrl+C while a page is being sent: the program ends at once, the page is dropped.
case_ctrl_c_mid_page() {
    need_all
    start_program slow
    expect_prompt 1
    keys Enter
    wait_mid_page 150
    keys C-c
    expect_end 130 3
    expect_pages 0
    sleep 1
    expect_pages 0
}

# Input from a pipe that ends: a page for each line end, then the program ends by itself,
# whatever the last line held; the terminal (its output) is left as it was.
case_pipe_input_ends() {
    need_all
    start_program "" "printf '\\r\\r\\nabc'"
    expect_end 129 $step_timeout
    expect_pages 2
    local open
    open=$(client lpstat -W not-completed -o 2>&1)
    [ -z "$open" ] || fail "jobs left open on the server: $open"
}

trap cleanup EXIT
trap 'fail "interrupted"' INT TERM
declare -F "case_$case_name" >/dev/null || { echo "unknown case '$case_name'" >&2; exit 2; }
"case_$case_name"
echo "PASS: $case_name"
