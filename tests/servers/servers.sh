#!/usr/bin/env bash
# The real printertest in a tmux terminal against the print servers a shop runs: reached over
# TCP (CUPS_SERVER or client.conf), one that demands encryption, one that wants a password
# before printer look-ups or before jobs, the user's own choice of default destination; and the
# reasons scripts/run gives when no page could go to the default printer.
#
#   servers.sh CASE PRINTERTEST
#
# CASE is one of the functions named case_* below. Exit 0 = passed, 77 = skipped (with a
# "SKIP: reason" line), anything else = failed (with the screen and the server's log printed).
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(cd "$here/../.." && pwd)
. "$top/tests/lib/harness.sh"
vprinter=$top/scripts/vprinter/vprinter
why=$top/scripts/lib/why.sh
reference_hex=$top/tests/e2e/reference_page.hex

case_name=${1:?usage: servers.sh CASE PRINTERTEST}
program=${2:-}

step_timeout=10     # seconds for any one thing the program or the spooler must do
prompt_text=": Press Enter to test Windows default printer."
failure_text="Windows default printer not available. Press Enter."

work=
tmux_socket=
terminals=0         # terminals this case has started
session=servers

skip() {
    echo "SKIP: $*"
    exit 77
}

diagnostics() {
    [ -n "$work" ] || return 0
    if [ -n "$tmux_socket" ] && tmux -L "$tmux_socket" has-session -t "$session" 2>/dev/null; then
        echo "--- screen:"
        tmux -L "$tmux_socket" capture-pane -p -t "$session" 2>/dev/null | cat -A | sed 's/\$$//'
    fi
    [ -s "$work/exit" ] && echo "--- program exit status: $(cat "$work/exit")"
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
    stop_terminal
    if [ -n "$work" ]; then
        [ -s "$work/printer/cupsd.pid" ] && "$vprinter" stop "$work/printer" >/dev/null 2>&1
        rm -rf "$work"
    fi
}

need_tools() {
    command -v tmux >/dev/null 2>&1 || skip "tmux is not installed (Debian package tmux)"
    command -v cupsd >/dev/null 2>&1 || [ -x /usr/sbin/cupsd ] ||
        skip "cupsd is not installed (Debian package cups-daemon)"
    command -v lpadmin >/dev/null 2>&1 || skip "lpadmin is not installed (Debian package cups-client)"
    command -v ss >/dev/null 2>&1 || skip "ss is not installed (Debian package iproute2)"
    [ -x "$program" ] || fail "no program at '$program'"
}

# A password server checks the system's accounts, so it runs as root; the program then runs
# as nobody, whom the server does not let in without a password.
need_root() {
    [ "$(id -u)" -eq 0 ] || skip "a server that checks passwords and a user it does not let in need root"
    command -v setpriv >/dev/null 2>&1 || skip "setpriv is not installed (Debian package util-linux)"
    getent passwd nobody >/dev/null || skip "there is no user nobody to run the program as"
}

make_work() {
    work=$(mktemp -d "${TMPDIR:-/tmp}/pt-srv.XXXXXX") || fail "cannot make a temporary folder"
    export TMUX_TMPDIR=$work
    mkdir -p "$work/home"
    perl -ne 's/#.*//; s/\s+//g; print pack("H*", $_)' "$reference_hex" >"$work/reference.bin" ||
        fail "cannot decode $reference_hex"
}

# Starts the private server with the given vprinter options.
start_printer() {
    "$vprinter" start "$work/printer" "$@" >"$work/vprinter.out" 2>&1 ||
        fail "the private print server did not start ($*)"
    port=$(cat "$work/printer/port" 2>/dev/null || true)
}

# Runs a print client as root on the server's local socket.
client() {
    (. "$work/printer/env" && "$@")
}

