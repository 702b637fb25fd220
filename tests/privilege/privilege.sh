#!/usr/bin/env bash
# What root runs, tried against what other accounts stage. The virtual receipt printer: the
# folder it runs in must be its caller's own down its whole path, only the account that started
# it administers it, its backend writes nowhere but its own capture folder, one copy of each job
# is kept, other accounts are limited, what it prints is text, and stop signals only its own
# server. Beside it: the trace file, receipt-view's file names and input bound, visible(). (The
# harness: tests/lib/harness.sh; a second account is nobody, so most cases need root to switch
# accounts.)
#
#   privilege.sh CASE PRINTERTEST RECEIPT_VIEW INSTALLED_VPRINTER
#
# CASE is one of the functions named case_* below. The virtual printer command is
# $PRINTERTEST_VPRINTER (default: scripts/vprinter/vprinter of this tree). Exit 0 = passed,
# 77 = skipped (the line "SKIP: reason" says what is missing), anything else = failed.
set -uo pipefail

case_name=${1:?usage: privilege.sh CASE PRINTERTEST}
program=${2:-}
viewer=${3:-}
# The command as it is installed (the build's printertest-vprinter).
installed_vprinter=${4:-}
session=privilege
. "$(cd "$(dirname "${BASH_SOURCE[0]}")/../lib" && pwd)/harness.sh"

other_user=nobody
# An ordinary Debian user's PATH: the print system's administration tools are not on it.
plain_path=/usr/local/bin:/usr/bin:/bin

# Prints the path of a print-system tool, wherever Debian keeps it.
tool() {
    command -v "$1" 2>/dev/null || { [ -x "/usr/sbin/$1" ] && echo "/usr/sbin/$1"; } || echo "/sbin/$1"
}

# Runs a command as an account (root, or another through setpriv) with a plain PATH, the print
# settings of the server in DIR, and a HOME of that account's own: as_user USER DIR COMMAND...
as_user() {
    local user=$1 dir=$2
    shift 2
    local home=$work/home-$user
    if [ ! -d "$home" ]; then
        mkdir -p "$home"
        chown "$user:$(id -gn "$user")" "$home"
        chmod 0700 "$home"
    fi
    local settings=(env -i PATH="$plain_path" HOME="$home" LC_ALL=C
        CUPS_SERVER="$dir/cups.sock" CUPS_SERVERROOT="$dir/client")
    if [ "$user" = root ]; then
        "${settings[@]}" "$@"
    else
        setpriv --reuid="$user" --regid="$(id -g "$user")" --clear-groups "${settings[@]}" "$@"
    fi
}

# A folder of an account's own, inside the case's folder, to start a server in.
own_base() {
    local base=$work/base-$1
    mkdir -p "$base"
    chown "$1:$(id -gn "$1")" "$base"
    # Others may pass through (a shared server's socket is below), not list or write.
    chmod 0711 "$base"
    echo "$base"
}

# Starts a virtual printer as an account: start_as USER DIR [OPTION...].
start_as() {
    local user=$1 dir=$2
    shift 2
    as_user "$user" "$dir" "$vprinter" start "$dir" "$@" >>"$work/vprinter.out" 2>&1 ||
        fail "the virtual printer did not start as $user ($*)"
    on_cleanup "$(printf '%q ' as_user "$user" "$dir" "$vprinter" stop "$dir")"
}

# Prints the state of a job of the server in DIR ("pending-held", "aborted", ...): job_state DIR ID.
job_state() {
    as_user root "$1" ipptool -c "ipp://${1//\//%2F}%2Fcups.sock/jobs/$2" /dev/stdin 2>/dev/null <<'EOF' | sed -n '2p'
{
    OPERATION Get-Job-Attributes
    GROUP operation-attributes-tag
    ATTR charset attributes-charset utf-8
    ATTR naturalLanguage attributes-natural-language en
    ATTR uri job-uri $uri
    ATTR name requesting-user-name root
    ATTR keyword requested-attributes job-state
    DISPLAY job-state
}
EOF
}

# Prints a job's id from lp's answer ("request id is receipt-7 (1 file(s))").
job_id() {
    sed -n 's/^request id is [^ ]*-\([0-9][0-9]*\) .*/\1/p'
}

# --- cases -------------------------------------------------------------------------------------

