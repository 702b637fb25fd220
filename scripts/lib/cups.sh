# Sourced by scripts/run and scripts/lib/why.sh: the questions they ask the print server that the
# client environment names (CUPS_SERVER, client.conf). Every question is bounded in time and
# asked with no terminal, so a server that wants a password gets none instead of a prompt, and
# in the C.UTF-8 locale, so that the answers read the same whatever the user's language.

# Debian keeps the print system's administration tools (lpadmin, cupsenable, lpinfo) in
# /usr/sbin, which an ordinary user's PATH leaves out.
case ":$PATH:" in
    *:/usr/sbin:*) ;;
    *) PATH=$PATH:/usr/sbin ;;
esac

cups_lib=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ask_timeout=10   # seconds for any one question to the server

# Runs a print client with no terminal and no input, bounded in time; its errors go with its
# output.
ask() {
    LC_ALL=C.UTF-8 timeout "$ask_timeout" setsid -w "$@" </dev/null 2>&1
}

# The Perl routine behind visible, for the scripts' own Perl: visible(TEXT[, KEEP_BACKSLASH]).
# The trace already shows its own control bytes and backslashes as \xNN (KEEP_BACKSLASH). Only
# well-formed UTF-8 passes (no overlong forms, no surrogates, nothing past U+10FFFF); a character
# that is a control (C1) or a format character (the bidirectional overrides and isolates, zero
# widths, the byte-order mark) or a line or paragraph separator is shown byte by byte as well,
# since it can reorder or hide what a reader sees.
visible_perl='
    sub visible {
        my ($s, $keep, $out) = (shift, shift, "");
        while (length $s) {
            if ($s =~ s/^([\x20-\x5b\x5d-\x7e]+)//) {
                $out .= $1;
            } elsif ($s =~ s/^([\xc2-\xdf][\x80-\xbf]|\xe0[\xa0-\xbf][\x80-\xbf]|[\xe1-\xec\xee\xef][\x80-\xbf]{2}|\xed[\x80-\x9f][\x80-\xbf]|\xf0[\x90-\xbf][\x80-\xbf]{2}|[\xf1-\xf3][\x80-\xbf]{3}|\xf4[\x80-\x8f][\x80-\xbf]{2})//) {
                my ($bytes, $char) = ($1, $1);
                utf8::decode($char);
                if ($char =~ /[\p{Cc}\p{Cf}\p{Zl}\p{Zp}]/) {
                    $out .= sprintf("\\x%02x", ord $_) for split //, $bytes;
                } else {
                    $out .= $bytes;
                }
            } elsif ($keep && $s =~ s/^\\//) {
                $out .= "\\";
            } else {
                $s =~ s/^(.)//s;
                $out .= sprintf("\\x%02x", ord $1);
            }
        }
        return $out;
    }'
# Prints each argument on a line of its own with every control byte, backslash, byte that is not
# well-formed UTF-8 and format character shown as \xNN, so that what a server names can never
# steer the terminal or reorder the line.
visible() {
    perl -e "$visible_perl"' print visible($_), "\n" for @ARGV;' -- "$@"
}

# Prints the Default of an lpoptions file, if it has one.
lpoptions_default() {
    [ -r "$1" ] || return 0
    sed -n 's/^[Dd]efault[[:space:]]\{1,\}\([^[:space:]]*\).*/\1/p' "$1" | tail -n 1
}

# Sets dest to the destination lp would choose and source to where the choice comes from:
# LPDEST, then PRINTER (unless it is "lp", which lp passes over), then the Default of
# ~/.cups/lpoptions, then of the system's lpoptions, then the server's own default. dest is
# empty when there is none.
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

# Prints the prefix of a command that needs the administrator: "sudo " unless this is root.
admin() {
    [ "$(id -u)" -eq 0 ] || printf 'sudo '
}

# Prints the server lpstat -H names.
print_server() {
    ask lpstat -H | head -n 1
}

# The printer URI of a queue on a server (as lpstat -H names it), for ipptool.
queue_uri() {
    local server=$1 queue=$2 host
    case $server in
        /*) host=$(sed 's|/|%2F|g' <<<"$server") ;;
        *) host=$server ;;
    esac
    echo "ipp://$host/printers/$queue"
}

# Asks the server one of the questions in scripts/lib/ipp/ about a queue and prints the answer's
# rows, one a line, their fields separated by tabs and shown with visible; the first row names
# the fields. Fails (printing the client's words) when the server refuses or does not answer.
# ipp_rows SERVER QUEUE TEST
ipp_rows() {
    local out
    out=$(ask ipptool -c "$(queue_uri "$1" "$2")" "$cups_lib/ipp/$3.test") || {
        printf '%s\n' "$out"
        return 1
    }
    perl -e "$visible_perl"'
        for my $line (split /\n/, shift) {
            my @fields;
            while ($line =~ /\G("((?:[^"]|"")*)"|([^,]*))(,|$)/g) {
                push @fields, defined $2 ? $2 =~ s/""/"/gr : $3;
                last if $4 eq "";
            }
            $_ = visible($_) for @fields;
            print join("\t", @fields), "\n";
        }' -- "$out"
}

# True when ipptool, which asks the server the questions above, is installed.
have_ipptool() {
    command -v ipptool >/dev/null 2>&1
}