# Starts the command in a detached 80x25 tmux terminal after the shell line setup, with a
# private HOME and no print settings but those the case makes; the pane's shell records the
# command's pid, its exit status and the terminal settings it left.
start_in_terminal() {
    local setup=$1
    shift
    stop_terminal
    rm -f "$work/program.pid" "$work/exit" "$work/stty"
    # A terminal of its own for each start: a server just told to end may still hold the old name.
    terminals=$((terminals + 1))
    tmux_socket=pt-srv-$$-$case_name-$terminals
    cat >"$work/tmux.conf" <<EOF
set -g default-terminal screen
set -g remain-on-exit on
set -g history-limit ${history_limit:-0}
EOF
    {
        echo "trap ':' INT"
        echo "unset CUPS_SERVER LPDEST PRINTER CUPS_ENCRYPTION"
        echo "export HOME='$work/home' CUPS_SERVERROOT='$work/printer/client'"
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

stop_terminal() {
    if [ -n "$tmux_socket" ]; then
        tmux -L "$tmux_socket" kill-server 2>/dev/null || true
        tmux_socket=
    fi
}

# The program, runnable by nobody: a copy in a folder anyone may enter.
program_for_nobody() {
    mkdir -p "$work/bin"
    cp "$program" "$work/bin/printertest" || fail "cannot copy the program"
    chmod 0755 "$work/bin" "$work/bin/printertest"
    chmod 0711 "$work"
    chmod 0777 "$work/home"
    echo "$work/bin/printertest"
}

expect_prompt() {
    local n=$1
    wait_until "prompt 'Test$n$prompt_text' at column 10, row 10" text_at 10 10 "Test$n$prompt_text"
    wait_until "the cursor at column 61, row 10 after prompt $n" cursor_at 61,10
}

program_ended() {
    ! kill -0 "$program_pid" 2>/dev/null
}

# Only the given rows hold text: nothing else was written over the program's screen.
expect_only_rows() {
    local shown row=0 line
    shown=$(tmux -L "$tmux_socket" capture-pane -p -t "$session")
    while IFS= read -r line; do
        if [ -n "${line// /}" ] && [[ " $* " != *" $row "* ]]; then
            fail "stray text on row $row: '$line'"
        fi
        row=$((row + 1))
    done <<<"$shown"
}

# The program has ended with the status and left the terminal with line editing and echo.
expect_end() {
    wait_until "the program to end" program_ended
    wait_until "the pane's shell to record the end" test -s "$work/exit"
    [ "$(cat "$work/exit")" = "$1" ] || fail "exit status $(cat "$work/exit"), expected $1"
    grep -qE '(^|[ ;])icanon' "$work/stty" && grep -qE '(^|[ ;])echo( |$)' "$work/stty" ||
        fail "the terminal was left without line editing or echo: $(cat "$work/stty")"
}

captured() {
    ls "$1"/job-*.bin 2>/dev/null | wc -l
}

captured_at_least() {
    [ "$(captured "$1")" -ge "$2" ]
}

# Exactly n jobs in the capture folder, each the reference page byte for byte.
expect_reference_pages() {
    local folder=$1 n=$2 f
    wait_until "$n captured jobs in $folder" captured_at_least "$folder" "$n"
    sleep 0.3  # a job beyond the expected ones would show up by now
    [ "$(captured "$folder")" -eq "$n" ] || fail "expected $n jobs in $folder, found $(captured "$folder")"
    for f in "$folder"/job-*.bin; do
        cmp -s "$f" "$work/reference.bin" || fail "$(basename "$f") differs from the reference page"
    done
}

# One test run prints one reference page to the capture folder; Ctrl+C at the next prompt ends
# the program with the terminal restored.
print_one_page() {
    local folder=$1
    expect_prompt 1
    keys Enter
    expect_prompt 2
    expect_reference_pages "$folder" 1
    keys C-c
    expect_end 130
}

# --- cases -------------------------------------------------------------------------------------

# CUPS_SERVER names the server's loopback address and port.
case_tcp() {
    need_tools; make_work; start_printer --tcp
    start_in_terminal "export CUPS_SERVER=127.0.0.1:$port" "$program"
    print_one_page "$work/printer/capture"
}

# The user's client.conf names the server; CUPS_SERVER is not set.
case_client_conf() {
    need_tools; make_work; start_printer --tcp
    mkdir -p "$work/home/.cups"
    echo "ServerName 127.0.0.1:$port" >"$work/home/.cups/client.conf"
    start_in_terminal "" "$program"
    print_one_page "$work/printer/capture"
}

# A server that refuses every request until the connection is encrypted. It lets loopback
# clients in unencrypted, so it listens at one of the machine's own other addresses.
case_encrypted() {
    need_tools
    command -v ip >/dev/null 2>&1 || skip "ip is not installed (Debian package iproute2)"
    local address
    address=$(ip -4 -o addr show scope global 2>/dev/null | awk '{sub("/.*", "", $4); print $4; exit}')
    [ -n "$address" ] || skip "the machine has no IPv4 address besides the loopback"
    make_work; start_printer --encrypt --address "$address"
    start_in_terminal "export CUPS_SERVER=$address:$port" "$program"
    print_one_page "$work/printer/capture"
    # The server makes its certificate on the first encrypted connection.
    ls "$work/printer/conf/ssl/"*.crt >/dev/null 2>&1 || fail "no encrypted connection was made"
}

# The user's own default destination comes before the server's, in the order lp follows; the
# program's page and lp's job land on the same queue.
case_default_selection() {
    need_tools; make_work; start_printer
    local other=$work/printer/capture-other out
    mkdir -p "$other"
    chmod 0755 "$other"
    out=$(client lpadmin -p other -v "capture:$other" -P "$top/scripts/vprinter/receipt.ppd" -E 2>&1) ||
        fail "cannot add the queue other: $out"
    # setup | the queue both must choose
    local cases=(
        "rm -f ~/.cups/lpoptions|receipt"
        "export LPDEST=other|other"
        "export PRINTER=other|other"
        "mkdir -p ~/.cups; echo 'Default other' >~/.cups/lpoptions|other"
        "mkdir -p ~/.cups; echo 'Default other' >~/.cups/lpoptions; export PRINTER=lp|other"
        "mkdir -p ~/.cups; echo 'Default other' >~/.cups/lpoptions; export PRINTER=receipt|receipt"
        "echo 'Default receipt' >~/.cups/lpoptions; export PRINTER=receipt LPDEST=other|other"
    )
    local entry setup queue folder n_receipt n_other lp_queue
    for entry in "${cases[@]}"; do
        setup=${entry%|*}
        queue=${entry##*|}
        folder=$work/printer/capture
        [ "$queue" = other ] && folder=$other
        rm -f "$work/printer/capture"/job-* "$other"/job-*
        start_in_terminal "export CUPS_SERVER='$work/printer/cups.sock'; $setup" "$program"
        print_one_page "$folder"
        n_receipt=$(captured "$work/printer/capture")
        n_other=$(captured "$other")
        [ $((n_receipt + n_other)) -eq 1 ] || fail "[$setup] pages went to both queues"
        # lp, in the same environment, must choose the same queue.
        rm -f "$work/printer/capture"/job-* "$other"/job-*
        (
            unset CUPS_SERVER LPDEST PRINTER
            export HOME=$work/home CUPS_SERVERROOT=$work/printer/client
            export CUPS_SERVER=$work/printer/cups.sock
            eval "$setup"
            printf 'lp\n' | lp -o raw -t lp >/dev/null
        ) || fail "[$setup] lp failed"
        wait_until "[$setup] lp's job" eval '[ $(($(captured "$work/printer/capture") + $(captured "$other"))) -ge 1 ]'
        lp_queue=receipt
        [ "$(captured "$other")" -ge 1 ] && lp_queue=other
        [ "$lp_queue" = "$queue" ] || fail "[$setup] lp chose $lp_queue, the program $queue"
    done
}

# A server that wants a password before printer look-ups: the open fails as for any refusal,
# with no prompt or stray text on the screen, within the program's bounds.
case_password_lookups() {
    need_tools; need_root; make_work; start_printer --tcp --auth lookups
    local bin
    bin=$(program_for_nobody)
    start_in_terminal "export CUPS_SERVER=127.0.0.1:$port" \
        setpriv --reuid=nobody --regid=nogroup --clear-groups "$bin"
    expect_prompt 1
    keys Enter
    wait_until "the failure message at column 13, row 13" text_at 13 13 "$failure_text"
    wait_until "the cursor at column 64, row 13" cursor_at 64,13
    expect_only_rows 10 13
    keys Enter
    expect_end 0
    [ "$(captured "$work/printer/capture")" -eq 0 ] || fail "a page was printed"
}

# A server that wants a password before jobs only: the printer opens, the document is refused,
# the run ends without a page and the next prompt follows; nothing is left on the server.
case_password_jobs() {
    need_tools; need_root; make_work; start_printer --tcp --auth jobs
    local bin
    bin=$(program_for_nobody)
    start_in_terminal "export CUPS_SERVER=127.0.0.1:$port" \
        setpriv --reuid=nobody --regid=nogroup --clear-groups "$bin"
    expect_prompt 1
    keys Enter
    expect_prompt 2
    expect_only_rows 10
    keys C-c
    expect_end 130
    [ "$(captured "$work/printer/capture")" -eq 0 ] || fail "a page was printed"
    local jobs
    jobs=$(client lpstat -W all -o 2>&1)
    [ -z "$jobs" ] || fail "the refused document left jobs on the server: $jobs"
}

# The reasons scripts/lib/why.sh finds, one server state at a time.
case_why() {
    command -v cupsd >/dev/null 2>&1 || [ -x /usr/sbin/cupsd ] ||
        skip "cupsd is not installed (Debian package cups-daemon)"
    command -v ipptool >/dev/null 2>&1 || skip "ipptool is not installed (Debian package cups-ipp-utils)"
    need_root
    make_work; start_printer --tcp --auth jobs
    local sock=$work/printer/cups.sock tcp=127.0.0.1:$port
    # what to do first | environment | expected first line of the reason (a pattern)
    local cases=(
        "|CUPS_SERVER=$sock|"
        "|CUPS_SERVER=$sock LPDEST=nosuch|the default printer 'nosuch' (named by LPDEST) does not exist on the print server ($sock)"
        "|CUPS_SERVER=$sock PRINTER=gone|the default printer 'gone' (named by PRINTER) does not exist"
        "mkdir -p ~/.cups; echo 'Default nowhere' >~/.cups/lpoptions|CUPS_SERVER=$sock|the default printer 'nowhere' (the Default in ~/.cups/lpoptions) does not exist"
        "rm -f ~/.cups/lpoptions; cupsdisable receipt|CUPS_SERVER=$sock|the default printer 'receipt' is stopped: start it with cupsenable receipt"
        "cupsenable receipt; cupsreject receipt|CUPS_SERVER=$sock|the default printer 'receipt' rejects jobs: let it take them with cupsaccept receipt"
        "cupsaccept receipt|CUPS_SERVER=$tcp|the print server ($tcp) wants a password before it takes a job for 'receipt';"
        "|CUPS_SERVER=$sock LPDEST=receipt|"
        "lpadmin -x receipt|CUPS_SERVER=$sock|there is no default printer: choose one with lpoptions -d NAME (or set LPDEST)"
        "$vprinter stop $work/printer >/dev/null|CUPS_SERVER=$sock|the print server ($sock) cannot be reached: nothing answers there"
    )
    local entry before env expected out
    for entry in "${cases[@]}"; do
        IFS='|' read -r before env expected <<<"$entry"
        out=$(
            export HOME=$work/home CUPS_SERVERROOT=$work/printer/client CUPS_SERVER=$sock
            unset LPDEST PRINTER
            eval "$before" || exit 1
            env $env "$why" 2>&1
        ) || fail "[$before] could not be set up: $out"
        if [ -z "$expected" ]; then
            [ -z "$out" ] || fail "[$env] a reason where there is none: $out"
        else
            [[ "$(head -n 1 <<<"$out")" == "scripts/run: $expected"* ]] ||
                fail "[$before|$env] expected 'scripts/run: $expected...', got:
$out"
            [ "$(wc -l <<<"$out")" -le 2 ] || fail "[$env] more than two lines: $out"
        fi
    done
}

# A server that wants a password before it names its printers: that is the reason given, not a
# missing printer.
case_why_lookups() {
    command -v cupsd >/dev/null 2>&1 || [ -x /usr/sbin/cupsd ] ||
        skip "cupsd is not installed (Debian package cups-daemon)"
    need_root
    make_work; start_printer --tcp --auth lookups
    local out tcp=127.0.0.1:$port
    out=$(HOME=$work/home CUPS_SERVERROOT=$work/printer/client CUPS_SERVER=$tcp LPDEST=receipt "$why" 2>&1)
    [ "$(head -n 1 <<<"$out")" = "scripts/run: the print server ($tcp) wants a password before it tells about its printers;" ] ||
        fail "unexpected reason: $out"
}

# scripts/run with a default printer that cannot print: the program's screen as always, then
# the reason, after the program has ended.
case_run_script_reason() {
    need_tools; make_work; start_printer
    client cupsdisable receipt || fail "cannot stop the queue"
    local build
    build=$(cd "$(dirname "$program")/.." && pwd)
    mkdir -p "$work/tmp"
    history_limit=2000
    start_in_terminal "export CUPS_SERVER='$work/printer/cups.sock' PRINTERTEST_BUILD_DIR='$build' \\
PRINTERTEST_NO_BUILD=1 TMPDIR='$work/tmp'" "$top/scripts/run"
    expect_prompt 1
    keys Enter
    wait_until "the failure message at column 13, row 13" text_at 13 13 "$failure_text"
    expect_only_rows 10 13
    keys Enter
    wait_until "scripts/run to end" test -s "$work/exit"
    local shown
    shown=$(tmux -L "$tmux_socket" capture-pane -p -J -S - -E - -t "$session")
    grep -qx "scripts/run: the default printer 'receipt' is stopped: start it with cupsenable receipt" <<<"$shown" ||
        fail "scripts/run did not give the reason:
$shown"
}

trap cleanup EXIT
trap 'fail "interrupted"' INT TERM
declare -F "case_$case_name" >/dev/null || { echo "unknown case '$case_name'" >&2; exit 2; }
"case_$case_name"
echo "PASS: $case_name"