# start refuses a DIR that is not the caller's own, says why, and writes nothing there.
case_dir_refused() {
    need_print_server
    need_user "$other_user"
    make_work
    mkdir -p "$work/target"
    # setup (run in the case's folder) | DIR | the reason's words. The open modes are the point
    # of these cases; they stay inside the case's own folder (mktemp -d, 0700), where no other
    # account can reach them. Links are never followed by the kernel on the way (each one is read
    # and resolved by the command), so protected_symlinks cannot stand in for the check.
    local cases=(
        "mkdir made-first; chown $other_user made-first|made-first|belongs to another account"
        "ln -s target link|link|is a symbolic link"
        "ln -s target link2|link2/|is a symbolic link"
        "mkdir open; chmod 0777 open|open|can be written by other accounts"
        "mkdir theirs; chown $other_user theirs|theirs/printer|belongs to another account"
        "mkdir shared; chmod 1777 shared|shared/printer|can be written by other accounts"
        "mkdir -p loose/deep; chmod 0777 loose|loose/deep/printer|can be written by other accounts"
        "mkdir -p group/deep; chmod 0775 group|group/deep/printer|can be written by other accounts"
        "mkdir group-dir; chmod 0770 group-dir|group-dir|can be written by other accounts"
        "mkdir -p far/a/b; chown $other_user far|far/a/b/printer|belongs to another account"
        "mkdir -m 1777 tmp; ln -s ../target tmp/their-link; chown -h $other_user tmp/their-link|tmp/their-link/.|symbolic link of another account"
        "mkdir -m 1777 tmp2; ln -s ../target tmp2/their-link; chown -h $other_user tmp2/their-link|tmp2/their-link/sub|symbolic link of another account"
        "mkdir -m 1777 tmp3; ln -s ../target tmp3/my-link|tmp3/my-link/sub|which other accounts can write"
        "mkdir -m 1775 team; ln -s ../target team/my-link|team/my-link/.|which other accounts can write"
        "mkdir mine-too; ln -s ../target mine-too/their-link; chown -h $other_user mine-too/their-link|mine-too/their-link/sub|symbolic link of another account"
        "mkdir -m 0777 loose2; ln -s ../target loose2/my-link|loose2/my-link/.|can be written by other accounts"
    )
    local entry setup dir reason before after out
    for entry in "${cases[@]}"; do
        IFS='|' read -r setup dir reason <<<"$entry"
        (cd "$work" && eval "$setup") || fail "[$setup] cannot set up"
        before=$(cd "$work" && find . -path ./vprinter.out -prune -o -printf '%p %u %m %y\n' | sort)
        if out=$("$vprinter" start "$work/$dir" 2>&1); then
            "$vprinter" stop "$work/$dir" >/dev/null 2>&1
            fail "[$dir] start accepted a DIR that is not the caller's own: $out"
        fi
        grep -qF -- "$reason" <<<"$out" || fail "[$dir] expected a message with '$reason', got: $out"
        after=$(cd "$work" && find . -path ./vprinter.out -prune -o -printf '%p %u %m %y\n' | sort)
        [ "$before" = "$after" ] || fail "[$dir] start wrote in the case's folder:
$(diff <(echo "$before") <(echo "$after"))"
    done
    # A link of the caller's own in a folder only the caller writes is followed.
    ln -s target "$work/my-link"
    "$vprinter" start "$work/my-link/printer" >>"$work/vprinter.out" 2>&1 || fail "start through a link of our own failed"
    on_cleanup "$(printf '%q ' "$vprinter" stop "$work/target/printer")"
    [ -S "$work/target/printer/cups.sock" ] || fail "the server through a link of our own is not in the link's folder"
    "$vprinter" stop "$work/my-link/printer" >>"$work/vprinter.out" 2>&1 || fail "stop through a link of our own failed"
    # A missing DIR in a folder of the caller's own is made, for the caller alone.
    "$vprinter" start "$work/mine/printer" >>"$work/vprinter.out" 2>&1 || fail "start in a folder of our own failed"
    on_cleanup "$(printf '%q ' "$vprinter" stop "$work/mine/printer")"
    [ "$(stat -c '%u %a' "$work/mine/printer")" = "$(id -u) 700" ] ||
        fail "DIR was made as $(stat -c '%u %a' "$work/mine/printer"), not the caller's with mode 0700"
}

# Against a server started by one account, another account can neither administer it nor touch
# the owner's jobs; with --shared it prints, without it it does not reach the server at all. The
# owner's queue with a folder outside the capture folder gets nothing written there. Both ways:
# a server of root's with nobody as the other account, and one of nobody's with root.
case_policy() {
    need_print_server
    need_user "$other_user"
    need_command ipptool cups-ipp-utils
    make_work
    chmod 0711 "$work"
    local pair
    for pair in "root $other_user" "$other_user root"; do
        check_policy $pair
    done
}

