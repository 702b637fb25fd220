#!/usr/bin/env bash
# The real printertest in a tmux terminal against the print servers a shop runs: reached over
# TCP (CUPS_SERVER or client.conf), one that demands encryption, one that wants a password
# before printer look-ups or before jobs, the user's own choice of default destination; and the
# reasons scripts/run gives when no page could go to the default printer (the harness:
# tests/lib/harness.sh).
#
#   servers.sh CASE PRINTERTEST
#
# CASE is one of the functions named case_* below. The virtual printer command is
# $PRINTERTEST_VPRINTER (default: scripts/vprinter/vprinter of this tree). Exit 0 = passed,
# 77 = skipped (the line "SKIP: reason" says what is missing), anything else = failed.
set -uo pipefail

case_name=${1:?usage: servers.sh CASE PRINTERTEST}
program=${2:-}
session=servers
. "$(cd "$(dirname "${BASH_SOURCE[0]}")/../lib" && pwd)/harness.sh"

why=$harness_top/scripts/lib/why.sh

# One test run prints one reference page to the capture folder (default: the printer's); Ctrl+C
# at the next prompt ends the program with the terminal restored.
print_one_page() {
    expect_prompt 1
    keys Enter
    expect_prompt 2
    expect_pages 1 "${1:-}"
    keys C-c
    expect_end 130
}

# --- cases -------------------------------------------------------------------------------------

# CUPS_SERVER names the server's loopback address and port.
case_tcp() {
    set_up_printer_case --tcp
    start_program --setup "export CUPS_SERVER=127.0.0.1:$port"
    print_one_page
}

# The user's client.conf names the server; CUPS_SERVER is not set.
case_client_conf() {
    set_up_printer_case --tcp
    mkdir -p "$work/home/.cups"
    echo "ServerName 127.0.0.1:$port" >"$work/home/.cups/client.conf"
    start_program --setup "unset CUPS_SERVER"
    print_one_page
}

# A server that refuses every request until the connection is encrypted. It lets loopback
# clients in unencrypted, so it listens at one of the machine's own other addresses.
case_encrypted() {
    need_command ip iproute2
    local address
    address=$(ip -4 -o addr show scope global 2>/dev/null | awk '{sub("/.*", "", $4); print $4; exit}')
    if [ -z "$address" ] && [ "$(id -u)" -eq 0 ]; then
        # A machine with the loopback alone: an address of a range kept for examples, put on the
        # loopback interface for this case only, stands in for the machine's own.
        address=198.51.100.77
        ip -4 addr add "$address/32" dev lo || fail "cannot put $address on the loopback interface"
        on_cleanup "ip -4 addr del $address/32 dev lo"
    fi
    [ -n "$address" ] || skip "the machine has no IPv4 address besides the loopback (root could add one)"
    set_up_printer_case --encrypt --address "$address"
    start_program --setup "export CUPS_SERVER=$address:$port"
    print_one_page
    # The server makes its certificate on the first encrypted connection.
    ls "$work/printer/conf/ssl/"*.crt >/dev/null 2>&1 || fail "no encrypted connection was made"
}

# Sends a one-line raw job with lp to the destination lp chooses.
lp_one_job() {
    printf 'lp\n' | lp -o raw -t lp >/dev/null
}

