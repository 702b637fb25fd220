# The harness of the terminal tests (tests/e2e/e2e.sh, tests/faults/faults.sh,
# tests/servers/servers.sh): the real program in a tmux terminal (80x25) against a private print
# server, keys sent as an operator types them, the screen read back with capture-pane, and every
# captured page compared byte for byte with the reference page (tests/e2e/reference_page.hex).
#
# A case script sets case_name, program and session, sources this file, defines its cases as
# functions case_NAME and ends with run_case. A case exits 0 when it passes; 77 when it is
# skipped, after a line "SKIP: reason"; anything else when it fails, after a line "FAIL: what"
# and the screen, the terminal's settings, the server's jobs and logs and the captured pages.
#
# The print server comes from the virtual printer command, $PRINTERTEST_VPRINTER (default:
# scripts/vprinter/vprinter of this tree), so that an installed program and an installed printer
# command are tested by the same cases; the kinds of server only tests need (TCP, encryption,
# passwords) are started by tests/lib/test_server.sh from the same configuration templates.

harness_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
harness_top=$(cd "$harness_dir/../.." && pwd)
vprinter=${PRINTERTEST_VPRINTER:-$harness_top/scripts/vprinter/vprinter}
reference_hex=$harness_top/tests/e2e/reference_page.hex
# The print system's administration tools live in /usr/sbin and /sbin on Debian, which an
# ordinary user's PATH lacks; the cases call them by name.
case ":$PATH:" in
    *:/usr/sbin:*) ;;
    *) PATH=$PATH:/usr/sbin:/sbin ;;
esac

prompt_text=": Press Enter to test Windows default printer."
failure_text="Windows default printer not available. Press Enter."
page_title=EPOS
step_timeout=10     # seconds for any one thing the program or the spooler must do
quick=4             # seconds the program may take to give up on a print server that is gone

work=               # the case's temporary folder: printer, pane files, tmux socket, private HOME
tmux_socket=        # the name of the tmux server of the case's current terminal
terminals=0         # terminals the case has started, for a fresh tmux server name each time
program_pid=        # the pid of the command in the pane
history_limit=0     # lines the pane keeps above the screen (for output longer than a screen)
undo=()             # shell commands the clean-up runs first (changes made outside the folder)
port=               # the print server's TCP port, when it was started with --tcp or --address
printer_shared=     # 1 when the print server lets other accounts print (started with --shared)

skip() {
    echo "SKIP: $*"
    exit 77
}

# Skips the case unless the command is installed: need_command COMMAND DEBIAN_PACKAGE.
need_command() {
    command -v "$1" >/dev/null 2>&1 || skip "$1 is not installed (Debian package $2)"
}