# check_policy OWNER OTHER
check_policy() {
    local owner=$1 other=$2 base dir out id
    base=$(own_base "$owner")
    dir=$base/printer

    # Not shared: another account (root excepted, whom no folder stops) does not reach it.
    start_as "$owner" "$dir"
    [ "$(stat -c %a "$dir")" = 700 ] || fail "[$owner] DIR is $(stat -c %a "$dir"), not 0700"
    if [ "$other" != root ] && out=$(printf 'x' | as_user "$other" "$dir" lp -o raw 2>&1); then
        fail "[$owner] $other printed on a server that is not shared: $out"
    fi
    as_user "$owner" "$dir" "$vprinter" stop "$dir" >>"$work/vprinter.out" 2>&1

    start_as "$owner" "$dir" --shared
    local capture=$dir/capture outside=$base/outside
    as_user "$owner" "$dir" mkdir "$outside"

    # The other account prints; its job is its own.
    out=$(printf 'from %s' "$other" | as_user "$other" "$dir" lp -o raw -t theirs 2>&1) || fail "[$owner] $other cannot print: $out"
    id=$(job_id <<<"$out")
    wait_until "$other's job captured" test -f "$capture/job-$id.bin"
    [ "$(cat "$capture/job-$id.bin")" = "from $other" ] || fail "[$owner] $other's job was not captured as sent"

    # Every administrative command the other account tries is refused, and changes nothing.
    local commands=(
        "$(tool lpadmin) -p evil -E -v capture:$outside"
        "$(tool lpadmin) -p receipt -v capture:$outside"
        "$(tool lpadmin) -x receipt"
        "$(tool lpadmin) -d nosuch"
        "$(tool cupsdisable) receipt"
        "$(tool cupsreject) receipt"
        "$(tool cupsctl) WebInterface=yes"
        "$(tool cupsctl) --remote-admin"
    )
    local command
    for command in "${commands[@]}"; do
        if out=$(as_user "$other" "$dir" $command 2>&1); then
            fail "[$owner's server] $other could run: $command ($out)"
        fi
    done
    out=$(as_user "$owner" "$dir" lpstat -v -d -p 2>&1)
    [ "$(grep -c '^device for' <<<"$out")" = 1 ] && grep -qF "device for receipt: capture:$capture" <<<"$out" &&
        grep -qF "system default destination: receipt" <<<"$out" && grep -qF "printer receipt is idle.  enabled" <<<"$out" ||
        fail "[$owner's server] the other account's commands changed the server:
$out"

    # The owner's held job: the other account can neither cancel nor release it.
    out=$(printf 'owner' | as_user "$owner" "$dir" lp -o raw -H hold 2>&1) || fail "[$owner] cannot hold a job: $out"
    id=$(job_id <<<"$out")
    as_user "$other" "$dir" cancel "$id" >/dev/null 2>&1 && fail "[$owner] $other cancelled the owner's job"
    as_user "$other" "$dir" lp -i "$id" -H resume >/dev/null 2>&1 && fail "[$owner] $other released the owner's job"
    as_user "$other" "$dir" cancel -a >/dev/null 2>&1
    [ "$(job_state "$dir" "$id")" = pending-held ] || fail "[$owner] the owner's job is $(job_state "$dir" "$id"), not held"
    # Its own held job the other account cancels; the owner may cancel anyone's.
    out=$(printf 'mine' | as_user "$other" "$dir" lp -o raw -H hold 2>&1) || fail "[$owner] $other cannot hold a job: $out"
    local theirs
    theirs=$(job_id <<<"$out")
    as_user "$other" "$dir" cancel "$theirs" || fail "[$owner] $other cannot cancel its own job"
    as_user "$owner" "$dir" cancel "$id" || fail "[$owner] the owner cannot cancel its own job"
    [ "$(job_state "$dir" "$id")" = canceled ] && [ "$(job_state "$dir" "$theirs")" = canceled ] ||
        fail "[$owner] cancelled jobs are $(job_state "$dir" "$id") and $(job_state "$dir" "$theirs")"

    # The owner may name any folder for a queue; the backend writes only its own capture folder.
    out=$(as_user "$owner" "$dir" "$(tool lpadmin)" -p elsewhere -E -v "capture:$outside" 2>&1) ||
        fail "[$owner] the owner cannot add a queue: $out"
    out=$(printf 'stray' | as_user "$owner" "$dir" lp -d elsewhere -o raw 2>&1) || fail "[$owner] lp to elsewhere: $out"
    id=$(job_id <<<"$out")
    wait_until "the job on elsewhere to end" eval "[ \"\$(job_state '$dir' $id)\" != pending ] && [ \"\$(job_state '$dir' $id)\" != processing ]"
    [ "$(job_state "$dir" "$id")" != completed ] || fail "[$owner] the job on elsewhere completed"
    [ -z "$(ls -A "$outside")" ] || fail "[$owner] the backend wrote outside its capture folder: $(ls -A "$outside")"
    # (The log writes a quote as \'.)
    grep -F "$outside" "$dir/log/error_log" | grep -qF "is not this server" ||
        fail "[$owner] the server's log does not say why the job failed"
    as_user "$owner" "$dir" "$vprinter" stop "$dir" >>"$work/vprinter.out" 2>&1
}

# DIR/env points a shell's print commands at the server and changes nothing else.
case_env_leaves_home() {
    need_print_server
    make_work
    start_printer
    local before after
    before=$(HOME=$work/home LPDEST=x PRINTER=y env | sort)
    after=$(HOME=$work/home LPDEST=x PRINTER=y bash -c '. "$1" && env' _ "$work/printer/env" | sort)
    local expected
    expected=$(grep -v '^\(LPDEST\|PRINTER\|CUPS_SERVER\|CUPS_SERVERROOT\)=' <<<"$before"
        echo "CUPS_SERVER=$work/printer/cups.sock"
        echo "CUPS_SERVERROOT=$work/printer/client")
    [ "$after" = "$(sort <<<"$expected")" ] || fail "sourcing env changed more than the print settings:
$(diff <(sort <<<"$expected") <(echo "$after"))"
}

