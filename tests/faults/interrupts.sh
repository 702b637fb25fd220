#!/usr/bin/env bash
# Interrupts and misbehaving servers: the real printertest in a tmux terminal, reaching its
# private print server through a link (link_proxy.c) that slows the server's answers down, or
# stands in for a server that drips its answer for ever or never answers at all (the harness:
# tests/lib/harness.sh).
#
#   interrupts.sh CASE PRINTERTEST LINK_PROXY [SILENT_RESOLVER]
#
# The interrupt cases stop the program at many moments of a page on a slow link (each answer
# delayed 0.3 s a piece): before Create-Job is sent, while its answer is on its way, during the
# document, before Release-Job. After each, no job of the program is left held or waiting on the
# server, nothing is printed but whole pages, and a page whose release the server took is
# printed. The bounded cases give the failure message (look-ups) or the next prompt (a page)
# within 15 s of Enter. The late cases have the server carry one request of a page out at once
# and answer it 9 s late, with Enter, Ctrl+C or a hang-up meanwhile: no job of ours is left open
# and a page the server released is printed (tests/faults/field-check tries more delays). Exit 0 = passed, 77 = skipped ("SKIP: reason"), anything else = failed.
set -uo pipefail

case_name=${1:?usage: interrupts.sh CASE PRINTERTEST LINK_PROXY}
program=${2:-}
link_proxy=${3:-}
silent_resolver=${4:-}
session=interrupts
. "$(cd "$(dirname "${BASH_SOURCE[0]}")/../lib" && pwd)/harness.sh"

answer_delay_ms=300 # the slow link: each piece of an answer waits this long
bound=15            # seconds from Enter to the failure message or the next prompt
link_pid=           # the link's process

# --- the link and the program behind it -------------------------------------------------------

need_link() {
    [ -x "$link_proxy" ] || fail "no link program at '$link_proxy'"
    set_up_printer_case
}

# Starts a new link in front of the case's server with link_proxy's OPTIONs, ending the one
# before; the program reaches the server at $work/link.sock.
start_link() {
    stop_link
    rm -f "$work/link.sock"
    "$link_proxy" "$work/link.sock" "$work/printer/cups.sock" "$@" >>"$work/link.out" 2>&1 &
    link_pid=$!
    on_cleanup "kill $link_pid"
    wait_until "the link to listen" test -S "$work/link.sock"
}

stop_link() {
    if [ -n "$link_pid" ]; then
        kill "$link_pid" 2>/dev/null
        wait "$link_pid" 2>/dev/null
        link_pid=
    fi
}

# Starts the program as a client of the link, tracing to $work/trace.
start_linked_program() {
    rm -f "$work/trace"
    start_program --setup "export CUPS_SERVER='$work/link.sock' PRINTERTEST_TRACE='$work/trace'"
}

# What the trace shows last, as "call NAME" or "request OPERATION", or "nothing yet": the
# moment of the page an interrupt sent now strikes after.
last_traced() {
    local last
    last=$(tail -n 1 "$work/trace" 2>/dev/null | awk '{ name = $4; sub(/\(.*/, "", name); print $3, name }')
    echo "${last:-nothing yet}"
}

# Successful Release-Job requests in the server's log so far.
releases_logged() {
    grep -c 'Release-Job successful-ok' "$work/printer/log/access_log" 2>/dev/null
}

# --- interrupts at many moments of a page -------------------------------------------------------

# Interrupts a page on the slow link after each delay: interrupt_table SIGNAL STATUS DELAY...
# SIGNAL is a tmux key (C-c, C-\) or a signal name for kill; STATUS the exit status it gives.
interrupt_table() {
    local signal=$1 status=$2 delay pages before released left moment
    shift 2
    need_link
    start_link --answer-delay-ms $answer_delay_ms
    echo "delay  interrupted after                   pages  jobs left"
    for delay in "$@"; do
        before=$(pages_captured)
        released=$(releases_logged)
        start_linked_program
        expect_prompt 1
        keys Enter
        sleep "$delay"
        moment=$(last_traced)
        case $signal in
            C-*) keys "$signal" ;;
            *) kill -s "$signal" "$program_pid" ;;
        esac
        expect_end "$status" 8
        # Nothing held or waiting: every job the server knows has ended.
        expect_no_open_job
        left=$(client lpstat -W not-completed -o 2>&1 | grep -c .)
        pages=$(($(pages_captured) - before))
        [ "$pages" -le 1 ] || fail "[$delay s] $pages pages from one run"
        # A page whose release the server took is printed, never cancelled.
        if [ "$(releases_logged)" -gt "$released" ] && [ "$pages" -ne 1 ]; then
            fail "[$delay s] the server released the page, yet it was not printed; the server's last requests:
$(tail -n 6 "$work/printer/log/access_log" 2>/dev/null)"
        fi
        expect_pages "$(pages_captured)"
        printf '%-6s %-35s %-6s %s\n' "$delay" "$moment" "$pages" "$left"
    done
}

