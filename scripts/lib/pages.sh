#!/usr/bin/env bash
# Reports each page a run of printertest sent to a queue: one line per page, printed or not and
# why, from the print server's own job records (the job's state and its reasons) and, when the
# run kept a trace (PRINTERTEST_TRACE), from the program's own calls and the server's answers.
# Lines fit 80 columns; what the server names is shown with control bytes made visible.
#
#   pages.sh QUEUE SINCE [TRACE]
#
# QUEUE is the queue the run printed to; SINCE is the server's clock (its printer-up-time) when
# the run began, so that only the user's jobs made since then, titled EPOS, are the run's; TRACE
# is the trace file the run wrote, if any. Asks the server the client environment names. Exits
# 0 when every page was printed, 1 when one was not (or the server could not tell), 3 when the
# run sent no page. Its lines name the command the user ran (PRINTERTEST_SPEAKER), else pages.sh.
set -uo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/cups.sh"

page_title=EPOS   # the title of the program's document
me=${PRINTERTEST_SPEAKER:-pages.sh}   # how the lines name their speaker

[ $# -ge 2 ] && [ $# -le 3 ] || {
    echo "usage: pages.sh QUEUE SINCE [TRACE]" >&2
    exit 2
}
queue=$1
since=$2
trace=${3:-}
shown_queue=$(visible "$queue")

# Prints a line of the report, folded at 80 columns with its continuation indented.
line() {
    printf '%s\n' "$*" | fold -s -w 76 | sed 's/ *$//; 2,$s/^/      /'
}

# Prints the pages the trace records, one "JOB<TAB>REFUSAL" a line in the order the program
# started them: JOB is the job the page's StartDocPrinterA made (0 when it made none), REFUSAL
# the first request of that page the server refused or left unanswered ("" when none was).
trace_pages() {
    [ -n "$trace" ] && [ -r "$trace" ] || return 0
    perl -e "$visible_perl"'
        # job: the job of the page now open (undef when no page is open); refusal: its first refusal;
        # pending: the first refusal since the last page ended (the Create-Job of the next page).
        my ($job, $refusal, $pending) = (undef, "", "");
        sub done { print "$job\t$refusal\n"; ($job, $refusal, $pending) = (undef, "", ""); }
        while (<STDIN>) {
            chomp;
            if (/^\S+ \S+ call StartDocPrinterA\(.*\) = (\d+)/) {
                done() if defined $job;
                ($job, $refusal) = ($1, $pending);
                done() if $job == 0;
            } elsif (/^\S+ \S+ request (\S+) \S+ -> (.*?) \d+\.\d+ s$/) {
                my ($operation, $answer) = ($1, $2);
                my $refused = $answer =~ /^no answer/ || ($answer =~ /\(0x([0-9a-f]{4})\)/ && hex($1) >= 0x400);
                next unless $refused;
                $answer =~ s/ \(0x[0-9a-f]{4}\)//;
                if (defined $job) { $refusal = visible("$operation: $answer", 1) if $refusal eq ""; }
                elsif ($pending eq "") { $pending = visible("$operation: $answer", 1); }
            } elsif (/^\S+ \S+ call (EndDocPrinterA|ClosePrinter)\(/) {
                done() if defined $job;
                $pending = "" if $1 eq "ClosePrinter";
            }
        }
        done() if defined $job;' <"$trace"
}

if ! have_ipptool; then
    line "$me: no report of the pages: ipptool is not installed (Debian package cups-ipp-utils)"
    exit 1
fi
server=$(print_server)

# The queue's state, for the words on a page that waits.
stopped=
if printer=$(ipp_rows "$server" "$queue" printer); then
    IFS=$'\t' read -r _ state _ <<<"$(sed -n 2p <<<"$printer")"
    [ "$state" = stopped ] && stopped=1
fi

# The server's records of the user's jobs on the queue made since the run began, titled EPOS:
# "ID<TAB>STATE<TAB>REASONS<TAB>MESSAGE" a line, by job id.
declare -A job_state=() job_reasons=() job_message=()
records=()
if rows=$(ipp_rows "$server" "$queue" jobs); then
    while IFS=$'\t' read -r id state created name reasons message; do
        [ "$id" != job-id ] || continue
        case $id$created in '' | *[!0-9]*) continue ;; esac
        [ "$name" = "$page_title" ] && [ "$created" -ge "$since" ] || continue
        job_state[$id]=$state job_reasons[$id]=$reasons job_message[$id]=$message
        records+=("$id")
    done <<<"$rows"
else
    line "$me: the print server did not give its job records: $(visible "$(head -n 1 <<<"$rows")")"
fi

# The pages: as the trace records them; without a trace, one per job record.
pages=()
while IFS= read -r entry; do
    [ -n "$entry" ] && pages+=("$entry")
done < <(trace_pages)
if [ ${#pages[@]} -eq 0 ]; then
    for id in $(printf '%s\n' "${records[@]}" | sort -n); do
        pages+=("$id"$'\t')
    done
fi

if [ ${#pages[@]} -eq 0 ]; then
    line "$me: the run sent no page to '$shown_queue'."
    exit 3
fi
line "$me: each page of the run, as the print server records it:"
n=0
all_printed=0
for entry in "${pages[@]}"; do
    n=$((n + 1))
    IFS=$'\t' read -r id refusal <<<"$entry"
    refused=${refusal:+; the server refused $refusal}
    if [ "$id" = 0 ]; then
        line "  page $n: not printed: no job was made$refused"
        all_printed=1
        continue
    fi
    state=${job_state[$id]:-}
    reasons=${job_reasons[$id]:-none}
    message=${job_message[$id]:-}
    why=$reasons
    [ -z "$message" ] || why="$why, \"$message\""
    case $state in
        completed) words="printed" ;;
        processing) words="printing now" ;;
        pending)
            words="waiting"
            [ -z "$stopped" ] || words="$words: the printer is stopped (the administrator starts it: $(admin)cupsenable $shown_queue)"
            ;;
        pending-held) words="held, not printed ($why)" ;;
        processing-stopped) words="stopped while printing ($why)" ;;
        canceled) words="cancelled, not printed ($why)" ;;
        aborted) words="not printed: the server gave it up ($why)" ;;
        '') words="not in the server's records" ;;
        *) words="$state ($why)" ;;
    esac
    [ "$state" = completed ] || all_printed=1
    line "  page $n, job $id: $words$refused"
done
exit $all_printed