# Prints what helps to see why a case failed.
diagnostics() {
    [ -n "$work" ] || return 0
    if [ -n "$tmux_socket" ] && tmux -L "$tmux_socket" has-session -t "$session" 2>/dev/null; then
        echo "--- screen:"
        tmux -L "$tmux_socket" capture-pane -p -t "$session" 2>/dev/null | cat -A | sed 's/\$$//'
        echo "--- cursor: $(cursor)"
    fi
    [ -s "$work/exit" ] && echo "--- exit status: $(cat "$work/exit")"
    [ -s "$work/stty.before" ] && echo "--- stty before: $(cat "$work/stty.before")"
    [ -s "$work/stty.after" ] && echo "--- stty after:  $(cat "$work/stty.after")"
    [ -s "$work/sends" ] && echo "--- sends to the server: $(cat "$work/sends")"
    local folder log
    for folder in "$work/printer"/capture*; do
        if [ -d "$folder" ]; then
            echo "--- $folder:"
            ls -la "$folder"
        fi
    done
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

# Stops everything the case started, each by its own id, and removes its folder.
cleanup() {
    local command
    for command in "${undo[@]}"; do
        eval "$command" >/dev/null 2>&1
    done
    [ -n "$work" ] || return 0
    # A server left stopped (SIGSTOP) by a case could not answer its stop request.
    [ -s "$work/printer/cupsd.pid" ] && kill -CONT "$(cat "$work/printer/cupsd.pid")" 2>/dev/null
    stop_terminal
    [ -s "$work/printer/cupsd.pid" ] && "$vprinter" stop "$work/printer" >/dev/null 2>&1
    rm -rf "$work"
}

# Has the clean-up run a shell command, to undo a change the case made outside its own folder.
on_cleanup() {
    undo+=("$1")
}

# Runs the case named by case_name with its clean-up on every way out; prints PASS when it passes.
run_case() {
    trap cleanup EXIT
    trap 'fail "interrupted"' INT TERM
    declare -F "case_$case_name" >/dev/null || { echo "unknown case '$case_name'" >&2; exit 2; }
    "case_$case_name"
    echo "PASS: $case_name"
}

# --- waiting and reading the screen ------------------------------------------------------------

# The factor every wait of a case is stretched by (PRINTERTEST_TEST_TIME_SCALE, at least 1): a
# slow build (a sanitizer's) runs the timing cases with the same checks and longer bounds.
time_scale=${PRINTERTEST_TEST_TIME_SCALE:-1}
[[ $time_scale =~ ^[0-9]+(\.[0-9]+)?$ ]] && awk -v f="$time_scale" 'BEGIN { exit !(f >= 1) }' || time_scale=1

# Seconds stretched by the time scale, rounded up to whole seconds.
scaled() {
    awk -v s="$1" -v f="$time_scale" 'BEGIN { v = s * f; printf "%d\n", (v == int(v)) ? v : int(v) + 1 }'
}

# Waits until the command succeeds, checking every 50 ms; fails after $step_timeout seconds
# (stretched by the time scale).
wait_until() {
    local what=$1
    shift
    local deadline=$((SECONDS + $(scaled "$step_timeout")))
    until "$@"; do
        [ $SECONDS -lt $deadline ] || fail "timed out after ${step_timeout}s waiting for: $what"
        sleep 0.05
    done
}

# As wait_until, with a bound of its own in seconds: wait_within SECONDS WHAT COMMAND...
wait_within() {
    local saved=$step_timeout
    step_timeout=$1
    shift
    wait_until "$@"
    step_timeout=$saved
}

# Types tmux key names (or, with -l, literal text) into the program's terminal.
keys() {
    tmux -L "$tmux_socket" send-keys -t "$session" "$@" || fail "tmux send-keys $* failed"
}

# Prints screen row n (from 0) as the terminal shows it.
screen_row() {
    tmux -L "$tmux_socket" capture-pane -p -t "$session" 2>/dev/null | sed -n "$(($1 + 1))p"
}

# Prints all the pane has shown: the lines kept above the screen ($history_limit), then the
# screen, each wrapped line joined into one.
all_output() {
    tmux -L "$tmux_socket" capture-pane -p -J -S - -E - -t "$session"
}

# Prints the cursor's place as "col,row".
cursor() {
    tmux -L "$tmux_socket" display -p -t "$session" '#{cursor_x},#{cursor_y}' 2>/dev/null
}

cursor_at() {
    [ "$(cursor)" = "$1" ]
}

# True when the text stands at column col of row row: text_at COL ROW TEXT.
text_at() {
    local line
    line=$(screen_row "$2")
    [ "${line:$1:${#3}}" = "$3" ]
}

# Fails unless row row is blank before column col.
expect_blank_before() {
    local col=$1 row=$2 line
    line=$(screen_row "$row")
    [ -z "$(tr -d ' ' <<<"${line:0:$col}")" ] || fail "row $row holds '${line:0:$col}' before column $col"
}

# Fails unless only the given rows (from 0) of the screen hold text: expect_only_rows ROW...
expect_only_rows() {
    local shown row=0 line
    shown=$(tmux -L "$tmux_socket" capture-pane -p -t "$session") || fail "cannot read the screen"
    while IFS= read -r line; do
        if [ -n "${line// /}" ] && [[ " $* " != *" $row "* ]]; then
            fail "stray text on row $row: '$line'"
        fi
        row=$((row + 1))
    done <<<"$shown"
}

# --- the case's folder, the print server and the terminal --------------------------------------

need_tmux() {
    need_command tmux tmux
}

need_print_server() {
    command -v cupsd >/dev/null 2>&1 || [ -x /usr/sbin/cupsd ] ||
        skip "cupsd is not installed (Debian package cups-daemon)"
    command -v lpadmin >/dev/null 2>&1 || [ -x /usr/sbin/lpadmin ] ||
        skip "lpadmin is not installed (Debian package cups-client)"
    [ -x "$vprinter" ] || fail "no virtual printer command at '$vprinter' (PRINTERTEST_VPRINTER)"
}

need_program() {
    [ -x "$program" ] || fail "no program at '$program'"
}

# Skips the case unless a command can be run as the user: only root may switch users (with
# setpriv), and the user must exist.
need_user() {
    [ "$(id -u)" -eq 0 ] || skip "running the program as $1 needs root"
    need_command setpriv util-linux
    getent passwd "$1" >/dev/null || skip "there is no user $1 to run the program as"
}

# Makes the case's folder (which also holds the tmux server's socket) with the private HOME the
# terminal's commands get (work/home, empty until the case puts something there), and decodes
# the reference page into it as reference.bin.
make_work() {
    work=$(mktemp -d "${TMPDIR:-/tmp}/pt-$session.XXXXXX") || fail "cannot make a temporary folder"
    export TMUX_TMPDIR=$work
    mkdir -p "$work/home"
    perl -ne 's/#.*//; s/\s+//g; print pack("H*", $_)' "$reference_hex" >"$work/reference.bin" ||
        fail "cannot decode $reference_hex"
}

# What every terminal case needs: tmux, the print server, the program, its folder and a printer,
# started with test_server.sh's OPTIONs (e.g. --shared, --tcp, --auth jobs).
# set_up_printer_case [OPTION...]
set_up_printer_case() {
    need_tmux
    need_print_server
    need_program
    make_work
    start_printer "$@"
}

# Starts the case's print server with test_server.sh's OPTIONs; sets port when the server listens
# on TCP. start_printer [OPTION...]
start_printer() {
    local option
    for option in "$@"; do
        case $option in
            --tcp | --address | --encrypt) need_command ss iproute2 ;;
            --auth) [ "$(id -u)" -eq 0 ] || skip "a server that checks passwords against the system's accounts needs root" ;;
            --shared) printer_shared=1 ;;
        esac
    done
    PRINTERTEST_VPRINTER=$vprinter bash "$harness_dir/test_server.sh" start "$work/printer" "$@" >>"$work/vprinter.out" 2>&1 ||
        fail "the virtual receipt printer did not start${1:+ ($*)}"
    port=$(cat "$work/printer/port" 2>/dev/null || true)
}

