#!/usr/bin/env bash
# Finds, with the print system's own tools, why a page could not go to the default printer, and
# prints it in one or two plain lines starting "scripts/run: ". Prints nothing when it finds no
# reason. Asks the print server the client environment names (CUPS_SERVER, client.conf) about
# the destination lp would choose: LPDEST, then PRINTER (unless it is "lp"), then the Default of
# ~/.cups/lpoptions, then of the system's lpoptions, then the server's own default.
#
#   why.sh
#
# A run that sent no page leaves its cause in place (a stopped queue, a missing default, a
# server that wants a password), so the reason is looked for in the state after the program
# ends; a state that would let a page through prints nothing.
#
# Every question is bounded in time and asked with no terminal, so a server that wants a
# password gets none instead of a prompt.
set -uo pipefail

ask_timeout=10   # seconds for any one question to the server

say() { echo "scripts/run: $*"; }

# Runs a print client with no terminal and no input, bounded in time; its errors go with its
# output.
ask() {
    timeout "$ask_timeout" setsid -w "$@" </dev/null 2>&1
}

# True when the text is the print client's report of a request the server refused for want of
# a password.
wants_password() {
    grep -qiE 'unauthorized|forbidden|not.authori[sz]ed|not.authenticated|authentication' <<<"$1"
}

# Prints the Default of an lpoptions file, if it has one.
lpoptions_default() {
    [ -r "$1" ] || return 0
    sed -n 's/^[Dd]efault[[:space:]]\{1,\}\([^[:space:]]*\).*/\1/p' "$1" | tail -n 1
}

# Sets dest to the destination lp would choose and source to where the choice comes from.
choose_destination() {
    dest='' source=''
    if [ -n "${LPDEST:-}" ]; then
        dest=$LPDEST source="named by LPDEST"
    elif [ -n "${PRINTER:-}" ] && [ "$PRINTER" != lp ]; then
        dest=$PRINTER source="named by PRINTER"
    else
        local file
        for file in "${HOME:-/nonexistent}/.cups/lpoptions" "${CUPS_SERVERROOT:-/etc/cups}/lpoptions"; do
            dest=$(lpoptions_default "$file")
            if [ -n "$dest" ]; then
                source="the Default in ${file/#${HOME:-\/nonexistent}/\~}"
                return 0
            fi
        done
        dest=$(ask lpstat -d | sed -n 's/^system default destination: //p')
        source="the print server's default"
    fi
}

# The printer URI of a queue on the server lpstat -H names, for ipptool.
queue_uri() {
    local server=$1 queue=$2 host
    case $server in
        /*) host=$(sed 's|/|%2F|g' <<<"$server") ;;
        *) host=$server ;;
    esac
    echo "ipp://$host/printers/$queue"
}

# True when the server refuses a job check (Validate-Job) on the queue for want of a password;
# unknown (false) without ipptool.
jobs_want_password() {
    command -v ipptool >/dev/null 2>&1 || return 1
    local test out
    test=$(mktemp "${TMPDIR:-/tmp}/why-validate.XXXXXX") || return 1
    cat >"$test" <<'EOF'
{
    NAME "Validate-Job"
    OPERATION Validate-Job
    GROUP operation-attributes-tag
    ATTR charset attributes-charset utf-8
    ATTR naturalLanguage attributes-natural-language en
    ATTR uri printer-uri $uri
    ATTR name requesting-user-name $user
    ATTR mimeMediaType document-format application/vnd.cups-raw
    STATUS successful-ok
    STATUS successful-ok-ignored-or-substituted-attributes
}
EOF
    out=$(ask ipptool -t "$(queue_uri "$1" "$2")" "$test")
    rm -f "$test"
    grep -qE 'client-error-(not-authenticated|not-authorized|forbidden)' <<<"$out"
}

[ $# -eq 0 ] || {
    echo "usage: why.sh" >&2
    exit 2
}

command -v lpstat >/dev/null 2>&1 || {
    say "the print system's tools (lpstat) are not installed: no reason can be found"
    exit 0
}

server=$(ask lpstat -H | head -n 1)
if ! ask lpstat -r | grep -q "is running"; then
    say "the print server ($server) cannot be reached: nothing answers there"
    say "start it, or point CUPS_SERVER (or ServerName in client.conf) at one that runs"
    exit 0
fi

# A server that wants a password before it names its printers hides them all.
listing=$(ask lpstat -a)
if wants_password "$listing"; then
    say "the print server ($server) wants a password before it tells about its printers;"
    say "printertest has no password to give: it can print only where the server lets the user in without one"
    exit 0
fi

choose_destination
if [ -z "$dest" ]; then
    say "there is no default printer: choose one with lpoptions -d NAME (or set LPDEST)"
    exit 0
fi
queue=${dest%%/*}
state=$(ask lpstat -p "$queue")
if ! grep -q "^printer $queue " <<<"$state"; then
    say "the default printer '$dest' ($source) does not exist on the print server ($server)"
    exit 0
fi
if grep -q "^printer $queue disabled" <<<"$state"; then
    say "the default printer '$dest' is stopped: start it with cupsenable $queue"
    exit 0
fi
if grep -q "^$queue not accepting" <<<"$(ask lpstat -a "$queue")"; then
    say "the default printer '$dest' rejects jobs: let it take them with cupsaccept $queue"
    exit 0
fi
if jobs_want_password "$server" "$queue"; then
    say "the print server ($server) wants a password before it takes a job for '$dest';"
    say "printertest has no password to give: it can print only where the server lets the user in without one"
    exit 0
fi
exit 0