# One copy of a job is stored whatever copies it asks for (the count noted beside it); the
# reference page passes the size and copy caps, a job beyond them is refused.
case_copies_and_caps() {
    need_print_server
    make_work
    start_printer
    head -c 1500000 /dev/zero >"$work/big.bin"
    # copies | file | stored (yes/no)
    local cases=(
        "1|$work/reference.bin|yes"
        "200|$work/reference.bin|yes"
        "1000|$work/reference.bin|no"
        "1|$work/big.bin|no"
    )
    local entry copies file stored out id capture=$work/printer/capture
    for entry in "${cases[@]}"; do
        IFS='|' read -r copies file stored <<<"$entry"
        if ! out=$(client lp -o raw -n "$copies" -t EPOS "$file" 2>&1); then
            [ "$stored" = no ] || fail "[$copies x $file] refused: $out"
            continue
        fi
        [ "$stored" = yes ] || fail "[$copies x $file] taken by the server: $out"
        id=$(job_id <<<"$out")
        wait_until "[$copies] job $id captured" test -f "$capture/job-$id.bin"
        cmp -s "$capture/job-$id.bin" "$file" || fail "[$copies] job $id stored $(stat -c %s "$capture/job-$id.bin") bytes, not one copy"
        [ "$(cat "$capture/job-$id.copies")" = "$copies" ] || fail "[$copies] the copy count noted is '$(cat "$capture/job-$id.copies")'"
    done
    [ "$(pages_captured)" = 2 ] || fail "expected 2 captured jobs, found $(pages_captured)"
}

# stop signals the recorded pid only while it is still the server started there: after a crash
# and the pid's reuse by another program (whatever its name), nothing is signalled.
case_stop_after_pid_reuse() {
    need_print_server
    make_work
    start_printer
    local server decoy name out
    server=$(server_pid)
    kill -KILL "$server"
    wait_until "the crashed server to end" eval "! kill -0 $server 2>/dev/null"
    local started
    started=$(cat "$work/printer/cupsd.started")
    mkdir -p "$work/decoy"
    cp "$(command -v sleep)" "$work/decoy/sleep"
    cp "$(command -v sleep)" "$work/decoy/cupsd"
    for name in sleep cupsd; do
        "$work/decoy/$name" 60 &
        decoy=$!
        on_cleanup "kill $decoy"
        echo "$decoy" >"$work/printer/cupsd.pid"
        echo "$started" >"$work/printer/cupsd.started"
        out=$("$vprinter" stop "$work/printer" 2>&1) || fail "[$name] stop failed: $out"
        sleep 0.2
        kill -0 "$decoy" 2>/dev/null || fail "[$name] stop signalled a process that had taken the server's pid"
        grep -qF "nothing signalled" <<<"$out" || fail "[$name] stop did not say that it signalled nothing: $out"
        [ ! -e "$work/printer/cupsd.pid" ] || fail "[$name] stop left the stale pid file"
        kill "$decoy"
    done
}

# stop lets a job the server is capturing finish before it ends the server, so that the last
# page of a run is not lost (here the backend takes a second over each job).
case_stop_lets_a_job_finish() {
    need_print_server
    make_work
    start_printer
    sed -i '2i sleep 1' "$work/printer/serverbin/backend/capture" || fail "cannot slow the backend down"
    client lp -o raw -t EPOS "$work/reference.bin" >/dev/null || fail "lp failed"
    sleep 0.2
    stop_printer
    expect_pages 1
}

# What vprinter passes on from the server (its output and its log) and from its command line
# reaches the terminal as text: control bytes made visible, never sent raw.
case_messages_visible() {
    need_print_server
    make_work
    mkdir -p "$work/fake"
    # A server program that fails at once, writing escape sequences where vprinter reads.
    cat >"$work/fake/cupsd" <<'EOF'
#!/bin/sh
printf '\033]0;forged title\007\033[31mout\n' >&2
printf 'E \033[2Jlog\n' >>"$(dirname "$3")/../log/error_log"
exit 1
EOF
    chmod 0755 "$work/fake/cupsd"
    local out
    out=$(PATH=$work/fake:$PATH "$vprinter" start "$work/printer" 2>&1) && fail "the fake server started"
    out+=$("$vprinter" stop "$work/$(printf 'no\033[2Jsuch')" 2>&1)
    if LC_ALL=C grep -q $'[\001-\010\013-\037\177]' <<<"$out"; then
        fail "control bytes reached the output: $(cat -v <<<"$out")"
    fi
    local shown
    for shown in '^[]0;forged title^G^[[31mout' 'E ^[[2Jlog' 'no^[[2Jsuch'; do
        grep -qF -- "$shown" <<<"$out" || fail "'$shown' is not shown: $(cat -v <<<"$out")"
    done
}