stop_printer() {
    "$vprinter" stop "$work/printer" >>"$work/vprinter.out" 2>&1 || fail "cannot stop the print server"
}

server_pid() {
    cat "$work/printer/cupsd.pid"
}

# Runs a print client against the case's own server only, with the server's own HOME, so that
# no lpoptions of the account running the tests steers it. The administration tools are found
# where Debian keeps them (/usr/sbin), also when the PATH is an ordinary user's.
client() {
    (. "$work/printer/env" && PATH=$PATH:/usr/sbin && HOME=$work/printer/home "$@")
}

# Starts a command in a new tmux terminal of the case through tests/lib/pane.sh, ending the one
# started before. The pane drops the print settings it inherits, gives the command the private
# HOME, then runs ENV_LINES (shell lines). With --input, the output of the shell command line
# CMDLINE is the command's input instead of the terminal.
# start_in_terminal [--input CMDLINE] ENV_LINES COMMAND [ARG...]
start_in_terminal() {
    local input=
    if [ "$1" = --input ]; then
        input=$2
        shift 2
    fi
    local env_lines=$1
    shift
    stop_terminal
    rm -f "$work/program.pid" "$work/exit" "$work/stty.before" "$work/stty.after" "$work/pane.input"
    [ -z "$input" ] || printf '%s\n' "$input" >"$work/pane.input"
    # A tmux server just killed may still hold its socket name: each terminal gets a new name.
    terminals=$((terminals + 1))
    tmux_socket=pt-$session-$$-$case_name-$terminals
    cat >"$work/tmux.conf" <<EOF
set -g default-terminal screen
set -g remain-on-exit on
set -g history-limit $history_limit
EOF
    {
        echo "unset CUPS_SERVER CUPS_ENCRYPTION LPDEST PRINTER"
        echo "export HOME='$work/home'"
        printf '%s\n' "$env_lines"
    } >"$work/pane.env"
    # Given as separate words, the pane's command is run by tmux itself, not through the login
    # shell of the account, which would stand between the terminal and pane.sh.
    env -u TMUX TERM=screen LC_ALL=C.UTF-8 tmux -L "$tmux_socket" -f "$work/tmux.conf" \
        new-session -d -s "$session" -x 80 -y 25 bash "$harness_dir/pane.sh" "$work" "$@" ||
        fail "tmux could not start a session"
    wait_until "the program to start" test -s "$work/program.pid"
    program_pid=$(cat "$work/program.pid")
}

