#!/usr/bin/env bash
# The tests' print servers: the virtual printer, and the kinds the tests need beside it that the
# installed command does not offer (a TCP listener, encryption, passwords), started from the same
# configuration templates (scripts/vprinter/*.conf.in).
#
#   test_server.sh start DIR [--shared] [--tcp] [--address ADDR] [--encrypt] [--auth lookups|jobs]
#   test_server.sh stop DIR
#
#   --tcp            also listen on the loopback (127.0.0.1) at a free port picked at start; the
#                    port is written to DIR/port. Over TCP the server cannot tell who a client
#                    is: it takes the user name the client gives for its own jobs, so such a
#                    server is for tests only.
#   --address ADDR   listen at this address of the machine instead of the loopback (implies
#                    --tcp); only this address and the loopback are let in
#   --encrypt        TCP only with encryption (implies --tcp): a self-signed certificate made by
#                    the server, every request refused until the connection is encrypted (the
#                    server lets loopback clients in unencrypted, so this needs --address)
#   --auth WHAT      ask for a password (Basic) before printer look-ups and jobs (WHAT=lookups)
#                    or before job operations only (WHAT=jobs). A client on the local socket is
#                    let in by its peer credentials without a password; on TCP it must give
#                    one. Root only (the server checks passwords against the system's accounts).
#
# The virtual printer command ($PRINTERTEST_VPRINTER, default scripts/vprinter/vprinter of this
# tree) makes DIR, its queue and its records; with any of the options above the server is then
# started again with the TCP configuration, under the same records, so that the command's stop
# ends it.
set -euo pipefail
umask 077

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
vprinter=${PRINTERTEST_VPRINTER:-$top/scripts/vprinter/vprinter}
templates=$top/scripts/vprinter
me=test_server.sh
ready_timeout=10   # seconds to wait for the server to answer

die() {
    echo "$me: $*" >&2
    exit 1
}

usage() {
    echo "usage: $me start DIR [--shared] [--tcp] [--address ADDR] [--encrypt] [--auth lookups|jobs] | stop DIR" >&2
    exit 2
}

# Prints the path of a print-system tool, also where Debian keeps the administration tools.
tool() {
    command -v "$1" 2>/dev/null || { [ -x "/usr/sbin/$1" ] && echo "/usr/sbin/$1"; } || die "$1 is not installed"
}

# Prints a TCP port on the loopback that nothing listens on now.
pick_port() {
    local port i
    for ((i = 0; i < 200; i++)); do
        port=$((20000 + (RANDOM * 32768 + RANDOM) % 40000))
        if ! ss -Htln 2>/dev/null | awk -v p="$port" '{ n = split($4, a, ":"); if (a[n] == p) found = 1 } END { exit !found }'; then
            echo "$port"
            return 0
        fi
    done
    die "found no free TCP port on the loopback"
}

# Prints a configuration template with each @NAME@ replaced by the value of the environment
# variable conf_NAME, as the virtual printer command fills it.
fill_template() {
    perl -pe 's/@([A-Z_]+)@/defined $ENV{"conf_$1"} ? $ENV{"conf_$1"} : die "no value for \@$1\@ in $ARGV\n"/ge' -- "$1"
}