# The moments tried: from Enter (the look-up of the default printer) to past the release.
ctrl_c_delays="0 0.15 0.3 0.45 0.6 0.75 0.9 1.05 1.2 1.35 1.5 1.65 1.8 2.0 2.2 2.4 2.7 3.0"
other_delays="0.3 0.8 1.2 1.6 2.0 2.6"

case_ctrl_c_on_a_slow_link() {
    interrupt_table C-c 130 $ctrl_c_delays
}

case_ctrl_break_on_a_slow_link() {
    interrupt_table 'C-\' 131 $other_delays
}

case_sigterm_on_a_slow_link() {
    interrupt_table TERM 143 $other_delays
}

case_hangup_on_a_slow_link() {
    interrupt_table HUP 129 $other_delays
}

# --- servers that drip or never answer ----------------------------------------------------------

# Enter, then the failure message within the bound, for a server that drips or says nothing
# from the first request on.
case_lookup_bounded() {
    need_link
    local trap started took
    for trap in --drip --silent; do
        start_link "$trap" all
        start_linked_program
        expect_prompt 1
        started=$EPOCHREALTIME
        keys Enter
        expect_failure_message $bound
        took=$(awk "BEGIN { printf \"%.1f\", $EPOCHREALTIME - $started }")
        echo "$trap: the failure message after $took s"
        acknowledge_failure
    done
    expect_pages 0
}

# Enter, then the next prompt within the bound, for a server that drips or says nothing in
# answer to one request of the page (IPP operation codes: Create-Job, Send-Document,
# Release-Job); no page is printed in part and no job is left held.
page_bounded() {
    local trap=$1 op started took
    need_link
    for op in 0x0005 0x0006 0x000d; do
        start_link "$trap" $op
        start_linked_program
        expect_prompt 1
        started=$EPOCHREALTIME
        keys Enter
        wait_within $bound "prompt 2 after a $trap answer to $op" text_at 10 10 "Test2$prompt_text"
        took=$(awk "BEGIN { printf \"%.1f\", $EPOCHREALTIME - $started }")
        echo "$trap $op: the next prompt after $took s"
        keys C-c
        expect_end 130
        expect_no_open_job
    done
    expect_pages 0
}

# Ctrl+C mid-page when the server drips or never answers the cancel on the way out: the
# program still ends within the cancel's bound (3 s, with 1 s for a screen write under way). The page goes on while the cancel waits, so it
# may be finished and released meanwhile: then it prints, whole.
case_cancel_on_the_way_out_bounded() {
    need_link
    local trap started took
    for trap in --drip --silent; do
        start_link --answer-delay-ms $answer_delay_ms "$trap" 0x0008
        start_linked_program
        expect_prompt 1
        keys Enter
        wait_until "the job created" grep -q ' request Create-Job ' "$work/trace"
        started=$EPOCHREALTIME
        keys C-c
        expect_end 130 6
        took=$(awk "BEGIN { printf \"%.1f\", $EPOCHREALTIME - $started }")
        echo "$trap: the program ended $took s after Ctrl+C"
    done
    expect_pages "$(pages_captured)"
}

# The print server named by a host name whose resolver never answers: the failure message
# within the bound all the same. The program runs in a mount namespace of its own whose
# resolv.conf names a silent name server on a loopback address, so this needs root.
case_lookup_silent_resolver() {
    [ "$EUID" -eq 0 ] || skip "a private resolv.conf needs a mount namespace, which needs root"
    [ -x "$silent_resolver" ] || fail "no silent name server at '$silent_resolver'"
    need_command unshare util-linux
    unshare --mount true 2>/dev/null || skip "no mount namespace can be made here (unshare --mount failed)"
    set_up_printer_case
    local address started took
    address=127.$((RANDOM % 200 + 20)).$((RANDOM % 250 + 1)).$((RANDOM % 250 + 1))
    "$silent_resolver" "$address" "$work/resolver.ready" >>"$work/resolver.out" 2>&1 &
    on_cleanup "kill $!"
    wait_until "the silent name server to listen" test -e "$work/resolver.ready"
    # Long waits and many tries: left to itself, the look-up would take minutes.
    printf 'nameserver %s\noptions timeout:30 attempts:5\n' "$address" >"$work/resolv.conf"
    rm -f "$work/trace"
    start_program --setup "export CUPS_SERVER=printserver.invalid:631 PRINTERTEST_TRACE='$work/trace'" \
        unshare --mount sh -c 'mount --bind "$1" /etc/resolv.conf && shift && exec "$@"' sh \
        "$work/resolv.conf" "$program"
    expect_prompt 1
    started=$EPOCHREALTIME
    keys Enter
    expect_failure_message $bound
    took=$(awk "BEGIN { printf \"%.1f\", $EPOCHREALTIME - $started }")
    grep -q 'not resolved' "$work/trace" || fail "the trace does not say that the name was not resolved"
    echo "a silent resolver: the failure message after $took s"
    acknowledge_failure
}