# --help on standard output with exit 0; --version names the project's version; a wrong
# command line gets the usage on standard error with exit 2.
case_command_line() {
    local version
    version=$(sed -n 's/^project([A-Za-z0-9_-]* VERSION \([0-9.]*\).*/\1/p' "$harness_top/CMakeLists.txt")
    # arguments | exit status | standard output starts with | standard error starts with
    local cases=(
        "--help|0|usage: |"
        "--version|0|${vprinter##*/} (printertest) $version|"
        "start|2||usage: "
        "start DIR --bogus|2||usage: "
        "start DIR --tcp|2||usage: "
    )
    make_work
    local entry args status out err rc
    for entry in "${cases[@]}"; do
        IFS='|' read -r args status out err <<<"$entry"
        rc=0
        "$vprinter" $args >"$work/out" 2>"$work/err" || rc=$?
        [ "$rc" = "$status" ] || fail "[$args] exit status $rc, expected $status"
        [[ "$(cat "$work/out")" == "$out"* ]] && { [ -n "$out" ] || [ ! -s "$work/out" ]; } ||
            fail "[$args] standard output: $(cat "$work/out")"
        [[ "$(cat "$work/err")" == "$err"* ]] && { [ -n "$err" ] || [ ! -s "$work/err" ]; } ||
            fail "[$args] standard error: $(cat "$work/err")"
    done
}

# A program the harness runs as another account gets a HOME of that account's own.
case_harness_home() {
    need_tmux
    need_print_server
    need_program
    need_user "$other_user"
    make_work
    start_printer --shared
    start_program --as "$other_user" sh -c 'stat -c "%U %a" "$HOME"; sleep 30'
    wait_until "the pane to show HOME's owner" eval '[ -n "$(screen_row 0)" ]'
    [ "$(screen_row 0)" = "$other_user 700" ] || fail "the program's HOME is '$(screen_row 0)', not $other_user's own (0700)"
}

# Says which of the kernel's link and file protections are on, for the output of a case that
# stages files in a shared folder; those that are off cannot have stood in for our checks, and a
# folder that is not sticky (as the cases use) is outside the reach of all but protected_hardlinks.
kernel_protections() {
    local name value line=""
    for name in protected_symlinks protected_hardlinks protected_regular protected_fifos; do
        value=$(cat "/proc/sys/fs/$name" 2>/dev/null || echo '?')
        line+=" $name=$value"
    done
    echo "kernel:$line (the shared folder is not sticky)"
}

# A folder the other account may write (through its group; no one else can) and that is not
# sticky, made in the case's folder (which others may only pass through), where that account
# stages its files. The kernel's protections of links, files and FIFOs apply only in sticky
# folders, so none of them stands in for our checks here.
shared_folder() {
    chmod 0711 "$work"
    mkdir -p "$work/shared"
    chgrp "$(id -gn "$other_user")" "$work/shared"
    chmod 0770 "$work/shared"
    echo "$work/shared"
}

# stop trusts the records of a folder of the caller's own only: root's stop of a folder another
# account made, with records forged to name a server of root's (here a process named cupsd that
# root started, and its true start time), refuses and signals nothing; so does a stop through
# another account's link to root's own folder.
case_stop_foreign_folder() {
    need_print_server
    need_user "$other_user"
    make_work
    local shared
    shared=$(shared_folder)
    mkdir -p "$work/decoy" "$work/mine"
    cp "$(command -v sleep)" "$work/decoy/cupsd"
    "$work/decoy/cupsd" 60 &
    local decoy=$! started
    on_cleanup "kill $decoy"
    wait_until "the decoy to run" test -r "/proc/$decoy/stat"
    started=$(sed 's/.*) //' "/proc/$decoy/stat" | cut -d' ' -f20)
    echo "$decoy" >"$work/mine/cupsd.pid"
    echo "$started" >"$work/mine/cupsd.started"
    # A sticky shared folder too, where only the ownership rules can refuse.
    mkdir -m 1777 "$work/sticky"
    local folder
    for folder in "$shared" "$work/sticky"; do
        setpriv --reuid="$other_user" --regid="$(id -g "$other_user")" --clear-groups sh -c '
            mkdir -m 0755 "$1/theirs" && echo "$2" >"$1/theirs/cupsd.pid" && echo "$3" >"$1/theirs/cupsd.started" &&
            ln -s "$4" "$1/link"' _ "$folder" "$decoy" "$started" "$work/mine" || fail "the other account cannot stage its folder"
    done
    # DIR | the reason's words
    local cases=(
        "$work/sticky/theirs|belongs to another account"
        "$work/sticky/link/.|symbolic link of another account"
        "$shared/theirs|can be written by other accounts"
        "$shared/link/.|can be written by other accounts"
    )
    local entry dir reason out
    for entry in "${cases[@]}"; do
        IFS='|' read -r dir reason <<<"$entry"
        if out=$("$vprinter" stop "$dir" 2>&1); then
            fail "[$dir] stop accepted a folder that is not the caller's own: $out"
        fi
        grep -qF -- "$reason" <<<"$out" || fail "[$dir] expected a message with '$reason', got: $out"
        sleep 0.2
        kill -0 "$decoy" 2>/dev/null || fail "[$dir] stop signalled the process the forged records name"
    done
    [ -e "$work/sticky/theirs/cupsd.pid" ] || fail "stop removed the other account's records"
}

