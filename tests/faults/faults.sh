#!/usr/bin/env bash
# Fault tests: the real printertest in a tmux terminal against a private print server, with the
# server stopped or hung, its queue disabled, rejecting, deleted or no longer the default, and
# with the terminal resized, hung up, interrupted or replaced by a pipe. Every case checks that
# the program neither crashes nor hangs, never lets a half page print as if it were whole, and
# leaves the terminal exactly as it found it (the harness: tests/lib/harness.sh).
#
#   faults.sh CASE PRINTERTEST SLOW_SEND_LIBRARY
#
# SLOW_SEND_LIBRARY is preloaded into the program where a fault must strike in the middle of a
# page: it slows each send to the print server down (slow_send.c). The virtual printer command
# is $PRINTERTEST_VPRINTER (default: scripts/vprinter/vprinter of this tree). Exit 0 = passed,
# 77 = skipped (the line "SKIP: reason" says what is missing), anything else = failed.
set -uo pipefail

case_name=${1:?usage: faults.sh CASE PRINTERTEST SLOW_SEND_LIBRARY}
program=${2:-}
slow_send=${3:-}
session=faults
. "$(cd "$(dirname "${BASH_SOURCE[0]}")/../lib" && pwd)/harness.sh"

send_delay_ms=10    # delay of each send while a page is slowed down
slow_sends=400      # sends slowed down: the first run's open and the start of its page
close_timeout=5     # seconds the end routine of a close event may take before the process ends

need_all() {
    [ -f "$slow_send" ] || fail "no slow-send library at '$slow_send'"
    set_up_printer_case
}

# Starts the program with its sends to the print server slowed down (see slow_send.c); the
# number of sends so far is in $work/sends.
start_slow_program() {
    start_program env LD_PRELOAD="$slow_send" SLOW_SEND_DELAY_MS=$send_delay_ms \
        SLOW_SEND_LIMIT=$slow_sends SLOW_SEND_COUNT="$work/sends" "$program"
}

sends_at_least() {
    [ "$(cat "$work/sends" 2>/dev/null || echo 0)" -ge "$1" ]
}

# Waits until a slowed-down page is under way: the open's requests are done and part of the
# page has gone to the server.
wait_mid_page() {
    wait_until "a page under way" sends_at_least "$1"
}

# --- cases: the print server ------------------------------------------------------------------

# The server is stopped before the first run: the failure message, promptly; Enter ends the
# program.
case_server_stopped_before_run() {
    need_all
    start_program
    expect_prompt 1
    stop_printer
    keys Enter
    expect_failure_dialogue $quick
    expect_pages 0
}

# The server is stopped while a page is being sent: the page is dropped, never printed in part;
# the program goes on to the next prompt at once, and the next run finds no printer.
case_server_stopped_mid_page() {
    need_all
    start_slow_program
    expect_prompt 1
    keys Enter
    wait_mid_page 150
    stop_printer
    wait_within $quick "prompt 2 after the server went away" text_at 10 10 "Test2$prompt_text"
    keys Enter
    expect_failure_dialogue $quick
    expect_pages 0
    # A server started again on the same spool prints nothing of the dropped page.
    start_printer
    sleep 2
    expect_pages 0
}

# The server hangs (SIGSTOP) in the middle of a page: the program gives up within its time
# limits and goes on; once the server runs again, the page is printed whole or not at all.
case_server_hung_mid_page() {
    need_all
    start_slow_program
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
    pages=$(pages_captured)
    expect_pages "$pages"
    keys Enter
    wait_until "page 2 after the server came back" pages_at_least $((pages + 1))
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
    expect_failure_dialogue 40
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
    wait_until "page 1" pages_at_least 1
    client "$@" receipt || fail "$* failed"
    keys Enter
    expect_failure_dialogue $quick
    expect_pages 1
    expect_no_open_job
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
    wait_until "page 1" pages_at_least 1
    client lpadmin -x receipt || fail "cannot delete the queue"
    keys Enter
    expect_failure_dialogue $quick
    expect_pages 1
}

# The default printer changes between two runs: the next page goes to the new default.
case_default_changed_between_runs() {
    need_all
    # In the server's own capture folder: the only place its backend writes.
    mkdir -p "$work/printer/capture/second"
    client lpadmin -p second -v "capture:$work/printer/capture/second" -E ||
        fail "cannot add the second queue"
    start_program
    expect_prompt 1
    keys Enter
    expect_prompt 2
    wait_until "page 1 on the first printer" pages_at_least 1
    client lpadmin -d second || fail "cannot make the second queue the default"
    keys Enter
    wait_until "page 2 on the new default" pages_at_least 1 "$work/printer/capture/second"
    expect_prompt 3
    keys C-c
    expect_end 130 3
    expect_pages 1
    expect_pages 1 "$work/printer/capture/second"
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
    wait_until "page 1 after the resizes" pages_at_least 1
    expect_prompt 2
    keys C-c
    expect_end 130 3
    expect_pages 1
}

# The terminal hangs up (SIGHUP) while a page is being sent: the hang-up is the close event,
# whose end routine lets the page in progress finish, so the page prints whole or not at all;
# the program ends within the close event's five seconds (the slowed page may take most of
# them) and the terminal settings are as before. A page still unfinished when the process ends
# is cancelled on the way out: no job of the run is left on the server.
case_hangup_mid_page() {
    need_all
    start_slow_program
    expect_prompt 1
    keys Enter
    wait_mid_page 150
    kill -HUP "$program_pid"
    expect_end 129 $((close_timeout + 2))
    local pages
    pages=$(pages_captured)
    [ "$pages" -le 1 ] || fail "$pages pages from one run"
    expect_pages "$pages"
    expect_no_open_job
    sleep 1
    expect_pages "$pages"
}

# Ctrl+C while a page is being sent: the program ends at once, as any program Ctrl+C ends (it
# dies of SIGINT, so the shell reports 128 + 2); the page is dropped, never printed in part, its
# job cancelled on the way out so that nothing of the run is left on the server, and the
# terminal is given back as it was.
case_ctrl_c_mid_page() {
    need_all
    start_slow_program
    expect_prompt 1
    keys Enter
    wait_mid_page 150
    keys C-c
    expect_end 130 3
    expect_pages 0
    expect_no_open_job
    sleep 1
    expect_pages 0
}

# Input from a pipe that ends: its bytes are no keys (the console is the terminal), so no line
# end of it prints a page and its end ends nothing; Enter on the terminal prints, Ctrl+C ends.
case_pipe_input_ends() {
    need_all
    start_program --input "printf '\\r\\r\\nabc'"
    expect_prompt 1
    sleep 1
    expect_pages 0
    program_ended && fail "the end of the piped input ended the program"
    keys Enter
    expect_prompt 2
    expect_pages 1
    keys C-c
    expect_end 130
    expect_no_open_job
}

run_case