# A slow but honest server still prints: each piece of every answer 1.5 s late (an answer
# comes in one or two pieces), well inside the bound of one exchange.
case_slow_server_prints() {
    need_link
    start_link --answer-delay-ms 1500
    start_linked_program
    expect_prompt 1
    local started=$EPOCHREALTIME
    keys Enter
    wait_within 40 "prompt 2 after a slow page" text_at 10 10 "Test2$prompt_text"
    echo "the page took $(awk "BEGIN { printf \"%.1f\", $EPOCHREALTIME - $started }") s"
    expect_pages 1
    expect_no_open_job
    keys C-c
    expect_end 130
}

# --- a server that carries a request out at once and answers it late ---------------------------

# The IPP operation codes of the requests of a page.
declare -A operation_code=([Create-Job]=0x0005 [Send-Document]=0x0006 [Release-Job]=0x000d [Cancel-Job]=0x0008)
# Seconds from Ctrl+C to the end, the end's own requests (3 s at most) included; a hang-up is a
# close event, whose handlers have 5 s more.
late_end_bound=8
late_close_bound=12

# Requests of the operation the server has carried out so far (its log names each one).
requests_logged() {
    grep -c " $1 " "$work/printer/log/access_log" 2>/dev/null
}

# requests_logged_above OPERATION COUNT
requests_logged_above() {
    [ "$(requests_logged "$1")" -gt "$2" ]
}

# One page whose OPERATION the server carries out at once but answers only after HOLD ms (or
# never), ended by WAY: "enter" (the next prompt, then Ctrl+C), "C-c" or "HUP" while the answer
# is held back (for Cancel-Job, which only the end sends, right after the job is made). Then:
# the operator's next prompt within the bound of a page; no job of ours held, pending or
# processing afterwards; a page the server released printed whole.
# late_answer OPERATION HOLD WAY
late_answer() {
    local op=$1 hold=$2 way=$3 before released logged started took wait_for
    need_link
    # Only the end sends Cancel-Job: the slow link keeps the page open until it does.
    local slow=()
    [ "$op" = Cancel-Job ] && slow=(--answer-delay-ms $answer_delay_ms)
    start_link "${slow[@]}" --hold "${operation_code[$op]:?unknown operation $op}" "$hold"
    before=$(pages_captured)
    released=$(releases_logged)
    start_linked_program
    expect_prompt 1
    started=$EPOCHREALTIME
    case $way in
        enter)
            keys Enter
            wait_within $bound "prompt 2 after $op answered late ($hold)" text_at 10 10 "Test2$prompt_text"
            took=$(awk "BEGIN { printf \"%.1f\", $EPOCHREALTIME - $started }")
            keys C-c
            expect_end 130 $late_end_bound
            ;;
        C-c | HUP)
            wait_for=$op
            [ "$op" = Cancel-Job ] && wait_for=Create-Job
            logged=$(requests_logged "$wait_for")
            keys Enter
            wait_within $bound "$wait_for carried out" requests_logged_above "$wait_for" "$logged"
            # The answer is on its way back, held: the program waits for it.
            [ "$op" = Cancel-Job ] || sleep 1
            started=$EPOCHREALTIME
            if [ "$way" = C-c ]; then keys C-c; else kill -s HUP "$program_pid"; fi
            if [ "$way" = C-c ]; then expect_end 130 $late_end_bound; else expect_end 129 $late_close_bound; fi
            took=$(awk "BEGIN { printf \"%.1f\", $EPOCHREALTIME - $started }")
            ;;
        *) fail "unknown way of ending '$way'" ;;
    esac
    expect_no_open_job
    local pages=$(($(pages_captured) - before))
    [ "$pages" -le 1 ] || fail "$pages pages from one run"
    if [ "$(releases_logged)" -gt "$released" ] && [ "$pages" -ne 1 ]; then
        fail "the server released the page, yet it was not printed; the server's last requests:
$(tail -n 8 "$work/printer/log/access_log" 2>/dev/null)"
    fi
    expect_pages "$(pages_captured)"
    echo "$op $([ "$hold" = never ] && echo "never answered" || echo "answered after $hold ms"), $way: $([ "$way" = enter ] && echo "next prompt" || echo "ended") after $took s, $pages page(s), no job left open"
}

# Each way of ending a page whose OPERATION is answered 9 s late, just past the bound of one
# exchange (tests/faults/field-check also tries 20 s and never).
late_answer_ways() {
    local way
    for way in enter C-c HUP; do
        late_answer "$1" 9000 "$way"
    done
}

case_late_create_job() {
    late_answer_ways Create-Job
}

case_late_send_document() {
    late_answer_ways Send-Document
}

case_late_release_job() {
    late_answer_ways Release-Job
}

case_late_cancel_job() {
    late_answer_ways Cancel-Job
}

case_page_dripping_bounded() {
    page_bounded --drip
}

case_page_silent_bounded() {
    page_bounded --silent
}

# tests/faults/field-check runs one row of its matrix at a time: FIELD_ROW="OPERATION HOLD WAY".
if [ "$case_name" = field_row ]; then
    trap cleanup EXIT
    trap 'fail "interrupted"' INT TERM
    # shellcheck disable=SC2086 # three words
    late_answer ${FIELD_ROW:?FIELD_ROW names the row}
    echo "PASS: $FIELD_ROW"
    exit 0
fi
run_case