# Prints the titles of the jobs of the server in DIR that an account sees, one a line, as
# "ID,TITLE" (TITLE empty when it is kept from that account): titles_seen USER DIR.
titles_seen() {
    # A file any account may read: the other account cannot reopen root's standard input.
    cat >"$work/get-jobs.test" <<'EOF'
{
    OPERATION Get-Jobs
    GROUP operation-attributes-tag
    ATTR charset attributes-charset utf-8
    ATTR naturalLanguage attributes-natural-language en
    ATTR uri printer-uri $uri
    ATTR name requesting-user-name $user
    ATTR keyword which-jobs all
    ATTR keyword requested-attributes job-id,job-name
    DISPLAY job-id
    DISPLAY job-name
}
EOF
    chmod 0644 "$work/get-jobs.test"
    as_user "$1" "$2" ipptool -c -d "user=$1" "ipp://${2//\//%2F}%2Fcups.sock/printers/receipt" "$work/get-jobs.test" 2>/dev/null | sed 1d
}

# On a shared server a job's title is seen by its owner and the server's owner only, and one
# other account can neither pile up unfinished jobs nor fill the capture folder: beyond its
# limits its jobs are refused or fail, while the server's owner prints on.
case_shared_limits() {
    need_print_server
    need_user "$other_user"
    need_command ipptool cups-ipp-utils
    make_work
    chmod 0711 "$work"
    local dir out id mine theirs
    dir=$(own_base root)/printer
    start_as root "$dir" --shared
    mine=$(printf 'x' | as_user root "$dir" lp -o raw -H hold -t root-secret 2>&1 | job_id)
    theirs=$(printf 'x' | as_user "$other_user" "$dir" lp -o raw -H hold -t their-title 2>&1 | job_id)
    [ -n "$mine" ] && [ -n "$theirs" ] || fail "cannot hold the two jobs"
    # account | what it sees
    local cases=(
        "root|$mine,root-secret $theirs,their-title"
        "$other_user|$mine, $theirs,their-title"
    )
    local entry who expected seen
    for entry in "${cases[@]}"; do
        IFS='|' read -r who expected <<<"$entry"
        seen=$(titles_seen "$who" "$dir" | sort -n | tr '\n' ' ')
        [ "$seen" = "$expected " ] || fail "[$who] sees the titles '$seen', expected '$expected '"
    done
    as_user root "$dir" cancel "$mine" "$theirs"

    # Unfinished jobs: the other account's beyond the limit are refused; the owner's are not.
    local n refused=
    for ((n = 1; n <= 17; n++)); do
        if ! out=$(printf 'x' | as_user "$other_user" "$dir" lp -o raw -H hold 2>&1); then
            refused=$n
            break
        fi
    done
    [ "$refused" = 17 ] || fail "the other account's unfinished jobs were refused from job ${refused:-none} on (the limit is 16): $out"
    out=$(printf 'x' | as_user root "$dir" lp -o raw -H hold 2>&1) || fail "the owner's job was refused: $out"
    as_user root "$dir" cancel -a -x >/dev/null 2>&1

    # Captured jobs: the other account's beyond the limit fail and leave nothing in the folder.
    for ((n = 1; n <= 33; n++)); do
        out=$(printf 'job %s' "$n" | as_user "$other_user" "$dir" lp -o raw 2>&1) || fail "the other account's job $n was refused: $out"
        id=$(job_id <<<"$out")
        # At most the limit of unfinished jobs is sent at a time.
        ((n % 16)) || wait_within 60 "the jobs sent to end" eval "[ -z \"\$(as_user root '$dir' lpstat -W not-completed -o)\" ]"
    done
    wait_within 60 "the jobs sent to end" eval "[ -z \"\$(as_user root '$dir' lpstat -W not-completed -o)\" ]"
    [ "$(pages_captured "$dir/capture")" = 32 ] || fail "the folder keeps $(pages_captured "$dir/capture") jobs of the other account, not 32"
    [ "$(job_state "$dir" "$id")" != completed ] || fail "the other account's job 33 completed"
    grep -qF "the most one account may have" "$dir/log/error_log" || fail "the server's log does not say why job 33 failed"
    out=$(printf 'mine' | as_user root "$dir" lp -o raw 2>&1) || fail "the owner cannot print: $out"
    id=$(job_id <<<"$out")
    wait_until "the owner's job captured" test -f "$dir/capture/job-$id.bin"
}