# The user's own default destination comes before the server's, in the order lp follows; the
# program's page and lp's job land on the same queue.
case_default_selection() {
    set_up_printer_case
    local receipt=$work/printer/capture other=$work/printer/capture/other out
    # A second queue's captures: in a folder of the server's own capture folder, the only
    # place its backend writes.
    mkdir -p "$other"
    out=$(client lpadmin -p other -v "capture:$other" -P "$harness_top/scripts/vprinter/receipt.ppd" -E 2>&1) ||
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
    local entry setup queue folder lp_queue
    for entry in "${cases[@]}"; do
        setup=${entry%|*}
        queue=${entry##*|}
        folder=$receipt
        [ "$queue" = other ] && folder=$other
        rm -f "$receipt"/job-* "$other"/job-*
        start_program --setup "$setup"
        print_one_page "$folder"
        [ $(($(pages_captured "$receipt") + $(pages_captured "$other"))) -eq 1 ] ||
            fail "[$setup] pages went to both queues"
        # lp, in the same environment, must choose the same queue.
        rm -f "$receipt"/job-* "$other"/job-*
        in_pane_environment lp_one_job || fail "[$setup] lp failed"
        wait_until "[$setup] lp's job" eval '[ $(($(pages_captured "$receipt") + $(pages_captured "$other"))) -ge 1 ]'
        lp_queue=receipt
        [ "$(pages_captured "$other")" -ge 1 ] && lp_queue=other
        [ "$lp_queue" = "$queue" ] || fail "[$setup] lp chose $lp_queue, the program $queue"
    done
}

# A server that wants a password before printer look-ups: the open fails as for any refusal,
# with no prompt or stray text on the screen, within the program's bounds. The program runs as
# nobody, whom the server does not let in without a password.
case_password_lookups() {
    set_up_printer_case --tcp --auth lookups --shared
    start_program --as nobody --setup "export CUPS_SERVER=127.0.0.1:$port"
    expect_prompt 1
    keys Enter
    expect_failure_message "$step_timeout"
    expect_only_rows 10 13
    acknowledge_failure
    expect_pages 0
}

# A server that wants a password before jobs only: the printer opens, the document is refused,
# the run ends without a page and the next prompt follows; nothing is left on the server.
case_password_jobs() {
    set_up_printer_case --tcp --auth jobs --shared
    start_program --as nobody --setup "export CUPS_SERVER=127.0.0.1:$port"
    expect_prompt 1
    keys Enter
    expect_prompt 2
    expect_only_rows 10
    keys C-c
    expect_end 130
    expect_pages 0
    local jobs
    jobs=$(client lpstat -W all -o 2>&1)
    [ -z "$jobs" ] || fail "the refused document left jobs on the server: $jobs"
}

# Joins the lines a message of scripts/run was folded into (continuations are indented).
join_folded() {
    sed -E ':a;N;$!ba;s/\n {4,}/ /g' <<<"$1"
}

# The reasons scripts/lib/why.sh finds, one server state (or trace of a run) at a time.
case_why() {
    need_print_server
    need_command ipptool cups-ipp-utils
    make_work
    start_printer --tcp --auth jobs
    local sock=$work/printer/cups.sock tcp=127.0.0.1:$port
    # Traces as the program writes them: a document the server refused, and an open of a
    # printer whose name carries control bytes (shown as the trace shows them).
    cat >"$work/refused.trace" <<'EOF'
0.010 t1 call OpenPrinterA("receipt") = TRUE handle=0x1 last-error=0
0.020 t1 request Create-Job ipp://localhost/printers/receipt -> successful-ok (0x0000) "successful-ok" 0.008 s
0.021 t1 call StartDocPrinterA("EPOS", "RAW") = 7 last-error=0
0.030 t1 request Send-Document ipp://localhost/jobs/7 -> client-error-request-entity-too-large (0x0413) "Request too large" 0.002 s
EOF
    cat >"$work/open.trace" <<'EOF'
0.010 t1 request Get-Printer-Attributes ipp://localhost/printers/x -> client-error-not-found (0x0406) "The printer or class does not exist." 0.001 s
0.011 t1 call OpenPrinterA("x\x1b]0;owned\x07") = FALSE last-error=1801 (no such printer on the print server)
EOF
    local esc=$'x\e]0;owned\a' sudo=
    [ "$(id -u)" -eq 0 ] || sudo="sudo "
    # what to do first | environment | expected first line of the reason (a pattern); lp
    # passes over PRINTER=lp, and so must the reasons
    local cases=(
        "|CUPS_SERVER=$sock|"
        "|CUPS_SERVER=$sock PRINTER=lp|"
        "|CUPS_SERVER=$sock LPDEST=nosuch|the default printer 'nosuch' (named by LPDEST) does not exist on the print server ($sock)"
        "|CUPS_SERVER=$sock LPDEST=$esc|the default printer 'x\x1b]0;owned\x07' (named by LPDEST) does not exist"
        "|CUPS_SERVER=$sock PRINTER=gone|the default printer 'gone' (named by PRINTER) does not exist"
        "mkdir -p ~/.cups; echo 'Default nowhere' >~/.cups/lpoptions|CUPS_SERVER=$sock|the default printer 'nowhere' (the Default in ~/.cups/lpoptions) does not exist"
        "|CUPS_SERVER=$sock PRINTER=lp|the default printer 'nowhere' (the Default in ~/.cups/lpoptions) does not exist"
        "rm -f ~/.cups/lpoptions|CUPS_SERVER=$sock PRINTERTEST_TRACE=$work/refused.trace|the print server answered Send-Document with client-error-request-entity-too-large \"Request too large\""
        "|CUPS_SERVER=$sock PRINTERTEST_TRACE=$work/open.trace|the program's OpenPrinterA(\"x\x1b]0;owned\x07\") failed (last error 1801: no such printer on the print server)"
        "cupsdisable receipt|CUPS_SERVER=$sock|the default printer 'receipt' is stopped: the administrator starts it with ${sudo}cupsenable receipt"
        "cupsenable receipt; cupsreject receipt|CUPS_SERVER=$sock|the default printer 'receipt' rejects jobs: the administrator lets it take them with ${sudo}cupsaccept receipt"
        "cupsaccept receipt|CUPS_SERVER=$tcp|the print server ($tcp) wants a password before it takes a job for 'receipt';"
        "|CUPS_SERVER=$sock LPDEST=receipt|"
        "lpadmin -x receipt|CUPS_SERVER=$sock|there is no default printer: choose one with lpoptions -d NAME (or set LPDEST)"
        "$vprinter stop $work/printer >/dev/null|CUPS_SERVER=$sock|the print server ($sock) cannot be reached: nothing answers there"
    )
    local entry before env expected out status
    for entry in "${cases[@]}"; do
        IFS='|' read -r before env expected <<<"$entry"
        status=0
        out=$(
            export HOME=$work/home CUPS_SERVERROOT=$work/printer/client CUPS_SERVER=$sock
            unset LPDEST PRINTER PRINTERTEST_TRACE PRINTERTEST_SPEAKER
            PATH=$PATH:/usr/sbin
            eval "$before" || exit 99
            env $env "$why" 2>&1
        ) || status=$?
        [ "$status" != 99 ] || fail "[$before] could not be set up: $out"
        # Run alone, it exits 1 when it finds a reason, 0 when it finds none.
        [ "$status" = "$([ -n "$expected" ] && echo 1 || echo 0)" ] ||
            fail "[$before|$env] exit status $status with the reason '$out'"
        [ -z "$(LC_ALL=C tr -d '\n\040-\176\200-\377' <<<"$out")" ] ||
            fail "[$env] control bytes reach the terminal: $(cat -A <<<"$out")"
        out=$(join_folded "$out")
        if [ -z "$expected" ]; then
            [ -z "$out" ] || fail "[$env] a reason where there is none: $out"
        else
            [[ "$(head -n 1 <<<"$out")" == "why.sh: $expected"* ]] ||
                fail "[$before|$env] expected 'why.sh: $expected...', got:
$out"
            [ "$(wc -l <<<"$out")" -le 3 ] || fail "[$env] more than three lines: $out"
        fi
    done
}

# A server that wants a password before it names its printers: that is the reason given, not a
# missing printer.
case_why_lookups() {
    need_print_server
    make_work
    start_printer --tcp --auth lookups
    local out tcp=127.0.0.1:$port
    out=$(join_folded "$(HOME=$work/home CUPS_SERVERROOT=$work/printer/client CUPS_SERVER=$tcp LPDEST=receipt "$why" 2>&1)")
    [ "$(head -n 1 <<<"$out")" = "why.sh: the print server ($tcp) wants a password before it tells about its printers;" ] ||
        fail "unexpected reason: $out"
}

# scripts/run with a default printer that stops while the program waits for Enter: the
# program's screen as always, then the reason, after the program has ended, and the status of a
# run that sent no page.
case_run_script_reason() {
    set_up_printer_case
    history_limit=2000
    start_program --setup "$(run_script_setup)" "$harness_top/scripts/run"
    expect_prompt 1
    client cupsdisable receipt || fail "cannot stop the queue"
    keys Enter
    expect_failure_message "$step_timeout"
    expect_only_rows 10 13
    keys Enter
    expect_end 4
    local shown sudo=
    [ "$(id -u)" -eq 0 ] || sudo="sudo "
    shown=$(join_folded "$(all_output)")
    grep -qx "scripts/run: the default printer 'receipt' is stopped: the administrator starts it with ${sudo}cupsenable receipt" <<<"$shown" ||
        fail "scripts/run did not give the reason:
$shown"
    grep -qx "scripts/run: the run sent no page to 'receipt'." <<<"$shown" ||
        fail "scripts/run did not say that no page was sent:
$shown"
    expect_narrow_output
}

# Starts scripts/run against the case's server and prints one page: Enter, then Ctrl+C at the
# next prompt; scripts/run ends with STATUS. run_script_one_page STATUS
run_script_one_page() {
    start_program --setup "$(run_script_setup)" "$harness_top/scripts/run"
    expect_prompt 1
    keys Enter
    expect_prompt 2
    keys C-c
    expect_end "$1"
}

# Fails unless every line scripts/run showed fits 80 columns.
expect_narrow_output() {
    local wide
    wide=$(all_output | perl -CSD -lne 'print if length > 80')
    [ -z "$wide" ] || fail "scripts/run wrote lines wider than 80 columns:
$wide"
}

# scripts/run with a queue that has a driver as the default: it names the queue and asks before
# the program starts; anything but yes sends nothing, yes prints as always.
case_run_script_driver_queue() {
    set_up_printer_case
    history_limit=2000
    local out
    out=$(client lpadmin -p office -v "capture:$work/printer/capture" -P "$harness_top/tests/servers/office-laser.ppd" -E 2>&1) ||
        fail "cannot add the queue office: $out"
    local answer shown
    for answer in no "" YES; do
        start_program --setup "$(run_script_setup)" --setup "export LPDEST=office" "$harness_top/scripts/run"
        wait_until "the question" eval 'all_output | grep -q "Type yes to go on:"'
        keys -l "$answer"
        keys Enter
        expect_end 1
        shown=$(join_folded "$(all_output)")
        grep -qx "printertest-check: destination: 'office' (named by LPDEST), as lp chooses it." <<<"$shown" ||
            fail "[$answer] scripts/run did not name the queue first:
$shown"
        grep -qx "printertest-check: queue 'office': idle, accepting jobs, a queue with a driver (Example Office Laser 4000, driver 1.0)." <<<"$shown" &&
            grep -q "^printertest-check: 'office' is not a raw queue: it has a driver" <<<"$shown" ||
            fail "[$answer] scripts/run did not say why it asks:
$shown"
        grep -q "^scripts/run: nothing was sent" <<<"$shown" || fail "[$answer] no word that nothing was sent:
$shown"
        expect_pages 0
        [ -z "$(client lpstat -W all -o 2>&1)" ] || fail "[$answer] a job reached the server"
        expect_narrow_output
    done
    start_program --setup "$(run_script_setup)" --setup "export LPDEST=office" "$harness_top/scripts/run"
    wait_until "the question" eval 'all_output | grep -q "Type yes to go on:"'
    keys -l yes
    keys Enter
    expect_prompt 1
    keys Enter
    expect_prompt 2
    keys C-c
    expect_end 130
    expect_pages 1
    shown=$(join_folded "$(all_output)")
    grep -Eqx "  page 1, job [0-9]+: printed" <<<"$shown" || fail "no line for the printed page:
$shown"
}

# scripts/run's line for each page: a printed page, and a document the server refused (here
# because it is larger than the server takes), from the server's job records.
case_run_script_pages() {
    set_up_printer_case
    history_limit=2000
    run_script_one_page 130
    expect_pages 1
    local shown
    shown=$(join_folded "$(all_output)")
    grep -qx "printertest-check: destination: 'receipt' (the print server's default), as lp chooses it." <<<"$shown" &&
        grep -qx "printertest-check: ready: the test pages will go to 'receipt'." <<<"$shown" ||
        fail "scripts/run did not name the queue first:
$shown"
    grep -qx "scripts/run: each page of the run, as the print server records it:" <<<"$shown" &&
        grep -Eqx "  page 1, job [0-9]+: printed" <<<"$shown" || fail "no line for the printed page:
$shown"
    grep -qx "Printed on CUPS's default printer 'receipt'; exit status 130" <<<"$shown" ||
        fail "no closing line for a printed page:
$shown"
    expect_narrow_output

    # The server now takes no request larger than 1000 bytes: the page (3054) is refused.
    rm -f "$work/printer/capture"/job-*
    echo "MaxRequestSize 1000" >>"$work/printer/conf/cupsd.conf"
    kill -HUP "$(server_pid)" || fail "cannot make the server read its configuration again"
    sleep 1
    wait_until "the server back after its new configuration" eval 'client lpstat -r | grep -q "is running"'
    run_script_one_page 3
    expect_pages 0
    shown=$(join_folded "$(all_output)")
    grep -Eq "^  page 1(, job [0-9]+)?: (cancelled, not printed|not printed)" <<<"$shown" ||
        fail "no line for the refused page:
$shown"
    grep -qx "Ran the test on CUPS's default printer 'receipt'; exit status 130" <<<"$shown" ||
        fail "scripts/run said the page was printed:
$shown"
    expect_narrow_output
}

# Runs a command as ACCOUNT ("" for the account running the tests), with the case's client
# settings (ENV names the server) and the case's HOME for that account, in a terminal (script's pty), with
# Debian's plain PATH for an ordinary account; prints its output without carriage returns and
# its exit status last. as_account ACCOUNT ENV COMMAND...
as_account() {
    local account=$1 env=$2 prefix=() home=$work/home path=$PATH
    shift 2
    if [ -n "$account" ]; then
        home=$work/home-$account
        prefix=(setpriv --reuid="$account" --regid="$(id -g "$account")" --clear-groups)
        path=/usr/local/bin:/usr/bin:/bin
    fi
    mkdir -p "$home/tmp"
    [ -z "$account" ] || chown -R "$account" "$home"
    local command
    command=$(printf '%q ' env -u LPDEST -u PRINTER -u CUPS_SERVER HOME="$home" TMPDIR="$home/tmp" PATH="$path" \
        CUPS_SERVERROOT="$work/printer/client" PRINTERTEST_BUILD_DIR="$build" PRINTERTEST_NO_BUILD=1 $env "$@")
    local status=0 out
    out=$("${prefix[@]}" script -qec "$command" /dev/null </dev/null 2>&1) || status=$?
    printf '%s\n%s\n' "$(tr -d '\r' <<<"$out")" "$status"
}

# The check before a run, alone (printertest-check) and in scripts/run, as the account running
# the tests and, as root, as an ordinary account too: each problem is told before any page is
# sent, with its fix (sudo for the administrator's steps, unless the account is root), and ends
# with status 1; a queue that can print is ready (0).
case_preflight() {
    need_print_server
    need_program
    need_command script bsdutils
    make_work
    build=$(cd "$(dirname "$program")/.." && pwd)
    # An installed check ($PRINTERTEST_CHECK) is tried alone; the build's also in scripts/run.
    local check=${PRINTERTEST_CHECK:-$build/tools/check/printertest-check} accounts=("") commands
    commands=("$check")
    [ -n "${PRINTERTEST_CHECK:-}" ] || commands+=("$harness_top/scripts/run")
    [ -x "$check" ] || fail "no printertest-check at $check"
    if [ "$(id -u)" -eq 0 ]; then
        need_user nobody
        accounts+=(nobody)
        chmod 0711 "$work"
        start_printer --shared
    else
        start_printer
    fi
    # what to do to the server first | the client's settings | status | the problem | its fix
    # (SUDO stands for the account's prefix of an administrator's step)
    # A system client.conf that names a server where nothing answers.
    mkdir -p "$work/elsewhere"
    echo "ServerName 127.0.0.1:1" >"$work/elsewhere/client.conf"
    chmod 0755 "$work/elsewhere"
    local sock=CUPS_SERVER=$work/printer/cups.sock
    local cases=(
        "|CUPS_SERVER=127.0.0.1:1|1|print server: 127.0.0.1:1 (named by CUPS_SERVER): cannot be reached|nothing falls back to the virtual printer."
        "|CUPS_SERVERROOT=$work/elsewhere|1|print server: 127.0.0.1:1 (ServerName in $work/elsewhere/client.conf): cannot be reached|nothing falls back to the virtual printer."
        "|$sock LPDEST=nosuch|1|'nosuch' does not exist on the print server|unset LPDEST, or name a queue that exists with LPDEST=QUEUE"
        "cupsdisable receipt|$sock|1|'receipt' is stopped: no page would print.|The administrator starts it: SUDOcupsenable receipt"
        "cupsenable receipt; cupsreject receipt|$sock|1|'receipt' rejects jobs: no page would be taken.|The administrator lets it take them: SUDOcupsaccept receipt"
        "cupsaccept receipt|$sock|0|queue 'receipt': idle, accepting jobs, a virtual receipt printer.|ready: the test pages will go to 'receipt'."
    )
    local entry before env status problem fix account sudo out got shown cmd
    for entry in "${cases[@]}"; do
        IFS='|' read -r before env status problem fix <<<"$entry"
        [ -z "$before" ] || client bash -c "$before" || fail "[$before] could not be set up"
        for account in "${accounts[@]}"; do
            sudo="sudo "
            [ -n "$account" ] || [ "$(id -u)" -ne 0 ] || sudo=
            for cmd in "${commands[@]}"; do
                [ "$status" = 0 ] && [ "$cmd" != "$check" ] && continue
                out=$(as_account "$account" "$env" "$cmd")
                got=$(tail -n 1 <<<"$out")
                shown=$(join_folded "$(sed '$d' <<<"$out")")
                local label="[$before|$env|${account:-$(id -un)}|${cmd##*/}]"
                [ "$got" = "$status" ] || fail "$label exit status $got, expected $status:
$shown"
                grep -qF "printertest-check: $problem" <<<"$shown" || fail "$label the problem is not told:
$shown"
                grep -qF "${fix//SUDO/$sudo}" <<<"$shown" || fail "$label no fix '${fix//SUDO/$sudo}':
$shown"
                [ -z "$(perl -CSD -lne 'print if length > 80' <<<"$(sed '$d' <<<"$out")")" ] ||
                    fail "$label lines wider than 80 columns:
$shown"
                if [ "$cmd" != "$check" ]; then
                    grep -q "^scripts/run: nothing was sent" <<<"$shown" || fail "$label no word that nothing was sent:
$shown"
                    ! grep -qF "$failure_text" <<<"$shown" || fail "$label the program started:
$shown"
                fi
            done
        done
        [ -z "$(client lpstat -W all -o 2>&1)" ] || fail "[$before|$env] a job reached the server"
        expect_pages 0
    done
}

# The check before a run against a server that wants a password, before it tells about its
# printers or before it takes a job: told before any page, status 1 (printertest has no password
# to give).
case_preflight_password() {
    need_print_server
    need_program
    local build check auth expected out status
    build=$(cd "$(dirname "$program")/.." && pwd)
    check=${PRINTERTEST_CHECK:-$build/tools/check/printertest-check}
    for auth in "lookups|wants a password before it (names its default printer|tells about its printers)" \
        "jobs|wants a password before it takes a job for 'receipt'"; do
        expected=${auth#*|}
        auth=${auth%%|*}
        make_work
        # Each server has a folder of its own; the clean-up stops and removes every one.
        on_cleanup "$(printf '%q stop %q; rm -rf %q' "$vprinter" "$work/printer" "$work")"
        start_printer --tcp --auth "$auth"
        status=0
        out=$(env -u LPDEST -u PRINTER HOME="$work/home" CUPS_SERVERROOT="$work/printer/client" \
            CUPS_SERVER="127.0.0.1:$port" "$check" 2>&1) || status=$?
        out=$(join_folded "$out")
        [ "$status" = 1 ] || fail "[$auth] exit status $status: $out"
        grep -Eq "^printertest-check: the print server $expected" <<<"$out" ||
            fail "[$auth] the password is not the reason given: $out"
    done
}

# printertest-check --run, as a package user runs it ($PRINTERTEST_CHECK, default the build's):
# the program in this terminal with a private trace (a 0600 file in a 0700 folder of its own,
# gone afterwards), then a line for each page; its status says the outcome: a printed page and
# Ctrl+C give 130, a run that sent no page 4, a refused page 3.
case_check_run() {
    set_up_printer_case
    history_limit=2000
    local check=${PRINTERTEST_CHECK:-$(cd "$(dirname "$program")/.." && pwd)/tools/check/printertest-check}
    [ -x "$check" ] || fail "no printertest-check at $check"
    mkdir -p "$work/tmp"
    start_program --setup "export TMPDIR='$work/tmp'" "$check" --run "$program"
    expect_prompt 1
    local folders
    folders=$(find "$work/tmp" -mindepth 1 -maxdepth 1)
    [ "$(wc -l <<<"$folders")" = 1 ] && [ "$(stat -c %a "$folders")" = 700 ] &&
        [ "$(find "$folders" -mindepth 1)" = "$folders/trace" ] && [ "$(stat -c %a "$folders/trace")" = 600 ] ||
        fail "the trace is not one 0600 file in a 0700 folder of its own: $(ls -laR "$work/tmp")"
    keys Enter
    expect_prompt 2
    keys C-c
    expect_end 130
    expect_pages 1
    [ -z "$(ls -A "$work/tmp")" ] || fail "the trace's folder was left behind: $(ls -A "$work/tmp")"
    local shown
    shown=$(join_folded "$(all_output)")
    grep -qx "printertest-check: ready: the test pages will go to 'receipt'." <<<"$shown" &&
        grep -Eqx "  page 1, job [0-9]+: printed" <<<"$shown" || fail "no check or no line for the printed page:
$shown"
    expect_narrow_output

    start_program --setup "export TMPDIR='$work/tmp'" "$check" --run "$program"
    expect_prompt 1
    client cupsdisable receipt || fail "cannot stop the queue"
    keys Enter
    expect_failure_message "$step_timeout"
    keys Enter
    expect_end 4
    shown=$(join_folded "$(all_output)")
    grep -qx "printertest-check: the run sent no page to 'receipt'." <<<"$shown" || fail "no word that no page was sent:
$shown"

    # A page the server refuses (larger than it now takes): 3, whatever ended the program.
    client cupsenable receipt || fail "cannot start the queue"
    echo "MaxRequestSize 1000" >>"$work/printer/conf/cupsd.conf"
    kill -HUP "$(server_pid)" || fail "cannot make the server read its configuration again"
    sleep 1
    wait_until "the server back after its new configuration" eval 'client lpstat -r | grep -q "is running"'
    start_program --setup "export TMPDIR='$work/tmp'" "$check" --run "$program"
    expect_prompt 1
    keys Enter
    expect_prompt 2
    keys C-c
    expect_end 3
    shown=$(join_folded "$(all_output)")
    grep -Eq "^  page 1(, job [0-9]+)?: (cancelled, not printed|not printed)" <<<"$shown" ||
        fail "no line for the refused page:
$shown"
}

# The set-up's package check (scripts/lib/packages.sh) against package states as dpkg reports
# them (a stand-in dpkg-query; apt-get and id stand-ins record and pretend): a package is
# installed only when it is missing, one another install is configuring just now is waited
# for, or reported with the way to finish it, and never installed again.
case_package_states() {
    make_work
    local fake=$work/fake
    mkdir -p "$fake/bin" "$fake/state"
    # Each call gives the next line of the package's state file, the last one from then on.
    cat >"$fake/bin/dpkg-query" <<'EOF2'
#!/usr/bin/env bash
file=$FAKE/state/${!#}
[ -s "$file" ] || exit 1
head -n 1 "$file" | tr -d '\n'
[ "$(wc -l <"$file")" -le 1 ] || sed -i 1d "$file"
EOF2
    printf '#!/bin/sh\necho "$*" >>"$FAKE/apt"\n' >"$fake/bin/apt-get"
    printf '#!/bin/sh\necho "$FAKE_UID"\n' >"$fake/bin/id"
    chmod +x "$fake/bin"/*
    # uid | states of the package pkg, one a call | status | what apt-get is asked | the words
    local cases=(
        "0|installed|0||"
        "0|triggers-pending|0||"
        "0|not-installed|0|install -y -qq --no-install-recommends pkg|packages: installing: pkg"
        "0|config-files|0|install -y -qq --no-install-recommends pkg|packages: installing: pkg"
        "0|half-configured half-configured installed|0||"
        "0|unpacked|1||pkg (unpacked)"
        "1000|half-configured|1||sudo dpkg --configure -a"
        "1000|not-installed|1||sudo apt-get install pkg"
    )
    local entry uid states status asked words out got
    for entry in "${cases[@]}"; do
        IFS='|' read -r uid states status asked words <<<"$entry"
        rm -f "$fake/apt"
        tr ' ' '\n' <<<"$states" >"$fake/state/pkg"
        got=0
        out=$(FAKE=$fake FAKE_UID=$uid PATH=$fake/bin:$PATH PRINTERTEST_PACKAGES_SETTLE=4 PRINTERTEST_APT_UPDATED=1 \
            bash -c ". '$harness_top/scripts/lib/packages.sh' && need_packages pkg" 2>&1) || got=$?
        [ "$got" = "$status" ] || fail "[$uid|$states] status $got, expected $status: $out"
        [ "$(grep -o 'install .*' "$fake/apt" 2>/dev/null)" = "$asked" ] ||
            fail "[$uid|$states] apt-get was asked '$(cat "$fake/apt" 2>/dev/null)', expected '$asked'"
        [ -z "$words" ] || grep -qF -- "$words" <<<"$out" || fail "[$uid|$states] no '$words' in: $out"
    done
}

# The README's guide followed as a new user would for a network printer: a raw queue at
# socket://HOST:9100 (here a listener on the loopback stands in for the printer), made the
# default with lpadmin -d; the program's page reaches the printer byte for byte.
case_guide_socket_queue() {
    set_up_printer_case
    local backend=/usr/lib/cups/backend/socket
    [ -x "$backend" ] || skip "the network backend is not installed (Debian package cups)"
    # The private server offers the system's network backend besides its own, owner-only like
    # the capture backend, so that it runs as the server's own user, who can read the private
    # spool.
    install -m 0700 "$backend" "$work/printer/serverbin/backend/socket" || fail "cannot offer the network backend"
    # The printer: takes one connection, keeps what it reads, and closes when the job ends.
    perl -MIO::Socket::INET -e '
        my ($portfile, $out) = @ARGV;
        my $server = IO::Socket::INET->new(LocalAddr => "127.0.0.1", LocalPort => 0, Listen => 1,
            ReuseAddr => 1) or die "cannot listen: $!";
        open(my $p, ">", "$portfile.part") or die; print $p $server->sockport, "\n"; close $p;
        rename("$portfile.part", $portfile);
        my $client = $server->accept or die;
        open(my $o, ">", "$out.part") or die; binmode $o;
        while (sysread($client, my $buffer, 65536)) { print $o $buffer }
        close $o; close $client; rename("$out.part", $out);' "$work/printer.port" "$work/printed.bin" &
    local listener=$!
    on_cleanup "kill $listener"
    wait_until "the stand-in printer to listen" test -s "$work/printer.port"
    local out
    out=$(client lpadmin -p shop -E -v "socket://127.0.0.1:$(cat "$work/printer.port")" -m raw 2>&1) ||
        fail "the guide's lpadmin -p failed: $out"
    # The README says what CUPS's answer means; it must be the answer CUPS gives.
    grep -q "Raw queues are deprecated" <<<"$out" || fail "lpadmin's answer is not the one the guide explains: $out"
    out=$(client lpadmin -d shop 2>&1) || fail "the guide's lpadmin -d failed: $out"
    start_program
    expect_prompt 1
    keys Enter
    expect_prompt 2
    keys C-c
    expect_end 130
    wait_until "the page at the stand-in printer" test -e "$work/printed.bin"
    cmp -s "$work/printed.bin" "$work/reference.bin" ||
        fail "the printer received $(stat -c %s "$work/printed.bin") bytes, not the reference page"
    expect_pages 0
}

run_case