# Ends the case's current terminal, and the command in it if that still runs.
stop_terminal() {
    local pid
    if [ -n "$tmux_socket" ]; then
        tmux -L "$tmux_socket" kill-server 2>/dev/null
        tmux_socket=
    fi
    if [ -s "$work/program.pid" ]; then
        pid=$(cat "$work/program.pid")
        kill -0 "$pid" 2>/dev/null && kill -KILL "$pid" 2>/dev/null
    fi
    return 0
}

# Starts COMMAND (default: the program) in the terminal as a client of the case's print server
# only: the server's client settings and the private HOME, then each --setup LINE (e.g. another
# way to reach the server, or the user's own print settings). --input CMDLINE: as for
# start_in_terminal. --as USER: the program runs as that user, from a copy any user may run,
# with the case's folder open to be entered and its HOME made that user's own (needs root).
# The server must have been started with --shared, for another account to reach it.
# start_program [--input CMDLINE] [--setup LINE]... [--as USER] [COMMAND [ARG...]]
start_program() {
    # The server's client settings, and the case's own HOME.
    local input=() user= env_lines=". '$work/printer/env'
export HOME='$work/home'"
    while [ $# -gt 0 ]; do
        case $1 in
            --input) input=(--input "$2"); shift 2 ;;
            --setup) env_lines+=$'\n'$2; shift 2 ;;
            --as) user=$2; shift 2 ;;
            *) break ;;
        esac
    done
    [ $# -gt 0 ] || set -- "$program"
    if [ -n "$user" ]; then
        need_user "$user"
        [ -n "$printer_shared" ] ||
            fail "the program runs as $user: start the print server with --shared to let that account print"
        local copy=$work/bin/${program##*/} arg args=()
        mkdir -p "$work/bin"
        cp "$program" "$copy" || fail "cannot copy the program for $user"
        chmod 0755 "$work/bin" "$copy"
        chmod 0711 "$work"
        # The user's own HOME: theirs alone, so no other account can plant settings there.
        chown -R "$user:$(id -gn "$user")" "$work/home" || fail "cannot give $work/home to $user"
        chmod 0700 "$work/home"
        for arg in "$@"; do
            [ "$arg" = "$program" ] && arg=$copy
            args+=("$arg")
        done
        set -- setpriv --reuid="$user" --regid="$(id -g "$user")" --clear-groups "${args[@]}"
    fi
    start_in_terminal "${input[@]}" "$env_lines" "$@"
}

# Prints the shell line that makes scripts/run use the build holding the program under test,
# with no set-up or build of its own and its temporary files in the case's folder.
run_script_setup() {
    local build
    build=$(cd "$(dirname "$program")/.." && pwd)
    mkdir -p "$work/tmp"
    echo "export PRINTERTEST_BUILD_DIR='$build' PRINTERTEST_NO_BUILD=1 TMPDIR='$work/tmp'"
}

# Runs a command in the environment the pane gave the command it started last.
in_pane_environment() {
    (. "$work/pane.env" && "$@")
}

program_ended() {
    ! kill -0 "$program_pid" 2>/dev/null
}

# --- what the program shows and prints ---------------------------------------------------------

# Waits for the prompt of test run n at column 10, row 10, with the cursor right after it.
expect_prompt() {
    wait_until "prompt 'Test$1$prompt_text' at column 10, row 10" text_at 10 10 "Test$1$prompt_text"
    expect_blank_before 10 10
    wait_until "the cursor at column 61, row 10 after prompt $1" cursor_at 61,10
}

# The failure message shown within BOUND seconds: at column 13, row 13, the cursor after it.
expect_failure_message() {
    wait_within "$1" "the failure message at column 13, row 13" text_at 13 13 "$failure_text"
    expect_blank_before 13 13
    wait_until "the cursor at column 64, row 13" cursor_at 64,13
}

# The failure dialogue, its message shown within BOUND seconds: the message at column 13, row 13,
# the cursor after it, the program waiting for Enter; Enter ends it with exit status 0.
expect_failure_dialogue() {
    expect_failure_message "$1"
    acknowledge_failure
}

# The program waits for Enter after its failure message; Enter ends it with exit status 0.
acknowledge_failure() {
    sleep 0.2
    program_ended && fail "the program ended before the failure message was acknowledged"
    keys Enter
    expect_end 0
}

# The number of captured jobs in a capture folder (default: the case's printer's).
pages_captured() {
    ls "${1:-$work/printer/capture}"/job-*.bin 2>/dev/null | wc -l
}

# pages_at_least N [FOLDER]
pages_at_least() {
    [ "$(pages_captured "${2:-}")" -ge "$1" ]
}

# Checks that a capture folder (default: the case's printer's) holds exactly n jobs, each titled
# EPOS and byte for byte the reference page, and no job half captured.
expect_pages() {
    local n=$1 folder=${2:-$work/printer/capture} f id
    wait_until "$n captured pages in $folder" pages_at_least "$n" "$folder"
    sleep 0.3  # a page beyond the expected ones would show up by now
    [ "$(pages_captured "$folder")" -eq "$n" ] || fail "expected $n pages in $folder, found $(pages_captured "$folder")"
    for f in "$folder"/job-*.bin; do
        [ -e "$f" ] || continue
        id=$(basename "$f" .bin)
        [ "$(cat "$folder/$id.title" 2>/dev/null)" = "$page_title" ] ||
            fail "$id is titled '$(cat "$folder/$id.title" 2>/dev/null)', not '$page_title'"
        if ! cmp -s "$f" "$work/reference.bin"; then
            echo "--- $id: $(stat -c %s "$f") bytes, the reference page $(stat -c %s "$work/reference.bin")"
            echo "--- first differing bytes (offset, ours in octal, reference in octal):"
            cmp -l "$f" "$work/reference.bin" 2>&1 | head -10
            fail "$id is not the reference page"
        fi
    done
    ! ls "$folder"/.job-* >/dev/null 2>&1 || fail "a job was left half captured in $folder"
}

# Every job the server knows has ended (printed, aborted or cancelled), within $step_timeout.
expect_no_open_job() {
    local deadline=$((SECONDS + $(scaled "$step_timeout"))) open
    until open=$(client lpstat -W not-completed -o 2>&1) && [ -z "$open" ]; do
        [ $SECONDS -lt $deadline ] || fail "jobs left open on the server: $open"
        sleep 0.1
    done
}

# Nothing waits to print: every job the server has not completed is held (its document was
# never finished, so it is never released), so no part of a page can print later.
expect_nothing_waiting_to_print() {
    local listing jobs held
    listing=$(client lpstat -W not-completed -l -o 2>&1) || fail "lpstat failed: $listing"
    jobs=$(grep -c '^[^[:space:]]' <<<"$listing")
    held=$(grep -c 'job-hold-until-specified' <<<"$listing")
    [ "$jobs" -eq "$held" ] || fail "a job on the server waits to print:
$listing"
}

# The program ended (within BOUND seconds, default $step_timeout) with the exit status, and the
# pane's shell has the terminal back as it was before: settings, main screen, visible cursor.
# expect_end STATUS [BOUND]
expect_end() {
    wait_within "${2:-$step_timeout}" "the program to end" program_ended
    wait_until "the pane's shell to record the end" test -s "$work/exit"
    [ "$(cat "$work/exit")" = "$1" ] || fail "exit status $(cat "$work/exit"), expected $1"
    wait_until "the terminal settings after the run" test -s "$work/stty.after"
    [ "$(cat "$work/stty.after")" = "$(cat "$work/stty.before")" ] ||
        fail "the terminal settings changed: before $(cat "$work/stty.before"), after $(cat "$work/stty.after")"
    local flags
    flags=$(tmux -L "$tmux_socket" display -p -t "$session" '#{alternate_on} #{cursor_flag}')
    [ "$flags" = "0 1" ] || fail "the terminal was left on the alternate screen or without a cursor ($flags)"
}