# The installed command offers no TCP listener nor the other test-only kinds of server: as another
# account it refuses each of their options with the usage, makes no folder and opens no port.
case_installed_without_tcp() {
    need_user "$other_user"
    [ -f "$installed_vprinter" ] || fail "no installed form of the command at '$installed_vprinter'"
    make_work
    chmod 0711 "$work"
    local base command=$work/bin/printertest-vprinter
    base=$(own_base "$other_user")
    # A copy the other account may run, wherever the build lies.
    mkdir -p "$work/bin"
    cp "$installed_vprinter" "$command"
    chmod 0755 "$work/bin" "$command"
    local options=("--tcp" "--address 127.0.0.1" "--encrypt" "--auth jobs" "--shared --tcp")
    local option rc out
    for option in "${options[@]}"; do
        rc=0
        out=$(as_user "$other_user" "$base/printer" "$command" start "$base/printer" $option 2>&1) || rc=$?
        [ "$rc" = 2 ] || fail "[$option] exit status $rc, not 2: $out"
        grep -q '^usage: ' <<<"$out" || fail "[$option] no usage: $out"
        [ ! -e "$base/printer" ] || fail "[$option] the command made DIR"
    done
    ! grep -q -- '--tcp\|--address\|--encrypt\|--auth' "$installed_vprinter" ||
        fail "the installed command still names a test-only option: $(grep -n -- '--tcp\|--address\|--encrypt\|--auth' "$installed_vprinter")"
}

# Every option the help names is in the manual page, and every option of the manual page is in the
# help, so that the two texts cannot drift apart.
case_options_documented() {
    local help man
    help=$("$vprinter" --help | grep -o -- '--[a-z][a-z-]*' | sort -u)
    man=$(sed 's/\\-/-/g' "$harness_top/man/printertest-vprinter.1.in" | grep -o -- '--[a-z][a-z-]*' | sort -u)
    [ "$help" = "$man" ] || fail "the help and the manual page name different options:
$(diff <(echo "$help") <(echo "$man"))"
}

# PRINTERTEST_TRACE naming something that another account put there, or that other accounts
# could write, gets a one-line refusal on standard error and the run goes on without a trace:
# nothing is written through a link, into another account's file, into a file a hard link shares
# with root, or into a FIFO (which would block the program before it draws). A new name is made
# the caller's alone, and the caller's own private file is appended to.
case_trace_file() {
    need_program
    need_user "$other_user"
    make_work
    kernel_protections
    local shared
    shared=$(shared_folder)
    echo "root's" >"$work/roots-file"
    chmod 0600 "$work/roots-file"
    # Staged by the other account: NAME | how | what the refusal says ("" when it is appended to).
    local cases=(
        "their-file|echo theirs >their-file; chmod 0644 their-file|belongs to another account"
        "their-open-file|echo theirs >their-open-file; chmod 0666 their-open-file|belongs to another account"
        "their-link|ln -s $work/roots-file their-link|is a symbolic link"
        "their-fifo|mkfifo -m 0666 their-fifo|is a FIFO"
        "their-hard-link|ln $work/roots-file their-hard-link|has more than one name"
    )
    # Staged by root: the caller's own file, open to others or private.
    local own=(
        "open-file|echo mine >open-file; chmod 0666 open-file|can be written by other accounts"
        "group-file|echo mine >group-file; chmod 0620 group-file|can be written by other accounts"
        "two-names|echo mine >two-names; chmod 0600 two-names; ln two-names other-name|has more than one name"
        "private-file|echo mine >private-file; chmod 0600 private-file|"
    )
    local entry name setup why before err rc who
    for entry in "${cases[@]/#/other|}" "${own[@]/#/root|}"; do
        IFS='|' read -r who name setup why <<<"$entry"
        if [ "$who" = other ]; then
            if ! (cd "$shared" && setpriv --reuid="$other_user" --regid="$(id -g "$other_user")" --clear-groups \
                sh -c "$setup") 2>/dev/null; then
                # Only the hard link can be kept from the other account, by protected_hardlinks.
                [ "$name" = their-hard-link ] || fail "[$name] cannot stage: $setup"
                echo "[$name] not staged: protected_hardlinks kept the other account from linking root's file"
                continue
            fi
        else
            (cd "$shared" && sh -c "$setup") || fail "[$name] cannot stage: $setup"
        fi
        before=$(cat "$work/roots-file"; [ -p "$shared/$name" ] || cat "$shared/$name" 2>/dev/null)
        rc=0
        PRINTERTEST_TRACE=$shared/$name timeout 10 setsid -w "$program" </dev/null >/dev/null 2>"$work/err" || rc=$?
        [ "$rc" != 124 ] || fail "[$name] the program was still running after 10 s"
        err=$(cat "$work/err")
        if [ -n "$why" ]; then
            grep -qF "PRINTERTEST_TRACE=$shared/$name: $why" <<<"$err" ||
                fail "[$name] expected a refusal that says '$why', got: $err"
            [ "$(grep -c PRINTERTEST_TRACE <<<"$err")" = 1 ] || fail "[$name] the refusal is not one line: $err"
            [ "$before" = "$(cat "$work/roots-file"; [ -p "$shared/$name" ] || cat "$shared/$name" 2>/dev/null)" ] ||
                fail "[$name] the trace was written in spite of the refusal"
        else
            ! grep -q PRINTERTEST_TRACE <<<"$err" || fail "[$name] the caller's own file was refused: $err"
            grep -q 'call AllocConsole' "$shared/$name" || fail "[$name] the caller's own file got no trace"
            [ "$(head -n 1 "$shared/$name")" = mine ] || fail "[$name] the file was not appended to"
        fi
    done
    # A new name: made for the caller alone.
    PRINTERTEST_TRACE=$shared/new timeout 10 setsid -w "$program" </dev/null >/dev/null 2>"$work/err"
    [ "$(stat -c '%u %a' "$shared/new")" = "0 600" ] || fail "the new trace is $(stat -c '%u %a' "$shared/new"), not root's 0600"
    ! grep -q PRINTERTEST_TRACE "$work/err" || fail "a new trace file was refused: $(cat "$work/err")"
}

