#!/usr/bin/env bash
# Finds why a page could not go to the default printer, and prints it in a few plain lines
# that start with the name of the command the user ran (PRINTERTEST_SPEAKER, else "why.sh").
# Prints nothing and exits 0 when it finds no reason; exits 1 when it finds one. First it reads the trace of
# the run, when PRINTERTEST_TRACE names one: a failed OpenPrinterA or StartDocPrinterA and a
# request the server refused or left unanswered. Then it asks, with the print system's own
# tools, the print server the client environment names (CUPS_SERVER, client.conf) about the
# destination lp would choose: LPDEST, then PRINTER (unless it is "lp"), then the Default of
# ~/.cups/lpoptions, then of the system's lpoptions, then the server's own default.
#
#   why.sh
#
# A run that sent no page leaves its cause in place (a stopped queue, a missing default, a
# server that wants a password), so the reason is looked for in the state after the program
# ends; a state that would let a page through prints nothing. What the server names is shown
# with control bytes made visible, and compared as text, never as a pattern.
set -uo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/cups.sh"

me=${PRINTERTEST_SPEAKER:-why.sh}   # how the lines name their speaker
found=0                             # the exit status: 1 once a reason is found

# Prints a message, folded to fit 80 columns.
say() {
    printf '%s: %s\n' "$me" "$*" | fold -s -w 76 | sed 's/ *$//; 2,$s/^/    /'
}

# Prints a reason and notes that one was found.
reason() {
    found=1
    say "$@"
}

# True when the text is the print client's report of a request the server refused for want of
# a password.
wants_password() {
    grep -qiE 'unauthorized|forbidden|not.authori[sz]ed|not.authenticated|authentication' <<<"$1"
}

# True when the server refuses a job check (Validate-Job) on the queue for want of a password;
# unknown (false) without ipptool.
jobs_want_password() {
    have_ipptool || return 1
    local out
    out=$(ask ipptool -t "$(queue_uri "$1" "$2")" "$cups_lib/ipp/validate.test")
    grep -qE 'client-error-(not-authenticated|not-authorized|forbidden)' <<<"$out"
}

# Prints what the trace of the run tells: the first call of the program that failed
# (OpenPrinterA, StartDocPrinterA) and the first request the server refused or did not answer.
trace_reasons() {
    local trace=${PRINTERTEST_TRACE:-}
    [ -n "$trace" ] && [ -r "$trace" ] || return 0
    perl -e "$visible_perl"'
        my ($call, $request) = ("", "");
        while (<STDIN>) {
            chomp;
            if ($call eq "" && /^\S+ \S+ call ((OpenPrinterA|StartDocPrinterA)\(.*\)) = (FALSE|0)\b.*last-error=(\d+)(?: \(([^)]*)\))?/) {
                my $words = defined $5 ? ": $5" : "";
                $call = visible("the program'"'"'s $1 failed (last error $4$words)", 1);
            } elsif ($request eq "" && /^\S+ \S+ request (\S+) \S+ -> (.*?) \d+\.\d+ s$/) {
                my ($operation, $answer) = ($1, $2);
                next unless $answer =~ /^no answer/ || ($answer =~ /\(0x([0-9a-f]{4})\)/ && hex($1) >= 0x400);
                $answer =~ s/ \(0x[0-9a-f]{4}\)//;
                $request = visible("the print server answered $operation with $answer", 1);
                $request = visible("the print server did not answer $operation", 1) if $answer =~ /^no answer/;
            }
        }
        print "$call\n" if $call ne "";
        print "$request\n" if $request ne "";' <"$trace"
}

# Each is true when a listing of lpstat says so of the queue: lpstat -p lists it (queue_listed),
# lpstat -p says it is stopped (queue_disabled), lpstat -a says it rejects jobs (queue_rejecting).
# Names are compared as text. queue_listed LISTING QUEUE
queue_listed() {
    QUEUE=$2 awk '$1 == "printer" && $2 == ENVIRON["QUEUE"] { found = 1 } END { exit !found }' <<<"$1"
}
queue_disabled() {
    QUEUE=$2 awk '$1 == "printer" && $2 == ENVIRON["QUEUE"] && $3 == "disabled" { found = 1 } END { exit !found }' <<<"$1"
}
queue_rejecting() {
    QUEUE=$2 awk '$1 == ENVIRON["QUEUE"] && $2 == "not" && $3 == "accepting" { found = 1 } END { exit !found }' <<<"$1"
}

[ $# -eq 0 ] || {
    echo "usage: why.sh" >&2
    exit 2
}

command -v lpstat >/dev/null 2>&1 || {
    say "the print system's tools (lpstat) are not installed: no reason can be found"
    exit 1
}

while IFS= read -r line; do
    reason "$line"
done < <(trace_reasons)

server=$(visible "$(print_server)")
if ! ask lpstat -r | grep -q "is running"; then
    reason "the print server ($server) cannot be reached: nothing answers there"
    say "start it, or point CUPS_SERVER (or ServerName in client.conf) at one that runs"
    exit 1
fi

# A server that wants a password before it names its printers hides them all.
listing=$(ask lpstat -a)
if wants_password "$listing"; then
    reason "the print server ($server) wants a password before it tells about its printers;"
    say "printertest has no password to give: it can print only where the server lets the user in without one"
    exit 1
fi

choose_destination
if [ -z "$dest" ]; then
    reason "there is no default printer: choose one with lpoptions -d NAME (or set LPDEST)"
    exit 1
fi
queue=${dest%%/*}
shown=$(visible "$dest")
shown_queue=$(visible "$queue")
state=$(ask lpstat -p "$queue")
if ! queue_listed "$state" "$queue"; then
    reason "the default printer '$shown' ($source) does not exist on the print server ($server)"
    exit 1
fi
if queue_disabled "$state" "$queue"; then
    reason "the default printer '$shown' is stopped: the administrator starts it with $(admin)cupsenable $shown_queue"
    exit 1
fi
if queue_rejecting "$(ask lpstat -a "$queue")" "$queue"; then
    reason "the default printer '$shown' rejects jobs: the administrator lets it take them with $(admin)cupsaccept $shown_queue"
    exit 1
fi
if jobs_want_password "$(print_server)" "$queue"; then
    reason "the print server ($server) wants a password before it takes a job for '$shown';"
    say "printertest has no password to give: it can print only where the server lets the user in without one"
    exit 1
fi
exit "$found"