# Prints the start time (in clock ticks since boot) of a process, as the command records it.
start_time() {
    local stat
    IFS= read -r stat <"/proc/$1/stat"
    stat=${stat##*) }
    set -- $stat
    echo "${20}"
}

# Runs a client against the server in DIR only: in_server DIR COMMAND...
in_server() {
    local dir=$1
    shift
    env -u LPDEST -u PRINTER CUPS_SERVER="$dir/cups.sock" HOME="$dir/home" CUPS_SERVERROOT="$dir/client" "$@"
}

# Starts the server of DIR again listening on TCP as the options ask. start_tcp DIR
start_tcp() {
    local dir=$1 port
    command -v ss >/dev/null 2>&1 || die "ss is not installed (Debian package iproute2)"
    port=$(pick_port)
    "$vprinter" stop "$dir" >/dev/null
    # The command's own configuration, with the listener and the policy a TCP server needs.
    local -x conf_DIR=$dir conf_OWNER conf_LISTEN="Listen $address:$port" conf_LOOKUP_LIMIT='' \
        conf_JOB_LIMIT='' conf_OWN_JOB_AUTH='' conf_MAX_REQUEST=1m conf_MAX_COPIES=999 conf_LIMITS='' \
        conf_ACCESS="  Order allow,deny
  Allow from 127.0.0.0/8
  Allow from $address
${encrypt:+  Encryption Required}"
    conf_OWNER=$(id -un)
    local password=$'    AuthType Basic\n    Require valid-user'
    case $auth in
        lookups) conf_LOOKUP_LIMIT=$password conf_JOB_LIMIT=$password conf_OWN_JOB_AUTH='    AuthType Basic' ;;
        jobs) conf_JOB_LIMIT=$password conf_OWN_JOB_AUTH='    AuthType Basic' ;;
    esac
    [ -n "$shared" ] && conf_LIMITS="MaxJobsPerUser 16"
    fill_template "$templates/cupsd.conf.in" >"$dir/conf/cupsd.conf" || die "cannot fill cupsd.conf.in"
    if [ -n "$encrypt" ]; then
        sed -i 's/^CreateSelfSignedCerts no$/CreateSelfSignedCerts yes/' "$dir/conf/cups-files.conf"
    fi
    setsid "$(tool cupsd)" -f -c "$dir/conf/cupsd.conf" -s "$dir/conf/cups-files.conf" \
        </dev/null >>"$dir/log/cupsd.out" 2>&1 &
    local pid=$!
    echo "$pid" >"$dir/cupsd.pid.new" && mv -f "$dir/cupsd.pid.new" "$dir/cupsd.pid"
    start_time "$pid" >"$dir/cupsd.started.new" && mv -f "$dir/cupsd.started.new" "$dir/cupsd.started"
    chmod 0644 "$dir/cupsd.pid" "$dir/cupsd.started"
    local deadline=$((SECONDS + ready_timeout))
    until [ -S "$dir/cups.sock" ] && in_server "$dir" "$(tool lpstat)" -r 2>/dev/null | grep -qF "is running" &&
        ss -Htln 2>/dev/null | awk '{print $4}' | grep -qxF "$address:$port"; do
        if ! kill -0 "$pid" 2>/dev/null || [ $SECONDS -ge $deadline ]; then
            tail -n 20 "$dir/log/error_log" >&2 2>/dev/null
            "$vprinter" stop "$dir" >/dev/null 2>&1
            die "the TCP server did not answer within ${ready_timeout}s"
        fi
        sleep 0.05
    done
    # A client at an address other than the loopback sees only shared queues; browsing stays off.
    if [ "$address" != 127.0.0.1 ]; then
        in_server "$dir" "$(tool lpadmin)" -p receipt -o printer-is-shared=true >/dev/null ||
            die "cannot share the queue at $address"
    fi
    echo "$port" >"$dir/port"
    chmod 0644 "$dir/port"
    echo "$me: listening at $address:$port"
}

[ $# -ge 2 ] || usage
command=$1 dir=$2
shift 2
shared='' tcp='' address=127.0.0.1 encrypt='' auth=''
while [ $# -gt 0 ]; do
    case $1 in
        --shared) shared=1 ;;
        --tcp) tcp=1 ;;
        --encrypt) encrypt=1 tcp=1 ;;
        --address) [ $# -ge 2 ] || usage; address=$2 tcp=1; shift ;;
        --auth)
            [ $# -ge 2 ] || usage
            case $2 in lookups | jobs) auth=$2 ;; *) usage ;; esac
            shift
            ;;
        *) usage ;;
    esac
    shift
done
case $command in
    start)
        if [ -n "$auth" ] && [ "$(id -u)" -ne 0 ]; then
            die "--auth needs root: the server checks passwords against the system's accounts"
        fi
        "$vprinter" start "$dir" ${shared:+--shared}
        if [ -n "$tcp" ]; then
            start_tcp "$(cd "$dir" && pwd -P)"
        elif [ -n "$auth" ]; then
            die "--auth is for a TCP server (--tcp)"
        fi
        ;;
    stop) exec "$vprinter" stop "$dir" ;;
    *) usage ;;
esac