# receipt-view run by root on files another account made: a name with escape sequences is shown
# as text, never sent to the terminal raw; a file, a device or a stream larger than a job may be
# is refused after at most that much is read (a sparse 300 MB file at once, by its size), with
# exit status 1, no abort and little memory.
case_viewer_input() {
    need_user "$other_user"
    [ -x "$viewer" ] || fail "no receipt-view at '$viewer'"
    make_work
    kernel_protections
    local shared
    shared=$(shared_folder)
    local odd=$'job-\e]0;owned\a\e[2J\xe2\x80\xae.bin'
    setpriv --reuid="$other_user" --regid="$(id -g "$other_user")" --clear-groups \
        sh -c 'printf "hello\n" >"$1"; truncate -s 300M "$2"' _ "$shared/$odd" "$shared/huge.bin" ||
        fail "the other account cannot stage its files"
    local out rc
    out=$("$viewer" "$shared/$odd" "$shared/$odd" 2>&1)
    if LC_ALL=C grep -q $'[\001-\010\013-\037\177]\|\xe2\x80\xae' <<<"$out"; then
        fail "the file name reached the output raw: $(cat -v <<<"$out")"
    fi
    grep -qF 'job-\x1b]0;owned\x07\x1b[2J\xe2\x80\xae.bin' <<<"$out" || fail "the file name is not shown: $(cat -v <<<"$out")"
    # What is read | how | what the refusal names
    local cases=(
        "a 300 MB file|$shared/huge.bin|huge.bin holds more than 1048576 bytes"
        "the zero device|/dev/zero|/dev/zero holds more than 1048576 bytes"
        "a stream past the bound|-|- holds more than 1048576 bytes"
    )
    local entry what file says started
    for entry in "${cases[@]}"; do
        IFS='|' read -r what file says <<<"$entry"
        rc=0
        # 128 MiB of address space: reading the whole input first would fail (and abort).
        started=$(date +%s%N)
        out=$(head -c 1048577 /dev/zero | (ulimit -v 131072 && exec timeout 10 "$viewer" "$file") 2>&1 >/dev/null) || rc=$?
        [ "$rc" = 1 ] || fail "[$what] exit status $rc, not 1: $out"
        grep -qF -- "$says" <<<"$out" || fail "[$what] no refusal that says '$says': $out"
        echo "[$what] refused in $(( ($(date +%s%N) - started) / 1000000 )) ms"
    done
    # A stream of exactly the bound is shown.
    head -c 1048576 /dev/zero | "$viewer" - >/dev/null 2>"$work/err" || fail "a stream of exactly 1048576 bytes was refused: $(cat "$work/err")"
}

# visible() of the scripts' library passes printable text and well-formed UTF-8 and shows all
# else byte by byte as \xNN: controls, malformed UTF-8 (stray, overlong, surrogate, past
# U+10FFFF) and the characters that reorder or hide text.
case_visible_text() {
    . "$harness_top/scripts/lib/cups.sh"
    # printf format of the input | what visible prints
    local cases=(
        'plain text|plain text'
        'caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80|café € 😀'
        '\033]0;title\007|\x1b]0;title\x07'
        'back\\slash|back\x5cslash'
        'stray \x80 \xff|stray \x80 \xff'
        'overlong \xc0\xaf \xe0\x80\xaf|overlong \xc0\xaf \xe0\x80\xaf'
        'surrogate \xed\xa0\x80|surrogate \xed\xa0\x80'
        'past the end \xf4\x90\x80\x80|past the end \xf4\x90\x80\x80'
        'cut \xe2\x82|cut \xe2\x82'
        'C1 \xc2\x9b2J|C1 \xc2\x9b2J'
        'right-to-left \xe2\x80\xaefdp.exe|right-to-left \xe2\x80\xaefdp.exe'
        'isolate \xe2\x81\xa6x\xe2\x81\xa9|isolate \xe2\x81\xa6x\xe2\x81\xa9'
        'zero width \xe2\x80\x8b bom \xef\xbb\xbf|zero width \xe2\x80\x8b bom \xef\xbb\xbf'
        'line \xe2\x80\xa8 end|line \xe2\x80\xa8 end'
    )
    local entry input expected got
    for entry in "${cases[@]}"; do
        IFS='|' read -r input expected <<<"$entry"
        # shellcheck disable=SC2059
        got=$(visible "$(printf "$input")")
        [ "$got" = "$expected" ] || fail "[$input] visible printed '$got', expected '$expected'"
    done
}

run_case
